// The station run as a call (the benchmarks, a host that embeds it): it
// works in its work folder and leaves the caller in the folder it was in.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <unistd.h>

#include "options.h"
#include "runner.h"

namespace fs = std::filesystem;

namespace {

TEST(RunnerFolder, ACallLeavesTheCallerInItsFolderAndCanBeRepeated) {
  const fs::path base = fs::temp_directory_path() / ("zv-runner-folder-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "caller");
  const fs::path before = fs::current_path();
  fs::current_path(base / "caller");
  const std::string plan = std::string(ZV_EXAMPLES_DIR) + "/demo.xml";
  const std::string work = (base / "work").string();
  for (int call = 0; call < 2; ++call) {
    const char* argv[] = {"zv-station", "check", plan.c_str(), "-w", work.c_str(), "--color", "never"};
    zvstation::Options options;
    std::string error;
    ASSERT_TRUE(zvstation::ParseOptions(static_cast<int>(std::size(argv)), argv, options, error)) << error;
    std::ostringstream out, err;
    EXPECT_EQ(zvstation::RunStation(options, out, err), 0) << out.str() << err.str();
    EXPECT_EQ(fs::current_path(), base / "caller") << "call " << call;
    // The caller may remove the work folder between calls.
    fs::remove_all(work);
  }
  fs::current_path(before);
  fs::remove_all(base);
}

}  // namespace
