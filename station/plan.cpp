/*
 * Turns the text of a plan into a checked Plan, or into one line naming the first problem.
 * LoadPlan reads the file and passes it to ParsePlan, which checks the encoding, parses the XML,
 * checks the order of the elements, and then calls ReadStation before ReadItem, because each
 * item's block is merged from the station's settings. The checks share one Reader, which finds
 * line numbers and keeps the first error; they return false to stop the rest. Settings that depend
 * on each other are checked last, and the caller's Plan is replaced only on success.
 */
#include "plan.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "console.h"
#include "plan_values.h"
#include "text_codec.h"

namespace zvstation {
namespace {

// The plug-in reads parameter values into 128-byte buffers and counts a
// longer one as missing; the station refuses it instead of running an item
// that would fail on a value nobody sees cut.
constexpr size_t kMaxValueBytes = 127;

// Finds line numbers in the plan and holds its first error. It keeps references to the text and
// the file name, not copies, so both must outlive it.
class Reader {
 public:
  Reader(const std::string& text, const std::string& file) : text_(text), file_(file) {}

  int LineOf(ptrdiff_t offset) const {
    if (offset < 0) return 0;
    size_t end = std::min(static_cast<size_t>(offset), text_.size());
    int line = 1;
    for (size_t i = 0; i < end; ++i)
      if (text_[i] == '\n') ++line;
    return line;
  }
  // Text nodes begin with the white space before their first character;
  // the line of that character is the one to name.
  int LineOf(const pugi::xml_node& n) const {
    ptrdiff_t at = n.offset_debug();
    if (at >= 0 && n.type() == pugi::node_pcdata) {
      // strchr also finds the terminating NUL of its list, so without the test for '\0' a NUL byte
      // would pass as white space.
      while (static_cast<size_t>(at) < text_.size() && std::strchr(" \t\r\n", text_[static_cast<size_t>(at)]) &&
             text_[static_cast<size_t>(at)] != '\0')
        ++at;
    }
    return LineOf(at);
  }

  // A refusal quotes what the plan holds, line ends and all: it is shown
  // as one printable line.
  bool Fail(int line, const std::string& message) {
    // Only the first failure is kept; later ones change nothing. The result is always false, so
    // that a check can report and give up in one return statement.
    if (error_.empty()) error_ = PrintableLine(file_ + ":" + std::to_string(line) + ": " + message);
    return false;
  }
  std::string Warning(int line, const std::string& message) const {
    return PrintableLine(file_ + ":" + std::to_string(line) + ": warning: " + message);
  }
  const std::string& error() const { return error_; }

