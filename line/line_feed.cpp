/*
 * Keeps a database connection on a background thread and turns what it reads into numbered JSON
 * events. Run polls the change mark, reads a snapshot when the mark or the clock calls for one,
 * and hands the text to Publish, which wakes the callers blocked in Wait. The payload, its number
 * and the stop flag are shared under mu_; the connection, the last figures and the outage texts
 * stay inside Run. Stop releases the waiters and joins the thread.
 */
#include "line_feed.h"

#include <libpq-fe.h>

#include <chrono>
#include <ctime>
#include <iostream>

#include "line_json.h"
#include "line_snapshot.h"
#include "report_data.h"

namespace zvline {
namespace {

using Clock = std::chrono::steady_clock;
// The last hour's window and the items' times move with the clock.
constexpr auto kRefreshAtLeast = std::chrono::seconds(5);
constexpr auto kReconnect = std::chrono::seconds(1);

std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string UtcNow() {
  char buf[32];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

PGconn* Connect(const std::string& conninfo, std::string& why) {
  // The connection string may say more; the read-only transactions and the
  // timeouts are ours.
  const char* keys[] = {"connect_timeout", "application_name", "keepalives", "keepalives_idle",
                        "dbname", "options", "client_encoding", nullptr};
  const char* values[] = {"5", "zv-line", "1", "10", conninfo.c_str(),
                          "-c default_transaction_read_only=on -c statement_timeout=10000", "UTF8", nullptr};
  // With the last argument nonzero, libpq unpacks the connection string where dbname stands, and a
  // later entry beats an earlier one: the settings before it are defaults the string may override,
  // while options and client_encoding after it are fixed.
  PGconn* db = PQconnectdbParams(keys, values, 1);
  if (PQstatus(db) == CONNECTION_OK) return db;
  why = OneLine(db ? PQerrorMessage(db) : "out of memory");
  PQfinish(db);
  return nullptr;
}

}  // namespace

void Feed::Start() { thread_ = std::thread([this] { Run(); }); }

void Feed::Stop() {
  {
    // The flag changes under the lock so that a waiter cannot miss it between testing its
    // condition and falling asleep. The join below comes after the lock is released, since Run
    // takes it too.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  news_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Feed::stopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_;
}

long long Feed::Wait(long long seen, int ms, std::string& payload) {
  std::unique_lock<std::mutex> lock(mu_);
  news_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop_ || number_ != seen; });
  if (stop_) return seen;
  // Only the newest payload is kept: a caller that has seen 3 when the number stands at 6 gets
  // event 6, without 4 and 5.
  payload = payload_;
  return number_;
}

void Feed::Publish(const std::string& payload) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // An outage that repeats with the same reason keeps its start time and so gives the same text;
    // the retries then raise no new event.
    if (payload == payload_) return;
    payload_ = payload;
    ++number_;
  }
  news_.notify_all();
}

void Feed::Run() {
  const std::string shown = zvreport::ShownSource(o_.lineDb);
  PGconn* db = nullptr;
  ChangeMark mark;
  std::string last = "null", staleSince, down;
  Clock::time_point lastFull{};
  Snapshots snapshots;
  const auto stale = [&](std::string why) {
    if (why.find("\"station_live\" does not exist") != std::string::npos)
      why = "no station has sent its state to this database yet (" + why + ")";
    if (db) PQfinish(db);
    db = nullptr;
    mark = ChangeMark{};
    if (staleSince.empty()) staleSince = UtcNow();
    if (why != down) {
      std::cerr << "zv-line: the line database " << shown << " cannot be read: " << why
                << " (the page marks its figures stale)" << std::endl;
      down = why;
    }
    Publish("{\"ok\":false,\"why\":" + JsonString(why) + ",\"staleSince\":" + JsonString(staleSince) +
            ",\"data\":" + last + "}");
  };
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (stop_) break;
    }
    std::string why;
    if (!db && !(db = Connect(o_.lineDb, why))) {
      stale(why);
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait_for(lock, kReconnect, [&] { return stop_; });
      continue;
    }
    ChangeMark now;
    std::string json;
    if (!ReadChangeMark(db, o_, now, why)) {
      stale(OneLine(why));
      continue;
    }
    const bool figures = now.figures != mark.figures || Clock::now() - lastFull >= kRefreshAtLeast;
    // The tiles are read in a few milliseconds, the yields over the shift
    // take longer: a station's new state goes out first, its figures next.
    if (figures && now.tiles != mark.tiles && last != "null" && snapshots.Read(db, o_, false, json, why))
      Publish("{\"ok\":true,\"data\":" + json + "}");
    if (figures || now.tiles != mark.tiles) {
      if (!snapshots.Read(db, o_, figures, json, why)) {
        stale(OneLine(why));
        continue;
      }
      // This mark was read before the snapshot, so a change that lands between the two still
      // differs from it at the next poll and is read then instead of being missed.
      mark = now;
      if (figures) lastFull = Clock::now();
      last = json;
      if (!down.empty()) std::cerr << "zv-line: the line database " << shown << " answers again" << std::endl;
      down.clear();
      staleSince.clear();
      Publish("{\"ok\":true,\"data\":" + json + "}");
    }
    std::unique_lock<std::mutex> lock(mu_);
    wake_.wait_for(lock, std::chrono::milliseconds(o_.pollMs), [&] { return stop_; });
  }
  if (db) PQfinish(db);
}

}  // namespace zvline
