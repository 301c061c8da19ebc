// The text library on the texts it meets: a result row of the plug-in (the
// station and the forwarder convert every one), a large GBK text, a plan
// value back to GBK, and a connection string masked. One conversion of the
// large text by a single iconv call stands beside it as the floor.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "zv_text.h"

namespace {

// "键盘           失败                1.23S          ROW1 COL0 \n"
const std::string kRow = std::string("\xBC\xFC\xC5\xCC") + std::string(11, ' ') + "\xCA\xA7\xB0\xDC" +
                         std::string(16, ' ') + "1.23S" + std::string(10, ' ') + "ROW1 COL0 \n";

std::string LargeGbk() {
  std::string text;
  // GB2312's first level, every character of it mapped.
  for (int lead = 0xB0; text.size() < 64 * 1024; lead = lead == 0xD6 ? 0xB0 : lead + 1)
    for (int trail = 0xA1; trail <= 0xFE; ++trail) text += {static_cast<char>(lead), static_cast<char>(trail)};
  return text;
}

void BM_RowToUtf8(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zvtext::GbkToUtf8(kRow));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRow.size()));
}
BENCHMARK(BM_RowToUtf8);

void BM_LargeGbkToUtf8(benchmark::State& state) {
  const std::string text = LargeGbk();
  for (auto _ : state) benchmark::DoNotOptimize(zvtext::GbkToUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeGbkToUtf8);

void BM_LargeGbkOneIconvCall(benchmark::State& state) {
  const std::string text = LargeGbk();
  iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string out(text.size() * 2, '\0');
  for (auto _ : state) {
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size(), outLeft = out.size();
    char* to = &out[0];
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &to, &outLeft));
    if (inLeft != 0) state.SkipWithError("iconv stopped inside the text");
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeGbkOneIconvCall);

void BM_PlanValueToGbk(benchmark::State& state) {
  const std::string utf8 = "D:\\\xE9\x9F\xB3\xE4\xB9\x90\\\xE6\xB5\x8B\xE8\xAF\x95.mp3";  // D:\音乐\测试.mp3
  std::string gbk;
  for (auto _ : state) benchmark::DoNotOptimize(zvtext::Utf8ToGbk(utf8, gbk));
}
BENCHMARK(BM_PlanValueToGbk);

void BM_MaskConninfo(benchmark::State& state) {
  const std::string conninfo = "host=line.example port=5432 dbname=line user=zv_station password='s3 cr@t'";
  for (auto _ : state) benchmark::DoNotOptimize(zvtext::MaskConninfo(conninfo));
}
BENCHMARK(BM_MaskConninfo);

}  // namespace

BENCHMARK_MAIN();
