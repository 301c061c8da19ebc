// The four camera handlers through AT_MMI_TEST: their results, the files
// under review and the reference picture on the station, the pictures
// deleted from the simulated handset, the special item's folder.
#include <gtest/gtest.h>

#include "camera/camera_items.h"
#include "camera_fixture.h"
#include "support/outcome_capture.h"

namespace camtest {
namespace {

using namespace dispatch;
using namespace kinds;
using zvsim::OperatorAnswer;
using zvsim::Profile;
using zvsim::Verdict;
using Kind = zvsim::OperatorAnswer::Kind;
namespace fs = std::filesystem;

Profile Answering(Kind answer) { return Profile().Operator("picture", {OperatorAnswer::Of(answer)}); }
Profile Scene(const std::string& scene) {
  Profile p;
  p.photoScene = scene;
  return p;
}

class CameraItems : public CameraItemTest {
 protected:
  // The picture under review as the operator saw it, while it was shown.
  std::string ReviewedPath() const {
    for (const auto& q : hook->Questions())
      if (q.kind == 1) return q.text;
    return "";
  }
};

TEST_F(CameraItems, ManualItemsAskTheOperatorAndCleanUp) {
  const struct {
    const char* command;
    Profile profile;
    int result;
    const char* camera;
  } cases[] = {
      {"HW@CMR", Profile(), TR_OK, "AT^ECAM#"},                 // observed: a whole photo
      {"HW@SCMR", Profile(), TR_OK, "AT^ESCAM#"},
      {"HW@CMR", Answering(Kind::No), TR_FAIL, "AT^ECAM#"},     // "失败"
      {"HW@SCMR", Answering(Kind::Close), TR_FAIL, "AT^ESCAM#"},  // the close box
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Place(c.profile);
    fs::remove(dir->path() / "Tolvaren_Window2.log");
    EXPECT_EQ(Camera(c.command, {}), c.result);
    EXPECT_EQ(HandsetLines()[6], c.camera);  // after the listing before the shot
    ASSERT_EQ(hook->Questions().size(), 1u);
    // Named after the serial number in the host's Image folder, handed over
    // in the system's form, gone after the answer.
    EXPECT_EQ(ReviewedPath(), (dir->path() / "Image" / "ZV00000001").string());
    EXPECT_FALSE(fs::exists(dir->path() / "Image" / "ZV00000001"));
    EXPECT_FALSE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));
    EXPECT_EQ(HandsetLines().back(), "AT+ESUO=4");
    const std::string log = RunLog();
    EXPECT_EQ(Count(log, "Create image Dialog success"), 1);
  }
}

// The item's record names the picture its verdict rests on: the one the
// operator judged, with the answer, or the reference the photo was compared with.
TEST_F(CameraItems, TheRecordCarriesThePictureJudged) {
  const std::string reviewed = (dir->path() / "Image" / "ZV00000001").string();
  const std::string reference = fs::path(kReference).make_preferred().string();
  const struct {
    const char* command;
    Profile profile;
    int result, answer;
    std::string picture;
  } cases[] = {
      {"HW@CMR", Profile(), TR_OK, 1, reviewed},
      {"HW@SCMR", Answering(Kind::No), TR_FAIL, 2, reviewed},
      {"HW@CMRAUTO", Scene("chart"), TR_FAIL, 0, reference},  // the first: becomes the reference
      {"HW@CMRAUTO", Scene("chart"), TR_OK, 0, reference},
      {"HW@CMRAUTO", Scene("wall"), TR_FAIL, 0, reference},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Place(c.profile);
    zvtest::OutcomeCapture capture;
    capture.Listen();
    EXPECT_EQ(Camera(c.command), c.result);
    ASSERT_EQ(capture.records.size(), 1u);
    const ZvOutcome& r = capture.records[0];
    EXPECT_EQ(r.picture, c.picture);
    EXPECT_EQ(r.answer, c.answer);
    if (c.answer) {
      EXPECT_EQ(ReviewedPath(), c.picture);
    }
    EXPECT_STREQ(r.question, "");
    // The handset's last reply is there too.
    EXPECT_EQ(r.reply_verdict, ZV_REPLY_PASSED);
    EXPECT_EQ(r.request, HandsetLines().back());
  }
}

TEST_F(CameraItems, APhotoWithoutItsEndMarkerIsInvalidAndStaysOnTheHandset) {
  Profile p;
  p.photoEndMarker = false;
  Place(p);
  EXPECT_EQ(Camera("HW@CMR", {}), TR_PHOTO_INVALID);
  EXPECT_TRUE(hook->Questions().empty());
  EXPECT_TRUE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));
  EXPECT_EQ(HandsetLines().back(), Read(kFirstPhoto));
  // The refused picture leaves no file under review behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir->path() / "Image"));
}

