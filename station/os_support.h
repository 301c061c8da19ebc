// The few operating-system services the station needs beyond the standard
// library: terminals, clocks of CPU time, stop requests.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zvstation {

bool StdoutIsTerminal();
bool StdinIsTerminal();  // the terminal operator reads single keys from it
int TerminalWidth();  // columns of the terminal on stdout, 80 when unknown
// The folder of the station's program, where the plug-in keeps Image/ and
// MmiDeviceId/; false with the reason when the system does not tell.
bool ProgramFolder(std::string& folder, std::string& error);
std::string ComputerName();  // the host library's default station name; "" when unknown

// Wall time (monotonic) and the CPU time of the process and of the calling
// thread, in seconds.
struct Usage {
  double wall = 0, cpu = 0, threadCpu = 0;
};
Usage UsageNow();

// Why the serial device of COM`com` (`device`: its path on Linux, "" for
// the system's own COMn) cannot be used, with the fix where there is one:
// missing, a folder, not a serial device, permission denied (and the group
// to join), held by another program (and which, where the system tells).
// Asks the system afresh; call it after the plug-in's open has failed.
std::string DiagnosePort(int com, const std::string& device);

// Watches for stop requests (Ctrl-C, SIGTERM, SIGHUP; on Windows the
// console's Ctrl-C and close), each counting one, and ticks a function every `tickMs` on a thread of its
// own; without a function to tick it sleeps until a stop request comes (on Linux; Windows looks for
// one every `tickMs`). Build it before any other thread: on Linux it blocks the stop
// signals for the whole process, so that they never cut a sleep of the
// plug-in short.
class StopWatch {
 public:
  StopWatch(std::function<void(int stops)> onStop, std::function<void()> onTick, int tickMs);
  ~StopWatch();
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;
  int stops() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zvstation
