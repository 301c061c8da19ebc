// A generated line for zv-report's tests and benchmark: RUNS handset runs of
// up to ITEMS item rows on STATIONS stations (two windows each), written
// into one results file with the station's own schema and, with --line, into
// the line's PostgreSQL database as the forwarder would have sent them (each
// station under an identity of its own, texts in UTF-8).
//
//   line_dataset --results FILE [--line CONNINFO] [--runs N] [--items K] [--stations S]
//
// What the runs hold, so that every rule of the report is exercised:
// - kinds that share a display name (BLT and BLTEX "LCD背光", EARPHONE and
//   EARMANUL, MOT and MOTMANUL, CMR, CMRAUTO and CMRSPECIAL), failure texts
//   that repeat ("ROW1 COL0 ") and texts that are new every time;
// - each station's first run and every 400th after it: the golden sample's
//   reference run (INIT, MAKEIMG, CMRAUTO), serial GOLDEN-<station>;
// - runs stopped by the operator (ERRCODE=STOPPED), runs closed at the next
//   start (ERRCODE=INTERRUPTED), runs abandoned without a run row, runs whose
//   session start failed (no serial number);
// - failed and stopped handsets that come back later, mostly on another station.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "plenkor.h"
#include "zv_text.h"

namespace {

// The entries point at string literals and are copied freely into each run's plan. A failure
// summary is built from the display name, so kinds that share a name can be told apart only by the
// command in their item rows.
struct Kind {
  const char* command;
  const char* name;    // display name, UTF-8
  int failPerMille;    // how often it fails
};

// A production plan's items in order; a run of K items takes the first K.
const Kind kPlan[] = {
    {"INIT", "开机初始化", 2},  {"LCM", "LCD", 4},         {"BLT", "LCD背光", 9},
    {"BLTEX", "LCD背光", 6},    {"KBD", "键盘", 25},        {"TCH", "触摸屏", 5},
    {"SPK", "Speaker", 7},      {"MIC", "MIC\\Rcv", 8},     {"FM", "FM", 2},
    {"BLUTOTH", "蓝牙", 3},     {"CMR", "摄像头", 5},       {"KLT", "键盘LED", 2},
    {"MULIT", "键盘三色灯", 2}, {"EARPHONE", "耳机", 6},    {"EARMANUL", "耳机", 11},
    {"CMRAUTO", "摄像头", 10},  {"CMRSPECIAL", "摄像头", 3}, {"MOT", "马达", 4},
    {"SIM", "SIM卡", 3},        {"TCARD", "T卡", 3},        {"RLT", "跑马灯", 1},
    {"EHLED", "手电筒", 1},     {"CHG", "充电", 12},        {"MUSIC", "MP3", 2},
    {"GETID", "Get ID", 1},     {"JOG", "飞梭键盘", 1},     {"HALL", "霍尔器件", 2},
    {"MOTMANUL", "马达", 5},    {"SCMR", "从摄像头", 2},    {"SKEY", "侧键", 3},
    {"SCMRAUTO", "从摄像头", 2}, {"DEINIT", "关机", 1},
};
// There are 32 entries, which caps a run's length whatever --items says. The default of 30 leaves
// out the last two, SCMRAUTO and DEINIT.
constexpr int kPlanSize = sizeof kPlan / sizeof kPlan[0];
// Kept out of kPlan because only reference runs use it. Its rate of 0 has no effect, since
// Generate rolls a separate result for this command.
const Kind kMakeImg = {"MAKEIMG", "生成参考照片", 0};
const Kind kInit = kPlan[0];
// Taken by position: an entry inserted ahead of CMRAUTO in kPlan shifts it, and the reference runs
// would then use another item.
const Kind kCmrAuto = kPlan[15];

constexpr int kGoldenEvery = 400;  // a station's runs between reference runs

uint64_t Mix(uint64_t x) {  // splitmix64: the same line for the same options
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
// The result depends only on the two keys, so a decision can be repeated exactly. Callers pass the
// run as the first key and a number for the decision as the second, for example 1 for the run's
// fate and 100 + i for whether item i passes. n must be positive.
int Roll(uint64_t a, uint64_t b, int n) {  // 0 .. n-1
  return static_cast<int>(Mix(a * 1000003ull + b) % static_cast<uint64_t>(n));
}

// A text with no GBK form ends the program with status 3, so no damaged text gets into the results
// file.
std::string Gbk(const std::string& utf8) {
  std::string gbk;
  if (!zvtext::Utf8ToGbk(utf8, gbk)) {
    std::fprintf(stderr, "line_dataset: no GBK for %s\n", utf8.c_str());
    std::exit(3);
  }
  return gbk;
}

// What a failed item says, by kind.
std::string FailureText(const Kind& k, uint64_t run, int item) {
  const std::string c = k.command;
  if (c == "KBD") {
    // Repeated entries act as weights: "ROW1 COL0 " comes up in 3 of 8 failures and "ROW2 COL3 "
    // in 2 of 8. That gives the report texts that are worth counting.
    static const char* lines[] = {"ROW1 COL0 ", "ROW1 COL0 ", "ROW1 COL0 ", "ROW2 COL3 ",
                                  "ROW2 COL3 ", "COL15 ",     "ROW0 ",      "ROW4 COL1 "};
    return lines[Roll(run, 77, 8)];
  }
  // A current from 100 to 999 mA makes most of these texts differ, in contrast to the few fixed
  // texts of the other kinds.
  if (c == "CHG") return "充电电流 " + std::to_string(100 + Roll(run, 78, 900)) + "mA";
  if (c == "INIT") return "Timeout";
  if (c == "EARMANUL" || c == "MOTMANUL") return Roll(run, 79, 3) ? "失败" : "Timeout";
  static const char* generic[] = {"失败", "失败", "Timeout", "ERROR"};
  // The item's position is part of the key, so two items that fail in one run can say different
  // things.
  return generic[Roll(run, item, 4)];
}

// Turns an offset from the start of the data into the two time texts a row carries. The base is
// the station's wall clock counted as if it were UTC, so gmtime_r gives 08:00:00 directly and the
// result does not depend on the time zone of the machine.
struct Clock {
  // 2026-03-02 08:00:00 station time, +08:00.
  std::time_t base = 1772438400;
  std::string local, recorded;
  // For ms = 63300 local becomes "2026-03-02 08:01:03.300" and recorded becomes
  // "2026-03-02T08:01:03.300+08:00". The T replaces the space at index 10. ms may not be negative.
  void At(long long ms) {
    const std::time_t t = base + ms / 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03lld", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
    local = buf;
    recorded = local + "+08:00";
    recorded[10] = 'T';
  }
};

// Generate fills this by position, so its order of fields must change together with the
// initializer there. station counts from 0, while window is 1 or 2.
struct ItemRow {
  long long id, runNo;
  int station, window;
  std::string local, recorded, command, info, name, message;  // texts in UTF-8
  bool passed;
  int elapsedMs;
};
// Also filled by position. A run that was abandoned has item rows with its runNo but no row of
// this type.
struct RunRow {
  long long id, runNo;
  int station, window;
  std::string local, recorded, serial, summary;  // UTF-8
  bool failed;
  int durationSec;
};

// The runs in the order a shared results file would have received them.
template <class OnItem, class OnRun>
void Generate(int runs, int items, int stations, OnItem onItem, OnRun onRun) {
  // The writers call this function once for the results file and twice for the line database, and
  // those passes must agree row for row. Everything here therefore comes from the run's number and
  // the state built up in this loop, never from a clock or a random source. A run's items are
  // handed over before its run row.
  Clock clock;
  long long itemId = 0, runId = 0, serialNo = 0;
  std::deque<std::string> comeBack;  // handsets that will be tested again
  std::vector<int> stationRuns(static_cast<size_t>(stations), 0);
  for (long long r = 0; r < runs; ++r) {
    // Stations take turns, and each moves to its other window every round. With 8 stations, r = 17
    // is station 1 in round 2, window 1, starting 133000 ms after the base.
    const int st = static_cast<int>(r % stations);
    const int window = static_cast<int>((r / stations) % 2) + 1;
    const long long startMs = (r / stations) * 63000 + st * 7000;
    // Numbers count over all stations and include abandoned runs, so runNo has gaps in the run
    // rows while the row ids stay consecutive.
    const long long runNo = r + 1;
    // The counter goes up for every run of the station, and the value before the increment is
    // tested: runs 0, 400, 800 and so on are reference runs.
    const bool golden = stationRuns[static_cast<size_t>(st)]++ % kGoldenEvery == 0;
    // One roll is cut into ranges that do not overlap, so a run has at most one special fate: 0-9
    // stopped, 10-14 interrupted, 15-20 abandoned, 21-25 failed start. A roll of 17 means
    // abandoned. Reference runs ignore the roll.
    const int fate = Roll(r, 1, 1000);
    const bool stopped = !golden && fate < 10, interrupted = !golden && fate >= 10 && fate < 15;
    const bool abandoned = !golden && fate >= 15 && fate < 21;
    const bool startFailed = !golden && fate >= 21 && fate < 26;

    std::string serial;
    if (golden) {
      serial = "GOLDEN-" + std::to_string(st + 1);
    } else if (!startFailed) {
      // When handsets are waiting, about one run in three takes the one that has waited longest;
      // otherwise a new serial number is issued. A run whose start failed gets here with neither,
      // and its serial stays empty.
      if (!comeBack.empty() && Roll(r, 2, 3) == 0) {
        serial = comeBack.front();
        comeBack.pop_front();
      } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "ZV%08lld", ++serialNo);
        serial = buf;
      }
    }

    // INIT alone is the whole plan of a run whose start failed; the other cases add to it or
    // replace it.
    std::vector<Kind> plan(1, kInit);
    if (golden) {
      plan.push_back(kMakeImg);
      plan.push_back(kCmrAuto);
    } else if (!startFailed) {
      plan.clear();
      // Runs that end early are then cut to a random length of at least one item, so INIT is
      // always there. This needs items to be at least 1, which main checks.
      for (int i = 0; i < items && i < kPlanSize; ++i) plan.push_back(kPlan[i]);
      if (stopped || interrupted || abandoned)
        plan.resize(1 + static_cast<size_t>(Roll(r, 3, static_cast<int>(plan.size()))));
    }
    bool failed = false;
    std::string firstFailed, errors;
    long long t = startMs;
    for (size_t i = 0; i < plan.size(); ++i) {
      const Kind& k = plan[i];
      // A roll of 0 to 999 is compared with the kind's rate: CHG with 12 fails on rolls 0 to 11,
      // about 1.2 percent. The next two lines override this for a failed start, where INIT must
      // fail, and for the reference photo, which fails once in ten.
      bool passed = Roll(r, 100 + i, 1000) >= k.failPerMille;
      if (startFailed) passed = false;
      if (golden && k.command == std::string("MAKEIMG")) passed = Roll(r, 4, 10) != 0;
      const std::string msg = passed ? "N/A" : FailureText(k, static_cast<uint64_t>(r), static_cast<int>(i));
      const int elapsed = 300 + Roll(r, 200 + i, 1800);
      // The time moves on by 300 to 2099 ms before the stamp is made, so a row carries the moment
      // its item ended.
      t += elapsed;
      clock.At(t);
      onItem(ItemRow{++itemId, runNo, st, window, clock.local, clock.recorded, k.command,
                     std::string("item=") + k.name + "|msg=" + msg, k.name, msg, passed, elapsed});
      // This has to come before failed is updated below; afterwards the first failure could not be
      // told from later ones.
      if (!passed && !failed) firstFailed = k.name;
      if (!passed) errors += std::string(k.name) + ":[" + std::to_string(elapsed / 1000) + "." +
                             std::to_string(elapsed / 10 % 100) + "S]" + msg + ";";
      failed = failed || !passed;
    }
    // No run row and no new run id: the item rows are all that is left of the run. Its handset
    // always joins the queue, unlike the failed ones further down, of which some never return.
    if (abandoned) {
      if (!serial.empty()) comeBack.push_back(serial);
      continue;
    }
    // A closing step of 400 ms puts the run row later than its last item and counts towards the
    // duration.
    t += 400;
    clock.At(t);
    std::string summary;
    // A stop or an interruption takes precedence over item failures, so such a summary does not
    // mention items that had already failed. A run that passed keeps an empty summary.
    if (stopped || interrupted)
      summary = std::string("HardVersion=|ERRCODE=") + (stopped ? "STOPPED" : "INTERRUPTED") +
                "|ERRMSG=" + (stopped ? "stopped by the operator" : "the station stopped during the run");
    else if (failed)
      summary = "HardVersion=|ERRCODE=" + firstFailed + "|ERRMSG=" + errors;
    onRun(RunRow{++runId, runNo, st, window, clock.local, clock.recorded, serial, summary,
                 failed || stopped || interrupted, static_cast<int>((t - startMs) / 1000)});
    // About eight in ten of these handsets return. Runs without a serial number and reference runs
    // are kept out of the queue.
    if (!golden && !serial.empty() && (failed || stopped || interrupted) && Roll(r, 5, 10) < 8)
      comeBack.push_back(serial);
  }
}