TEST_F(CameraItems, WithoutAUsableSerialNumberNoPictureIsStored) {
  const struct {
    const char* what;
    bool init;
    const char* record;
  } cases[] = {
      {"no session start item", false, "ZV00000001 X"},
      {"a serial number that leaves the folder", true, "..\\..\\evil X"},
      {"a serial number with a separator", true, "a/b X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p;
    p.serialRecord = c.record;
    Place(p, c.init);
    EXPECT_EQ(Camera("HW@CMR", {}), TR_PHOTO_INVALID);
    EXPECT_TRUE(hook->Questions().empty());
    EXPECT_TRUE(fs::is_empty(dir->path() / "Image"));
    EXPECT_FALSE(fs::exists(dir->path() / "evil"));
    EXPECT_TRUE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));
  }
}

TEST_F(CameraItems, SpecialItemPreparesAndRemovesItsFolder) {
  const std::string c = "0043003A", images = "0049006D0061006700650073";
  const struct {
    const char* what;
    Profile profile;
    int result;
    bool created;
  } cases[] = {
      {"folder made", Profile().Drive('C', 0), TR_OK, true},
      {"folder refused", Profile().Drive('C', 0).Handset("AT+EFSF=0,", Verdict::Fail(0)), TR_OK, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Place(k.profile);
    fs::remove(dir->path() / "Tolvaren_Window2.log");
    EXPECT_EQ(Camera("HW@CMRSPECIAL", {}), k.result);
    Texts lines = HandsetLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "AT+CSCS=\"UCS2\"");
    EXPECT_EQ(lines[1], "AT+EFSF=2,\"" + c + "\"");
    EXPECT_EQ(lines[2], "AT+EFSF=0,\"" + images + "\"");
    // The folder is removed at the end either way (a refused removal is retried).
    Texts tail(lines.end() - (k.created ? 3 : 7), lines.end());
    Texts end = {"AT+EFSF=2,\"" + c + "\""};
    end.insert(end.end(), k.created ? 1 : 5, "AT+EFSF=1,\"" + images + "\"");
    end.push_back("AT+ESUO=4");
    EXPECT_EQ(tail, end);
    EXPECT_EQ(Count(RunLog(), "Create image folder failed!"), k.created ? 0 : 1);
    EXPECT_FALSE(OnHandset(u"C:\\Images"));  // removed again, or never there
  }
}

TEST_F(CameraItems, SpecialItemStopsWhenItsPreparationFails) {
  const struct {
    const char* key;
    const char* log;
  } cases[] = {{"AT+CSCS=\"UCS2\"", "Set character set failed!"},
               {"AT+EFSF=2,", "Open system folder failed!"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key);
    Place(Profile().Drive('C', 0).Handset(k.key, Verdict::Silent()));
    fs::remove(dir->path() / "Tolvaren_Window2.log");
    EXPECT_EQ(Camera("HW@CMRSPECIAL", {}), TR_AT_CMD_FAIL);  // 3 whatever the outcome
    EXPECT_EQ(Count(RunLog(), k.log), 1);
    EXPECT_EQ(fixture->sim().PhotosTaken(), 0);
  }
}

TEST_F(CameraItems, AutoItemMakesItsReferenceOnFirstUseThenCompares) {
  // First handset: no reference yet. The photo becomes it, the item fails,
  // the pictures stay on the handset.
  Place(Scene("chart"));
  EXPECT_EQ(Camera("HW@CMRAUTO"), TR_FAIL);
  EXPECT_TRUE(fs::exists(kReference));
  EXPECT_TRUE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));
  EXPECT_EQ(HandsetLines().back(), Read(kFirstPhoto));

  const struct {
    const char* what;
    Profile profile;
    int result;
  } cases[] = {
      {"same scene", Scene("chart"), TR_OK},
      {"dust on the lens", [] { Profile p = Scene("chart"); p.photoDisturbed = 1; return p; }(), TR_FAIL},
      {"another scene", Scene("wall"), TR_FAIL},
  };
  const std::string reference = zvtest::ReadBytes(kReference);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Place(c.profile);
    EXPECT_EQ(Camera("HW@CMRAUTO"), c.result);
    EXPECT_FALSE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));
    EXPECT_EQ(HandsetLines().back(), "AT+ESUO=4");
    EXPECT_EQ(zvtest::ReadBytes(kReference), reference);  // kept as it was
    EXPECT_TRUE(hook->Questions().empty());
  }
}

