// The smallest real run of the plug-in: load it, map COM5 to a pseudo-
// terminal with a simulated fixture controller behind it, open the port,
// ask the controller's version, close the port.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_loader.h"
#include "pty_peer.h"

namespace {

using SetDeviceFn = int (*)(int, const char*);
using OpenFn = int (*)(int, int);
using CloseFn = int (*)(int);
using AtCmdFn = int (*)(int, const char*, char*, unsigned int);

// Spells out CR and LF so that a reply stays on one output line; other bytes pass unchanged.
std::string Visible(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

// Exits with 2 when the library, its exports or the pseudo-terminal cannot be had, 1 when the port
// does not open or HW@GETVER fails, else 0.
int main(int argc, char** argv) {
  std::string libPath = argc > 1 ? argv[1] : ZV_PLUGIN_PATH;
  zvstation::PluginLibrary lib(libPath);
  if (!lib.loaded()) {
    std::fprintf(stderr, "zv-link-demo: %s\n", lib.error().c_str());
    return 2;
  }
  auto setDevice = lib.Get<SetDeviceFn>("ComPortSetDevice");
  auto open = lib.Get<OpenFn>("ComPortOpen");
  auto close = lib.Get<CloseFn>("ComPortClose");
  auto atCmd = lib.Get<AtCmdFn>("AT_CMD");
  if (!setDevice || !open || !close || !atCmd) {
    std::fprintf(stderr, "zv-link-demo: %s lacks an export\n", libPath.c_str());
    return 2;
  }

  zvsim::PtyPeer controller(
      [](const std::string& line) { return zvsim::MinimalControllerReply(line, "V1.02.3"); });
  if (!controller.ok()) {
    std::fprintf(stderr, "zv-link-demo: cannot make a pseudo-terminal pair\n");
    return 2;
  }
  std::printf("simulated fixture controller on %s, mapped to COM5\n",
              controller.slavePath().c_str());
  // The mapping comes before the open, which names the port only by its number.
  setDevice(5, controller.slavePath().c_str());
  if (open(5, 115200) != 0) {
    std::fprintf(stderr, "zv-link-demo: ComPortOpen(5, 115200) failed\n");
    return 1;
  }
  // AT_CMD is not passed this size, so the buffer must hold whatever it writes. The zero fill
  // leaves an ended string even if the first command writes nothing.
  std::vector<char> reply(81920, '\0');
  int status = 0;
  for (const char* command : {"HW@GETVER", "HW@NOSUCH"}) {
    auto t0 = std::chrono::steady_clock::now();
    int outcome = atCmd(5, command, reply.data(), 1000);
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0);
    // Any outcome other than 0, -1 and -2 is shown as AT_SENDFAIL.
    const char* name = outcome == 0 ? "AT_OK" : outcome == -1 ? "AT_ERROR"
                       : outcome == -2 ? "AT_TIMEOUT" : "AT_SENDFAIL";
    std::printf("AT_CMD(5, \"%s\") -> %s in %.1f ms", command, name, ms.count());
    // Both commands share the buffer and nothing here clears it between them, so after other
    // outcomes it could still show the earlier reply.
    if (outcome == 0 || outcome == -1) std::printf(", reply \"%s\"", Visible(reply.data()).c_str());
    std::printf("\n");
    // Only HW@GETVER decides the status; the outcome of HW@NOSUCH is printed but cannot fail the
    // check.
    if (std::strcmp(command, "HW@GETVER") == 0 && outcome != 0) status = 1;
  }
  close(5);
  std::printf("the controller received \"%s\"\n", Visible(controller.received()).c_str());
  std::printf(status == 0 ? "link check passed\n" : "link check FAILED\n");
  return status;
}
