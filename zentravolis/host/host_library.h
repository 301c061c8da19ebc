// The station's host library as the plug-in uses it: item parameters, the
// two uploads, and the operator's message callback.
#pragma once

#include <cstddef>

#include "platform/zv_api.h"

using MsgCallback = ZvMsgCallback;

namespace host {

// Size of the value buffers the dispatcher and the items use.
constexpr size_t kParamBufferSize = 128;

// Looks `name` up in the item parameter block. True when found and the value
// fits `destSize` with its terminator; a longer value counts as missing, so
// the caller reports its configuration error instead of using a cut value.
bool FetchParam(const char* params, const char* name, char* dest, size_t destSize);

// True when the parameter is present (its value is not needed).
bool HasParam(const char* params, const char* name);

// Passes one complete text to the callback; a null callback shows nothing.
void Report(MsgCallback callback, void* context, const char* text);

// One row per dispatched item.
void PutItemResult(const char* command, bool passed, unsigned int elapsedMs, const char* info,
                   int window);
// One row per run end item.
void PutRunSummary(int stationTag, const char* serial, int failed, int durationSec,
                   const char* summary, int window);

}  // namespace host
