/*
 * Turns file, folder and drive operations into single AT command lines and reads two kinds of
 * answer: a drive's space and a listing cut short. Operations that take a name pass through
 * SendQuoted, which refuses unsendable text before anything goes out; the fixed commands go
 * straight to Send, and both end in AtCommandRetry. Nothing is kept here between calls, so the
 * folder that relative names refer to is state held by the handset.
 */
#include "transport/handset_files.h"

#include <cstring>
#include <limits>

#include "transport/command_transaction.h"

namespace transport {
namespace {

// A name from a listing is device text: a quote, line end or NUL in it
// would end the command early or let its rest reach the handset as a
// command of its own.
bool Sendable(const std::string& name) {
  // The explicit length 4 keeps the NUL in the set; built from the literal alone, the string would
  // stop before it and let a NUL in a name through.
  return name.find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos;
}

int Send(const std::string& line, char* reply, size_t replySize, unsigned int timeoutMs) {
  return AtCommandRetry(line.c_str(), reply, replySize, timeoutMs);
}

int SendQuoted(const std::string& head, const std::string& name, char* reply, size_t replySize,
               unsigned int timeoutMs) {
  if (!Sendable(name)) return AT_SENDFAIL;
  return Send(head + "\"" + name + "\"", reply, replySize, timeoutMs);
}

}  // namespace

int HsSetUcs2(char* reply, size_t replySize, unsigned int timeoutMs) {
  return Send("AT+CSCS=\"UCS2\"", reply, replySize, timeoutMs);
}
int HsFileAccessBegin(char* reply, size_t replySize, unsigned int timeoutMs) {
  return Send("AT+ESUO=3", reply, replySize, timeoutMs);
}
int HsFileAccessEnd(char* reply, size_t replySize, unsigned int timeoutMs) {
  return Send("AT+ESUO=4", reply, replySize, timeoutMs);
}
int HsListRoot(char* reply, size_t replySize, unsigned int timeoutMs) {
  return Send("AT+EFSL", reply, replySize, timeoutMs);
}
int HsListFolder(const std::string& path, char* reply, size_t replySize, unsigned int timeoutMs) {
  return SendQuoted("AT+EFSL=", path, reply, replySize, timeoutMs);
}
// Create, remove and enter share one command and differ only in the digit before the comma, so a
// wrong digit here would still send a well-formed command.
int HsFolderCreate(const std::string& path, char* reply, size_t replySize,
                   unsigned int timeoutMs) {
  return SendQuoted("AT+EFSF=0,", path, reply, replySize, timeoutMs);
}
int HsFolderRemove(const std::string& path, char* reply, size_t replySize,
                   unsigned int timeoutMs) {
  return SendQuoted("AT+EFSF=1,", path, reply, replySize, timeoutMs);
}
int HsFolderEnter(const std::string& path, char* reply, size_t replySize, unsigned int timeoutMs) {
  return SendQuoted("AT+EFSF=2,", path, reply, replySize, timeoutMs);
}
int HsFileRead(const std::string& name, char* reply, size_t replySize, unsigned int timeoutMs) {
  return SendQuoted("AT+EFSR=", name, reply, replySize, timeoutMs);
}
int HsFileDelete(const std::string& name, char* reply, size_t replySize, unsigned int timeoutMs) {
  return SendQuoted("AT+EFSD=", name, reply, replySize, timeoutMs);
}

// The character code doubles as the command's number: 'd' is 100, less 32 is 68, which is 'D'.
int DriveSpaceCode(char driveLetter) {
  char upper = driveLetter >= 'a' && driveLetter <= 'z' ? static_cast<char>(driveLetter - 32)
                                                        : driveLetter;
  return upper >= 'C' && upper <= 'G' ? upper : 0;
}

int HsDriveSpace(char driveLetter, char* reply, size_t replySize, unsigned int timeoutMs) {
  int code = DriveSpaceCode(driveLetter);
  if (code == 0) return AT_SENDFAIL;
  // The code is an int, so to_string writes its digits: drive 'c' sends AT+EFS=67, not the letter.
  return Send("AT+EFS=" + std::to_string(code), reply, replySize, timeoutMs);
}

long long DriveSpaceValue(const char* reply) {
  if (!reply || !std::strstr(reply, "\r\n")) return 0;
  const char* p = std::strstr(reply, ": ");
  if (!p) return 0;
  p += 2;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // Either sign is stepped over, but only '-' sets the flag.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Far beyond any drive, and small enough that the difference of two such
  // values cannot overflow.
  constexpr long long kLimit = std::numeric_limits<long long>::max() / 4;
  // From a tenth of kLimit on, one more digit gives kLimit itself, so the multiplication never
  // overflows and later digits change nothing.
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    value = value >= kLimit / 10 ? kLimit : value * 10 + (*p - '0');
  if (value > kLimit) value = kLimit;
  return negative ? -value : value;
}

// "A\r\nB" has its last LF at 2, so 3 characters stay and "B" goes. Text with no LF is emptied;
// empty text, or text ending in LF, is left alone and gives false.
bool DropUnfinishedLine(std::string& listing) {
  size_t lf = listing.rfind('\n');
  size_t keep = lf == std::string::npos ? 0 : lf + 1;
  if (keep == listing.size()) return false;
  listing.erase(keep);
  return true;
}

}  // namespace transport
