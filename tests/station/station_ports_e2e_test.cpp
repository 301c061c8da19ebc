// The station's ports end to end: a mapping for a port the plan never opens,
// the device a port opens without one, and a second program left reading
// the fixture's port without a lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "station_e2e.h"

namespace {

namespace fs = std::filesystem;

class Ports : public zvtest::StationFolderTest {
 protected:
  Ports() : StationFolderTest("zv-ports-e2e") {}
  std::vector<std::string> Station(const std::vector<std::string>& more) const {
    std::vector<std::string> argv = {ZV_STATION_EXE, "run", (dir / "plan.xml").string(), "-w",
                                     (dir / "work").string()};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }
};

TEST_F(Ports, AMappingForAPortThePlanNeverOpensIsRefused) {
  Write("plan.xml", zvtest::ShortPlan(""));
  zvtest::Finished f = zvtest::Run(Station({"--port", "COM4=/dev/null"}), 20000);
  EXPECT_EQ(f.status, 2) << f.out << f.err;
  EXPECT_EQ(f.err, "zv-station: --port COM4=/dev/null: the plan never opens COM4 (it opens COM5)\n");
}

TEST_F(Ports, APortWithoutAMappingNamesTheSystemsDevice) {
  std::string plan = zvtest::ShortPlan("");
  plan.replace(plan.find("COM5"), 4, "COM99");
  Write("plan.xml", plan);
  zvtest::Finished f = zvtest::Run(Station({}), 20000);
  EXPECT_EQ(f.status, 3) << f.out << f.err;
  EXPECT_EQ(f.err.rfind("zv-station: cannot open COM99: /dev/ttyS98 does not exist (is the adapter plugged in?", 0),
            0u)
      << f.err;
}

// zv-sim holds both ends of its pseudo-terminal; a terminal program left
// open on the same device holds it without a lock and would take the
// fixture's replies: the station does not share the port, and says who has it.
TEST_F(Ports, AProgramReadingThePortWithoutALockKeepsTheStationOff) {
  Write("plan.xml", zvtest::ShortPlan(""));
  Write("pass.profile", "serial-record = \"PT00000001 E2E\"\n");
  const fs::path link = dir / "fixture";
  zvtest::Child sim(zvtest::SimOn(link.string(), {(dir / "pass.profile").string()}));
  ASSERT_TRUE(sim.WaitForOutput(zvtest::kSimReady, 10000)) << sim.out();
  const std::string device = fs::read_symlink(link).string();
  zvtest::Child reader({"/bin/sh", "-c", "exec 3<>" + device + "; echo open; exec sleep 60"});
  ASSERT_TRUE(reader.WaitForOutput("open", 10000));
  zvtest::Finished f = zvtest::Run(Station({"--port", "COM5=" + link.string()}), 30000);
  reader.Signal(SIGKILL);
  sim.Signal(SIGTERM);
  EXPECT_EQ(f.status, 3) << f.out << f.err;
  EXPECT_NE(f.err.find("zv-station: cannot open COM5: " + link.string() + " is held by another program that reads "
                       "it without a lock: PID "),
            std::string::npos)
      << f.err;
  EXPECT_NE(f.err.find(" (sleep)"), std::string::npos) << f.err;
  EXPECT_EQ(f.out.find("handset run 1"), std::string::npos) << f.out;
}

}  // namespace
