#include "transport/command_transaction.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "transport/port_table.h"

namespace transport {
namespace {

void CopyReply(const char* text, size_t len, char* reply, size_t replySize) {
  if (!reply || replySize == 0) return;
  len = std::min(len, replySize - 1);
  std::memcpy(reply, text, len);
  reply[len] = '\0';
}

void CopyReply(const char* text, char* reply, size_t replySize) {
  CopyReply(text, std::strlen(text), reply, replySize);
}

// Reads what has arrived into the buffer at `received`, keeping its last byte
// for the terminator.
void ReadMore(BorrowedPort& serial, std::vector<char>& buf, size_t& received) {
  size_t room = buf.size() - 1 - received;
  if (room) received += serial.Read(buf.data() + received, static_cast<DWORD>(room));
}

// AT_CMD's 80 KB work buffers, kept for reuse: a transaction takes one that
// an earlier call gave back (or a new one when every buffer is in use on
// another thread), so a station that runs hundreds of commands per handset
// neither allocates nor clears 80 KB for each. The buffer is not cleared
// at all: the reply is a text up to its first NUL, and a NUL is kept just
// after the bytes received.
class WorkBuffers {
 public:
  std::unique_ptr<char[]> Take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        std::unique_ptr<char[]> b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    return std::unique_ptr<char[]>(new char[kAtWorkBufferSize]);
  }
  void Give(std::unique_ptr<char[]> b) {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};

WorkBuffers& Pool() {
  static WorkBuffers pool;
  return pool;
}

// One work buffer for the length of a transaction.
class WorkBuffer {
 public:
  WorkBuffer() : buf_(Pool().Take()) {}
  ~WorkBuffer() {
    try {
      Pool().Give(std::move(buf_));
    } catch (...) {
      // Out of memory for the free list: the buffer is simply freed.
    }
  }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  char* data() { return buf_.get(); }

 private:
  std::unique_ptr<char[]> buf_;
};

bool Contains(const char* text, const char* marker) { return std::strstr(text, marker) != nullptr; }

// What arrives while a port settles: the replies owed to requests that
// timed out, counted by their deciding lines.
class LateReplies {
 public:
  void Take(const char* bytes, size_t n) {
    open_.append(bytes, n);
    size_t end;
    while ((end = open_.find("\r\n")) != std::string::npos) {
      // Either device's reply: the lenient form counts both.
      if (JudgeReplyLine(open_.data(), end, ReplyForm::Fixture) != kNoVerdict) ++seen_;
      open_.erase(0, end + 2);
    }
    if (open_.size() > kAtWorkBufferSize) open_.clear();  // noise, not a reply
  }
  int seen() const { return seen_; }
  bool lineOpen() const { return !open_.empty(); }

