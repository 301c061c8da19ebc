// Runs the cross-built station check under Wine with COM5 and COM6 linked to
// pseudo-terminals, a simulated fixture controller and a handset behind them.
//   wine_com_driver WINE_RUN_SCRIPT WIN_HOST_CHECK_EXE
//   wine_com_driver WINE_RUN_SCRIPT PROGRAM.exe --any   the same ports for
//       another program, judged by its exit code alone
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pty_peer.h"
#include "support/wine_program.h"

int main(int argc, char** argv) {
  const bool any = argc == 4 && std::string(argv[3]) == "--any";
  if (argc != 3 && !any) {
    std::fprintf(stderr, "usage: wine_com_driver WINE_RUN WIN_HOST_CHECK_EXE | PROGRAM --any\n");
    return 2;
  }
  zvsim::PtyPeer controller(
      [](const std::string& line) { return zvsim::MinimalControllerReply(line, "V1.02.3"); });
  zvsim::PtyPeer handset([](const std::string&) { return std::string("\r\nOK\r\n"); });
  if (!controller.ok() || !handset.ok()) {
    std::fprintf(stderr, "cannot make pseudo-terminals\n");
    return 2;
  }
  std::string com = "5=" + controller.slavePath() + ",6=" + handset.slavePath();
  setenv("ZV_WINE_COM", com.c_str(), 1);
  std::printf("COM5 -> %s, COM6 -> %s\n", controller.slavePath().c_str(),
              handset.slavePath().c_str());
  std::fflush(stdout);

  int code = zvtest::RunUnderWine(argv[1], argv[2]);
  if (any) return code;
  bool exact = controller.received() == "HW@GETVER\r\n";
  std::printf("%s the controller received exactly \"HW@GETVER\\r\\n\"\n", exact ? "ok  " : "FAIL");
  if (!exact) std::printf("     it received %zu bytes\n", controller.received().size());
  return code == 0 && exact ? 0 : 1;
}
