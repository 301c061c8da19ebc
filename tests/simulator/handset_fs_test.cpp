// The handset's self-tests and its file system, through the plug-in's own
// command transaction; and their profile text.
#include <gtest/gtest.h>

#include "sim_file_system.h"
#include "sim_station.h"

namespace {

using transport::AT_ERROR;
using transport::AT_OK;
using zvsim::Profile;
using zvsim::Ucs2Hex;
using zvsim::Verdict;
using zvtest::Sent;

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

// The information line and the OK each bring their own CR LF pair, so an empty line lies between
// them: "\r\nTCARD:1\r\n\r\nOK\r\n".
std::string Info(const std::string& text) { return "\r\n" + text + "\r\n" + kOk; }
// Builds one line of a listing. In these tests attribute 8 marks a drive, 16 a folder and 32 a
// file. The line has no leading CR LF; the expected listing adds one before its first entry.
std::string Entry(const std::u16string& name, long long size, int attribute) {
  return "+EFSL: \"" + Ucs2Hex(name) + "\", " + std::to_string(size) + ", " +
         std::to_string(attribute) + "\r\n";
}
std::string Quoted(const std::u16string& name) { return "\"" + Ucs2Hex(name) + "\""; }

class HandsetSelfTest : public zvtest::SimStationTest {
 protected:
  // A fresh phone each time: the port is closed and opened on the new one.
  void StartOnHandset(Profile p) {
    // The port is closed before the fixture behind it is destroyed. A test may call this several
    // times; nothing set on the earlier phone, such as its character set or entered folder,
    // carries over.
    transport::ComPortClose(zvtest::kSimPort);
    fixture.reset();
    Start(std::move(p));
    ToHandset();
  }
};

TEST_F(HandsetSelfTest, AnswersFollowTheProfile) {
  struct Case {
    const char* what;
    // Each row changes the default profile through a lambda without captures, which converts to
    // this plain function pointer. An empty lambda shows what the default profile answers.
    void (*set)(Profile&);
    const char* command;
    const char* info;
  } cases[] = {
      {"both cards", [](Profile&) {}, "AT^ESIMT#", "SIM1:1,SIM2:1"},
      {"no card in slot 2", [](Profile& p) { p.sim2 = false; }, "AT^ESIMT#", "SIM1:1,SIM2:0"},
      {"no card in slot 1", [](Profile& p) { p.sim1 = false; }, "AT^ESIMT#", "SIM1:0,SIM2:1"},
      {"memory card", [](Profile&) {}, "AT^ESDT#", "TCARD:1"},
      {"no memory card", [](Profile& p) { p.tcard = false; }, "AT^ESDT#", "TCARD:0"},
      {"charger at once", [](Profile&) {}, "AT^ECHARGE#", "CHARGE:1"},
      {"scan finds", [](Profile&) {}, "AT^EBLUTOTH#", "Found 1 device 001A7DDA7113"},
      {"scan finds nothing", [](Profile& p) { p.bluetoothFinds = false; }, "AT^EBLUTOTH#",
       "No device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p;
    c.set(p);
    StartOnHandset(p);
    EXPECT_EQ(Send(c.command).reply, Info(c.info));
  }
}

TEST_F(HandsetSelfTest, StopCommandsAnswerOk) {
  StartOnHandset(Profile());
  for (const char* stop : {"AT^ESIMT!#", "AT^ESDT!#", "AT^ECHARGE!#", "AT^EBLUTOTH!#"}) {
    SCOPED_TRACE(stop);
    EXPECT_EQ(Send(stop).reply, kOk);
  }
  EXPECT_EQ(Send("AT^ESIMT").reply, kError);  // without its "#" it is no command
}

TEST_F(HandsetSelfTest, ChargingShowsAfterItsPolls) {
  Profile p;
  // The count is of polls answered "not yet": two give CHARGE:0, the third gives CHARGE:1, and it
  // stays so.
  p.chargeAfterPolls = 2;
  StartOnHandset(p);
  EXPECT_EQ(Send("AT^ECHARGE#").reply, Info("CHARGE:0"));
  EXPECT_EQ(Send("AT^ECHARGE#").reply, Info("CHARGE:0"));
  EXPECT_EQ(Send("AT^ECHARGE#").reply, Info("CHARGE:1"));
  EXPECT_EQ(Send("AT^ECHARGE#").reply, Info("CHARGE:1"));

  Profile never;
  // -1 means the charge never shows, however often it is polled.
  never.chargeAfterPolls = -1;
  StartOnHandset(never);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Send("AT^ECHARGE#").reply, Info("CHARGE:0"));
}

TEST_F(HandsetSelfTest, AVerdictStillOverridesTheOwnAnswer) {
  Profile p;
  p.Handset("AT^EBLUTOTH#", Verdict::Raw("\r\nFound\r\nERROR\r\n"));
  // This verdict is used up by the first poll. Polls are counted only when the phone itself
  // answers, so with chargeAfterPolls at 1 the second request still gives 0 and the third gives 1.
  p.Handset("AT^ECHARGE#", Verdict::Fail(0).Times(1));
  p.chargeAfterPolls = 1;
  StartOnHandset(p);
  EXPECT_EQ(Send("AT^EBLUTOTH#").reply, "\r\nFound\r\nERROR\r\n");
  EXPECT_EQ(Send("AT^ECHARGE#").reply, kError);  // a refused poll is no poll
  EXPECT_EQ(Send("AT^ECHARGE#").reply, Info("CHARGE:0"));
  EXPECT_EQ(Send("AT^ECHARGE#").reply, Info("CHARGE:1"));
}

// ------------------------------------------------------------ file system

Profile PhoneWithFiles() {
  // The order of these calls matters: listings return entries in the order they were added, and
  // the tests compare whole listings. E:\Music is not added on its own; it comes into being with
  // the first file placed in it.
  Profile p;
  p.Drive('C', 524288).Drive('E', 7340032);
  p.Folder(u"C:\\Images");
  p.FileBytes(u"C:\\Images\\a.jpg", std::string("\xFF\xD8\xFF\xD9", 4));
  p.Folder(u"C:\\我的相册");
  // Only a size is given here, so reading the file returns 4000 zero bytes.
  p.File(u"E:\\Music\\song.mp3", 4000);
  p.File(u"E:\\Music\\notes.txt", 12);
  return p;
}

class HandsetFileSystem : public HandsetSelfTest {
 protected:
  // The character set is a state of the running phone, so it can only be chosen after
  // StartOnHandset. A test that starts another phone has to choose it again.
  void SetUp() override {
    HandsetSelfTest::SetUp();
    StartOnHandset(PhoneWithFiles());
    ASSERT_EQ(Send("AT+CSCS=\"UCS2\"").outcome, AT_OK);
  }
};

TEST_F(HandsetFileSystem, NamesAreReadOnlyInUcs2) {
  ASSERT_EQ(Send("AT+CSCS=\"IRA\"").outcome, AT_OK);
  EXPECT_EQ(Send("AT+CSCS?").reply, Info("+CSCS: \"IRA\""));
  // With another character set chosen, the listing is refused both with and without a path.
  EXPECT_EQ(Send("AT+EFSL").reply, kError);
  EXPECT_EQ(Send("AT+EFSL=" + Quoted(u"E:\\Music")).reply, kError);
  EXPECT_EQ(Send("AT+CSCS=\"UTF8\"").reply, kError);
  ASSERT_EQ(Send("AT+CSCS=\"UCS2\"").outcome, AT_OK);
  EXPECT_EQ(Send("AT+CSCS?").reply, Info("+CSCS: \"UCS2\""));
  EXPECT_EQ(Send("AT+EFSL").outcome, AT_OK);
}

TEST_F(HandsetFileSystem, ListingsGiveFourTokensPerEntry) {
  // Without a path the drives are listed. Each name ends in its backslash, which is what lets a
  // folder's name be joined on directly below.
  EXPECT_EQ(Send("AT+EFSL").reply,
            "\r\n" + Entry(u"C:\\", 0, 8) + Entry(u"E:\\", 0, 8) + kOk);
  EXPECT_EQ(Send("AT+EFSL=" + Quoted(u"E:\\Music")).reply,
            "\r\n" + Entry(u".", 0, 16) + Entry(u"..", 0, 16) + Entry(u"song.mp3", 4000, 32) +
                Entry(u"notes.txt", 12, 32) + kOk);
  // A drive's listed name followed directly by a folder's name is a path.
  const std::string cImages = Ucs2Hex(u"C:\\") + Ucs2Hex(u"Images");
  EXPECT_EQ(Send("AT+EFSL=\"" + cImages + "\"").reply,
            "\r\n" + Entry(u".", 0, 16) + Entry(u"..", 0, 16) + Entry(u"a.jpg", 4, 32) + kOk);
  // "C:" alone means the drive's root. A root has no "." and ".." entries, unlike the folders
  // above.
  EXPECT_EQ(Send("AT+EFSL=" + Quoted(u"C:")).reply,
            "\r\n" + Entry(u"Images", 0, 16) + Entry(u"我的相册", 0, 16) + kOk);
  // Pins the hex by hand, since Entry uses the same Ucs2Hex on both sides: four characters of four
  // digits each, high byte first.
  EXPECT_NE(Send("AT+EFSL=" + Quoted(u"C:")).reply.find("\"6211768476F8518C\""),
            std::string::npos);
  EXPECT_EQ(Send("AT+EFSL=" + Quoted(u"E:\\Video")).reply, kError);
  EXPECT_EQ(Send("AT+EFSL=" + Quoted(u"E:\\Music\\song.mp3")).reply, kError);
  EXPECT_EQ(Send("AT+EFSL=\"004\"").reply, kError);  // not whole UCS2 units
  EXPECT_EQ(Send("AT+EFSL=0045003A").reply, kError);  // not quoted
}

TEST_F(HandsetFileSystem, ReadAndDeleteActInTheFolderEntered) {
  // The file exists, but a read looks only in the current folder, and a newly started phone stands
  // at the root of C:.
  EXPECT_EQ(Send("AT+EFSR=" + Quoted(u"a.jpg")).reply, kError);  // still at C:'s root
  ASSERT_EQ(Send("AT+EFSF=2," + Quoted(u"C:\\Images")).reply, kOk);
  EXPECT_EQ(Send("AT+EFSR=" + Quoted(u"a.jpg")).reply, "\r\n+EFSR: \"FFD8FFD9\"\r\n" + kOk);
  ASSERT_EQ(Send("AT+EFSD=" + Quoted(u"a.jpg")).reply, kOk);
  // The first delete really removed the file, so the second finds nothing.
  EXPECT_EQ(Send("AT+EFSD=" + Quoted(u"a.jpg")).reply, kError);
  EXPECT_EQ(Send("AT+EFSL=" + Quoted(u"C:\\Images")).reply,
            "\r\n" + Entry(u".", 0, 16) + Entry(u"..", 0, 16) + kOk);
  EXPECT_EQ(Send("AT+EFSF=2," + Quoted(u"C:\\Nothing")).reply, kError);
}

TEST_F(HandsetFileSystem, LongFilesComeInRunsOf512Bytes) {
  ASSERT_EQ(Send("AT+EFSF=2," + Quoted(u"E:\\Music")).outcome, AT_OK);
  Sent read = Send("AT+EFSR=" + Quoted(u"song.mp3"), 3000);
  ASSERT_EQ(read.outcome, AT_OK);
  // A full run is 512 bytes, written as 1024 hex digits.
  const std::string zeros(1024, '0');
  std::string expected = "\r\n";
  for (int i = 0; i < 7; ++i) expected += "+EFSR: \"" + zeros + "\"\r\n";
  // 4000 bytes are seven full runs (3584) and a rest of 416 bytes, which is 832 digits.
  expected += "+EFSR: \"" + std::string(2 * (4000 - 7 * 512), '0') + "\"\r\n" + kOk;
  // The whole reply would be 8096 characters, but one place of the 4096 is kept for the
  // terminating zero. The comparison thus covers three full runs and part of the fourth; that the
  // end arrived is known only from the outcome checked above.
  EXPECT_EQ(read.reply.size(), 4095u);  // the test's reply area holds 4096 bytes
  EXPECT_EQ(read.reply, expected.substr(0, 4095));
}

TEST_F(HandsetFileSystem, FoldersAreMadeAndRemovedWhereThePhoneStands) {
  // The digit after "AT+EFSF=" selects the action: 0 makes a folder, 1 removes one and 2 enters
  // one. Any folder name given to 0 or 1 here is taken relative to the folder entered.
  ASSERT_EQ(Send("AT+EFSF=2," + Quoted(u"C:")).reply, kOk);
  EXPECT_EQ(Send("AT+EFSF=0," + Quoted(u"Images")).reply, kError);  // already there
  ASSERT_EQ(Send("AT+EFSF=0," + Quoted(u"Photos")).reply, kOk);
  EXPECT_EQ(Send("AT+EFSL=" + Quoted(u"C:")).reply,
            "\r\n" + Entry(u"Images", 0, 16) + Entry(u"我的相册", 0, 16) +
                Entry(u"Photos", 0, 16) + kOk);
  EXPECT_EQ(Send("AT+EFSF=1," + Quoted(u"Images")).reply, kError);  // not empty
  ASSERT_EQ(Send("AT+EFSF=1," + Quoted(u"Photos")).reply, kOk);
  EXPECT_EQ(Send("AT+EFSF=1," + Quoted(u"Photos")).reply, kError);
  EXPECT_EQ(Send("AT+EFSF=3," + Quoted(u"Photos")).reply, kError);
  // The quote travels as the hex digits 0022, so the command itself is well formed and it is the
  // name that is refused.
  EXPECT_EQ(Send("AT+EFSF=0," + Quoted(u"a\"b")).reply, kError);  // no name FAT allows
}

TEST_F(HandsetFileSystem, DriveSpaceByTheLettersCode) {
  // The drive is given by the decimal character code of its letter: 67 is C, 68 is D and 69 is E.
  // The letter itself is refused.
  EXPECT_EQ(Send("AT+EFS=67").reply, Info("+EFS: 524288"));
  EXPECT_EQ(Send("AT+EFS=69").reply, Info("+EFS: 7340032"));
  EXPECT_EQ(Send("AT+EFS=68").reply, kError);  // no drive D
  EXPECT_EQ(Send("AT+EFS=C").reply, kError);
  EXPECT_EQ(Send("AT+ESUO=3").reply, kOk);
  EXPECT_EQ(Send("AT+ESUO=4").reply, kOk);
  EXPECT_EQ(Send("AT+ESUO=5").reply, kError);
}

TEST_F(HandsetFileSystem, AFailVerdictChangesNothing) {
  Profile p = PhoneWithFiles();
  // The verdict is keyed by the start of the command, so it catches a delete of any name.
  p.Handset("AT+EFSD=", Verdict::Fail(0));
  StartOnHandset(p);
  // The phone was started anew after SetUp, so both the character set and the folder must be set
  // again.
  ASSERT_EQ(Send("AT+CSCS=\"UCS2\"").outcome, AT_OK);
  ASSERT_EQ(Send("AT+EFSF=2," + Quoted(u"E:\\Music")).outcome, AT_OK);
  EXPECT_EQ(Send("AT+EFSD=" + Quoted(u"notes.txt")).outcome, AT_ERROR);
  EXPECT_NE(Send("AT+EFSL=" + Quoted(u"E:\\Music")).reply.find(Ucs2Hex(u"notes.txt")),
            std::string::npos);
}

TEST(SimFileSystem, PlacesWhatItCanAndRefusesTheRest) {
  zvsim::SimFileSystem fs;
  EXPECT_FALSE(fs.AddFolder(u"C:\\Music"));  // no drive C yet
  // The letter is folded to upper case, so 'C' below counts as the same drive and is refused; the
  // space of 10 from this first call stays.
  EXPECT_TRUE(fs.AddDrive('c', 10));
  EXPECT_FALSE(fs.AddDrive('C', 20));
  // Missing parent folders are made along with the file. Its size of 5 is not taken off the
  // drive's free space, which is still 10 at the end.
  EXPECT_TRUE(fs.AddFile(u"C:\\Music\\a.mp3", "", 5));
  EXPECT_TRUE(fs.IsFolder(u"C:\\Music"));
  EXPECT_FALSE(fs.AddFile(u"C:\\Music\\a.mp3", "", 5));       // already there
  EXPECT_FALSE(fs.AddFolder(u"C:\\Music\\a.mp3\\x"));         // under a file
  EXPECT_FALSE(fs.AddFolder(u"C:\\Music\\..\\x"));
  EXPECT_EQ(fs.CurrentFolder(), u"C:\\");
  EXPECT_TRUE(fs.Enter(u"Music"));
  EXPECT_EQ(fs.CurrentFolder(), u"C:\\Music");
  long long space = 0;
  EXPECT_TRUE(fs.FreeSpace('C', space));
  EXPECT_EQ(space, 10);
}

TEST(Ucs2HexText, ConvertsBothWays) {
  EXPECT_EQ(Ucs2Hex(u"C:"), "0043003A");
  EXPECT_EQ(Ucs2Hex(u"A相"), "004176F8");
  // Lower-case digits are read too, though Ucs2Hex writes upper case.
  std::u16string text;
  ASSERT_TRUE(zvsim::FromUcs2Hex("76f8518C", text));
  EXPECT_EQ(text, u"相册");
  // Six digits are one and a half units of four, so the text is refused.
  EXPECT_FALSE(zvsim::FromUcs2Hex("76F851", text));
  EXPECT_FALSE(zvsim::FromUcs2Hex("76G8", text));
  // Outside the test macros, whose texts of their arguments are GBK: GBK
  // has no emoji.
  const char* utf8 = u8"E:\\我的相册\\😀";
  // The emoji lies beyond the 16-bit range and becomes two UTF-16 units, a case the other
  // characters do not exercise.
  const std::u16string utf16 = u"E:\\我的相册\\😀";
  ASSERT_TRUE(zvsim::Utf8ToUtf16(utf8, text));
  EXPECT_EQ(text, utf16);
  // In order: a two-byte and a three-byte sequence cut short, an overlong form of "/", an encoded
  // surrogate, and a byte that never occurs in UTF-8.
  for (const char* bad : {"\xC3", "\xE6\x88", "\xC0\xAF", "\xED\xA0\x80", "\xFF"})
    EXPECT_FALSE(zvsim::Utf8ToUtf16(bad, text)) << bad;
}

// ------------------------------------------------------------ profile text

TEST(HandsetProfileText, SelfTestsAndFilesAreSet) {
  const char* text =
      "sim1 = on\n"
      "sim2 = off\n"
      "tcard = off\n"
      "charge-after = 3\n"
      "bluetooth = none\n"
      "drive e = 7340032\n"
      "folder \"E:\\\\Music\"\n"
      "file \"E:\\\\Music\\\\song.mp3\" = 4000\n"
      "file \"C:\\\\Images\\\\a.jpg\" = \"\\xFF\\xD8\\xFF\\xD9\"\n";
  std::string withChinese = std::string(text) + u8"folder \"C:\\\\我的相册\"\n";
  Profile p;
  std::string error;
  ASSERT_TRUE(zvsim::ParseProfile(withChinese, p, error)) << error;
  EXPECT_TRUE(p.sim1);
  EXPECT_FALSE(p.sim2);
  EXPECT_FALSE(p.tcard);
  EXPECT_EQ(p.chargeAfterPolls, 3);
  EXPECT_FALSE(p.bluetoothFinds);
  // Only the drive written in the text is listed, although two paths name C:. That drive is added
  // later, when the file system is built, with a free space of 0.
  ASSERT_EQ(p.drives.size(), 1u);
  EXPECT_EQ(p.drives[0].letter, 'E');
  EXPECT_EQ(p.drives[0].freeSpace, 7340032);
  // Folders and files share one list, in the order of the text, and the folder flag tells them
  // apart.
  ASSERT_EQ(p.files.size(), 4u);
  EXPECT_EQ(p.files[0].path, u"E:\\Music");
  EXPECT_TRUE(p.files[0].folder);
  EXPECT_EQ(p.files[1].path, u"E:\\Music\\song.mp3");
  EXPECT_EQ(p.files[1].size, 4000);
  EXPECT_EQ(p.files[2].bytes, std::string("\xFF\xD8\xFF\xD9", 4));
  EXPECT_EQ(p.files[3].path, u"C:\\我的相册");

  // The second text is laid over the first in the same profile: settings it does not name are
  // kept, and the file system built below still has the files from before.
  ASSERT_TRUE(zvsim::ParseProfile("charge-after = never\nbluetooth = found\n", p, error));
  EXPECT_EQ(p.chargeAfterPolls, -1);
  EXPECT_TRUE(p.bluetoothFinds);

  zvsim::SimFileSystem fs(p);  // the drive C the paths name is made for them
  EXPECT_TRUE(fs.IsFolder(u"C:\\我的相册"));
  EXPECT_TRUE(fs.Exists(u"C:\\Images\\a.jpg"));
  long long space = -1;
  EXPECT_TRUE(fs.FreeSpace('C', space));
  EXPECT_EQ(space, 0);
}

TEST(HandsetProfileText, ErrorsNameTheProblem) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"sim1 = 1\n", "line 1: 'sim1' is on or off"},
      {"tcard = yes\n", "line 1: 'tcard' is on or off"},
      {"charge-after = soon\n",
       "line 1: 'charge-after' is a count of polls, 0 to 1000000, or never"},
      {"bluetooth = maybe\n", "line 1: 'bluetooth' is found or none"},
      {"drive = 5\n", "line 1: 'drive' needs its letter"},
      {"drive CD = 5\n", "line 1: 'CD' is not a drive letter"},
      {"drive C = lots\n", "line 1: a drive's free space is a number of up to 15 digits"},
      {"drive C =\n", "line 1: 'drive' needs its free space"},
      {"folder \"Music\"\n", "line 1: 'Music' is not a path on a drive, as E:\\Music"},
      {"folder \"E:\\\\M\" = on\n", "line 1: 'folder' takes its path alone"},
      {"folder \"E:\\\\M\"\nfolder \"E:\\\\M\"\n",
       "line 2: 'folder E:\\M' is already set on line 1"},
      {"file \"E:\\\\a.mp3\" = big\n",
       "line 1: a file is its size (up to 15 digits) or its bytes as a quoted text"},
      {"file \"E:\\\\\xFF.mp3\" = 4\n", "line 1: 'E:\\\xFF.mp3' is not UTF-8 text"},
      {"file \"E:\\\\a.mp3\" = 4 5\n", "line 1: 'file' takes one value"},
  };
  for (const auto& c : cases) {
    Profile p;
    std::string error;
    // The message is compared in full, line number included, so rewording one in the parser means
    // changing this table.
    EXPECT_FALSE(zvsim::ParseProfile(c.text, p, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // This holds even for the repeated folder, whose first line is valid: a text that fails leaves
    // none of its files in the profile.
    EXPECT_TRUE(p.files.empty());
  }
}

}  // namespace
