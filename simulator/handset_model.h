// The handset behind the fixture: answers one AT command line (without its
// CR LF) as the phone's factory firmware does, in the usual AT form
// (CR LF, information line, CR LF, then CR LF "OK" CR LF).
//
// Its own answers, when the profile sets no verdict for the line:
//   "AT", "ATE0", "ATE1"          OK (echo is never on)
//   "AT+EGMR=0, 5" (blanks free)  +EGMR: and the serial record in double quotes, OK
//   "AT+EGMR=1,5,\"record\""      stores the record, OK; the next query returns it
//   any other AT+EGMR form        ERROR
//   self-tests, from the profile's settings:
//     "AT^ESIMT#"                 "SIM1:f,SIM2:f" (f 1 for a card in the slot, else 0), OK
//     "AT^ESDT#"                  "TCARD:f", OK
//     "AT^ECHARGE#"               "CHARGE:0" for the first chargeAfterPolls polls, then
//                                 "CHARGE:1" (never with a negative count), OK
//     "AT^EBLUTOTH#"              "Found 1 device 001A7DDA7113" or "No device", OK
//     each with "!" before "#"    (the self-test's stop) OK
//   "AT+CSCS=\"UCS2\"" (or IRA, GSM)   selects the character set, OK; "AT+CSCS?" tells it
//   "AT+ESUO=3", "AT+ESUO=4"      OK (file access begins, ends)
//   file system (sim_file_system.h), names in UCS2 hex, only once the character
//   set is UCS2 (ERROR before):
//     "AT+EFSL"                   the drives, OK
//     "AT+EFSL=\"path\""          the folder's entries, OK
//     "AT+EFSF=0|1|2,\"path\""    make, remove (when empty), enter a folder: OK
//     "AT+EFSR=\"name\""          the file's bytes as quoted hex runs, OK
//     "AT+EFSD=\"name\""          removes the file, OK
//     what names nothing there    ERROR
//   "AT+EFS=NN"                   "+EFS: " and the free space of drive NN (67 is C), OK
//   switches of what the operator judges, each OK (and remembered, SwitchedOn):
//     "AT^EKLT=7#" / "AT^EKLT!"   keypad light on / off ("keypad-light")
//     "AT^EHSET#" / "AT^EHSET!#"  headset mode, which also lights the torch ("headset")
//     "AT+EDFT=6,1" / "AT+EDFT=6,0"   motor on / off ("motor")
//     "AT^EFLED#" / "AT^EFLED!#"  running lights on / off ("running-lights")
//   cameras ("camera", "secondary-camera"):
//     "AT^ECAM#", "AT^ESCAM#"     takes a photo (sim_camera.h) into the profile's photo
//                                 folder as IMGnnnn.jpg (made when missing), OK; ERROR
//                                 with the camera off
//     "AT^ECAM!#", "AT^ESCAM!#"   the camera off again, OK
//   with first-read-silent, the first file read (and every retry of it) gets no answer
//   anything else                 ERROR, as a phone answers a command it lacks
//   an empty line                 nothing
// Verdicts: pass gives the own answer (or OK for a command it lacks) and, when
// it has a text, that text as the information line instead; fail gives ERROR,
// or "+CME ERROR: " and the code when the code is not 0. Only an answered pass
// stores a written record or changes the file system.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "sim_file_system.h"
#include "sim_profile.h"
#include "verdict_book.h"

namespace zvsim {

class HandsetModel {
 public:
  explicit HandsetModel(const Profile& profile)
      : profile_(profile), record_(profile.serialRecord), files_(profile) {}
  Reply Answer(const std::string& line);

  const std::string& Record() const { return record_; }  // what the phone now holds
  void SetRecord(std::string record) { record_ = std::move(record); }
  VerdictBook& Book() { return book_; }
  const VerdictBook& Book() const { return book_; }
  const std::vector<std::string>& RecordWrites() const { return writes_; }
  // The functions switched on and not yet off again.
  const std::set<std::string>& SwitchedOn() const { return on_; }
  int PhotosTaken() const { return photos_; }
  SimFileSystem& Files() { return files_; }
  const SimFileSystem& Files() const { return files_; }

 private:
  // The firmware's own commands; false for a command it lacks.
  bool OwnAnswer(const std::string& line, std::string& reply);
  bool SelfTestAnswer(const std::string& line, std::string& reply);
  bool FileAnswer(const std::string& line, std::string& reply);
  bool SwitchAnswer(const std::string& line, std::string& reply);
  bool CameraAnswer(const std::string& line, std::string& reply);
  bool SilentRead(const std::string& line);

  const Profile& profile_;
  VerdictBook book_;
  std::string record_;
  std::vector<std::string> writes_;
  SimFileSystem files_;
  std::string charset_ = "IRA";
  int chargePolls_ = 0;
  std::set<std::string> on_;
  int photos_ = 0;
  std::string firstRead_;  // the line of the first file read, once there was one
};

}  // namespace zvsim
