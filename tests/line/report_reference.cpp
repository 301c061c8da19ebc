/*
 * Works out the figures of a test-line report a second way, with plain SQL over the raw run and
 * item tables, and compares them with the report's own. ReferenceFigures opens SQLite or
 * PostgreSQL behind the small Db interface, builds temporary tables of the runs in range and fills
 * a list of named figures from them. ReportFigures flattens the report's structures into the same
 * names and text formats, and Differences sets the two lists side by side. The names and formats
 * are the contract: a change to a key or a value's layout on one side has to be made on the other
 * too.
 */
#include "report_reference.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "zv_text.h"

namespace zvtest {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Runs plain SQL on either database; texts come back as shown (UTF-8).
class Db {
 public:
  virtual ~Db() = default;
  // `rows` may be null for statements whose result doesn't matter. Rows are appended, not
  // replaced, so a caller that reuses a list clears it first. On false, `error` holds the
  // database's message and the SQL that caused it.
  virtual bool Exec(const std::string& sql, Rows* rows, std::string& error) = 0;
  virtual bool postgres() const = 0;
};

// Owns the handle it is given and closes it, which also ends a transaction left open by an early
// return.
class Sqlite : public Db {
 public:
  explicit Sqlite(sqlite3* db) : db_(db) {}
  ~Sqlite() override { sqlite3_close(db_); }
  bool postgres() const override { return false; }
  bool Exec(const std::string& sql, Rows* rows, std::string& error) override {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db_) + std::string(" in ") + sql;
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      // Without a list the statement is still stepped to its end, since stepping is what carries
      // it out.
      if (!rows) continue;
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(q); ++c) {
        // Read as a blob to get the stored bytes, because the texts are GBK and are converted
        // below. The pointer is null for NULL and for an empty value, so both become "". The byte
        // count is asked for after the blob, as the blob call may first turn a number into text.
        const void* b = sqlite3_column_blob(q, c);
        const std::string raw =
            b ? std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(q, c)))
              : std::string();
        row.push_back(zvtext::GbkToUtf8(raw));
      }
      rows->push_back(std::move(row));
    }
    // Finalized whether or not the steps succeeded: a statement left behind would keep the
    // connection from closing.
    sqlite3_finalize(q);
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_) + std::string(" in ") + sql;
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* db_;
};

// Owns the connection, as Sqlite does its handle. Texts need no conversion here, because the
// client encoding is set to UTF-8 before the object is made.
class Pg : public Db {
 public:
  explicit Pg(PGconn* pg) : pg_(pg) {}
  ~Pg() override { PQfinish(pg_); }
  bool postgres() const override { return true; }
  bool Exec(const std::string& sql, Rows* rows, std::string& error) override {
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(pg_, sql.c_str()), PQclear);
    const ExecStatusType s = PQresultStatus(r.get());
    // A SELECT answers with tuples, BEGIN and the CREATE statements with a plain command status;
    // both count as success.
    if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) {
      error = PQresultErrorMessage(r.get()) + std::string(" in ") + sql;
      return false;
    }
    for (int i = 0; rows && i < PQntuples(r.get()); ++i) {
      std::vector<std::string> row;
      // PQgetvalue gives "" for NULL, so both databases show NULL alike.
      for (int c = 0; c < PQnfields(r.get()); ++c) row.emplace_back(PQgetvalue(r.get(), i, c));
      rows->push_back(std::move(row));
    }
    return true;
  }

 private:
  PGconn* pg_;
};

// Station "ST1" at window 0 becomes "ST1 W0", and an empty station "(unnamed) W0". The label is
// part of the figure names, so it has to match the label in the report's station figures letter
// for letter.
std::string Label(const std::string& station, const std::string& window) {
  return (station.empty() ? "(unnamed)" : station) + " W" + window;
}

