/*
 * Turns one AT command line into the phone's reply. A verdict from the book is looked up first;
 * without one, the line runs through a chain of handlers, where returning false passes it on and
 * returning true ends the search, even when the reply is ERROR. Handlers change state as they
 * answer: the record, the files, the character set, the poll and photo counts and the functions
 * switched on. So whether a verdict lets the chain run also decides whether the phone changes.
 */
#include "handset_model.h"

#include <algorithm>
#include <cstdio>

#include "sim_camera.h"

namespace zvsim {
namespace {

const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

std::string Info(const std::string& text) { return "\r\n" + text + "\r\n" + kOk; }

bool StartsWith(const std::string& line, const std::string& head) {
  return line.compare(0, head.size(), head) == 0;
}

// `rest` is exactly one double-quoted UCS2 hex text; false otherwise.
bool QuotedName(const std::string& rest, std::u16string& name) {
  // The length is tested first: front() and back() need a non-empty string, and a lone quote would
  // otherwise pass as both the opening and the closing one.
  if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return false;
  std::string hex = rest.substr(1, rest.size() - 2);
  return hex.find('"') == std::string::npos && FromUcs2Hex(hex, name);
}

}  // namespace

bool HandsetModel::SelfTestAnswer(const std::string& line, std::string& reply) {
  auto flag = [](bool set) { return set ? "1" : "0"; };
  if (line == "AT^ESIMT#") {
    reply = Info(std::string("SIM1:") + flag(profile_.sim1) + ",SIM2:" + flag(profile_.sim2));
  } else if (line == "AT^ESDT#") {
    reply = Info(std::string("TCARD:") + flag(profile_.tcard));
  } else if (line == "AT^ECHARGE#") {
    ++chargePolls_;
    // The current poll is already counted, so a setting of 0 reports charging at once and 2 does
    // so on the third poll. The stop command does not reset the count.
    bool charging = profile_.chargeAfterPolls >= 0 && chargePolls_ > profile_.chargeAfterPolls;
    reply = Info(std::string("CHARGE:") + flag(charging));
  } else if (line == "AT^EBLUTOTH#") {
    reply = Info(profile_.bluetoothFinds ? "Found 1 device 001A7DDA7113" : "No device");
  } else if (line == "AT^ESIMT!#" || line == "AT^ESDT!#" || line == "AT^ECHARGE!#" ||
             line == "AT^EBLUTOTH!#") {
    reply = kOk;
  } else {
    return false;
  }
  return true;
}

bool HandsetModel::SwitchAnswer(const std::string& line, std::string& reply) {
  static const struct {
    const char* line;
    const char* function;
    bool on;
  } switches[] = {
      {"AT^EKLT=7#", "keypad-light", true},    {"AT^EKLT!", "keypad-light", false},
      {"AT^EHSET#", "headset", true},          {"AT^EHSET!#", "headset", false},
      {"AT+EDFT=6,1", "motor", true},          {"AT+EDFT=6,0", "motor", false},
      {"AT^EFLED#", "running-lights", true},   {"AT^EFLED!#", "running-lights", false},
  };
  for (const auto& s : switches) {
    if (line != s.line) continue;
    if (s.on)
      on_.insert(s.function);
    else
      on_.erase(s.function);
    reply = kOk;
    return true;
  }
  return false;
}

bool HandsetModel::CameraAnswer(const std::string& line, std::string& reply) {
  // The fifth character separates the two cameras here: S in AT^ESCAM, C in AT^ECAM. Other lines
  // starting with AT^ES also set this, without effect, as the exact comparisons below turn them
  // away.
  const bool secondary = line.compare(0, 5, "AT^ES") == 0;
  const char* function = secondary ? "secondary-camera" : "camera";
  if (line == "AT^ECAM!#" || line == "AT^ESCAM!#") {
    on_.erase(function);
    reply = kOk;
    return true;
  }
  if (line != "AT^ECAM#" && line != "AT^ESCAM#") return false;
  reply = kError;
  if (!profile_.camera) return true;
  std::string photo = profile_.photoBytes;
  if (photo.empty()) {
    PhotoSpec shot;
    // Without a set scene the first word of the current record is used; a record without a blank
    // is used whole, because find then gives npos.
    shot.scene = profile_.photoScene.empty() ? record_.substr(0, record_.find(' ')) : profile_.photoScene;
    shot.secondary = secondary;
    // photos_ counts stored files, not commands: with photoDisturbed 2 and photoFiles 2, just the
    // first command gives disturbed photos.
    shot.disturbed = photos_ < profile_.photoDisturbed;
    photo = TakePhoto(shot);
    if (photo.empty()) return true;
  }
  if (!profile_.photoEndMarker && photo.size() >= 2) photo.resize(photo.size() - 2);
  // The folder, and its drive, appear with the first photo.
  if (!profile_.photoFolder.empty()) files_.AddDrive(static_cast<char>(profile_.photoFolder[0]), 0);
  files_.AddFolder(profile_.photoFolder);
  for (int copy = 0; copy < std::max(profile_.photoFiles, 1); ++copy) {
    char name[32];
    std::snprintf(name, sizeof name, "\\IMG%04d.jpg", photos_ + 1);
    std::u16string path = profile_.photoFolder;
    for (const char* c = name; *c; ++c) path += static_cast<char16_t>(*c);
    // A file that cannot be stored ends the command with ERROR; copies stored before it stay, and
    // its number is used again for the next photo.
    if (!files_.AddFile(path, photo, static_cast<long long>(photo.size()))) return true;
    ++photos_;
  }
  on_.insert(function);
  reply = kOk;
  return true;
}

bool HandsetModel::SilentRead(const std::string& line) {
  if (!profile_.firstReadSilent || line.compare(0, 8, "AT+EFSR=") != 0) return false;
  // An empty firstRead_ means no read yet; the stored line is never empty, as it starts with the
  // command. Reading another name is answered normally.
  if (firstRead_.empty()) firstRead_ = line;
  return line == firstRead_;
}

bool HandsetModel::FileAnswer(const std::string& line, std::string& reply) {
  reply = kError;
  if (StartsWith(line, "AT+CSCS")) {
    std::string rest = line.substr(7);
    if (rest == "?") {
      reply = Info("+CSCS: \"" + charset_ + "\"");
    } else {
      for (const char* set : {"UCS2", "IRA", "GSM"})
        if (rest == std::string("=\"") + set + "\"") {
          charset_ = set;
          reply = kOk;
        }
    }
    return true;
  }
  if (line == "AT+ESUO=3" || line == "AT+ESUO=4") {
    reply = kOk;
    return true;
  }
  if (StartsWith(line, "AT+EFS=")) {
    std::string code = line.substr(7);
    long long space = 0;
    // Two-digit codes compare as text in the same order as numbers; the length test keeps out a
    // single 7, which sorts between 65 and 90. Code 67 becomes the drive letter C.
    if (code.size() == 2 && code >= "65" && code <= "90" &&
        files_.FreeSpace(static_cast<char>(std::stoi(code)), space))
      reply = Info("+EFS: " + std::to_string(space));
    return true;
  }
  if (!StartsWith(line, "AT+EFS")) return false;
  // Names travel in UCS2 hex only once the phone reads them so.
  const bool ucs2 = charset_ == "UCS2";
  std::u16string name;
  std::string lines;
  if (line == "AT+EFSL") {
    if (ucs2 && files_.ListRoot(lines)) reply = "\r\n" + lines + kOk;
  } else if (StartsWith(line, "AT+EFSL=")) {
    if (ucs2 && QuotedName(line.substr(8), name) && files_.List(name, lines))
      reply = "\r\n" + lines + kOk;
  } else if (StartsWith(line, "AT+EFSF=") && line.size() > 10 && line[9] == ',') {
    // Index 8 holds the operation, 9 the comma and 10 the opening quote of the name; the length
    // test above makes these reads valid.
    bool done = false;
    if (ucs2 && QuotedName(line.substr(10), name)) {
      switch (line[8]) {
        case '0': done = files_.CreateFolder(name); break;
        case '1': done = files_.RemoveFolder(name); break;
        case '2': done = files_.Enter(name); break;
        default: break;
      }
    }
    if (done) reply = kOk;
  } else if (StartsWith(line, "AT+EFSR=")) {
    if (ucs2 && QuotedName(line.substr(8), name) && files_.Read(name, lines))
      reply = "\r\n" + lines + kOk;
  } else if (StartsWith(line, "AT+EFSD=")) {
    if (ucs2 && QuotedName(line.substr(8), name) && files_.Delete(name)) reply = kOk;
  }
  return true;
}

bool HandsetModel::OwnAnswer(const std::string& line, std::string& reply) {
  if (line == "AT" || line == "ATE0" || line == "ATE1") {
    reply = kOk;
    return true;
  }
  if (SelfTestAnswer(line, reply) || SwitchAnswer(line, reply) || CameraAnswer(line, reply) ||
      FileAnswer(line, reply))
    return true;
  static const std::string egmr = "AT+EGMR=";
  if (line.compare(0, egmr.size(), egmr) == 0) {
    // Operation, record number, then for a write the quoted record.
    std::string args = line.substr(egmr.size());
    size_t c1 = args.find(',');
    // For 1,5,"record" c1 is 1 and c2 is 3; further commas belong to the record.
    size_t c2 = c1 == std::string::npos ? std::string::npos : args.find(',', c1 + 1);
    std::string op = Trim(args.substr(0, c1));
    std::string id = c1 == std::string::npos
                         ? ""
                         : Trim(args.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1));
    reply = kError;
    if (op == "0" && id == "5" && c2 == std::string::npos) {
      reply = "\r\n+EGMR: \"" + record_ + "\"\r\n" + kOk;
    } else if (op == "1" && id == "5" && c2 != std::string::npos) {
      std::string data = Trim(args.substr(c2 + 1));
      if (data.size() >= 2 && data.front() == '"' && data.back() == '"') {
        record_ = data.substr(1, data.size() - 2);
        writes_.push_back(record_);
        reply = kOk;
      }
    }
    return true;
  }
  return false;
}

