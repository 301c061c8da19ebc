// The forwarder of the station's stored rows to the line's PostgreSQL
// database, as the results writer sees it.
#ifndef PLENKOR_LINE_FORWARDER_H
#define PLENKOR_LINE_FORWARDER_H

#include <string>

namespace plenkor {

// The results file uploads go to now (results_db.cpp).
std::string ResultsPath();

// Uploads go to another file from now on: the forwarder follows.
void LineResultsPathChanged(const std::string& path) noexcept;

// A row has just been stored: wakes the forwarder, if one runs. Never
// blocks and never fails.
void LineRowStored() noexcept;

}  // namespace plenkor

#endif
