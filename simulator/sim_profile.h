// How a simulated fixture and its handset behave: the controller's version
// and device ID, whether it checks the session start request, the handset's
// serial record, self-test answers and file system, and per-request
// verdicts (which pins fail, what stays silent, what comes late). Tests
// build profiles in code; the station and the demo read them from a small
// text file (format in README.md).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim_types.h"

namespace zvsim {

// The serial query exactly as the station sends it.
constexpr const char* kSerialQuery = "AT+EGMR=0, 5";

// A drive of the handset and the free space "AT+EFS=" reports for it.
struct DriveSpec {
  char letter;  // "C" to "Z"
  long long freeSpace;
};

// A folder or a file of the handset, by its absolute path.
struct FileSpec {
  std::u16string path;
  bool folder;
  std::string bytes;  // a file's content; zero bytes up to `size` when shorter
  long long size;     // a file's listed size
};

// A request's verdicts are used in order: each answers `times` requests, and
// one with `times` 0 answers all the rest. When they are used up, or none is
// set, the device gives its own answer.
using Verdicts = std::vector<Verdict>;

// How the simulated operator answers one question (sim_operator.h).
struct OperatorAnswer {
  enum class Kind {
    Observe,  // as a person would: yes when what the question asks about is so
    Yes,      // the first button ("是", "成功")
    No,       // the second button ("否", "失败")
    Close,    // the window's close box
  };
  Kind kind = Kind::Observe;
  uint32_t delayMs = 0;  // the answer comes this long after the question
  int times = 0;         // answers this many questions, then the next one applies; 0: all

  static OperatorAnswer Of(Kind kind, uint32_t delayMs = 0, int times = 0) {
    OperatorAnswer a;
    a.kind = kind;
    a.delayMs = delayMs;
    a.times = times;
    return a;
  }
};
using OperatorAnswers = std::vector<OperatorAnswer>;

struct Profile {
  // Fixture controller.
  std::string controllerVersion = "V1.02.3";  // the "HW@GETVER" answer
  std::string deviceId = "FX0001";            // quoted in the "HW@GETID" answer
  bool checkAuth = true;  // refuse "HW@INIT" whose authentication field is not ours
  bool checkTags = true;  // refuse requests whose parameter tags are malformed
  // How long both devices take over their own answers (a real controller and
  // phone are never instant); a verdict's own delay replaces it.
  uint32_t answerDelayMs = 0;
  std::map<std::string, Verdicts> controller;  // by the request's command word ("HW@KBD")

  // Handset.
  std::string serialRecord = "ZV00000001 BARCODE";  // answered to the serial query
  // Its factory self-tests, as it answers them itself (handset_model.h).
  bool sim1 = true;             // a card in slot 1
  bool sim2 = true;             // a card in slot 2
  bool tcard = true;            // a memory card
  int chargeAfterPolls = 0;     // charge polls that still report no charger; negative: never
  bool bluetoothFinds = true;   // the Bluetooth scan finds a device
  // Its file system, built in this order: drives, then the folders and files
  // (parents made as needed; a drive named by a path alone has no free space).
  std::vector<DriveSpec> drives;
  std::vector<FileSpec> files;
  // By the exact line, else by the line up to its first double quote (so
  // "AT+EGMR=1,5," covers every write-back of the serial record).
  std::map<std::string, Verdicts> handset;

  // Its cameras: "AT^ECAM#" (main) and "AT^ESCAM#" (secondary) take a photo,
  // a JPEG file, into `photoFolder` (made when missing, after the profile's
  // own drives and folders). The picture shows `photoScene`: handsets with
  // the same scene take the same photo with the same camera; without one the
  // scene is the handset's serial number, so every handset's photo differs.
  bool camera = true;                          // off: the camera commands answer ERROR
  std::u16string photoFolder = u"E:\\Photos";
  std::string photoScene;
  int photoDisturbed = 0;      // the first N photos are of a disturbed scene (dust on the lens)
  std::string photoBytes;      // not empty: every photo is exactly these bytes
  bool photoEndMarker = true;  // off: the photo's JPEG stream lacks its final FF D9
  bool firstReadSilent = false;  // the first file the station reads is never answered
  int photoFiles = 1;  // files each shot stores, numbered on (a camera that keeps a copy)

  // The operator at the station while this handset is tested, by question
  // name (sim_operator.h: "keypad-light", ..., "picture"); a question without
  // answers here is observed.
  std::map<std::string, OperatorAnswers> operatorAnswers;

  Profile& Operator(const std::string& question, OperatorAnswers answers) {
    operatorAnswers[question] = std::move(answers);
    return *this;
  }
  Profile& Controller(const std::string& word, Verdict v) {
    controller[word] = {v};
    return *this;
  }
  Profile& Controller(const std::string& word, Verdicts v) {
    controller[word] = std::move(v);
    return *this;
  }
  Profile& Handset(const std::string& key, Verdict v) {
    handset[key] = {v};
    return *this;
  }
  Profile& Handset(const std::string& key, Verdicts v) {
    handset[key] = std::move(v);
    return *this;
  }
  // The file system. Paths are absolute, "E:\\Music\\song.mp3".
  Profile& Drive(char letter, long long freeSpace) {
    drives.push_back({letter, freeSpace});
    return *this;
  }
  Profile& Folder(std::u16string path) {
    files.push_back({std::move(path), true, "", 0});
    return *this;
  }
  // A file of `size` bytes, all zero.
  Profile& File(std::u16string path, long long size) {
    files.push_back({std::move(path), false, "", size});
    return *this;
  }
  Profile& FileBytes(std::u16string path, std::string bytes) {
    long long size = static_cast<long long>(bytes.size());
    files.push_back({std::move(path), false, std::move(bytes), size});
    return *this;
  }
  // The controller turns away the first `times` session start requests
  // (by default with status 1, as a fixture that is not ready yet).
  Profile& RefuseInit(int times, Verdict refusal = Verdict::Fail(1)) {
    return Controller("HW@INIT", refusal.Times(times));
  }
};

// Every request the station sends to the fixture controller.
bool IsFixtureRequest(const std::string& word);

// Reads profile text over `profile` (which keeps what the text does not
// set). False with "line N: ..." in `error` when the text is not valid;
// `profile` is then unchanged.
bool ParseProfile(const std::string& text, Profile& profile, std::string& error);
// The same from a file; errors start with the file's path.
bool LoadProfileFile(const std::string& path, Profile& profile, std::string& error);

}  // namespace zvsim
