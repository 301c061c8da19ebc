// zv-report on known runs: the figures in the page against the numbers the
// runs make, from a station's SQLite file and from the line's PostgreSQL;
// then headless Chromium opens the page offline and draws its charts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line/pg_server.h"
#include "plenkor.h"
#include "report_data.h"
#include "report_html.h"
#include "line/report_page.h"

namespace fs = std::filesystem;

namespace {

// "键盘" (keypad) and "失败" in GBK, as the plug-in uploads them.
const std::string kKeypad = "\xBC\xFC\xC5\xCC";
const std::string kFail = "\xCA\xA7\xB0\xDC";

// One upload of a run. The passed flag picks the message text and goes to DB_PutDatatoPhone
// unchanged, so true means success here, while the run's own result uses 1 for failure.
struct Item {
  const char* command;
  std::string name;  // GBK
  bool passed;
};

// One visit of a handset to a station. A serial that occurs again, on the same station or another,
// is what the report counts as retested.
struct KnownRun {
  const char* station;
  const char* serial;
  std::vector<Item> items;
};

Item Pass(const char* command, std::string name) { return {command, std::move(name), true}; }
Item Fail(const char* command, std::string name) { return {command, std::move(name), false}; }

// Two stations. H2 fails its keypad on ST-A and passes its retest on ST-B;
// H3 fails two items; H5 fails its keypad twice.
const std::vector<KnownRun>& Runs() {
  // The order is part of the data: the fixture uploads from top to bottom, so the failure of H2 on
  // ST-A comes before its pass on ST-B. Any change here moves the figures expected in the tests
  // below, which are written out by hand.
  static const std::vector<KnownRun> runs = {
      {"ST-A", "H1", {Pass("INIT", "INIT"), Pass("KBD", kKeypad), Pass("LCM", "LCM")}},
      {"ST-A", "H2", {Pass("INIT", "INIT"), Fail("KBD", kKeypad), Pass("LCM", "LCM")}},
      {"ST-A", "H3", {Pass("INIT", "INIT"), Fail("KBD", kKeypad), Fail("LCM", "LCM")}},
      {"ST-B", "H4", {Pass("INIT", "INIT"), Pass("KBD", kKeypad), Pass("LCM", "LCM")}},
      {"ST-B", "H2", {Pass("INIT", "INIT"), Pass("KBD", kKeypad)}},
      {"ST-B", "H5", {Pass("INIT", "INIT"), Fail("KBD", kKeypad), Pass("LCM", "LCM")}},
      {"ST-B", "H5", {Pass("INIT", "INIT"), Fail("KBD", kKeypad)}},
  };
  return runs;
}

using zvtest::Q;
using zvtest::Shell;
using zvtest::Slurp;
using Ran = zvtest::ShellRun;

// Local date one day ahead, as YYYY-MM-DD. Used as --from, it leaves out the runs the fixture has
// just uploaded.
std::string Tomorrow() {
  std::time_t t = std::time(nullptr) + 24 * 3600;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string Shown(const std::string& html, const std::string& id) {
  return zvtest::ShownById(html, id);
}

// Figures exactly as the page prints them, with their rounding and the space before the percent
// sign. The tests fill this by position, so the order of the fields matters.
struct Expected {
  const char* yield;
  const char* firstPass;
  const char* handsets;
  const char* runs;
  const char* failedItems;
  const char* retested;
  // Each entry is searched for as an exact piece of the page, so it may stop before the end of its
  // row. The order of the rows is not checked, and an empty list checks none.
  std::vector<std::string> rows;  // table rows the page must hold
};

void ExpectFigures(const std::string& html, const Expected& e) {
  EXPECT_EQ(Shown(html, "yield"), e.yield);
  EXPECT_EQ(Shown(html, "first-pass-yield"), e.firstPass);
  EXPECT_EQ(Shown(html, "handsets"), e.handsets);
  EXPECT_EQ(Shown(html, "runs"), e.runs);
  EXPECT_EQ(Shown(html, "failed-items"), e.failedItems);
  EXPECT_EQ(Shown(html, "retested"), e.retested);
  for (const std::string& row : e.rows) EXPECT_NE(html.find(row), std::string::npos) << row;
  // Offline: nothing is fetched from anywhere.
  EXPECT_EQ(html.find("<script src"), std::string::npos);
  EXPECT_EQ(html.find("<link"), std::string::npos);
  // The library's own banner shows that its source is embedded in the page. Bundling another
  // release means changing this text.
  EXPECT_NE(html.find("Chart.js v4.4.7"), std::string::npos);
}

// The tests share one server and one folder, filled once. They only read the stored runs, and each
// writes pages under names of its own; a test that added runs would change the counts the others
// expect.
class Report : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the X characters in place; the folder's real name
    // is in it only after the call.
    char tmpl[] = "/tmp/zvreport-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = new fs::path(tmpl);
    pg_ = new zvtest::PgServer;
    ASSERT_TRUE(pg_->Init()) << pg_->error();
    // The known runs, uploaded as the plug-in uploads them, and forwarded.
    ASSERT_EQ(PlenkorSetLineDatabase(pg_->conninfo().c_str()), 0);
    CDBClass db;
    for (const KnownRun& r : Runs()) {
      // Each station gets its own results file, so ST-A.db holds three runs and ST-B.db four,
      // while the line's database receives all seven.
      ASSERT_EQ(PlenkorSetResultsPath((*dir_ / (std::string(r.station) + ".db")).c_str()), 0);
      ASSERT_EQ(PlenkorSetStationName(r.station), 0);
      bool failed = false;
      std::string failedName;
      for (const Item& i : r.items) {
        const std::string info = "item=" + i.name + "|msg=" + (i.passed ? "PASS" : kFail);
        ASSERT_EQ(
            db.DB_PutDatatoPhone(i.command, i.passed, 100, info.c_str(), "", "", nullptr, 0, 1), 0);
        // Must come before failed is updated, or no name would ever be kept. Only the first
        // failure is named in the summary: H3 fails its keypad and its LCM, and ERRCODE carries
        // the keypad.
        if (!i.passed && !failed) failedName = i.name;
        failed = failed || !i.passed;
      }
      const std::string summary = failed ? "HardVersion=|ERRCODE=" + failedName + "|ERRMSG=" : "";
      // Sent after the run's items, with the serial number and the result of the whole run.
      ASSERT_EQ(db.DB_ExtDatatoPhone(6, r.serial, failed ? 1 : 0, 8, summary.c_str(), 0, 1), 0);
      // Runs in a clear order for the handsets that move between stations.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // The forwarder follows the file uploads go to: let it finish each.
      ASSERT_EQ(PlenkorLineFlush(30000), 0);
    }
  }
  static void TearDownTestSuite() {
    delete pg_;
    // With an error code, remove_all reports trouble without throwing, so a leftover file cannot
    // break the teardown.
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }

