#include "plan_values.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace zvstation {
namespace {

std::string Trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool AllOf(const std::string& s, bool (*ok)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), ok);
}
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool HexDigit(char c) { return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The plug-in reads numbers into an int (atoi): beyond its range the
// result is undefined.
bool FitsInt(const std::string& digits) {
  std::string d = digits.substr(digits.find_first_not_of('0') == std::string::npos
                                    ? digits.size() - 1
                                    : digits.find_first_not_of('0'));
  return d.size() < 10 || (d.size() == 10 && d <= "2147483647");
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edit distance with adjacent swaps, letter case ignored.
size_t Distance(const std::string& a, const std::string& b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

}  // namespace

const std::vector<long>& LineBaudRates() {
  // The rates the platform layer can set; on Windows also the comm API's
  // own CBR_14400, CBR_128000 and CBR_256000.
  static const std::vector<long> rates = {
      50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600,
#ifdef _WIN32
      14400,
#endif
      19200, 38400, 57600, 115200,
#ifdef _WIN32
      128000, 256000,
#endif
      230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 3000000, 4000000};
  return rates;
}

// The plug-in reads the decimal digits at the very start of the text and
// keeps the low three bytes: any other text is another colour than written.
static std::string ColourProblem(const std::string& v) {
  if (AllOf(v, Digit) && (v.size() < 8 || (v.size() == 8 && v <= "16777215"))) return std::string();
  std::string form = "a Windows colour value as a decimal number, red + 256 x green + 65536 x blue, 0 for the standard look";
  std::string hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X') ? v.substr(2)
                    : !v.empty() && v[0] == '#'                                    ? v.substr(1)
                                                                                   : std::string();
  if (AllOf(hex, HexDigit) && hex.size() <= 6)
    return form + " (" + v + " is " + std::to_string(std::strtol(hex.c_str(), nullptr, 16)) + ")";
  return form + " (grey, C0C0C0, is 12632256)";
}

std::string ValueProblem(kinds::ValueType type, const std::string& raw) {
  if (type == kinds::ValueType::Colour) return ColourProblem(raw);
  const std::string v = Trimmed(raw);
  switch (type) {
    case kinds::ValueType::Text:
    case kinds::ValueType::PortName:  // checked with the ports
    case kinds::ValueType::Colour:
      return std::string();
    case kinds::ValueType::Decimal: {
      std::string digits = !v.empty() && (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
      if (AllOf(digits, Digit) && FitsInt(digits)) return std::string();
      return "a decimal number";
    }
    case kinds::ValueType::TimeMs:
      if (AllOf(v, Digit) && FitsInt(v)) return std::string();
      return "a time in ms, a whole number of milliseconds such as 3000";
    case kinds::ValueType::HexMask: {
      std::string digits = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X') ? v.substr(2) : v;
      if (AllOf(digits, HexDigit) && digits.size() <= 8) return std::string();
      return "a hexadecimal mask of up to 8 digits, 0x allowed in front (e.g. 0x00FF)";
    }
    case kinds::ValueType::Flag:
      if (v == "0" || v == "1") return std::string();
      return "a flag, 0 or 1";
    case kinds::ValueType::BaudRate: {
      const std::vector<long>& rates = LineBaudRates();
      if (AllOf(v, Digit) && v.size() <= 8 &&
          std::find(rates.begin(), rates.end(), std::strtol(v.c_str(), nullptr, 10)) != rates.end())
        return std::string();
      return "a baud rate the line can take (9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, ...)";
    }
  }
  return std::string();
}

std::string ClosestName(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const std::string& k : known) {
    size_t d = Distance(name, k);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  // Close enough to be a slip, not another word: letter case alone, one
  // slip in a short name, two in a long one.
  const size_t allowed = std::max<size_t>(name.size(), best.size()) >= 8 ? 2 : 1;
  return bestDistance <= allowed ? best : std::string();
}

}  // namespace zvstation
