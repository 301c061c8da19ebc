// Reads back what the host library stored for this station, row by row id
// as the host library reported them, so that the station names the handset
// it has just tested and never another station's on a shared file.
#pragma once

#include <string>

namespace zvstation {

struct RunRow {
  std::string serial;   // GBK, as uploaded
  int failed = 0;
  long long durationSec = 0;
  std::string summary;  // GBK
};

// False with the reason in `error` when the row cannot be read back.
bool ReadRunRow(const std::string& file, long long id, RunRow& row, std::string& error);

}  // namespace zvstation
