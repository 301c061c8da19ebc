#include "report_data.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <tuple>

#include "text_codec.h"

namespace zvreport {
namespace {

std::string FromGbk(const std::string& gbk) {
  return zvstation::EncodeUtf8(zvstation::DecodeGbk(gbk));
}

// info is "item=<display name>|msg=<message>".
std::string DisplayName(const std::string& info, const std::string& command) {
  const std::string head = "item=";
  if (info.compare(0, head.size(), head) == 0) {
    std::string name = info.substr(head.size(), info.find("|msg=") == std::string::npos
                                                    ? std::string::npos
                                                    : info.find("|msg=") - head.size());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) return name;
  }
  return command.empty() ? "(unnamed item)" : command;
}

// --- SQLite ---------------------------------------------------------------

constexpr char kLocalTimeSql[] =
    "COALESCE(local_time, replace(substr(recorded_at, 1, 23), 'T', ' '))";

std::string SqliteText(sqlite3_stmt* q, int c) {
  const unsigned char* t = sqlite3_column_text(q, c);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<size_t>(sqlite3_column_bytes(q, c)))
           : std::string();
}

bool HasColumn(sqlite3* db, const char* table, const char* column) {
  sqlite3_stmt* q = nullptr;
  bool found = false;
  const std::string sql =
      std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(q, 1, column, -1, SQLITE_STATIC);
    found = sqlite3_step(q) == SQLITE_ROW;
  }
  sqlite3_finalize(q);
  return found;
}

bool LoadSqlite(const std::string& file, const TimeRange& range, Results& out, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    error = file + ": no such file (a results database, or a PostgreSQL connection string)";
    return false;
  }
  sqlite3* raw = nullptr;
  // Read-only: the station may be writing it right now.
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  if (rc != SQLITE_OK) {
    error = file + ": " + sqlite3_errmsg(raw);
    return false;
  }
  sqlite3_busy_timeout(raw, 5000);
  if (!HasColumn(raw, "run_results", "serial") || !HasColumn(raw, "item_results", "info")) {
    error = file + ": not a results database (no run_results and item_results tables)";
    return false;
  }
  std::string key = std::filesystem::absolute(file).string();
  {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT uid FROM station_identity LIMIT 1", -1, &q, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      key = SqliteText(q, 0);
    sqlite3_finalize(q);
  }
  const bool current = HasColumn(raw, "run_results", "run_no");
  const std::string station = current ? "COALESCE(station, '')" : "''";
  const std::string runNo = current ? "COALESCE(run_no, 0)" : "0";
  const std::string where = std::string(" WHERE ") + kLocalTimeSql + " >= ?1 AND (?2 = '' OR " +
                            kLocalTimeSql + " < ?2) ORDER BY id";
  const std::string runsSql = "SELECT " + station + ", window_no, " + runNo +
                              ", COALESCE(serial, ''), failed, duration_sec, " + kLocalTimeSql +
                              " FROM run_results" + where;
  const std::string itemsSql = "SELECT " + station + ", window_no, " + runNo +
                               ", COALESCE(command, ''), COALESCE(info, ''), passed, " +
                               kLocalTimeSql + " FROM item_results" + where;
  for (int pass = 0; pass < 2; ++pass) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(raw, (pass == 0 ? runsSql : itemsSql).c_str(), -1, &q, nullptr) !=
        SQLITE_OK) {
      error = file + ": " + sqlite3_errmsg(raw);
      sqlite3_finalize(q);
      return false;
    }
    sqlite3_bind_text(q, 1, range.from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(q, 2, range.to.c_str(), -1, SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      if (pass == 0) {
        Run r;
        r.stationKey = key;
        r.station = FromGbk(SqliteText(q, 0));
        r.window = sqlite3_column_int(q, 1);
        r.runNo = sqlite3_column_int64(q, 2);
        r.serial = FromGbk(SqliteText(q, 3));
        r.failed = sqlite3_column_int(q, 4) != 0;
        r.durationSec = sqlite3_column_int64(q, 5);
        r.localTime = SqliteText(q, 6);
        out.runs.push_back(std::move(r));
      } else {
        Item i;
        i.stationKey = key;
        i.station = FromGbk(SqliteText(q, 0));
        i.window = sqlite3_column_int(q, 1);
        i.runNo = sqlite3_column_int64(q, 2);
        i.command = FromGbk(SqliteText(q, 3));
        i.name = DisplayName(FromGbk(SqliteText(q, 4)), i.command);
        i.passed = sqlite3_column_int(q, 5) != 0;
        i.localTime = SqliteText(q, 6);
        out.items.push_back(std::move(i));
      }
    }
    sqlite3_finalize(q);
    if (rc != SQLITE_DONE) {
      error = file + ": " + sqlite3_errmsg(raw);
      return false;
    }
  }
  return true;
}

// --- PostgreSQL -------------------------------------------------------------

