#include "dispatch/device_id.h"

#include "dispatch/dispatcher.h"
#include "dispatch/file_names.h"
#include "dispatch/host_directory.h"
#include "dispatch/run_log.h"
#include "fixture/fixture_protocol.h"
#include "fixture/session_items.h"
#include "platform/platform.h"
#include "transport/command_transaction.h"
#include "transport/port_table.h"

namespace dispatch {
namespace {

constexpr size_t kReplySize = 512;
const char kDeviceIdFolder[] = "MmiDeviceId\\";

// Between the first and the last double quote, or everything after a lone
// one; false when the reply has none.
bool IdentifierFrom(const std::string& reply, std::string& identifier) {
  size_t first = reply.find('"');
  if (first == std::string::npos) return false;
  size_t last = reply.rfind('"');
  identifier = last == first ? reply.substr(first + 1) : reply.substr(first + 1, last - first - 1);
  return true;
}

}  // namespace

const char kDeviceIdRefusedText[] = "Device ID not filed, not a valid file name: ";

TestResult DeviceIdItem(CTestArgs& args, std::string& /*resultText: never written*/) {
  fixture::SendResultTableHead();

  char reply[kReplySize] = {0};
  const unsigned int timeoutMs = static_cast<unsigned int>(args.timeoutMs);
  if (fixture::ExchangeWithController(args.command, reply, sizeof reply, timeoutMs) !=
      transport::AT_OK)
    return TR_AT_CMD_FAIL;
  std::string identifier;
  if (!IdentifierFrom(reply, identifier)) return TR_FAIL;

  const std::string fileName = "Window" + std::to_string(args.window) + "_" + identifier;
  if (!IsPlainFileName(fileName)) {
    // The identifier was read: the item has done its test. Only its file,
    // which could land elsewhere under such a name, is left out.
    CRunLog(RunLogFileName()).WriteLine(kDeviceIdRefusedText + SingleLine(identifier));
    return TR_OK;
  }

  // Without the program's folder there is nowhere safe to put the file;
  // like a folder that cannot be created, that only loses the file.
  std::string hostDirectory;
  if (!GetHostDirectory(hostDirectory)) return TR_OK;
  const std::string folder = hostDirectory + "\\" + kDeviceIdFolder;
  if (plat::GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
    plat::CreateDirectoryA(folder.c_str(), nullptr);
  CRunLog(folder + fileName).WriteLine(identifier);
  return TR_OK;
}

}  // namespace dispatch
