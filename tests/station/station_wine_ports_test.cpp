// The Windows station under Wine when its port fails: a COM port that does
// not exist stops the station with the system's reason and its fix; --port,
// which the plug-in cannot honour on Windows, is refused rather than
// ignored. (A port another program holds cannot be shown under Wine: Wine
// does not keep serial devices to one opener, as Windows does.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "station_e2e.h"

namespace {

namespace fs = std::filesystem;

class StationPortsUnderWine : public zvtest::StationFolderTest {
 protected:
  StationPortsUnderWine() : StationFolderTest("zv-station-wine-ports") {}

  zvtest::Finished Station(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/bash", ZV_WINE_RUN, ZV_WIN_STATION_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    zvtest::Finished f = zvtest::Run(argv, 60000);
    f.out = zvtest::WithoutCr(f.out);
    f.err = zvtest::WithoutCr(f.err);
    return f;
  }
};

TEST_F(StationPortsUnderWine, APortThatDoesNotExistIsNamedWithItsFix) {
  std::string plan = zvtest::ShortPlan("    <Handsets count=\"1\"/>\n");
  plan.replace(plan.find("COM5"), 4, "COM99");
  Write("plan.xml", plan);
  zvtest::Finished f = Station({"run", (dir / "plan.xml").string(), "-w", (dir / "work").string()});
  EXPECT_EQ(f.status, 3) << f.out << f.err;
  EXPECT_NE(f.err.find("cannot open COM99: COM99 does not exist on this computer (is the adapter "
                       "plugged in?"),
            std::string::npos)
      << f.err;
}

TEST_F(StationPortsUnderWine, PortMappingIsRefusedNotIgnored) {
  Write("plan.xml", zvtest::ShortPlan("    <Handsets count=\"1\"/>\n"));
  zvtest::Finished f = Station(
      {"run", (dir / "plan.xml").string(), "-w", (dir / "work").string(), "--port", "COM5=COM7"});
  EXPECT_EQ(f.status, 2) << f.out << f.err;
  EXPECT_NE(f.err.find("COM5 cannot be mapped to "), std::string::npos) << f.err;
  EXPECT_NE(f.err.find("this station opens Windows's own COM5"), std::string::npos) << f.err;
  EXPECT_EQ(f.out.find("[station] run 1"), std::string::npos) << f.out;
}

}  // namespace
