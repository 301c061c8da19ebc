// The station guide's (docs/station.md) example of zv-sim in one process and zv-station in another,
// run as written (with this build's paths and a folder of the test's own),
// and the warning a station gives when an automatic camera item has no
// reference picture yet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "station_e2e.h"

namespace {

namespace fs = std::filesystem;

class ReadmeExample : public zvtest::StationFolderTest {
 protected:
  ReadmeExample() : StationFolderTest("zv-readme-example") {}
};

std::string Replaced(std::string s, const std::string& what, const std::string& with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The station guide's code block that starts zv-sim with a link.
std::vector<std::string> ExampleLines() {
  std::ifstream readme(ZV_SOURCE_DIR "/docs/station.md");
  std::vector<std::string> block, lines;
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("```", 0) == 0) {
      if (inside && !block.empty() && block[0].find("zv-sim --link") != std::string::npos) return block;
      inside = !inside;
      block.clear();
      continue;
    }
    if (inside) block.push_back(line);
  }
  return lines;
}

// The commands as written, but for the demo plan's five handsets (two
// minutes of mandated pauses): one handset of a plan with a judged item and
// the demo's automatic camera item.
TEST_F(ReadmeExample, TheTwoProcessExampleWorksAsWritten) {
  std::vector<std::string> lines = ExampleLines();
  ASSERT_EQ(lines.size(), 3u) << "the station guide's zv-sim example";
  Write("short-demo.xml",
        "<TestPlan>\n"
        "  <Station SerialPort=\"COM5\" Baudrate=\"115200\" TarVer=\"V1.02.0\" Window=\"1\"\n"
        "           pUI=\"0\" BkRgbColor=\"12632256\" Timeout=\"3000\">\n"
        "    <Handsets count=\"1\"/>\n"
        "  </Station>\n"
        "  <Item TestCMD=\"HW@INIT\" Timeout=\"10000\" KeyPressTime=\"1500\" IsTestTorch=\"0\" IsTestMultiLed=\"0\"/>\n"
        "  <Item TestCMD=\"HW@KLT\"/>\n"
        "  <Item TestCMD=\"HW@CMRAUTO\" Timeout=\"1000\" LimitFileName=\"demo_\"/>\n"
        "  <Item TestCMD=\"HW@DEINIT\"/>\n"
        "</TestPlan>\n");
  for (std::string& l : lines) {
    l = Replaced(l, "build/linux/simulator/zv-sim", ZV_SIM_EXE);
    l = Replaced(l, "build/linux/station/zv-station", ZV_STATION_EXE);
    l = Replaced(l, "examples/demo.xml", (dir / "short-demo.xml").string());
    l = Replaced(l, "examples/", ZV_SOURCE_DIR "/examples/");
    l = Replaced(l, "/tmp/fixture", (dir / "fixture").string());
    l = Replaced(l, "/tmp/station", (dir / "station").string());
  }
  zvtest::Child sim(Words(lines[0]));
  ASSERT_TRUE(sim.WaitForOutput(zvtest::kSimReady, 10000)) << sim.out();
  zvtest::ChildOptions nobodyAtTheTerminal;
  nobodyAtTheTerminal.input = true;  // standard input a pipe, as in a script
  unsetenv("DISPLAY");
  zvtest::Finished reference = zvtest::Run(Words(lines[1]), 60000, nobodyAtTheTerminal);
  zvtest::Finished demo = zvtest::Run(Words(lines[2]), 60000, nobodyAtTheTerminal);
  sim.Signal(SIGTERM);
  EXPECT_EQ(reference.status, 0) << reference.out << reference.err;
  EXPECT_TRUE(fs::exists(dir / "station" / "demo_RefImg.jpg"));
  EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("run 1, handset ZV24050002: PASS"), std::string::npos) << demo.out;
  EXPECT_EQ(demo.out.find("warning"), std::string::npos) << demo.out;
}

TEST_F(ReadmeExample, ACameraComparisonWithoutItsReferenceIsWarnedOfBeforeTheFirstHandset) {
  Write("plan.xml", zvtest::ShortPlan("    <Simulator/>\n"));
  std::string plan = Read(dir / "plan.xml");
  plan.insert(plan.find("  <Item TestCMD=\"HW@DEINIT\"/>"),
              "  <Item TestCMD=\"HW@CMRAUTO\" Timeout=\"500\" LimitFileName=\"line1_\"/>\n");
  Write("plan.xml", plan);
  zvtest::Finished f =
      zvtest::Run({ZV_STATION_EXE, "run", (dir / "plan.xml").string(), "-w", (dir / "work").string()}, 60000);
  const std::string warning = "[station] warning: HW@CMRAUTO (plan line 10) compares each photo with " +
                              (dir / "work" / "line1_RefImg.jpg").string() +
                              ", which does not exist yet: the first handset's photo would become the reference";
  const size_t at = f.out.find(warning);
  EXPECT_NE(at, std::string::npos) << f.out;
  EXPECT_LT(at, f.out.find("[station] handset run 1")) << f.out;
}

}  // namespace
