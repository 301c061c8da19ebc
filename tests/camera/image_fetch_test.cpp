// The picture fetch through the camera items: the card check, the photo,
// the walk over drives and photo folders, the file read and what it reports,
// every step in order with its pauses.
#include <gtest/gtest.h>

#include "camera/image_fetch.h"
#include "camera_fixture.h"

namespace camtest {
namespace {

using namespace dispatch;
using namespace kinds;
using zvsim::Profile;
using zvsim::Verdict;

class ImageFetch : public CameraItemTest {};

TEST_F(ImageFetch, TheWholeWalkForOnePhotoInOrderAndOnTime) {
  Place(Profile());
  ASSERT_TRUE(std::filesystem::exists("refs") && !std::filesystem::exists(kReference));
  zvtest::WriteBytes(kReference, "not this photo");
  EXPECT_EQ(Camera("HW@CMRAUTO"), TR_FAIL);  // differs from the reference
  Texts expected = FetchStart();
  expected.insert(expected.end(), {List(kDriveE), List(kPhotos), Enter(kPhotos), Read(kFirstPhoto),
                                   Enter(kPhotos), Delete(kFirstPhoto), "AT+ESUO=4"});
  EXPECT_EQ(HandsetLines(), expected);
  // The listing before the shot (no drive yet: the camera makes it): four
  // commands and 400 ms of pauses. Then twelve commands of one poll each,
  // the 3000 ms time limit, 1200 ms of pauses before the read; then 400 ms
  // of pauses and three commands.
  constexpr DWORD kBefore = 4 * 100 + 400;
  EXPECT_EQ(Elapsed(), kBefore + 12 * 100 + 3000 + 1200 + 400 + 3 * 100u);
  EXPECT_EQ(HandsetTicks(Read(kFirstPhoto)), std::vector<DWORD>{kBefore + 1100 + 3000 + 1200});
  EXPECT_FALSE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));
  EXPECT_TRUE(fixture->sim().SwitchedOn().empty());
}

// What the listing before the shot adds: one poll per command and 200 ms
// after the file access begins and after each listing.
TEST_F(ImageFetch, TheListingBeforeTheShotCostsItsCommandsAndPauses) {
  const struct {
    const char* what;
    Profile profile;
    DWORD added;
  } cases[] = {
      {"no drive yet", Profile(), 4 * 100 + 2 * 200},
      {"one photo folder with an old photo", Profile().File(u"E:\\Photos\\OLD.jpg", 10), 6 * 100 + 4 * 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Place(c.profile);
    Camera("HW@CMRAUTO");
    // The card check's two commands come first either way.
    EXPECT_EQ(HandsetTicks("AT^ECAM#"), std::vector<DWORD>{2 * 100 + c.added});
  }
}

TEST_F(ImageFetch, TwoDrivesTheFirstWithoutPhotoFolders) {
  Place(Profile().Drive('C', 0).Folder(u"C:\\Data").Folder(u"E:\\Images"));
  EXPECT_EQ(Camera("HW@CMRAUTO"), TR_FAIL);  // no reference yet: stored
  const std::string images = kDriveE + zvsim::Ucs2Hex(u"Images");
  Texts expected = FetchStart({List(kDriveC), List(kDriveE), List(images)});
  expected.insert(expected.end(), {List(kDriveC), List(kDriveE),
                                   List(images),  // empty: the next
                                   List(kPhotos), Enter(kPhotos), Read(kFirstPhoto)});
  EXPECT_EQ(HandsetLines(), expected);
  const std::string log = RunLog();
  EXPECT_EQ(Count(log, "Get Image folder success"), 1);
  EXPECT_EQ(Count(log, "Enter disk: "), 2);
  EXPECT_EQ(Count(log, "Get Image file name success"), 1);
  EXPECT_EQ(Count(log, "Get Img success!"), 1);
  EXPECT_EQ(Count(log, "copy image buffer success"), 1);
}

TEST_F(ImageFetch, AFirstReadThatTimesOutGivesWayToTheNextFile) {
  Profile p;
  p.firstReadSilent = true;
  p.photoFiles = 2;  // the photo and its copy
  Place(p);
  EXPECT_EQ(Camera("HW@CMR"), TR_OK);
  const std::string second = zvsim::Ucs2Hex(u"IMG0002.jpg");
  EXPECT_EQ(HandsetTicks(Read(kFirstPhoto)).size(), 5u);  // five attempts of 8000 ms
  EXPECT_EQ(HandsetTicks(Read(second)).size(), 1u);
  // Both names were listed, so both go.
  const Texts lines = HandsetLines();
  ASSERT_GE(lines.size(), 5u);
  Texts tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (Texts{Enter(kPhotos), Delete(kFirstPhoto), Enter(kPhotos), Delete(second), "AT+ESUO=4"}));
  EXPECT_FALSE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));
  EXPECT_FALSE(OnHandset(u"E:\\Photos\\IMG0002.jpg"));
  ASSERT_EQ(hook->Questions().size(), 1u);
  EXPECT_EQ(hook->Questions()[0].answer, zvsim::kAnswerYes);  // the camera's own photo
}

