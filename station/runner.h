// The station at work: loads the plug-in, opens the ports, runs the plan on
// one handset after another and reports each, then closes the ports.
#pragma once

#include <ostream>
#include <string>

#include "exit_status.h"
#include "options.h"

namespace zvstation {

// `run` and `check`; returns the exit status (see the help text).
int RunStation(const Options& options, std::ostream& out, std::ostream& err);

// `items`: every test kind with its parameters.
void ListItems(std::ostream& out);

// The longest a session start item can take, for `items` and docs/station.md.
std::string SessionStartBound();

}  // namespace zvstation
