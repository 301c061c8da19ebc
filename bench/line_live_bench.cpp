// zv-line under a line's load: 32 stations, each writing a handset every
// 30 s (time compressed by --speed: at 10, every 3 s), over a shift of
// history; the time from a station's row committed to the page's event
// showing it (median, worst) and zv-line's CPU per update.
//
//   line_live_bench [--stations 32] [--seconds 60] [--speed 10] [--history-hours 8]
//                   [--items 20] [--poll-ms 200]
//
// The stations' rows are written as their forwarders write them (item rows,
// the run row and the live row in one transaction; the live row again at
// each item's start; each station's sign of life every second), straight into a private PostgreSQL server; the
// tables are made by the host library's own forwarder first. "The page
// showing it" is the moment the server-sent event that holds the handset's
// serial number reaches a client reading /events as the page does; the
// browser's drawing after it is not in the figure.
#include <libpq-fe.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line/pg_server.h"
#include "live/live_line.h"
#include "plenkor.h"
#include "plenkor_live.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Db {
  PGconn* c = nullptr;
  explicit Db(const std::string& conninfo) : c(PQconnectdb(conninfo.c_str())) {}
  ~Db() { PQfinish(c); }
  bool Exec(const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType s = PQresultStatus(r);
    const bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    if (!ok) std::fprintf(stderr, "line_live_bench: %s\n", PQresultErrorMessage(r));
    PQclear(r);
    return ok;
  }
};

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream f(s.substr(s.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && f >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

const char* kCommands[] = {"INIT", "GETID", "LCM", "BLT", "BLTEX", "KBD", "TCH", "SPK", "MIC", "FM",
                           "EARPHONE", "MOT", "JOG", "SKEY", "SIM", "TCARD", "CHG", "BLUTOTH", "CMR", "DEINIT"};

std::string Uid(int s) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "bench%027d", s);
  return buf;
}

