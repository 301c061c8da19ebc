/*
 * Pins down how CRecordFile keeps a list of text lines in a file under MmiErrDir, and which serial
 * numbers RecordPathFor turns into a path there. The fixture tests fill a record through SetLines
 * or from raw bytes, then check its return values and what is on disk. Loading adds to the lines
 * already held, while saving replaces the file by way of a pending one ending in .saving, so a
 * failed save must leave the earlier bytes as they were. The path table at the end needs neither
 * folder nor file.
 */
#include "dispatch/record_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dispatch/dispatcher.h"
#include "platform/file_names.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dispatch::CRecordFile;
using dispatch::TextList;
using zvtest::kTextLineEnd;
using zvtest::ReadBytes;
using zvtest::WriteBytes;

class RecordFileTest : public ::testing::Test {
 protected:
  // GoogleTest constructs the fixture, dir included, before it calls SetUp, so the relative folder
  // name is used only once the temporary directory exists.
  void SetUp() override { fs::create_directory("MmiErrDir"); }
  zvtest::TempDir dir;
  // The record gets a backslash path on every platform, while file names the same entry through
  // fs::path. To std::filesystem on Linux a backslash is an ordinary name character, so the two
  // meet only if CRecordFile translates it.
  const std::string path = "MmiErrDir\\SN0001";
  const fs::path file = fs::path("MmiErrDir") / "SN0001";
};

TEST_F(RecordFileTest, LoadReadsEveryLine) {
  struct Case {
    const char* name;
    std::string bytes;
    TextList lines;
  };
  const Case cases[] = {
      {"station line ends", "HW@KBD\r\nHW@SPK\r\n", {"HW@KBD", "HW@SPK"}},
      {"plain line ends", "HW@KBD\nHW@SPK\n", {"HW@KBD", "HW@SPK"}},
      {"last line without an end", "HW@KBD\nHW@SPK", {"HW@KBD", "HW@SPK"}},
      {"empty line in the middle", "HW@KBD\n\nHW@SPK\n", {"HW@KBD", "", "HW@SPK"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(file, c.bytes);
    CRecordFile record(path);
    EXPECT_TRUE(record.Exists());
    EXPECT_TRUE(record.Load());
    EXPECT_EQ(record.lines(), c.lines);
    TextList list = {"untouched"};
    // With no lines to give, GetLines returns false and leaves the caller's list alone: after the
    // empty file, Load has returned true but list still holds "untouched".
    EXPECT_EQ(record.GetLines(list), !c.lines.empty());
    EXPECT_EQ(list, c.lines.empty() ? TextList{"untouched"} : c.lines);
  }
}

TEST_F(RecordFileTest, LoadAppendsToWhatIsThere) {
  WriteBytes(file, "HW@KBD\n");
  CRecordFile record(path);
  ASSERT_TRUE(record.SetLines({"HW@LCM"}));
  ASSERT_TRUE(record.Load());
  EXPECT_EQ(record.lines(), (TextList{"HW@LCM", "HW@KBD"}));
}

TEST_F(RecordFileTest, SaveWritesOneLinePerEntryAndLoadReadsThemBack) {
  WriteBytes(file, "HW@LCM\nHW@TCH\nHW@MIC\n");  // an older, longer record
  CRecordFile record(path);
  ASSERT_TRUE(record.SetLines({"HW@KBD", "HW@SPK"}));
  ASSERT_TRUE(record.Save());
  // The old record is longer than the new one, so comparing all the bytes also shows that no tail
  // such as HW@MIC is left behind.
  EXPECT_EQ(ReadBytes(file), std::string("HW@KBD") + kTextLineEnd + "HW@SPK" + kTextLineEnd);
  EXPECT_FALSE(fs::exists(fs::path("MmiErrDir") / "SN0001.saving"));
  CRecordFile again(path);
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.lines(), (TextList{"HW@KBD", "HW@SPK"}));
}

TEST_F(RecordFileTest, FailedSaveLeavesThePreviousRecordWhole) {
  WriteBytes(file, "HW@KBD\n");
  // The pending file cannot be made: a folder holds its name.
  fs::create_directory(fs::path("MmiErrDir") / "SN0001.saving");
  CRecordFile record(path);
  ASSERT_TRUE(record.SetLines({"HW@LCM"}));
  EXPECT_FALSE(record.Save());
  EXPECT_EQ(ReadBytes(file), "HW@KBD\n");
}

#if !defined(_WIN32)
TEST_F(RecordFileTest, FullDiskDuringSaveLeavesThePreviousRecordWhole) {
  WriteBytes(file, "HW@KBD\n");
  // Every write to the pending file meets a full disk.
  fs::create_symlink("/dev/full", fs::path("MmiErrDir") / "SN0001.saving");
  CRecordFile record(path);
  ASSERT_TRUE(record.SetLines({"HW@LCM", "HW@SPK"}));
  EXPECT_FALSE(record.Save());
  // This has to stop the test: /dev/full reads as zero bytes without end, so ReadBytes must not
  // follow a link to it.
  ASSERT_FALSE(fs::is_symlink(file)) << "the failed file took the record's place";
  EXPECT_EQ(ReadBytes(file), "HW@KBD\n");
  EXPECT_FALSE(fs::is_symlink(fs::path("MmiErrDir") / "SN0001.saving"));
}
#endif

TEST_F(RecordFileTest, SaveWithoutItsFolderFails) {
  CRecordFile record("NoSuchDir\\SN0001");
  ASSERT_TRUE(record.SetLines({"HW@KBD"}));
  EXPECT_FALSE(record.Save());
  EXPECT_FALSE(record.Exists());
  EXPECT_FALSE(fs::exists("NoSuchDir"));
}

TEST_F(RecordFileTest, SetAndGetNeverTakeAnEmptyList) {
  CRecordFile record(path);
  TextList list = {"keep"};
  EXPECT_FALSE(record.GetLines(list));
  EXPECT_EQ(list, TextList{"keep"});
  EXPECT_FALSE(record.SetLines({}));
  EXPECT_TRUE(record.lines().empty());
  ASSERT_TRUE(record.SetLines({"HW@KBD"}));
  // A refused empty list must not clear the lines set before it.
  EXPECT_FALSE(record.SetLines({}));
  EXPECT_EQ(record.lines(), TextList{"HW@KBD"});
}

TEST_F(RecordFileTest, Remove) {
  CRecordFile record(path);
  EXPECT_FALSE(record.Remove()) << "nothing to delete";
  EXPECT_FALSE(record.Exists());
  WriteBytes(file, "HW@KBD\n");
  WriteBytes(fs::path("MmiErrDir") / "SN0002", "HW@SPK\n");
  EXPECT_TRUE(record.Remove());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(fs::path("MmiErrDir") / "SN0002"));
}

