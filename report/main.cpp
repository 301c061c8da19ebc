// zv-report SOURCE [-o report.html] [--from TIME] [--to TIME] [--today] | --version
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "report_data.h"
#include "report_html.h"

namespace {

constexpr char kHelp[] = R"(zv-report: the line's yield report, one HTML file that opens offline.

  zv-report SOURCE [-o FILE] [--from TIME] [--to TIME] [--today]
  zv-report --help | --version

SOURCE      a station's results database (SQLite file), or the line's PostgreSQL
            database as a libpq connection string or URI, e.g.
            postgresql://reports@lineserver/line or "host=lineserver dbname=line"
            (a password belongs in ~/.pgpass, not on the command line)
-o FILE     the report to write (default report.html)
--from TIME the first moment to include, station local time:
            YYYY-MM-DD, "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS"
--to TIME   the first moment no longer included (same forms)
--today     from today 00:00 to tomorrow 00:00, local time of this computer
-h, --help  this text
--version   the report's version

The report shows totals, yield (handsets whose last run passed) and first-pass
yield (handsets whose first run passed), overall and per station; the failed
items as a Pareto by command (kinds that share a display name, such as HW@BLT
and HW@BLTEX "LCD背光", stay apart) with their most frequent failure texts; runs
and failures by station and by hour; and the handsets that needed a retest.
A run stopped or interrupted (ERRCODE=STOPPED or INTERRUPTED) is no verdict:
it fails no handset. The golden sample's reference runs (with HW@MAKEIMG) are
counted apart and left out of every other figure. A short summary goes to the
terminal. Exit status: 0 written, 2 bad command line, 3 the
source could not be read or the report not written.
)";

// Gives the calendar date in the shortest form NormalizeTime accepts, such as 2024-05-01; --today
// passes it there and gets that day's midnight back.
std::string LocalDate(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// Returns the exit status for a bad command line, so main can explain and leave in a single
// return. Its callers all run before the source is opened or a file written.
int Usage(const std::string& why) {
  std::cerr << "zv-report: " << why << " (zv-report --help)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string source, output = "report.html";
  zvreport::TimeRange range;
  bool haveSource = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again as SOURCE. With "-o" as the last argument it returns false and leaves out
    // untouched.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "-h" || a == "--help") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--version") {
      std::cout << "zv-report " << ZV_VERSION << "\n";
      return 0;
    } else if (a == "-o" || a == "--output") {
      if (!value(output) || output.empty()) return Usage(a + " needs a file name");
    } else if (a == "--from" || a == "--to") {
      std::string text;
      if (!value(text)) return Usage(a + " needs a time");
      // Refers to the field itself, so a later --from, --to or --today overwrites what an earlier
      // one set.
      std::string& bound = a == "--from" ? range.from : range.to;
      if (!zvreport::NormalizeTime(text, bound))
        return Usage(a + " '" + text + "' is not YYYY-MM-DD[ HH:MM[:SS]]");
    } else if (a == "--today") {
      const std::time_t now = std::time(nullptr);
      zvreport::NormalizeTime(LocalDate(now), range.from);
      // Noon plus a day is tomorrow whatever daylight saving does tonight.
      std::tm tm{};
      localtime_r(&now, &tm);
      tm.tm_hour = 12;
      // The day may run past the end of the month; mktime carries it over, so January 32 becomes
      // February 1.
      tm.tm_mday += 1;
      zvreport::NormalizeTime(LocalDate(std::mktime(&tm)), range.to);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return Usage("unknown option " + a);
    } else if (haveSource) {
      return Usage("one SOURCE only (got '" + source + "' and '" + a + "')");
    } else {
      source = a;
      haveSource = true;
    }
  }
  if (!haveSource || source.empty()) return Usage("SOURCE is missing");
  // Both bounds have the same fixed-width form by now, so comparing the text compares the times.
  // Equal bounds are refused too: the end is exclusive, so nothing would lie between them.
  if (!range.from.empty() && !range.to.empty() && range.to <= range.from)
    return Usage("--to must come after --from");

  std::string error;
  std::unique_ptr<zvreport::Source> db = zvreport::OpenSource(source, error);
  if (!db) {
    std::cerr << "zv-report: " << error << "\n";
    return 3;
  }
  // The page and the summary get the source through ShownSource, not as typed, since a connection
  // string may carry a password.
  const zvreport::ReportInfo info{zvreport::ShownSource(source), range, Now()};

  // Written whole or not at all: a half report could be read as the truth.
  const std::string tmp = output + ".tmp";
  zvreport::Figures figures;
  std::vector<zvreport::Retest> firstRetests;  // for the summary
  bool read = false;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    zvreport::HtmlPage page(out, info);
    // If the temporary file did not open, && skips the query and leaves error empty, which the
    // check below turns into "cannot write". Otherwise Read calls Begin once with the finished
    // figures and then Retest for each handset, so the page is written while rows arrive.
    read = out && db->Read(
                      range, figures, [&page](const zvreport::Figures& f) { page.Begin(f); },
                      [&](const zvreport::Retest& r) {
                        page.Retest(r);
                        // Five are kept, as many as RenderSummary prints; the others go to the
                        // page and are not held in memory.
                        if (firstRetests.size() < 5) firstRetests.push_back(r);
                      },
                      error);
    if (read) page.End();
    // Closing flushes the last buffered bytes, so a full disk may show only here; testing the
    // stream afterwards catches it before the rename.
    out.close();
    if (read && !out) error = "cannot write " + output;
  }
  if (!read || !error.empty()) {
    std::remove(tmp.c_str());
    std::cerr << "zv-report: " << (error.empty() ? "cannot write " + output : error) << "\n";
    return 3;
  }
  std::error_code ec;
  // The temporary file sits beside the target, so a rename is enough to replace an older report;
  // until this line that report is untouched.
  std::filesystem::rename(tmp, output, ec);
  if (ec) {
    std::remove(tmp.c_str());
    std::cerr << "zv-report: cannot write " << output << ": " << ec.message() << "\n";
    return 3;
  }
  std::cout << zvreport::RenderSummary(figures, firstRetests, info) << "  report: " << output << "\n";
  return 0;
}
