// Runs the cross-built dispatch host check under Wine with COM5 linked to a
// pseudo-terminal, behind which a simulated fixture controller answers.
//   dispatch_wine_host_driver WINE_RUN_SCRIPT HOST_CHECK_EXE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pty_peer.h"
#include "support/wine_program.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dispatch_wine_host_driver WINE_RUN HOST_CHECK_EXE\n");
    return 2;
  }
  zvsim::PtyPeer controller(
      [](const std::string& line) {
        // The LCM passes; the rest is the smallest controller.
        return line.rfind("HW@LCM", 0) == 0 ? std::string("OK\r\n")
                                            : zvsim::MinimalControllerReply(line, "V1.02.3");
      });
  if (!controller.ok()) {
    std::fprintf(stderr, "cannot make a pseudo-terminal\n");
    return 2;
  }
  std::string com = "5=" + controller.slavePath();
  setenv("ZV_WINE_COM", com.c_str(), 1);
  std::fflush(stdout);

  int code = zvtest::RunUnderWine(argv[1], argv[2]);
  // Both calls ran the set-up; the first was refused on the version.
  const std::string expected = "INVALID_CMD\r\nHW@GETVER\r\nINVALID_CMD\r\nHW@GETVER\r\nHW@LCM /MONO /FUN 3\r\n";
  bool exact = controller.received() == expected;
  std::printf("%s the controller received the two set-ups' requests and the LCM request\n", exact ? "ok  " : "FAIL");
  return code == 0 && exact ? 0 : 1;
}
