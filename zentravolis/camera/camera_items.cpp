#include "camera/camera_items.h"

#include <algorithm>
#include <vector>

#include "camera/image_fetch.h"
#include "camera/picture_buffer.h"
#include "host/host.h"
#include "platform/file_names.h"
#include "platform/platform.h"
#include "transport/transport.h"

namespace camera {
namespace {

using kinds::CTestArgs;
using kinds::ItemContext;
using kinds::TestResult;
using transport::AT_OK;

constexpr unsigned int kPrepareMs = 1000;
constexpr int kGoodPhoto = 1;  // "成功", the picture window's first button
// UCS2 hex of "C:" and of "Images".
constexpr const char* kDriveC = "0043003A";
constexpr const char* kImagesFolder = "0049006D0061006700650073";

// The picture reply area, zero-filled, and what the fetch found.
struct Photo {
  std::vector<char> reply = std::vector<char>(kPictureReplySize, '\0');
  FetchResult fetch;
};

// The file under review: the handset's serial number names it, so a number
// that is not a plain file name (empty, separators, "..") never becomes part
// of the path; nor does a host directory that could not be had.
bool ReviewPath(ItemContext& context, std::string& path) {
  const std::string& serial = context.Handset().serialNumber;
  std::string directory;
  if (!plat::IsPlainFileName(serial)) {
    context.LogLine("Serial number is not a file name: the picture is not stored");
    return false;
  }
  if (!host::GetHostDirectory(directory)) {
    context.LogLine("Host directory unknown: the picture is not stored");
    return false;
  }
  path = directory + kReviewFolder + serial;
  return true;
}

bool ReferencePath(const CTestArgs& args, std::string& path) {
  char limit[kLimitFileNameSize] = {0};
  if (!host::FetchParam(args.params.c_str(), "LimitFileName", limit, sizeof limit)) return false;
  path = std::string(limit) + kRefImageSuffix;
  return true;
}

// Stores the picture as the reference only when it is a whole JPEG stream:
// a refused photo leaves the earlier reference as it was, never an empty
// file that every later handset would be compared with.
bool StoreReference(const HexImageBuffer& picture, const std::string& reference) {
  const std::string fresh = reference + ".new";
  if (!picture.SaveJpeg(fresh) || !plat::RenameFile(fresh, reference)) {
    plat::RemoveFile(fresh);
    return false;
  }
  return true;
}

void EndFileAccess() {
  char reply[kCleanupReplySize] = {0};
  transport::HsFileAccessEnd(reply, sizeof reply, kCleanupMs);
}

void SendCleanup(const std::string& line) {
  char reply[kCleanupReplySize] = {0};
  transport::AtCommandRetry(line.c_str(), reply, sizeof reply, kCleanupMs);
}

// Steps shared by the manual and the special item: fetch, store, ask,
// delete the file under review. `good` is the operator's verdict.
TestResult ReviewPhoto(ItemContext& context, CTestArgs& args, Photo& photo, bool& good) {
  TestResult fetched = FetchImage(context, args, photo.fetch, photo.reply.data());
  if (fetched != kinds::TR_OK) return fetched;
  std::string path;
  if (!ReviewPath(context, path)) return kinds::TR_PHOTO_INVALID;
  context.LogLine("Image size: " + std::to_string(photo.fetch.imageSize));
  HexImageBuffer picture(photo.reply.data(), photo.reply.size());
  if (!picture.SaveJpeg(path)) return kinds::TR_PHOTO_INVALID;
  good = context.AskAboutPicture(path) == kGoodPhoto;
  plat::RemoveFile(path);
  return kinds::TR_OK;
}

}  // namespace

TestResult CameraManualItem(ItemContext& context, CTestArgs& args, std::string&) {
  Photo photo;
  bool good = false;
  TestResult result = ReviewPhoto(context, args, photo, good);
  if (result != kinds::TR_OK) return result;
  DeleteFetchedPictures(context, photo.fetch);
  EndFileAccess();
  return good ? kinds::TR_OK : kinds::TR_FAIL;
}

TestResult CameraSpecialItem(ItemContext& context, CTestArgs& args, std::string&) {
  if (!transport::ComPortSelectHandset(context.ControllerPort())) return kinds::TR_PORT_SWITCH_FAIL;
  char reply[kCleanupReplySize] = {0};
  if (transport::HsSetUcs2(reply, sizeof reply, kPrepareMs) != AT_OK) {
    context.LogLine("Set character set failed!");
    return kinds::TR_AT_CMD_FAIL;
  }
  plat::Sleep(kStepPauseMs);
  if (transport::HsFolderEnter(kDriveC, reply, sizeof reply, kPrepareMs) != AT_OK) {
    context.LogLine("Open system folder failed!");
    return kinds::TR_AT_CMD_FAIL;
  }
  plat::Sleep(kStepPauseMs);
  if (transport::HsFolderCreate(kImagesFolder, reply, sizeof reply, kPrepareMs) != AT_OK)
    context.LogLine("Create image folder failed!");
  plat::Sleep(kStepPauseMs);

  Photo photo;
  bool good = false;
  TestResult result = ReviewPhoto(context, args, photo, good);
  if (result != kinds::TR_OK) return result;
  DeleteFetchedPictures(context, photo.fetch);
  SendCleanup(std::string("AT+EFSF=2,\"") + kDriveC + "\"");
  plat::Sleep(kStepPauseMs);
  SendCleanup(std::string("AT+EFSF=1,\"") + kImagesFolder + "\"");
  plat::Sleep(kStepPauseMs);
  EndFileAccess();
  return good ? kinds::TR_OK : kinds::TR_FAIL;
}

TestResult CameraAutoItem(ItemContext& context, CTestArgs& args, std::string&) {
  Photo photo;
  TestResult fetched = FetchImage(context, args, photo.fetch, photo.reply.data());
  if (fetched != kinds::TR_OK) return fetched;
  std::string reference;
  if (!ReferencePath(args, reference)) return kinds::TR_CONFIG_PARAM;

  context.Evidence().picture = reference;  // what the photo is judged by
  if (FILE* probe = plat::OpenFile(reference, "rb")) {
    std::fclose(probe);
    DataBuffer stored(reference);
    const size_t length = static_cast<size_t>(
        std::clamp(photo.fetch.imageSize, 0, static_cast<int>(kPictureReplySize)));
    HexImageBuffer taken(photo.reply.data(), length);
    const bool good = SameContent(stored, taken);
    DeleteFetchedPictures(context, photo.fetch);
    EndFileAccess();
    return good ? kinds::TR_OK : kinds::TR_FAIL;
  }
  // No reference yet: this photo becomes it, and proves nothing itself.
  HexImageBuffer taken(photo.reply.data(), photo.reply.size());
  if (!StoreReference(taken, reference)) return kinds::TR_PHOTO_INVALID;
  context.LogLine("Reference picture stored: " + reference);
  return kinds::TR_FAIL;
}

TestResult MakeRefImageItem(ItemContext& context, CTestArgs& args, std::string&) {
  Photo photo;
  TestResult fetched = FetchImage(context, args, photo.fetch, photo.reply.data());
  if (fetched != kinds::TR_OK) return fetched;
  std::string reference;
  if (!ReferencePath(args, reference)) return kinds::TR_CONFIG_PARAM;
  HexImageBuffer taken(photo.reply.data(), photo.reply.size());
  if (!StoreReference(taken, reference)) return kinds::TR_PHOTO_INVALID;
  const bool good = context.AskAboutPicture(reference) == kGoodPhoto;
  DeleteFetchedPictures(context, photo.fetch);
  EndFileAccess();
  return good ? kinds::TR_OK : kinds::TR_FAIL;
}

}  // namespace camera
