#include "camera/image_fetch.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "camera/picture_buffer.h"
#include "fixture/fixture.h"
#include "platform/platform.h"
#include "transport/transport.h"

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

// The picture files of the handset's photo folders, by folder path and
// name, with their listed sizes.
using PhotoBook = std::map<std::pair<std::string, std::string>, int>;

// What the walk over drives and photo folders does at each photo folder
// that lists picture files: go on, or stop with `result`.
using FolderVisit = std::function<bool(const std::string& path, const transport::CHandsetDir& listing,
                                       const transport::SizeMap& sizes, TestResult& result)>;

// Lists the root, each drive and each of its photo folders, in order, until
// `visit` stops; 10 when it never does, or the outcome of a listing that
// failed. `progress` writes the fetch's own progress lines.
TestResult WalkPhotoFolders(ItemContext& context, bool progress, const FolderVisit& visit) {
  using fixture::HandsetOutcomeToResult;
  char reply[kFetchReplySize] = {0};
  int outcome = transport::HsListRoot(reply, sizeof reply, kListMs);
  if (outcome != AT_OK) {
    context.LogLine("Listing mobile root dir failed!");
    return HandsetOutcomeToResult(outcome);
  }
  plat::Sleep(kStepPauseMs);
  transport::NameSet drives;
  Listing(context, reply).GetOtherEntries(drives);

  for (const std::string& drive : drives) {
    if (progress) {
      context.LogLine("Enter disk: " + drive);
      context.LogLine("AT+EFSL=\"" + drive + "\"");
    }
    outcome = transport::HsListFolder(drive, reply, sizeof reply, kListMs);
    if (outcome != AT_OK) {
      context.LogLine("Enter disk failed!");
      return HandsetOutcomeToResult(outcome);
    }
    plat::Sleep(kStepPauseMs);
    transport::NameSet folders;
    if (!Listing(context, reply).GetPhotoFolders(folders)) continue;
    if (progress) context.LogLine("Get Image folder success");

    for (const std::string& folder : folders) {
      const std::string path = drive + folder;
      if (progress) context.LogLine("AT+EFSL=\"" + path + "\"");
      outcome = transport::HsListFolder(path, reply, sizeof reply, kPhotoFolderListMs);
      if (outcome != AT_OK) {
        context.LogLine("List image files failed");
        return HandsetOutcomeToResult(outcome);
      }
      plat::Sleep(kStepPauseMs);
      transport::CHandsetDir listing = Listing(context, reply);
      transport::SizeMap sizes;
      if (!listing.GetImageSizes(sizes)) continue;
      TestResult result = kinds::TR_OK;
      if (visit(path, listing, sizes, result)) return result;
    }
  }
  return kinds::TR_READ_PHOTO_FAIL;
}

// Before the shot: the pictures already on the handset, which no photo
// judged may be. File access ends again, so the camera finds the handset
// as it was.
TestResult ListPhotosBeforeShot(ItemContext& context, PhotoBook& before) {
  char reply[kFetchReplySize] = {0};
  int outcome = transport::HsSetUcs2(reply, sizeof reply, kListMs);
  if (outcome != AT_OK) {
    context.LogLine("Set character set failed!");
    return fixture::HandsetOutcomeToResult(outcome);
  }
  transport::HsFileAccessBegin(reply, sizeof reply, kListMs);
  plat::Sleep(kStepPauseMs);
  TestResult walked = WalkPhotoFolders(
      context, false,
      [&](const std::string& path, const transport::CHandsetDir&, const transport::SizeMap& sizes,
          TestResult&) {
        for (const auto& [name, size] : sizes) before[{path, name}] = size;
        return false;
      });
  if (walked != kinds::TR_READ_PHOTO_FAIL) return walked;
  transport::HsFileAccessEnd(reply, sizeof reply, kCleanupMs);
  context.LogLine("Pictures on the handset before the shot: " + std::to_string(before.size()));
  return kinds::TR_OK;
}

// A file the shot made: not listed before it, or listed with another size
// (a camera that re-uses its file name).
bool MadeByTheShot(const PhotoBook& before, const std::string& path, const std::string& name, int size) {
  auto it = before.find({path, name});
  return it == before.end() || it->second != size;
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

  PhotoBook before;
  TestResult listed = ListPhotosBeforeShot(context, before);
  if (listed != kinds::TR_OK) return listed;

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

  std::vector<char> readArea(kPictureReplySize);
  TestResult walked = WalkPhotoFolders(
      context, true,
      [&](const std::string& path, const transport::CHandsetDir& listing, const transport::SizeMap& sizes,
          TestResult& found) {
        context.LogLine("Get Image file name success");
        int entered = transport::HsFolderEnter(path, reply, sizeof reply, kListMs);
        if (entered != AT_OK) {
          context.LogLine("Open image folder failed");
          found = HandsetOutcomeToResult(entered);
          return true;
        }
        plat::Sleep(kStepPauseMs);

        for (const auto& [name, size] : sizes) {
          if (!MadeByTheShot(before, path, name, size)) {
            context.LogLine("Picture " + name + " was there before the shot: not judged");
            continue;
          }
          context.LogLine("Reading image file from mobile...");
          if (!FitsReplyArea(size)) {
            context.LogLine("Image file too large for the reply area");
            continue;
          }
          std::fill(readArea.begin(), readArea.end(), '\0');
          if (transport::HsFileRead(name, readArea.data(), readArea.size(), kFileReadMs) != AT_OK) continue;
          // A listing that changed its mind (an old file under a new size)
          // would pass an old picture for the shot's.
          if (HexImageBuffer(readArea.data(), readArea.size()).size() != size) {
            context.LogLine("Picture " + name + " read is not the size listed: not judged");
            continue;
          }
          context.LogLine("Get Img success!");
          result.enterFolderCmd = "AT+EFSF=2,\"" + path + "\"";
          result.imageFiles.clear();
          listing.GetImageFiles(result.imageFiles);
          result.imageSize = size * 2 + kImageSizeMargin;
          // The transaction terminated the text inside the area.
          std::memcpy(pictureReply, readArea.data(), kPictureReplySize);
          context.LogLine("copy image buffer success");
          found = kinds::TR_OK;
          return true;
        }
        return false;
      });
  if (walked == kinds::TR_READ_PHOTO_FAIL) context.LogLine("No picture made by the shot could be read");
  return walked;
}

void DeleteFetchedPictures(ItemContext& context, const FetchResult& result) {
  char reply[256] = {0};
  for (const std::string& name : result.imageFiles) {
    plat::Sleep(kStepPauseMs);
    transport::AtCommandRetry(result.enterFolderCmd.c_str(), reply, sizeof reply, kCleanupMs);
    plat::Sleep(kStepPauseMs);
    // The item's verdict stands; the log keeps what stays on the handset.
    if (transport::HsFileDelete(name, reply, sizeof reply, kCleanupMs) != AT_OK)
      context.LogLine("Picture not deleted from the handset: " + name);
  }
}

}  // namespace camera