TEST_F(RecordFileTest, AFolderOrAnEmptyPathIsNoRecord) {
  for (const char* p : {"MmiErrDir\\", "MmiErrDir", ""}) {
    SCOPED_TRACE(p);
    CRecordFile record(p);
    EXPECT_FALSE(record.Exists());
    EXPECT_FALSE(record.Load());
    EXPECT_FALSE(record.Remove());
    ASSERT_TRUE(record.SetLines({"HW@KBD"}));
    EXPECT_FALSE(record.Save());
  }
  // MmiErrDir is empty here, so a plain delete call could have removed it; Remove must refuse a
  // folder.
  EXPECT_TRUE(fs::is_directory("MmiErrDir"));
}

TEST(RecordPathTest, OnlyPlainSerialNumbersNameARecord) {
  struct Case {
    const char* serial;
    const char* path;  // empty: refused
  };
  // Windows reserves CON, NUL, COM1 and LPT9 in either case and even with an extension, whereas
  // COM10 and CONSOLE only begin like them. It also drops a final dot or space, so "SN." would
  // land on the file of "SN".
  const Case cases[] = {
      {"SN0001", "MmiErrDir\\SN0001"},
      {"862100031234567", "MmiErrDir\\862100031234567"},
      {"A-1_B.2", "MmiErrDir\\A-1_B.2"},
      {"", ""},
      {"..", ""},
      {".", ""},
      {"..\\evil", ""},
      {"../evil", ""},
      {"a/b", ""},
      {"C:evil", ""},
      {"SN\"1", ""},
      {"SN*", ""},
      {"SN|x", ""},
      {"SN\r", ""},
      {"SN\x01", ""},
      {"SN.", ""},
      {"SN ", ""},
      {"CON", ""},
      {"nul.txt", ""},
      {"COM1", ""},
      {"lpt9", ""},
      {"COM10", "MmiErrDir\\COM10"},
      {"CONSOLE", "MmiErrDir\\CONSOLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(dispatch::RecordPathFor(c.serial), c.path);
  }
}

}  // namespace
