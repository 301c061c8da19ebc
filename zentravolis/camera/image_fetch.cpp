#include "camera/image_fetch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "camera/picture_buffer.h"
#include "fixture/fixture_protocol.h"
#include "platform/platform.h"
#include "transport/command_transaction.h"
#include "transport/port_table.h"

namespace camera {
namespace {

using kinds::ItemContext;
using kinds::TestResult;
using transport::AT_OK;

// The listing in `reply`, without a last line the reply area cut short.
transport::CHandsetDir Listing(ItemContext& context, const char* reply) {
  std::string text = reply;
  if (text.size() >= kFetchReplySize - 1 && transport::DropUnfinishedLine(text))
    context.LogLine("Listing longer than the reply area; its last line is left out");
  return transport::CHandsetDir(text);
}

// The camera's stop command: "!" before the command's last character.
std::string StopCommand(const std::string& start) {
  std::string stop = start;
  stop.insert(stop.size() - 1, "!");
  return stop;
}

bool FitsReplyArea(int listedSize) {
  return listedSize >= 0 && static_cast<long long>(listedSize) * 2 < static_cast<long long>(kPictureReplySize) - 1;
}

}  // namespace

TestResult FetchImage(ItemContext& context, const kinds::CTestArgs& args, FetchResult& result,
                      char* pictureReply) {
  using fixture::HandsetOutcomeToResult;
  if (!transport::ComPortSelectHandset(context.ControllerPort())) return kinds::TR_PORT_SWITCH_FAIL;
  char reply[kFetchReplySize] = {0};

  int outcome = transport::AtCommandRetry("AT^ESDT#", reply, sizeof reply, kCardCheckMs);
  if (outcome != AT_OK) return HandsetOutcomeToResult(outcome);
  const char* colon = std::strchr(reply, ':');
  const bool card = colon && colon[1] == '1';
  outcome = transport::AtCommandRetry("AT^ESDT!#", reply, sizeof reply, kCardCheckMs);
  if (outcome != AT_OK) return HandsetOutcomeToResult(outcome);
  if (!card) return kinds::TR_TCARD;

  const std::string camera = args.subCamera ? "AT^ESCAM#" : "AT^ECAM#";
  if (transport::AtCommandRetry(camera.c_str(), reply, sizeof reply, kCameraMs) != AT_OK)
    return kinds::TR_CAPTURE_FAIL;
  plat::Sleep(static_cast<DWORD>(std::max(args.timeoutMs, 0)));
  transport::AtCommandRetry(StopCommand(camera).c_str(), reply, sizeof reply, kCameraStopMs);

  plat::Sleep(kEchoPauseMs);
  transport::AtCommand(context.ControllerPort(), "ATE0", transport::ReplyForm::Handset, reply,
                       sizeof reply, kEchoOffMs);
  plat::Sleep(kEchoPauseMs);

  outcome = transport::HsSetUcs2(reply, sizeof reply, kListMs);
  if (outcome != AT_OK) {
    context.LogLine("Set character set failed!");
    return HandsetOutcomeToResult(outcome);
  }
  transport::HsFileAccessBegin(reply, sizeof reply, kListMs);
  plat::Sleep(kStepPauseMs);

  outcome = transport::HsListRoot(reply, sizeof reply, kListMs);
  if (outcome != AT_OK) {
    context.LogLine("Listing mobile root dir failed!");
    return HandsetOutcomeToResult(outcome);
  }
  plat::Sleep(kStepPauseMs);
  transport::NameSet drives;
  Listing(context, reply).GetOtherEntries(drives);

  std::vector<char> readArea(kPictureReplySize);
  for (const std::string& drive : drives) {
    context.LogLine("Enter disk: " + drive);
    context.LogLine("AT+EFSL=\"" + drive + "\"");
    outcome = transport::HsListFolder(drive, reply, sizeof reply, kListMs);
    if (outcome != AT_OK) {
      context.LogLine("Enter disk failed!");
      return HandsetOutcomeToResult(outcome);
    }
    plat::Sleep(kStepPauseMs);
    transport::NameSet folders;
    if (!Listing(context, reply).GetPhotoFolders(folders)) continue;
    context.LogLine("Get Image folder success");

    for (const std::string& folder : folders) {
      const std::string path = drive + folder;
      context.LogLine("AT+EFSL=\"" + path + "\"");
      outcome = transport::HsListFolder(path, reply, sizeof reply, kPhotoFolderListMs);
      if (outcome != AT_OK) {
        context.LogLine("List image files failed");
        return HandsetOutcomeToResult(outcome);
      }
      plat::Sleep(kStepPauseMs);
      transport::CHandsetDir listing = Listing(context, reply);
      transport::SizeMap sizes;
      if (!listing.GetImageSizes(sizes)) continue;
      context.LogLine("Get Image file name success");

      outcome = transport::HsFolderEnter(path, reply, sizeof reply, kListMs);
      if (outcome != AT_OK) {
        context.LogLine("Open image folder failed");
        return HandsetOutcomeToResult(outcome);
      }
      plat::Sleep(kStepPauseMs);

      for (const auto& [name, size] : sizes) {
        context.LogLine("Reading image file from mobile...");
        if (!FitsReplyArea(size)) {
          context.LogLine("Image file too large for the reply area");
          continue;
        }
        std::fill(readArea.begin(), readArea.end(), '\0');
        if (transport::HsFileRead(name, readArea.data(), readArea.size(), kFileReadMs) != AT_OK) continue;
        context.LogLine("Get Img success!");
        result.enterFolderCmd = "AT+EFSF=2,\"" + path + "\"";
        result.imageFiles.clear();
        listing.GetImageFiles(result.imageFiles);
        result.imageSize = size * 2 + kImageSizeMargin;
        // The transaction terminated the text inside the area.
        std::memcpy(pictureReply, readArea.data(), kPictureReplySize);
        context.LogLine("copy image buffer success");
        return kinds::TR_OK;
      }
    }
  }
  return kinds::TR_READ_PHOTO_FAIL;
}

void DeleteFetchedPictures(ItemContext&, const FetchResult& result) {
  char reply[256] = {0};
  for (const std::string& name : result.imageFiles) {
    plat::Sleep(kStepPauseMs);
    transport::AtCommandRetry(result.enterFolderCmd.c_str(), reply, sizeof reply, kCleanupMs);
    plat::Sleep(kStepPauseMs);
    transport::HsFileDelete(name, reply, sizeof reply, kCleanupMs);
  }
}

}  // namespace camera