Reply HandsetModel::Answer(const std::string& line) {
  if (line.empty()) return Reply::None();
  const Verdict* v = nullptr;
  // The whole line is tried first, then the part before its first quote, so a verdict for AT+EFSR=
  // covers reads of whichever file is named.
  if (book_.Has(profile_.handset, line)) {
    v = book_.Next(profile_.handset, line);
  } else {
    size_t quote = line.find('"');
    if (quote != std::string::npos) v = book_.Next(profile_.handset, line.substr(0, quote));
  }
  std::string own;
  // A verdict takes precedence: a read it answers is not noted as the first read.
  if (!v && SilentRead(line)) return Reply::None();
  if (!v) {
    if (!OwnAnswer(line, own)) own = kError;
    return Reply::Bytes(own);
  }
  switch (v->kind) {
    case Verdict::Kind::Pass:
      // The own answer is built even when a text replaces it, because building it stores the
      // record or changes the files.
      if (!OwnAnswer(line, own)) own = kOk;
      if (!v->text.empty()) own = "\r\n" + v->text + "\r\n" + kOk;
      return Reply::Bytes(own, v->delayMs);
    // Failure does not call OwnAnswer, so a refused write leaves the record as it was.
    case Verdict::Kind::Fail:
      return Reply::Bytes(v->code == 0 ? std::string(kError)
                                       : "\r\n+CME ERROR: " + std::to_string(v->code) + "\r\n",
                          v->delayMs);
    case Verdict::Kind::Raw:
    {
      Reply r = Reply::Bytes(v->raw, v->delayMs);
      r.dripMs = v->dripMs;
      r.pieces = v->pieces;
      return r;
    }
    case Verdict::Kind::Silent:
      break;
  }
  return Reply::None();
}

}  // namespace zvsim
