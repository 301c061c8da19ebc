// A station as the host library sees it, for the line tests and the
// benchmark: it uploads runs of item rows and a run row through CDBClass,
// as the plug-in does, with the forwarder running.
//
//   line_writer --results FILE --station NAME [--line CONNINFO] [--runs N]
//               [--items K] [--open-items O] [--pause-ms P] [--flush-ms T] [--hold]
//
// Item i of run r fails when (r + i) % 7 == 0; its info names the item in
// GBK ("键盘" for KBD). Prints "stored N rows", the slowest and mean
// upload, then "waiting W (state)" after flushing up to T ms (while the server is away too,
// not once it refused the station). With --open-items a last run of O item rows is left without its run row. With --hold it
// prints "holding W" and sleeps until killed. Exit 0 when nothing waits.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "plenkor.h"

namespace {

// "键盘" and "失败" in GBK.
constexpr char kKeypadGbk[] = "\xBC\xFC\xC5\xCC";
constexpr char kFailGbk[] = "\xCA\xA7\xB0\xDC";

}  // namespace

int main(int argc, char** argv) {
  std::string results, station, line;
  int runs = 10, items = 4, openItems = 0, pauseMs = 0, flushMs = 0;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--hold") {
      hold = true;
      continue;
    }
    if (!v) {
      std::fprintf(stderr, "line_writer: %s needs a value\n", a.c_str());
      return 2;
    }
    ++i;
    if (a == "--results")
      results = v;
    else if (a == "--station")
      station = v;
    else if (a == "--line")
      line = v;
    else if (a == "--runs")
      runs = std::atoi(v);
    else if (a == "--items")
      items = std::atoi(v);
    else if (a == "--open-items")
      openItems = std::atoi(v);
    else if (a == "--pause-ms")
      pauseMs = std::atoi(v);
    else if (a == "--flush-ms")
      flushMs = std::atoi(v);
    else {
      std::fprintf(stderr, "line_writer: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (results.empty() || station.empty() || PlenkorSetResultsPath(results.c_str()) != 0 ||
      PlenkorSetStationName(station.c_str()) != 0) {
    std::fprintf(stderr, "line_writer: --results and --station are needed\n");
    return 2;
  }
  if (!line.empty() && PlenkorSetLineDatabase(line.c_str()) != 0) {
    char why[256] = {0};
    PlenkorLineStatus(why, sizeof why);
    std::fprintf(stderr, "line_writer: the line database was refused: %s\n", why);
    return 2;
  }

  CDBClass db;
  long long stored = 0, failedUploads = 0;
  double slowestUs = 0, totalUs = 0;
  auto timed = [&](auto upload) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = upload();
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    slowestUs = us > slowestUs ? us : slowestUs;
    totalUs += us;
    if (rc == 0)
      ++stored;
    else
      ++failedUploads;
    if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  };
  for (int r = 0; r < runs; ++r) {
    bool failed = false;
    for (int i = 0; i < items; ++i) {
      const bool kbd = i % 2 == 0;
      const bool passed = (r + i) % 7 != 0;
      failed = failed || !passed;
      const std::string info = std::string("item=") + (kbd ? kKeypadGbk : "LCM") +
                               "|msg=" + (passed ? "PASS" : kFailGbk) + " r" + std::to_string(r) +
                               "i" + std::to_string(i);
      timed([&] {
        return db.DB_PutDatatoPhone(kbd ? "KBD" : "LCM", passed, 100u + static_cast<unsigned>(i),
                                    info.c_str(), "", "", nullptr, 0, 1);
      });
    }
    const std::string serial = station + "-SN" + std::to_string(r);
    const std::string summary =
        failed ? std::string("HardVersion=|ERRCODE=") + kKeypadGbk + "|ERRMSG=" : "";
    timed([&] {
      return db.DB_ExtDatatoPhone(6, serial.c_str(), failed ? 1 : 0, 7, summary.c_str(), 0, 1);
    });
  }
  for (int i = 0; i < openItems; ++i)
    timed([&] { return db.DB_PutDatatoPhone("KBD", true, 100u, "item=open", "", "", nullptr, 0, 1); });
  const long long uploads = stored + failedUploads;
  std::printf("stored %lld rows (%lld uploads failed); slowest upload %.0f us, mean %.0f us\n",
              stored, failedUploads, slowestUs,
              uploads ? totalUs / static_cast<double>(uploads) : 0.0);
  char state[256] = {0};
  if (hold) {
    // Long enough for the forwarder to have counted what waits.
    PlenkorLineFlush(1500);
    const long long waiting = PlenkorLineStatus(state, sizeof state);
    std::printf("holding %lld (%s)\n", waiting, state);
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // A flush returns at the first failed attempt: while the server is away,
  // ask again until the time is up.
  long long waiting = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(flushMs);
  while (!line.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    waiting = PlenkorLineFlush(static_cast<int>(std::max<long long>(left.count(), 0)));
    if (waiting == 0 || left.count() <= 0) break;
    // A server that turned the station down will not change its mind.
    if (PlenkorLineContact(0, state, sizeof state) == PLENKOR_LINE_REFUSED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  PlenkorLineStatus(state, sizeof state);
  PlenkorLineClose();
  std::printf("waiting %lld (%s)\n", waiting, state);
  return failedUploads == 0 && waiting <= 0 ? 0 : 1;
}
