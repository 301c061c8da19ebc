// A JSON text built by hand for the page: strings escaped so that nothing a
// device sent (a serial number holding markup, quotes, control bytes) can
// end the string or the page's script.
#pragma once

#include <cstdio>
#include <string>

namespace zvline {

inline void JsonString(const std::string& s, std::string& out) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Markup characters as escapes, so the text stays inert even where
      // the JSON sits inside HTML.
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

inline std::string JsonString(const std::string& s) {
  std::string out;
  JsonString(s, out);
  return out;
}

// A number as JSON: NaN and infinities (no data) become null.
inline std::string JsonNumber(double v) {
  if (v != v || v > 1e300 || v < -1e300) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace zvline
