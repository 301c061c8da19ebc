// Hostile handsets and operators at the camera items: zv-sim plays a handset
// whose camera, file system or listings misbehave, the station's terminal
// operator answers at a terminal (yes to everything, late, or by closing
// the question), and the real zv-station runs its plan over a
// pseudo-terminal. Only a photo the shot made can pass; nothing is left in
// the station's picture folder; nothing is written outside the station's
// folders.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hostile_fixture.h"

namespace {

namespace fs = std::filesystem;
using hostile::Quoted;

enum class Expect { Fail, Pass };

struct CameraCase {
  std::string name;
  std::string profile;  // "@PHOTO@" stands for the photo file's path
  std::vector<std::string> items;  // the camera items after the session start
  std::string answer;              // the key the operator presses at each question
  int answerAfterMs = 0;           // how long after the question it comes
  Expect verdict;
};

void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }

// Not a picture a decoder would take, but whole JPEG markers: the
// reference comparison and the stored file need no more.
const std::string kPhoto = "\xFF\xD8 the chart \xFF\xD9";
const std::string kStoresNothing = "\"\\r\\nOK\\r\\n\"";

// A photo folder listing (UCS2 hex names) that lists OLD.jpg with `size`.
std::string ListingWithOld(size_t size) {
  return "\r\n+EFSL: \"002E\", 0, 16\r\n+EFSL: \"002E002E\", 0, 16\r\n+EFSL: "
         "\"004F004C0044002E006A00700067\", " +
         std::to_string(size) + ", 32\r\n\r\nOK\r\n";
}
const std::string kPhotosList = "\"AT+EFSL=\\\"0045003A005C00500068006F0074006F0073\\\"\"";

std::vector<CameraCase> Cases() {
  const std::string honest = "photo-file = \"@PHOTO@\"\n";
  const std::string oldPhoto = "file \"E:\\\\Photos\\\\OLD.jpg\" = " + Quoted(kPhoto) + "\n";
  return {
      {"honest_camera", honest, {"HW@CMR", "HW@CMRAUTO"}, "y", 0, Expect::Pass},
      {"stale_photo_auto", oldPhoto + "handset AT^ECAM# = raw " + kStoresNothing + "\n", {"HW@CMRAUTO"}, "y",
       0, Expect::Fail},
      {"stale_photo_manual", oldPhoto + "handset AT^ECAM# = raw " + kStoresNothing + "\n", {"HW@CMR"}, "y", 0,
       Expect::Fail},
      {"stale_photo_secondary", oldPhoto + "handset AT^ESCAM# = raw " + kStoresNothing + "\n",
       {"HW@SCMRAUTO"}, "y", 0, Expect::Fail},
      // The manual item's photo stays; the next shot stores nothing.
      {"delete_that_does_nothing",
       honest + "handset \"AT+EFSD=\" = raw " + kStoresNothing + "\nhandset AT^ECAM# = pass times 1, raw " +
           kStoresNothing + "\n",
       {"HW@CMR", "HW@CMRAUTO"}, "y", 0, Expect::Fail},
      // After the shot the old photo is listed under a new size.
      {"listing_that_changes",
       oldPhoto + "handset AT^ECAM# = raw " + kStoresNothing + "\nhandset " + kPhotosList +
           " = pass times 1, raw " + Quoted(ListingWithOld(kPhoto.size() + 2)) + "\n",
       {"HW@CMRAUTO"}, "y", 0, Expect::Fail},
      {"listing_refused_before_the_shot", honest + "handset AT+EFSL = fail 0 times 5, pass\n", {"HW@CMR"}, "y", 0,
       Expect::Fail},
      {"jpeg_without_end_marker", honest + "photo-end = off\n", {"HW@CMR"}, "y", 0, Expect::Fail},
      {"jpeg_without_end_marker_auto", honest + "photo-end = off\n", {"HW@CMRAUTO"}, "y", 0, Expect::Fail},
      {"operator_closes", honest, {"HW@CMR"}, "\x1b", 0, Expect::Fail},
      {"operator_answers_late", honest, {"HW@CMR"}, "y", 4000, Expect::Pass},
      {"operator_closes_late", honest, {"HW@CMR"}, "\x1b", 4000, Expect::Fail},
  };
}

