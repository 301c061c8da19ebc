// What the hostile-device suites share: a case's folders (the station's
// own copy of its program, a work folder two levels down), profile texts,
// a snapshot of what lies outside the folders the station may write to,
// and one station run against zv-sim over a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "station/child_process.h"

namespace hostile {

namespace fs = std::filesystem;

// A profile text value: bytes as C escapes inside double quotes.
inline std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// Every file and folder under `root` with its size, except under the
// folders the station may write to.
inline std::map<std::string, uintmax_t> Snapshot(const fs::path& root, const std::vector<fs::path>& allowed) {
  std::map<std::string, uintmax_t> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path p = it->path();
    bool skip = false;
    for (const fs::path& a : allowed)
      if (p == a || p.string().rfind(a.string() + "/", 0) == 0) skip = true;
    if (skip) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    files[p.string()] = it->is_regular_file(ec) ? it->file_size(ec) : 0;
  }
  return files;
}

// A case's folders, kept when the case failed.
template <class Test>
class StationFolders : public Test {
 protected:
  void MakeFolders(const std::string& name) {
    dir = fs::temp_directory_path() / ("zv-hostile-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    // The work folder sits two levels down, so that a path two levels up
    // from it is still inside the case's folder and is seen there.
    work = dir / "a" / "b" / "work";
    fs::create_directories(work);
    fs::create_directories(dir / "bin");
    // The station files device IDs beside its program: its own copy here.
    station = dir / "bin" / "zv-station";
    fs::copy_file(ZV_STATION_EXE, station);
    fs::permissions(station, fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ec;
    if (!this->HasFailure()) fs::remove_all(dir, ec);
  }
  void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  fs::path dir, work, station;
};

// The station's plan for one handset against the fixture at `device`, with
// the items' lines (each "<Item .../>").
inline std::string Plan(const std::string& device, const std::string& items) {
  return "<TestPlan>\n"
         "  <Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.02.0\" Window=\"1\"\n"
         "           pUI=\"0\" BkRgbColor=\"12632256\" Timeout=\"1000\">\n"
         "    <Port name=\"COM5\" device=\"" + device + "\"/>\n"
         "    <Handsets count=\"1\"/>\n"
         "  </Station>\n" +
         items + "</TestPlan>\n";
}

struct StationRun {
  zvtest::Finished got;
  long long ms = 0;
  std::string said() const { return got.out + got.err; }
  bool passed() const { return got.out.find(": PASS |") != std::string::npos; }
};

// zv-sim plays `profile` on a pseudo-terminal linked at `link`; the station
// runs `plan` against it with `stationArgs` added, and `during` may act on
// the running station (its stdin is a terminal) before it is waited for up to
// `boundMs`.
inline StationRun RunStation(const fs::path& folder, const fs::path& stationExe, const fs::path& work,
                             const std::string& profile, const std::string& plan,
                             const std::vector<std::string>& stationArgs,
                             const std::function<void(zvtest::Child&)>& during, int boundMs) {
  StationRun run;
  std::ofstream(folder / "hostile.profile", std::ios::binary) << profile;
  std::ofstream(folder / "plan.xml", std::ios::binary) << plan;
  zvtest::Child sim({ZV_SIM_EXE, "--quiet", "--link", (folder / "fixture").string(), "--retests", "0",
                     (folder / "hostile.profile").string()});
  if (!sim.WaitForOutput("zv-sim: fixture on /dev/pts/", 10000)) {
    const zvtest::Finished failed = sim.Wait(1000);
    ADD_FAILURE() << failed.out << failed.err;
    return run;
  }
  std::vector<std::string> argv = {stationExe.string(), "run", (folder / "plan.xml").string(), "--no-sim",
                                   "-w", work.string(), "--progress", "never", "--color", "never"};
  argv.insert(argv.end(), stationArgs.begin(), stationArgs.end());
  const auto start = std::chrono::steady_clock::now();
  zvtest::ChildOptions options;
  options.terminalInput = true;
  zvtest::Child station(argv, options);
  if (during) during(station);
  run.got = station.Wait(boundMs);
  run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
               .count();
  sim.Signal(SIGTERM);
  sim.Wait(10000);
  return run;
}

}  // namespace hostile
