// The music item through AT_MMI_TEST against the simulated handset's file
// system: the folder's content, the drive space, and every result in the
// order the item can reach it.
#include <gtest/gtest.h>

#include <functional>

#include "fixture/handset_items.h"
#include "handset_fixture.h"
#include "support/temp_dir.h"

namespace hstest {
namespace {

using namespace dispatch;
using namespace kinds;
using zvsim::Profile;
using zvsim::Verdict;

// Sent before the listing, because the folder name in the listing command is UCS2 hex.
const std::string kCharset = "AT+CSCS=\"UCS2\"";
const std::string kMusicHex = "0045003A005C004D0075007300690063";  // E:\Music
const std::string kList = "AT+EFSL=\"" + kMusicHex + "\"";
// The two commands of a run that reaches the listing and asks for no drive space. A space query
// comes after them.
const Texts kToListing = {kCharset, kList};
// The space cases place their references around this number: 7345032 is 5000 above it, 7334032 is
// 6000 below it.
constexpr long long kFree = 7340032;

// A handset whose E:\Music holds one song, with `more` done to it.
Profile Phone(const std::function<void(Profile&)>& more = nullptr) {
  Profile p;
  // Drive C's 1000 equals the RefSize of the "cDrive" case, so that case passes only if C was the
  // drive asked. Drive D is left out on purpose: the case for a drive the handset lacks needs it
  // absent.
  p.Drive('E', kFree).Drive('C', 1000);
  p.File(u"E:\\Music\\song.mp3", 4000);
  // `more` runs last, so it adds its files or scripted replies to a handset that already has the
  // song.
  if (more) more(p);
  return p;
}

class MusicItemTest : public HandsetItemTest {
 protected:
  int Music(const ParamList& own) { return Run("HW@MUSIC", own); }
};

// One non-empty file with a foreign extension is enough to refuse the folder, even beside a song.
// Sub-folders, files without an extension and files of size 0 neither count as music nor spoil the
// folder.
TEST_F(MusicItemTest, TheFolderMustHoldMusicAndNothingElse) {
  const struct {
    const char* what;
    std::function<void(Profile&)> files;
    int result;
  } cases[] = {
      {"one song", nullptr, TR_OK},
      {"a text file beside it", [](Profile& p) { p.File(u"E:\\Music\\notes.txt", 12); },
       TR_INVALID_FILE},
      {"a picture beside it", [](Profile& p) { p.File(u"E:\\Music\\cover.jpg", 900); },
       TR_INVALID_FILE},
      {"a sub-folder and files that never count",
       [](Profile& p) {
         // README has content but no extension, while empty.txt has a foreign extension but no
         // content; each shows a separate reason for being passed over.
         p.Folder(u"E:\\Music\\Covers").File(u"E:\\Music\\README", 40);
         p.File(u"E:\\Music\\empty.txt", 0);
       },
       TR_OK},
      {"songs of every spelling",
       [](Profile& p) { p.File(u"E:\\Music\\b.MP3", 1).File(u"E:\\Music\\c.Mp3", 1); }, TR_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(Phone(c.files));
    EXPECT_EQ(Music({{"MusicPath", "E:\\Music"}}), c.result);
    EXPECT_EQ(HandsetLines(), kToListing);
    // Two commands, each answered at its first 100 ms look, make 200 ms; no retry and no extra
    // pause is in it.
    EXPECT_EQ(Elapsed(), 200u);
  }
}

// The missing song is reported ahead of the foreign file: notes.txt alone gives TR_NO_MP3, while
// the same file beside a song gives TR_INVALID_FILE in the test above.
TEST_F(MusicItemTest, AFolderWithoutMusicGives21EvenWithForeignFiles) {
  const std::function<void(Profile&)> folders[] = {
      [](Profile& p) { p.Folder(u"E:\\Music"); },
      [](Profile& p) { p.File(u"E:\\Music\\notes.txt", 12); },
      [](Profile& p) { p.File(u"E:\\Music\\silence.mp3", 0); },  // an empty song is none
  };
  for (const auto& folder : folders) {
    // Built by hand, since Phone() would put song.mp3 into the folder.
    Profile p;
    p.Drive('E', kFree);
    folder(p);
    Start(p);
    EXPECT_EQ(Music({{"MusicPath", "E:\\Music"}}), TR_NO_MP3);
  }
}

// The space passes when free space and RefSize differ by no more than DiffVal, in either
// direction. Without DiffVal the limit is 5120: 7345152 - 7340032 = 5120 passes, 7345153 gives
// 5121 and fails. The query carries the character code of the upper-case drive letter, so both "E"
// and "e" send 69 and "cDrive" sends 67.
TEST_F(MusicItemTest, DriveSpaceWithinItsTolerance) {
  const struct {
    const char* what;
    ParamList params;
    int result;
    std::string query;  // empty: none sent
  } cases[] = {
      {"no reference: no query, no drive needed", {{"Driver", "X"}}, TR_OK, ""},
      {"5000 below the reference, default tolerance", {{"RefSize", "7345032"}, {"Driver", "E"}},
       TR_OK, "AT+EFS=69"},
      {"the same with a tolerance one less",
       {{"RefSize", "7345032"}, {"Driver", "E"}, {"DiffVal", "4999"}}, TR_DISK_SPACE, "AT+EFS=69"},
      {"a difference equal to the tolerance",
       {{"RefSize", "7345032"}, {"Driver", "E"}, {"DiffVal", "5000"}}, TR_OK, "AT+EFS=69"},
      {"6000 above the reference", {{"RefSize", "7334032"}, {"Driver", "E"}}, TR_DISK_SPACE,
       "AT+EFS=69"},
      {"just within the default", {{"RefSize", "7345152"}, {"Driver", "E"}}, TR_OK, "AT+EFS=69"},
      {"just outside the default", {{"RefSize", "7345153"}, {"Driver", "E"}}, TR_DISK_SPACE,
       "AT+EFS=69"},
      {"Driver in lower case", {{"RefSize", "7340032"}, {"Driver", "e"}}, TR_OK, "AT+EFS=69"},
      {"only the first character counts", {{"RefSize", "1000"}, {"Driver", "cDrive"}}, TR_OK,
       "AT+EFS=67"},
      {"a drive the handset lacks", {{"RefSize", "1000"}, {"Driver", "D"}}, TR_AT_CMD_FAIL,
       "AT+EFS=68"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(Phone());
    ParamList params = c.params;
    params.push_back({"MusicPath", "E:\\Music"});
    EXPECT_EQ(Music(params), c.result);
    Texts lines = kToListing;
    // The query follows the listing, as the folder is judged first. A query the handset refuses is
    // sent five times in all before the item gives up; an answered one goes out once.
    if (!c.query.empty())
      lines.insert(lines.end(), c.result == TR_AT_CMD_FAIL ? 5 : 1, c.query);
    EXPECT_EQ(HandsetLines(), lines);
  }
}

// The first reply lacks the colon and the second the blank after it, so 7340032 is not picked up
// from either. The item does not fail on such a reply but goes on to compare 0 with the reference.
TEST_F(MusicItemTest, ASpaceReplyWithoutItsValueReadsZero) {
  for (const char* reply : {"\r\n+EFS 7340032\r\n\r\nOK\r\n", "+EFS:7340032\r\nOK\r\n"}) {
    SCOPED_TRACE(reply);
    Start(Phone([&](Profile& p) { p.Handset("AT+EFS=69", Verdict::Raw(reply)); }));
    const ParamList within = {{"MusicPath", "E:\\Music"}, {"RefSize", "100"}, {"Driver", "E"},
                              {"DiffVal", "100"}};
    EXPECT_EQ(Music(within), TR_OK);
    Fresh();
    // Together the two runs leave 0 as the one possible value: a reference of 100 with tolerance
    // 100 admits 0 to 200, and a reference of 101 rules out 1 to 201.
    const ParamList outside = {{"MusicPath", "E:\\Music"}, {"RefSize", "101"}, {"Driver", "E"},
                               {"DiffVal", "100"}};
    EXPECT_EQ(Music(outside), TR_DISK_SPACE);
  }
}

// Every case ends in the same result, so the lines received are what shows where the item stopped.
// The path is checked before anything is sent, RefSize and Driver after the listing, and DiffVal
// after the space query has been answered.
TEST_F(MusicItemTest, ConfigurationErrorsComeWhereTheItemNeedsTheValue) {
  const std::string tooLong(200, '9');
  const struct {
    const char* what;
    ParamList params;
    Texts lines;  // what the handset received before the item gave up
  } cases[] = {
      {"no music path", {}, {}},
      {"an empty music path", {{"MusicPath", ""}}, {}},
      {"a music path too long for its buffer", {{"MusicPath", "E:\\" + tooLong}}, {}},
      {"a reference without its drive", {{"MusicPath", "E:\\Music"}, {"RefSize", "7340032"}},
       kToListing},
      {"a drive with no query code",
       {{"MusicPath", "E:\\Music"}, {"RefSize", "7340032"}, {"Driver", "H"}}, kToListing},
      {"an empty drive",
       {{"MusicPath", "E:\\Music"}, {"RefSize", "7340032"}, {"Driver", ""}}, kToListing},
      {"a reference too long for its buffer",
       {{"MusicPath", "E:\\Music"}, {"RefSize", tooLong}, {"Driver", "E"}}, kToListing},
      {"a tolerance too long for its buffer",
       {{"MusicPath", "E:\\Music"}, {"RefSize", "7340032"}, {"Driver", "E"}, {"DiffVal", tooLong}},
       {kCharset, kList, "AT+EFS=69"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder holds a song, so the listing passes and the item goes on to the values under
    // test.
    Start(Phone());
    EXPECT_EQ(Music(c.params), TR_CONFIG_PARAM);
    EXPECT_EQ(HandsetLines(), c.lines);
  }
}

// A command that fails is sent five times, and nothing after it goes out. Refusal and silence give
// different results for the character set; for the listing, a refusal counts as a folder that
// cannot be opened.
TEST_F(MusicItemTest, CommandFailuresInTheOrderTheyAreSent) {
  const struct {
    const char* what;
    std::string key;
    Verdict verdict;
    int result;
    Texts lines;
  } cases[] = {
      {"character set refused", kCharset, Verdict::Fail(0), TR_AT_CMD_FAIL, Texts(5, kCharset)},
      {"character set unanswered", kCharset, Verdict::Silent(), TR_AT_FAIL, Texts(5, kCharset)},
      {"folder not there", "", Verdict::Pass(), TR_OPEN_DIR_FAIL, {kCharset, kList, kList, kList,
                                                                   kList, kList}},
      // The buffer then holds the character set's reply, which shows no
      // folder: the silence is reported as the handset's, not as "no music".
      {"listing unanswered", kList, Verdict::Silent(), TR_AT_FAIL,
       {kCharset, kList, kList, kList, kList, kList}},
      {"listing refused", kList, Verdict::Fail(4), TR_OPEN_DIR_FAIL,
       {kCharset, kList, kList, kList, kList, kList}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p;
    p.Drive('E', kFree);
    // The case is picked out by its text, so renaming "folder not there" would give it the song
    // and change its result.
    if (std::string(c.what) != "folder not there") p.File(u"E:\\Music\\song.mp3", 4000);
    if (!c.key.empty()) p.Handset(c.key, c.verdict);
    Start(p);
    // RefSize without Driver is a trap: an item that went on past the failed listing would return
    // TR_CONFIG_PARAM instead of the expected result.
    EXPECT_EQ(Music({{"MusicPath", "E:\\Music"}, {"RefSize", "1"}}), c.result);
    EXPECT_EQ(HandsetLines(), c.lines);
  }
}

TEST_F(MusicItemTest, AChineseMusicFolder) {
  // E:\Music\song.mp3 is there as well, so the result alone does not prove which folder was read;
  // the command checked below does.
  Start(Phone([](Profile& p) { p.File(u"E:\\我的音乐\\歌.mp3", 4000); }));
  EXPECT_EQ(Music({{"MusicPath", "E:\\我的音乐"}}), TR_OK);
  EXPECT_EQ(HandsetLines(),
            (Texts{kCharset, "AT+EFSL=\"0045003A005C6211768497F34E50\""}));
}

TEST_F(MusicItemTest, TheListingGoesToTheRunLogAsOneLine) {
  Start(Phone([](Profile& p) { p.File(u"E:\\Music\\notes.txt", 12); }));
  ASSERT_EQ(Music({{"MusicPath", "E:\\Music"}}), TR_INVALID_FILE);
  const std::string log = zvtest::ReadBytes("Tolvaren_Window2.log");
  // Device text never ends a line of the log: the handset's line ends are
  // written as \n, and the entry is one line.
  std::string listing;
  // The reply line by line: a blank line, the entries "." and ".." with size 0, song.mp3,
  // notes.txt, a blank line and OK. Each gets a backslash and an n as two characters, in place of
  // the device's line end.
  for (const char* line : {"", "+EFSL: \"002E\", 0, 16", "+EFSL: \"002E002E\", 0, 16",
                           "+EFSL: \"0073006F006E0067002E006D00700033\", 4000, 32",
                           "+EFSL: \"006E006F007400650073002E007400780074\", 12, 32", "", "OK"})
    listing += std::string(line) + "\\n";
  listing += zvtest::kTextLineEnd;
  // The start of the reply is part of the search text, so the character set's reply cannot match.
  // The first 9 characters, up to the blank after the arrow, are skipped in the comparison below.
  const std::string head = "]------> \\n+EFSL";
  const size_t at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.substr(at + 9, listing.size()), listing);
  EXPECT_EQ(log.find("\r\r"), std::string::npos);
}

// A folder of `songs` songs, its listing longer than the item's 4096 bytes
// when there are enough of them; `foreignFirst` lists a text file first.
Profile BigFolder(int songs, bool foreignFirst, bool foreignLast) {
  // The names sort in the order they are added: a.txt, track00.mp3 onward, z.txt. An entry for a
  // song takes about 65 bytes, so 50 songs need some 3250 and fit, while 80 need some 5200 and are
  // cut.
  Profile p;
  p.Drive('E', kFree);
  if (foreignFirst) p.File(u"E:\\Music\\a.txt", 1);
  for (int i = 0; i < songs; ++i) {
    std::u16string name = u"E:\\Music\\track";
    // Two digits, so 37 becomes track37; from 100 songs on the first character would no longer be
    // a digit.
    name += static_cast<char16_t>(u'0' + i / 10);
    name += static_cast<char16_t>(u'0' + i % 10);
    p.File(name + u".mp3", 4000);
  }
  if (foreignLast) p.File(u"E:\\Music\\z.txt", 1);
  return p;
}

// A song and a foreign file in sight settle the result whatever the cut hides. Songs alone do not,
// because a foreign file may lie beyond the cut, so the item answers TR_UNKNOWN rather than pass
// the folder.
TEST_F(MusicItemTest, AListingLongerThanTheReplyAreaIsJudgedOnlyOnWhatItShows) {
  const struct {
    const char* what;
    int songs;
    bool foreignFirst, foreignLast;
    int result;
  } cases[] = {
      {"fits", 50, false, true, TR_INVALID_FILE},
      {"cut, songs only in sight", 80, false, false, TR_UNKNOWN},
      {"cut, the foreign file out of sight", 80, false, true, TR_UNKNOWN},
      {"cut, a song and a foreign file in sight", 80, true, false, TR_INVALID_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(BigFolder(c.songs, c.foreignFirst, c.foreignLast));
    EXPECT_EQ(Music({{"MusicPath", "E:\\Music"}}), c.result);
    bool said = false;
    for (const std::string& t : messages.texts)
      said = said || t.find(fixture::kMusicListingCut) != std::string::npos;
    // The message goes with TR_UNKNOWN alone: the last case is cut too, but its result does not
    // depend on the hidden part.
    EXPECT_EQ(said, c.result == TR_UNKNOWN);
  }
}

}  // namespace
}  // namespace hstest