  // The source goes through Q because a connection string contains spaces. The extra arguments are
  // left bare so that the shell splits an option from its value. Error output is merged in, so the
  // result's text holds refusals too.
  static Ran Report_(const std::string& source, const fs::path& out, const std::string& more = "") {
    return Shell(Q(ZV_REPORT_EXE) + " " + Q(source) + " -o " + Q(out.string()) + " " + more +
                 " 2>&1");
  }

  static fs::path* dir_;
  static zvtest::PgServer* pg_;
};

fs::path* Report::dir_ = nullptr;
zvtest::PgServer* Report::pg_ = nullptr;

TEST_F(Report, FromOneStationsFile) {
  const fs::path out = *dir_ / "st-a.html";
  Ran r = Report_((*dir_ / "ST-A.db").string(), out);
  ASSERT_EQ(r.status, 0) << r.out;
  // Only H1 passes, 1 of 3, hence 33.3 % twice. The three failed items are two keypads (H2, H3)
  // and one LCM (H3): shares of 66.7 % and 33.3 %, adding up to 100.0 %. Nothing counts as
  // retested, since the second run of H2 is in the other station's file.
  ExpectFigures(
      Slurp(out),
      {"33.3 %",
       "33.3 %",
       "3",
       "3",
       "3",
       "0",
       {"<tr><td>键盘</td><td>HW@KBD</td><td class=\"n\">2</td><td class=\"n\">66.7 %</td>",
        "<tr><td>LCM</td><td>HW@LCM</td><td class=\"n\">1</td><td class=\"n\">33.3 %</td><td "
        "class=\"n\">100.0 %</td>",
        "<tr><td>ST-A W1</td><td class=\"n\">3</td><td class=\"n\">2</td><td class=\"n\">0</td><td "
        "class=\"n\">3</td><td class=\"n\">3</td><td class=\"n\">33.3 %</td><td class=\"n\">33.3 "
        "%</td>"}});
  EXPECT_NE(r.out.find("yield 33.3 % (1 of 3), first-pass yield 33.3 % (1 of 3)"),
            std::string::npos)
      << r.out;
  // The name was uploaded in GBK and is expected here in UTF-8, so this also checks the
  // conversion.
  EXPECT_NE(r.out.find("most failed: 键盘 (HW@KBD) 2, LCM (HW@LCM) 1"), std::string::npos) << r.out;
}

