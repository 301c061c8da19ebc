// Which configured verdict answers the next request of a key: the verdicts
// are used in order, each for its `times` requests, the last without `times`
// for all the rest. Replies scripted while the device runs come first, one
// request each.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "sim_profile.h"

namespace zvsim {

class VerdictBook {
 public:
  // Null when the key has no verdict left: the device gives its own answer.
  const Verdict* Next(const std::map<std::string, Verdicts>& table, const std::string& key) {
    auto s = script_.find(key);
    if (s != script_.end() && !s->second.empty()) {
      current_ = s->second.front();
      s->second.pop_front();
      return &current_;
    }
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
    return Scripted(key) != 0 || table.count(key) != 0;
  }

  // The next requests of `key` get these replies in turn (each its `times`
  // ignored), replacing what was scripted for it and not yet used.
  void Script(const std::string& key, const Verdicts& replies) {
    script_[key].assign(replies.begin(), replies.end());
  }
  size_t Scripted(const std::string& key) const {
    auto s = script_.find(key);
    return s == script_.end() ? 0 : s->second.size();
  }

 private:
  std::map<std::string, long long> used_;
  std::map<std::string, std::deque<Verdict>> script_;
  Verdict current_;
};

}  // namespace zvsim
