// Reads back what the host library stored, so that the station can name the
// handset it has just tested and say what landed in the database.
#pragma once

#include <string>

namespace zvstation {

struct ResultsSnapshot {
  bool readable = false;       // the file exists and has the host library's tables
  long long itemRows = 0;      // rows of item_results
  long long runRows = 0;       // rows of run_results
  // The newest run_results row, when there is one.
  std::string serial;          // GBK, as the plug-in uploaded it
  int failed = 0;
  long long durationSec = 0;
  std::string summary;         // GBK
};

ResultsSnapshot ReadResults(const std::string& file);

}  // namespace zvstation
