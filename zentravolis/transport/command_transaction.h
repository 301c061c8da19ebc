// Command transactions: write one command line, then poll the accumulated
// reply until it shows a verdict or the time runs out.
#pragma once

#include <cstddef>
#include <string>

#include "host/host.h"
#include "kinds/item_contract.h"
#include "platform/zv_station.h"

namespace transport {

enum AtOutcome { AT_OK = 0, AT_ERROR = -1, AT_TIMEOUT = -2, AT_SENDFAIL = -3 };

constexpr size_t kAtWorkBufferSize = ZV_REPLY_AREA_SIZE;
constexpr size_t kAtExWorkBufferSize = 8198;
constexpr unsigned int kAtPollMs = 100;
constexpr unsigned int kAtExPollMs = 800;
constexpr int kRetryAttempts = 5;
constexpr unsigned int kRetryPauseMs = 200;
// After a time-out the device may still answer: before the next command on
// that port (a retry included) the owed replies must have come, or the line
// must have been quiet this long (what arrives is read and dropped), but the
// wait never lasts longer than the bound.
constexpr unsigned int kSettleQuietMs = 500;
constexpr unsigned int kSettleMaxMs = 2000;

// The one judge of the replies to the plug-in's own requests, line by line:
// a line is complete at CR LF; a line that holds "ERROR" is a failure
// whatever else it holds ("+CME ERROR: NOK", a fixture's ERROR "LOOK"); a
// line that is just "K" passes (a device that lost the 'O'). "OK" passes only
// as a word of its own, never inside one ("BOOK", "NOK"): the fixture
// controller puts it in a line with its text (OK "X=10 Y=20"); the handset's
// final result is a line of its own, so its information lines ("+EGMR: ...")
// never decide. The first line that decides is the reply's verdict.
enum class ReplyForm { Fixture, Handset };
constexpr int kNoVerdict = 1;  // the line does not decide
int JudgeReplyLine(const char* line, size_t len, ReplyForm form);

// The judge over a reply as it grows: each Look sees the whole text so far
// and judges only the lines completed since the last one.
class ReplyJudge {
 public:
  explicit ReplyJudge(ReplyForm form) : form_(form) {}
  // AT_OK, AT_ERROR or kNoVerdict.
  int Look(const char* text, size_t len);
  // The deciding line: where it starts, where it ends (before its CR LF).
  size_t lineStart() const { return lineStart_; }
  size_t lineEnd() const { return lineEnd_; }

 private:
  ReplyForm form_;
  size_t next_ = 0;  // start of the first line not yet judged
  size_t scan_ = 0;  // where the search for its CR LF goes on
  size_t lineStart_ = 0, lineEnd_ = 0;
};

// A request of the plug-in's own, its reply judged by whole lines. The reply
// area receives the reply up to and with its deciding line (cut to
// replySize - 1 bytes and terminated) only on AT_OK and AT_ERROR; otherwise
// it is left as it was. On AT_ERROR `failureLine`, when given, receives the
// failure line whole, however long the reply. A command that follows a
// time-out on the same port first lets the line settle, so that a late reply
// is never taken for this command's, nor for a retry of the same command.
int AtCommand(int port, const char* command, ReplyForm form, char* reply, size_t replySize,
              unsigned int timeoutMs, std::string* failureLine = nullptr);
// While an item runs, every AtCommand notes its request and the line that
// decided it (on a time-out, the end of what had come) in `evidence`: the
// last in `last`, a failure or time-out also in `failed`. Null notes
// nothing. The host's own AT_CMD is never noted.
void NoteExchangesIn(kinds::ItemEvidence* evidence);
// The most of a request or a reply line an exchange keeps.
constexpr size_t kExchangeTextLimit = 1024;

// A handset command: up to five attempts on the controller port (its path
// switched to the handset), 200 ms apart.
int AtCommandRetry(const char* command, char* reply, size_t replySize, unsigned int timeoutMs,
                   std::string* failureLine = nullptr);
// The exported AT_CMD: host scripts rely on its plain text rule, "OK" or
// "K" CR LF anywhere in the reply passes, else "ERROR" anywhere fails; the
// reply area gets the whole reply.
int AtCommandAnyText(int port, const char* command, char* reply, size_t replySize,
                     unsigned int timeoutMs);
// The host's parameter-driven form; reports through the callback; 0 or -1.
int AtCommandEx(const char* params, MsgCallback callback, void* context);
// Strips a serial-number reply down to its value; `out` holds outSize bytes.
void AtParse(const char* reply, char* out, size_t outSize);

}  // namespace transport
