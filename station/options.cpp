/*
 * Turns the command line into an Options value and holds the help text. ParseOptions walks the
 * arguments once from left to right, storing option values as it meets them and setting the rest
 * aside as positionals. Only after that walk does it read the command and the plan from the
 * positionals and refuse combinations that conflict, so options may stand before, between or after
 * them. No file is opened and no path is checked here. A field still at -1 or empty afterwards
 * means that its option was not given.
 */
#include "options.h"

#include <cstdlib>
#include <string>

#include "operator_desk.h"
#include "plan.h"

namespace zvstation {
namespace {

// Matches the exact lower-case words. On anything else `out` is left as it was, so the caller's
// default survives a refused value.
bool ParseWhen(const std::string& s, When& out) {
  if (s == "auto") out = When::Auto;
  else if (s == "always") out = When::Always;
  else if (s == "never") out = When::Never;
  else return false;
  return true;
}

}  // namespace

// The options of the embedded simulator and of device paths exist only
// where there are pseudo-terminals and device files (not on Windows).
const char* HelpText() {
  // Built once, on the first call. The text is joined from several raw strings so that the
  // preprocessor can leave out the pieces for options that Windows lacks. Nothing ties this text
  // to ParseOptions: an option added, renamed or given another default has to be changed in both
  // places.
  static const std::string text = std::string(R"(Usage: zv-station run PLAN.xml [OPTIONS]
       zv-station check PLAN.xml [OPTIONS]
       zv-station items
       zv-station --help | --version

The test station: it loads the Zentravolis plug-in at run time, opens the fixture's
serial ports, and tests handsets one after another, running the plan's items through
AT_MMI_TEST. The plug-in's messages (GBK) are shown in the terminal's encoding with the
result table's columns aligned; a progress line names the handset and the item under way.

Commands:
  run PLAN.xml     test handsets with the plan
  check PLAN.xml   open the plan's ports and ask the fixture controller its version
                   (HW@GETVER), compared with the plan's TarVer; nothing is tested
  items            list every test kind (TestCMD) with the parameters it reads

Options (run and check):
  -n, --handsets N      runs to make, one handset each; 0: until stopped. Default: the
                        plan's <Handsets count>, else 1
)")
#ifndef _WIN32
                                  + R"(      --sim             serve the fixture from the embedded simulator on a pseudo-terminal,
                        mapped to the controller port: with the plan's <Simulator> profiles,
                        or --sim-profile's, or default handsets (they pass every item but
                        HW@MUSIC: they hold no music)
      --sim-profile F   a handset profile for the embedded simulator (repeatable; handsets
                        take them in turn; implies --sim; format in simulator/README.md)
      --sim-retests N   how often a failed handset comes back for a retest (default 1)
      --sim-paced       the embedded simulator sends its replies no faster than the plan's
                        Baudrate, as a fixture on a real line (default: at once)
      --no-sim          use the plan's ports even when the plan names a <Simulator>
)"
#endif
                                  + R"(  -p, --plugin FILE     the plug-in library. Default: the plan's <Plugin file>, else the
                        plug-in of this build
  -w, --workdir DIR     the station's folder, made when missing: the plug-in writes its run
                        log (Tolvaren_WindowN.log) and error records (MmiErrDir/) there, and
                        the results database goes there. Default: the current folder
      --results FILE    the results database (SQLite). Default: the plan's <Results file>,
                        else results.db in the work folder
      --station NAME    the station's name in every row. Default: <Results station>, else
                        the computer's name
)"
                                  + R"(      --line-db CONNINFO  forward every stored row to the line's PostgreSQL database
                        (libpq connection string or URI; a password belongs in libpq's
                        password file). Rows are stored first and sent in the background;
                        the station says after each handset how many wait; a server that
                        refuses the station (password, database, role, rights) stops it at
                        start. Default: <Results line>
)"
#ifndef _WIN32
                                  + R"(      --port COMn=DEV   open device DEV for COMn (repeatable; overrides <Port>)
)"
#endif
                                  + R"(      --operator WHO    who answers the plug-in's questions: window (its own windows),
                        terminal (the question here, answered with y, n or Escape; keys
                        typed before it shows are dropped; Ctrl-D: nobody can answer,
                        the station stops), sim (the simulated operator). Default: sim
                        with the embedded simulator, else window where a display
                        exists, else terminal. The windows need a display and the
                        terminal a terminal on standard input, or the station refuses
                        to start
      --prompt          wait for Enter before each handset (q and Enter stops)
      --progress WHEN   the progress line: auto (on a terminal), always, never
      --color WHEN      failed result lines in red: auto (on a terminal), always, never
      --encoding NAME   the terminal's encoding (UTF-8, GBK, ...). Default: the locale's,
                        UTF-8 under the C locale
  -v, --verbose         show every line the embedded simulator received and its answer,
                        and under a failed item's row what its verdict rests on (the
                        deciding reply line, the operator's answer, the picture)
      --trace           show every line written to and read from each port, as the
                        plug-in's platform layer passes it: its time (seconds from the
                        first), the COM port, the serial path (fixture or handset) and
                        the bytes; for real devices as for the simulator
  -h, --help            this text
      --version         the station's version

