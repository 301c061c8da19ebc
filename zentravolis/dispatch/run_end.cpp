#include "dispatch/run_end.h"

#include "dispatch/dispatcher.h"

namespace dispatch {

// Not part of this build yet: the run is neither summarised nor filed, so
// the station must not take the handset for finished.
int RunEndProcedure() {
  Message("HW@DEINIT: run end not available in this build\r\n");
  return -1;
}

}  // namespace dispatch
