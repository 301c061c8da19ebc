// One AT_CMD round trip on a pseudo-terminal, through the shipped library.
// "Time" is wall time; "CPU" is the calling thread's CPU time while it waits
// (the simulated device runs on a thread of its own and is not counted).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "exports/zv_exports.h"
#include "plugin_loader.h"
#include "pty_peer.h"

namespace {


void BM_AtCmdRoundTrip(benchmark::State& state) {
  zvstation::PluginLibrary lib(ZV_PLUGIN_PATH);
  if (!lib.loaded()) {
    state.SkipWithError(lib.error().c_str());
    return;
  }
  auto setDevice = lib.Get<ComPortSetDevice_Fn>("ComPortSetDevice");
  auto open = lib.Get<ComPortOpen_Fn>("ComPortOpen");
  auto close = lib.Get<ComPortClose_Fn>("ComPortClose");
  auto atCmd = lib.Get<AT_CMD_Fn>("AT_CMD");
  zvsim::PtyPeer device([](const std::string& line) {
    return zvsim::MinimalControllerReply(line, "V1.02.3");
  });
  setDevice(5, device.slavePath().c_str());
  if (open(5, 115200) != 0) {
    state.SkipWithError("ComPortOpen failed");
    return;
  }
  std::vector<char> reply(81920);
  for (auto _ : state) {
    if (atCmd(5, "HW@GETVER", reply.data(), 1000) != 0) state.SkipWithError("no AT_OK");
  }
  close(5);
}
BENCHMARK(BM_AtCmdRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
