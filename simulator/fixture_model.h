// The fixture controller: answers one request line (without its CR LF) the
// way the fixture's microcontroller does.
//
// Its own answers, when the profile sets no verdict for the request:
//   "HW@GETVER"            the version, CR LF, "OK" CR LF
//   "HW@GETID"             "OK", a blank, the device ID in double quotes, CR LF
//   any other request of the station's set   "OK" CR LF
//   "INVALID_CMD", an unknown word   ERROR NO.0400 "INVALID_CMD": status 4 is the
//                          controller's "illegal command"; the station sends
//                          "INVALID_CMD" on purpose to clear the controller's
//                          line and ignores the answer
//   an empty line          nothing
//   "HW@KLTON", "HW@KLTOFF"  "OK": the keypad's three-colour light on / off,
//                          remembered ("three-colour-light", SwitchedOn)
// A failure reply is "ERROR NO." + status (2 digits) + value length (2 digits)
// + value (hexadecimal) + optionally a blank and a quoted text, CR LF. A pass
// verdict with a text answers "OK" + a blank + the quoted text (the touch
// screen's report).
//
// Before any verdict, malformed requests are turned away (these do not use
// up a verdict): an "HW@INIT" whose authentication field is not the station's
// gets ERROR NO.0400 "AUTH FAIL" (with the check on); a request whose
// parameter tags are unknown, out of order, missing or of the wrong form gets
// ERROR NO.0500 "BAD PARAM" (with the tag check on).
#pragma once

#include <set>
#include <string>

#include "sim_profile.h"
#include "verdict_book.h"

namespace zvsim {

class FixtureModel {
 public:
  explicit FixtureModel(const Profile& profile) : profile_(profile) {}
  Reply Answer(const std::string& line);
  // The functions switched on and not yet off again.
  const std::set<std::string>& SwitchedOn() const { return on_; }
  VerdictBook& Book() { return book_; }
  const VerdictBook& Book() const { return book_; }

 private:
  std::string OwnAnswer(const std::string& word, const std::string& text) const;
  const Profile& profile_;
  void Switch(const std::string& word);
  VerdictBook book_;
  std::set<std::string> on_;
};

}  // namespace zvsim
