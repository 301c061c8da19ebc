#include "sim_camera.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace zvsim {
namespace {

// FNV-1a: a fixed function of the text on every platform, unlike std::hash.
uint32_t SceneHash(const std::string& text, uint32_t salt) {
  uint32_t h = 2166136261u ^ salt;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

struct Rgb {
  uint8_t r, g, b;
};

// A test chart as the fixture's lamp lights it: a gradient, a row of colour
// bars and a few blocks, all placed and tinted by the scene.
std::vector<uint8_t> DrawScene(const PhotoSpec& spec, int width, int height) {
  uint32_t h = SceneHash(spec.scene, spec.secondary ? 0x5eC0Du : 0x3A1Cu);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  const Rgb bars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                      {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  struct Block {
    int x, y, w, hgt;
    Rgb c;
  } blocks[4];
  for (int k = 0; k < 4; ++k) {
    uint32_t v = SceneHash(spec.scene, h + static_cast<uint32_t>(k) * 7919u);
    blocks[k] = {static_cast<int>(v % static_cast<uint32_t>(width * 3 / 4)),
                 height / 3 + static_cast<int>((v >> 8) % static_cast<uint32_t>(height / 2)),
                 width / 8 + static_cast<int>((v >> 16) % 16), height / 8 + static_cast<int>((v >> 20) % 12),
                 {static_cast<uint8_t>(v >> 3), static_cast<uint8_t>(v >> 11), static_cast<uint8_t>(v >> 19)}};
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c;
      if (y < height / 3) {
        c = bars[(x * 8 / width + (h & 7)) % 8];
      } else {
        c = {static_cast<uint8_t>((x * 255 / width + (h >> 4)) & 0xFF),
             static_cast<uint8_t>((y * 255 / height + (h >> 12)) & 0xFF),
             static_cast<uint8_t>(((x + y) * 128 / (width + height) + (h >> 20)) & 0xFF)};
      }
      for (const Block& b : blocks)
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.hgt) c = b.c;
      if (spec.disturbed) {
        int dx = x - width / 2, dy = y - height / 2;
        if (dx * dx + dy * dy < (height / 5) * (height / 5)) c = {40, 36, 30};
      }
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  return pixels;
}

// libjpeg reports errors through a callback that must not return.
struct ErrorTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1); }
// Counts warnings without printing them.
void Quiet(j_common_ptr info, int level) {
  if (level < 0) ++info->err->num_warnings;
}

std::string Encode(const std::vector<uint8_t>& pixels, int width, int height, int quality) {
  jpeg_compress_struct info;
  ErrorTrap trap;
  info.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = OnJpegError;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&info);
    std::free(out);
    return "";
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&pixels[static_cast<size_t>(info.next_scanline) * width * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

}  // namespace

std::string TakePhoto(const PhotoSpec& spec) {
  const int width = spec.secondary ? 176 : 320;
  const int height = spec.secondary ? 144 : 240;
  std::vector<uint8_t> pixels = DrawScene(spec, width, height);
  for (int quality = 80; quality >= 20; quality -= 15) {
    std::string bytes = Encode(pixels, width, height, quality);
    if (!bytes.empty() && bytes.size() <= kMaxPhotoBytes) return bytes;
  }
  return "";
}

bool DecodesAsJpeg(const std::string& bytes) {
  if (bytes.size() < 4) return false;
  jpeg_decompress_struct info;
  ErrorTrap trap;
  info.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = OnJpegError;
  trap.mgr.emit_message = Quiet;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  // The row lives in libjpeg's own pool, so an error's long jump leaks nothing.
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                             info.output_width * info.output_components, 1);
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, row, 1);
  jpeg_finish_decompress(&info);
  // A stream cut short still decodes: libjpeg pads it and warns. A picture
  // whose end is missing is not a whole photo.
  const bool whole = trap.mgr.num_warnings == 0;
  jpeg_destroy_decompress(&info);
  return whole;
}

}  // namespace zvsim
