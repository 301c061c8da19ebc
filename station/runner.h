// The station at work: loads the plug-in, opens the ports, runs the plan on
// one handset after another and reports each, then closes the ports.
#pragma once

#include <ostream>
#include <string>

#include "options.h"

namespace zvstation {

// Exit statuses (the help text and the README list them).
constexpr int kExitPassed = 0, kExitFailed = 1, kExitStationFailed = 3, kExitStopped = 4;

// `run` and `check`; returns the exit status (see the help text).
int RunStation(const Options& options, std::ostream& out, std::ostream& err);

// `items`: every test kind with its parameters.
void ListItems(std::ostream& out);

// The longest a session start item can take, for `items` and the README.
std::string SessionStartBound();

}  // namespace zvstation