 private:
  std::string open_;
  int seen_ = 0;
};

// Reads and drops what has arrived; true when anything had.
bool DrainInput(BorrowedPort& serial, LateReplies& late) {
  char scratch[4096];
  bool any = false;
  // Bounded: a line that never stops talking is left to the settle's bound.
  for (int i = 0; i < 64; ++i) {
    DWORD got = serial.Read(scratch, sizeof scratch);
    if (got == 0) break;
    late.Take(scratch, got);
    any = true;
  }
  return any;
}

// A device that answered too late for the last requests may still be
// sending: before the next command on that port (a retry of the same one
// included: the late answer is its first attempt's, not its own) wait until
// every owed reply has come, or the line has been quiet for kSettleQuietMs
// since the time-out or its last byte, reading and dropping, at most
// kSettleMaxMs. Replies still owed then are taken as never coming.
void SettleAfterTimeout(int port, BorrowedPort& serial) {
  int owed = 0;
  DWORD since = 0;
  if (!TakeUnsettled(port, owed, since)) return;
  LateReplies late;
  const DWORD start = plat::GetTickCount();
  DWORD lastActivity = since;
  if (DrainInput(serial, late)) lastActivity = start;
  for (;;) {
    if (late.seen() >= owed && !late.lineOpen()) return;
    const DWORD now = plat::GetTickCount();
    const DWORD quiet = now - lastActivity;
    if (quiet >= kSettleQuietMs || static_cast<DWORD>(now - start) >= kSettleMaxMs) return;
    DWORD pause = kSettleQuietMs - quiet;
    if (pause > kAtPollMs) pause = kAtPollMs;
    plat::Sleep(pause);
    if (DrainInput(serial, late)) lastActivity = plat::GetTickCount();
  }
}

// Writes the command line, then polls the accumulated reply every 100 ms
// until `judge` (text, its length up to the first NUL, bytes to keep) gives
// a verdict or the time runs out.
template <class Judge>
int Transact(int port, const char* command, char* reply, size_t replySize, unsigned int timeoutMs,
             Judge&& judge) {
  HANDLE h = TableHandle(port);
  if (!h || !command) return AT_SENDFAIL;
  size_t lineLen = std::strlen(command) + 2;
  if (lineLen >= kAtWorkBufferSize) return AT_SENDFAIL;  // no room for the line in the work buffer
  WorkBuffer work;
  char* buf = work.data();
  std::memcpy(buf, command, lineLen - 2);
  std::memcpy(buf + lineLen - 2, "\r\n", 2);

  BorrowedPort serial(h);
  SettleAfterTimeout(port, serial);
  if (serial.Write(buf, static_cast<DWORD>(lineLen)) < lineLen) return AT_SENDFAIL;

  buf[0] = '\0';
  DWORD start = plat::GetTickCount();
  size_t received = 0;
  size_t textLen = 0;  // the reply is a text: a NUL hides what follows it
  if (timeoutMs == 0) {
    MarkUnsettled(port, start);  // its answer, if any, is still to come
    return AT_TIMEOUT;
  }
  DWORD now = start;
  while (static_cast<DWORD>(now - start) < timeoutMs) {
    plat::Sleep(kAtPollMs);
    // Appended at the running count, at most up to the buffer's last byte,
    // which is kept for the terminator.
    const size_t room = kAtWorkBufferSize - 1 - received;
    if (room) {
      const bool hidden = textLen < received;
      received += serial.Read(buf + received, static_cast<DWORD>(room));
      buf[received] = '\0';
      if (!hidden) textLen += std::strlen(buf + textLen);
    }
    // Whole accumulated text each time: a verdict split across polls counts.
    size_t keep = 0;
    const int verdict = judge(buf, textLen, keep);
    if (verdict != kNoVerdict) {
      CopyReply(buf, keep, reply, replySize);
      return verdict;
    }
    now = plat::GetTickCount();
  }
  MarkUnsettled(port, now);
  return AT_TIMEOUT;
}

std::mutex exchangeMu;
kinds::ItemEvidence* exchangeSink = nullptr;

std::string Bounded(const char* text, size_t len) {
  return std::string(text, std::min(len, kExchangeTextLimit));
}

void NoteExchange(int verdict, const char* command, const std::string& reply, bool cut) {
  std::lock_guard<std::mutex> lock(exchangeMu);
  if (!exchangeSink || !command) return;
  kinds::ItemEvidence::Exchange e;
  e.verdict = verdict == AT_OK       ? ZV_REPLY_PASSED
              : verdict == AT_ERROR  ? ZV_REPLY_FAILED
              : verdict == AT_TIMEOUT ? ZV_REPLY_TIMED_OUT
                                      : ZV_REPLY_NOT_SENT;
  const size_t commandLen = std::strlen(command);
  e.request = Bounded(command, commandLen);
  e.reply = reply;
  e.cut = cut || commandLen > kExchangeTextLimit;
  if (e.verdict != ZV_REPLY_PASSED) exchangeSink->failed = e;
  exchangeSink->last = std::move(e);
}

bool NotingExchanges() {
  std::lock_guard<std::mutex> lock(exchangeMu);
  return exchangeSink != nullptr;
}

}  // namespace

void NoteExchangesIn(kinds::ItemEvidence* evidence) {
  std::lock_guard<std::mutex> lock(exchangeMu);
  exchangeSink = evidence;
}

int AtCommand(int port, const char* command, ReplyForm form, char* reply, size_t replySize,
              unsigned int timeoutMs, std::string* failureLine) {
  ReplyJudge lines(form);
  const bool noting = NotingExchanges();
  std::string seen;  // the deciding line, or the end of what came so far
  bool seenCut = false;
  const int result = Transact(
      port, command, reply, replySize, timeoutMs, [&](const char* text, size_t len, size_t& keep) {
        const int verdict = lines.Look(text, len);
        if (verdict == kNoVerdict) {
          if (noting) {
            seen = Bounded(text + len - std::min(len, kExchangeTextLimit), len);
            seenCut = len > kExchangeTextLimit;
          }
          return verdict;
        }
        keep = lines.lineEnd() + 2;  // with its CR LF
        if (noting) {
          const size_t lineLen = lines.lineEnd() - lines.lineStart();
          seen = Bounded(text + lines.lineStart(), lineLen);
          seenCut = lineLen > kExchangeTextLimit;
        }
        if (verdict == AT_ERROR && failureLine)
          failureLine->assign(text + lines.lineStart(), lines.lineEnd() - lines.lineStart());
        return verdict;
      });
  if (noting) NoteExchange(result, command, result == AT_SENDFAIL ? std::string() : seen, seenCut);
  return result;
}

int AtCommandAnyText(int port, const char* command, char* reply, size_t replySize,
                     unsigned int timeoutMs) {
  return Transact(port, command, reply, replySize, timeoutMs,
                  [](const char* text, size_t len, size_t& keep) {
                    keep = len;
                    if (Contains(text, "OK") || Contains(text, "K\r\n"))
                      return static_cast<int>(AT_OK);
                    if (Contains(text, "ERROR")) return static_cast<int>(AT_ERROR);
                    return kNoVerdict;
                  });
}

int AtCommandRetry(const char* command, char* reply, size_t replySize, unsigned int timeoutMs,
                   std::string* failureLine) {
  int result = AT_SENDFAIL;
  for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
    result = AtCommand(ControllerPort(), command, ReplyForm::Handset, reply, replySize, timeoutMs,
                       failureLine);
    if (result == AT_OK) return AT_OK;
    plat::Sleep(kRetryPauseMs);
  }
  return result;
}