std::string StationName(int st) { return "L1-ST" + std::to_string(st + 1); }

// --- the results file -------------------------------------------------------

bool Check(int rc, sqlite3* db, const char* what) {
  // Accepts the success codes of the different calls: OK from exec and prepare, DONE or ROW from
  // step.
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "line_dataset: %s: %s\n", what, sqlite3_errmsg(db));
  return false;
}

// Fills tables that MakeSchemas has already created, with texts converted to GBK.
bool WriteSqlite(const std::string& file, int runs, int items, int stations) {
  sqlite3* db = nullptr;
  if (!Check(sqlite3_open(file.c_str(), &db), db, file.c_str())) return false;
  // From here on every return closes the connection through this holder.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> hold(db, sqlite3_close);
  // Waiting for the disk is given up for speed, which is acceptable for a file that can be
  // generated again.
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  // One transaction holds all rows. Without it each insert would commit on its own, which is far
  // slower and would leave a partly filled file after an error.
  if (!Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "BEGIN")) return false;
  sqlite3_stmt *item = nullptr, *run = nullptr;
  // The ids are bound rather than left to SQLite, so they equal the local_id values sent to the
  // line database. The question marks are numbered from left to right, and the bind calls below
  // must follow any change to the columns.
  if (!Check(sqlite3_prepare_v2(db,
                                "INSERT INTO item_results (id, recorded_at, command, passed, "
                                "elapsed_ms, info, text1, text2, text3, flag, window_no, station, "
                                "run_no, local_time, item_name, message) VALUES "
                                "(?,?,?,?,?,?,'','',NULL,0,?,?,?,?,?,?)",
                                -1, &item, nullptr),
             db, "item insert") ||
      !Check(sqlite3_prepare_v2(db,
                                "INSERT INTO run_results (id, recorded_at, station_tag, serial, "
                                "failed, duration_sec, summary, flag, window_no, station, run_no, "
                                "local_time) VALUES (?,?,6,?,?,?,?,0,?,?,?,?)",
                                -1, &run, nullptr),
             db, "run insert"))
    return false;
  bool ok = true;
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once. That is needed because Gbk and
  // StationName return temporaries that are gone before the statement is stepped.
  auto text = [](sqlite3_stmt* q, int i, const std::string& s) {
    sqlite3_bind_text(q, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  };
  Generate(
      runs, items, stations,
      [&](const ItemRow& i) {
        sqlite3_bind_int64(item, 1, i.id);
        text(item, 2, i.recorded);
        text(item, 3, i.command);
        sqlite3_bind_int(item, 4, i.passed);
        sqlite3_bind_int(item, 5, i.elapsedMs);
        text(item, 6, Gbk(i.info));
        sqlite3_bind_int(item, 7, i.window);
        text(item, 8, StationName(i.station));
        sqlite3_bind_int64(item, 9, i.runNo);
        text(item, 10, i.local);
        text(item, 11, Gbk(i.name));
        text(item, 12, Gbk(i.message));
        // After the first error no further row is stepped, so the message printed is the one that
        // matters. Generate still runs to its end.
        ok = ok && Check(sqlite3_step(item), db, "item row");
        // A statement has to be reset before its parameters can be bound again. Old values would
        // survive the reset, but each row binds all twelve.
        sqlite3_reset(item);
      },
      [&](const RunRow& r) {
        sqlite3_bind_int64(run, 1, r.id);
        text(run, 2, r.recorded);
        text(run, 3, Gbk(r.serial));
        sqlite3_bind_int(run, 4, r.failed);
        sqlite3_bind_int(run, 5, r.durationSec);
        text(run, 6, Gbk(r.summary));
        sqlite3_bind_int(run, 7, r.window);
        text(run, 8, StationName(r.station));
        sqlite3_bind_int64(run, 9, r.runNo);
        text(run, 10, r.local);
        ok = ok && Check(sqlite3_step(run), db, "run row");
        sqlite3_reset(run);
      });
  // Both statements must be finalized before the holder closes the connection, because
  // sqlite3_close refuses while a statement is open.
  sqlite3_finalize(item);
  sqlite3_finalize(run);
  // After an error COMMIT is skipped, and closing the connection rolls the open transaction back.
  ok = ok && Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "COMMIT");
  // If the file uses a write-ahead log, this moves its content into the main file and empties the
  // log.
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  return ok;
}

