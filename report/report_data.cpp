/*
 * Turns the rows of one report statement into the figures and retests the report shows, and holds
 * the helpers that parse times and tell sources apart. OpenSource picks the kind of database and
 * wraps it in a DatabaseSource, whose Read feeds each row to an Assembly. Rows of group 0 fill the
 * tallies; the first row of another group closes them, hands the figures to ready and starts the
 * retests. Figure rows must therefore come before retest rows, and the rows of one handset must be
 * adjacent, since only the current handset is kept.
 */
#include "report_data.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "report_db.h"
#include "report_sql.h"
#include "zv_text.h"

namespace zvreport {
namespace {

double Percent(long long part, long long whole) {
  return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0;
}

std::string StationLabel(const std::string& station, long long window) {
  return (station.empty() ? std::string("(unnamed)") : station) + " W" + std::to_string(window);
}

// Collects the rows of the report statement into figures and retests.
class Assembly {
 public:
  // Keeps references to the figures and both callbacks, so they must outlive the object;
  // DatabaseSource::Read holds them for the whole walk.
  Assembly(Figures& f, const std::function<void(const Figures&)>& ready,
           const std::function<void(const Retest&)>& retest)
      : f_(f), ready_(ready), retest_(retest) {}

  void Take(const Row& row) {
    if (row.Int(kGroup) == 0) {
      Figure(row);
      return;
    }
    if (!readySent_) Ready();
    RetestRow(row);
  }

  // Covers a result without retests, where no row has triggered Ready, and hands over the last
  // handset, which no following key has pushed out.
  void Finish() {
    if (!readySent_) Ready();
    if (haveRetest_) retest_(current_);
  }

 private:
  struct StationKey {
    std::string raw;
    long long window;
    bool operator<(const StationKey& o) const {
      return std::tie(raw, window) < std::tie(o.raw, o.window);
    }
  };
  struct Kind {
    std::map<std::string, long long> names;  // raw display name: failures
    std::vector<std::pair<long long, Count>> texts;  // rank, text
    long long failures = 0;
    std::string commandShown;
  };

  // Finds or creates the entry by stored name and window, so rows of kinds R, S and F meet in one
  // place in whatever order they come.
  StationFigures& Station(const Row& row) {
    StationFigures& s = stations_[{row.Raw(kA), row.Int(kWindow)}];
    if (s.label.empty()) s.label = StationLabel(row.Shown(kA), row.Int(kWindow));
    return s;
  }

  // Times compare as text, which works because the stored form has a fixed width with the largest
  // unit first. A null leaves the bound as it was.
  void Time(const Row& row) {
    if (!row.Null(kA) && (f_.firstTime.empty() || row.Raw(kA) < f_.firstTime))
      f_.firstTime = row.Raw(kA);
    if (!row.Null(kB) && (f_.lastTime.empty() || row.Raw(kB) > f_.lastTime))
      f_.lastTime = row.Raw(kB);
  }

