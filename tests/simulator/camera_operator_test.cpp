// The simulated switches, cameras and operator: what each command switches,
// the photos the cameras take and how the handset serves them, the profile
// settings for their failures, and how the operator answers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "sim_camera.h"
#include "sim_core.h"
#include "sim_file_system.h"
#include "sim_operator.h"
#include "support/temp_dir.h"

namespace {

using zvsim::OperatorAnswer;
using zvsim::Path;
using zvsim::Profile;
using zvsim::Simulator;
using zvsim::Ucs2Hex;
using zvsim::Verdict;
using Kind = zvsim::OperatorAnswer::Kind;
using Names = std::set<std::string>;

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

// Feeds one command straight into the simulator at time 0, with no station in between. A silent
// reply becomes "<silent>", so a test can tell it from a reply with no bytes.
std::string Say(Simulator& sim, const std::string& line, Path path = Path::Handset) {
  zvsim::Reply r = sim.Handle(line, path, 0);
  return r.silent ? "<silent>" : r.bytes;
}

// Every "+EFSR:" run of a read reply, as bytes.
std::string ReadBytes(const std::string& reply) {
  std::string hex;
  // Quotes are taken in pairs: q moves to the closing quote, and the next search starts behind it,
  // so the text between two runs is never read as hex. A reply without quotes, such as an error,
  // gives no bytes.
  for (size_t q = reply.find('"'); q != std::string::npos; q = reply.find('"', q + 1)) {
    size_t end = reply.find('"', q + 1);
    hex += reply.substr(q + 1, end - q - 1);
    q = end;
  }
  std::string bytes;
  // Two digits make one byte, so "FFD8" becomes the bytes FF and D8. A single digit left at the
  // end is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Takes a photo with `camera` and reads it back as the station would.
struct Shot {
  std::string cameraReply;
  std::string readReply;
  std::string bytes;
};
// `number` must be the photo's place in this simulator's count, since the file name is built from
// it: the second photo is IMG0002.jpg. The order of commands matters too: names are sent as UCS2
// hex, so the character set comes first, and the read gives a bare file name, so the folder must
// be entered before it. Nothing is checked here; a failed step shows in the returned replies.
Shot Photograph(Simulator& sim, const std::string& camera = "AT^ECAM#", int number = 1) {
  Shot s;
  s.cameraReply = Say(sim, camera);
  Say(sim, "AT+CSCS=\"UCS2\"");
  Say(sim, "AT+EFSF=2,\"" + Ucs2Hex(sim.profile().photoFolder) + "\"");
  char name[16];
  std::snprintf(name, sizeof name, "IMG%04d.jpg", number);
  // The name is plain ASCII, so widening it char by char gives correct UTF-16.
  std::u16string u(name, name + std::strlen(name));
  s.readReply = Say(sim, "AT+EFSR=\"" + Ucs2Hex(u) + "\"");
  s.bytes = ReadBytes(s.readReply);
  return s;
}

TEST(SimSwitches, EachCommandSwitchesItsFunctionExactly) {
  const struct {
    const char* on;
    const char* off;
    const char* function;
    Path path;
  } cases[] = {
      {"AT^EKLT=7#", "AT^EKLT!", "keypad-light", Path::Handset},
      {"AT^EHSET#", "AT^EHSET!#", "headset", Path::Handset},
      {"AT+EDFT=6,1", "AT+EDFT=6,0", "motor", Path::Handset},
      {"AT^EFLED#", "AT^EFLED!#", "running-lights", Path::Handset},
      {"HW@KLTON", "HW@KLTOFF", "three-colour-light", Path::Controller},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // A new simulator for each row, so that the set of functions switched on can be compared as a
    // whole: a command that also switched something else would fail here.
    Simulator sim;
    // The handset puts a CR LF before its OK as well as after it; the controller only puts one
    // after.
    EXPECT_EQ(Say(sim, c.on, c.path), c.path == Path::Handset ? kOk : "OK\r\n");
    EXPECT_EQ(sim.SwitchedOn(), Names{c.function});
    EXPECT_EQ(Say(sim, c.off, c.path), c.path == Path::Handset ? kOk : "OK\r\n");
    EXPECT_TRUE(sim.SwitchedOn().empty());
  }
  // Near misses switch nothing: the firmware knows its commands byte for byte.
  Simulator sim;
  // Each of these is a valid command with its final "#" missing or one too many. The commands do
  // not agree on that ending: "AT^EKLT!" has none, while "AT^EHSET!#" needs it.
  for (const char* wrong : {"AT^EKLT!#", "AT^EKLT=7", "AT+EDFT=6,1#", "AT^EHSET!", "AT^EFLED"})
    EXPECT_EQ(Say(sim, wrong), kError) << wrong;
  EXPECT_TRUE(sim.SwitchedOn().empty());
}

TEST(SimSwitches, ARefusedSwitchChangesNothing) {
  // Neither verdict has a count, so it holds for every such request. It stands in for the
  // command's own handling, which is why no function is switched on.
  Simulator sim(Profile().Handset("AT^EKLT=7#", Verdict::Fail(0)).Controller("HW@KLTON", Verdict::Silent()));
  EXPECT_EQ(Say(sim, "AT^EKLT=7#"), kError);
  EXPECT_EQ(Say(sim, "HW@KLTON", Path::Controller), "<silent>");
  EXPECT_TRUE(sim.SwitchedOn().empty());
}

TEST(SimCamera, PhotosAreWholeJpegsThatFitTheReplyArea) {
  for (const char* camera : {"AT^ECAM#", "AT^ESCAM#"}) {
    SCOPED_TRACE(camera);
    Simulator sim;
    Shot s = Photograph(sim, camera);
    EXPECT_EQ(s.cameraReply, kOk);
    // Fatal on purpose: the substr calls below subtract 2 from the size, which would wrap round on
    // an empty photo.
    ASSERT_GT(s.bytes.size(), 1000u);
    EXPECT_EQ(s.bytes.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(s.bytes.substr(s.bytes.size() - 2), "\xFF\xD9");
    EXPECT_TRUE(zvsim::DecodesAsJpeg(s.bytes));
    // The limit is on the reply, not the photo. Every byte costs two hex digits, so the photo
    // itself has to stay below about 40 KB.
    EXPECT_LT(s.readReply.size(), 81919u);
    EXPECT_EQ(sim.PhotosTaken(), 1);
    // The stop command is the start command with "!" before its last character: "AT^ECAM#" becomes
    // "AT^ECAM!#".
    EXPECT_EQ(Say(sim, std::string(camera).insert(std::strlen(camera) - 1, "!")), kOk);
    EXPECT_TRUE(sim.SwitchedOn().empty());
  }
}

TEST(SimCamera, ThePhotoDependsOnSceneHandsetAndCamera) {
  // Each call uses a new simulator and reads its first photo, so two results can differ only
  // through the arguments. Comparing them byte for byte relies on the same settings giving the
  // same photo.
  auto photo = [](const std::string& record, const std::string& scene, const char* camera,
                  int disturbed = 0) {
    Profile p;
    p.serialRecord = record;
    p.photoScene = scene;
    p.photoDisturbed = disturbed;
    Simulator sim(p);
    return Photograph(sim, camera).bytes;
  };
  const std::string a = photo("SN01 X", "", "AT^ECAM#");
  EXPECT_EQ(a, photo("SN01 Y", "", "AT^ECAM#"));   // the serial number is the scene
  EXPECT_NE(a, photo("SN02 X", "", "AT^ECAM#"));   // another handset
  EXPECT_NE(a, photo("SN01 X", "", "AT^ESCAM#"));  // the other camera
  // A scene set in the profile takes the place of the one drawn from the serial record, so the
  // handset no longer matters.
  const std::string chart = photo("SN01 X", "chart", "AT^ECAM#");
  EXPECT_EQ(chart, photo("SN02 X", "chart", "AT^ECAM#"));  // one scene, one photo
  EXPECT_NE(chart, a);
  EXPECT_NE(chart, photo("SN02 X", "chart", "AT^ECAM#", 1));  // dust on the lens
}

TEST(SimCamera, TheHandsetKeepsDeletesAndCountsItsPhotos) {
  Simulator sim;
  Photograph(sim);
  Say(sim, "AT^ECAM!#");
  Photograph(sim, "AT^ECAM#", 2);
  // This object is filled before the delete below; the check after the delete has to ask the
  // simulator again.
  zvsim::SimFileSystem files = sim.Files();
  EXPECT_TRUE(files.Exists(u"E:\\Photos\\IMG0001.jpg"));
  EXPECT_TRUE(files.Exists(u"E:\\Photos\\IMG0002.jpg"));
  // A bare name is enough because Photograph has already entered the photo folder.
  EXPECT_EQ(Say(sim, "AT+EFSD=\"" + Ucs2Hex(u"IMG0001.jpg") + "\""), kOk);
  EXPECT_FALSE(sim.Files().Exists(u"E:\\Photos\\IMG0001.jpg"));
  EXPECT_EQ(Say(sim, "AT+EFSD=\"" + Ucs2Hex(u"IMG0001.jpg") + "\""), kError);
}

TEST(SimCamera, ProfileSettingsForTheFailures) {
  zvtest::TempDir dir;
  const std::string reference = "ref.jpg";  // in the test's folder
  std::ofstream(reference, std::ios::binary) << "\xFF\xD8 given \xFF\xD9";
  std::string error;
  Profile p;
  // Backslashes are escaped twice, once for C++ and once for the profile text: four in this source
  // are two in the profile and one in the folder's name. The photo file is read while parsing, so
  // its content is already in photoBytes afterwards.
  ASSERT_TRUE(zvsim::ParseProfile("camera = off\nphoto-end = off\nfirst-read = silent\n"
                                  "photo-folder = \"C:\\\\DCIM\\\\Photo\"\nphoto-scene = chart\n"
                                  "photo-disturbed = 2\nphoto-file = \"" + reference + "\"\n",
                                  p, error))
      << error;
  EXPECT_FALSE(p.camera);
  EXPECT_FALSE(p.photoEndMarker);
  EXPECT_TRUE(p.firstReadSilent);
  EXPECT_EQ(p.photoFolder, u"C:\\DCIM\\Photo");
  EXPECT_EQ(p.photoScene, "chart");
  EXPECT_EQ(p.photoDisturbed, 2);
  EXPECT_EQ(p.photoBytes, "\xFF\xD8 given \xFF\xD9");

  {
    Profile off;
    off.camera = false;
    Simulator broken(off);
    EXPECT_EQ(Say(broken, "AT^ECAM#"), kError);
    EXPECT_EQ(broken.PhotosTaken(), 0);
  }
  {
    Profile cut;
    cut.photoEndMarker = false;
    Simulator sim(cut);
    std::string bytes = Photograph(sim).bytes;
    EXPECT_NE(bytes.substr(bytes.size() - 2), "\xFF\xD9");
    EXPECT_FALSE(zvsim::DecodesAsJpeg(bytes));
  }
  {
    Profile given;
    // These bytes carry the two JPEG markers but no picture. The camera hands them out unchanged,
    // without checking that they decode.
    given.photoBytes = "\xFF\xD8 given \xFF\xD9";
    Simulator sim(given);
    EXPECT_EQ(Photograph(sim).bytes, given.photoBytes);
  }
  {
    Profile silent;
    silent.firstReadSilent = true;
    Simulator sim(silent);
    // The silence belongs to the first photo read, not to one command: asking for IMG0001 again
    // stays silent, while IMG0002 is answered. The later reads can be sent directly because the
    // character set and folder are still in force.
    Shot s = Photograph(sim);
    EXPECT_EQ(s.readReply, "<silent>");
    EXPECT_EQ(Say(sim, "AT+EFSR=\"" + Ucs2Hex(u"IMG0001.jpg") + "\""), "<silent>");  // its retries too
    Say(sim, "AT^ECAM#");
    EXPECT_NE(Say(sim, "AT+EFSR=\"" + Ucs2Hex(u"IMG0002.jpg") + "\"").find("+EFSR: \"FFD8"),
              std::string::npos);
  }
  for (const char* bad : {"camera = maybe", "first-read = late", "photo-disturbed = -1",
                          "photo-file = \"/nonexistent/ref.jpg\"", "photo-folder = Photos"}) {
    Profile q;
    EXPECT_FALSE(zvsim::ParseProfile(bad, q, error)) << bad;
  }
}

TEST(SimOperator, ObservesWhatIsSwitchedOnAndThePicture) {
  zvtest::TempDir dir;
  Simulator sim;
  zvsim::SimOperator op(sim, nullptr);
  const zvsim::KnownQuestion& motor = zvsim::kKnownQuestions[4];
  // Guards the fixed index above: if the table of questions is reordered, the test stops here
  // rather than asking about something else.
  ASSERT_STREQ(motor.name, "motor");
  EXPECT_EQ(op.Answer(0, motor.text), zvsim::kAnswerNo);
  Say(sim, "AT+EDFT=6,1");
  EXPECT_EQ(op.Answer(0, motor.text), zvsim::kAnswerYes);
  EXPECT_EQ(op.Answer(0, zvsim::kKnownQuestions[3].text), zvsim::kAnswerYes);  // the Hall sensor
  // A text that matches no known question is answered no, and still counts among the questions
  // recorded.
  EXPECT_EQ(op.Answer(0, "what?"), zvsim::kAnswerNo);

  const std::string good = (dir.path() / "good.jpg").string(), bad = (dir.path() / "bad.jpg").string();
  std::ofstream(good, std::ios::binary) << zvsim::TakePhoto({"chart", false, false});
  // Both markers are present but nothing lies between them, so a no here shows that the operator
  // decodes the picture instead of looking at its ends.
  std::ofstream(bad, std::ios::binary) << "\xFF\xD8\xFF\xD9";
  EXPECT_EQ(op.Answer(1, good), zvsim::kAnswerYes);
  EXPECT_EQ(op.Answer(1, bad), zvsim::kAnswerNo);
  EXPECT_EQ(op.Answer(1, (dir.path() / "missing.jpg").string()), zvsim::kAnswerNo);
  // Seven calls were made: motor twice, the Hall sensor, the unknown text and three pictures.
  // Index 4 is therefore the first picture.
  ASSERT_EQ(op.Questions().size(), 7u);
  EXPECT_EQ(op.Questions()[0].name, "motor");
  EXPECT_EQ(op.Questions()[4].name, "picture");
}

TEST(SimOperator, ScriptsAnswerInOrderAfterTheirDelay) {
  Profile p;
  std::string error;
  // The first answer is used once, after 700 ms; "no" has no count and repeats from then on.
  ASSERT_TRUE(zvsim::ParseProfile("operator hall = close delay 700 times 1, no\n"
                                  "operator picture = yes\n",
                                  p, error))
      << error;
  Simulator sim(p);
  std::vector<uint32_t> pauses;
  zvsim::SimOperator op(sim, [&](uint32_t ms) { pauses.push_back(ms); });
  const char* hall = zvsim::kKnownQuestions[3].text;
  EXPECT_EQ(op.Answer(0, hall), zvsim::kAnswerClosed);
  EXPECT_EQ(op.Answer(0, hall), zvsim::kAnswerNo);
  EXPECT_EQ(op.Answer(0, hall), zvsim::kAnswerNo);
  // No such file exists, so the yes can only come from the script: a scripted answer replaces
  // looking at the picture.
  EXPECT_EQ(op.Answer(1, "/no/such/picture"), zvsim::kAnswerYes);
  // Three Hall answers and one picture gave a single pause, so an answer without a delay does not
  // call the pause function at all.
  EXPECT_EQ(pauses, std::vector<uint32_t>{700});
  // A test's own script comes first.
  op.Script("hall", {OperatorAnswer::Of(Kind::Yes, 5000)});
  EXPECT_EQ(zvsim::SimOperator::Handler(&op, 0, hall), zvsim::kAnswerYes);
  EXPECT_EQ(pauses.back(), 5000u);
  // In order: an unknown question, an unknown answer, an answer placed behind one that has no
  // count, and a delay without its number.
  for (const char* bad : {"operator sofa = yes", "operator hall = maybe", "operator hall = yes, no",
                          "operator hall = yes delay"}) {
    Profile q;
    EXPECT_FALSE(zvsim::ParseProfile(bad, q, error)) << bad;
  }
}

}  // namespace
