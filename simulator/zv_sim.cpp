// zv-sim: the simulated test fixture, its controller and the handset in it,
// served on a pseudo-terminal for a station in another process.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pty_simulator.h"
#include "sim_profile.h"

namespace {

// The defaults and exit statuses told here are set elsewhere: `retests` and `baud` at the top of
// main, the 2 and 3 in Usage and in main's returns. A change there has to be made here too.
const char kHelp[] =
    "Usage: zv-sim [OPTIONS] [PROFILE...]\n"
    "\n"
    "Serves a simulated test fixture on a pseudo-terminal: the fixture controller and the\n"
    "handset behind it, as a station reaches them over one serial port. It prints the\n"
    "device path; give that path (or the --link path) to the station as its COM port, e.g.\n"
    "  zv-station run plan.xml --port COM5=/dev/pts/7\n"
    "It serves until it is stopped (Ctrl-C, or SIGTERM).\n"
    "\n"
    "Routing: on a pseudo-terminal the RTS line is not visible, so zv-sim cannot see where\n"
    "the fixture's switch points. It routes by the line's text instead: lines that begin\n"
    "with \"HW@\" or \"INVALID_CMD\" go to the fixture controller, every other line to the\n"
    "handset. (In-process tests use in-memory ports, which do route by RTS.)\n"
    "\n"
    "Handsets: each PROFILE file describes one kind of handset and how the fixture measures\n"
    "it (format: simulator/README.md). Handsets take the profiles in turn, the first\n"
    "handset the first profile; without a PROFILE every handset passes every item but the\n"
    "music item (HW@MUSIC: the default handset holds no music; give a profile a folder and\n"
    "an .mp3 file). Each new\n"
    "handset gets a fresh serial record: the profile's serial-record with its serial number\n"
    "counted up by one per handset (ZV00000001, ZV00000002, ...), so consecutive handsets are\n"
    "different handsets. A handset leaves the fixture at the first HW@INIT after its run\n"
    "ended (its serial record was written back). A handset whose record came back with the\n"
    "fail mark N returns for a retest instead, as a repaired phone does; a verdict with\n"
    "'times 1' in its profile fails the first run and passes the retest.\n"
    "\n"
    "Options:\n"
    "  -l, --link PATH     also make PATH a symbolic link to the device; an existing link\n"
    "                      there is replaced, any other file is left alone (an error).\n"
    "                      The link is removed when zv-sim stops.\n"
    "  -r, --retests N     how many times a failed handset comes back (default 1; 0: never)\n"
    "  -b, --baud N        send the replies no faster than a serial line of N baud (ten bits\n"
    "                      a byte), as a real fixture does; default: at once\n"
    "  -v, --verbose       print every line received, the device it went to, and the answer\n"
    "  -q, --quiet         print only the device path and errors\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 after a stop, 2 for a bad option or profile, 3 when no pseudo-terminal\n"
    "or link can be made.\n";

// Say is reached from main and from the observer's callbacks, so a text and its newline go out
// under one lock and two lines cannot mix.
std::mutex outMu;

// Flushed line by line: stdout into a pipe is normally block-buffered, and a script waiting for
// the device path would see nothing while main sits in sigwait.
void Say(const std::string& text) {
  std::lock_guard<std::mutex> lock(outMu);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Device text is shown, never obeyed: control bytes are printed as escapes.
std::string Visible(const std::string& s) {
  std::string out;
  // Read as unsigned char, so bytes from 0x80 up are not negative: 0xB5 prints as \xB5, ESC as
  // \x1B. A backslash is doubled, which keeps a received one apart from an escape made here.
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Returns the exit status so that main can leave with it directly. The text goes to stderr, since
// stdout carries the device path.
int Usage(const std::string& message) {
  std::fprintf(stderr, "zv-sim: %s\nTry 'zv-sim --help'.\n", message.c_str());
  return 2;
}

bool ParseCount(const char* text, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // strtol reports overflow through errno, hence the reset before it. `end == text` catches a text
  // without a number, `*end` a tail as in "12x", and the upper limit makes the cast to int
  // lossless. On refusal `out` keeps its old value.
  if (errno || end == text || *end || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// The order matters: options and profiles are checked before a device exists, the stop signals are
// blocked before the simulator is made, and the link is in place before the path is announced.
// After that the main thread just waits for a signal.
int main(int argc, char** argv) {
  std::string link;
  int retests = 1, baud = 0;
  bool verbose = false, quiet = false;
  std::vector<std::string> profiles;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // "--name=value" and "--name value" alike.
    std::string inlineValue;
    bool hasInline = false;
    // "--baud=9600" becomes the name "--baud" and the value "9600". The cut is at the first '=',
    // so a path may hold more of them. "--link=" counts as a value that is empty, and is refused
    // below instead of taking the next argument.
    if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      inlineValue = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      hasInline = true;
    }
    // Without an inline value this moves `i` on, so the loop does not read the value again as a
    // profile. Every such call uses up an argument, so a branch calls it once; null means the
    // command line has ended.
    auto value = [&]() -> const char* {
      if (hasInline) return inlineValue.c_str();
      return i + 1 < argc ? argv[++i] : nullptr;
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "-l" || a == "--link") {
      const char* v = value();
      if (!v || !*v) return Usage("--link needs a path");
      link = v;
    } else if (a == "-r" || a == "--retests") {
      const char* v = value();
      if (!v || !ParseCount(v, retests)) return Usage("--retests needs a count (0 or more)");
    } else if (a == "-b" || a == "--baud") {
      const char* v = value();
      // ParseCount accepts 0, but here it is refused: a `baud` of 0 is the state without the
      // option, replies sent at once.
      if (!v || !ParseCount(v, baud) || baud == 0) return Usage("--baud needs a line speed (bits a second)");
    } else if (hasInline) {
      // Tested after the options that take a value and before the plain flags, so "--quiet=1" ends
      // here and is not taken for "--quiet".
      return Usage("option " + a + " takes no value");
    } else if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      // A lone "-" lands here too, since the option test asks for more than one character.
      profiles.push_back(a);
    }
  }

  std::vector<zvsim::HandsetKind> kinds;
  for (const std::string& file : profiles) {
    zvsim::HandsetKind kind{file, zvsim::Profile()};
    std::string error;
    if (!zvsim::LoadProfileFile(file, kind.profile, error)) {
      std::fprintf(stderr, "zv-sim: %s\n", error.c_str());
      return 2;
    }
    kinds.push_back(std::move(kind));
  }

  // The serving thread must not take the stop signals: they are awaited here.
  sigset_t stops;
  // A new thread inherits its creator's signal mask, so the blocking has to come before the
  // simulator is made. A signal that arrives before sigwait stays pending and still leads through
  // the removal of the link.
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  auto start = std::chrono::steady_clock::now();
  zvsim::HandsetLine::Observer observer;
  // -q silences the notes but not the exchanges: with -v given as well, those are still printed.
  if (!quiet) observer.note = [](const std::string& note) { Say("zv-sim: " + note); };
  if (verbose) {
    observer.exchange = [start](const zvsim::LineExchange& e) {
      double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      char head[64];
      // The path is padded to ten places, the length of "controller", so the received lines start
      // in one column for either device.
      std::snprintf(head, sizeof head, "%9.3f h%u %-10s ", t, e.handset,
                    zvsim::PathName(e.exchange.path));
      std::string answer = e.exchange.reply.silent
                               ? std::string("(silent)")
                               : Visible(e.exchange.reply.bytes) +
                                     (e.exchange.reply.delayMs
                                          ? " (after " + std::to_string(e.exchange.reply.delayMs) + " ms)"
                                          : "");
      Say(head + Visible(e.exchange.line) + "  ->  " + answer);
    };
  }
  zvsim::PtySimulator sim(std::move(kinds), retests, observer);
  if (!sim.ok()) {
    std::fprintf(stderr, "zv-sim: cannot make a pseudo-terminal pair: %s\n", std::strerror(errno));
    return 3;
  }
  // Set before the link and the path are made known, so a station that finds the device by either
  // one meets the paced line.
  sim.PaceAt(baud);
  if (!link.empty()) {
    struct stat st;
    // lstat looks at the link itself, so one left dangling is found and replaced; stat would
    // follow it and report that nothing is there. The unlink is needed because symlink does not
    // overwrite an existing name.
    if (lstat(link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "zv-sim: %s exists and is not a symbolic link; not replaced\n",
                     link.c_str());
        return 3;
      }
      unlink(link.c_str());
    }
    if (symlink(sim.slavePath().c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "zv-sim: cannot make the link %s: %s\n", link.c_str(), std::strerror(errno));
      return 3;
    }
  }
  // Printed even with -q, and after the link exists, so a script can open either path as soon as
  // it reads this line.
  Say("zv-sim: fixture on " + sim.slavePath() + (link.empty() ? "" : " (link " + link + ")"));

  int sig = 0;
  sigwait(&stops, &sig);
  if (!link.empty()) {
    // Only our own link: another zv-sim may have taken the name since.
    char target[4096];
    // readlink adds no terminating null, so the string is built from the returned length. If the
    // name is gone, n is -1 and nothing is removed.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == sim.slavePath()) unlink(link.c_str());
  }
  if (!quiet) Say("zv-sim: stopped");
  return 0;
}
