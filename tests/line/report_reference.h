// The report's figures computed a second way, in plain SQL on the same
// data (a few temporary tables and GROUP BYs, the rest sorted out by the
// client), and both sets of figures as one comparable list of name = value.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "report_data.h"

namespace zvtest {

using FigureList = std::map<std::string, std::string>;

// From a station's SQLite file or a PostgreSQL connection string; false
// with the reason in `error`.
bool ReferenceFigures(const std::string& source, const zvreport::TimeRange& range,
                      FigureList& out, std::string& error);

// The same names for what zv-report computed.
FigureList ReportFigures(const zvreport::Figures& f, const std::vector<zvreport::Retest>& retests);

// The names whose values differ or are missing on one side, one a line.
std::string Differences(const FigureList& want, const FigureList& got, size_t max = 20);

}  // namespace zvtest
