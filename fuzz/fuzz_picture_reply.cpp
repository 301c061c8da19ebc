// The handset's file-read reply decoded back into a picture (HexImageBuffer),
// and the picture's store. Whatever the handset sends: the hexadecimal text
// is the quoted runs joined, without their quotes; a decoded picture has one
// byte per two digits; a reply cut inside a run keeps no hexadecimal text;
// and a stored file holds exactly the decoded bytes, only when they begin
// with the JPEG start marker and end with its end marker; otherwise no file
// is left.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scratch_folder.h"
#include "camera/picture_buffer.h"

namespace {

std::string Folder() { return ScratchFolder("picture"); }

// The quoted runs of the reply joined; false when it ends inside one.
bool QuotedRuns(const std::string& reply, std::string& runs) {
  size_t at = 0;
  for (;;) {
    size_t open = reply.find('"', at);
    if (open == std::string::npos) return true;
    size_t close = reply.find('"', open + 1);
    if (close == std::string::npos) return false;
    runs.append(reply, open + 1, close - open - 1);
    at = close + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  camera::HexImageBuffer picture(reply.data(), reply.size());

  std::string runs;
  const bool whole = QuotedRuns(reply, runs);
  if (picture.hexText() != (whole ? runs : std::string())) std::abort();
  if (picture.hexLength() > 0 && picture.size() != (picture.hexLength() + 1) / 2) std::abort();
  if (picture.hexLength() == 0 && picture.size() != static_cast<int>(size)) std::abort();

  const std::string path = Folder() + "/shot.jpg";
  const bool saved = picture.SaveJpeg(path);
  const int n = picture.size();
  const uint8_t* b = picture.data();
  const bool markers = n >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[n - 2] == 0xFF && b[n - 1] == 0xD9;
  if (saved != markers) std::abort();
  // A refused picture leaves no file that could pass for it.
  if (!saved && access(path.c_str(), F_OK) == 0) std::abort();
  if (saved) {
    camera::DataBuffer stored(path);
    if (!camera::SameContent(stored, picture)) std::abort();
  }
  return 0;
}
