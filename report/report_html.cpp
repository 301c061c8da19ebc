#include "report_html.h"

#include <cstddef>
#include <cstdio>

namespace zvreport {

extern const unsigned char kChartJs[];
extern const std::size_t kChartJsSize;

namespace {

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
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

template <class T, class F>
std::string JsonArray(const std::vector<T>& v, F f) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + f(v[i]);
  return out + "]";
}

std::string RangeText(const TimeRange& r) {
  auto cut = [](const std::string& t) { return t.size() >= 16 ? t.substr(0, 16) : t; };
  if (r.from.empty() && r.to.empty()) return "all results";
  if (r.to.empty()) return "from " + cut(r.from);
  if (r.from.empty()) return "until " + cut(r.to);
  return cut(r.from) + " to " + cut(r.to);
}

std::string Num(long long n) { return std::to_string(n); }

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

// Drawn from the figures in `report`; colours: failures red, passes green.
constexpr char kScript[] = R"(
(function () {
  const red = '#c0392b', green = '#27ae60', ink = '#2c3e50';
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
  // Passed and failed runs stacked, a bar for each row.
  function runBars(id, rows, label) {
    make(id, {
      type: 'bar',
      data: {
        labels: rows.map(label),
        datasets: [
          { label: 'Passed runs', data: rows.map(x => x.runs - x.failedRuns), backgroundColor: green },
          { label: 'Failed runs', data: rows.map(x => x.failedRuns), backgroundColor: red }
        ]
      },
      options: Object.assign({}, common, {
        scales: { x: { stacked: true }, y: { stacked: true, beginAtZero: true, ticks: { precision: 0 } } } })
    });
  }
  runBars('chart-stations', report.stations, x => x.label);
  runBars('chart-hours', report.hours, x => x.hour);
  document.body.setAttribute('data-charts-drawn', String(drawn));
})();
)";

}  // namespace

std::string PercentText(double percent) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %%", percent);
  return buf;
}

