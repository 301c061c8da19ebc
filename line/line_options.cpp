/*
 * Turns the command line and an optional config file into one Options value. Both sources end in
 * Set, which checks a single name and value and stores it, so a setting has the same name, range
 * and error text wherever it comes from. ParseOptions goes over the arguments twice, first for
 * config files and then for the settings themselves, and the later write wins. A failure stops the
 * parsing with a reason in the error string, and settings stored before it stay in the Options.
 */
#include "line_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zvline {
namespace {

// Takes the text only if strtod uses it up to its end. Empty text needs its own test, as strtod
// would stop at once on the terminator and pass for 0. The range test is written as a negation so
// that "nan", which fails both comparisons, is refused. The output is written on success alone, so
// a refused value leaves the former setting in place.
bool Number(const std::string& text, double lo, double hi, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

bool Whole(const std::string& text, int lo, int hi, int& out) {
  double v = 0;
  // Number has to come first: it proves the value lies between two int bounds, which makes the
  // cast defined. "20.5" then differs from its cast 20 and is refused, while "2e1" passes as 20.
  if (!Number(text, lo, hi, v) || v != static_cast<int>(v)) return false;
  out = static_cast<int>(v);
  return true;
}

// Both digits are required in each half, so "06:00" passes and "6:00" fails on its length; "24:00"
// fails on the hour. The casts keep isdigit defined for bytes above 127.
bool ShiftTime(const std::string& t) {
  return t.size() == 5 && t[2] == ':' && std::isdigit(static_cast<unsigned char>(t[0])) &&
         std::isdigit(static_cast<unsigned char>(t[1])) && std::isdigit(static_cast<unsigned char>(t[3])) &&
         std::isdigit(static_cast<unsigned char>(t[4])) && std::atoi(t.substr(0, 2).c_str()) < 24 &&
         std::atoi(t.substr(3).c_str()) < 60;
}

// One setting by its name without "--"; false with the reason.
bool Set(const std::string& name, const std::string& value, Options& o, std::string& error) {
  // Returns false so that a branch of Set can report and leave in one statement.
  const auto bad = [&](const std::string& what) {
    error = "--" + name + " takes " + what + " (not '" + value + "')";
    return false;
  };
  if (name == "line-db") {
    if (value.empty()) return bad("a libpq connection string or URI");
    o.lineDb = value;
  } else if (name == "listen") {
    // The last colon divides host from port, because an IPv6 address has colons of its own:
    // "[::1]:8080" gives the host "[::1]", stored below without brackets as "::1", and the port
    // 8080. Host and port are stored only once the port has proved valid.
    const size_t colon = value.rfind(':');
    int port = 0;
    if (colon == std::string::npos || colon == 0 || !Whole(value.substr(colon + 1), 1, 65535, port))
      return bad("HOST:PORT, e.g. 127.0.0.1:8080 or 0.0.0.0:8080");
    o.host = value.substr(0, colon);
    if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') o.host = o.host.substr(1, o.host.size() - 2);
    o.port = port;
  } else if (name == "silent-after") {
    if (!Number(value, 0.5, 86400, o.silentAfterSec)) return bad("seconds, 0.5 to 86400");
  } else if (name == "fpy-below") {
    if (!Number(value, 0, 100, o.fpyBelowPercent)) return bad("a percentage, 0 to 100");
  } else if (name == "fpy-handsets") {
    if (!Whole(value, 1, 100000, o.fpyHandsets)) return bad("a number of handsets, 1 or more");
  } else if (name == "item-rate-factor") {
    if (!Number(value, 1, 1000, o.itemRateFactor)) return bad("a factor, 1 to 1000");
  } else if (name == "item-min-failures") {
    if (!Whole(value, 1, 100000, o.itemMinFailures)) return bad("a number of failures, 1 or more");
  } else if (name == "usual-hours") {
    if (!Number(value, 1, 24 * 31, o.usualHours)) return bad("hours, 1 to 744");
  } else if (name == "pareto-hours") {
    if (!Number(value, 0.1, 24 * 31, o.paretoHours)) return bad("hours, 0.1 to 744");
  } else if (name == "shifts") {
    // Collected aside and stored at the end, so a bad entry leaves the former shifts untouched and
    // a good list replaces them whole instead of adding to the defaults.
    std::vector<std::string> shifts;
    std::stringstream in(value);
    std::string t;
    while (std::getline(in, t, ','))
      if (!ShiftTime(t)) return bad("shift starts HH:MM,HH:MM,..., e.g. 06:00,14:00,22:00");
      else shifts.push_back(t);
    if (shifts.empty()) return bad("shift starts HH:MM,HH:MM,..., e.g. 06:00,14:00,22:00");
    o.shifts = shifts;
  } else if (name == "poll-ms") {
    if (!Whole(value, 20, 10000, o.pollMs)) return bad("milliseconds, 20 to 10000");
  } else {
    error = "unknown setting --" + name + " (zv-line --help)";
    return false;
  }
  return true;
}

bool ReadConfig(const std::string& path, Options& o, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the config file " + path;
    return false;
  }
  std::string line;
  // Blank and comment lines count too, so the number in an error is the one an editor shows.
  for (int n = 1; std::getline(in, line); ++n) {
    const auto trim = [](std::string s) {
      const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    // The cut at the first # comes before anything else, so a value cannot contain that character:
    // "poll-ms = 500 # slow" leaves "poll-ms = 500". Trimming also takes the CR of a file with
    // CRLF line ends.
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    // The first equals sign divides, as a connection string has more of them: "line-db = host=db
    // dbname=line" gives the value "host=db dbname=line".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      error = path + ":" + std::to_string(n) + ": expected NAME = VALUE";
      return false;
    }
    if (!Set(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), o, error)) {
      error = path + ":" + std::to_string(n) + ": " + error;
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
  // The config file first, so that the command line wins.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config") {
      if (i + 1 >= args.size()) {
        error = "--config takes a file";
        return false;
      }
      if (!ReadConfig(args[i + 1], o, error)) return false;
    } else if (args[i].rfind("--config=", 0) == 0 && !ReadConfig(args[i].substr(9), o, error)) {
      return false;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help and version return before the check for a line database, so they work without one.
    if (a == "-h" || a == "--help") {
      o.help = true;
      return true;
    }
    if (a == "--version") {
      o.version = true;
      return true;
    }
    if (a.rfind("--", 0) != 0) {
      error = "unexpected argument '" + a + "' (zv-line --help)";
      return false;
    }
    std::string name = a.substr(2), value;
    const size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
    } else {
      if (i + 1 >= args.size()) {
        error = a + " takes a value (zv-line --help)";
        return false;
      }
      value = args[++i];
    }
    // The file was read in the first pass; here its name only had to be consumed so that it is not
    // taken for a stray argument.
    if (name == "config") continue;
    if (!Set(name, value, o, error)) return false;
  }
  if (o.lineDb.empty()) {
    error = "no line database: give --line-db \"host=... dbname=line user=zv_line\" (zv-line --help)";
    return false;
  }
  return true;
}

