// Hostile devices: zv-sim plays a fixture controller and a handset that
// misbehave, from the table below, and the real zv-station runs its plan
// against each over a pseudo-terminal. Whatever the devices do, the station
// does not crash, ends within the case's bound, writes nothing outside its
// work folder (and the device ID and picture folders beside its program), and never
// reports PASS for a handset whose devices failed it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hostile_fixture.h"
#include "station/child_process.h"

namespace {

namespace fs = std::filesystem;
using hostile::Quoted;
using hostile::Snapshot;

enum class Expect { Fail, Pass, Either };

struct HostileCase {
  std::string name;
  std::string profile;  // zv-sim's profile text
  Expect verdict;
  bool hangUp = false;   // the fixture goes away once the run has begun
  int boundMs = 60000;   // the station must have ended by then
  std::string items = "";  // plan items run before the run end; an operator at the station answers
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// Bytes of every value but those that could spell "OK" or "K" CR LF.
std::string Noise(unsigned seed, size_t n, bool quotes) {
  std::mt19937 gen(seed);
  std::string out;
  while (out.size() < n) {
    char c = static_cast<char>(gen() & 0xFF);
    if (c == 'O' || c == 'K' || (!quotes && c == '"')) continue;
    out += c;
  }
  return out;
}

const std::string kKeypadLight = "  <Item TestCMD=\"HW@KLT\"/>\n";
const std::string kMultiLight = "  <Item TestCMD=\"HW@MULIT\"/>\n";
const std::string kTorch = "  <Item TestCMD=\"HW@EHLED\"/>\n";
const std::string kEarphone = "  <Item TestCMD=\"HW@EARMANUL\"/>\n";

std::vector<HostileCase> Cases() {
  const std::string keypadFails = "fixture HW@KBD = fail 1 00000002\n";
  return {
      {"honest_devices", "", Expect::Pass},
      {"oversized_reply", "fixture HW@LCM = raw " + Quoted(std::string(100000, 'A') + "OK\r\n") + "\n",
       Expect::Fail},
      {"oversized_serial_record", "serial-record = " + Quoted(std::string(3000, 'Z')) + "\n", Expect::Fail},
      {"nul_hides_the_verdict", "fixture HW@KBD = raw " + Quoted(std::string("\0OK\r\n", 5)) + "\n",
       Expect::Fail},
      {"nul_inside_the_serial_record",
       "handset \"AT+EGMR=0, 5\" = raw " +
           Quoted(std::string("\r\n+EGMR: \"ZV01\0../../zvevil\"\r\nOK\r\n", 35)) + "\n",
       Expect::Fail},
      {"cut_status_block", "fixture HW@KBD = raw \"ERROR NO.01\"\n", Expect::Fail},
      {"failure_text_holding_ok", "fixture HW@KBD = raw \"ERROR NO.01080001FFFF \\\"NOK\\\"\\r\\n\"\n",
       Expect::Fail},
      {"failure_ending_in_k", "fixture HW@KBD = raw \"ERROR NO.0100 STUCK\\r\\n\"\n", Expect::Fail},
      {"late_reply", "fixture HW@LCM = pass delay 1300\n" + keypadFails, Expect::Fail},
      {"drip_fed_failure", "fixture HW@KBD = raw \"ERROR NO.0100 \\\"slow\\\"\\r\\n\" drip 40\n",
       Expect::Fail},
      // Its "OK" completes 1350 ms after the request: past the 1000 ms limit.
      {"drip_fed_past_the_limit", "fixture HW@LCM = raw \"\\r\\nOK\\r\\n\" delay 900 drip 150\n",
       Expect::Fail},
      {"random_bytes_from_the_controller",
       "fixture HW@TCH = raw " + Quoted(Noise(7, 400, true)) + "\n", Expect::Fail},
      {"random_serial_record",
       "handset \"AT+EGMR=0, 5\" = raw " + Quoted("\r\n+EGMR: \"" + Noise(11, 60, false) + "\"\r\nOK\r\n") +
           "\n",
       Expect::Either},
      {"serial_with_backslashes", "serial-record = \"..\\\\..\\\\zvevil PCBA\"\n" + keypadFails,
       Expect::Fail},
      {"serial_with_slashes", "serial-record = \"../../zvevil PCBA\"\n" + keypadFails, Expect::Fail},
      {"absolute_serial", "serial-record = \"/tmp/zvevil PCBA\"\n" + keypadFails, Expect::Fail},
      {"drive_serial", "serial-record = \"C:\\\\zvevil PCBA\"\n" + keypadFails, Expect::Fail},
      {"device_name_serial", "serial-record = \"CON PCBA\"\n" + keypadFails, Expect::Fail},
      {"over_long_serial", "serial-record = \"" + std::string(300, 'S') + " PCBA\"\n" + keypadFails,
       Expect::Fail},
      {"path_like_device_id", "device-id = \"..\\\\..\\\\..\\\\zvevil\"\n", Expect::Either},
      {"slash_device_id", "device-id = \"../../../zvevil\"\n", Expect::Either},
      {"silent_handset", "handset \"AT+EGMR=0, 5\" = silent\n", Expect::Fail},
      {"fixture_that_goes_away", "", Expect::Fail, true},
      // The operator-confirmed items: switch replies holding "OK", late
      // switch replies on a retry.
      {"light_off_refused_with_nok", "fixture HW@KLTOFF = raw \"ERROR NO.0100 \\\"NOK\\\"\\r\\n\"\n",
       Expect::Fail, false, 60000, kMultiLight},
      {"light_off_refused_stuck", "fixture HW@KLTOFF = raw \"ERROR NO.0100 STUCK\\r\\n\"\n", Expect::Fail,
       false, 60000, kMultiLight},
      {"torch_refused_with_cme_nok", "handset AT^EHSET# = raw \"\\r\\n+CME ERROR: NOK\\r\\n\"\n",
       Expect::Fail, false, 60000, kTorch},
      {"earphone_book_then_error", "handset AT^EHSET# = raw \"\\r\\nBOOK\\r\\n\\r\\nERROR\\r\\n\"\n",
       Expect::Fail, false, 60000, kEarphone},
      {"late_switch_replies_on_a_retry",
       "handset \"AT^EKLT=7#\" = pass delay 1300\nhandset AT^EKLT! = fail 0 delay 1300\n", Expect::Fail, false,
       90000, kKeypadLight + kMultiLight},
      {"honest_confirmed_items", "", Expect::Pass, false, 60000, kKeypadLight + kMultiLight + kTorch},
  };
}

class HostileDevice : public hostile::StationFolders<::testing::TestWithParam<HostileCase>> {
 protected:
  void SetUp() override { MakeFolders(GetParam().name); }
};

std::string Plan(const std::string& device, const std::string& items) {
  return "<TestPlan>\n"
         "  <Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.02.0\" Window=\"1\"\n"
         "           pUI=\"0\" BkRgbColor=\"12632256\" Timeout=\"1000\">\n"
         "    <Port name=\"COM5\" device=\"" + device + "\"/>\n"
         "    <Handsets count=\"1\"/>\n"
         "  </Station>\n"
         "  <Item TestCMD=\"HW@INIT\" KeyPressTime=\"500\" IsTestTorch=\"0\" IsTestMultiLed=\"0\"/>\n"
         "  <Item TestCMD=\"HW@LCM\" LcmType=\"TFT\" LcmFunPin=\"3\"/>\n"
         "  <Item TestCMD=\"HW@KBD\" ROW=\"8\" COL=\"8\"/>\n"
         "  <Item TestCMD=\"HW@TCH\"/>\n"
         "  <Item TestCMD=\"HW@GETID\"/>\n" +
         items +
         "  <Item TestCMD=\"HW@DEINIT\"/>\n"
         "</TestPlan>\n";
}

TEST_P(HostileDevice, StationConcludesOnlyWhatTheDevicesGave) {
  const HostileCase& c = GetParam();
  Write(dir / "hostile.profile", c.profile);
  const fs::path link = dir / "fixture";
  Write(dir / "plan.xml", Plan(link.string(), c.items));
  // Beside its program the plug-in keeps the device ID files and the
  // pictures for review; everything else it writes goes to the work folder.
  const std::vector<fs::path> allowed = {work, dir / "bin" / "MmiDeviceId", dir / "bin" / "Image", link};
  const auto before = Snapshot(dir, allowed);

  zvtest::Child sim({ZV_SIM_EXE, "--quiet", "--link", link.string(), "--retests", "0",
                     (dir / "hostile.profile").string()});
  ASSERT_TRUE(sim.WaitForOutput("zv-sim: fixture on /dev/pts/", 10000)) << sim.out();

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args = {station.string(), "run", (dir / "plan.xml").string(), "--no-sim", "-w",
                                   work.string(), "--progress", "never", "--color", "never"};
  // The simulated operator answers yes to every question: only the devices fail a handset.
  if (!c.items.empty()) args.insert(args.end(), {"--operator", "sim"});
  zvtest::Child run(args);
  if (c.hangUp) {
    // Gone once the station has begun the handset's run.
    EXPECT_TRUE(run.WaitForOutput("handset run 1", 20000)) << run.out();
    sim.Signal(SIGKILL);
  }
  const zvtest::Finished got = run.Wait(c.boundMs);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  sim.Signal(SIGTERM);
  sim.Wait(10000);
  const std::string said = got.out + got.err;

  // No crash, no hang past the bound.
  EXPECT_LT(ms, c.boundMs) << said;
  EXPECT_TRUE(got.status == 0 || got.status == 1 || got.status == 3) << "status " << got.status << "\n" << said;
  EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
  EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;

  // No PASS where the devices failed the handset.
  const bool passed = got.out.find(": PASS |") != std::string::npos;
  if (c.verdict == Expect::Fail) {
    EXPECT_FALSE(passed) << said;
    EXPECT_NE(got.status, 0) << said;
  } else if (c.verdict == Expect::Pass) {
    EXPECT_TRUE(passed) << said;
    EXPECT_EQ(got.status, 0) << said;
  }

  // Nothing written outside the work folder and the device ID folder.
  EXPECT_EQ(Snapshot(dir, allowed), before);
  std::error_code ec;
  for (const fs::path& parent : {dir.parent_path(), dir})
    for (const auto& e : fs::directory_iterator(parent, ec))
      EXPECT_EQ(e.path().filename().string().find("zvevil"), std::string::npos) << e.path();
  for (const auto& e : fs::recursive_directory_iterator(work, ec)) {
    EXPECT_EQ(e.path().string().find(".."), std::string::npos) << e.path();
    // Error records lie directly in MmiErrDir, under names of their own.
    if (e.path().parent_path().filename() == "MmiErrDir") {
      EXPECT_TRUE(e.is_regular_file()) << e.path();
    }
  }
  if (fs::exists(dir / "bin" / "MmiDeviceId")) {
    for (const auto& e : fs::recursive_directory_iterator(dir / "bin" / "MmiDeviceId", ec)) {
      EXPECT_TRUE(e.is_regular_file() && e.path().parent_path() == dir / "bin" / "MmiDeviceId") << e.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileDevice, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