std::string RenderHtml(const Figures& f, const ReportInfo& info) {
  std::string h;
  h.reserve(kChartJsSize + 64 * 1024);
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<title>Line yield report: " + Html(RangeText(info.range)) + "</title>\n";
  h += "<style>" + std::string(kStyle) + "</style>\n";
  // The charting library, as npm delivered it, so the page needs no network.
  h += "<script>\n";
  h.append(reinterpret_cast<const char*>(kChartJs), kChartJsSize);
  h += "\n</script>\n</head>\n<body>\n";
  h += "<h1>Line yield report</h1>\n";
  h += "<p class=\"meta\">" + Html(RangeText(info.range)) +
       " (station local time) &middot; source " + Html(info.source) + " &middot; made " +
       Html(info.made) + "</p>\n";
  if (!f.firstTime.empty())
    h += "<p class=\"meta\">results from " + Html(f.firstTime.substr(0, 19)) + " to " +
         Html(f.lastTime.substr(0, 19)) + "</p>\n";

  auto tile = [&](const char* id, const std::string& value, const std::string& label) {
    h += "<div class=\"tile\"><div class=\"v\" id=\"" + std::string(id) + "\">" + Html(value) +
         "</div><div class=\"l\">" + Html(label) + "</div></div>\n";
  };
  h += "<h2>Totals</h2>\n<div class=\"tiles\">\n";
  tile("yield", PercentText(f.yield),
       "yield (" + Num(f.passedHandsets) + " of " + Num(f.handsets) + " handsets pass)");
  tile("first-pass-yield", PercentText(f.firstPassYield),
       "first-pass yield (" + Num(f.firstPassHandsets) + " pass at the first run)");
  tile("handsets", Num(f.handsets), "handsets");
  tile("runs", Num(f.runs), "runs (" + Num(f.failedRuns) + " failed)");
  tile("failed-items", Num(f.failedItems), "failed items of " + Num(f.items) + " tested");
  tile("retested", Num(static_cast<long long>(f.retests.size())), "handsets retested");
  h += "</div>\n";

  h += "<h2>Failures by item (Pareto)</h2>\n<div class=\"chart\"><canvas "
       "id=\"chart-pareto\"></canvas></div>\n";
  h += "<table "
       "id=\"pareto\"><tr><th>Item</th><th>Failures</th><th>Share</th><th>Cumulative</th></tr>\n";
  long long cumulative = 0;
  std::string paretoJson = "[";
  for (size_t i = 0; i < f.pareto.size(); ++i) {
    const Count& c = f.pareto[i];
    cumulative += c.value;
    const double share =
        f.failedItems ? 100.0 * static_cast<double>(c.value) / static_cast<double>(f.failedItems)
                      : 0;
    const double cum =
        f.failedItems ? 100.0 * static_cast<double>(cumulative) / static_cast<double>(f.failedItems)
                      : 0;
    h += "<tr><td>" + Html(c.label) + "</td><td class=\"n\">" + Num(c.value) +
         "</td><td class=\"n\">" + PercentText(share) + "</td><td class=\"n\">" + PercentText(cum) +
         "</td></tr>\n";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", cum);
    paretoJson += std::string(i ? "," : "") + "{\"label\":" + Json(c.label) +
                  ",\"value\":" + Num(c.value) + ",\"cumulative\":" + buf + "}";
  }
  paretoJson += "]";
  h += "</table>\n";

  h += "<h2>Runs by station</h2>\n<div class=\"chart\"><canvas "
       "id=\"chart-stations\"></canvas></div>\n";
  h += "<table id=\"stations\"><tr><th>Station</th><th>Runs</th><th>Failed runs</th><th>Failed "
       "items</th></tr>\n";
  for (const StationFigures& s : f.stations)
    h += "<tr><td>" + Html(s.label) + "</td><td class=\"n\">" + Num(s.runs) +
         "</td><td class=\"n\">" + Num(s.failedRuns) + "</td><td class=\"n\">" +
         Num(s.failedItems) + "</td></tr>\n";
  h += "</table>\n";

  h += "<h2>Runs by hour</h2>\n<div class=\"chart\"><canvas id=\"chart-hours\"></canvas></div>\n";
  h += "<table id=\"hours\"><tr><th>Hour</th><th>Runs</th><th>Failed runs</th></tr>\n";
  for (const HourFigures& x : f.hours)
    h += "<tr><td>" + Html(x.hour) + "</td><td class=\"n\">" + Num(x.runs) +
         "</td><td class=\"n\">" + Num(x.failedRuns) + "</td></tr>\n";
  h += "</table>\n";

  h += "<h2>Handsets that needed retests</h2>\n";
  h += "<table id=\"retests\"><tr><th>Serial number</th><th>Runs</th><th>First run "
       "failed</th><th>At last</th>"
       "<th>Stations</th></tr>\n";
  for (const Retest& t : f.retests)
    h += "<tr><td>" + Html(t.serial) + "</td><td class=\"n\">" + std::to_string(t.runs) +
         "</td><td>" + Html(t.firstFailure) + "</td><td class=\"" +
         (t.passedAtLast ? "pass\">PASS" : "fail\">FAIL") + "</td><td>" + Html(t.stations) +
         "</td></tr>\n";
  h += "</table>\n";

  h += "<script>\nconst report = {\"pareto\":" + paretoJson + ",\"stations\":" +
       JsonArray(f.stations,
                 [](const StationFigures& s) {
                   return "{\"label\":" + Json(s.label) + ",\"runs\":" + Num(s.runs) +
                          ",\"failedRuns\":" + Num(s.failedRuns) + "}";
                 }) +
       ",\"hours\":" +
       JsonArray(f.hours,
                 [](const HourFigures& x) {
                   return "{\"hour\":" + Json(x.hour) + ",\"runs\":" + Num(x.runs) +
                          ",\"failedRuns\":" + Num(x.failedRuns) + "}";
                 }) +
       "};\n" + kScript + "</script>\n</body>\n</html>\n";
  return h;
}

std::string RenderSummary(const Figures& f, const ReportInfo& info) {
  std::string s =
      "zv-report: " + RangeText(info.range) + " (station local time), " + info.source + "\n";
  s += "  " + Num(f.handsets) + " handsets, " + Num(f.runs) + " runs (" + Num(f.failedRuns) +
       " failed), " + Num(f.failedItems) + " failed items of " + Num(f.items) + "\n";
  s += "  yield " + PercentText(f.yield) + " (" + Num(f.passedHandsets) + " of " + Num(f.handsets) +
       "), first-pass yield " + PercentText(f.firstPassYield) + " (" + Num(f.firstPassHandsets) +
       " of " + Num(f.handsets) + ")\n";
  if (!f.pareto.empty()) {
    s += "  most failed:";
    for (size_t i = 0; i < f.pareto.size() && i < 5; ++i)
      s += std::string(i ? "," : "") + " " + f.pareto[i].label + " " + Num(f.pareto[i].value);
    s += "\n";
  }
  for (const StationFigures& x : f.stations)
    s += "  station " + x.label + ": " + Num(x.runs) + " runs, " + Num(x.failedRuns) + " failed\n";
  s += "  retests: " + Num(static_cast<long long>(f.retests.size())) + " handsets";
  for (size_t i = 0; i < f.retests.size() && i < 5; ++i)
    s += std::string(i ? "," : "") + " " + f.retests[i].serial +
         (f.retests[i].passedAtLast ? " (passed)" : " (failed)");
  if (f.retests.size() > 5) s += ", ...";
  return s + "\n";
}

}  // namespace zvreport
