// The operator windows' process-wide state that a test (or the plug-in's
// reset) puts back to its load-time values: no host answerer and no picture
// path. Windows already made live on until the process ends.
#pragma once

namespace operator_ui {

void ResetOperatorUi();

}  // namespace operator_ui
