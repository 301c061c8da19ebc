// Command transactions: write one command line, then poll the accumulated
// reply until it shows a verdict or the time runs out.
#pragma once

#include <cstddef>

#include "host/host_library.h"

namespace transport {

enum AtOutcome { AT_OK = 0, AT_ERROR = -1, AT_TIMEOUT = -2, AT_SENDFAIL = -3 };

constexpr size_t kAtWorkBufferSize = 81920;
constexpr size_t kAtExWorkBufferSize = 8198;
constexpr unsigned int kAtPollMs = 100;
constexpr unsigned int kAtExPollMs = 800;
constexpr int kRetryAttempts = 5;
constexpr unsigned int kRetryPauseMs = 200;
// After a time-out the device may still answer: before the next command on
// that port the line must have been quiet this long (what arrives is read
// and dropped), but the wait never lasts longer than the bound.
constexpr unsigned int kSettleQuietMs = 500;
constexpr unsigned int kSettleMaxMs = 2000;

// The reply area receives the accumulated reply (cut to replySize - 1 bytes
// and terminated) only on AT_OK and AT_ERROR; otherwise it is left as it was.
// A command that follows a time-out on the same port first lets the line
// settle, so that a late reply is never taken for this command's.
int AtCommand(int port, const char* command, char* reply, size_t replySize,
              unsigned int timeoutMs);
// Up to five attempts on the controller port, 200 ms apart.
int AtCommandRetry(const char* command, char* reply, size_t replySize, unsigned int timeoutMs);
// The host's parameter-driven form; reports through the callback; 0 or -1.
int AtCommandEx(const char* params, MsgCallback callback, void* context);
// Strips a serial-number reply down to its value; `out` holds outSize bytes.
void AtParse(const char* reply, char* out, size_t outSize);

}  // namespace transport
