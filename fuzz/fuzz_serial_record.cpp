// The handset's serial record, as the session start item takes it from the
// serial query's reply, and the error record's path made from its serial
// number. Whatever the handset sends: the record is part of the reply, the
// serial number holds no blank, and the path either is refused or names one
// file directly inside "MmiErrDir": text from a device never decides where a
// file goes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dispatch/dispatcher.h"
#include "fixture/session_items.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const std::string record = fixture::SerialRecordFrom(reply);
  if (reply.find(record) == std::string::npos) std::abort();
  const std::string serial = record.substr(0, record.find(' '));
  if (serial.find(' ') != std::string::npos) std::abort();

  const std::string path = dispatch::RecordPathFor(serial);
  if (path.empty()) return 0;
  if (path != "MmiErrDir\\" + serial) std::abort();
  const std::string native = plat::NativePath(path);
  const std::string name = native.substr(native.find('/') + 1);
#if defined(_WIN32)
  const char* separators = "\\/";
#else
  const char* separators = "/";
#endif
  if (native.compare(0, 10, "MmiErrDir/") != 0 || name.empty() || name == "." || name == ".." ||
      name.find_first_of(separators) != std::string::npos || name.find('\0') != std::string::npos)
    std::abort();
  return 0;
}
