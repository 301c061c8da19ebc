// The handset behind the fixture: answers one AT command line (without its
// CR LF) as the phone's factory firmware does, in the usual AT form
// (CR LF, information line, CR LF, then CR LF "OK" CR LF).
//
// Its own answers, when the profile sets no verdict for the line:
//   "AT"                          OK
//   "AT+EGMR=0, 5" (blanks free)  +EGMR: and the serial record in double quotes, OK
//   "AT+EGMR=1,5,\"record\""      stores the record, OK; the next query returns it
//   any other AT+EGMR form        ERROR
//   anything else                 ERROR, as a phone answers a command it lacks
//   an empty line                 nothing
// Verdicts: pass gives the own answer (or OK for a command it lacks) and, when
// it has a text, that text as the information line instead; fail gives ERROR,
// or "+CME ERROR: " and the code when the code is not 0. Only an answered pass
// stores a written record.
#pragma once

#include <string>
#include <vector>

#include "sim_profile.h"
#include "verdict_book.h"

namespace zvsim {

class HandsetModel {
 public:
  explicit HandsetModel(const Profile& profile) : profile_(profile), record_(profile.serialRecord) {}
  Reply Answer(const std::string& line);

  const std::string& Record() const { return record_; }  // what the phone now holds
  const std::vector<std::string>& RecordWrites() const { return writes_; }

 private:
  // The firmware's own commands (self-tests and the file system belong here
  // too); false for a command it lacks.
  bool OwnAnswer(const std::string& line, std::string& reply);

  const Profile& profile_;
  VerdictBook book_;
  std::string record_;
  std::vector<std::string> writes_;
};

}  // namespace zvsim
