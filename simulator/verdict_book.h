// Which configured verdict answers the next request of a key: the verdicts
// are used in order, each for its `times` requests, the last without `times`
// for all the rest.
#pragma once

#include <map>
#include <string>

#include "sim_profile.h"

namespace zvsim {

class VerdictBook {
 public:
  // Null when the key has no verdict left: the device gives its own answer.
  const Verdict* Next(const std::map<std::string, Verdicts>& table, const std::string& key) {
    auto it = table.find(key);
    if (it == table.end()) return nullptr;
    long long use = used_[key]++;
    long long upTo = 0;
    for (const Verdict& v : it->second) {
      if (v.times <= 0) return &v;
      upTo += v.times;
      if (use < upTo) return &v;
    }
    return nullptr;
  }
  bool Has(const std::map<std::string, Verdicts>& table, const std::string& key) const {
    return table.count(key) != 0;
  }

 private:
  std::map<std::string, long long> used_;
};

}  // namespace zvsim