Files: paths the plan names for reading (<Plugin>, <Simulator profiles>, <Port device>)
start at the plan's folder, its <Results file> at the work folder; paths on the command
line start at the current folder.

The plan (XML, UTF-8; comments allowed):
  <TestPlan>
    <Station SerialPort="COM5" Baudrate="115200" TarVer="V1.02.0" Window="1"
             pUI="0" BkRgbColor="12632256">      inherited by every item
      <Results file="results.db"/>                 the results database
        (also line="postgresql://host/line" station="L1-ST3": forward to the line)
      <Port name="COM5" device="/dev/ttyUSB0"/>    the device of a COM port (Linux)
      <Simulator profiles="a.profile b.profile" retests="1"/>   the embedded simulator
      <Handsets count="3"/>                        runs to make (0: until stopped)
      <Plugin file="libZentravolis.so"/>           the plug-in
      <Run afterFailedStart="end"/>                after a failed HW@INIT: end, continue
    </Station>
    <Item TestCMD="HW@INIT" Timeout="20000" KeyPressTime="1500" IsTestTorch="0"
          IsTestMultiLed="0"/>
    <Item TestCMD="HW@KBD" Timeout="3000"> <ROW>8</ROW> <COL>8</COL> </Item>
    <Item TestCMD="HW@DEINIT" Timeout="3000"/>
  </TestPlan>
  An item's parameters are its attributes or child elements of the same name; the
  <Station> attributes (SerialPort, SerialPortMobile, Baudrate, TarVer, Window, pUI,
  BkRgbColor, and Timeout and IsTest as defaults) go to every item unless the item sets
  them. IsTest is 1 when no one sets it. Every item needs Timeout and TarVer; <Station>
  needs SerialPort, Baudrate and Window. A parameter the item's kind does not read is
  an error ('zv-station items' lists them); so is a plan that is not well-formed, with
  its file and line. Values are UTF-8 in the plan and reach the plug-in in GBK.
  examples/hardware.xml explains every parameter of every item.

A run: the plug-in's set-up (controller version against TarVer) on the first item, then
for each handset every item in order; HW@INIT starts a handset's run and HW@DEINIT ends
it. A handset that left an error record is retested on its failed items only. After each
handset the station names it (its serial number, from the results database), says what
failed, shows the lines added to the run log and the error records written or removed,
and gives its wall time, CPU time and floor. The floor is the least time the plan's items
must spend in the plug-in's polls (100 ms per command) and mandated pauses ('zv-station
items' gives each kind's; a camera item adds its Timeout), counted for the items that
passed, plus, with the embedded simulator, its devices' reply delays rounded up to the
next poll and the simulated operator's answer delays. (Bytes on
the line are not counted: a pseudo-terminal has no line speed.) The summary line gives
the same for the whole run and for one handset, and their ratio to the floor.

A handset whose session start (HW@INIT) failed has its run ended there: only the run
end follows, and the run is stored without a serial number (<Run afterFailedStart=
"continue"> runs its other items as well).