// --- the line database --------------------------------------------------------

// A COPY text field: \N for none, backslash escapes for the rest.
std::string Field(const std::string& s) {
  // The display name MIC\Rcv shows the need: COPY would read a single backslash before R as an
  // escape and drop it, so it is sent doubled. A tab or line break in a text would otherwise end
  // the field or the row. The \N for a null is written by the caller.
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '\t' || c == '\n' || c == '\r') out += '\\';
    out += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c;
  }
  return out;
}

// Takes statements with or without result rows. The error text from libpq ends with its own line
// break, so the format adds none.
bool Exec(PGconn* pg, const std::string& sql) {
  PGresult* r = PQexec(pg, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "line_dataset: %s: %s", sql.c_str(), PQerrorMessage(pg));
  PQclear(r);
  return ok;
}

bool WritePostgres(const std::string& conninfo, int runs, int items, int stations) {
  std::unique_ptr<PGconn, void (*)(PGconn*)> pg(PQconnectdb(conninfo.c_str()), PQfinish);
  if (PQstatus(pg.get()) != CONNECTION_OK) {
    std::fprintf(stderr, "line_dataset: %s", PQerrorMessage(pg.get()));
    return false;
  }
  // The rows are sent as UTF-8, unlike the GBK of the results file, and the server has to be told
  // so whatever its default is.
  PQsetClientEncoding(pg.get(), "UTF8");
  std::vector<std::string> uids;
  for (int st = 0; st < stations; ++st) {
    char buf[40];
    // Two 64-bit values in hex give an identity of 32 characters that is the same on every run of
    // the program for the same station number.
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(Mix(st)),
                  static_cast<unsigned long long>(Mix(st + 1000)));
    uids.push_back(buf);
    if (!Exec(pg.get(), "INSERT INTO stations (station_uid, station) VALUES ('" + uids.back() +
                            "', '" + StationName(st) + "')"))
      return false;
  }
  // Items first, then runs: two COPYs, the rows made twice.
  for (int table = 0; table < 2; ++table) {
    // The column order here is the order in which the row texts below are put together; a change
    // to one needs the same change to the other.
    const std::string copy =
        table == 0 ? "COPY item_results (station_uid, local_id, station, window_no, run_no, "
                     "recorded_at, local_time, command, passed, elapsed_ms, info, text1, text2, "
                     "text3, flag, item_name, message) FROM STDIN"
                   : "COPY run_results (station_uid, local_id, station, window_no, run_no, "
                     "recorded_at, local_time, station_tag, serial, failed, duration_sec, "
                     "summary, flag) FROM STDIN";
    PGresult* r = PQexec(pg.get(), copy.c_str());
    const bool in = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!in) {
      std::fprintf(stderr, "line_dataset: %s", PQerrorMessage(pg.get()));
      return false;
    }
    std::string buf;
    bool ok = true;
    // Rows are collected and sent once more than 1 MiB has gathered, which avoids a library call
    // per row. The last call sends the rest whatever its size. After a failed send nothing more
    // goes out.
    auto put = [&](bool last) {
      if (ok && (last || buf.size() > (1 << 20))) {
        ok = PQputCopyData(pg.get(), buf.data(), static_cast<int>(buf.size())) == 1;
        buf.clear();
      }
    };
    Generate(
        runs, items, stations,
        [&](const ItemRow& i) {
          // Generate produces both kinds of rows in each pass, and the callback for the other
          // table just drops its own.
          if (table != 0) return;
          // The fixed part after info stands for empty text1 and text2, a null text3 and flag 0,
          // the same values that the SQLite insert has as literals.
          buf += uids[static_cast<size_t>(i.station)] + '\t' + std::to_string(i.id) + '\t' +
                 StationName(i.station) + '\t' + std::to_string(i.window) + '\t' +
                 std::to_string(i.runNo) + '\t' + i.recorded + '\t' + i.local + '\t' +
                 Field(i.command) + '\t' + (i.passed ? "1" : "0") + '\t' +
                 std::to_string(i.elapsedMs) + '\t' + Field(i.info) + "\t\t\t\\N\t0\t" +
                 Field(i.name) + '\t' + Field(i.message) + '\n';
          put(false);
        },
        [&](const RunRow& x) {
          if (table != 1) return;
          buf += uids[static_cast<size_t>(x.station)] + '\t' + std::to_string(x.id) + '\t' +
                 StationName(x.station) + '\t' + std::to_string(x.window) + '\t' +
                 std::to_string(x.runNo) + '\t' + x.recorded + '\t' + x.local + "\t6\t" +
                 Field(x.serial) + '\t' + (x.failed ? "1" : "0") + '\t' +
                 std::to_string(x.durationSec) + '\t' + Field(x.summary) + "\t0\n";
          put(false);
        });
    put(true);
    if (!ok || PQputCopyEnd(pg.get(), nullptr) != 1) return false;
    // The server's verdict on the rows arrives only after the end of the copy, so a rejected row
    // shows up here and not in put. The remaining results must then be read until there are none,
    // or the connection would not accept the next command.
    r = PQgetResult(pg.get());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "line_dataset: COPY: %s", PQerrorMessage(pg.get()));
    PQclear(r);
    while ((r = PQgetResult(pg.get())) != nullptr) PQclear(r);
    if (!ok) return false;
  }
  // Refreshes the planner's statistics after the bulk load, so queries on the new rows are not
  // planned with figures for empty tables.
  return Exec(pg.get(), "ANALYZE item_results") && Exec(pg.get(), "ANALYZE run_results");
}

