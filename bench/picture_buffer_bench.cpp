// The picture decoder on its largest input: a full 81,920-byte reply area
// holding the hex of the largest photo that fits, as the handset sends it
// ("+EFSR:" runs of 512 bytes); and the byte comparison with a reference.
#include <benchmark/benchmark.h>

#include <string>

#include "camera/picture_buffer.h"
#include "sim_camera.h"

namespace {

std::string ReplyArea(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string reply = "\r\n";
  for (size_t at = 0; at < bytes.size(); at += 512) {
    reply += "+EFSR: \"";
    for (size_t i = at; i < bytes.size() && i < at + 512; ++i) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      reply += kDigits[b >> 4];
      reply += kDigits[b & 15];
    }
    reply += "\"\r\n";
  }
  reply += "\r\nOK\r\n";
  reply.resize(camera::kPictureReplySize, '\0');
  return reply;
}

// 40,000 bytes: 80,000 digits and 79 runs' framing, just inside the area.
const std::string kPhoto = std::string("\xFF\xD8", 2) + std::string(39996, '\x5A') + "\xFF\xD9";

void BM_DecodeFullReplyArea(benchmark::State& state) {
  const std::string reply = ReplyArea(kPhoto);
  for (auto _ : state) {
    camera::HexImageBuffer picture(reply.data(), reply.size());
    benchmark::DoNotOptimize(picture.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_DecodeFullReplyArea);

void BM_CompareWithReference(benchmark::State& state) {
  const std::string reply = ReplyArea(kPhoto);
  camera::HexImageBuffer picture(reply.data(), reply.size());
  camera::DataBuffer reference(kPhoto.data(), kPhoto.size());
  for (auto _ : state) benchmark::DoNotOptimize(camera::SameContent(picture, reference));
}
BENCHMARK(BM_CompareWithReference);

// The simulated camera's encoder, for the simulator's own share of a run.
void BM_SimulatedPhoto(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zvsim::TakePhoto({"chart", false, false}).size());
}
BENCHMARK(BM_SimulatedPhoto);

}  // namespace

BENCHMARK_MAIN();
