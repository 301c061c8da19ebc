// The report as one self-contained HTML page (Chart.js inside), and its
// short form for the terminal.
#pragma once

#include <string>

#include "report_data.h"

namespace zvreport {

struct ReportInfo {
  std::string source;  // as shown: a file, or a database without its password
  TimeRange range;
  std::string made;  // when the report was made, local time
};

std::string RenderHtml(const Figures& f, const ReportInfo& info);
std::string RenderSummary(const Figures& f, const ReportInfo& info);

// "75.0 %"
std::string PercentText(double percent);

}  // namespace zvreport