  void Figure(const Row& row) {
    const std::string kind = row.Raw(kKind);
    const long long n1 = row.Int(kN1), n2 = row.Int(kN2), n3 = row.Int(kN3), n4 = row.Int(kN4);
    if (kind == "I") {
      f_.items += n1;
      f_.failedItems += n2;
      Time(row);
    } else if (kind == "E" || kind == "M") {
      f_.items -= n1;
      f_.failedItems -= n2;
    } else if (kind == "W") {
      Time(row);
    } else if (kind == "R") {
      StationFigures& s = Station(row);
      s.runs = n1;
      s.failedRuns = n2;
      s.unfinishedRuns = n3;
      s.referenceRuns = n4;
    } else if (kind == "S") {
      StationFigures& s = Station(row);
      s.handsets = n1;
      s.firstPassHandsets = n2;
      s.passedHandsets = n3;
    } else if (kind == "F") {
      Station(row).failedItems = n1;
    } else if (kind == "H") {
      // The key stops at the hour, such as "2024-05-01 08", and ":00" completes the label. The
      // map's key order is time order, so Ready copies the hours without sorting.
      hours_[row.Raw(kA)] = {row.Raw(kA) + ":00", n1, n2, n3};
    } else if (kind == "Y") {
      f_.handsets = n1;
      f_.firstPassHandsets = n2;
      f_.passedHandsets = n3;
      f_.retests = n4;
    } else if (kind == "P") {
      // A command may come in several rows, one for each display name: 3 failures under one name
      // and 1 under another make k.failures 4, and names keeps both counts for Ready to choose
      // from.
      Kind& k = kinds_[row.Raw(kA)];
      k.names[row.Raw(kB)] += n1;
      k.failures += n1;
      if (k.commandShown.empty()) k.commandShown = row.Shown(kA);
      if (!nameShown_.count(row.Raw(kB))) nameShown_[row.Raw(kB)] = row.Shown(kB);
    } else if (kind == "X") {
      std::string text = row.Shown(kB);
      if (text.empty()) text = "(no text)";
      kinds_[row.Raw(kA)].texts.push_back({n2, {text, n1}});
    }
  }

  void Ready() {
    readySent_ = true;
    for (auto& [key, s] : stations_) {
      s.yield = Percent(s.passedHandsets, s.handsets);
      s.firstPassYield = Percent(s.firstPassHandsets, s.handsets);
      // The sums are taken before the erase below, so a station dropped for having nothing but
      // reference runs still counts in referenceRuns.
      f_.runs += s.runs;
      f_.failedRuns += s.failedRuns;
      f_.unfinishedRuns += s.unfinishedRuns;
      f_.referenceRuns += s.referenceRuns;
      f_.stations.push_back(s);
    }
    f_.passedRuns = f_.runs - f_.failedRuns - f_.unfinishedRuns;
    // A station that only ran reference runs has no line figures.
    f_.stations.erase(std::remove_if(f_.stations.begin(), f_.stations.end(),
                                     [](const StationFigures& s) { return s.runs == 0 && s.failedItems == 0; }),
                      f_.stations.end());
    std::sort(f_.stations.begin(), f_.stations.end(),
              [](const StationFigures& a, const StationFigures& b) { return a.label < b.label; });
    for (auto& [hour, h] : hours_) f_.hours.push_back(h);
    for (auto& [command, k] : kinds_) {
      // A command known only from its texts has an empty names map; skipping it keeps max_element
      // from returning the end iterator, which is dereferenced below.
      if (k.failures == 0) continue;
      KindFailures out;
      out.kind.command = k.commandShown;
      // The name it failed under most (one kind, one name, in practice).
      const auto most = std::max_element(
          k.names.begin(), k.names.end(),
          [](const auto& a, const auto& b) { return a.second < b.second; });
      out.kind.name = nameShown_[most->first];
      out.failures = k.failures;
      std::sort(k.texts.begin(), k.texts.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [rank, text] : k.texts) out.texts.push_back(text);
      f_.pareto.push_back(std::move(out));
    }
    // Stable, so commands with equal failures keep the byte order of kinds_ and the same data
    // gives the same list.
    std::stable_sort(f_.pareto.begin(), f_.pareto.end(),
                     [](const KindFailures& a, const KindFailures& b) {
                       return a.failures > b.failures;
                     });
    f_.yield = Percent(f_.passedHandsets, f_.handsets);
    f_.firstPassYield = Percent(f_.firstPassHandsets, f_.handsets);
    ready_(f_);
  }

