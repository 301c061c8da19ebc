/*
 * Turns the line database's tables into one JSON text of station tiles, yields, Pareto and alarms,
 * and offers a cheap probe for whether they have moved. Both entry points fetch through Query,
 * which yields rows of optional text; callers pick columns by position, so a SELECT list and the
 * indexes into its rows must change together. Read gets the time bounds first, since later queries
 * take them as parameters, then the stations, then whichever slower results are due. Those stay in
 * the Snapshots object between calls without a lock, so one object serves one thread at a time.
 */
#include "line_snapshot.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "line_json.h"

namespace zvline {
namespace {

using Row = std::vector<std::optional<std::string>>;

// The look-back alarms move slowly; their queries read hours of rows.
constexpr auto kSlowEvery = std::chrono::seconds(5);
// The usual rates span many hours before the last one, so a copy up to five minutes old still
// serves as the yardstick for rates read every few seconds.
constexpr auto kUsualEvery = std::chrono::minutes(5);

// Runs one statement with text parameters. On failure `rows` keeps its old content, which lets
// Read pass its kept results directly; on success it is replaced, and is empty for BEGIN and
// COMMIT.
bool Query(PGconn* db, const char* sql, const std::vector<std::string>& params, std::vector<Row>& rows,
           std::string& error) {
  // These pointers borrow from `params`, which outlives the call. No parameter types are sent,
  // hence the casts such as $1::timestamp in the SQL.
  std::vector<const char*> p;
  for (const std::string& s : params) p.push_back(s.c_str());
  std::unique_ptr<PGresult, void (*)(PGresult*)> r(
      PQexecParams(db, sql, static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0), PQclear);
  // A null result, as when libpq cannot send the query, also reads as a fatal error here; the
  // reason then has to come from the connection.
  const ExecStatusType s = PQresultStatus(r.get());
  if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) {
    error = r ? PQresultErrorMessage(r.get()) : PQerrorMessage(db);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return false;
  }
  rows.clear();
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    Row row;
    // libpq returns an empty string for SQL null too, so only PQgetisnull keeps the two apart.
    for (int j = 0; j < PQnfields(r.get()); ++j)
      row.push_back(PQgetisnull(r.get(), i, j) ? std::nullopt : std::optional<std::string>(PQgetvalue(r.get(), i, j)));
    rows.push_back(std::move(row));
  }
  return true;
}

// Str and Num carry SQL null through to the page as JSON null, while Dbl makes it 0 for
// arithmetic: a station with no failed_items value counts as not failing.
std::string Str(const std::optional<std::string>& v) { return v ? JsonString(*v) : "null"; }
std::string Num(const std::optional<std::string>& v) { return v ? JsonNumber(std::atof(v->c_str())) : "null"; }
double Dbl(const std::optional<std::string>& v) { return v ? std::atof(v->c_str()) : 0; }

// Builds a PostgreSQL array literal, e.g. {06:00,14:00}, unquoted, so an entry must hold no comma
// or brace. At 03:00 with these shifts, kTimes picks yesterday's 14:00; with no shifts, {} makes
// it fall back to midnight.
std::string ShiftsArray(const Options& o) {
  std::string a = "{";
  for (size_t i = 0; i < o.shifts.size(); ++i) a += (i ? "," : "") + o.shifts[i];
  return a + "}";
}

// The server's time (UTC, for the page's clock), and in the stations' own
// time the start of the shift under way, of the last hour and of the Pareto.
constexpr char kTimes[] =
    "SELECT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
    " COALESCE((SELECT max(t) FROM (SELECT d + s::time AS t FROM unnest($1::text[]) s,"
    "   (VALUES (date_trunc('day', localtimestamp)), (date_trunc('day', localtimestamp) - interval '1 day')) v(d)) x"
    "   WHERE t <= localtimestamp), date_trunc('day', localtimestamp)),"
    " localtimestamp - interval '1 hour', localtimestamp - $2::double precision * interval '1 hour'";

// Ages are computed by the server against its own clock, so this computer's clock plays no part.
// The LEFT JOIN keeps a station that has no row in stations and shows its uid as the name.
constexpr char kStations[] =
    "SELECT l.station_uid, COALESCE(s.station, l.station_uid), l.window_no, l.serial, l.item,"
    " extract(epoch FROM now() - l.item_since) * 1000, l.last_item, l.last_verdict, l.failed_items,"
    " l.last_failed, l.version, extract(epoch FROM now() - l.last_contact), l.run_no"
    " FROM station_live l LEFT JOIN stations s USING (station_uid) ORDER BY 2, 1";