TEST_F(Report, FromTheLineDatabase) {
  const fs::path out = *dir_ / "line.html";
  Ran r = Report_(pg_->conninfo(), out, "--today");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string html = Slurp(out);
  // H1, H2 and H4 end with a pass, 3 of 5 handsets or 60.0 %; only H1 and H4 pass at their first
  // run, 40.0 %. Keypads make 4 of the 5 failed items, 80.0 %. A station's first-pass yield looks
  // at its own runs alone: H2 passes its first run on ST-B, so ST-B shows 2 of 3, 66.7 %, although
  // H2 had failed on ST-A.
  ExpectFigures(
      html,
      {"60.0 %",
       "40.0 %",
       "5",
       "7",
       "5",
       "2",
       {"<tr><td>键盘</td><td>HW@KBD</td><td class=\"n\">4</td><td class=\"n\">80.0 %</td><td "
        "class=\"n\">80.0 %</td>",
        "<tr><td>LCM</td><td>HW@LCM</td><td class=\"n\">1</td><td class=\"n\">20.0 %</td><td "
        "class=\"n\">100.0 %</td>",
        // ST-A: H1 passes, H2 and H3 fail; ST-B: H4 and H2 pass, H5 fails twice.
        "<tr><td>ST-A W1</td><td class=\"n\">3</td><td class=\"n\">2</td><td class=\"n\">0</td><td "
        "class=\"n\">3</td><td class=\"n\">3</td><td class=\"n\">33.3 %</td><td class=\"n\">33.3 "
        "%</td>",
        "<tr><td>ST-B W1</td><td class=\"n\">4</td><td class=\"n\">2</td><td class=\"n\">0</td><td "
        "class=\"n\">2</td><td class=\"n\">3</td><td class=\"n\">66.7 %</td><td class=\"n\">66.7 "
        "%</td>",
        "<tr><td>H2</td><td class=\"n\">2</td><td>键盘 (HW@KBD)</td><td class=\"pass\">PASS</td><td>ST-A "
        "W1, ST-B W1</td>",
        "<tr><td>H5</td><td class=\"n\">2</td><td>键盘 (HW@KBD)</td><td class=\"fail\">FAIL</td><td>ST-B "
        "W1</td>"}});
  // The hours add up to every run.
  zvreport::Figures figures;
  std::vector<zvreport::Retest> retests;
  std::string error;
  ASSERT_TRUE(zvreport::ReadAll(pg_->conninfo(), {}, figures, retests, error)) << error;
  long long inHours = 0;
  // Summed, because uploads that straddle the turn of an hour fall into two entries.
  for (const zvreport::HourFigures& h : figures.hours) inHours += h.runs;
  EXPECT_EQ(inHours, 7);
  // The password never shows.
  EXPECT_EQ(html.find("password"), std::string::npos);

  // Outside the range: nothing.
  const fs::path none = *dir_ / "none.html";
  // An empty range is no error: the program exits with 0 and still writes a page, whose
  // percentages read 0.0 % though there are no handsets to divide by.
  Ran empty = Report_(pg_->conninfo(), none, "--from " + Tomorrow());
  ASSERT_EQ(empty.status, 0) << empty.out;
  ExpectFigures(Slurp(none), {"0.0 %", "0.0 %", "0", "0", "0", "0", {}});
}