TEST_F(CameraItems, AutoItemComparesWithAGivenReferenceByteForByte) {
  Profile p;
  p.photoBytes = zvsim::TakePhoto({"given", false, false});
  zvtest::WriteBytes(kReference, p.photoBytes);
  Place(p);
  EXPECT_EQ(Camera("HW@SCMRAUTO"), TR_OK);
  zvtest::WriteBytes(kReference, p.photoBytes + "x");  // one byte more
  Place(p);
  EXPECT_EQ(Camera("HW@SCMRAUTO"), TR_FAIL);
}

// A passing camera item spends what its kind's floor says: the station's
// wall/floor rests on these figures, so a request added to an item must move
// its floor too. The simulated handset answers at once; it holds drive C:
// besides the photos' (the special item needs it), so every walk lists more
// than the shortest path, and each listing past it costs its 300 ms.
TEST_F(CameraItems, PassingItemsSpendTheirKindsFloor) {
  Profile golden = Profile().Drive('C', 0);
  golden.photoBytes = zvsim::TakePhoto({"given", false, false});
  zvtest::WriteBytes(kReference, golden.photoBytes);
  int walks = 0;
  for (const TestKind& kind : kTestKinds) {
    if (kind.floorListings == 0) continue;
    SCOPED_TRACE(kind.command);
    ++walks;
    Place(golden);
    const DWORD before = plat::GetTickCount();
    ASSERT_EQ(Camera(kind.command), TR_OK);
    const DWORD spent = plat::GetTickCount() - before;
    int listings = 0;
    for (const zvsim::Exchange& e : fixture->sim().Log())
      if (e.path == zvsim::Path::Handset && e.tick >= before && e.line.rfind("AT+EFSL", 0) == 0) ++listings;
    EXPECT_GT(listings, kind.floorListings);
    EXPECT_EQ(spent, static_cast<DWORD>(kind.floorMs + (kind.floorPlusTimeout ? 3000 : 0) +
                                        (listings - kind.floorListings) * kListingMs));
  }
  EXPECT_EQ(walks, 6);  // HW@CMR, CMRAUTO, CMRSPECIAL, MAKEIMG, SCMR, SCMRAUTO
}

TEST_F(CameraItems, ReferenceItemsNeedLimitFileName) {
  for (const char* command : {"HW@CMRAUTO", "HW@SCMRAUTO", "HW@MAKEIMG"}) {
    SCOPED_TRACE(command);
    Place(Profile());
    EXPECT_EQ(Camera(command, {}), TR_CONFIG_PARAM);
    EXPECT_EQ(fixture->sim().PhotosTaken(), 1);  // the fetch comes first
    EXPECT_TRUE(fs::is_empty("refs"));
  }
}

TEST_F(CameraItems, MakeRefImageKeepsItsReferenceWhateverTheAnswer) {
  const struct {
    Kind answer;
    int result;
  } cases[] = {{Kind::Yes, TR_OK}, {Kind::No, TR_FAIL}, {Kind::Close, TR_FAIL}};
  for (const auto& c : cases) {
    Profile p = Answering(c.answer);
    p.photoScene = "chart";
    Place(p);
    EXPECT_EQ(Camera("HW@MAKEIMG"), c.result);
    ASSERT_TRUE(fs::exists(kReference));
    EXPECT_FALSE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));
    EXPECT_EQ(HandsetLines().back(), "AT+ESUO=4");
    ASSERT_EQ(hook->Questions().size(), 1u);
  }
  // A reference answered "失败" still serves the next handset.
  Place(Scene("chart"));
  EXPECT_EQ(Camera("HW@CMRAUTO"), TR_OK);
}

TEST_F(CameraItems, AnInvalidPhotoNeverReplacesTheReference) {
  Place(Scene("chart"));
  EXPECT_EQ(Camera("HW@MAKEIMG"), TR_OK);
  const std::string reference = zvtest::ReadBytes(kReference);
  Profile cut = Scene("chart");
  cut.photoEndMarker = false;
  Place(cut);
  EXPECT_EQ(Camera("HW@MAKEIMG"), TR_PHOTO_INVALID);
  EXPECT_EQ(zvtest::ReadBytes(kReference), reference);
  EXPECT_TRUE(hook->Questions().empty());
  fs::remove(kReference);
  Place(cut);
  EXPECT_EQ(Camera("HW@CMRAUTO"), TR_PHOTO_INVALID);
  EXPECT_FALSE(fs::exists(kReference));  // no empty reference left behind
}

