// The station program's folder, as the system reports the program's path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/host_directory.h"
#include "platform/platform.h"
#include "platform/virtual_io.h"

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
      // 乗 is 81 5C: its trail byte is no backslash.
      {"D:\\Bin\\zv乗.exe", true, "D:\\Bin"},
      {"D:\\乗\\zv.exe", true, "D:\\乗"},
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

// GBK is walked by characters: a trail byte 0x5C (乗 is 81 5C) is part of
// its character, never a separator; a lone lead byte at the end is a byte.
TEST(GbkText, TheLastBackslashIsNeverATrailByte) {
  ASSERT_EQ(std::string("乗"), "\x81\x5C");
  const struct {
    std::string text;
    size_t at;
  } cases[] = {
      {"a\\b", 1},
      {"a\\乗", 1},
      {"乗", std::string::npos},
      {"乗乗\\", 4},
      {"\\\x81", 0},     // a lead byte without its trail
      {"\x81\x7F\\", 2},  // 7F is no trail byte
  };
  for (const auto& c : cases) EXPECT_EQ(plat::GbkFindLast(c.text, '\\'), c.at) << c.text;
  EXPECT_EQ(plat::GbkCharBytes("\x81\x5C", 2), 2u);
  EXPECT_EQ(plat::GbkCharBytes("\x81\x40", 2), 2u);  // 丂
  EXPECT_EQ(plat::GbkCharBytes("\x81\x7F", 2), 1u);
#ifndef _WIN32
  // The system's name of a path keeps the character whole.
  EXPECT_EQ(plat::NativePath("C:\\乗\\a乗"), "C:/乗/a乗");
#else
  EXPECT_EQ(plat::NativePath("C:\\乗\\a乗"), "C:\\乗\\a乗");
#endif
}

}  // namespace