 private:
  const std::string& text_;
  const std::string& file_;
  std::string error_;
};

// A flag as the plug-in reads one: the decimal integer at the start of the
// text is not 0.
bool FlagOn(const std::string& s) { return std::atoi(s.c_str()) != 0; }

// Joins the text and CDATA pieces directly under the element, so 1<![CDATA[2]]> reads as "12".
// Blanks around the text stay in the value, and nested elements add nothing.
std::string ElementText(const pugi::xml_node& n) {
  std::string text;
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return text;
}

// Tells content from layout. A CDATA section counts even when blank, since somebody wrote it on
// purpose; plain text counts once it holds one character that is not white space; other node types
// do not count.
bool Significant(const pugi::xml_node& n) {
  if (n.type() != pugi::node_pcdata) return n.type() == pugi::node_cdata;
  for (const char* p = n.value(); *p; ++p)
    if (!std::strchr(" \t\r\n", *p)) return true;
  return false;
}

// " (did you mean 'X'?)" when `name` looks like a slip for one of `known`.
std::string Suggestion(const std::string& name, const std::vector<std::string>& known) {
  std::string close = ClosestName(name, known);
  return close.empty() ? std::string() : ": did you mean '" + close + "'?";
}

// Gathers the names of several parameter tables into one list for Suggestion, in the order of the
// tables. A name found in two tables appears twice.
std::vector<std::string> Names(std::initializer_list<const std::vector<ParamInfo>*> lists) {
  std::vector<std::string> out;
  for (const std::vector<ParamInfo>* l : lists)
    for (const ParamInfo& p : *l) out.push_back(p.name);
  return out;
}

// A value its kind cannot read as it is meant is refused here, not run as
// whatever the plug-in's atoi makes of it ("3s" as 3 ms, "three" as 0).
bool CheckValue(Reader& r, const PlanParam& p, const ParamInfo& param) {
  // ValueProblem returns "" for a good value, otherwise words that fit after "is" in the message.
  std::string what = ValueProblem(param.type, p.value);
  if (what.empty()) return true;
  return r.Fail(p.line, p.name + " is " + what + ", not '" + p.value + "'");
}

// The settings of a station-only element: exactly these attributes.
bool OnlyAttributes(Reader& r, const pugi::xml_node& n, std::initializer_list<const char*> allowed,
                    std::initializer_list<const char*> required) {
  int line = r.LineOf(n);
  for (pugi::xml_attribute a : n.attributes()) {
    bool known = false;
    for (const char* name : allowed) known = known || std::strcmp(a.name(), name) == 0;
    if (!known) {
      std::string list;
      std::vector<std::string> names;
      for (const char* name : allowed) {
        list += std::string(list.empty() ? "" : ", ") + name;
        names.push_back(name);
      }
      return r.Fail(line, "<" + std::string(n.name()) + "> has no setting '" + a.name() + "'" +
                              Suggestion(a.name(), names) + " (it takes " + list + ")");
    }
    // pugixml keeps a repeated attribute, and attribute(name) would quietly return the first one.
    // Comparing each attribute with those after it finds the pair.
    for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
      if (std::strcmp(a.name(), b.name()) == 0)
        return r.Fail(line, "'" + std::string(a.name()) + "' is given twice");
  }
  // Required means present and not empty: file="" is refused like a missing file. An optional
  // attribute may be empty, which reads the same as leaving it out unless the caller tests for its
  // presence.
  for (const char* name : required)
    if (!n.attribute(name) || !*n.attribute(name).value())
      return r.Fail(line, "<" + std::string(n.name()) + "> needs " + name + "=\"...\"");
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element || Significant(c))
      return r.Fail(r.LineOf(c), "<" + std::string(n.name()) + "> holds nothing but its settings");
  return true;
}

// The parameters written on an element: its attributes, then its child
// elements, each a name and a value; a name given twice is refused.
bool CollectParams(Reader& r, const pugi::xml_node& n, std::vector<PlanParam>& out,
                   bool childrenAllowed) {
  int line = r.LineOf(n);
  std::set<std::string> seen;
  for (pugi::xml_attribute a : n.attributes()) {
    // Attributes and child elements share one set of names, so ROW="8" together with <ROW>8</ROW>
    // on the same item is refused rather than one of them winning.
    if (!seen.insert(a.name()).second) return r.Fail(line, "'" + std::string(a.name()) + "' is given twice");
    out.push_back({a.name(), a.value(), line});
  }
  for (pugi::xml_node c : n.children()) {
    if (c.type() != pugi::node_element) {
      if (Significant(c))
        return r.Fail(r.LineOf(c), "text inside <" + std::string(n.name()) +
                                       "> outside a parameter element");
      continue;
    }
    // <Station> passes false here: its child elements are settings of their own that ReadStation
    // reads. Stray text between them has still been refused above.
    if (!childrenAllowed) continue;
    int cl = r.LineOf(c);
    if (c.first_attribute()) return r.Fail(cl, "parameter <" + std::string(c.name()) + "> takes no attributes");
    for (pugi::xml_node g : c.children())
      if (g.type() == pugi::node_element)
        return r.Fail(r.LineOf(g), "parameter <" + std::string(c.name()) + "> holds only its value");
    if (!seen.insert(c.name()).second) return r.Fail(cl, "'" + std::string(c.name()) + "' is given twice");
    out.push_back({c.name(), ElementText(c), cl});
  }
  return true;
}

// The pointer leads into the list, so it holds only until the list grows or is moved. It is null
// when the name is not there.
const PlanParam* Find(const std::vector<PlanParam>& list, const std::string& name) {
  for (const PlanParam& p : list)
    if (p.name == name) return &p;
  return nullptr;
}

bool ToGbk(Reader& r, const PlanParam& p, std::string& gbk) {
  std::string bad;
  if (!Utf8ToGbk(p.value, gbk, &bad))
    return r.Fail(p.line, "the value of " + p.name + " holds " + bad +
                              ", which the plug-in's code page (GBK) cannot hold");
  // The limit counts GBK bytes, not characters, and leaves the last of the plug-in's 128 bytes for
  // the NUL. A Chinese character takes two bytes, so 63 of them (126 bytes) fit and 64 (128 bytes)
  // do not.
  if (gbk.size() > kMaxValueBytes)
    return r.Fail(p.line, "the value of " + p.name + " is " + std::to_string(gbk.size()) +
                              " bytes long; the plug-in reads at most " +
                              std::to_string(kMaxValueBytes));
  return true;
}

// Checks the attributes first, as these go into every item's block, then the child elements, which
// stay with the station and never reach a block.
bool ReadStation(Reader& r, const pugi::xml_node& st, Plan& plan) {
  if (!CollectParams(r, st, plan.station, false)) return false;
  for (const PlanParam& p : plan.station) {
    const ParamInfo* param = FindParam(StationParams(), p.name);
    // Of the common parameters just these two may stand on <Station>, as defaults for the items.
    // Any other gets the hint below that it belongs on an item.
    if (!param && (p.name == "Timeout" || p.name == "IsTest")) param = FindParam(CommonParams(), p.name);
    if (param) {
      if (!CheckValue(r, p, *param)) return false;
      continue;
    }
    std::vector<std::string> known = Names({&StationParams()});
    known.push_back("Timeout");
    known.push_back("IsTest");
    std::string hint = Suggestion(p.name, known);
    // The hints are tried from the likeliest down: a near spelling, then a common parameter, then
    // the first item kind that has this name. A hint once found is not overwritten.
    if (hint.empty() && FindParam(CommonParams(), p.name)) hint = " (it belongs on each <Item>)";
    for (const ItemKind& k : ItemKinds())
      if (hint.empty() && FindParam(k.params, p.name))
        hint = " (it is a parameter of " + std::string(k.command) + " items; set it on the <Item>)";
    return r.Fail(p.line, "unknown station setting '" + p.name + "'" + hint);
  }
  bool seenPlugin = false, seenResults = false, seenHandsets = false, seenRun = false;
  std::set<int> mapped;
  for (pugi::xml_node c : st.children()) {
    if (c.type() != pugi::node_element) continue;
    int line = r.LineOf(c);
    std::string name = c.name();
    auto once = [&](bool& seen) {
      // Checks and marks in one call. As it stands to the left of || in the conditions below, a
      // second element is refused before its attributes are looked at.
      if (seen) return r.Fail(line, "a second <" + name + ">");
      seen = true;
      return true;
    };
    if (name == "Plugin") {
      if (!once(seenPlugin) || !OnlyAttributes(r, c, {"file"}, {"file"})) return false;
      plan.plugin = c.attribute("file").value();
    } else if (name == "Results") {
      if (!once(seenResults) || !OnlyAttributes(r, c, {"file", "line", "station"}, {})) return false;
      plan.results = c.attribute("file").value();
      plan.lineDb = c.attribute("line").value();
      plan.stationName = c.attribute("station").value();
    } else if (name == "Handsets") {
      if (!once(seenHandsets) || !OnlyAttributes(r, c, {"count"}, {"count"})) return false;
      if (!ParseCount(c.attribute("count").value(), 1000000, plan.handsets))
        return r.Fail(line, "<Handsets count> is a number of handsets, 0 for until stopped");
    } else if (name == "Port") {
      if (!OnlyAttributes(r, c, {"name", "device"}, {"name", "device"})) return false;
      int com = ComNumber(c.attribute("name").value());
      if (!com) return r.Fail(line, "<Port name> is COM1 to COM127, not '" + std::string(c.attribute("name").value()) + "'");
      // Compares the number rather than the text, so "COM5" and "com5" count as the same port.
      if (!mapped.insert(com).second) return r.Fail(line, "a second <Port> for COM" + std::to_string(com));
      plan.ports.push_back({com, c.attribute("device").value(), line});
    } else if (name == "Run") {
      if (!once(seenRun) || !OnlyAttributes(r, c, {"afterFailedStart"}, {"afterFailedStart"})) return false;
      std::string v = c.attribute("afterFailedStart").value();
      if (v != "end" && v != "continue")
        return r.Fail(line, "<Run afterFailedStart> is end or continue, not '" + v + "'");
      plan.continueAfterFailedStart = v == "continue";
    } else if (name == "Simulator") {
      // The set flag doubles as the mark that a <Simulator> was seen, so it is raised even when
      // the element has no attributes.
      if (plan.simulator.set) return r.Fail(line, "a second <Simulator>");
      if (!OnlyAttributes(r, c, {"profiles", "retests", "port"}, {})) return false;
      SimulatorSetting& s = plan.simulator;
      s.set = true;
      s.line = line;
      std::string list = c.attribute("profiles").value();
      size_t pos = 0;
      // Splits at runs of white space. In "a.xml  b.xml" the first name ends at 5, the next search
      // starts there and finds 7. The last name has no white space after it, so pos becomes npos
      // and the loop ends; an empty list gives no profiles.
      while ((pos = list.find_first_not_of(" \t\r\n", pos)) != std::string::npos) {
        size_t end = list.find_first_of(" \t\r\n", pos);
        s.profiles.push_back(list.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
      }
      // Without the attribute the default of one retest stays. An empty retests="" is present and
      // therefore refused, as ParseCount takes no empty text.
      if (c.attribute("retests") && !ParseCount(c.attribute("retests").value(), 1000, s.retests))
        return r.Fail(line, "<Simulator retests> is a count, 0 or more");
      // The assignment inside the condition stores the number and tests it at once. Without a
      // port, com stays 0, which means the controller port.
      if (c.attribute("port") && !(s.com = ComNumber(c.attribute("port").value())))
        return r.Fail(line, "<Simulator port> is COM1 to COM127");
    } else {
      return r.Fail(line, "unknown element <" + name + "> in <Station>" +
                              Suggestion(name, {"Plugin", "Results", "Handsets", "Port", "Simulator", "Run"}) +
                              " (it takes Plugin, Results, Handsets, Port, Simulator, Run)");
    }
  }
  return true;
}

// Checks one item against its kind, merges it with the station's settings and builds its block.
// The item joins the plan only at the end, so a refused one leaves nothing in plan.items.
bool ReadItem(Reader& r, const pugi::xml_node& n, Plan& plan) {
  PlanItem item;
  item.line = r.LineOf(n);
  if (!CollectParams(r, n, item.own, true)) return false;
  const PlanParam* cmd = Find(item.own, "TestCMD");
  if (!cmd || cmd->value.empty()) return r.Fail(item.line, "<Item> needs TestCMD, the item's kind");
  item.command = cmd->value;
  item.kind = FindKind(item.command);
  if (!item.kind) {
    std::vector<std::string> commands;
    for (const ItemKind& k : ItemKinds()) commands.push_back(k.command);
    return r.Fail(cmd->line, "unknown TestCMD '" + item.command + "'" + Suggestion(item.command, commands) +
                                 " ('zv-station items' lists them)");
  }
  for (const PlanParam& p : item.own) {
    // The kind's own table is asked first, so its type decides how a value is checked when a
    // common or station parameter has the same name. Station parameters are allowed here because
    // an item may override them.
    const ParamInfo* param = FindParam(item.kind->params, p.name);
    if (!param) param = FindParam(CommonParams(), p.name);
    if (!param) param = FindParam(StationParams(), p.name);
    if (param) {
      if (!CheckValue(r, p, *param)) return false;
      continue;
    }
    std::string known;
    for (const ParamInfo& k : item.kind->params) known += std::string(known.empty() ? "" : ", ") + k.name;
    return r.Fail(p.line, "unknown parameter '" + p.name + "' for " + item.command +
                              Suggestion(p.name, Names({&item.kind->params, &CommonParams(), &StationParams()})) +
                              (known.empty() ? " (it reads none of its own)" : " (it reads " + known + ")"));
  }

  // The block: the station's settings, unless the item sets them, then the
  // item's own, each in the order written.
  std::vector<std::pair<std::string, std::string>> block;
  std::vector<PlanParam> merged;
  // A station setting that the item repeats is left out, so no name stands twice in the block.
  // With Timeout="5000" on the station and Timeout="8000" on the item, the block holds just 8000.
  for (const PlanParam& p : plan.station)
    if (!Find(item.own, p.name)) merged.push_back(p);
  for (const PlanParam& p : item.own) merged.push_back(p);
  // An item is tested unless the plan says otherwise. Adding the default here puts it into the
  // block too, and means that the search for IsTest below cannot come back null.
  if (!Find(merged, "IsTest")) merged.push_back({"IsTest", "1", item.line});
  for (const PlanParam& p : merged) {
    std::string gbk;
    // Inherited values are converted again for each item, and a failure names the line where the
    // value was written, which may be that of <Station>.
    if (!ToGbk(r, p, gbk)) return false;
    block.emplace_back(p.name, gbk);
  }
  item.block = ItemBlock(block);
  item.tested = FlagOn(Find(merged, "IsTest")->value);
  item.hasRefSize = Find(merged, "RefSize") != nullptr;
  // Takes the leading number and turns a negative one into 0. A missing Timeout also leaves 0
  // here, but is refused further down.
  if (const PlanParam* t = Find(merged, "Timeout")) item.timeoutMs = std::max(0LL, std::strtoll(t->value.c_str(), nullptr, 10));

  // A kind whose item is not built yet fails every handset: a plan that
  // tests it cannot pass anything.
  if (item.tested && !item.kind->built)
    return r.Fail(item.line, item.command + " is not built yet in this plug-in: every handset would fail it; leave "
                                            "it out, or set IsTest=\"0\" on it");
  // Demanded of untested items as well. The merged list is searched, so one value on <Station>
  // serves all items.
  for (const char* needed : {"Timeout", "TarVer"})
    if (!Find(merged, needed))
      return r.Fail(item.line, item.command + " has no " + needed + " (set it on the item, or on <Station>)");
  // A missing required parameter gives a warning and not a refusal: the plan still loads, and the
  // item fails when it runs. Items that are not tested are passed over.
  for (const ParamInfo& p : item.kind->params)
    if (item.tested && p.required && !Find(merged, p.name))
      plan.warnings.push_back(r.Warning(item.line, item.command + " lacks " + p.name +
                                                       ": the plug-in will fail the item with "
                                                       "\"配置文件参数错误\" (configuration parameter error)"));
  plan.items.push_back(std::move(item));
  return true;
}

}  // namespace

// An unset setting and one written as "" give the same result; use Find where the difference
// matters.
std::string Plan::StationValue(const std::string& name) const {
  const PlanParam* p = Find(station, name);
  return p ? p->value : "";
}

int ComNumber(const std::string& name) {
  // "COM" with one to three digits makes 4 to 6 characters. This also ensures that name[3] exists
  // below.
  if (name.size() < 4 || name.size() > 6) return 0;
  std::string head = name.substr(0, 3);
  for (char& c : head) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // The letters may be in either case, but a leading zero is refused, so "COM05" is no second way
  // to write COM5. This also rules out COM0.
  if (head != "COM" || name[3] == '0') return 0;
  int n = 0;
  if (!ParseCount(name.substr(3), 127, n) || n < 1) return 0;
  return n;
}

// Writes a single empty <Item> element whose attributes are the pairs. Names go in unescaped, so
// they must be valid XML names already. Values are escaped byte by byte, which suits GBK: the
// second byte of a GBK character is 0x40 or higher, so it cannot be mistaken for one of the
// characters replaced here. For example, a<b becomes a&lt;b.
std::string ItemBlock(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string xml = "<Item";
  for (const auto& [name, value] : params) {
    xml += " " + name + "=\"";
    for (char c : value) {
      switch (c) {
        case '&': xml += "&amp;"; break;
        case '<': xml += "&lt;"; break;
        case '>': xml += "&gt;"; break;
        case '"': xml += "&quot;"; break;
        // An attribute value turns raw white space into blanks; character
        // references keep it as written.
        case '\n': xml += "&#10;"; break;
        case '\r': xml += "&#13;"; break;
        case '\t': xml += "&#9;"; break;
        default: xml += c;
      }
    }
    xml += "\"";
  }
  return xml + "/>";
}

// Builds a local Plan and moves it to `out` at the very end, so a failed call leaves the caller's
// plan as it was.
bool ParsePlan(const std::string& text, const std::string& file, const std::string& folder,
               Plan& out, std::string& error) {
  Reader r(text, file);
  // Plans saved by a Windows editor come as UTF-16 or in the local code
  // page; say how to convert them rather than how their bytes misparse.
  if (text.size() >= 2 && (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0 ||
                           text.find('\0') != std::string::npos)) {
    r.Fail(1, "the plan is UTF-16; plans are UTF-8: convert it to UTF-8 (iconv -f UTF-16 -t UTF-8)");
    error = r.error();
    return false;
  }
  // The byte offset of the first bad sequence gives the line for the message; npos means that the
  // whole text is UTF-8.
  size_t bad = zvtext::FirstNonUtf8(text);
  if (bad != std::string::npos) {
    r.Fail(r.LineOf(static_cast<ptrdiff_t>(bad)),
           "the plan is not UTF-8 (GBK?): convert it to UTF-8 (iconv -f GBK -t UTF-8) and declare "
           "encoding=\"UTF-8\"");
    error = r.error();
    return false;
  }
  Plan plan;
  plan.file = file;
  plan.folder = folder;
  pugi::xml_document doc;
  // Forcing UTF-8 keeps pugixml from guessing or converting, so node offsets can be used to find
  // lines in `text`. The declaration node is asked for because the default options drop it, and
  // the loop below reads its encoding.
  pugi::xml_parse_result result = doc.load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  if (!result) {
    r.Fail(r.LineOf(result.offset), std::string("not well-formed XML: ") + result.description());
    error = r.error();
    return false;
  }
  pugi::xml_node root;
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_declaration) {
      std::string enc = n.attribute("encoding").value();
      // Upper-cased for comparison only, so encoding="utf-8" passes; the messages quote it as
      // written. A declaration without an encoding passes too.
      for (char& c : enc) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      if (!enc.empty() && enc != "UTF-8" && enc != "UTF8") {
        r.Fail(r.LineOf(n), "the plan is declared " + std::string(n.attribute("encoding").value()) +
                                "; plans are UTF-8: convert it to UTF-8 (iconv -f " +
                                std::string(n.attribute("encoding").value()) + " -t UTF-8) and declare "
                                "encoding=\"UTF-8\"");
        error = r.error();
        return false;
      }
    } else if (n.type() == pugi::node_element) {
      // pugixml accepts several top elements in one document, so the second has to be refused
      // here.
      if (root) {
        r.Fail(r.LineOf(n), "a second top element <" + std::string(n.name()) + ">");
        error = r.error();
        return false;
      }
      root = n;
    }
  }
  bool ok = true;
  if (!root) {
    ok = r.Fail(1, "no <TestPlan> element");
  } else if (std::strcmp(root.name(), "TestPlan") != 0) {
    ok = r.Fail(r.LineOf(root), "the top element is <" + std::string(root.name()) + ">, not <TestPlan>");
  } else {
    for (pugi::xml_attribute a : root.attributes())
      if (std::strcmp(a.name(), "name") != 0) {
        ok = r.Fail(r.LineOf(root), "<TestPlan> takes only name=\"...\", not '" + std::string(a.name()) + "'");
        break;
      }
    // The station's settings first, wherever an item stands: items inherit them.
    pugi::xml_node station;
    bool itemSeen = false;
    // This pass checks only which elements there are and their order; nothing is stored in the
    // plan yet. Each failure clears ok, which ends the loop.
    for (pugi::xml_node n = root.first_child(); ok && n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) {
        if (Significant(n)) ok = r.Fail(r.LineOf(n), "text outside an element");
        continue;
      }
      std::string name = n.name();
      if (name == "Station") {
        if (station) ok = r.Fail(r.LineOf(n), "a second <Station>");
        else if (itemSeen) ok = r.Fail(r.LineOf(n), "<Station> comes before the items");
        station = n;
      } else if (name == "Item") {
        itemSeen = true;
      } else {
        ok = r.Fail(r.LineOf(n), "unknown element <" + name + "> (a plan holds <Station> and <Item> elements)");
      }
    }
    // Must come before the items: ReadItem merges plan.station into each block. A plan without
    // <Station> goes on with no inherited settings and is refused below for lack of SerialPort.
    if (ok && station) ok = ReadStation(r, station, plan);
    for (pugi::xml_node n = root.child("Item"); ok && n; n = n.next_sibling("Item")) ok = ReadItem(r, n, plan);
    if (ok && plan.items.empty()) ok = r.Fail(r.LineOf(root), "the plan has no <Item>");
    if (ok) {
      std::string port = plan.StationValue("SerialPort");
      const PlanParam* sp = Find(plan.station, "SerialPort");
      // The best line to name: that of the SerialPort setting, else of <Station>, else of the top
      // element. The messages on Baudrate and Window use it too.
      int line = sp ? sp->line : r.LineOf(root.child("Station") ? root.child("Station") : root);
      if (port.empty()) ok = r.Fail(line, "<Station> needs SerialPort, the fixture controller's port");
      else if (!(plan.controllerCom = ComNumber(port)))
        ok = r.Fail(line, "SerialPort is COM1 to COM127, not '" + port + "'");
      else if (plan.StationValue("Baudrate").empty())
        ok = r.Fail(line, "<Station> needs Baudrate, the line speed of its ports");
      // The handset port is optional: when it is missing or empty, mobileCom stays 0. A value that
      // is there must be a proper port name.
      std::string mobile = plan.StationValue("SerialPortMobile");
      if (ok && !mobile.empty() && !(plan.mobileCom = ComNumber(mobile)))
        ok = r.Fail(Find(plan.station, "SerialPortMobile")->line,
                    "SerialPortMobile is COM1 to COM127, not '" + mobile + "'");
      if (ok && plan.StationValue("Window").empty())
        ok = r.Fail(line, "<Station> needs Window, the station window's number (it names the run log)");
    }
    if (ok) {
      // front() and back() need at least one item, which the check for an empty plan above has
      // ensured. Both findings are warnings, so the plan is still accepted.
      if (plan.items.front().command != "HW@INIT")
        plan.warnings.push_back(r.Warning(plan.items.front().line,
                                          "the first item is not HW@INIT: runs are not told apart"));
      if (plan.items.back().command != "HW@DEINIT")
        plan.warnings.push_back(r.Warning(plan.items.back().line,
                                          "the last item is not HW@DEINIT: no run is closed, "
                                          "no error record written"));
    }
  }
  if (!ok) {
    error = r.error();
    return false;
  }
  // The kind pointers in the items stay good after the move, as they do not point into the plan.
  out = std::move(plan);
  return true;
}

bool LoadPlan(const std::string& path, Plan& plan, std::string& error) {
  std::error_code ec;
  // Asked first because on Linux a folder can be opened as a stream and then reads as empty, which
  // would be reported as bad XML. With `ec` a missing path throws nothing and goes on to the open
  // below, which gives the reason.
  if (std::filesystem::is_directory(path, ec)) {
    error = PrintableLine(path + ": is a folder, not a plan file");
    return false;
  }
  // Binary mode leaves line ends and NUL bytes as they are in the file, which the UTF-16 check and
  // the line numbers rely on.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = PrintableLine(path + ": cannot be read: " + std::strerror(errno));
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string folder = ".";
  // Either slash ends the folder part: "plans/a.xml" gives "plans", "/a.xml" gives "/", and a bare
  // "a.xml" keeps ".".
  size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  return ParsePlan(text, path, folder, plan, error);
}

bool ParseCount(const std::string& s, int max, int& out) {
  // Nine digits at most, 999999999, fit a 32-bit long, so strtol cannot overflow. Signs, blanks
  // and empty text are refused, leading zeros are allowed, and `out` keeps its old value on
  // failure.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > max) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace zvstation
