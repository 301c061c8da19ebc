/*
 * Writes the report as one HTML page and a short text for the terminal. Begin writes what the
 * figures give, which is the head with the charting library, the tiles, the tables and empty
 * canvases, and leaves the retest table open. Retest then adds a row for each handset, and End
 * closes the table and adds the script that draws the charts. The calls must come in that order,
 * because Begin also builds the chart data as JSON and keeps it in chartData_ until End writes it.
 * RenderHtml makes the same calls into a string.
 */
#include "report_html.h"

#include <cstddef>
#include <cstdio>
#include <sstream>

namespace zvreport {

// A const at namespace scope has internal linkage unless declared extern, and the unnamed
// namespace below would have the same effect, so both names stand here. The size is separate
// because sizeof does not work on an array of unknown length.
extern const unsigned char kChartJs[];
extern const std::size_t kChartJsSize;

namespace {

// Works byte by byte, which suits UTF-8: the five characters are ASCII and do not occur inside a
// longer sequence, so Chinese text passes unchanged. Apply it once only, or the & of an entity is
// escaped again.
std::string Html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JSON string that is also safe inside <script>: no "</script>", no
// line separators that end a JavaScript string.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative, pass for a
    // control character and never equal 0xE2.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 take three bytes in UTF-8, E2 80 A8 and E2 80 A9. Two are skipped here
      // and the loop steps over the third.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// f renders one element and must return a std::string, because the comma is a character pointer
// and cannot be joined to another one. An empty vector gives [].
template <class T, class F>
std::string JsonArray(const std::vector<T>& v, F f) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + f(v[i]);
  return out + "]";
}

std::string RangeText(const TimeRange& r) {
  // Cuts a bound to the minute: "2024-05-01 08:00:00.000" is shown as "2024-05-01 08:00".
  auto cut = [](const std::string& t) { return t.size() >= 16 ? t.substr(0, 16) : t; };
  if (r.from.empty() && r.to.empty()) return "all results";
  if (r.to.empty()) return "from " + cut(r.from);
  if (r.from.empty()) return "until " + cut(r.to);
  return cut(r.from) + " to " + cut(r.to);
}

std::string Num(long long n) { return std::to_string(n); }

// Begin and Retest use these class names: n aligns number cells to the right, pass and fail colour
// the last verdict. Rename them in both places.
constexpr char kStyle[] = R"(
body { font-family: "Noto Sans", "WenQuanYi Zen Hei", "Microsoft YaHei", Arial, sans-serif; margin: 24px; color: #222; }
h1 { margin: 0 0 4px 0; font-size: 24px; }
h2 { font-size: 18px; margin: 28px 0 8px 0; }
p.meta { color: #555; margin: 0 0 16px 0; }
table { border-collapse: collapse; margin: 8px 0; }
th, td { border: 1px solid #ccc; padding: 4px 10px; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
th { background: #f2f2f2; }
.tiles { display: flex; gap: 12px; flex-wrap: wrap; }
.tile { border: 1px solid #ccc; border-radius: 6px; padding: 10px 16px; min-width: 140px; }
.tile .v { font-size: 26px; font-weight: bold; }
.tile .l { color: #555; }
.chart { position: relative; height: 320px; width: 900px; max-width: 100%; }
.pass { color: #1e8449; } .fail { color: #c0392b; }
)";

// Drawn from the figures in `report`; colours: failures red, passes green,
// runs not finished grey.
constexpr char kScript[] = R"(
(function () {
  const red = '#c0392b', green = '#27ae60', grey = '#95a5a6', blue = '#2e86c1', ink = '#2c3e50';
  const common = { animation: false, responsive: true, maintainAspectRatio: false,
                   datasets: { bar: { maxBarThickness: 90 } } };
  let drawn = 0;
  function make(id, config) {
    const canvas = document.getElementById(id);
    if (!canvas) return;
    new Chart(canvas, config);
    drawn += 1;
  }
  const p = report.pareto;
  make('chart-pareto', {
    data: {
      labels: p.map(x => x.label),
      datasets: [
        { type: 'bar', label: 'Failures', data: p.map(x => x.value), backgroundColor: red, yAxisID: 'y' },
        { type: 'line', label: 'Cumulative %', data: p.map(x => x.cumulative), borderColor: ink,
          backgroundColor: ink, yAxisID: 'y1' }
      ]
    },
    options: Object.assign({}, common, {
      scales: { y: { beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: 'failed items' } },
                y1: { position: 'right', min: 0, max: 100, grid: { drawOnChartArea: false },
                      title: { display: true, text: 'cumulative %' } } } })
  });
  // Passed, failed and unfinished runs stacked, a bar for each row.
  function runBars(id, rows, label) {
    make(id, {
      type: 'bar',
      data: {
        labels: rows.map(label),
        datasets: [
          { label: 'Passed runs', data: rows.map(x => x.runs - x.failedRuns - x.unfinishedRuns), backgroundColor: green },
          { label: 'Failed runs', data: rows.map(x => x.failedRuns), backgroundColor: red },
          { label: 'Not finished', data: rows.map(x => x.unfinishedRuns), backgroundColor: grey }
        ]
      },
      options: Object.assign({}, common, {
        scales: { x: { stacked: true }, y: { stacked: true, beginAtZero: true, ticks: { precision: 0 } } } })
    });
  }
  runBars('chart-stations', report.stations, x => x.label);
  const s = report.stations;
  make('chart-yield', {
    type: 'bar',
    data: {
      labels: s.map(x => x.label),
      datasets: [
        { label: 'Yield %', data: s.map(x => x.yield), backgroundColor: green },
        { label: 'First-pass yield %', data: s.map(x => x.firstPassYield), backgroundColor: blue }
      ]
    },
    options: Object.assign({}, common, { scales: { y: { min: 0, max: 100 } } })
  });
  runBars('chart-hours', report.hours, x => x.hour);
  document.body.setAttribute('data-charts-drawn', String(drawn));
})();
)";

// Gives a bare number for the chart JSON, so the decimal separator must be a point, as in the C
// locale a program starts with.
std::string Fixed1(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Takes plain text and escapes it, so markup passed in would show as text. A cell that needs
// another class is written out by hand instead.
std::string Cell(const std::string& text) { return "<td>" + Html(text) + "</td>"; }
std::string NumCell(long long n) { return "<td class=\"n\">" + Num(n) + "</td>"; }
std::string PercentCell(double p) { return "<td class=\"n\">" + PercentText(p) + "</td>"; }
std::string CommandText(const ItemKind& k) {
  return k.command.empty() ? "(no command)" : "HW@" + k.command;
}
std::string NameText(const ItemKind& k) { return k.name.empty() ? "-" : k.name; }

// A dash means the first run passed. A first run that failed without a failed item on record gets
// a text of its own, so the cell does not look like a pass.
std::string FailuresText(const Retest& t) {
  if (!t.firstRunFailed) return "-";
  if (t.firstFailures.empty()) return "(no failed item recorded)";
  std::string s;
  for (const ItemKind& k : t.firstFailures) s += (s.empty() ? "" : ", ") + KindLabel(k);
  return s;
}

}  // namespace

std::string PercentText(double percent) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", percent);
  return buf;
}

// Needs complete figures, because shares and chart data are worked out here and not updated later.
// In Read this is ensured by calling ready before the first retest.
void HtmlPage::Begin(const Figures& f) {
  std::ostream& h = out_;
  h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h << "<title>Line yield report: " << Html(RangeText(info_.range)) << "</title>\n";
  h << "<style>" << kStyle << "</style>\n";
  // The charting library, as npm delivered it, so the page needs no network.
  h << "<script>\n";
  // Written by its size and unescaped, since it is program text and not a string to show. It
  // stands in the head so that Chart exists when the script from End runs.
  h.write(reinterpret_cast<const char*>(kChartJs), static_cast<std::streamsize>(kChartJsSize));
  h << "\n</script>\n</head>\n<body>\n";
  h << "<h1>Line yield report</h1>\n";
  h << "<p class=\"meta\">" << Html(RangeText(info_.range)) << " (station local time) &middot; source "
    << Html(info_.source) << " &middot; made " << Html(info_.made) << "</p>\n";
  // firstTime stays empty when no row carried a time, and the line is left out. Cutting to 19
  // characters drops the milliseconds.
  if (!f.firstTime.empty())
    h << "<p class=\"meta\">results from " << Html(f.firstTime.substr(0, 19)) << " to "
      << Html(f.lastTime.substr(0, 19)) << "</p>\n";

  // Escapes value and label but not id, which must therefore be a plain literal.
  auto tile = [&](const char* id, const std::string& value, const std::string& label) {
    h << "<div class=\"tile\"><div class=\"v\" id=\"" << id << "\">" << Html(value)
      << "</div><div class=\"l\">" << Html(label) << "</div></div>\n";
  };
  h << "<h2>Totals</h2>\n<div class=\"tiles\">\n";
  tile("yield", PercentText(f.yield),
       "yield (" + Num(f.passedHandsets) + " of " + Num(f.handsets) + " handsets pass)");
  tile("first-pass-yield", PercentText(f.firstPassYield),
       "first-pass yield (" + Num(f.firstPassHandsets) + " pass at the first run)");
  tile("handsets", Num(f.handsets), "handsets");
  tile("runs", Num(f.runs),
       "runs (" + Num(f.failedRuns) + " failed, " + Num(f.unfinishedRuns) + " not finished)");
  tile("failed-items", Num(f.failedItems), "failed items of " + Num(f.items) + " tested");
  tile("retested", Num(f.retests), "handsets retested");
  tile("reference-runs", Num(f.referenceRuns), "golden sample reference runs (not counted)");
  h << "</div>\n";
  h << "<p class=\"meta\">A run stopped by the operator or interrupted counts as a run, not as a "
       "verdict: it fails no handset. The golden sample's reference runs (HW@MAKEIMG) are left "
       "out of every other figure.</p>\n";

  h << "<h2>Failures by item (Pareto)</h2>\n<div class=\"chart\"><canvas "
       "id=\"chart-pareto\"></canvas></div>\n";
  h << "<table id=\"pareto\"><tr><th>Item</th><th>Command</th><th>Failures</th><th>Share</th>"
       "<th>Cumulative</th></tr>\n";
  long long cumulative = 0;
  std::string paretoJson = "[";
  for (size_t i = 0; i < f.pareto.size(); ++i) {
    const KindFailures& k = f.pareto[i];
    // The running total follows the order of f.pareto, most failures first. With 6, 3 and 1 of 10
    // failed items the shares are 60, 30 and 10 percent and the cumulative column reads 60, 90 and
    // 100. Dividing the total each time avoids adding up rounded shares.
    cumulative += k.failures;
    const double share =
        f.failedItems ? 100.0 * static_cast<double>(k.failures) / static_cast<double>(f.failedItems) : 0;
    const double cum =
        f.failedItems ? 100.0 * static_cast<double>(cumulative) / static_cast<double>(f.failedItems) : 0;
    h << "<tr>" << Cell(NameText(k.kind)) << Cell(CommandText(k.kind)) << NumCell(k.failures)
      << PercentCell(share) << PercentCell(cum) << "</tr>\n";
    // kScript reads the names label, value and cumulative from report.pareto, so a key renamed
    // here must be renamed there.
    paretoJson += std::string(i ? "," : "") + "{\"label\":" + Json(KindLabel(k.kind)) +
                  ",\"value\":" + Num(k.failures) + ",\"cumulative\":" + Fixed1(cum) + "}";
  }
  paretoJson += "]";
  h << "</table>\n";

  h << "<h2>Most frequent failure texts</h2>\n";
  h << "<table id=\"texts\"><tr><th>Item</th><th>Command</th><th>Failure text</th><th>Count</th>"
       "<th>Of its failures</th></tr>\n";
  for (const KindFailures& k : f.pareto) {
    long long shown = 0;
    for (const Count& t : k.texts) {
      shown += t.value;
      // The division needs no check for zero, because Assembly::Ready puts no kind without
      // failures into pareto.
      h << "<tr>" << Cell(NameText(k.kind)) << Cell(CommandText(k.kind)) << Cell(t.label)
        << NumCell(t.value)
        << PercentCell(100.0 * static_cast<double>(t.value) / static_cast<double>(k.failures))
        << "</tr>\n";
    }
    // The texts cover just the most frequent ones, so the rest goes into one row: 20 failures with
    // texts counted 8, 5, 3, 2 and 1 show 19 and leave 1, or 5.0 %. A kind's rows thus add up to
    // its failures.
    if (shown < k.failures)
      h << "<tr>" << Cell(NameText(k.kind)) << Cell(CommandText(k.kind))
        << "<td class=\"other\">(other texts)</td>" << NumCell(k.failures - shown)
        << PercentCell(100.0 * static_cast<double>(k.failures - shown) /
                       static_cast<double>(k.failures))
        << "</tr>\n";
  }
  h << "</table>\n";

  h << "<h2>By station</h2>\n<div class=\"chart\"><canvas id=\"chart-stations\"></canvas></div>\n"
       "<div class=\"chart\"><canvas id=\"chart-yield\"></canvas></div>\n";
  h << "<table id=\"stations\"><tr><th>Station</th><th>Runs</th><th>Failed runs</th><th>Not "
       "finished</th><th>Failed items</th><th>Handsets</th><th>Yield</th><th>First-pass "
       "yield</th><th>Reference runs</th></tr>\n";
  for (const StationFigures& s : f.stations)
    h << "<tr>" << Cell(s.label) << NumCell(s.runs) << NumCell(s.failedRuns)
      << NumCell(s.unfinishedRuns) << NumCell(s.failedItems) << NumCell(s.handsets)
      << PercentCell(s.yield) << PercentCell(s.firstPassYield) << NumCell(s.referenceRuns)
      << "</tr>\n";
  h << "</table>\n";

  h << "<h2>Runs by hour</h2>\n<div class=\"chart\"><canvas id=\"chart-hours\"></canvas></div>\n";
  h << "<table id=\"hours\"><tr><th>Hour</th><th>Runs</th><th>Failed runs</th><th>Not "
       "finished</th></tr>\n";
  for (const HourFigures& x : f.hours)
    h << "<tr>" << Cell(x.hour) << NumCell(x.runs) << NumCell(x.failedRuns)
      << NumCell(x.unfinishedRuns) << "</tr>\n";
  h << "</table>\n";

  h << "<h2>Handsets that needed retests</h2>\n";
  h << "<table id=\"retests\"><tr><th>Serial number</th><th>Runs</th><th>First run "
       "failed</th><th>At last</th><th>Stations</th></tr>\n";

  // The keys must match what kScript reads. Passed runs are not sent: the script derives them for
  // stations and hours alike, so 50 runs with 4 failed and 1 unfinished draw 45 as passed.
  chartData_ =
      "{\"pareto\":" + paretoJson + ",\"stations\":" +
      JsonArray(f.stations,
                [](const StationFigures& s) {
                  // Json quotes and escapes the label; the figures go in without quotes, so the
                  // script gets numbers it can subtract.
                  return "{\"label\":" + Json(s.label) + ",\"runs\":" + Num(s.runs) +
                         ",\"failedRuns\":" + Num(s.failedRuns) +
                         ",\"unfinishedRuns\":" + Num(s.unfinishedRuns) +
                         ",\"yield\":" + Fixed1(s.yield) +
                         ",\"firstPassYield\":" + Fixed1(s.firstPassYield) + "}";
                }) +
      ",\"hours\":" +
      JsonArray(f.hours,
                [](const HourFigures& x) {
                  return "{\"hour\":" + Json(x.hour) + ",\"runs\":" + Num(x.runs) +
                         ",\"failedRuns\":" + Num(x.failedRuns) +
                         ",\"unfinishedRuns\":" + Num(x.unfinishedRuns) + "}";
                }) +
      "}";
}

// The type is written zvreport::Retest because inside the class the plain name means this method.
// One condition picks the end of the class attribute together with the word, so colour and verdict
// agree.
void HtmlPage::Retest(const zvreport::Retest& t) {
  out_ << "<tr>" << Cell(t.serial.empty() ? "(no serial number)" : t.serial)
       << "<td class=\"n\">" << t.runs << "</td>" << Cell(FailuresText(t)) << "<td class=\""
       << (t.passedAtLast ? "pass\">PASS" : "fail\">FAIL") << "</td>" << Cell(t.stations)
       << "</tr>\n";
}

// The data must precede kScript, which reads report at once, and both must follow the canvases,
// which it looks up by id; a chart whose canvas is not found is skipped.
void HtmlPage::End() {
  out_ << "</table>\n<script>\nconst report = " << chartData_ << ";\n"
       << kScript << "</script>\n</body>\n</html>\n";
}

// Builds the whole page in memory, for callers that already hold the retests, such as from
// ReadAll.
std::string RenderHtml(const Figures& f, const std::vector<zvreport::Retest>& retests,
                       const ReportInfo& info) {
  std::ostringstream out;
  HtmlPage page(out, info);
  page.Begin(f);
  for (const zvreport::Retest& r : retests) page.Retest(r);
  page.End();
  return out.str();
}

std::string RenderSummary(const Figures& f, const std::vector<zvreport::Retest>& retests,
                          const ReportInfo& info) {
  std::string s =
      "zv-report: " + RangeText(info.range) + " (station local time), " + info.source + "\n";
  s += "  " + Num(f.handsets) + " handsets, " + Num(f.runs) + " runs (" + Num(f.failedRuns) +
       " failed, " + Num(f.unfinishedRuns) + " not finished), " + Num(f.failedItems) +
       " failed items of " + Num(f.items) + "\n";
  s += "  yield " + PercentText(f.yield) + " (" + Num(f.passedHandsets) + " of " + Num(f.handsets) +
       "), first-pass yield " + PercentText(f.firstPassYield) + " (" + Num(f.firstPassHandsets) +
       " of " + Num(f.handsets) + ")\n";
  if (f.referenceRuns)
    s += "  golden sample reference runs: " + Num(f.referenceRuns) + " (not counted)\n";
  if (!f.pareto.empty()) {
    s += "  most failed:";
    // pareto is already sorted by failures, so its first five entries are the most failed kinds.
    for (size_t i = 0; i < f.pareto.size() && i < 5; ++i)
      s += std::string(i ? "," : "") + " " + KindLabel(f.pareto[i].kind) + " " +
           Num(f.pareto[i].failures);
    s += "\n";
  }
  for (const StationFigures& x : f.stations)
    s += "  station " + x.label + ": " + Num(x.runs) + " runs, " + Num(x.failedRuns) +
         " failed, yield " + PercentText(x.yield) + ", first-pass " +
         PercentText(x.firstPassYield) + "\n";
  s += "  retests: " + Num(f.retests) + " handsets";
  for (size_t i = 0; i < retests.size() && i < 5; ++i)
    s += std::string(i ? "," : "") + " " + retests[i].serial +
         (retests[i].passedAtLast ? " (passed)" : " (failed)");
  // Tests the total and not the vector, which main fills with five at most: 7 retested handsets
  // print five serials and then the dots.
  if (f.retests > 5) s += ", ...";
  return s + "\n";
}

}  // namespace zvreport
