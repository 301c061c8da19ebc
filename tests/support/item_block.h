// Item parameter blocks as the station hands them over: one XML element whose
// attributes are the item's parameters.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zvtest {

using ParamList = std::vector<std::pair<std::string, std::string>>;

inline std::string ItemBlock(const ParamList& params) {
  std::string xml = "<Item";
  for (const auto& [name, value] : params) {
    xml += " " + name + "=\"";
    for (char c : value) {
      switch (c) {
        case '&': xml += "&amp;"; break;
        case '<': xml += "&lt;"; break;
        case '"': xml += "&quot;"; break;
        default: xml += c;
      }
    }
    xml += "\"";
  }
  return xml + "/>";
}

}  // namespace zvtest
