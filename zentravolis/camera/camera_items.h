// The camera items: each makes the handset take a photo and fetches it
// (image_fetch.h), turns the reply into the picture's bytes
// (picture_buffer.h) and judges it, by the operator in the picture window or
// byte for byte against the station's reference picture, which one item
// makes. Afterwards the pictures are deleted from the handset.
#pragma once

#include <string>

#include "kinds/item_contract.h"

namespace camera {

// "HW@CMR" 8, "HW@SCMR" 30: the operator judges the photo.
kinds::TestResult CameraManualItem(kinds::ItemContext& context, kinds::CTestArgs& args,
                        std::string& resultText);
// "HW@CMRSPECIAL" 14: as the manual item, in a folder "Images" on drive C:
// made before the photo and removed after it.
kinds::TestResult CameraSpecialItem(kinds::ItemContext& context, kinds::CTestArgs& args,
                        std::string& resultText);
// "HW@CMRAUTO" 13, "HW@SCMRAUTO" 31: the photo must equal the reference
// picture; without one, the photo becomes it and the item fails.
kinds::TestResult CameraAutoItem(kinds::ItemContext& context, kinds::CTestArgs& args,
                        std::string& resultText);
// "HW@MAKEIMG" 25: the photo becomes the reference picture; the operator
// judges it.
kinds::TestResult MakeRefImageItem(kinds::ItemContext& context, kinds::CTestArgs& args,
                        std::string& resultText);

// The reference picture: the text of "LimitFileName" followed directly by this.
constexpr const char* kRefImageSuffix = "RefImg.jpg";
// The picture under review: the host directory, then this, then the serial number.
constexpr const char* kReviewFolder = "\\Image\\";
constexpr size_t kLimitFileNameSize = 260;
constexpr size_t kCleanupReplySize = 256;

}  // namespace camera