// "item=<name>|msg=<text>": the name and the text, trailing blanks dropped.
void SplitInfo(const std::string& info, std::string& name, std::string& text) {
  // "item=LCM |msg=FAIL r0i1" gives the name "LCM" and the text "FAIL r0i1". Without "|msg=" the
  // whole info is the head and the text is empty: "item=open" gives the name "open".
  const size_t at = info.find("|msg=");
  std::string head = at == std::string::npos ? info : info.substr(0, at);
  text = at == std::string::npos ? "" : info.substr(at + 5);
  // An info that doesn't begin with "item=" has no name; its head is dropped.
  name = head.rfind("item=", 0) == 0 ? head.substr(5) : "";
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

// Goes through the report's own KindLabel, so the labels agree by construction and only the choice
// and order of the items is put to the test.
std::string KindText(const std::string& command, const std::string& info) {
  std::string name, text;
  SplitInfo(info, name, text);
  return zvreport::KindLabel({command, name});
}

}  // namespace

// Fills `out` with the figures for the runs and items in `range`. On false, `error` says why and
// `out` may be partly filled, so it must not be compared then.
bool ReferenceFigures(const std::string& source, const zvreport::TimeRange& range,
                      FigureList& out, std::string& error) {
  out.clear();
  std::unique_ptr<Db> db;
  if (zvreport::IsConnectionString(source)) {
    PGconn* pg = PQconnectdb(source.c_str());
    // libpq returns an object for a failed connection as well, so it is finished here, after its
    // message has been copied.
    if (PQstatus(pg) != CONNECTION_OK) {
      error = PQerrorMessage(pg);
      PQfinish(pg);
      return false;
    }
    PQsetClientEncoding(pg, "UTF8");
    db = std::make_unique<Pg>(pg);
  } else {
    sqlite3* s = nullptr;
    // Read-only protects the station's file; the temporary tables below still work, since SQLite
    // keeps them in a database of their own. A failed open can leave a handle too, hence the
    // close.
    if (sqlite3_open_v2(source.c_str(), &s, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(s);
      sqlite3_close(s);
      return false;
    }
    db = std::make_unique<Sqlite>(s);
  }
  const bool pg = db->postgres();
  // The tables under one set of names; t is the station's local time.
  const std::string runs =
      pg ? "SELECT station_uid AS uid, local_id AS id, run_no, COALESCE(station, '') AS station, "
           "window_no, COALESCE(serial, '') AS serial, failed, COALESCE(summary, '') AS summary, "
           "local_time AS t FROM run_results"
         : "SELECT '' AS uid, id, run_no, COALESCE(station, '') AS station, window_no, "
           "COALESCE(serial, '') AS serial, failed, COALESCE(summary, '') AS summary, "
           "COALESCE(local_time, replace(substr(recorded_at, 1, 23), 'T', ' ')) AS t FROM "
           "run_results";
  // Has the same column names as `runs`, so the queries below fit both databases. A SQLite file
  // has no station uid, so it is '' throughout. Where local_time is NULL, the first 23 characters
  // of recorded_at stand in: "2024-05-01T08:30:00.123Z" becomes "2024-05-01 08:30:00.123".
  const std::string items =
      pg ? "SELECT station_uid AS uid, local_id AS id, run_no, COALESCE(station, '') AS station, "
           "window_no, COALESCE(command, '') AS command, passed, COALESCE(info, '') AS info, "
           "local_time AS t FROM item_results"
         : "SELECT '' AS uid, id, run_no, COALESCE(station, '') AS station, window_no, "
           "COALESCE(command, '') AS command, passed, COALESCE(info, '') AS info, "
           "COALESCE(local_time, replace(substr(recorded_at, 1, 23), 'T', ' ')) AS t FROM "
           "item_results";
  // PostgreSQL's timestamps are written out to the millisecond in the layout SQLite already holds
  // as text, so times compare as strings.
  auto time = [pg](const std::string& t) {
    return pg ? "to_char(" + t + ", 'YYYY-MM-DD HH24:MI:SS.MS')" : t;
  };
  // Starts with a condition that is always true so that each bound can be added with AND. The
  // start is included and the end is not, so adjoining ranges never count a row twice.
  std::string inRange = "1 = 1";
  if (!range.from.empty()) inRange += " AND t >= '" + range.from + "'";
  if (!range.to.empty()) inRange += " AND t < '" + range.to + "'";
  // The SQL string is left open on purpose: each use below adds the code and the closing quote.
  // Positions count from 1 and "HardVersion=" has 12 characters, so 13 means the code comes
  // directly after an empty HardVersion. The same words further along in a summary don't match.
  const std::string errcode = pg ? "strpos(summary, '|ERRCODE=" : "instr(summary, '|ERRCODE=";

  auto exec = [&](const std::string& sql, Rows* rows = nullptr) {
    return db->Exec(sql, rows, error);
  };
  Rows rows;
  // Each call empties `rows`, so a result has to be used up before the next query.
  auto query = [&](const std::string& sql) {
    rows.clear();
    return exec(sql, &rows);
  };
  // One transaction gives all the queries the same view while stations go on writing. The golden
  // and unfinished lists ignore the range, so a run at its edge is classed by all its rows.
  // ref_runs holds the runs in range, with `ref` and `unf` counting their matches in those lists.
  // `hk` identifies the handset: a run without a serial gets uid#id and so counts as a handset of
  // its own. ref_fin keeps the runs that are neither reference nor unfinished.
  if (!exec(pg ? "BEGIN ISOLATION LEVEL REPEATABLE READ" : "BEGIN") ||
      // Reference runs: a MAKEIMG item; unfinished: the station's STOPPED or INTERRUPTED.
      !exec("CREATE TEMP TABLE ref_golden AS SELECT DISTINCT uid, run_no FROM (" + items +
            ") i WHERE command = 'MAKEIMG' AND run_no IS NOT NULL") ||
      !exec("CREATE TEMP TABLE ref_unfinished AS SELECT uid, run_no FROM (" + runs +
            ") r WHERE run_no IS NOT NULL AND (" + errcode + "STOPPED|ERRMSG=') = 13 OR " +
            errcode + "INTERRUPTED|ERRMSG=') = 13)") ||
      !exec("CREATE INDEX ref_golden_run ON ref_golden (uid, run_no)") ||
      !exec("CREATE INDEX ref_unfinished_run ON ref_unfinished (uid, run_no)") ||
      !exec("CREATE TEMP TABLE ref_runs AS SELECT r.*, CASE WHEN serial = '' THEN uid || '#' || id "
            "ELSE serial END AS hk, (SELECT count(*) FROM ref_golden g WHERE g.uid = r.uid AND "
            "g.run_no = r.run_no) AS ref, (SELECT count(*) FROM ref_unfinished u WHERE u.uid = "
            "r.uid AND u.run_no = r.run_no) AS unf FROM (" +
            runs + ") r WHERE " + inRange) ||
      !exec("CREATE TEMP TABLE ref_fin AS SELECT * FROM ref_runs WHERE ref = 0 AND unf = 0") ||
      !exec("CREATE INDEX ref_fin_hk ON ref_fin (hk, t, uid, id)") ||
      !exec("CREATE INDEX ref_fin_st ON ref_fin (station, window_no, hk, t, uid, id)"))
    return false;

  // Runs, by station and by hour.
  if (!query("SELECT station, window_no, count(*), sum(CASE WHEN unf = 0 THEN failed ELSE 0 END), "
             "sum(unf) FROM ref_runs WHERE ref = 0 GROUP BY station, window_no"))
    return false;
  long long runsTotal = 0, failedRuns = 0, unfinished = 0;
  std::set<std::string> stations;
  for (const auto& r : rows) {
    const std::string l = "station " + Label(r[0], r[1]);
    // Remembers which stations had runs of their own; the reference runs of other stations go into
    // the total only.
    stations.insert(Label(r[0], r[1]));
    out[l + " runs"] = r[2];
    out[l + " failedRuns"] = r[3];
    out[l + " unfinishedRuns"] = r[4];
    runsTotal += std::stoll(r[2]);
    failedRuns += std::stoll(r[3]);
    unfinished += std::stoll(r[4]);
  }
  out["runs"] = std::to_string(runsTotal);
  out["failedRuns"] = std::to_string(failedRuns);
  out["unfinishedRuns"] = std::to_string(unfinished);
  // An unfinished run isn't counted as failed even if its row says so, so the three groups don't
  // overlap: 10 runs with 2 failed and 1 unfinished leave 7 passed.
  out["passedRuns"] = std::to_string(runsTotal - failedRuns - unfinished);
  if (!query("SELECT station, window_no, count(*) FROM ref_runs WHERE ref = 1 GROUP BY station, "
             "window_no"))
    return false;
  long long reference = 0;
  for (const auto& r : rows) {
    if (stations.count(Label(r[0], r[1])))
      out["station " + Label(r[0], r[1]) + " referenceRuns"] = r[2];
    reference += std::stoll(r[2]);
  }
  out["referenceRuns"] = std::to_string(reference);
  // Both forms give "2024-05-01 08", and ":00" is added for the figure's name.
  const std::string hour = pg ? "to_char(t, 'YYYY-MM-DD HH24')" : "substr(t, 1, 13)";
  if (!query("SELECT " + hour + ", count(*), sum(CASE WHEN unf = 0 THEN failed ELSE 0 END), "
             "sum(unf) FROM ref_runs WHERE ref = 0 GROUP BY " + hour))
    return false;
  for (const auto& r : rows) {
    out["hour " + r[0] + ":00 runs"] = r[1];
    out["hour " + r[0] + ":00 failedRuns"] = r[2];
    out["hour " + r[0] + ":00 unfinishedRuns"] = r[3];
  }

  // Handsets: the verdict of their first and last finished run.
  const std::string first =
      "(SELECT b.failed FROM ref_fin b WHERE b.hk = a.hk ORDER BY b.t, b.uid, b.id LIMIT 1)";
  // The exact reverse of the order in `first`, with uid and id settling equal times, so a handset
  // with a single run has the same first and last verdict.
  const std::string last =
      "(SELECT b.failed FROM ref_fin b WHERE b.hk = a.hk ORDER BY b.t DESC, b.uid DESC, b.id "
      "DESC LIMIT 1)";
  if (!query("SELECT count(*), sum(CASE WHEN f = 0 THEN 1 ELSE 0 END), sum(CASE WHEN l = 0 THEN 1 "
             "ELSE 0 END), sum(CASE WHEN n > 1 THEN 1 ELSE 0 END) FROM (SELECT hk, count(*) AS n, " +
             first + " AS f, " + last + " AS l FROM ref_fin a GROUP BY hk) x"))
    return false;
  // A sum over no rows is NULL and arrives as "", while the report writes 0.
  auto num = [](const std::string& s) { return s.empty() ? std::string("0") : s; };
  out["handsets"] = num(rows[0][0]);
  out["firstPassHandsets"] = num(rows[0][1]);
  out["passedHandsets"] = num(rows[0][2]);
  // Counts handsets, not extra runs: one with three finished runs adds 1.
  out["retests"] = num(rows[0][3]);
  const std::string sameStation = "b.station = a.station AND b.window_no = a.window_no AND ";
  std::string stFirst = first, stLast = last;
  // The condition goes in front of the first "b.hk", which is the start of the WHERE clause. First
  // and last are then taken within one station and window, so a handset that failed at one and
  // passed at another counts at both, each with its own verdict.
  stFirst.insert(stFirst.find("b.hk"), sameStation);
  stLast.insert(stLast.find("b.hk"), sameStation);
  if (!query("SELECT station, window_no, count(*), sum(CASE WHEN f = 0 THEN 1 ELSE 0 END), "
             "sum(CASE WHEN l = 0 THEN 1 ELSE 0 END) FROM (SELECT station, window_no, hk, " +
             stFirst + " AS f, " + stLast +
             " AS l FROM ref_fin a GROUP BY station, window_no, hk) x GROUP BY station, window_no"))
    return false;
  for (const auto& r : rows) {
    const std::string l = "station " + Label(r[0], r[1]);
    out[l + " handsets"] = r[2];
    out[l + " firstPassHandsets"] = r[3];
    out[l + " passedHandsets"] = r[4];
  }

  // Items: those of reference and unfinished runs, and reference items, are
  // not the line's.
  const std::string lineItem =
      "command <> 'MAKEIMG' AND NOT EXISTS (SELECT 1 FROM ref_golden g WHERE g.uid = i.uid AND "
      "g.run_no = i.run_no) AND NOT EXISTS (SELECT 1 FROM ref_unfinished u WHERE u.uid = i.uid "
      "AND u.run_no = i.run_no)";
  // lineItem refers to the items as `i`, so every query that uses it must give them that alias. An
  // item with a NULL run_no matches no run in either list and is therefore kept.
  if (!query("SELECT count(*), sum(CASE WHEN passed = 0 THEN 1 ELSE 0 END) FROM (" + items +
             ") i WHERE " + inRange + " AND " + lineItem))
    return false;
  out["items"] = rows[0][0];
  out["failedItems"] = num(rows[0][1]);
  // The time span is wider than the counts: it takes in every item and run in range, those of
  // reference and unfinished runs too. With nothing in range both times are "".
  if (!query("SELECT " + time("min(t)") + ", " + time("max(t)") + " FROM (SELECT t FROM (" + items +
             ") i WHERE " + inRange + " UNION ALL SELECT t FROM ref_runs) x"))
    return false;
  out["firstTime"] = rows[0][0];
  out["lastTime"] = rows[0][1];

  // Failures by command, their names and texts, by station: the failed
  // items themselves, counted here.
  if (!query("SELECT command, info, station, window_no FROM (" + items + ") i WHERE passed = 0 AND " +
             inRange + " AND " + lineItem))
    return false;
  std::map<std::string, long long> byCommand, byStation;
  std::map<std::string, std::map<std::string, long long>> names, texts;
  for (const auto& r : rows) {
    std::string name, text;
    SplitInfo(r[1], name, text);
    ++byCommand[r[0]];
    ++names[r[0]][name];
    ++texts[r[0]][text.empty() ? "(no text)" : text];
    ++byStation[Label(r[2], r[3])];
  }
  // The map hands over the commands in byte order and the stable sort keeps that order among equal
  // counts, so ties come out the same every time.
  std::vector<std::pair<std::string, long long>> order(byCommand.begin(), byCommand.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string paretoOrder;
  for (const auto& [command, n] : order) {
    paretoOrder += (paretoOrder.empty() ? "" : ",") + command;
    out["pareto " + command] = std::to_string(n);
    const auto& nm = names[command];
    // max_element returns the first of equal maxima, so of two names seen equally often the one
    // that sorts first is used. There is always at least one name, since each failure counted
    // above added one, if only "".
    out["name " + command] =
        std::max_element(nm.begin(), nm.end(), [](const auto& a, const auto& b) {
          return a.second < b.second;
        })->first;
  }
  out["pareto order"] = paretoOrder;
  for (auto& [command, t] : texts) {
    std::vector<std::pair<std::string, long long>> top(t.begin(), t.end());
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Ties matter here because only the first few texts are kept: another order among equals would
    // put other texts in the list.
    if (!pg) {
      // SQLite orders tied texts by their GBK bytes.
      std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
        std::string ga, gb;
        zvtext::Utf8ToGbk(a.first, ga);
        zvtext::Utf8ToGbk(b.first, gb);
        return a.second != b.second ? a.second > b.second : ga < gb;
      });
    }
    for (size_t i = 0; i < top.size() && i < static_cast<size_t>(zvreport::kTopTexts); ++i)
      out["text " + command + " " + top[i].first] = std::to_string(top[i].second);
  }
  for (const auto& [label, n] : byStation) {
    out["station " + label + " failedItems"] = std::to_string(n);
    // A station can have failed items in range but no counted run, such as items whose run row was
    // never stored. It gets 0 runs and no failed or unfinished figure, just as ReportFigures
    // leaves those two out.
    if (!out.count("station " + label + " runs")) out["station " + label + " runs"] = "0";
  }

  // Retested handsets: their finished runs in order, then their first
  // run's failed items.
  if (!query("SELECT hk, " + time("t") + ", station, window_no, failed, uid, run_no FROM ref_fin "
             "WHERE hk IN (SELECT hk FROM ref_fin GROUP BY hk HAVING count(*) > 1) ORDER BY hk, t, "
             "uid, id"))
    return false;
  // What is gathered about one retested handset while its runs go by in time order. `seen` keeps a
  // station from being listed twice in `stations`.
  struct Handset {
    std::string firstTime, firstRun, stations, failures;
    int runs = 0;
    bool lastPassed = false, firstFailed = false;
    std::set<std::string> seen;
  };
  std::map<std::string, Handset> handsets;
  std::map<std::string, std::string> firstRunOf;  // uid#run_no: serial
  for (const auto& r : rows) {
    Handset& h = handsets[r[0]];
    // Relies on the query's order: the first row met for a handset is its earliest finished run.
    if (h.runs++ == 0) {
      h.firstTime = r[1];
      h.firstFailed = r[4] != "0";
      h.firstRun = r[5] + "#" + r[6];
      firstRunOf[h.firstRun] = r[0];
    }
    h.lastPassed = r[4] == "0";
    const std::string l = Label(r[2], r[3]);
    if (h.seen.insert(l).second) h.stations += (h.stations.empty() ? "" : ", ") + l;
  }
  // Selects by run_no alone, which different stations may share; the lookup by uid and run_no
  // below drops the rest. No range applies, so the first run's failures are complete even if some
  // were recorded outside it.
  if (!query("SELECT uid, run_no, command, info FROM (" + items +
             ") i WHERE passed = 0 AND run_no IN (SELECT run_no FROM ref_fin WHERE hk IN (SELECT "
             "hk FROM ref_fin GROUP BY hk HAVING count(*) > 1)) ORDER BY uid, run_no, id"))
    return false;
  for (const auto& r : rows) {
    auto at = firstRunOf.find(r[0] + "#" + r[1]);
    if (at == firstRunOf.end()) continue;
    Handset& h = handsets[at->second];
    h.failures += (h.failures.empty() ? "" : ", ") + KindText(r[2], r[3]);
  }
  std::vector<std::pair<std::string, std::string>> retestOrder;  // first time, serial
  for (auto& [serial, h] : handsets) {
    // "-" means the first run passed, whatever items it holds. A failed run without any matching
    // item says so in words, which is also what a run without a run_no gets.
    const std::string first =
        !h.firstFailed ? "-" : h.failures.empty() ? "(no failed item recorded)" : h.failures;
    out["retest " + serial] = "runs=" + std::to_string(h.runs) +
                              " last=" + (h.lastPassed ? "PASS" : "FAIL") + " first=" + first +
                              " stations=" + h.stations;
    retestOrder.push_back({h.firstTime, serial});
  }
  // Sorts by the time of the first finished run, then by serial when the times are equal.
  std::sort(retestOrder.begin(), retestOrder.end());
  std::string serials;
  for (const auto& [t, serial] : retestOrder) serials += (serials.empty() ? "" : " ") + serial;
  out["retest order"] = serials;
  // Drops the temporary tables. The result is ignored because all the figures are already in
  // `out`.
  exec("ROLLBACK");
  return true;
}

