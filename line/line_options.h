// zv-line's settings: the command line, over an optional config file of the
// same names.
#pragma once

#include <string>
#include <vector>

namespace zvline {

struct Options {
  std::string lineDb;                 // libpq connection string or URI
  std::string host = "127.0.0.1";     // --listen HOST:PORT
  int port = 8080;
  double silentAfterSec = 60;         // a station not heard from this long is silent
  double fpyBelowPercent = 90;        // alarm: first-pass yield under this ...
  int fpyHandsets = 20;               // ... over the station's last N handsets
  double itemRateFactor = 2;          // alarm: an item failing this many times its usual rate ...
  int itemMinFailures = 3;            // ... with at least this many failures in the last hour
  double usualHours = 24;             // the usual rate: the hours before the last one
  double paretoHours = 4;             // the Pareto of the last hours
  std::vector<std::string> shifts = {"06:00", "14:00", "22:00"};  // shift starts, local time
  int pollMs = 200;                   // how often the database's change counter is read
  bool help = false, version = false;
};

// Parses argv (after the program name); false with one line in `error`.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error);

std::string HelpText();

}  // namespace zvline