// Finished runs (a stopped or interrupted run is no verdict; the golden
// sample's reference runs are no production) since a time.
#define ZV_FINISHED_RUNS(since)                                                                \
  "SELECT r.station_uid, COALESCE(NULLIF(r.serial, ''), '#' || r.line_id) AS handset,"         \
  " r.local_time, r.line_id, r.failed FROM run_results r WHERE r.local_time >= " since         \
  " AND COALESCE(r.summary, '') NOT LIKE '%ERRCODE=STOPPED|%'"                                 \
  " AND COALESCE(r.summary, '') NOT LIKE '%ERRCODE=INTERRUPTED|%'"                             \
  " AND NOT EXISTS (SELECT 1 FROM item_results i WHERE i.station_uid = r.station_uid"          \
  " AND i.run_no = r.run_no AND i.command = 'MAKEIMG')"

// Per station and for the line ('' as its uid), over the last hour and the
// shift: handsets, those whose last run passed (yield) and those whose first
// run passed (first-pass yield). Runs are taken in arrival order (line_id),
// which is each station's own order; line_id * 2 + failed finds the first
// and last run's verdict in one hashed pass, without sorting every handset.
constexpr char kYields[] =
    "WITH runs AS (" ZV_FINISHED_RUNS("LEAST($1::timestamp, $2::timestamp)") "),"
    " w(name, since) AS (VALUES ('shift', $1::timestamp), ('hour', $2::timestamp)),"
    " per AS (SELECT w.name, r.station_uid, r.handset, min(r.line_id * 2 + r.failed) % 2 AS first_failed,"
    "   max(r.line_id * 2 + r.failed) % 2 AS last_failed"
    "   FROM runs r JOIN w ON r.local_time >= w.since GROUP BY w.name, r.station_uid, r.handset),"
    " line AS (SELECT w.name, r.handset, min(r.line_id * 2 + r.failed) % 2 AS first_failed,"
    "   max(r.line_id * 2 + r.failed) % 2 AS last_failed"
    "   FROM runs r JOIN w ON r.local_time >= w.since GROUP BY w.name, r.handset)"
    " SELECT name, station_uid, count(*), sum(1 - last_failed), sum(1 - first_failed) FROM per"
    " GROUP BY name, station_uid"
    " UNION ALL SELECT name, '', count(*), sum(1 - last_failed), sum(1 - first_failed) FROM line GROUP BY name";

// Equal counts are ordered by command, so bars do not swap places between reads.
constexpr char kPareto[] =
    "SELECT 'HW@' || command, count(*) FROM item_results WHERE local_time >= $1::timestamp AND passed = 0"
    " GROUP BY command ORDER BY 2 DESC, 1 LIMIT 15";

// Each station's last N handsets of the shift (their first run at that
// station) and how many of them passed at once.
constexpr char kFirstPass[] =
    "WITH runs AS (" ZV_FINISHED_RUNS("$1::timestamp") "),"
    " firsts AS (SELECT DISTINCT ON (station_uid, handset) station_uid, failed, local_time, line_id"
    "   FROM runs ORDER BY station_uid, handset, local_time, line_id),"
    " ranked AS (SELECT station_uid, failed,"
    "   row_number() OVER (PARTITION BY station_uid ORDER BY local_time DESC, line_id DESC) AS n FROM firsts)"
    " SELECT station_uid, count(*), sum(1 - failed) FROM ranked WHERE n <= $2::integer GROUP BY station_uid";

// Items failing in the last hour (found through the failures' index), with
// their counts.
constexpr char kItemRates[] =
    "WITH failing AS (SELECT command FROM item_results WHERE local_time >= $1::timestamp AND passed = 0"
    "   GROUP BY command HAVING count(*) >= $2::integer)"
    " SELECT 'HW@' || command, count(*), sum(1 - passed) FROM item_results"
    " WHERE local_time >= $1::timestamp AND command IN (SELECT command FROM failing)"
    " GROUP BY command ORDER BY 3 DESC, 1";

// Every item's rate in the hours before the last one: what is usual.
constexpr char kUsualRates[] =
    "SELECT 'HW@' || command, count(*), sum(1 - passed) FROM item_results"
    " WHERE local_time >= $1::timestamp - $2::double precision * interval '1 hour' AND local_time < $1::timestamp"
    " GROUP BY command";

// With nothing counted the share is unknown, and null keeps it apart from a true 0 %.
std::string Percent(double part, double whole) { return whole > 0 ? JsonNumber(100.0 * part / whole) : "null"; }

}  // namespace