  void RetestRow(const Row& row) {
    const std::string key = row.Raw(kRetest);
    if (!haveRetest_ || key != currentKey_) {
      if (haveRetest_) retest_(current_);
      current_ = Retest();
      currentKey_ = key;
      haveRetest_ = true;
      seenStations_.clear();
    }
    if (row.Null(kN2)) {  // a failed item of the first run
      current_.firstFailures.push_back({row.Shown(kA), row.Shown(kB)});
      return;
    }
    const bool failed = row.Int(kN1) != 0;
    // Runs are taken in the order they come: the first sets the serial and the first verdict,
    // while passedAtLast is overwritten by each. Fail, fail, pass ends with runs 3, firstRunFailed
    // true and passedAtLast true.
    if (current_.runs == 0) {
      current_.serial = row.Shown(kA);
      current_.firstRunFailed = failed;
    }
    ++current_.runs;
    current_.passedAtLast = !failed;
    const std::string label = StationLabel(row.Shown(kB), row.Int(kWindow));
    // The insert tells whether the label is new, so a handset tested at W1, W2 and W1 again lists
    // two stations, in the order of the first visit.
    if (seenStations_.insert(label).second)
      current_.stations += (current_.stations.empty() ? "" : ", ") + label;
  }

  Figures& f_;
  const std::function<void(const Figures&)>& ready_;
  const std::function<void(const Retest&)>& retest_;
  std::map<StationKey, StationFigures> stations_;
  std::map<std::string, HourFigures> hours_;
  std::map<std::string, Kind> kinds_;  // by the command as stored
  std::map<std::string, std::string> nameShown_;
  bool readySent_ = false, haveRetest_ = false;
  Retest current_;
  std::string currentKey_;
  std::set<std::string> seenStations_;
};

class DatabaseSource : public Source {
 public:
  explicit DatabaseSource(std::unique_ptr<Database> db) : db_(std::move(db)) {}

  bool Read(const TimeRange& range, Figures& figures,
            const std::function<void(const Figures&)>& ready,
            const std::function<void(const Retest&)>& retest, std::string& error) override {
    // Cleared first because Assembly adds to the totals it finds. When the walk fails, Finish is
    // skipped: the figures may be incomplete and ready may not have been called.
    figures = Figures();
    Assembly a(figures, ready, retest);
    if (!db_->Each(ReportStatement(db_->dialect(), range), ReportParameters(range),
                   [&a](const Row& row) {
                     a.Take(row);
                     return true;
                   },
                   error))
      return false;
    a.Finish();
    return true;
  }

 private:
  std::unique_ptr<Database> db_;
};

}  // namespace

std::string KindLabel(const ItemKind& kind) {
  const std::string command = kind.command.empty() ? "(no command)" : "HW@" + kind.command;
  return kind.name.empty() ? command : kind.name + " (" + command + ")";
}

bool NormalizeTime(const std::string& text, std::string& out) {
  // YYYY-MM-DD, then optionally [T ]HH:MM, :SS, .mmm
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
  // The lengths are those of a date alone, then with minutes, seconds and milliseconds. They also
  // keep shape[i] within shape; an hour without minutes, 13 characters, is refused.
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
  // The missing tail comes from the same position in zero: "2024-05-01 08:00" is 16 long and gains
  // ":00.000". out is written before the range checks, so a caller must not use it after false.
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
  // An existing file wins over the test for '=', so a path such as a=b.db opens as a file when it
  // is there. With ec a failing lookup does not throw.
  if (std::filesystem::exists(source, ec)) return false;
  return source.find('=') != std::string::npos;
}

std::string ShownSource(const std::string& source) {
  if (!IsConnectionString(source)) return source;
  return "PostgreSQL " + zvtext::MaskConninfo(source);
}

std::unique_ptr<Source> OpenSource(const std::string& source, std::string& error) {
  std::unique_ptr<Database> db =
      IsConnectionString(source) ? OpenPostgres(source, error) : OpenSqlite(source, error);
  if (!db) return nullptr;
  return std::make_unique<DatabaseSource>(std::move(db));
}

bool ReadAll(const std::string& source, const TimeRange& range, Figures& figures,
             std::vector<Retest>& retests, std::string& error) {
  retests.clear();
  std::unique_ptr<Source> s = OpenSource(source, error);
  return s && s->Read(
                  range, figures, [](const Figures&) {},
                  [&retests](const Retest& r) { retests.push_back(r); }, error);
}

}  // namespace zvreport