// The results file and the line database's tables made by the station's own
// library, in a child process: the parent then fills them without a
// forwarder following the file.
bool MakeSchemas(const std::string& file, const std::string& line) {
  const pid_t child = fork();
  if (child < 0) return false;
  // The child reports through its exit status: 1 when the results file failed, 2 when the line
  // database did, 0 for success. The failure paths use _exit, which skips the exit handlers
  // inherited from the parent.
  if (child == 0) {
    if (PlenkorSetResultsPath(file.c_str()) != 0) _exit(1);
    if (!line.empty()) {
      if (PlenkorSetLineDatabase(line.c_str()) != 0 || PlenkorLineFlush(30000) != 0) _exit(2);
    }
    std::exit(0);  // unloads the library: the file is closed cleanly
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal counts as a failure as well, because WIFEXITED is false for it.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string results, line;
  int runs = 2000, items = 30, stations = 8;
  // Options are read in pairs of name and value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--results")
      results = v;
    else if (a == "--line")
      line = v;
    else if (a == "--runs")
      runs = std::atoi(v.c_str());
    else if (a == "--items")
      items = std::atoi(v.c_str());
    else if (a == "--stations")
      stations = std::atoi(v.c_str());
    else {
      std::fprintf(stderr, "line_dataset: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // atoi gives 0 for text that is not a number, so "--runs abc" ends here too. The lower bounds
  // also protect Generate, which divides by stations and needs at least one item.
  if (results.empty() || runs < 1 || items < 1 || stations < 1) {
    std::fprintf(stderr, "line_dataset --results FILE [--line CONNINFO] [--runs N] [--items K] "
                         "[--stations S]\n");
    return 2;
  }
  // The tables have to exist before either writer runs, since both only insert. Status 2 stands
  // for wrong usage and 3 for a failure while making the data.
  if (!MakeSchemas(results, line)) {
    std::fprintf(stderr, "line_dataset: the station's library could not make the tables\n");
    return 3;
  }
  if (!WriteSqlite(results, runs, items, stations)) return 3;
  if (!line.empty() && !WritePostgres(line, runs, items, stations)) return 3;
  return 0;
}