// Values are compared as text only, and `mark` is written only when the query succeeded. A station
// falling silent writes nothing to the database, so the list of silent uids is what moves `tiles`
// then.
bool ReadChangeMark(PGconn* db, const Options& o, ChangeMark& mark, std::string& error) {
  static const char kMark[] =
      "SELECT (SELECT max(line_id) FROM run_results),"
      " (SELECT max(local_time) FROM item_results WHERE passed = 0),"
      " (SELECT max(changed_at) FROM station_live),"
      " (SELECT string_agg(station_uid, ',' ORDER BY station_uid) FROM station_live"
      "   WHERE last_contact < now() - $1::double precision * interval '1 second')";
  std::vector<Row> rows;
  if (!Query(db, kMark, {std::to_string(o.silentAfterSec)}, rows, error)) return false;
  // The bar after each value keeps neighbours from running together: 1 and 23 give 1|23|, 12 and 3
  // give 12|3|. An empty table gives a dash.
  const auto text = [&](int i) { return (rows.at(0)[i] ? *rows.at(0)[i] : "-") + "|"; };
  mark.figures = text(0) + text(1);
  mark.tiles = text(2) + text(3);
  return true;
}

// `json` is assigned only at the end, so a failed read leaves it as it was. The first call needs
// `withFigures`, or the yields come out null and the Pareto empty.
bool Snapshots::Read(PGconn* db, const Options& o, bool withFigures, std::string& json, std::string& error) {
  std::vector<Row> times, stations;
  std::vector<Row>& yields = yields_;
  std::vector<Row>& pareto = pareto_;
  std::vector<Row>& firstPass = firstPass_;
  std::vector<Row>& rates = rates_;
  const auto now = std::chrono::steady_clock::now();
  // Both due times start at the clock's zero, so the first call reads everything.
  const bool slow = now >= slowAt_, usual = now >= usualAt_;
  // One snapshot for every figure.
  std::vector<Row> none;
  if (!Query(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}, none, error)) return false;
  // The chain stops at the first failure. kTimes must come first: its shift start, hour start and
  // Pareto start are dereferenced as parameters below, and none of them can be null.
  const bool ok =
      Query(db, kTimes, {ShiftsArray(o), std::to_string(o.paretoHours)}, times, error) &&
      Query(db, kStations, {}, stations, error) &&
      (!withFigures || (Query(db, kYields, {*times[0][1], *times[0][2]}, yields, error) &&
                    Query(db, kPareto, {*times[0][3]}, pareto, error))) &&
      (!slow || (Query(db, kFirstPass, {*times[0][1], std::to_string(o.fpyHandsets)}, firstPass, error) &&
                 Query(db, kItemRates, {*times[0][2], std::to_string(o.itemMinFailures)}, rates, error))) &&
      (!usual || Query(db, kUsualRates, {*times[0][2], std::to_string(o.usualHours)}, usual_, error));
  std::string ignored;
  // Sent after a failure too, where the server rolls back instead, so the transaction does not
  // stay open. Its own error goes to `ignored` to keep the first reason in `error`.
  Query(db, "COMMIT", {}, none, ignored);
  if (!ok) return false;
  // Moved on only after success, so a failed read leaves the slow queries due at the next call.
  if (slow) slowAt_ = now + kSlowEvery;
  if (usual) usualAt_ = now + kUsualEvery;
  // Item to its tests and failures in the earlier hours, under the same HW@ prefix as the keys of
  // `rates`.
  std::map<std::string, std::pair<double, double>> usualRate;
  for (const Row& u : usual_) usualRate[*u[0]] = {Dbl(u[1]), Dbl(u[2])};

  // uid -> window -> "handsets, yield %, first-pass %"
  std::map<std::string, std::map<std::string, std::string>> figures;
  for (const Row& y : yields) {
    const double n = Dbl(y[2]);
    // For example, 40 handsets of which 38 passed their last run and 36 their first give yield 95
    // and fpy 90. The whole line sits under the empty uid.
    figures[*y[1]][*y[0]] = "{\"handsets\":" + JsonNumber(n) + ",\"yield\":" + Percent(Dbl(y[3]), n) +
                            ",\"fpy\":" + Percent(Dbl(y[4]), n) + "}";
  }
  // A station without finished runs in a window gets null for it, not zeros.
  const auto windows = [&](const std::string& uid) {
    auto& f = figures[uid];
    return "\"hour\":" + (f.count("hour") ? f["hour"] : "null") + ",\"shift\":" + (f.count("shift") ? f["shift"] : "null");
  };

  std::string alarms;
  const auto alarm = [&](const std::string& kind, const std::string& uid, const std::string& text) {
    alarms += std::string(alarms.empty() ? "" : ",") + "{\"kind\":" + JsonString(kind) + ",\"station\":" +
              JsonString(uid) + ",\"text\":" + JsonString(text) + "}";
  };

  std::map<std::string, std::string> names;
  std::string tiles;
  for (const Row& s : stations) {
    const std::string uid = *s[0];
    names[uid] = *s[1];
    const double quiet = Dbl(s[11]);
    // The same strict limit as in ReadChangeMark's query; were the two to differ, a tile could
    // turn silent without the mark moving.
    const bool silent = quiet > o.silentAfterSec;
    const bool failing = Dbl(s[8]) > 0;
    // Order matters: silence outranks the rest because the other values are then only the last
    // ones heard. A failed item outranks testing, so a run that goes on after a failure already
    // shows as failing.
    const std::string state = silent ? "silent" : failing ? "failing" : s[4] ? "testing" : "idle";
    if (silent) alarm("silent", uid, *s[1] + " silent for " + std::to_string(static_cast<long long>(quiet)) + " s");
    // The item's running time is given only while an item is set, whatever its start time holds.
    tiles += std::string(tiles.empty() ? "" : ",") + "{\"uid\":" + JsonString(uid) + ",\"name\":" + Str(s[1]) +
             ",\"window\":" + Num(s[2]) + ",\"serial\":" + Str(s[3]) + ",\"item\":" + Str(s[4]) +
             ",\"itemMs\":" + (s[4] ? Num(s[5]) : "null") + ",\"lastItem\":" + Str(s[6]) +
             ",\"lastVerdict\":" + Str(s[7]) + ",\"failedItems\":" + Num(s[8]) + ",\"lastFailed\":" + Str(s[9]) +
             ",\"version\":" + Str(s[10]) + ",\"quietSec\":" + Num(s[11]) + ",\"run\":" + Num(s[12]) +
             ",\"state\":" + JsonString(state) + "," + windows(uid) + "}";
  }
  for (const Row& f : firstPass) {
    const double n = Dbl(f[1]), passed = Dbl(f[2]);
    // No alarm until the station has its full count of handsets this shift, so one early failure
    // cannot raise it. The unrounded share is compared: with 20 handsets and a limit of 85, 17
    // passes make exactly 85 and stay quiet, 16 make 80 and alarm.
    if (n < o.fpyHandsets || n <= 0 || 100.0 * passed / n >= o.fpyBelowPercent) continue;
    // A station can have runs but no live row, and then goes by its uid.
    const std::string name = names.count(*f[0]) ? names[*f[0]] : *f[0];
    alarm("fpy", *f[0],
          name + " first-pass yield " + std::to_string(static_cast<int>(100.0 * passed / n + 0.5)) + " % over its last " +
              std::to_string(static_cast<long long>(n)) + " handsets (alarm under " +
              JsonNumber(o.fpyBelowPercent) + " %)");
  }
  for (const Row& r : rates) {
    // An item not seen in the earlier hours gets a zero pair from the map, so its usual rate is 0
    // and any failure exceeds it. `n` is at least 1, since each row counts a group of results.
    const double n = Dbl(r[1]), f = Dbl(r[2]), un = usualRate[*r[0]].first, uf = usualRate[*r[0]].second;
    const double rate = f / n, usual = un > 0 ? uf / un : 0;
    // With a factor of 3 and 20 failures in 1000 usually (2 %), 5 of 100 stays under the 6 % bound
    // and 7 of 100 alarms. Small counts were already dropped by the query's minimum of failures.
    if (rate <= o.itemRateFactor * usual) continue;
    // The station is left empty because the rate is taken over all stations together.
    alarm("item", "",
          *r[0] + " failed " + std::to_string(static_cast<long long>(f)) + " of " + std::to_string(static_cast<long long>(n)) +
              " in the last hour (" + std::to_string(static_cast<int>(100 * rate + 0.5)) + " %; usually " +
              (un > 0 ? std::to_string(static_cast<int>(100 * usual + 0.5)) + " %" : std::string("no failures on record")) +
              ")");
  }
  std::string bars;
  for (const Row& p : pareto)
    bars += std::string(bars.empty() ? "" : ",") + "{\"command\":" + Str(p[0]) + ",\"failures\":" + Num(p[1]) + "}";

  json = "{\"serverTime\":" + Str(times[0][0]) + ",\"shiftStart\":" + Str(times[0][1]) +
         ",\"paretoHours\":" + JsonNumber(o.paretoHours) + ",\"silentAfter\":" + JsonNumber(o.silentAfterSec) +
         ",\"line\":{" + windows("") + "},\"stations\":[" + tiles + "],\"pareto\":[" + bars + "],\"alarms\":[" +
         alarms + "]}";
  return true;
}

}  // namespace zvline
