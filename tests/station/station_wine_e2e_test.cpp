// The Windows station, zv-station.exe with Zentravolis.dll and Plenkor.dll,
// under Wine: its COM5 is linked to the pseudo-terminal of a zv-sim on the
// Linux side, and the run is checked as on Linux: the operator's table, the
// results database, the run log and the error record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "station_e2e.h"
#include "support/results_db.h"

namespace {

namespace fs = std::filesystem;
using S = std::optional<std::string>;

class StationUnderWine : public zvtest::StationFolderTest {
 protected:
  StationUnderWine() : StationFolderTest("zv-station-wine") {}
};

TEST_F(StationUnderWine, RunsAPlanOverAWineComPort) {
  std::ofstream(dir / "pass.profile") << "serial-record = \"ZV00000001 W\"\n";
  std::ofstream(dir / "keypad.profile") << "serial-record = \"ZV00000001 W\"\nfixture HW@KBD = fail 1 00010002\n";
  std::ofstream(dir / "plan.xml")
      << "<TestPlan>\n"
         "  <Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.02.0\" Window=\"1\" pUI=\"0\"\n"
         "           BkRgbColor=\"12632256\" Timeout=\"2000\">\n"
         "    <Handsets count=\"2\"/>\n"
         "  </Station>\n"
         "  <Item TestCMD=\"HW@INIT\" Timeout=\"3000\" KeyPressTime=\"1500\" IsTestTorch=\"0\" IsTestMultiLed=\"0\"/>\n"
         "  <Item TestCMD=\"HW@KBD\" ROW=\"8\" COL=\"8\"/>\n"
         "  <Item TestCMD=\"HW@DEINIT\"/>\n"
         "</TestPlan>\n";

  zvtest::Finished run;
  ASSERT_NO_FATAL_FAILURE(zvtest::RunWindowsStation(
      dir / "fixture", {(dir / "pass.profile").string(), (dir / "keypad.profile").string()},
      {"run", (dir / "plan.xml").string(), "-w", (dir / "work").string()}, &run));

  const std::string out = zvtest::WithoutCr(run.out);
  EXPECT_EQ(run.status, 1) << out << run.err;
  EXPECT_NE(out.find("[station] run 1, handset ZV00000001: PASS |"), std::string::npos) << out;
  EXPECT_NE(out.find("[station] run 2, handset ZV00000002: FAIL: HW@KBD 键盘 失败 ROW1 COL0 |"), std::string::npos);
  EXPECT_TRUE(std::regex_search(out, std::regex("\n键盘 {11}失败 {16}[0-9]+\\.[0-9]{2}S +ROW1 COL0\n")));
  EXPECT_NE(out.find("测试项         结果                时间           描述\n"), std::string::npos);

  const std::string db = (dir / "work" / "results.db").string();
  auto items = zvtest::QueryResults(db, "SELECT command, passed FROM item_results ORDER BY id");
  EXPECT_EQ(items, (std::vector<zvtest::DbRow>{{S("INIT"), S("1")}, {S("KBD"), S("1")},
                                                {S("INIT"), S("1")}, {S("KBD"), S("0")}}));
  auto runs = zvtest::QueryResults(db, "SELECT serial, failed FROM run_results ORDER BY id");
  EXPECT_EQ(runs, (std::vector<zvtest::DbRow>{{S("ZV00000001"), S("0")}, {S("ZV00000002"), S("1")}}));
  const std::string log = Read(dir / "work" / "Tolvaren_Window1.log");
  EXPECT_NE(log.find("]------> <<<<========================= SN: ZV00000002 ="), std::string::npos) << log;
  // Windows writes text files with CR LF.
  EXPECT_EQ(Read(dir / "work" / "MmiErrDir" / "ZV00000002"), "HW@KBD\r\n");
}

// The Windows station offers only what it has: no embedded simulator, no
// device paths.
TEST_F(StationUnderWine, TheHelpListsOnlyWindowsOptions) {
  zvtest::Finished help = zvtest::Run({"/bin/bash", ZV_WINE_RUN, ZV_WIN_STATION_EXE, "--help"}, 120000);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("Usage: zv-station run PLAN.xml"), std::string::npos) << help.out;
  for (const char* linuxOnly : {"--sim ", "--sim-profile", "--sim-retests", "--no-sim", "--port"})
    EXPECT_EQ(help.out.find(linuxOnly), std::string::npos) << linuxOnly;
  EXPECT_NE(help.out.find("--trace"), std::string::npos);
}

}  // namespace