TEST_F(Report, RefusesWhatItCannotRead) {
  const struct {
    std::string args;
    // 2 for arguments that are wrong in themselves, 3 for a source that cannot be opened, be it a
    // file or a server.
    int status;
    const char* says;
  } cases[] = {
      {Q((*dir_ / "missing.db").string()), 3, "no such file"},
      {Q((*dir_ / "ST-A.db").string()) + " --from 2024-13-01", 2, "is not YYYY-MM-DD"},
      {Q((*dir_ / "ST-A.db").string()) + " --from 2024-05-02 --to 2024-05-01", 2,
       "--to must come after --from"},
      {Q("host=/nonexistent-socket-dir dbname=line"), 3, "/nonexistent-socket-dir"},
  };
  for (const auto& c : cases) {
    Ran r = Shell(Q(ZV_REPORT_EXE) + " " + c.args + " -o " + Q((*dir_ / "refused.html").string()) +
                  " 2>&1");
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    // The cases share this output name, so a page left by one would also fail those after it.
    EXPECT_FALSE(fs::exists(*dir_ / "refused.html"));
  }
}

TEST(ReportProgram, SaysItsVersion) {
  const Ran r = Shell(Q(ZV_REPORT_EXE) + " --version 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("zv-report 1.", 0), 0u) << r.out;
  // The first line break is the last character, so the version is exactly one line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  const Ran help = Shell(Q(ZV_REPORT_EXE) + " --help 2>&1");
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
}

// A serial number or item name comes from a device: it is text on the page
// and data in the script, never markup or code.
TEST(ReportPage, DeviceTextsStayText) {
  // Holds a tag with a handler, an end tag that would close the page's script early, a new script,
  // and U+2028, which ended a JavaScript string literal before ES2019.
  const std::string hostile =
      "<img src=x onerror=alert(1)></script><script>alert(2)</script>\u2028";
  zvreport::Figures f;
  f.handsets = f.runs = 2;
  // The figures are filled by hand, without a database, to put the text wherever a name, label or
  // serial number reaches the page.
  f.pareto = {{{hostile, hostile}, 1, {{hostile, 1}}}};
  f.failedItems = 1;
  zvreport::StationFigures s;
  s.label = hostile;
  s.runs = 2;
  f.stations = {s};
  f.hours = {{hostile, 2, 1, 0}};
  f.retests = 1;
  zvreport::Retest t;
  t.serial = t.stations = hostile;
  t.runs = 2;
  t.firstRunFailed = true;
  t.firstFailures = {{hostile, hostile}};
  const std::string html = zvreport::RenderHtml(f, {t}, {hostile, {}, hostile});
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // The same text is escaped differently inside the script: entities are not decoded there, so the
  // angle bracket becomes a JavaScript escape, which also keeps an end tag from closing the
  // element.
  EXPECT_NE(html.find("\\u003cimg src=x"), std::string::npos);
  // One script for the library and one for the charts, nothing else.
  size_t scripts = 0;
  for (size_t at = html.find("<script>"); at != std::string::npos;
       at = html.find("<script>", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 2u);
}

TEST_F(Report, ChromiumDrawsTheChartsWithoutAConsoleError) {
  const fs::path page = *dir_ / "chromium.html";
  ASSERT_EQ(Report_(pg_->conninfo(), page).status, 0);
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "package chromium (scripts/setup test)";
  ASSERT_TRUE(fs::exists("/usr/bin/convert")) << "package imagemagick (scripts/setup test)";
  const fs::path shot = *dir_ / "report.png";
  // The browser profile lies in the suite's folder and goes away with it.
  const zvtest::PageRun run = zvtest::OpenInChromium(page, shot, *dir_ / "chromium-profile");
  ASSERT_EQ(run.shot.status, 0) << run.shot.out;
  EXPECT_EQ(run.shot.out.find("CONSOLE"), std::string::npos) << run.shot.out;
  ASSERT_TRUE(fs::exists(shot));
  // Read from the document after its scripts have run; the attribute must report four charts.
  EXPECT_NE(run.dom.find("data-charts-drawn=\"4\""), std::string::npos);
  // The bars are drawn: failures red, passes green, in area, not a legend box.
  EXPECT_GT(zvtest::Pixels(shot, "#c0392b"), 20000) << shot;
  EXPECT_GT(zvtest::Pixels(shot, "#27ae60"), 20000) << shot;
}

}  // namespace