Before the first handset the station checks that it can write the work folder,
MmiErrDir/ and the results database, and Image/ and MmiDeviceId/ beside the station
program where the plan's items file there (with 1 MiB free on their disk), and refuses
to start when it cannot; a folder there that stops taking files stops the station. A result the
host library could not store, or a port that fails (it opens no more, writes fail, its
device went away), fails the handset under way with the reason and stops the station.

Stopping: Ctrl-C or SIGTERM ends the run after the handset under way; a second one ends
it after the item under way: that handset's run is cut short, stored as failed with the
serial number the run log has (its summary says ERRCODE=STOPPED), its error record holds
every item it has not passed, and it is left out of the summary. The ports are closed
either way. A second stop while a question waits for the operator ends the station at
once, the run stored the same way and the unanswered item not judged.

Exit status:
  0  every handset passed (its last run)
  1  a handset failed, or none was tested
  2  a bad command line, plan or profile
  3  the station could not work: the plug-in, a port, the simulator, the fixture
     controller's set-up or version, a folder or database it cannot write, a result
     that was not stored, a line database that refuses the station
  4  stopped: a handset's run was cut short by a second stop
)";
  // The pointer leads into the static string, so it stays valid after the call and the caller must
  // not free it.
  return text.c_str();
}

// Stops at the first error it meets and words it for one line. When it returns false, `o` may
// already hold the options read before the error and should not be used. argv[0], the program's
// name, is skipped; with nothing after it the result is the "no command" error.
bool ParseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
  // Starting from fresh defaults keeps an earlier parse from leaking in; without it simProfiles
  // and ports would grow with each call on the same object.
  o = Options();
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string inlineValue;
    bool hasInline = false;
    // Only arguments starting with two dashes are split, so a plan named a=b.xml stays whole, and
    // -n=3 is not split either and ends as an unknown option.
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      // The split is at the first '=', and the value is taken before `a` is cut. For
      // --port=COM5=/dev/ttyUSB0 the value is COM5=/dev/ttyUSB0 and `a` becomes --port, the form
      // the comparisons below expect.
      inlineValue = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      hasInline = true;
    }
    // Fetches the current option's value from either spelling, --results=F or --results F. It
    // captures by reference, so it can advance the loop's `i` and fill `error`. Call it at most
    // once for an option: with the separate spelling, a second call would swallow the following
    // argument.
    auto value = [&](std::string& out) {
      if (hasInline) {
        out = inlineValue;
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like: --results --trace stores "--trace" as
        // the file name and does not switch tracing on. Advancing `i` keeps the loop from reading
        // the value again as an argument of its own.
        out = argv[++i];
      } else {
        error = a + " needs a value";
        return false;
      }
      // Covers both --workdir= and a quoted empty argument. Refusing them keeps an empty string in
      // Options free to mean that the option was not given.
      if (out.empty()) {
        error = a + " needs a value";
        return false;
      }
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      // Returns at once, so neither the arguments after it nor the checks at the end count: run
      // --help needs no plan. An error in an earlier argument is still reported first.
      o.command = Command::Help;
      return true;
    } else if (a == "--version") {
      o.command = Command::Version;
      return true;
    } else if (a == "-n" || a == "--handsets") {
      if (!value(v)) return false;
      // 0 is a real value here, which is why the default for an absent option is -1.
      if (!ParseCount(v, 1000000, o.handsets)) {
        error = "--handsets takes a number of handsets, 0 for until stopped";
        return false;
      }
    } else if (a == "--sim-profile") {
      if (!value(v)) return false;
      // Repeating the option appends, and the order given is kept. Setting `sim` as well means
      // that a profile combined with --no-sim meets the conflict check at the end, even though
      // --sim was never typed.
      o.simProfiles.push_back(v);
      o.sim = true;
    } else if (a == "--sim-retests") {
      if (!value(v)) return false;
      if (!ParseCount(v, 1000, o.simRetests)) {
        error = "--sim-retests takes a count, 0 or more";
        return false;
      }
    } else if (a == "-p" || a == "--plugin") {
      // The value goes straight into the field, as for the other plain text options below; when
      // such an option is repeated, the last one wins.
      if (!value(o.plugin)) return false;
    } else if (a == "-w" || a == "--workdir") {
      if (!value(o.workdir)) return false;
    } else if (a == "--results") {
      if (!value(o.results)) return false;
    } else if (a == "--line-db") {
      if (!value(o.lineDb)) return false;
    } else if (a == "--station") {
      if (!value(o.station)) return false;
    } else if (a == "--port") {
      if (!value(v)) return false;
      // The first '=' ends the COM name, so a device path may itself contain one.
      size_t eq = v.find('=');
      int com = eq == std::string::npos ? 0 : ComNumber(v.substr(0, eq));
      // Without an '=' `com` is 0 and is refused by the first test, which has to come first
      // because npos + 1 wraps round to 0. The second test refuses an empty device: "COM5=" has
      // its '=' at 4 and a size of 5, and 4 + 1 >= 5.
      if (!com || eq + 1 >= v.size()) {
        error = "--port takes COMn=DEVICE, e.g. COM5=/dev/ttyUSB0";
        return false;
      }
      // Entries are added in the order given, and a COM number named twice is stored twice;
      // nothing here merges them.
      o.ports.emplace_back(com, v.substr(eq + 1));
    } else if (a == "--progress" || a == "--color") {
      if (!value(v)) return false;
      // Both options share this branch. The conditional yields the field itself, not a copy, so
      // ParseWhen writes directly into `progress` or `color`.
      if (!ParseWhen(v, a == "--progress" ? o.progress : o.color)) {
        error = a + " takes auto, always or never";
        return false;
      }
    } else if (a == "--operator") {
      if (!value(v)) return false;
      // The parsed mode serves only to refuse a wrong word early. Options keeps the text, in which
      // an empty string can stand for no choice made.
      OperatorMode mode;
      if (!ParseOperatorMode(v, mode)) {
        error = "--operator takes window, terminal or sim";
        return false;
      }
      o.operatorMode = v;
    } else if (a == "--encoding") {
      if (!value(o.encoding)) return false;
    } else if (hasInline) {
      // The position of this branch matters. The options tested above it take a value, apart from
      // help and version, while those below are plain switches. A new option with a value belongs
      // above, or its --name=value form ends here; a new switch belongs below, or a value attached
      // to it would be silently ignored.
      error = "option " + a + " takes no value";
      return false;
    } else if (a == "--sim") {
      o.sim = true;
    } else if (a == "--sim-paced") {
      o.simPaced = true;
    } else if (a == "--no-sim") {
      o.noSim = true;
    } else if (a == "--prompt") {
      o.prompt = true;
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // The size test lets a lone "-" through as a positional. There is no "--" marker that ends
      // the options, so a plan whose name starts with a dash has to be given as a path such as
      // ./-plan.xml.
      error = "unknown option " + a;
      return false;
    } else {
      positional.push_back(a);
    }
  }
  // The walk is over and the options are stored; what follows judges the command line as a whole.
  if (positional.empty()) {
    error = "no command (run, check or items)";
    return false;
  }
  const std::string& cmd = positional[0];
  if (cmd == "run") o.command = Command::Run;
  else if (cmd == "check") o.command = Command::Check;
  else if (cmd == "items") o.command = Command::Items;
  else if (cmd == "help") o.command = Command::Help;
  else {
    error = "unknown command '" + cmd + "' (run, check or items)";
    return false;
  }
  if (o.command == Command::Run || o.command == Command::Check) {
    // Counts the command word itself: run a.xml gives 2, while run alone gives 1 and run a.xml
    // b.xml gives 3, and both of those are refused.
    if (positional.size() != 2) {
      error = cmd + " takes one plan file";
      return false;
    }
    // Kept as typed. Whether the file exists is not looked at here.
    o.plan = positional[1];
  } else if (positional.size() != 1) {
    // Reached for items and for the word help, neither of which takes anything after it.
    error = cmd + " takes no file";
    return false;
  }
  // This has to wait until the whole line is read, since the two options may come in either order.
  if (o.sim && o.noSim) {
    error = "--sim and --no-sim exclude each other";
    return false;
  }
  return true;
}

}  // namespace zvstation