// The figures in parentheses repeat the defaults set in Options and are not derived from them, so
// the two must be changed together.
std::string HelpText() {
  return R"(zv-line: the line, live. A web page of every station's state, yield and
alarms, read from the line's PostgreSQL database, updated as rows arrive.

usage: zv-line --line-db CONNINFO [options]

  --line-db CONNINFO       the line database (libpq string or URI), read with a
                           read-only role, e.g. "host=lineserver dbname=line
                           user=zv_line"; its password goes in ~/.pgpass
  --listen HOST:PORT       where the page is served (default 127.0.0.1:8080:
                           this computer only; 0.0.0.0:8080 for the network)
  --config FILE            settings as NAME = VALUE lines (the names below
                           without "--"; # starts a comment); the command line
                           wins over the file
  --silent-after SECONDS   a station not heard from this long is silent (60)
  --fpy-below PERCENT      alarm when a station's first-pass yield over its last
  --fpy-handsets N         N handsets of the shift (20) is under PERCENT (90)
  --item-rate-factor X     alarm when an item fails more than X times (2) its
  --item-min-failures N    usual rate, with at least N failures (3) in the last
  --usual-hours H          hour; the usual rate is that of the H hours before (24)
  --pareto-hours H         the Pareto of failed items covers the last H hours (4)
  --shifts HH:MM,...       the shifts' starts in the stations' time (06:00,14:00,22:00)
  --poll-ms MS             how often the database's change counter is read (200)
  --help, --version

The page is http://HOST:PORT/; it updates itself by server-sent events
(/events). When the database cannot be reached, zv-line says so on its
standard error and the page marks its figures stale.
)";
}

}  // namespace zvline