// The forwarder of the host library makes the line's tables (and the live
// row's) on first contact: a child process stands in for one station for
// a moment, so that this process keeps no forwarder of its own.
bool MakeTables(const std::string& conninfo, const std::string& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    PlenkorSetResultsPath((dir + "/maker.db").c_str());
    PlenkorSetStationName("maker");
    PlenkorSetLineDatabase(conninfo.c_str());
    PlenkorLiveItem(1, 1, "", "HW@INIT", PLENKOR_LIVE_UNDER_WAY, "bench");
    CDBClass db;
    db.DB_PutDatatoPhone("INIT", true, 1, "", "", "", nullptr, 0, 1);
    _exit(PlenkorLineFlush(20000) == 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int stations = 32, seconds = 60, items = 20, pollMs = 200;
  double speed = 10, historyHours = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--stations") stations = std::max(1, std::atoi(v));
    else if (a == "--seconds") seconds = std::max(5, std::atoi(v));
    else if (a == "--speed") speed = std::max(0.1, std::atof(v));
    else if (a == "--history-hours") historyHours = std::max(0.0, std::atof(v));
    else if (a == "--items") items = std::clamp(std::atoi(v), 2, 20);
    else if (a == "--poll-ms") pollMs = std::max(20, std::atoi(v));
    else {
      std::fprintf(stderr, "line_live_bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const double periodSec = 30.0 / speed;

  zvtest::PgServer pg;
  if (!pg.Init()) {
    std::fprintf(stderr, "line_live_bench: %s\n", pg.error().c_str());
    return 1;
  }
  const std::string conninfo = pg.conninfo();
  if (!MakeTables(conninfo, pg.dir())) {
    std::fprintf(stderr, "line_live_bench: the forwarder did not make the line's tables\n");
    return 1;
  }
  Db db(conninfo);
  const long long historyRuns = static_cast<long long>(historyHours * 3600 / 30);
  // A shift of history at the real rate (a handset every 30 s per station),
  // 3 % of runs failing one item.
  const auto t0 = Clock::now();
  const std::string n = std::to_string(stations), h = std::to_string(historyRuns), k = std::to_string(items);
  std::string commands = "ARRAY[";
  for (int i = 0; i < items; ++i) commands += std::string(i ? "," : "") + "'" + kCommands[i] + "'";
  commands += "]";
  if (!db.Exec("DELETE FROM station_live; DELETE FROM stations;"
               "INSERT INTO stations (station_uid, station) SELECT 'bench' || lpad(s::text, 27, '0'),"
               " 'L1-ST' || lpad(s::text, 2, '0') FROM generate_series(1, " + n + ") s;"
               "CREATE TEMP TABLE hr AS SELECT s, r, 'bench' || lpad(s::text, 27, '0') AS uid,"
               " (" + h + " - r) * 30 + s AS age, (random() < 0.03)::int AS failed"
               " FROM generate_series(1, " + n + ") s, generate_series(1, " + h + ") r;"
               "INSERT INTO run_results (station_uid, local_id, station, window_no, run_no, recorded_at,"
               " local_time, station_tag, serial, failed, duration_sec, summary, flag)"
               " SELECT uid, r, 'L1-ST' || lpad(s::text, 2, '0'), 1, r, now() - age * interval '1 s',"
               " localtimestamp - age * interval '1 s', 6, 'H' || s || '-' || r, failed, 30, '', 0 FROM hr;"
               "INSERT INTO item_results (station_uid, local_id, station, window_no, run_no, recorded_at,"
               " local_time, command, passed, elapsed_ms, info, text1, text2, flag)"
               " SELECT uid, (r - 1) * " + k + " + c, 'L1-ST' || lpad(s::text, 2, '0'), 1, r,"
               " now() - age * interval '1 s', localtimestamp - age * interval '1 s', (" + commands + ")[c],"
               " CASE WHEN failed = 1 AND c = 1 + 1 + (r % (" + k + " - 2)) THEN 0 ELSE 1 END, 300, '', '', '', 0"
               " FROM hr, generate_series(1, " + k + ") c;"
               "ANALYZE;"))
    return 1;
  const double seedSec = std::chrono::duration<double>(Clock::now() - t0).count();

  const int port = zvtest::FreeLocalPort();
  const pid_t line = fork();
  if (line == 0) {
    const std::string listen = "127.0.0.1:" + std::to_string(port), poll = std::to_string(pollMs);
    execl(ZV_LINE_EXE, ZV_LINE_EXE, "--line-db", ("host=" + pg.dir() + " user=postgres dbname=postgres").c_str(),
          "--listen", listen.c_str(), "--poll-ms", poll.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  // Commit times of the handsets whose serial number the page has not shown yet.
  std::mutex mu;
  std::map<std::string, Clock::time_point> pending;
  std::vector<double> latencies;
  std::atomic<bool> done{false};
  std::atomic<long long> events{0};
  std::thread reader([&] {
    while (!done) {
      httplib::Client http("127.0.0.1", port);
      http.set_read_timeout(5, 0);
      std::string buffer;
      http.Get("/events", [&](const char* data, size_t len) {
        buffer.append(data, len);
        size_t end;
        while ((end = buffer.find("\n\n")) != std::string::npos) {
          const std::string event = buffer.substr(0, end);
          buffer.erase(0, end + 2);
          if (event.rfind("data: ", 0) != 0) continue;
          ++events;
          const auto now = Clock::now();
          std::lock_guard<std::mutex> lock(mu);
          for (auto it = pending.begin(); it != pending.end();) {
            if (event.find("\"serial\":\"" + it->first + "\"") != std::string::npos) {
              latencies.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
              it = pending.erase(it);
            } else {
              ++it;
            }
          }
        }
        return !done.load();
      });
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Until the page has its first figures.
  while (events.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // The server process that answers zv-line's queries.
  pid_t backend = 0;
  for (int i = 0; i < 100 && backend == 0; ++i) {
    PGresult* r = PQexec(db.c, "SELECT pid FROM pg_stat_activity WHERE application_name = 'zv-line'");
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) backend = std::atoi(PQgetvalue(r, 0, 0));
    PQclear(r);
    if (backend == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double cpu0 = CpuSeconds(line), backend0 = backend ? CpuSeconds(backend) : 0;
  const long long events0 = events.load();
  const auto start = Clock::now();
  std::vector<long long> next(stations + 1, historyRuns + 1);
  long long written = 0, missed = 0, liveUpdates = 0;
  std::vector<int> itemUnderWay(stations + 1, -1);
  auto lastLife = start;
  for (int tick = 0;; ++tick) {
    const auto now = Clock::now();
    const double t = std::chrono::duration<double>(now - start).count();
    if (t >= seconds) break;
    for (int s = 1; s <= stations; ++s) {
      // Station s writes its handsets at s/stations of the period, in turn.
      const long long due = static_cast<long long>((t / periodSec) - static_cast<double>(s) / stations) + 1;
      while (next[s] - historyRuns <= due) {
        const long long r = next[s]++;
        const std::string uid = Uid(s), serial = "S" + std::to_string(s) + "-" + std::to_string(r),
                          name = "L1-ST" + std::string(s < 10 ? "0" : "") + std::to_string(s);
        const bool failed = r % 33 == 0;
        std::string sql = "BEGIN; INSERT INTO item_results (station_uid, local_id, station, window_no, run_no,"
                          " recorded_at, local_time, command, passed, elapsed_ms, info, text1, text2, flag) VALUES ";
        for (int c = 1; c <= items; ++c)
          sql += std::string(c > 1 ? "," : "") + "('" + uid + "'," + std::to_string((r - 1) * items + c) + ",'" + name +
                 "',1," + std::to_string(r) + ",now(),localtimestamp,'" + kCommands[c - 1] + "'," +
                 (failed && c == 6 ? "0" : "1") + ",300,'','','',0)";
        sql += "; INSERT INTO run_results (station_uid, local_id, station, window_no, run_no, recorded_at, local_time,"
               " station_tag, serial, failed, duration_sec, summary, flag) VALUES ('" + uid + "'," + std::to_string(r) +
               ",'" + name + "',1," + std::to_string(r) + ",now(),localtimestamp,6,'" + serial + "'," +
               (failed ? "1" : "0") + ",30,'',0)";
        sql += "; INSERT INTO station_live AS l (station_uid, window_no, run_no, serial, item, handset_since,"
               " last_item, last_verdict, last_verdict_at, failed_items, version, changed_at, last_contact)"
               " VALUES ('" + uid + "',1," + std::to_string(r) + ",'" + serial + "',NULL,now(),'HW@DEINIT','" +
               (failed ? "FAIL" : "PASS") + "',now()," + (failed ? "1" : "0") + ",'bench',now(),now())"
               " ON CONFLICT (station_uid) DO UPDATE SET run_no = EXCLUDED.run_no, serial = EXCLUDED.serial,"
               " item = NULL, handset_since = now(), last_item = EXCLUDED.last_item, last_verdict ="
               " EXCLUDED.last_verdict, last_verdict_at = now(), failed_items = EXCLUDED.failed_items,"
               " version = EXCLUDED.version, changed_at = now(), last_contact = now(); COMMIT";
        if (!db.Exec(sql)) return 1;
        const auto committed = Clock::now();
        std::lock_guard<std::mutex> lock(mu);
        // A handset overtaken by the station's next before the page showed it.
        for (auto it = pending.begin(); it != pending.end();)
          if (it->first.rfind("S" + std::to_string(s) + "-", 0) == 0) {
            ++missed;
            it = pending.erase(it);
          } else {
            ++it;
          }
        pending[serial] = committed;
        ++written;
      }
    }
    // Between its handsets each station starts its items in turn, and its
    // forwarder sends the live row at each (an item's end rides with the next).
    std::string items_;
    for (int s = 1; s <= stations; ++s) {
      double phase = t / periodSec - static_cast<double>(s) / stations;
      phase -= std::floor(phase);
      const int item = std::min(items - 1, static_cast<int>(phase * items));
      if (item == itemUnderWay[s]) continue;
      itemUnderWay[s] = item;
      items_ += "UPDATE station_live SET item = 'HW@" + std::string(kCommands[item]) +
                "', item_since = now(), changed_at = now(), last_contact = now() WHERE station_uid = '" + Uid(s) + "';";
      ++liveUpdates;
    }
    if (!items_.empty() && !db.Exec(items_)) return 1;
    if (now - lastLife >= std::chrono::seconds(1)) {
      db.Exec("UPDATE station_live SET last_contact = now()");  // every station's sign of life
      lastLife = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The last handsets get their second to show.
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < until) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (pending.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double cpu = CpuSeconds(line) - cpu0, backendCpu = backend ? CpuSeconds(backend) - backend0 : 0;
  const long long updates = events.load() - events0;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  kill(line, SIGTERM);
  waitpid(line, nullptr, 0);
  reader.join();

  std::vector<double> l;
  long long unseen = 0;
  {
    std::lock_guard<std::mutex> lock(mu);
    l = latencies;
    unseen = static_cast<long long>(pending.size()) + missed;
  }
  std::sort(l.begin(), l.end());
  const auto pct = [&](double p) { return l.empty() ? 0.0 : l[std::min(l.size() - 1, static_cast<size_t>(p * l.size()))]; };
  std::printf("line_live_bench: %d stations, a handset each every %.1f s (30 s compressed %.3gx), %d item rows per handset\n",
              stations, periodSec, speed, items);
  std::printf("  history: %lld runs, %lld item rows (%.1f h of the line), seeded in %.1f s\n",
              historyRuns * stations, historyRuns * stations * items, historyHours, seedSec);
  std::printf("  written: %lld handsets and %lld item starts in %.1f s; zv-line polls every %d ms\n", written,
              liveUpdates, wall, pollMs);
  std::printf("  commit to page event: median %.0f ms, 95th %.0f ms, worst %.0f ms (%zu seen, %lld not seen)\n",
              pct(0.5), pct(0.95), l.empty() ? 0.0 : l.back(), l.size(), unseen);
  std::printf("  zv-line: %lld updates pushed, CPU %.3f s in all, %.1f ms per update, %.1f %% of one core\n",
              updates, cpu, updates ? 1000.0 * cpu / static_cast<double>(updates) : 0.0, 100.0 * cpu / wall);
  std::printf("  PostgreSQL for zv-line's reads: CPU %.3f s in all, %.1f ms per update, %.1f %% of one core\n",
              backendCpu, updates ? 1000.0 * backendCpu / static_cast<double>(updates) : 0.0, 100.0 * backendCpu / wall);
  return 0;
}
