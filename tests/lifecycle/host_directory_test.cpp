// The station program's folder, as the system reports the program's path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/host_directory.h"
#include "platform/platform.h"
#include "platform/test_support.h"

namespace {

TEST(HostDirectory, IsThePathOfTheProgramCutBeforeItsLastBackslash) {
  struct Case {
    std::string program;
    bool found;
    std::string directory;
  };
  const std::string deep = "C:\\" + std::string(245, 'd') + "\\zv.exe";  // 255 characters
  const std::string tooLong = "C:\\" + std::string(250, 'd') + "\\zv.exe";  // 260
  const Case cases[] = {
      {"C:\\Station\\Bin\\zv-station.exe", true, "C:\\Station\\Bin"},
      {"C:\\zv-station.exe", true, "C:"},
      {"D:\\测试站\\zv.exe", true, "D:\\测试站"},
      {deep, true, deep.substr(0, deep.size() - 7)},
      {tooLong, false, "kept"},
      {"zv-station.exe", false, "kept"},
  };
  for (const Case& c : cases) {
    plat::SetHostExecutablePath(c.program.c_str());
    std::string directory = "kept";
    EXPECT_EQ(host::GetHostDirectory(directory), c.found) << c.program;
    EXPECT_EQ(directory, c.directory) << c.program;
  }
  plat::SetHostExecutablePath(nullptr);
}

TEST(HostDirectory, WithoutATestPathItIsTheRunningProgramsFolder) {
  plat::SetHostExecutablePath(nullptr);
  std::string directory;
  ASSERT_TRUE(host::GetHostDirectory(directory));
  EXPECT_FALSE(directory.empty());
  EXPECT_NE(directory.back(), '\\');
  EXPECT_TRUE(std::filesystem::is_directory(plat::NativePath(directory))) << directory;
}

}  // namespace
