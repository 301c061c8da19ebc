// What zv-report counts, on runs uploaded as the plug-in and the station
// upload them: kinds that share a display name stay apart, failure texts
// are shown, a stopped or interrupted run fails no handset, the golden
// sample's reference runs are no production; then every figure of a
// generated line of several stations against the same figures in plain SQL,
// from a station's file and from PostgreSQL.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "line/pg_server.h"
#include "line/report_page.h"
#include "line/report_reference.h"
#include "plenkor.h"
#include "report_data.h"

namespace fs = std::filesystem;

namespace {

using zvtest::Q;
using zvtest::Shell;
using zvtest::ShownById;
using zvtest::Slurp;

// GBK, as the plug-in uploads them.
const std::string kBacklight = "LCD\xB1\xB3\xB9\xE2";  // LCD背光
const std::string kKeypad = "\xBC\xFC\xC5\xCC";        // 键盘
const std::string kEarphone = "\xB6\xFA\xBB\xFA";      // 耳机
const std::string kCamera = "\xC9\xE3\xCF\xF1\xCD\xB7";  // 摄像头
const std::string kMakeRef = "\xC9\xFA\xB3\xC9\xB2\xCE\xBF\xBC\xD5\xD5\xC6\xAC";  // 生成参考照片
const std::string kFail = "\xCA\xA7\xB0\xDC";          // 失败

struct Item {
  const char* command;
  std::string name, msg;  // msg empty: passed
};

enum class End { Verdict, Stopped, Interrupted };

struct KnownRun {
  const char* station;
  const char* serial;
  std::vector<Item> items;
  End end = End::Verdict;
};

Item P(const char* command, const std::string& name) { return {command, name, ""}; }
Item F(const char* command, const std::string& name, const std::string& msg) {
  return {command, name, msg};
}

// ST-C: the golden sample's reference run, S1 and S2 failing items that
// share the name "LCD背光", S3 stopped after a keypad failure. ST-D: S3
// passes, S1 passes its retest, S4 is closed at the next start, S5 fails
// both earphone kinds.
const std::vector<KnownRun>& Runs() {
  static const std::vector<KnownRun> runs = {
      {"ST-C", "GOLDEN-1",
       {P("INIT", "INIT"), P("MAKEIMG", kMakeRef), F("CMRAUTO", kCamera, "DIFF 31")}},
      {"ST-C", "S1",
       {P("INIT", "INIT"), F("BLT", kBacklight, kFail), P("BLTEX", kBacklight),
        F("KBD", kKeypad, "ROW1 COL0 ")}},
      {"ST-C", "S2",
       {P("INIT", "INIT"), P("BLT", kBacklight), F("BLTEX", kBacklight, "Timeout"),
        F("KBD", kKeypad, "ROW1 COL0 ")}},
      {"ST-C", "S3", {P("INIT", "INIT"), F("KBD", kKeypad, "COL15 ")}, End::Stopped},
      {"ST-D", "S3",
       {P("INIT", "INIT"), P("BLT", kBacklight), P("BLTEX", kBacklight), P("KBD", kKeypad)}},
      {"ST-D", "S1",
       {P("INIT", "INIT"), P("BLT", kBacklight), P("BLTEX", kBacklight), P("KBD", kKeypad)}},
      {"ST-D", "S4", {P("INIT", "INIT"), F("KBD", kKeypad, "ROW2 COL3 ")}, End::Interrupted},
      {"ST-D", "S5",
       {P("INIT", "INIT"), F("EARPHONE", kEarphone, kFail), F("EARMANUL", kEarphone, kFail)}},
  };
  return runs;
}

class ReportRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zvrules-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = new fs::path(tmpl);
    pg_ = new zvtest::PgServer;
    ASSERT_TRUE(pg_->Init()) << pg_->error();
    ASSERT_EQ(PlenkorSetLineDatabase(pg_->conninfo().c_str()), 0);
    CDBClass db;
    for (const KnownRun& r : Runs()) {
      ASSERT_EQ(PlenkorSetResultsPath((*dir_ / (std::string(r.station) + ".db")).c_str()), 0);
      ASSERT_EQ(PlenkorSetStationName(r.station), 0);
      bool failed = false;
      std::string firstFailed;
      for (const Item& i : r.items) {
        const bool passed = i.msg.empty();
        const std::string info = "item=" + i.name + "|msg=" + (passed ? "N/A" : i.msg);
        ASSERT_EQ(db.DB_PutDatatoPhone(i.command, passed, 100, info.c_str(), "", "", nullptr, 0, 1),
                  0);
        if (!passed && !failed) firstFailed = i.name;
        failed = failed || !passed;
      }
      // A run the station did not finish is stored by the station itself.
      if (r.end != End::Verdict) {
        const std::string summary = std::string("HardVersion=|ERRCODE=") +
                                    (r.end == End::Stopped ? "STOPPED" : "INTERRUPTED") +
                                    "|ERRMSG=stopped after item " +
                                    std::to_string(r.items.size());
        ASSERT_EQ(PlenkorPutRunSummary(6, r.serial, 1, 5, summary.c_str(), 0, 1), 0);
      } else {
        const std::string summary =
            failed ? "HardVersion=|ERRCODE=" + firstFailed + "|ERRMSG=" : "";
        ASSERT_EQ(db.DB_ExtDatatoPhone(6, r.serial, failed ? 1 : 0, 8, summary.c_str(), 0, 1), 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(PlenkorLineFlush(30000), 0);
    }
  }
  static void TearDownTestSuite() {
    delete pg_;
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }

  static std::string Report(const std::string& source, const fs::path& out, int* status) {
    zvtest::ShellRun r = Shell(Q(ZV_REPORT_EXE) + " " + Q(source) + " -o " + Q(out.string()) + " 2>&1");
    *status = r.status;
    return r.out;
  }

  static fs::path* dir_;
  static zvtest::PgServer* pg_;
};

fs::path* ReportRules::dir_ = nullptr;
zvtest::PgServer* ReportRules::pg_ = nullptr;

TEST_F(ReportRules, TheLineCountsWhatItShould) {
  const fs::path out = *dir_ / "line.html";
  int status = -1;
  const std::string said = Report(pg_->conninfo(), out, &status);
  ASSERT_EQ(status, 0) << said;
  const std::string html = Slurp(out);
  // Handsets with a finished run: S1 (fails, then passes), S2 (fails), S3
  // (stopped, then passes: its first finished run passed), S5 (fails). S4
  // was never finished; GOLDEN-1 is the reference.
  EXPECT_EQ(ShownById(html, "handsets"), "4");
  EXPECT_EQ(ShownById(html, "yield"), "50.0 %");
  EXPECT_EQ(ShownById(html, "first-pass-yield"), "25.0 %");
  EXPECT_EQ(ShownById(html, "runs"), "7");
  EXPECT_NE(html.find("runs (3 failed, 2 not finished)"), std::string::npos);
  EXPECT_EQ(ShownById(html, "retested"), "1");
  EXPECT_EQ(ShownById(html, "reference-runs"), "1");
  // Items of S1, S2, S3 at ST-D, S1's retest and S5; not those of the
  // stopped, interrupted and reference runs.
  EXPECT_EQ(ShownById(html, "failed-items"), "6");
  EXPECT_NE(html.find("failed items of 19 tested"), std::string::npos);
  for (const char* row : {
           // By command, both names and commands shown; ties by command.
           "<tr><td>键盘</td><td>HW@KBD</td><td class=\"n\">2</td>",
           "<tr><td>LCD背光</td><td>HW@BLT</td><td class=\"n\">1</td>",
           "<tr><td>LCD背光</td><td>HW@BLTEX</td><td class=\"n\">1</td>",
           "<tr><td>耳机</td><td>HW@EARMANUL</td><td class=\"n\">1</td>",
           "<tr><td>耳机</td><td>HW@EARPHONE</td><td class=\"n\">1</td>",
           // The failure texts, the keypad's line names among them.
           "<tr><td>键盘</td><td>HW@KBD</td><td>ROW1 COL0</td><td class=\"n\">2</td><td "
           "class=\"n\">100.0 %</td></tr>",
           "<tr><td>LCD背光</td><td>HW@BLT</td><td>失败</td><td class=\"n\">1</td>",
           "<tr><td>LCD背光</td><td>HW@BLTEX</td><td>Timeout</td><td class=\"n\">1</td>",
           // Station, runs, failed, not finished, failed items, handsets,
           // yield, first-pass yield, reference runs.
           "<tr><td>ST-C W1</td><td class=\"n\">3</td><td class=\"n\">2</td><td "
           "class=\"n\">1</td><td class=\"n\">4</td><td class=\"n\">2</td><td class=\"n\">0.0 "
           "%</td><td class=\"n\">0.0 %</td><td class=\"n\">1</td></tr>",
           "<tr><td>ST-D W1</td><td class=\"n\">4</td><td class=\"n\">1</td><td "
           "class=\"n\">1</td><td class=\"n\">2</td><td class=\"n\">3</td><td class=\"n\">66.7 "
           "%</td><td class=\"n\">66.7 %</td><td class=\"n\">0</td></tr>",
           "<tr><td>S1</td><td class=\"n\">2</td><td>LCD背光 (HW@BLT), 键盘 (HW@KBD)</td><td "
           "class=\"pass\">PASS</td><td>ST-C W1, ST-D W1</td></tr>",
       })
    EXPECT_NE(html.find(row), std::string::npos) << row;
  // Nothing of the reference run, of the stopped or the interrupted one.
  for (const char* absent : {"HW@CMRAUTO", "DIFF 31", "HW@MAKEIMG</td>", "COL15", "ROW2 COL3",
                             "<tr><td>GOLDEN-1", "<tr><td>S3</td>", "<tr><td>S4</td>"})
    EXPECT_EQ(html.find(absent), std::string::npos) << absent;
  EXPECT_NE(said.find("most failed: 键盘 (HW@KBD) 2, LCD背光 (HW@BLT) 1, LCD背光 (HW@BLTEX) 1"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("station ST-D W1: 4 runs, 1 failed, yield 66.7 %, first-pass 66.7 %"),
            std::string::npos)
      << said;

  const fs::path shot = *dir_ / "line.png";
  const zvtest::PageRun page = zvtest::OpenInChromium(out, shot, *dir_ / "profile");
  ASSERT_EQ(page.shot.status, 0) << page.shot.out;
  EXPECT_EQ(page.shot.out.find("CONSOLE"), std::string::npos) << page.shot.out;
  EXPECT_NE(page.dom.find("data-charts-drawn=\"4\""), std::string::npos);
  EXPECT_GT(zvtest::Pixels(shot, "#c0392b"), 5000) << shot;  // failures
  EXPECT_GT(zvtest::Pixels(shot, "#95a5a6"), 5000) << shot;  // runs not finished
}

// A station's own file: the same rules from its GBK texts.
TEST_F(ReportRules, OneStationsFile) {
  zvreport::Figures f;
  std::vector<zvreport::Retest> retests;
  std::string error;
  ASSERT_TRUE(zvreport::ReadAll((*dir_ / "ST-C.db").string(), {}, f, retests, error)) << error;
  EXPECT_EQ(f.runs, 3);
  EXPECT_EQ(f.failedRuns, 2);
  EXPECT_EQ(f.unfinishedRuns, 1);
  EXPECT_EQ(f.referenceRuns, 1);
  EXPECT_EQ(f.handsets, 2);
  EXPECT_EQ(f.passedHandsets, 0);
  EXPECT_EQ(f.failedItems, 4);
  ASSERT_EQ(f.pareto.size(), 3u);
  EXPECT_EQ(zvreport::KindLabel(f.pareto[0].kind), "键盘 (HW@KBD)");
  EXPECT_EQ(zvreport::KindLabel(f.pareto[1].kind), "LCD背光 (HW@BLT)");
  EXPECT_EQ(zvreport::KindLabel(f.pareto[2].kind), "LCD背光 (HW@BLTEX)");
  ASSERT_EQ(f.pareto[0].texts.size(), 1u);
  EXPECT_EQ(f.pareto[0].texts[0].label, "ROW1 COL0");
  EXPECT_EQ(f.pareto[0].texts[0].value, 2);
  EXPECT_TRUE(retests.empty());
}

// The report reads the item rows' name and message columns: a station's
// file whose info texts say otherwise counts as its columns do, and a file
// of the release before the columns (read-only, so never upgraded by the
// report) counts as the station would split it.
TEST_F(ReportRules, NamesAndTextsComeFromTheColumns) {
  const fs::path file = *dir_ / "ST-C.db", garbled = *dir_ / "garbled.db", before = *dir_ / "before.db";
  // Copied through SQLite: the station that wrote the file was killed, so
  // some of its rows may still be in the write-ahead log beside it.
  zvtest::ShellRun made;
  for (const fs::path& copy : {garbled, before}) {
    fs::remove(copy);
    made = Shell("sqlite3 " + Q(file.string()) + " \".backup " + Q(copy.string()) + "\" 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  made = Shell("sqlite3 " + Q(garbled.string()) +
                                " \"UPDATE item_results SET info = 'item=NOT THIS|msg=NOR THIS'\" 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  made = Shell("sqlite3 " + Q(before.string()) +
               " \"ALTER TABLE item_results DROP COLUMN item_name; ALTER TABLE item_results DROP "
               "COLUMN message\" 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  auto shown = [](const fs::path& source) {
    zvreport::Figures f;
    std::vector<zvreport::Retest> retests;
    std::string error, out;
    EXPECT_TRUE(zvreport::ReadAll(source.string(), {}, f, retests, error)) << error;
    for (const zvreport::KindFailures& k : f.pareto) {
      out += zvreport::KindLabel(k.kind) + " " + std::to_string(k.failures) + ":";
      for (const zvreport::Count& t : k.texts) out += " " + t.label + " " + std::to_string(t.value);
      out += "\n";
    }
    return out;
  };
  const std::string expected =
      "键盘 (HW@KBD) 2: ROW1 COL0 2\nLCD背光 (HW@BLT) 1: 失败 1\nLCD背光 (HW@BLTEX) 1: Timeout 1\n";
  EXPECT_EQ(shown(file), expected);
  EXPECT_EQ(shown(garbled), expected);
  EXPECT_EQ(shown(before), expected);
  // Read, not upgraded.
  EXPECT_EQ(Shell("sqlite3 " + Q(before.string()) +
                  " \"SELECT count(*) FROM pragma_table_info('item_results') WHERE name = 'message'\"")
                .out,
            "0\n");
}

// A line database whose tables an older forwarder made, before any station
// of this release has given them the item columns: the report says so.
TEST_F(ReportRules, AnOlderLineDatabaseIsNamedAsSuch) {
  std::string why;
  pg_->Query("CREATE SCHEMA older; CREATE TABLE older.item_results (line_id bigint, info text); "
             "CREATE TABLE older.run_results (line_id bigint, serial text); SELECT 1",
             &why);
  ASSERT_TRUE(why.empty()) << why;
  zvreport::Figures f;
  std::vector<zvreport::Retest> retests;
  std::string error;
  EXPECT_FALSE(zvreport::ReadAll(pg_->conninfo() + " options='-csearch_path=older'", {}, f, retests, error));
  EXPECT_NE(error.find("no item_name and message columns yet; a station of this release adds them"),
            std::string::npos)
      << error;
}

// A file written before the station, run and local-time columns existed:
// runs and items cannot be tied, the rest is counted as ever.
TEST(ReportOldFile, CountsWhatItCan) {
  char tmpl[] = "/tmp/zvoldfile-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const fs::path file = fs::path(tmpl) / "old.db";
  const zvtest::ShellRun made = Shell(
      "sqlite3 " + Q(file.string()) +
      " \"CREATE TABLE item_results (id INTEGER PRIMARY KEY, recorded_at TEXT NOT NULL, command "
      "TEXT, passed INTEGER NOT NULL, elapsed_ms INTEGER NOT NULL, info TEXT, text1 TEXT, text2 "
      "TEXT, text3 TEXT, flag INTEGER NOT NULL, window_no INTEGER NOT NULL);"
      "CREATE TABLE run_results (id INTEGER PRIMARY KEY, recorded_at TEXT NOT NULL, station_tag "
      "INTEGER NOT NULL, serial TEXT, failed INTEGER NOT NULL, duration_sec INTEGER NOT NULL, "
      "summary TEXT, flag INTEGER NOT NULL, window_no INTEGER NOT NULL);"
      "INSERT INTO item_results VALUES (1, '2024-05-01T08:00:01.000+08:00', 'KBD', 0, 100, "
      "'item=KBD|msg=ROW1 COL0 ', '', '', NULL, 0, 1);"
      "INSERT INTO run_results VALUES (1, '2024-05-01T08:00:02.000+08:00', 6, 'H1', 1, 8, "
      "'HardVersion=|ERRCODE=KBD|ERRMSG=', 0, 1);"
      "INSERT INTO item_results VALUES (2, '2024-05-01T09:00:01.000+08:00', 'MAKEIMG', 1, 100, "
      "'item=REF|msg=N/A', '', '', NULL, 0, 1);"
      "INSERT INTO item_results VALUES (3, '2024-05-01T09:30:01.000+08:00', 'KBD', 1, 100, "
      "'item=KBD|msg=N/A', '', '', NULL, 0, 1);"
      "INSERT INTO run_results VALUES (2, '2024-05-01T09:30:02.000+08:00', 6, 'H1', 0, 8, '', 0, "
      "1);\" 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  zvreport::Figures f;
  std::vector<zvreport::Retest> retests;
  std::string error;
  ASSERT_TRUE(zvreport::ReadAll(file.string(), {}, f, retests, error)) << error;
  EXPECT_EQ(f.runs, 2);
  EXPECT_EQ(f.handsets, 1);
  EXPECT_EQ(f.passedHandsets, 1);
  EXPECT_EQ(f.firstPassHandsets, 0);
  EXPECT_EQ(f.items, 2);  // the reference item is not the line's
  EXPECT_EQ(f.failedItems, 1);
  EXPECT_EQ(f.firstTime, "2024-05-01 08:00:01.000");
  EXPECT_EQ(f.lastTime, "2024-05-01 09:30:02.000");
  ASSERT_EQ(f.pareto.size(), 1u);
  EXPECT_EQ(f.pareto[0].texts.at(0).label, "ROW1 COL0");
  ASSERT_EQ(f.stations.size(), 1u);
  EXPECT_EQ(f.stations[0].label, "(unnamed) W1");
  ASSERT_EQ(retests.size(), 1u);
  EXPECT_TRUE(retests[0].firstRunFailed);
  EXPECT_TRUE(retests[0].firstFailures.empty());
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

// Every figure the report shows, from the report and from plain SQL.
class GeneratedLine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zvgenline-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = new fs::path(tmpl);
    pg_ = new zvtest::PgServer;
    ASSERT_TRUE(pg_->Init()) << pg_->error();
    const zvtest::ShellRun made =
        Shell(Q(ZV_LINE_DATASET) + " --results " + Q((*dir_ / "line.db").string()) + " --line " +
              Q(pg_->conninfo()) + " --runs 3000 --stations 8 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() {
    delete pg_;
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }

  static zvtest::FigureList FromReport(const std::string& source, const zvreport::TimeRange& r) {
    zvreport::Figures f;
    std::vector<zvreport::Retest> retests;
    std::string error;
    EXPECT_TRUE(zvreport::ReadAll(source, r, f, retests, error)) << error;
    return zvtest::ReportFigures(f, retests);
  }
  static zvtest::FigureList FromSql(const std::string& source, const zvreport::TimeRange& r) {
    zvtest::FigureList want;
    std::string error;
    EXPECT_TRUE(zvtest::ReferenceFigures(source, r, want, error)) << error;
    return want;
  }

  static fs::path* dir_;
  static zvtest::PgServer* pg_;
};

fs::path* GeneratedLine::dir_ = nullptr;
zvtest::PgServer* GeneratedLine::pg_ = nullptr;

TEST_F(GeneratedLine, FiguresAgreeWithPlainSql) {
  const struct {
    const char* name;
    zvreport::TimeRange range;
  } ranges[] = {
      {"everything", {}},
      {"a morning", {"2026-03-02 09:00:00.000", "2026-03-02 10:30:00.000"}},
      {"from", {"2026-03-02 10:00:00.000", ""}},
  };
  for (const auto& r : ranges) {
    const zvtest::FigureList file = FromReport((*dir_ / "line.db").string(), r.range);
    const zvtest::FigureList line = FromReport(pg_->conninfo(), r.range);
    EXPECT_EQ(zvtest::Differences(FromSql((*dir_ / "line.db").string(), r.range), file), "")
        << r.name << ", the station's file";
    EXPECT_EQ(zvtest::Differences(FromSql(pg_->conninfo(), r.range), line), "")
        << r.name << ", the line database";
    // The file and the line hold the same runs.
    EXPECT_EQ(zvtest::Differences(file, line), "") << r.name;
    // Not an empty agreement: the line has what the rules are about.
    EXPECT_GT(std::stoll(file.at("unfinishedRuns")), 0) << r.name;
    EXPECT_GT(std::stoll(file.at("retests")), 0) << r.name;
    EXPECT_GT(std::stoll(file.at("failedItems")), 0) << r.name;
  }
  const zvtest::FigureList all = FromReport(pg_->conninfo(), {});
  EXPECT_GT(std::stoll(all.at("referenceRuns")), 0);
  EXPECT_EQ(all.at("name BLT"), "LCD背光");
  EXPECT_EQ(all.at("name BLTEX"), "LCD背光");
  EXPECT_TRUE(all.count("text KBD ROW1 COL0"));
}

}  // namespace
