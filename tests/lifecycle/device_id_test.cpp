// The device ID item "HW@GETID" through AT_MMI_TEST: the result table head,
// the request, and the device ID file beside the station's program.
#include <gtest/gtest.h>

#include "transport/command_transaction.h"

#include <cstdio>
#include <regex>

#include "dispatch/run_log.h"
#include "fixture/fixture_items.h"
#include "lifecycle_fixture.h"

namespace lctest {
namespace {

using namespace dispatch;
using namespace kinds;

const std::string kRule(73, '=');
const char kStamp[] = R"(\[\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\]------> )";

class DeviceIdTest : public LifecycleTest {
 protected:
  fs::path IdFolder() const { return stationDir / "MmiDeviceId"; }
  // The lines of a device ID file, each checked for its time stamp and
  // returned without it.
  Texts IdLines(const std::string& name) const {
    // Through the plug-in's own file layer: the name is GBK bytes, which
    // the system's narrow file calls take as the plug-in gave them.
    std::string bytes;
    if (FILE* f = plat::OpenFile(IdFolder().string() + "/" + name, "rb")) {
      char chunk[256];
      size_t got;
      while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
      std::fclose(f);
    }
    Texts lines;
    const std::string end = zvtest::kTextLineEnd;
    size_t start = 0, stop;
    while ((stop = bytes.find(end, start)) != std::string::npos) {
      std::string line = bytes.substr(start, stop - start);
      std::smatch m;
      EXPECT_TRUE(std::regex_search(line, m, std::regex(std::string("^") + kStamp))) << line;
      lines.push_back(m.suffix());
      start = stop + end.size();
    }
    EXPECT_EQ(start, bytes.size()) << "every line ends";
    return lines;
  }
  bool SystemCanHoldName(const std::string& name) const {
    const std::string probe = dir->path().string() + "/probe_" + name;
    FILE* f = plat::OpenFile(probe, "w");
    if (!f) return false;
    std::fclose(f);
    plat::RemoveFile(probe);
    return true;
  }
  std::string ResultMessage() const {
    return messages.texts.size() >= 2 ? messages.texts[messages.texts.size() - 2].substr(50) : "";
  }
};

TEST_F(DeviceIdTest, TwoRunsAppendTwoStampedLinesToTheWindowsFile) {
  EXPECT_EQ(Dispatch("HW@GETID"), TR_OK);
  EXPECT_EQ(Dispatch("HW@GETID"), TR_OK);
  EXPECT_EQ(IdLines("Window1_FX0001"), (Texts{"FX0001", "FX0001"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(IdFolder()), fs::directory_iterator()), 1);
  std::vector<Exchange> sent = Sent("HW@GETID");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, Path::Controller);
  EXPECT_EQ(sent[0].line, "HW@GETID");
  // The head, the result line (no description), the dashes.
  ASSERT_EQ(messages.texts.size(), 11u);
  EXPECT_EQ(messages.texts[6], kRule);
  EXPECT_EQ(messages.texts[7].substr(0, 6), "测试项");
  EXPECT_EQ(messages.texts[8], kRule);
  EXPECT_EQ(messages.texts[9].substr(0, 15), "Get ID         ");
  EXPECT_EQ(messages.texts[9].substr(50), "N/A\n");
}

TEST_F(DeviceIdTest, IdentifierIsWhatTheQuotesHold) {
  struct Case {
    std::string reply;
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      {"OK \"FX0001\"\r\n", "Window1_FX0001", "FX0001"},
      {"\"A\" \"B\" OK\r\n", "Window1_A\" \"B", ""},  // first to last: not filed below
      {"OK \"\"\r\n", "Window1_", ""},
      {"ID \"FX 7 OK\r\n", "Window1_FX 7 OK", "FX 7 OK"},  // the line end is not the ID's
      {"OK \"测试01\"\r\n", "Window1_测试01", "测试01"},
  };
  for (const Case& c : cases) {
    // A GBK name needs a system whose file names can hold it (Wine without
    // a Chinese locale on the host cannot).
    if (!SystemCanHoldName(c.file)) continue;
    ControllerReplies("HW@GETID", {Said(c.reply)});
    fs::remove_all(IdFolder());
    int result = Dispatch("HW@GETID");
    if (c.file.find('"') != std::string::npos) {
      EXPECT_EQ(result, TR_OK) << c.reply;
      EXPECT_FALSE(fs::exists(IdFolder()));
      continue;
    }
    EXPECT_EQ(result, TR_OK) << c.reply;
    EXPECT_EQ(IdLines(c.file), Texts{c.line}) << c.reply;
  }
}

TEST_F(DeviceIdTest, WindowNumberNamesTheFile) {
  zvtest::ParamList p = Item("HW@GETID");
  for (auto& kv : p)
    if (kv.first == "Window") kv.second = "12";
  EXPECT_EQ(Dispatch(p), TR_OK);
  EXPECT_EQ(IdLines("Window12_FX0001"), Texts{"FX0001"});
}

TEST_F(DeviceIdTest, FailedRequestOrReplyWithoutQuotesFilesNothing) {
  struct Case {
    Verdict answer;
    int result;
    DWORD elapsed;
  };
  const Case cases[] = {
      {Said("ERROR NO.0100\r\n"), TR_AT_CMD_FAIL, 100},
      {Verdict::Silent(), TR_AT_CMD_FAIL, 3000},
      {Said("OK FX0001\r\n"), TR_FAIL, 100},
  };
  Dispatch("HW@LCM");  // the set-up
  for (const Case& c : cases) {
    ControllerReplies("HW@GETID", {c.answer});
    messages.texts.clear();
    CurrentRun().linkFailures = 0;  // two 3s in a run would stop the third item
    plat::Sleep(transport::kSettleQuietMs);  // a time-out before costs this item nothing
    const DWORD start = plat::GetTickCount();
    EXPECT_EQ(Dispatch("HW@GETID"), c.result);
    EXPECT_EQ(plat::GetTickCount() - start, c.elapsed) << "the item's own time limit";
    EXPECT_FALSE(fs::exists(IdFolder()));
    ASSERT_EQ(messages.texts.size(), 5u);
    EXPECT_EQ(messages.texts[0], kRule) << "the head comes before the request";
    EXPECT_EQ(ResultMessage(), "\n") << "no description";
  }
}

TEST_F(DeviceIdTest, IdentifierThatIsNoPlainFileNameIsNotFiled) {
  for (const char* id : {"..\\..\\outside", "../outside", "a/b", "C:x", "FX:01", "x*", "x?",
                         "a<b>", "a|b", "a\tb", "x.", "x ", "..", "a\rb"}) {
    ControllerReplies("HW@GETID", {Said(std::string("OK \"") + id + "\"\r\n")});
    messages.texts.clear();
    // The identifier was read: the handset passes, only the file is left out.
    EXPECT_EQ(Dispatch("HW@GETID"), TR_OK) << id;
    EXPECT_EQ(ResultMessage(), "N/A\n") << id;
    const std::string log = zvtest::ReadBytes("Tolvaren_Window1.log");
    EXPECT_NE(log.find(std::string(fixture::kDeviceIdRefusedText) + SingleLine(id) + zvtest::kTextLineEnd),
              std::string::npos)
        << id;
    EXPECT_FALSE(fs::exists(IdFolder())) << id;
    EXPECT_FALSE(fs::exists(dir->path() / "outside"));
    EXPECT_FALSE(fs::exists(dir->path().parent_path() / "outside"));
  }
}

TEST_F(DeviceIdTest, FolderIsCreatedOnceAndAFolderThatCannotBeMadeOnlyLosesTheFile) {
  fs::create_directory(IdFolder());
  zvtest::WriteBytes(IdFolder() / "Window1_FX0001", "");
  EXPECT_EQ(Dispatch("HW@GETID"), TR_OK);
  EXPECT_EQ(IdLines("Window1_FX0001"), Texts{"FX0001"});

  // The program's folder is gone: nothing can be made, the item still passes.
  plat::SetHostExecutablePath((dir->path() / "gone" / "zv-station.exe").string().c_str());
  EXPECT_EQ(Dispatch("HW@GETID"), TR_OK);
  EXPECT_FALSE(fs::exists(dir->path() / "gone"));

  // No folder can be told at all: the file is not put anywhere else.
  plat::SetHostExecutablePath("zv-station.exe");
  EXPECT_EQ(Dispatch("HW@GETID"), TR_OK);
  EXPECT_FALSE(fs::exists("MmiDeviceId"));
  EXPECT_FALSE(fs::exists("/MmiDeviceId"));
}

}  // namespace
}  // namespace lctest