class HostileCamera : public hostile::StationFolders<::testing::TestWithParam<CameraCase>> {
 protected:
  void SetUp() override { MakeFolders(GetParam().name); }
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Until the station puts its `n`th photo question, or gives the handset's
// verdict first (false).
bool WaitForQuestion(zvtest::Child& st, size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  while (std::chrono::steady_clock::now() < until) {
    if (Count(st.out(), "[operator] judge the photo") >= n) return true;
    if (st.out().find(": PASS |") != std::string::npos || st.out().find(": FAIL |") != std::string::npos)
      return false;
    // Reads what has come; at once when the station has ended.
    const auto asked = std::chrono::steady_clock::now();
    if (!st.WaitForOutput("\x01", 100) && std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(50))
      return false;
  }
  return false;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

TEST_P(HostileCamera, OnlyAPhotoTheShotMadePasses) {
  const CameraCase& c = GetParam();
  Write(dir / "photo.jpg", kPhoto);
  fs::create_directories(work / "refs");
  Write(work / "refs" / "line1_RefImg.jpg", kPhoto);
  std::string items =
      "  <Item TestCMD=\"HW@INIT\" KeyPressTime=\"500\" IsTestTorch=\"0\" IsTestMultiLed=\"0\"/>\n";
  for (const std::string& item : c.items) {
    const bool reference = item.find("AUTO") != std::string::npos;
    items += "  <Item TestCMD=\"" + item + "\" Timeout=\"300\"" +
             (reference ? " LimitFileName=\"" + (work / "refs" / "line1_").string() + "\"" : "") + "/>\n";
  }
  items += "  <Item TestCMD=\"HW@DEINIT\"/>\n";
  const fs::path link = dir / "fixture";
  const std::vector<fs::path> allowed = {work, dir / "bin" / "MmiDeviceId", dir / "bin" / "Image", link,
                                         dir / "hostile.profile", dir / "plan.xml"};
  const auto before = hostile::Snapshot(dir, allowed);

  const hostile::StationRun run = hostile::RunStation(
      dir, station, work, Replaced(c.profile, "@PHOTO@", (dir / "photo.jpg").string()),
      hostile::Plan(link.string(), items), {"--operator", "terminal"},
      [&](zvtest::Child& st) {
        // One answer to each question, `answerAfterMs` after it shows.
        for (size_t asked = 1; WaitForQuestion(st, asked); ++asked) {
          std::this_thread::sleep_for(std::chrono::milliseconds(c.answerAfterMs));
          st.Send(c.answer);
        }
      },
      60000);
  const std::string said = run.said();

  EXPECT_LT(run.ms, 60000) << said;
  EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
  EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
  if (c.verdict == Expect::Fail) {
    EXPECT_FALSE(run.passed()) << said;
    EXPECT_EQ(run.got.status, 1) << said;
  } else {
    EXPECT_TRUE(run.passed()) << said;
    EXPECT_EQ(run.got.status, 0) << said;
  }
  // No picture under review is left behind, refused or judged.
  std::error_code ec;
  if (fs::exists(dir / "bin" / "Image"))
    for (const auto& e : fs::directory_iterator(dir / "bin" / "Image", ec)) ADD_FAILURE() << e.path();
  EXPECT_EQ(hostile::Snapshot(dir, allowed), before);
  EXPECT_EQ(fs::file_size(work / "refs" / "line1_RefImg.jpg"), kPhoto.size());  // the reference as it was
}

INSTANTIATE_TEST_SUITE_P(Table, HostileCamera, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CameraCase>& info) { return info.param.name; });

}  // namespace
