/*
 * Keeps this station's row in the server's station_live table in step with the live row held in
 * memory. A round copies that row through LiveNow, decides from its change number and the time
 * since the last send whether a send is due, and upserts the fields as text. If that fails it
 * makes the table and tries once more, then pauses. One static Sender remembers what was sent,
 * without a lock, so calls must not overlap.
 */
#include "live_forward.h"

#include <chrono>
#include <string>

#include "line_link.h"
#include "line_os.h"
#include "live_state.h"
#include "plenkor_live.h"
#include "zv_text.h"

namespace plenkor {
namespace {

using namespace std::chrono_literals;
using Clock = LiveRow::Clock;

constexpr auto kSignOfLife = 1s;
constexpr auto kRetry = 5s;

// Made where missing, under the same line-wide lock as the results' tables.
constexpr char kTable[] =
    "BEGIN;"
    "SELECT pg_advisory_xact_lock(7462016);"
    "CREATE TABLE IF NOT EXISTS station_live ("
    "  station_uid     text PRIMARY KEY,"
    "  window_no       integer,"
    "  run_no          bigint,"
    "  serial          text,"
    "  item            text,"
    "  item_since      timestamptz,"
    "  handset_since   timestamptz,"
    "  last_item       text,"
    "  last_verdict    text,"
    "  last_verdict_at timestamptz,"
    "  failed_items    integer NOT NULL DEFAULT 0,"
    "  last_failed     text,"
    "  version         text,"
    "  changed_at      timestamptz NOT NULL DEFAULT now(),"
    "  last_contact    timestamptz NOT NULL DEFAULT now());"
    // The live page counts the failed items of the last hours.
    "CREATE INDEX IF NOT EXISTS item_results_failed ON item_results (local_time) WHERE passed = 0;"
    // ... and leaves the golden sample's reference runs out.
    "CREATE INDEX IF NOT EXISTS item_results_reference ON item_results (station_uid, run_no)"
    "  WHERE command = 'MAKEIMG';"
    "COMMIT;";

// Times are sent as ages on the station's steady clock and placed on the
// server's clock, so a station whose wall clock is off shows right.
constexpr char kUpsert[] =
    "INSERT INTO station_live AS l (station_uid, window_no, run_no, serial, item, item_since,"
    " handset_since, last_item, last_verdict, last_verdict_at, failed_items, last_failed, version,"
    " changed_at, last_contact) VALUES ($1, $2::integer, $3::bigint, NULLIF($4, ''), NULLIF($5, ''),"
    " CASE WHEN $5 = '' THEN NULL ELSE now() - $6::bigint * interval '1 millisecond' END,"
    " now() - $7::bigint * interval '1 millisecond', NULLIF($8, ''), NULLIF($9, ''),"
    " CASE WHEN $9 = '' THEN NULL ELSE now() - $10::bigint * interval '1 millisecond' END,"
    " $11::integer, NULLIF($12, ''), NULLIF($13, ''), now(), now())"
    " ON CONFLICT (station_uid) DO UPDATE SET window_no = EXCLUDED.window_no,"
    " run_no = EXCLUDED.run_no, serial = EXCLUDED.serial, item = EXCLUDED.item,"
    " item_since = CASE WHEN $14 = '1' THEN EXCLUDED.item_since ELSE l.item_since END,"
    " handset_since = CASE WHEN $14 = '1' THEN EXCLUDED.handset_since ELSE l.handset_since END,"
    " last_item = EXCLUDED.last_item, last_verdict = EXCLUDED.last_verdict,"
    " last_verdict_at = CASE WHEN $14 = '1' THEN EXCLUDED.last_verdict_at ELSE l.last_verdict_at END,"
    " failed_items = EXCLUDED.failed_items, last_failed = EXCLUDED.last_failed,"
    " version = EXCLUDED.version,"
    " changed_at = CASE WHEN $14 = '1' THEN now() ELSE l.changed_at END, last_contact = now()";

// Whole milliseconds, the fraction dropped. A time not yet set gives a meaningless age, but
// kUpsert ignores the item's and the verdict's age while their text is empty.
long long AgeMs(Clock::time_point now, Clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

struct Sender {
  // Change number of the last row the server took; the station's first call gives the row number
  // 1, so it differs from 0 and goes out.
  unsigned long long sent = 0;
  Clock::time_point lastSent{}, retryAt{};

  static bool MakeTable(LineLink& link) {
    if (link.Statement(kTable, 0, nullptr)) return true;
    link.Rollback();  // the failed statement left its transaction open
    return false;
  }

  std::string Utf8(const std::string& gbkText) {
    std::string out;
    zvtext::AppendGbkAsUtf8(gbkText.data(), gbkText.size(), out);
    return out;
  }

  void Round(LineLink& link, const std::string& uid) {
    const LiveRow row = LiveNow();
    // Read after the copy, so the times the station's calls put in the row are not later than
    // this.
    const Clock::time_point now = Clock::now();
    if (row.change == 0 || now < retryAt) return;
    const bool changed = row.change != sent;
    // With change 7 sent at 10.0 s, a round at 10.4 s returns if the number is still 7 and sends
    // if it is 8; at 11.0 s an unchanged row goes out too.
    if (!changed && now - lastSent < kSignOfLife) return;
    const std::string window = std::to_string(row.window), run = std::to_string(row.run),
                      serial = Utf8(row.serial), item = Utf8(row.item),
                      itemAge = std::to_string(AgeMs(now, row.itemSince)),
                      handsetAge = std::to_string(AgeMs(now, row.handsetSince)),
                      lastItem = Utf8(row.lastItem),
                      verdict = row.lastVerdict == PLENKOR_LIVE_PASSED   ? "PASS"
                                : row.lastVerdict == PLENKOR_LIVE_FAILED ? "FAIL"
                                                                         : "",
                      verdictAge = std::to_string(AgeMs(now, row.verdictAt)),
                      failed = std::to_string(row.failedItems), lastFailed = Utf8(row.lastFailed),
                      version = Utf8(row.version);
    // In the order of $1 to $14, pointing into the strings above, which must outlive both
    // Statement calls. With $14 = '0' an existing row keeps its stored start times; recomputing
    // them from the ages would shift them by each send's delay.
    const char* p[] = {uid.c_str(),       window.c_str(),     run.c_str(),      serial.c_str(),
                       item.c_str(),      itemAge.c_str(),    handsetAge.c_str(), lastItem.c_str(),
                       verdict.c_str(),   verdictAge.c_str(), failed.c_str(),   lastFailed.c_str(),
                       version.c_str(),   changed ? "1" : "0"};
    // The table is made on the first failure only: a role that may only
    // fill tables must not be asked to make one that is there.
    if (!link.Statement(kUpsert, 14, p) &&
        !(MakeTable(link) && link.Statement(kUpsert, 14, p))) {
      // sent and lastSent stay as they were, so a change that failed to go out still counts as one
      // after the pause, with whatever the row holds by then.
      retryAt = now + kRetry;
      return;
    }
    // The copy's number, not the current one: a station call made during the statement has a
    // higher number and goes out in a later round.
    sent = row.change;
    lastSent = now;
  }
};

}  // namespace

// An exception, such as memory running out while the texts are built, ends only this round.
void LiveStateForward(LineLink& link, const std::string& uid) {
  static Sender sender;
  try {
    sender.Round(link, uid);
  } catch (...) {
  }
}

}  // namespace plenkor
