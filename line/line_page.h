// The page zv-line serves, its script and style: the page builds every
// text from the events with textContent, never as markup.
#pragma once

#include <cstddef>

namespace zvline {

extern const char kPageHtml[];
extern const char kPageJs[];
extern const char kPageCss[];

}  // namespace zvline

namespace zvreport {
// The charting library the report pins, embedded by report/ (chartjs_asset.cpp).
extern const unsigned char kChartJs[];
extern const std::size_t kChartJsSize;
}  // namespace zvreport
