#include "report_sql.h"

namespace zvreport {
namespace {

// What differs between a station's SQLite file and the line's PostgreSQL.
class Sql {
 public:
  Sql(const Dialect& d, const TimeRange& range) : d_(d), range_(range) {}

  // The tables under one set of names: ord (the row's order in its file),
  // uid (the file), st, win, rn (the run), t (the station's local time).
  std::string Runs() const {
    if (d_.postgres)
      return "(SELECT local_id AS ord, station_uid AS uid, COALESCE(station, '') AS st, "
             "window_no AS win, run_no AS rn, COALESCE(serial, '') AS serial, failed, "
             "COALESCE(summary, '') AS summary, local_time AS t FROM run_results)";
    return "(SELECT id AS ord, '' AS uid, " + Station() + " AS st, window_no AS win, " + RunNo() +
           " AS rn, COALESCE(serial, '') AS serial, failed, COALESCE(summary, '') AS summary, " +
           LocalTime() + " AS t FROM run_results)";
  }
  std::string Items() const {
    if (d_.postgres)
      return "(SELECT local_id AS ord, station_uid AS uid, COALESCE(station, '') AS st, "
             "window_no AS win, run_no AS rn, COALESCE(command, '') AS cmd, passed, "
             "COALESCE(item_name, '') AS name, COALESCE(message, '') AS msg, local_time AS t "
             "FROM item_results)";
    return "(SELECT id AS ord, '' AS uid, " + Station() + " AS st, window_no AS win, " + RunNo() +
           " AS rn, COALESCE(command, '') AS cmd, passed, " + ItemParts() + ", " + LocalTime() +
           " AS t FROM item_results)";
  }

  // The range on column `t` of `table`.
  std::string InRange(const std::string& table) const {
    std::string w = "1 = 1";
    int n = 0;
    if (!range_.from.empty()) w += " AND " + table + ".t >= " + Param(++n);
    if (!range_.to.empty()) w += " AND " + table + ".t < " + Param(++n);
    return w;
  }

  std::string Text(const std::string& time) const {
    return d_.postgres ? "to_char(" + time + ", 'YYYY-MM-DD HH24:MI:SS.MS')" : time;
  }
  std::string Hour(const std::string& time) const {
    return d_.postgres ? "to_char(" + time + ", 'YYYY-MM-DD HH24')" : "substr(" + time + ", 1, 13)";
  }
  // A run's place in time and its verdict as one text that sorts in time
  // order: the first of a handset's keys is its first run, the last its last.
  std::string RunKey() const {
    return d_.postgres ? "to_char(t, 'YYYY-MM-DD HH24:MI:SS.US') || ' ' || uid || ' ' || "
                         "lpad(ord::text, 20, '0') || ' ' || failed::text"
                       : "printf('%s %s %020d %d', t, uid, ord, failed)";
  }
  std::string LastChar(const std::string& text) const {
    return "substr(" + text + ", length(" + text + "), 1)";
  }
  // Texts ordered byte for byte, as SQLite does.
  std::string Bytewise() const { return d_.postgres ? " COLLATE \"C\"" : ""; }

  std::string NullText() const { return d_.postgres ? "NULL::text" : "NULL"; }
  std::string NullInt() const { return d_.postgres ? "NULL::bigint" : "NULL"; }
  std::string NullTime() const { return d_.postgres ? "NULL::timestamp" : "NULL"; }

 private:
  std::string Station() const { return d_.legacyFile ? "''" : "COALESCE(station, '')"; }
  std::string RunNo() const { return d_.legacyFile ? "NULL" : "run_no"; }
  std::string LocalTime() const {
    const std::string fromOffset = "replace(substr(recorded_at, 1, 23), 'T', ' ')";
    return d_.legacyFile ? fromOffset : "COALESCE(local_time, " + fromOffset + ")";
  }
  std::string ItemParts() const {
    return d_.unsplitItems
               ? "COALESCE(item_name(info), '') AS name, COALESCE(item_message(info), '') AS msg"
               : "COALESCE(item_name, '') AS name, COALESCE(message, '') AS msg";
  }
  std::string Param(int n) const {
    return d_.postgres ? "$" + std::to_string(n) + "::timestamp" : "?" + std::to_string(n);
  }

