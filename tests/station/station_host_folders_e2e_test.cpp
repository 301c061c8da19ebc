// The folders the plug-in files into beside the station's program (Image/
// for the picture under review, MmiDeviceId/ for the device IDs), end to
// end: a copy of zv-station in a folder of the test's own, with those
// folders read-only, locked or on a small full disk (a tmpfs, as root).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "station_e2e.h"

namespace {

namespace fs = std::filesystem;

// Runs a copy of the station against folders it cannot use and checks the exit status, the exact
// message and that no further handset is run. SetUp puts the program in bin/ under the test's
// folder, so Image/ and MmiDeviceId/ are looked for beside that copy and not beside the built one.
// Each test writes a plan, spoils one folder by its mode or by a small tmpfs, then starts the
// station. The plan must be written and the folder prepared before the start, except where the
// disk is filled during a run.
class HostFolders : public zvtest::StationFolderTest {
 protected:
  HostFolders() : StationFolderTest("zv-host-folders") {}
  void SetUp() override {
    StationFolderTest::SetUp();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(dir / "bin");
    fs::copy_file(ZV_STATION_EXE, dir / "bin" / "zv-station");
    Write("camera.profile", "serial-record = \"HF00000001 E2E\"\nphoto-scene = chart\n");
  }
  void TearDown() override {
    // The result is ignored because most tests mount nothing here and the call then simply fails.
    // MNT_DETACH lets go of a disk even if a process still has a file open on it, and it has to
    // happen before the base class tears the folder down.
    for (const char* m : {"Image", "MmiDeviceId"}) umount2((dir / "bin" / m).c_str(), MNT_DETACH);
    StationFolderTest::TearDown();
  }
  // The item goes between HW@INIT and HW@DEINIT; an empty string leaves a plan of those two alone.
  void WritePlan(const std::string& item, int handsets = 1) {
    Write("plan.xml", "<TestPlan>\n"
                      "  <Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.02.0\" Window=\"1\" pUI=\"0\"\n"
                      "           BkRgbColor=\"0\" Timeout=\"500\">\n"
                      "    <Simulator profiles=\"camera.profile\" retests=\"0\"/>\n"
                      "    <Handsets count=\"" + std::to_string(handsets) + "\"/>\n"
                      "  </Station>\n"
                      "  <Item TestCMD=\"HW@INIT\" Timeout=\"3000\" KeyPressTime=\"1500\" IsTestTorch=\"0\" "
                      "IsTestMultiLed=\"0\"/>\n" +
                      item +
                      "  <Item TestCMD=\"HW@DEINIT\"/>\n"
                      "</TestPlan>\n");
  }
  std::vector<std::string> Station() const {
    return {(dir / "bin" / "zv-station").string(), "run", (dir / "plan.xml").string(), "-w", (dir / "work").string(),
            "--progress", "never"};
  }
  // A tmpfs of `kib` KiB at the folder; false where the system refuses.
  bool SmallDisk(const fs::path& at, int kib, unsigned long flags = 0) {
    fs::create_directories(at);
    const std::string size = "size=" + std::to_string(kib) + "k";
    // Without root the mount is not even tried, but the folder has been created by then; callers
    // skip their test on false.
    return geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", flags, size.c_str()) == 0;
  }
  static void Fill(const fs::path& folder) {
    std::ofstream f(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Writes until the stream fails, so the folder must already be a small tmpfs: on an ordinary
    // disk this would use up all its space. An empty 2048 KiB disk takes at most 512 of these 4
    // KiB blocks.
    while (f.write(block.data(), block.size())) {
    }
  }
};

const char kCamera[] = "  <Item TestCMD=\"HW@CMR\"/>\n";
const char kDeviceId[] = "  <Item TestCMD=\"HW@GETID\"/>\n";

TEST_F(HostFolders, AFolderThatCannotBeWrittenStopsTheStationAtStart) {
  const fs::path image = dir / "bin" / "Image", ids = dir / "bin" / "MmiDeviceId";
  struct Case {
    const char* what;
    const char* item;
    fs::path folder;
    std::string error;
  } cases[] = {
      {"Image/ locked", kCamera, image,
       "cannot write the pictures' folder Image/, " + image.string() + ": Permission denied"},
      {"MmiDeviceId/ locked", kDeviceId, ids,
       "cannot write the device IDs' folder MmiDeviceId/, " + ids.string() + ": Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WritePlan(c.item);
    fs::create_directories(c.folder);
    fs::permissions(c.folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    zvtest::ChildOptions bare;
    bare.bareRoot = geteuid() == 0;  // root, without its overrides, is refused like a user
    zvtest::Finished f = zvtest::Run(Station(), 60000, bare);
    EXPECT_EQ(f.status, 3) << f.out << f.err;
    EXPECT_EQ(f.err, "zv-station: " + c.error + "\n");
    EXPECT_EQ(f.out.find("handset run"), std::string::npos) << f.out;
    // Gives the owner write access again, so the second case meets only its own folder locked.
    fs::permissions(c.folder, fs::perms::owner_all);
  }
}

TEST_F(HostFolders, AReadOnlyOrFullDiskThereIsNamedAtStart) {
  const fs::path image = dir / "bin" / "Image";
  WritePlan(kCamera);
  if (!SmallDisk(image, 2048, MS_RDONLY)) GTEST_SKIP() << "no tmpfs can be mounted here";
  zvtest::Finished readOnly = zvtest::Run(Station(), 60000);
  // Unmounted first so that the next tmpfs does not stack on this one; TearDown detaches just one
  // mount per folder.
  umount(image.c_str());
  // An assertion, not a skip, since the first mount has shown that mounting works here. The empty
  // disk's 256 KiB are the free space quoted in the message below.
  ASSERT_TRUE(SmallDisk(image, 256));
  zvtest::Finished full = zvtest::Run(Station(), 60000);

  EXPECT_EQ(readOnly.status, 3) << readOnly.out << readOnly.err;
  EXPECT_EQ(readOnly.err,
            "zv-station: cannot write the pictures' folder Image/, " + image.string() + ": Read-only file system\n");
  EXPECT_EQ(full.status, 3) << full.out << full.err;
  EXPECT_EQ(full.err, "zv-station: the disk holding the pictures' folder Image/ (" + image.string() +
                          ") is full: 256 KiB free, at least 1024 KiB needed; free some space there\n");
}

// The results database on a nearly full disk: named, and refused before the
// host library opens it, so that no -wal is left behind.
TEST_F(HostFolders, AFullDiskUnderTheResultsDatabaseIsNamed) {
  // With no item in between, the plan asks for neither pictures nor device IDs, which leaves the
  // database as the thing to be refused.
  WritePlan("");
  const fs::path work = dir / "work";
  if (!SmallDisk(work, 512)) GTEST_SKIP() << "no tmpfs can be mounted here";
  zvtest::Finished f = zvtest::Run(Station(), 60000);
  // TearDown does not know about this folder, so the test detaches the disk itself.
  umount2(work.c_str(), MNT_DETACH);
  EXPECT_EQ(f.status, 3) << f.out << f.err;
  EXPECT_EQ(f.err, "zv-station: cannot write the results database " + (work / "results.db").string() +
                       ": its disk is full: 512 KiB free, at least 1024 KiB needed; free some space there\n");
  EXPECT_FALSE(fs::exists(work / "results.db-wal"));
  EXPECT_FALSE(fs::exists(work / "results.db"));
}

TEST_F(HostFolders, ADiskThatFillsDuringARunStopsTheStation) {
  const fs::path image = dir / "bin" / "Image";
  // Three handsets, so that a station that failed to stop would go on to print run 2.
  WritePlan(kCamera, 3);
  // 2048 KiB is above the 1024 KiB the station wants free, so the check at start passes and the
  // run begins.
  if (!SmallDisk(image, 2048)) GTEST_SKIP() << "no tmpfs can be mounted here";
  zvtest::Child station(Station());
  // Filling the disk before this line appears could trip the check at start instead of the one
  // during the run.
  ASSERT_TRUE(station.WaitForOutput("[station] handset run 1", 30000)) << station.out();
  Fill(image);
  zvtest::Finished f = station.Wait(60000);
  EXPECT_EQ(f.status, 3) << f.out << f.err;
  EXPECT_NE(f.out.find("[station] the disk holding the pictures' folder Image/ (" + image.string() + ") is full"),
            std::string::npos)
      << f.out;
  EXPECT_NE(f.out.find("the station stops"), std::string::npos) << f.out;
  EXPECT_EQ(f.out.find("handset run 2"), std::string::npos) << f.out;
}

}  // namespace
