// The handset's cameras: each photo is a real JPEG file, drawn from a scene
// (a text) and the camera that took it, so that the same scene and camera
// always give the same bytes and anything else gives different ones. Made
// with libjpeg-turbo; small enough that its hexadecimal form, as the file
// read sends it, fits the station's 81,920-byte reply area.
#pragma once

#include <string>

namespace zvsim {

struct PhotoSpec {
  std::string scene;       // what the camera sees
  bool secondary = false;  // the secondary camera: a smaller picture of its own
  bool disturbed = false;  // a blot over the scene, as dust on the lens
};

// The JPEG file's bytes (FF D8 ... FF D9); empty if the encoder failed.
std::string TakePhoto(const PhotoSpec& spec);

// Whether `bytes` decode as a whole JPEG picture: what a person looking at
// the picture window would call a photo.
bool DecodesAsJpeg(const std::string& bytes);

// The largest photo file that fits the station's reply area once sent as
// "+EFSR:" runs of 512 bytes in hex.
constexpr size_t kMaxPhotoBytes = 38000;

}  // namespace zvsim