// Puts the report's figures under the names ReferenceFigures uses. Orders that a list of named
// values would lose, those of the commands and of the retests, are kept as figures of their own:
// "pareto order" and "retest order".
FigureList ReportFigures(const zvreport::Figures& f, const std::vector<zvreport::Retest>& retests) {
  FigureList out;
  auto n = [](long long v) { return std::to_string(v); };
  out["runs"] = n(f.runs);
  out["failedRuns"] = n(f.failedRuns);
  out["unfinishedRuns"] = n(f.unfinishedRuns);
  out["passedRuns"] = n(f.passedRuns);
  out["referenceRuns"] = n(f.referenceRuns);
  out["items"] = n(f.items);
  out["failedItems"] = n(f.failedItems);
  out["handsets"] = n(f.handsets);
  out["passedHandsets"] = n(f.passedHandsets);
  out["firstPassHandsets"] = n(f.firstPassHandsets);
  out["retests"] = n(f.retests);
  out["firstTime"] = f.firstTime;
  out["lastTime"] = f.lastTime;
  std::string paretoOrder;
  for (const zvreport::KindFailures& k : f.pareto) {
    paretoOrder += (paretoOrder.empty() ? "" : ",") + k.kind.command;
    out["pareto " + k.kind.command] = n(k.failures);
    out["name " + k.kind.command] = k.kind.name;
    for (const zvreport::Count& t : k.texts)
      out["text " + k.kind.command + " " + t.label] = n(t.value);
  }
  out["pareto order"] = paretoOrder;
  for (const zvreport::StationFigures& s : f.stations) {
    const std::string l = "station " + s.label;
    out[l + " runs"] = n(s.runs);
    // The zero checks here and below follow the reference, whose grouped queries return no row for
    // a station without such runs, items or handsets. Writing a 0 would show up as a difference.
    if (s.runs) {
      out[l + " failedRuns"] = n(s.failedRuns);
      out[l + " unfinishedRuns"] = n(s.unfinishedRuns);
    }
    if (s.referenceRuns) out[l + " referenceRuns"] = n(s.referenceRuns);
    if (s.failedItems) out[l + " failedItems"] = n(s.failedItems);
    if (s.handsets) {
      out[l + " handsets"] = n(s.handsets);
      out[l + " firstPassHandsets"] = n(s.firstPassHandsets);
      out[l + " passedHandsets"] = n(s.passedHandsets);
    }
  }
  for (const zvreport::HourFigures& h : f.hours) {
    // The hour has to carry its ":00" already, as in "2024-05-01 08:00"; the reference adds it to
    // its own.
    out["hour " + h.hour + " runs"] = n(h.runs);
    out["hour " + h.hour + " failedRuns"] = n(h.failedRuns);
    out["hour " + h.hour + " unfinishedRuns"] = n(h.unfinishedRuns);
  }
  std::string serials;
  for (const zvreport::Retest& r : retests) {
    std::string first;
    for (const zvreport::ItemKind& k : r.firstFailures)
      first += (first.empty() ? "" : ", ") + zvreport::KindLabel(k);
    // The same three cases as in the reference, in the same words. The verdict comes first, so
    // failures listed for a passed first run are not shown.
    if (!r.firstRunFailed)
      first = "-";
    else if (first.empty())
      first = "(no failed item recorded)";
    out["retest " + r.serial] = "runs=" + std::to_string(r.runs) +
                                " last=" + (r.passedAtLast ? "PASS" : "FAIL") + " first=" + first +
                                " stations=" + r.stations;
    serials += (serials.empty() ? "" : " ") + r.serial;
  }
  out["retest order"] = serials;
  return out;
}

// Compares both ways: figures that are missing or differ in `got` first, then those only `got`
// has. Values are compared in full as text, so "0" and "" differ, and a figure that is absent is
// not the same as one that is zero.
std::string Differences(const FigureList& want, const FigureList& got, size_t max) {
  std::ostringstream s;
  size_t shown = 0, all = 0;
  auto note = [&](const std::string& name, const std::string& w, const std::string& g) {
    ++all;
    if (shown++ < max)
      s << name << ": reference " << w.substr(0, 200) << ", report " << g.substr(0, 200) << "\n";
  };
  for (const auto& [name, w] : want) {
    auto at = got.find(name);
    if (at == got.end())
      note(name, w, "(missing)");
    else if (at->second != w)
      note(name, w, at->second);
  }
  for (const auto& [name, g] : got)
    if (!want.count(name)) note(name, "(missing)", g);
  if (all > shown) s << "... " << all - shown << " more\n";
  return s.str();
}

}  // namespace zvtest
