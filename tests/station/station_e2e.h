// What the station's end-to-end tests share: a folder of its own for each
// test, the short plan most of them run, zv-sim serving the fixture on a
// pseudo-terminal, and the Windows station under Wine against it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "support/temp_dir.h"

namespace zvtest {

// A fresh folder for each test, named after the test and this process, so
// that tests running side by side never share files; removed afterwards.
class StationFolderTest : public ::testing::Test {
 protected:
  explicit StationFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          (prefix_ + "-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void Write(const std::string& name, const std::string& text) { WriteBytes(dir / name, text); }
  static std::string Read(const std::filesystem::path& p) { return ReadBytes(p); }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::filesystem::path dir;

 private:
  std::string prefix_;
};

// A short plan: the run's start and end around a keypad and a touch item.
inline std::string ShortPlan(const std::string& stationExtra, const std::string& tarVer = "V1.02.0") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<TestPlan>\n"
         "  <Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"" + tarVer + "\" Window=\"1\"\n"
         "           pUI=\"0\" BkRgbColor=\"12632256\" Timeout=\"2000\">\n" +
         stationExtra +
         "  </Station>\n"
         "  <Item TestCMD=\"HW@INIT\" Timeout=\"3000\" KeyPressTime=\"1500\" IsTestTorch=\"0\" IsTestMultiLed=\"0\"/>\n"
         "  <Item TestCMD=\"HW@KBD\" ROW=\"8\" COL=\"8\"/>\n"
         "  <Item TestCMD=\"HW@TCH\"/>\n"
         "  <Item TestCMD=\"HW@DEINIT\"/>\n"
         "</TestPlan>\n";
}

// What zv-sim prints once its pseudo-terminal is up.
inline const char* const kSimReady = "zv-sim: fixture on /dev/pts/";

#ifdef ZV_SIM_EXE
// zv-sim serving the fixture on a pseudo-terminal linked at `link`; `rest`
// are its options and profiles.
inline std::vector<std::string> SimOn(const std::string& link, const std::vector<std::string>& rest) {
  std::vector<std::string> argv = {ZV_SIM_EXE, "--link", link};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}
#endif

// Wine writes the console with CR LF.
inline std::string WithoutCr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

#if defined(ZV_SIM_EXE) && defined(ZV_WINE_RUN) && defined(ZV_WIN_STATION_EXE)
// The Windows station under Wine with `stationArgs`, its COM5 linked to the
// pseudo-terminal of a zv-sim started with `simArgs` and stopped after the
// run. Fails fatally when zv-sim does not come up: call it under
// ASSERT_NO_FATAL_FAILURE.
inline void RunWindowsStation(const std::filesystem::path& link, const std::vector<std::string>& simArgs,
                              const std::vector<std::string>& stationArgs, Finished* run) {
  Child sim(SimOn(link.string(), simArgs));
  ASSERT_TRUE(sim.WaitForOutput(kSimReady, 10000)) << sim.out();
  const std::string com = "5=" + std::filesystem::read_symlink(link).string();
  setenv("ZV_WINE_COM", com.c_str(), 1);
  std::vector<std::string> argv = {"/bin/bash", ZV_WINE_RUN, ZV_WIN_STATION_EXE};
  argv.insert(argv.end(), stationArgs.begin(), stationArgs.end());
  *run = Run(argv, 240000);
  unsetenv("ZV_WINE_COM");
  sim.Signal(SIGTERM);
  sim.Wait(10000);
}
#endif

}  // namespace zvtest
