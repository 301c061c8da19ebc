// The report as one self-contained HTML page (Chart.js inside), written as
// the figures come, and its short form for the terminal.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "report_data.h"

namespace zvreport {

struct ReportInfo {
  std::string source;  // as shown: a file, or a database without its password
  TimeRange range;
  std::string made;  // when the report was made, local time
};

// Begin() writes everything up to the retested handsets, Retest() one of
// them, End() the rest; the page is whole once End() has returned.
class HtmlPage {
 public:
  HtmlPage(std::ostream& out, const ReportInfo& info) : out_(out), info_(info) {}
  void Begin(const Figures& f);
  void Retest(const Retest& r);
  void End();

 private:
  std::ostream& out_;
  ReportInfo info_;
  std::string chartData_;
};

// The whole page at once.
std::string RenderHtml(const Figures& f, const std::vector<Retest>& retests,
                       const ReportInfo& info);

// `retests`: the first few, in order (f.retests says how many there are).
std::string RenderSummary(const Figures& f, const std::vector<Retest>& retests,
                          const ReportInfo& info);

// "75.0 %"
std::string PercentText(double percent);

}  // namespace zvreport