bool LoadPostgres(const std::string& conninfo, const TimeRange& range, Results& out,
                  std::string& error) {
  const char* keys[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                        nullptr};
  const char* values[] = {"10", "zv-report", conninfo.c_str(), "UTF8", nullptr};
  std::unique_ptr<PGconn, void (*)(PGconn*)> pg(PQconnectdbParams(keys, values, 1), PQfinish);
  if (!pg || PQstatus(pg.get()) != CONNECTION_OK) {
    std::string why = pg ? PQerrorMessage(pg.get()) : "out of memory";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    error = ShownSource(conninfo) + ": " + why;
    return false;
  }
  // One snapshot for both queries, so runs and items agree.
  PQclear(PQexec(pg.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
  const std::string lt = "to_char(local_time, 'YYYY-MM-DD HH24:MI:SS.MS')";
  const std::string where =
      " WHERE ($1 = '' OR local_time >= $1::timestamp) AND ($2 = '' OR local_time < "
      "$2::timestamp) ORDER BY local_time, station_uid, local_id";
  const std::string runsSql =
      "SELECT station_uid, COALESCE(station, ''), window_no, COALESCE(run_no, 0), "
      "COALESCE(serial, ''), failed, duration_sec, " +
      lt + " FROM run_results" + where;
  const std::string itemsSql =
      "SELECT station_uid, COALESCE(station, ''), window_no, COALESCE(run_no, 0), "
      "COALESCE(command, ''), COALESCE(info, ''), passed, " +
      lt + " FROM item_results" + where;
  const char* params[] = {range.from.c_str(), range.to.c_str()};
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(
        PQexecParams(pg.get(), (pass == 0 ? runsSql : itemsSql).c_str(), 2, nullptr, params,
                     nullptr, nullptr, 0),
        PQclear);
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      std::string why = r ? PQresultErrorMessage(r.get()) : PQerrorMessage(pg.get());
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      error =
          ShownSource(conninfo) + ": " + why +
          (why.find("does not exist") != std::string::npos ? " (has a station forwarded to it yet?)"
                                                           : "");
      return false;
    }
    auto v = [&](int row, int col) { return std::string(PQgetvalue(r.get(), row, col)); };
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      if (pass == 0) {
        Run x;
        x.stationKey = v(row, 0);
        x.station = v(row, 1);
        x.window = std::atoi(v(row, 2).c_str());
        x.runNo = std::atoll(v(row, 3).c_str());
        x.serial = v(row, 4);
        x.failed = std::atoi(v(row, 5).c_str()) != 0;
        x.durationSec = std::atoll(v(row, 6).c_str());
        x.localTime = v(row, 7);
        out.runs.push_back(std::move(x));
      } else {
        Item x;
        x.stationKey = v(row, 0);
        x.station = v(row, 1);
        x.window = std::atoi(v(row, 2).c_str());
        x.runNo = std::atoll(v(row, 3).c_str());
        x.command = v(row, 4);
        x.name = DisplayName(v(row, 5), x.command);
        x.passed = std::atoi(v(row, 6).c_str()) != 0;
        x.localTime = v(row, 7);
        out.items.push_back(std::move(x));
      }
    }
  }
  PQclear(PQexec(pg.get(), "COMMIT"));
  return true;
}

}  // namespace

bool NormalizeTime(const std::string& text, std::string& out) {
  // YYYY-MM-DD, then optionally [T ]HH:MM, :SS, .mmm
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
  if (text.size() != 10 && text.size() != 16 && text.size() != 19 && text.size() != 23)
    return false;
  std::string t = text;
  for (size_t i = 0; i < t.size(); ++i) {
    const char want = shape[i];
    if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i]))
                    : (i == 10 ? (t[i] != ' ' && t[i] != 'T') : t[i] != want))
      return false;
  }
  if (t.size() > 10) t[10] = ' ';
  const std::string zero = "0000-00-00 00:00:00.000";
  out = t + zero.substr(t.size());
  const int month = std::stoi(out.substr(5, 2)), day = std::stoi(out.substr(8, 2));
  const int hour = std::stoi(out.substr(11, 2)), minute = std::stoi(out.substr(14, 2));
  const int second = std::stoi(out.substr(17, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
         second <= 59;
}

bool IsConnectionString(const std::string& source) {
  if (source.rfind("postgresql://", 0) == 0 || source.rfind("postgres://", 0) == 0) return true;
  std::error_code ec;
  if (std::filesystem::exists(source, ec)) return false;
  return source.find('=') != std::string::npos;
}

std::string ShownSource(const std::string& source) {
  if (!IsConnectionString(source)) return source;
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(source.c_str(), &why);
  PQfreemem(why);
  if (!options) return "(a connection string libpq cannot read)";
  std::string shown;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val || !*o->val) continue;
    const std::string k = o->keyword;
    if (k != "host" && k != "hostaddr" && k != "port" && k != "dbname" && k != "user") continue;
    shown += (shown.empty() ? "" : " ") + k + "=" + o->val;
  }
  PQconninfoFree(options);
  return "PostgreSQL " + (shown.empty() ? std::string("(libpq defaults)") : shown);
}