// Only a photo the shot made is judged. A camera that stores nothing, with
// an old photo equal to the reference still in the photo folder, fails; so
// does the handset whose delete did nothing, when its next shot stores
// nothing: the photo the item before took is not this item's.
TEST_F(CameraItems, APhotoThatWasThereBeforeTheShotIsNeverJudged) {
  const std::string old = zvsim::TakePhoto({"chart", false, false});
  const Verdict storesNothing = Verdict::Raw("\r\nOK\r\n");
  const struct {
    const char* camera;
    const char* items[2];
  } cameras[] = {{"AT^ECAM#", {"HW@CMRAUTO", "HW@CMR"}}, {"AT^ESCAM#", {"HW@SCMRAUTO", "HW@SCMR"}}};
  zvtest::WriteBytes(kReference, old);
  for (const auto& c : cameras) {
    for (const char* command : c.items) {
      SCOPED_TRACE(command);
      Place(Answering(Kind::Yes).FileBytes(u"E:\\Photos\\OLD.jpg", old).Handset(c.camera, storesNothing));
      fs::remove(dir->path() / "Tolvaren_Window2.log");
      EXPECT_EQ(Camera(command), TR_READ_PHOTO_FAIL);
      EXPECT_TRUE(hook->Questions().empty());
      EXPECT_TRUE(HandsetTicks(Read(zvsim::Ucs2Hex(u"OLD.jpg"))).empty());
      EXPECT_EQ(Count(RunLog(), "was there before the shot: not judged"), 1);
      EXPECT_TRUE(OnHandset(u"E:\\Photos\\OLD.jpg"));
    }
  }

  // The manual item passes its photo; the delete does nothing; the next
  // shot stores nothing.
  Profile p = Answering(Kind::Yes);
  p.photoBytes = old;
  p.Handset("AT^ECAM#", {Verdict::Pass().Times(1), storesNothing});
  p.Handset("AT+EFSD=", Verdict::Raw("\r\nOK\r\n"));
  Place(p);
  EXPECT_EQ(Camera("HW@CMR", {}), TR_OK);
  ASSERT_TRUE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));  // not deleted after all
  EXPECT_EQ(Camera("HW@CMRAUTO"), TR_READ_PHOTO_FAIL);
  EXPECT_EQ(HandsetTicks(Read(kFirstPhoto)).size(), 1u);  // read by the manual item only
}

// A listing that changes its mind after the shot: the old photo listed
// under a new size, as if the camera had written it again. Its read gives
// the old picture, whose size is not the one listed: not taken.
TEST_F(CameraItems, AnOldPhotoListedUnderANewSizeIsNotTaken) {
  const std::string old = zvsim::TakePhoto({"chart", false, false});
  zvtest::WriteBytes(kReference, old);
  const std::string name = zvsim::Ucs2Hex(u"OLD.jpg");
  const std::string relisted = "\r\n+EFSL: \"" + name + "\", " + std::to_string(old.size() + 2) + ", 32\r\n\r\nOK\r\n";
  Profile p;
  p.FileBytes(u"E:\\Photos\\OLD.jpg", old);
  p.Handset("AT^ECAM#", Verdict::Raw("\r\nOK\r\n"));
  p.Handset(List(kPhotos), {Verdict::Pass().Times(1), Verdict::Raw(relisted)});
  Place(p);
  fs::remove(dir->path() / "Tolvaren_Window2.log");
  EXPECT_EQ(Camera("HW@CMRAUTO"), TR_READ_PHOTO_FAIL);
  EXPECT_EQ(HandsetTicks(Read(name)).size(), 1u);
  EXPECT_EQ(Count(RunLog(), "read is not the size listed: not judged"), 1);
}

// A new photo beside old ones is found and judged; the old ones stay
// unread, and go with the rest of the folder's pictures.
TEST_F(CameraItems, TheNewPhotoIsJudgedBesideOldOnes) {
  Profile p = Scene("chart");
  p.FileBytes(u"E:\\Photos\\A.jpg", zvsim::TakePhoto({"wall", false, false}));
  zvtest::WriteBytes(kReference, zvsim::TakePhoto({"chart", false, false}));
  Place(p);
  EXPECT_EQ(Camera("HW@CMRAUTO"), TR_OK);
  EXPECT_TRUE(HandsetTicks(Read(zvsim::Ucs2Hex(u"A.jpg"))).empty());
  EXPECT_EQ(HandsetTicks(Read(kFirstPhoto)).size(), 1u);
  EXPECT_FALSE(OnHandset(u"E:\\Photos\\A.jpg"));
  EXPECT_FALSE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));
}

// A delete the handset refuses is logged; the verdict stands.
TEST_F(CameraItems, ARefusedDeleteIsLogged) {
  Place(Scene("chart").Handset("AT+EFSD=", Verdict::Fail(0)));
  fs::remove(dir->path() / "Tolvaren_Window2.log");
  EXPECT_EQ(Camera("HW@CMR", {}), TR_OK);
  EXPECT_TRUE(OnHandset(u"E:\\Photos\\IMG0001.jpg"));
  EXPECT_EQ(Count(RunLog(), "Picture not deleted from the handset: " + kFirstPhoto), 1);
}

}  // namespace
}  // namespace camtest
