// The picture fetch every camera item starts with: make sure the handset has
// a memory card, take a photo with the main or the secondary camera, walk the
// handset's drives and photo folders until a picture file is found, and read
// it as hexadecimal reply text. And the clean-up that deletes the pictures
// from the handset afterwards.
#pragma once

#include <cstddef>
#include <string>

#include "kinds/item_contract.h"
#include "transport/transport.h"

namespace camera {

// What the fetch tells its caller, meaningful only after a result of 0.
struct FetchResult {
  std::string enterFolderCmd;      // the folder-enter command sent for the picture's folder
  transport::NameSet imageFiles;   // every picture file listed in that folder (UCS2 hex)
  int imageSize = 0;               // twice the listed size of the fetched file, plus 4096
};

// The reply area of every command but the file read.
constexpr size_t kFetchReplySize = 4096;
// Reply characters allowed beyond the file's own hex digits in imageSize.
constexpr int kImageSizeMargin = 4096;

// Timings and limits of the fetch.
constexpr unsigned int kCardCheckMs = 1000;
constexpr unsigned int kCameraMs = 1000;
constexpr unsigned int kCameraStopMs = 5000;
constexpr unsigned int kEchoOffMs = 500;
constexpr unsigned int kListMs = 5000;
constexpr unsigned int kPhotoFolderListMs = 6000;
constexpr unsigned int kFileReadMs = 8000;
constexpr unsigned int kStepPauseMs = 200;
constexpr unsigned int kEchoPauseMs = 100;
constexpr unsigned int kCleanupMs = 1000;

// Fills `result` and the caller's `pictureReply` (camera::kPictureReplySize
// bytes) with the reply of the first picture file read that the shot made.
// `args.subCamera` picks the camera; `args.timeoutMs` is the time the handset
// is given to take the photo. 0, or 14, 18, 9, 10, or a handset outcome
// mapped to 3, 4 or 24.
//
// Only a photo the shot made is judged: before the camera command the photo
// folders are listed once (character set, file access, the same walk, file
// access ended), and a file listed then under the same folder, name and size
// is never read, and a file whose read does not decode to its listed size
// is not taken; when no other file can be read, 10. A listing that fails
// before the shot ends the fetch as one after it would.
//
// Replies that do not fit their areas: a listing longer than 4,095 bytes is
// cut by the transaction; its unfinished last line is dropped and only whole
// entries count (a line that could read as an entry that is not there is
// never taken). A picture file whose hex digits alone could not fit the
// 81,920-byte area is not read at all: the next one is tried, as after a
// failed read.
kinds::TestResult FetchImage(kinds::ItemContext& context, const kinds::CTestArgs& args,
                             FetchResult& result, char* pictureReply);

// For each file of `result.imageFiles`, in order: 200 ms, the folder-enter
// command, 200 ms, "AT+EFSD" of the file. A delete the handset refuses is
// logged; nothing else is examined.
void DeleteFetchedPictures(kinds::ItemContext& context, const FetchResult& result);

}  // namespace camera