int AtCommandEx(const char* params, MsgCallback callback, void* context) {
  static const char kPortError[] = "Error to config serial port!";
  static const char kCommandError[] = "Error to config ATCMD!";
  char value[host::kParamBufferSize] = {0};
  if (!host::FetchParam(params, "SerialPort", value, sizeof value)) {
    host::Report(callback, context, kPortError);
    return -1;
  }
  int port = PortNumberFromValue(value);
  if (!IsValidPort(port)) {
    host::Report(callback, context, kPortError);
    return -1;
  }
  SetControllerPort(port);

  char head[host::kParamBufferSize] = {0};
  char body[host::kParamBufferSize] = {0};
  if (!host::FetchParam(params, "ATHead", head, sizeof head) ||
      !host::FetchParam(params, "ATBody", body, sizeof body)) {
    host::Report(callback, context, kCommandError);
    return -1;
  }
  // Host parameters cannot hold quotes, so "%" stands for one.
  std::string line = std::string(head) + body + "\r\n";
  std::replace(line.begin(), line.end(), '%', '"');

  std::memset(value, 0, sizeof value);
  if (!host::FetchParam(params, "Timeout", value, sizeof value)) {
    host::Report(callback, context, "Error to config Timeout!");
    return -1;
  }
  unsigned int timeoutMs = static_cast<unsigned int>(std::atoi(value));

  std::vector<char> buf(kAtExWorkBufferSize, '\0');
  HANDLE h = TableHandle(port);
  BorrowedPort serial(h);
  if (h) SettleAfterTimeout(port, serial);
  if (!h || line.size() >= buf.size() ||
      serial.Write(line.data(), static_cast<DWORD>(line.size())) < line.size()) {
    host::Report(callback, context, kPortError);
    return -1;
  }

  DWORD start = plat::GetTickCount();
  size_t received = 0;
  if (timeoutMs == 0) {
    MarkUnsettled(port, start);
    host::Report(callback, context, buf.data());
    return 0;
  }
  for (;;) {
    plat::Sleep(kAtExPollMs);
    ReadMore(serial, buf, received);
    if (Contains(buf.data(), "OK")) {
      host::Report(callback, context, buf.data());
      return 0;
    }
    if (Contains(buf.data(), "ERROR")) {
      host::Report(callback, context, "Error to find OK!");
      return -1;
    }
    DWORD elapsed = plat::GetTickCount() - start;
    if (elapsed > timeoutMs) {
      MarkUnsettled(port, plat::GetTickCount());
      host::Report(callback, context, "Time out!");
      return -1;
    }
    if (elapsed == timeoutMs) {
      host::Report(callback, context, buf.data());
      return 0;
    }
  }
}

void AtParse(const char* reply, char* out, size_t outSize) {
  if (!out || outSize == 0) return;
  std::string text = reply ? reply : "";
  // A second "+EGMR:" pass catches a marker that a line end had split.
  for (const char* marker : {"+EGMR:", "OK", "\r", "\n", "+EGMR:", "'", "\""}) {
    size_t len = std::strlen(marker);
    for (size_t pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos))
      text.erase(pos, len);
  }
  auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  size_t last = text.size();
  while (last > first && blank(text[last - 1])) --last;
  CopyReply(text.substr(first, last - first).c_str(), out, outSize);
}

}  // namespace transport
