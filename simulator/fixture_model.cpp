/*
 * Answers the command lines of a simulated test fixture. A line is split into its command word and
 * the rest, and the rest is held against that command's tag rules where the profile asks for it.
 * Only a line that passes these checks reaches the book of verdicts, which may script a pass, a
 * failure, raw bytes or silence; with no verdict, the model gives its own answer. Switching
 * commands also change the state kept in on_, but only when they succeed.
 */
#include "fixture_model.h"

#include <cstdio>
#include <vector>

#include "fixture/session_auth.h"

namespace zvsim {
namespace {

std::string Quoted(const std::string& text) { return text.empty() ? "" : " \"" + text + "\""; }

// The header holds the code and the length of the value, two digits each, with the value straight
// after it: code 4, no value and text AUTH FAIL give ERROR NO.0400 "AUTH FAIL", while code 12 with
// value ABC gives NO.1203ABC.
std::string FailureReply(int code, const std::string& value, const std::string& text) {
  char head[16];
  std::snprintf(head, sizeof head, "NO.%02d%02d", code, static_cast<int>(value.size()));
  return "ERROR " + std::string(head) + value + Quoted(text) + "\r\n";
}

// One parameter tag a request may carry. Tags come in the order of the
// request's list; each at most once.
struct TagRule {
  const char* name;  // null: the product's type, given as a bare tag of any name
  enum Form { Flag, Value, Number, Any } form;
  bool required;
};

using Rules = std::vector<TagRule>;

// Null means an unknown command, an empty list a known one that takes no tags; callers rely on the
// difference. The table is static, so the returned pointer stays valid.
const Rules* RulesFor(const std::string& word) {
  static const std::vector<std::pair<std::string, Rules>> table = {
      {"HW@GETVER", {}},
      {"HW@GETID", {}},
      {"HW@MIC", {}},
      {"HW@FM", {}},
      {"HW@JOG", {}},
      {"HW@TCH", {}},
      {"HW@KLTON", {}},
      {"HW@KLTOFF", {}},
      {"HW@LCM", {{nullptr, TagRule::Any, false}, {"FUN", TagRule::Value, true}}},
      {"HW@KBD",
       {{"ROW", TagRule::Value, true},
        {"COL", TagRule::Value, true},
        {"RMK", TagRule::Value, false},
        {"CMK", TagRule::Value, false}}},
      {"HW@BLT", {{"MSK", TagRule::Value, true}}},
      {"HW@BLTEX", {{"PIN", TagRule::Value, true}, {"ERF", TagRule::Value, true}}},
      {"HW@SPK",
       {{"SP1", TagRule::Flag, false}, {"SP2", TagRule::Flag, false}, {"SP3", TagRule::Flag, false}}},
      {"HW@MOT", {{nullptr, TagRule::Any, false}}},
      {"HW@EARPHONE", {{nullptr, TagRule::Any, false}}},
      {"HW@SKEY", {{"NUM", TagRule::Value, true}, {"TIM", TagRule::Value, true}}},
      {"HW@INIT",
       {{"PWT", TagRule::Value, true},
        {"TMT", TagRule::Number, true},
        {"HLD", TagRule::Flag, false},
        {"MCL", TagRule::Flag, false},
        {"RUN", TagRule::Flag, false},
        {"CHG", TagRule::Flag, false}}},
  };
  for (const auto& entry : table)
    if (entry.first == word) return &entry.second;
  return nullptr;
}

bool IsDecimal(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// `rest` is what follows the command word: nothing, or tags each written as
// a blank, a slash, the tag and optionally a blank and its value.
bool TagsWellFormed(const Rules& rules, const std::string& rest) {
  if (rest.empty()) {
    for (const TagRule& r : rules)
      if (r.required) return false;
    return true;
  }
  if (rest.compare(0, 2, " /") != 0) return false;
  std::vector<bool> present(rules.size(), false);
  size_t nextRule = 0;
  size_t pos = 2;
  while (true) {
    size_t end = rest.find(" /", pos);
    std::string segment = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t blank = segment.find(' ');
    std::string name = segment.substr(0, blank);
    bool hasValue = blank != std::string::npos;
    std::string value = hasValue ? segment.substr(blank + 1) : "";
    if (name.empty() || (hasValue && value.empty())) return false;
    bool named = false;
    // A name the list spells out must not be taken for the free type tag. For HW@LCM, "/FUN 1"
    // would otherwise fill the optional type rule and leave the required FUN missing.
    for (const TagRule& r : rules) named = named || (r.name && name == r.name);
    // The search never goes back before nextRule, so for HW@KBD a RMK after CMK finds no rule and
    // is refused.
    size_t k = nextRule;
    while (k < rules.size() && !(rules[k].name ? name == rules[k].name : !named)) ++k;
    if (k == rules.size()) return false;  // unknown, repeated or out of order
    const TagRule& rule = rules[k];
    if (rule.form == TagRule::Flag && hasValue) return false;
    // A tag without a value arrives here as an empty string, which IsDecimal refuses too.
    if (rule.form == TagRule::Number && !IsDecimal(value)) return false;
    present[k] = true;
    nextRule = k + 1;
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  // The search steps over required rules without complaint, so a missing one shows only here.
  for (size_t k = 0; k < rules.size(); ++k)
    if (rules[k].required && !present[k]) return false;
  return true;
}

}  // namespace

std::string FixtureModel::OwnAnswer(const std::string& word, const std::string& text) const {
  if (word == "HW@GETVER" && text.empty()) return profile_.controllerVersion + "\r\nOK\r\n";
  if (word == "HW@GETID" && text.empty()) return "OK \"" + profile_.deviceId + "\"\r\n";
  return "OK" + Quoted(text) + "\r\n";
}

void FixtureModel::Switch(const std::string& word) {
  if (word == "HW@KLTON") on_.insert("three-colour-light");
  if (word == "HW@KLTOFF") on_.erase("three-colour-light");
}

Reply FixtureModel::Answer(const std::string& line) {
  if (line.empty()) return Reply::None();
  size_t blank = line.find(' ');
  std::string word = line.substr(0, blank);
  std::string rest = blank == std::string::npos ? "" : line.substr(blank);

  if (word == "HW@INIT") {
    // The authentication field stands between the command and the first tag.
    std::string field;
    // From " abc /PWT 1" the field becomes "abc" and rest " /PWT 1", the form TagsWellFormed
    // expects. The test for an empty rest matters: substr(1) on an empty string would throw.
    if (rest.compare(0, 2, " /") != 0 && !rest.empty()) {
      size_t end = rest.find(' ', 1);
      field = rest.substr(1, end == std::string::npos ? std::string::npos : end - 1);
      rest = end == std::string::npos ? "" : rest.substr(end);
    }
    if (profile_.checkAuth && !fixture::IsValidAuthField(field))
      return Reply::Bytes(FailureReply(4, "", "AUTH FAIL"));
  }
  const Rules* rules = RulesFor(word);
  if (rules && profile_.checkTags && !TagsWellFormed(*rules, rest))
    return Reply::Bytes(FailureReply(5, "", "BAD PARAM"));

  // Asked only now, so a request refused for its field or tags never draws a verdict.
  const Verdict* v = book_.Next(profile_.controller, word);
  if (!v) {
    if (!rules) return Reply::Bytes(FailureReply(4, "", "INVALID_CMD"));
    Switch(word);
    return Reply::Bytes(OwnAnswer(word, ""));
  }
  switch (v->kind) {
    case Verdict::Kind::Pass:
      Switch(word);
      // A scripted pass also works for a word outside the table, which then gets a plain OK.
      return Reply::Bytes(rules ? OwnAnswer(word, v->text) : "OK" + Quoted(v->text) + "\r\n",
                          v->delayMs);
    case Verdict::Kind::Fail:
      return Reply::Bytes(FailureReply(v->code, v->value, v->text), v->delayMs);
    case Verdict::Kind::Raw:
    {
      // Raw bytes go out as scripted, with no OK, ERROR or line end added, and on_ stays as it
      // was.
      Reply r = Reply::Bytes(v->raw, v->delayMs);
      r.dripMs = v->dripMs;
      r.pieces = v->pieces;
      return r;
    }
    case Verdict::Kind::Silent:
      break;
  }
  return Reply::None();
}

}  // namespace zvsim
