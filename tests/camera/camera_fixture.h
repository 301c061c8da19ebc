// The camera items through AT_MMI_TEST: the simulated handset with its
// camera and file system on an in-memory COM5, the simulated operator at the
// plug-in's operator hook, the virtual clock, and a temporary station folder
// that is also the host program's folder (its "Image" folder made).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "handset/handset_fixture.h"
#include "platform/virtual_io.h"
#include "sim_camera.h"
#include "sim_file_system.h"
#include "support/sim_operator_fixture.h"

namespace camtest {

using hstest::Texts;
using zvtest::ParamList;

// UCS2 hex of the names the walk meets.
const std::string kDriveE = zvsim::Ucs2Hex(u"E:\\");
const std::string kDriveC = zvsim::Ucs2Hex(u"C:\\");
const std::string kPhotos = kDriveE + zvsim::Ucs2Hex(u"Photos");
const std::string kFirstPhoto = zvsim::Ucs2Hex(u"IMG0001.jpg");
const std::string kLimit = "refs\\line1_";  // LimitFileName
const std::filesystem::path kReference = "refs/line1_RefImg.jpg";

inline std::string List(const std::string& path) { return "AT+EFSL=\"" + path + "\""; }
inline std::string Enter(const std::string& path) { return "AT+EFSF=2,\"" + path + "\""; }
inline std::string Read(const std::string& name) { return "AT+EFSR=\"" + name + "\""; }
inline std::string Delete(const std::string& name) { return "AT+EFSD=\"" + name + "\""; }

// What every fetch sends before the walk, for the main camera: the card
// check, the listing of the pictures there before the shot (`listedBefore`:
// the drives and photo folders it lists after the root), the shot.
inline Texts FetchStart(const Texts& listedBefore = {}, const char* camera = "AT^ECAM#",
                        const char* stop = "AT^ECAM!#") {
  Texts lines = {"AT^ESDT#", "AT^ESDT!#", "AT+CSCS=\"UCS2\"", "AT+ESUO=3", "AT+EFSL"};
  lines.insert(lines.end(), listedBefore.begin(), listedBefore.end());
  lines.insert(lines.end(), {"AT+ESUO=4", camera, stop, "ATE0", "AT+CSCS=\"UCS2\"", "AT+ESUO=3", "AT+EFSL"});
  return lines;
}

class CameraItemTest : public hstest::HandsetItemTest {
 protected:
  void SetUp() override {
    HandsetItemTest::SetUp();
    plat::SetHostExecutablePath((dir->path() / "zv-station.exe").string().c_str());
    std::filesystem::create_directories(dir->path() / "Image");
    std::filesystem::create_directories(dir->path() / "refs");
  }
  void TearDown() override {
    hook.reset();
    plat::SetHostExecutablePath(nullptr);
    HandsetItemTest::TearDown();
  }
  // A new handset in the fixture; with `init`, its session start item has
  // read its serial record.
  void Place(zvsim::Profile p, bool init = true) {
    hook.reset();
    Start(std::move(p));
    hook = std::make_unique<zvtest::OperatorAtHook>(fixture->sim());
    if (init) {
      ASSERT_EQ(Run("HW@INIT", {{"KeyPressTime", "800"}, {"IsTestTorch", "0"}, {"IsTestMultiLed", "0"}}),
                kinds::TR_OK);
      Fresh();
    }
  }
  int Camera(const std::string& command, const ParamList& own = {{"LimitFileName", kLimit}}) {
    return Run(command, own);
  }
  bool OnHandset(const std::u16string& path) const { return fixture->sim().Files().Exists(path); }
  std::string RunLog() const { return zvtest::ReadBytes(dir->path() / "Tolvaren_Window2.log"); }
  int Count(const std::string& text, const std::string& part) const {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<zvtest::OperatorAtHook> hook;
};

}  // namespace camtest
