#include "host/host_library.h"

#include <cstring>

#include "plenkor.h"

namespace {

CXMLClass xmlClass;
CDBClass dbClass;
CMNBase mnBase;  // lives from load to unload; the host library wants one

}  // namespace

namespace host {

bool FetchParam(const char* params, const char* name, char* dest, size_t destSize) {
  if (!dest || destSize == 0) return false;
  // The host library writes at most PLENKOR_MAX_VALUE bytes; fetch into an
  // area of that size and copy only what fits the caller's buffer.
  char value[PLENKOR_MAX_VALUE];
  std::memset(value, 0, sizeof value);
  if (xmlClass.GetTreeListParam(params, name, value, 0) != 0) return false;
  value[sizeof value - 1] = '\0';
  size_t len = std::strlen(value);
  if (len >= destSize) return false;
  std::memcpy(dest, value, len + 1);
  return true;
}

bool HasParam(const char* params, const char* name) {
  char value[PLENKOR_MAX_VALUE];
  return xmlClass.GetTreeListParam(params, name, value, 0) == 0;
}

void Report(MsgCallback callback, void* context, const char* text) {
  if (callback) callback(context, text);
}

void PutItemResult(const char* command, bool passed, unsigned int elapsedMs, const char* info,
                   int window) {
  dbClass.DB_PutDatatoPhone(command, passed, elapsedMs, info, "", "", nullptr, 0, window);
}

void PutRunSummary(int stationTag, const char* serial, int failed, int durationSec,
                   const char* summary, int window) {
  dbClass.DB_ExtDatatoPhone(stationTag, serial, failed, durationSec, summary, 0, window);
}

}  // namespace host
