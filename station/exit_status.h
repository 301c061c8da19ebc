// zv-station's exit statuses (the help text and docs/station.md list them).
#pragma once

namespace zvstation {

constexpr int kExitPassed = 0, kExitFailed = 1, kExitStationFailed = 3, kExitStopped = 4;

}  // namespace zvstation
