#include "transport/command_transaction.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "transport/port_table.h"

namespace transport {
namespace {

void CopyReply(const char* text, char* reply, size_t replySize) {
  if (!reply || replySize == 0) return;
  size_t len = std::min(std::strlen(text), replySize - 1);
  std::memcpy(reply, text, len);
  reply[len] = '\0';
}

// Reads what has arrived into the buffer at `received`, keeping its last byte
// for the terminator.
void ReadMore(BorrowedPort& serial, std::vector<char>& buf, size_t& received) {
  size_t room = buf.size() - 1 - received;
  if (room) received += serial.Read(buf.data() + received, static_cast<DWORD>(room));
}

bool Contains(const char* text, const char* marker) { return std::strstr(text, marker) != nullptr; }

// Drops what has arrived; true when anything had.
bool DrainInput(BorrowedPort& serial) {
  char scratch[4096];
  bool any = false;
  // Bounded: a line that never stops talking is left to the settle's bound.
  for (int i = 0; i < 64; ++i) {
    DWORD got = serial.Read(scratch, sizeof scratch);
    if (got == 0) break;
    any = true;
  }
  return any;
}

// A device that answered too late for the last command may still be
// sending: wait until the line has been quiet for kSettleQuietMs since the
// time-out or its last byte, reading and dropping, at most kSettleMaxMs.
// The same command sent again (a retry) may take the late answer: it is
// the answer to that very request.
void SettleAfterTimeout(int port, const std::string& command, BorrowedPort& serial) {
  DWORD since = 0;
  std::string timedOut;
  if (!TakeUnsettled(port, timedOut, since)) return;
  if (timedOut == command) {
    MarkUnsettled(port, timedOut.c_str(), since);  // still owed, should a different command follow
    return;
  }
  const DWORD start = plat::GetTickCount();
  DWORD lastActivity = since;
  if (DrainInput(serial)) lastActivity = start;
  for (;;) {
    const DWORD now = plat::GetTickCount();
    const DWORD quiet = now - lastActivity;
    if (quiet >= kSettleQuietMs || static_cast<DWORD>(now - start) >= kSettleMaxMs) return;
    DWORD pause = kSettleQuietMs - quiet;
    if (pause > kAtPollMs) pause = kAtPollMs;
    plat::Sleep(pause);
    if (DrainInput(serial)) lastActivity = plat::GetTickCount();
  }
}

}  // namespace

int AtCommand(int port, const char* command, char* reply, size_t replySize,
              unsigned int timeoutMs) {
  HANDLE h = TableHandle(port);
  if (!h || !command) return AT_SENDFAIL;
  std::vector<char> buf(kAtWorkBufferSize, '\0');
  size_t lineLen = std::strlen(command) + 2;
  if (lineLen >= buf.size()) return AT_SENDFAIL;  // no room for the line in the work buffer
  std::memcpy(buf.data(), command, lineLen - 2);
  std::memcpy(buf.data() + lineLen - 2, "\r\n", 2);

  BorrowedPort serial(h);
  SettleAfterTimeout(port, command, serial);
  if (serial.Write(buf.data(), static_cast<DWORD>(lineLen)) < lineLen) return AT_SENDFAIL;

  std::fill(buf.begin(), buf.end(), '\0');
  DWORD start = plat::GetTickCount();
  size_t received = 0;
  if (timeoutMs == 0) {
    MarkUnsettled(port, command, start);  // its answer, if any, is still to come
    return AT_TIMEOUT;
  }
  DWORD now = start;
  while (static_cast<DWORD>(now - start) < timeoutMs) {
    plat::Sleep(kAtPollMs);
    ReadMore(serial, buf, received);
    // Whole accumulated text each time: a verdict split across polls counts.
    if (Contains(buf.data(), "OK") || Contains(buf.data(), "K\r\n")) {
      CopyReply(buf.data(), reply, replySize);
      return AT_OK;
    }
    if (Contains(buf.data(), "ERROR")) {
      CopyReply(buf.data(), reply, replySize);
      return AT_ERROR;
    }
    now = plat::GetTickCount();
  }
  MarkUnsettled(port, command, now);
  return AT_TIMEOUT;
}

int AtCommandRetry(const char* command, char* reply, size_t replySize, unsigned int timeoutMs) {
  int result = AT_SENDFAIL;
  for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
    result = AtCommand(ControllerPort(), command, reply, replySize, timeoutMs);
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
  if (h) SettleAfterTimeout(port, line.substr(0, line.size() - 2), serial);
  if (!h || line.size() >= buf.size() ||
      serial.Write(line.data(), static_cast<DWORD>(line.size())) < line.size()) {
    host::Report(callback, context, kPortError);
    return -1;
  }

  DWORD start = plat::GetTickCount();
  size_t received = 0;
  if (timeoutMs == 0) {
    MarkUnsettled(port, line.substr(0, line.size() - 2).c_str(), start);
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
      MarkUnsettled(port, line.substr(0, line.size() - 2).c_str(), plat::GetTickCount());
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