TEST_F(ImageFetch, ImageSizeIsTwiceTheListedSizePlus4096) {
  Profile p;
  p.photoBytes = std::string("\xFF\xD8", 2) + std::string(1000, '\x11') + "\xFF\xD9";
  Place(p);
  EXPECT_EQ(Camera("HW@CMR"), TR_FAIL);  // not a picture a person would pass
  EXPECT_EQ(Count(RunLog(), "Image size: " + std::to_string(2 * 1004 + 4096)), 1);
}

TEST_F(ImageFetch, FailuresAndTheirResults) {
  const struct {
    const char* what;
    Profile profile;
    int result;
    size_t lines;  // how many commands the handset got
  } cases[] = {
      {"no memory card", [] { Profile p; p.tcard = false; return p; }(), TR_TCARD, 2},
      {"card check refused", Profile().Handset("AT^ESDT#", Verdict::Fail(0)), TR_AT_CMD_FAIL, 5},
      // Four commands list the (empty) handset before the shot.
      {"camera broken", [] { Profile p; p.camera = false; return p; }(), TR_CAPTURE_FAIL, 2 + 4 + 5},
      {"no photo folder anywhere",
       [] { Profile p; p.photoFolder = u"E:\\Other"; return p; }(), TR_READ_PHOTO_FAIL, 4 + 8 + 1},
      // The listing before the shot meets these first.
      {"character set refused", Profile().Handset("AT+CSCS=\"UCS2\"", Verdict::Fail(0)), TR_AT_CMD_FAIL,
       2 + 5},
      {"root listing silent", Profile().Handset("AT+EFSL", Verdict::Silent()), TR_AT_FAIL, 4 + 5},
      {"every read silent", Profile().Handset("AT+EFSR=", Verdict::Silent()), TR_READ_PHOTO_FAIL,
       4 + 11 + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Place(c.profile);
    EXPECT_EQ(Camera("HW@CMRAUTO"), c.result);
    EXPECT_EQ(HandsetLines().size(), c.lines);
    EXPECT_FALSE(std::filesystem::exists(kReference));
  }
}

TEST_F(ImageFetch, AStopCommandThatFailsDoesNotEndTheFetch) {
  Place(Profile().Handset("AT^ESCAM!#", Verdict::Fail(0)));
  EXPECT_EQ(Camera("HW@SCMRAUTO"), TR_FAIL);  // stored as the reference
  Texts lines = HandsetLines();
  ASSERT_GE(lines.size(), 10u);
  ASSERT_GE(lines.size(), 14u);
  EXPECT_EQ(Texts(lines.begin(), lines.begin() + 7),
            (Texts{"AT^ESDT#", "AT^ESDT!#", "AT+CSCS=\"UCS2\"", "AT+ESUO=3", "AT+EFSL", "AT+ESUO=4",
                   "AT^ESCAM#"}));
  EXPECT_EQ(Texts(lines.begin() + 7, lines.begin() + 14),
            (Texts{"AT^ESCAM!#", "AT^ESCAM!#", "AT^ESCAM!#", "AT^ESCAM!#", "AT^ESCAM!#", "ATE0",
                   "AT+CSCS=\"UCS2\""}));
  EXPECT_TRUE(std::filesystem::exists(kReference));
}

TEST_F(ImageFetch, APictureTooLargeForTheReplyAreaIsNotRead) {
  Profile p;
  p.photoBytes = std::string("\xFF\xD8", 2) + std::string(40996, '\x11') + "\xFF\xD9";  // 82,000 hex digits
  p.photoFiles = 2;
  Place(p);
  EXPECT_EQ(Camera("HW@CMRAUTO"), TR_READ_PHOTO_FAIL);
  EXPECT_TRUE(HandsetTicks(Read(kFirstPhoto)).empty());
  EXPECT_TRUE(HandsetTicks(Read(zvsim::Ucs2Hex(u"IMG0002.jpg"))).empty());
  EXPECT_EQ(Count(RunLog(), "Image file too large for the reply area"), 2);
}

TEST_F(ImageFetch, AReplyThatOverrunsTheAreaNeverPasses) {
  // 81,200 hex digits fit, but with the runs' framing the reply does not.
  for (const char* command : {"HW@CMR", "HW@CMRAUTO"}) {
    SCOPED_TRACE(command);
    Profile p;
    p.photoBytes = std::string("\xFF\xD8", 2) + std::string(40596, '\x11') + "\xFF\xD9";
    zvtest::WriteBytes(kReference, p.photoBytes);
    Place(p);
    EXPECT_EQ(Camera(command), TR_READ_PHOTO_FAIL);  // every attempt times out
  }
}

}  // namespace
}  // namespace camtest