  Dialect d_;
  TimeRange range_;
};

// The summary the station writes for a run it did not finish.
std::string Unfinished(const std::string& summary) {
  return "(substr(" + summary + ", 1, 36) = 'HardVersion=|ERRCODE=STOPPED|ERRMSG=' OR substr(" +
         summary + ", 1, 40) = 'HardVersion=|ERRCODE=INTERRUPTED|ERRMSG=')";
}

std::string Bool(const std::string& condition) {
  return "CASE WHEN " + condition + " THEN 1 ELSE 0 END";
}

}  // namespace

std::vector<std::string> ReportParameters(const TimeRange& range) {
  std::vector<std::string> p;
  if (!range.from.empty()) p.push_back(range.from);
  if (!range.to.empty()) p.push_back(range.to);
  return p;
}

std::string ReportStatement(const Dialect& dialect, const TimeRange& range) {
  const Sql q(dialect, range);
  // One branch of the union: every column typed, so that PostgreSQL agrees
  // on the union's types whatever the branch order.
  struct Branch {
    std::string group = "0", kind, a, b, window, n1, n2, n3, n4;
    std::string retest, t0, part, k;
    std::string from;  // FROM ... [WHERE ...] [GROUP BY ...]
  };
  auto select = [&q](const Branch& b) {
    auto or_ = [](const std::string& v, const std::string& none) { return v.empty() ? none : v; };
    return "SELECT " + b.group + ", '" + b.kind + "', " + or_(b.a, q.NullText()) + ", " +
           or_(b.b, q.NullText()) + ", " + or_(b.window, q.NullInt()) + ", " +
           or_(b.n1, q.NullInt()) + ", " + or_(b.n2, q.NullInt()) + ", " + or_(b.n3, q.NullInt()) +
           ", " + or_(b.n4, q.NullInt()) + ", " + or_(b.retest, q.NullText()) + ", " +
           or_(b.t0, q.NullTime()) + ", " + or_(b.part, q.NullInt()) + ", " +
           or_(b.k, q.NullInt()) + " " + b.from;
  };
  const std::string failedNo = Bool("passed = 0");

  std::string sql =
      "WITH "
      // Failed items and the golden sample's reference items: few rows, one scan.
      "marked AS MATERIALIZED (SELECT uid, ord, rn, cmd, passed, st, win, t, name, msg FROM " +
      q.Items() +
      " x WHERE passed = 0 OR cmd = 'MAKEIMG'), "
      "golden AS MATERIALIZED (SELECT DISTINCT uid, rn FROM marked WHERE cmd = 'MAKEIMG' AND rn "
      "IS NOT NULL), "
      "unfinished AS MATERIALIZED (SELECT DISTINCT uid, rn FROM " +
      q.Runs() + " x WHERE rn IS NOT NULL AND " + Unfinished("summary") +
      "), "
      "excluded AS MATERIALIZED (SELECT uid, rn FROM golden UNION SELECT uid, rn FROM "
      "unfinished), "
      // The runs of the range, each marked as a reference run or unfinished.
      "r AS MATERIALIZED (SELECT uid, ord, rn, st, win, serial, CASE WHEN serial = '' THEN uid "
      "|| ':' || ord END AS solo, failed, t, " +
      Bool("(x.uid, x.rn) IN (SELECT uid, rn FROM golden)") + " AS ref, " +
      Bool(Unfinished("summary")) + " AS unf FROM " + q.Runs() + " x WHERE " + q.InRange("x") +
      "), "
      // Handsets: a serial number, or a run without one on its own.
      "fin AS MATERIALIZED (SELECT *, " +
      q.RunKey() +
      " AS key FROM r WHERE ref = 0 AND unf = 0), "
      // Each handset's first and last verdict, on the line and at each station.
      "hg AS MATERIALIZED (SELECT serial, count(*) AS n, " +
      q.LastChar("min(key" + q.Bytewise() + ")") + " AS f, " +
      q.LastChar("max(key" + q.Bytewise() + ")") +
      " AS l FROM fin GROUP BY serial, solo), "
      "sg AS (SELECT st, win, " +
      q.LastChar("min(key" + q.Bytewise() + ")") + " AS f, " +
      q.LastChar("max(key" + q.Bytewise() + ")") +
      " AS l FROM fin GROUP BY st, win, serial, solo), "
      // The runs of the retested handsets, in order.
      // (A window, not a join: neither database estimates a CTE's rows well
      // enough to join two of them fast.)
      "rr AS MATERIALIZED (SELECT uid, ord, rn, st, win, serial, failed, n, row_number() OVER (p "
      "ORDER BY t, uid, ord) AS k, min(t) OVER p AS t0 FROM (SELECT uid, ord, rn, st, win, "
      "serial, failed, t, count(*) OVER (PARTITION BY serial, solo) AS n FROM fin) z WHERE n > 1 "
      "WINDOW p AS (PARTITION BY serial)), "
      "firsts AS MATERIALIZED (SELECT uid, rn, serial, t0 FROM rr WHERE k = 1), "
      // The line's failed items.
      "fp AS MATERIALIZED (SELECT cmd, name, rtrim(msg) AS msg, st, win FROM marked m WHERE "
      "passed = 0 AND cmd <> 'MAKEIMG' AND " +
      q.InRange("m") +
      " AND NOT EXISTS (SELECT 1 FROM excluded e WHERE e.uid = m.uid AND e.rn = m.rn)) ";

  std::vector<Branch> branches;
  branches.reserve(16);  // `figure` hands out references into it
  auto figure = [&branches](const std::string& kind, const std::string& from) -> Branch& {
    branches.push_back(Branch());
    branches.back().kind = kind;
    branches.back().from = from;
    return branches.back();
  };
  auto counts = [&failedNo](Branch& b) {
    b.n1 = "count(*)";
    b.n2 = "sum(" + failedNo + ")";
  };
  // Items of the range, then those of reference and unfinished runs, and
  // reference items that name no run: the line's items are the difference.
  Branch* b = &figure("I", "FROM " + q.Items() + " x WHERE " + q.InRange("x"));
  counts(*b);
  b->a = q.Text("min(x.t)");
  b->b = q.Text("max(x.t)");
  counts(figure("E", "FROM excluded e JOIN " + q.Items() + " x ON x.uid = e.uid AND x.rn = e.rn WHERE " +
                         q.InRange("x")));
  counts(figure("M", "FROM marked m WHERE cmd = 'MAKEIMG' AND rn IS NULL AND " + q.InRange("m")));
  b = &figure("W", "FROM r");
  b->a = q.Text("min(t)");
  b->b = q.Text("max(t)");
  // Runs by station and by hour.
  b = &figure("R", "FROM r GROUP BY st, win");
  b->a = "st";
  b->window = "win";
  b->n1 = "sum(1 - ref)";
  b->n2 = "sum(CASE WHEN ref = 0 AND unf = 0 THEN failed ELSE 0 END)";
  b->n3 = "sum(CASE WHEN ref = 0 THEN unf ELSE 0 END)";
  b->n4 = "sum(ref)";
  b = &figure("H", "FROM r WHERE ref = 0 GROUP BY " + q.Hour("t"));
  b->a = q.Hour("t");
  b->n1 = "count(*)";
  b->n2 = "sum(CASE WHEN unf = 0 THEN failed ELSE 0 END)";
  b->n3 = "sum(unf)";
  // Handsets: tested, passing at the first run, passing at the last; on
  // the line, then at each station.
  auto handsets = [](Branch& x) {
    x.n1 = "count(*)";
    x.n2 = "sum(" + Bool("f = '0'") + ")";
    x.n3 = "sum(" + Bool("l = '0'") + ")";
  };
  b = &figure("Y", "FROM hg");
  handsets(*b);
  b->n4 = "sum(" + Bool("n > 1") + ")";
  b = &figure("S", "FROM sg GROUP BY st, win");
  handsets(*b);
  b->a = "st";
  b->window = "win";
  // Failures by command and display name, the most frequent texts of each
  // command, failures by station.
  b = &figure("P", "FROM fp GROUP BY cmd, name");
  b->a = "cmd";
  b->b = "name";
  b->n1 = "count(*)";
  b = &figure("X", "FROM (SELECT cmd, msg, count(*) AS n, row_number() OVER (PARTITION BY cmd "
                   "ORDER BY count(*) DESC, msg" +
                       q.Bytewise() + ") AS k FROM fp GROUP BY cmd, msg) top WHERE k <= " +
                       std::to_string(kTopTexts));
  b->a = "cmd";
  b->b = "msg";
  b->n1 = "n";
  b->n2 = "k";
  b = &figure("F", "FROM fp GROUP BY st, win");
  b->a = "st";
  b->window = "win";
  b->n1 = "count(*)";
  // Retested handsets, in the order of their first finished run: their
  // runs, then the failed items of their first run.
  b = &figure("Z", "FROM rr");
  b->group = "1";
  b->a = "serial";
  b->b = "st";
  b->window = "win";
  b->n1 = "failed";
  b->n2 = "n";
  b->retest = "serial";
  b->t0 = "t0";
  b->part = "0";
  b->k = "k";
  b = &figure("Z", "FROM firsts f JOIN " + q.Items() +
                       " x ON x.uid = f.uid AND x.rn = f.rn WHERE x.passed = 0");
  b->group = "1";
  b->a = "x.cmd";
  b->b = "x.name";
  b->retest = "f.serial";
  b->t0 = "f.t0";
  b->part = "1";
  b->k = "x.ord";
  for (size_t i = 0; i < branches.size(); ++i) sql += (i ? " UNION ALL " : "") + select(branches[i]);
  return sql + " ORDER BY 1, 11, 10, 12, 13";
}

}  // namespace zvreport
