// Process-wide texts the dispatcher shares with the items: what the session
// start item read from the handset, and the block the operator dialogs read.
#pragma once

#include <cstddef>
#include <string>

namespace dispatch {

constexpr size_t kDialogTextSize = 128;

// Filled by the dispatcher's set-up ("pUI", "Window", "BkRgbColor") and by
// an operator-confirmed item (`prompt`); read by the dialog threads, which
// are started only after it has been written.
struct DialogRequest {
  char parentRef[kDialogTextSize];
  char windowName[kDialogTextSize];
  char bkColor[kDialogTextSize];
  char prompt[kDialogTextSize];
};

DialogRequest& SharedDialogRequest();

// The handset's serial record as the last session start item read it, and
// the serial number cut from it at its first blank; empty at load.
std::string& SerialRecord();
std::string& SerialNumber();

// Back to load-time values (for tests).
void ResetRunState();

}  // namespace dispatch