bool LoadResults(const std::string& source, const TimeRange& range, Results& out,
                 std::string& error) {
  out = Results();
  bool ok = IsConnectionString(source) ? LoadPostgres(source, range, out, error)
                                       : LoadSqlite(source, range, out, error);
  if (!ok) return false;
  auto byTime = [](const auto& a, const auto& b) { return a.localTime < b.localTime; };
  std::stable_sort(out.runs.begin(), out.runs.end(), byTime);
  std::stable_sort(out.items.begin(), out.items.end(), byTime);
  return true;
}

Figures Compute(const Results& results) {
  Figures f;
  auto label = [](const std::string& station, int window) {
    return (station.empty() ? std::string("(unnamed)") : station) + " W" + std::to_string(window);
  };
  auto noteTime = [&f](const std::string& t) {
    if (f.firstTime.empty() || t < f.firstTime) f.firstTime = t;
    if (f.lastTime.empty() || t > f.lastTime) f.lastTime = t;
  };

  std::map<std::string, StationFigures> stations;
  std::map<std::string, HourFigures> hours;
  // Failed items of each run, by (station identity, run number).
  std::map<std::pair<std::string, long long>, std::vector<std::string>> runFailures;
  std::map<std::string, long long> pareto;
  for (const Item& i : results.items) {
    noteTime(i.localTime);
    ++f.items;
    if (i.passed) continue;
    ++f.failedItems;
    ++pareto[i.name];
    StationFigures& s = stations[label(i.station, i.window)];
    s.label = label(i.station, i.window);
    ++s.failedItems;
    if (i.runNo) runFailures[{i.stationKey, i.runNo}].push_back(i.name);
  }
  for (const auto& [name, n] : pareto) f.pareto.push_back({name, n});
  std::stable_sort(f.pareto.begin(), f.pareto.end(),
                   [](const Count& a, const Count& b) { return a.value > b.value; });

  struct Handset {
    std::vector<const Run*> runs;
  };
  std::map<std::string, Handset> handsets;
  std::vector<std::string> order;  // first seen first
  for (const Run& r : results.runs) {
    noteTime(r.localTime);
    ++f.runs;
    (r.failed ? f.failedRuns : f.passedRuns) += 1;
    StationFigures& s = stations[label(r.station, r.window)];
    s.label = label(r.station, r.window);
    ++s.runs;
    s.failedRuns += r.failed ? 1 : 0;
    const std::string hour = r.localTime.substr(0, 13) + ":00";
    HourFigures& h = hours[hour];
    h.hour = hour;
    ++h.runs;
    h.failedRuns += r.failed ? 1 : 0;
    // A run that read no serial number is a handset of its own.
    const std::string key =
        r.serial.empty() ? "\x01" + r.stationKey + "#" + std::to_string(r.runNo) : r.serial;
    Handset& hs = handsets[key];
    if (hs.runs.empty()) order.push_back(key);
    hs.runs.push_back(&r);
  }
  for (auto& [l, s] : stations) f.stations.push_back(s);
  for (auto& [h, x] : hours) f.hours.push_back(x);

  f.handsets = static_cast<long long>(handsets.size());
  for (const std::string& key : order) {
    const Handset& h = handsets[key];
    const bool first = !h.runs.front()->failed, last = !h.runs.back()->failed;
    f.firstPassHandsets += first ? 1 : 0;
    f.passedHandsets += last ? 1 : 0;
    if (h.runs.size() < 2) continue;
    Retest t;
    t.serial = h.runs.front()->serial.empty() ? "(no serial number)" : h.runs.front()->serial;
    t.runs = static_cast<int>(h.runs.size());
    t.passedAtLast = last;
    auto fails = runFailures.find({h.runs.front()->stationKey, h.runs.front()->runNo});
    if (fails != runFailures.end())
      for (const std::string& n : fails->second)
        t.firstFailure += (t.firstFailure.empty() ? "" : ", ") + n;
    if (t.firstFailure.empty())
      t.firstFailure = h.runs.front()->failed ? "(no failed item recorded)" : "-";
    std::set<std::string> seen;
    for (const Run* r : h.runs) {
      const std::string l = label(r->station, r->window);
      if (seen.insert(l).second) t.stations += (t.stations.empty() ? "" : ", ") + l;
    }
    f.retests.push_back(t);
  }
  if (f.handsets) {
    f.yield = 100.0 * static_cast<double>(f.passedHandsets) / static_cast<double>(f.handsets);
    f.firstPassYield =
        100.0 * static_cast<double>(f.firstPassHandsets) / static_cast<double>(f.handsets);
  }
  return f;
}

}  // namespace zvreport
