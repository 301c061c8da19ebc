// A station that unloads the plug-in while the operator's window is still up
// (its thread running in the plug-in's code) must not pull the code from under
// that thread: the plug-in stays mapped, the question is still answered, and
// the item returns normally.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exports/zv_exports.h"
#include "plenkor.h"
#include "pty_peer.h"
#include "support/results_db.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

using Texts = std::vector<std::string>;

void Collect(void* context, const char* text) { static_cast<Texts*>(context)->push_back(text); }

std::string Shell(const std::string& command) { return zvtest::Shell(command).out; }

bool MappedInThisProcess(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(path) != std::string::npos) return true;
  return false;
}

TEST(UnloadWhileAsking, ThePlugInStaysLoadedWhileItsWindowThreadRuns) {
  zvtest::TempDir dir;
  const std::string db = (dir.path() / "results.db").string();
  ASSERT_EQ(PlenkorSetResultsPath(db.c_str()), 0);

  void* lib = dlopen(ZV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto setDevice = reinterpret_cast<ComPortSetDevice_Fn>(dlsym(lib, "ComPortSetDevice"));
  auto openEx = reinterpret_cast<ComPortOpen_Ex_Fn>(dlsym(lib, "ComPortOpen_Ex"));
  auto closeEx = reinterpret_cast<ComPortClose_Ex_Fn>(dlsym(lib, "ComPortClose_Ex"));
  auto mmiTest = reinterpret_cast<AT_MMI_TEST_Fn>(dlsym(lib, "AT_MMI_TEST"));
  ASSERT_TRUE(setDevice && openEx && closeEx && mmiTest);

  zvsim::PtyPeer controller(
      [](const std::string& line) { return zvsim::MinimalControllerReply(line, "V1.02.3"); });
  ASSERT_TRUE(controller.ok());
  ASSERT_EQ(setDevice(5, controller.slavePath().c_str()), 0);
  Texts portMessages;
  ASSERT_EQ(openEx("<Item SerialPort=\"COM5\" Baudrate=\"115200\"/>", Collect, &portMessages), 0);

  // The Hall sensor item only asks the operator: the real window comes up.
  Texts shown;
  int result = -100;
  std::thread item([&] {
    result = mmiTest("<Item TarVer=\"V1.02.0\" Window=\"1\" Timeout=\"3000\" IsTest=\"1\" "
                     "TestCMD=\"HW@HALL\"/>",
                     Collect, &shown);
  });
  std::string found =
      Shell("timeout 20 xdotool search --sync --onlyvisible --name '^Window:1$'");
  unsigned long window = std::strtoul(found.c_str(), nullptr, 10);
  if (!window) {
    // Nobody could answer the question: the item would wait for ever.
    std::fprintf(stderr, "the operator's window did not come up\n");
    std::abort();
  }

  // The station unloads the plug-in while the question is open.
  ASSERT_EQ(dlclose(lib), 0) << dlerror();
  void* still = dlopen(ZV_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  const bool mapped = MappedInThisProcess(ZV_PLUGIN_PATH);
  if (!still || !mapped) {
    // Its code is gone under the waiting item and the window's thread:
    // answering would crash the station. Stop with the finding instead.
    std::fprintf(stderr, "the plug-in was unloaded under its running window thread "
                         "(dlopen NOLOAD: %s, in /proc/self/maps: %s)\n",
                 still ? "found" : "not found", mapped ? "yes" : "no");
    std::_Exit(1);
  }
  dlclose(still);

  // The operator answers yes with Enter: the item passes as if nothing happened.
  Shell("xdotool windowfocus --sync " + std::to_string(window) + " key Return");
  item.join();
  EXPECT_EQ(result, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], "Target Version: V1.02.3");
  EXPECT_EQ(closeEx("<Item SerialPort=\"COM5\"/>", Collect, &portMessages), 0);

  auto rows = zvtest::QueryResults(db, "SELECT passed, window_no FROM item_results");
  using S = std::optional<std::string>;
  EXPECT_EQ(rows, (std::vector<zvtest::DbRow>{{S("1"), S("1")}}));
  EXPECT_TRUE(MappedInThisProcess(ZV_PLUGIN_PATH));
}

}  // namespace
