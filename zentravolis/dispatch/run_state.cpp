/*
 * Owns the shared dialog block and serial texts, handed out by reference, so callers change them
 * directly.
 */
#include "dispatch/run_state.h"

#include <cstring>

namespace dispatch {
namespace {
DialogRequest dialogRequest{};
std::string serialRecord;
std::string serialNumber;
}  // namespace

DialogRequest& SharedDialogRequest() { return dialogRequest; }
std::string& SerialRecord() { return serialRecord; }
std::string& SerialNumber() { return serialNumber; }

void ResetRunState() {
  // Works because DialogRequest holds only char arrays.
  std::memset(&dialogRequest, 0, sizeof dialogRequest);
  serialRecord.clear();
  serialNumber.clear();
}

}  // namespace dispatch
