/*
 * Turns profile text into a Profile and builds the verdicts such a text can ask for. Each line is
 * cut into tokens, the first word decides how the rest is read, and lists of verdicts or answers
 * are walked with a cursor that starts behind the '='. Parsing stops at the first bad line; the
 * inner functions return a bare message, to which the outer ones add the line number and the
 * file's path. The lines of one text share a working copy of the profile and a map of the keys
 * already set, and the copy reaches the caller when the whole text is valid.
 */
#include "sim_profile.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "kinds/kind_table.h"
#include "sim_file_system.h"
#include "sim_operator.h"

namespace zvsim {

const char* PathName(Path path) { return path == Path::Controller ? "controller" : "handset"; }

Verdict Verdict::Pass(std::string text) {
  Verdict v;
  v.text = std::move(text);
  return v;
}

// A mask is written as eight upper-case hexadecimal digits, so 0x2A becomes "0000002A". A mask of
// 0 gives an empty value, not eight zeros.
Verdict Verdict::Fail(int code, uint32_t mask, std::string text) {
  std::string value;
  if (mask != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(mask));
    value = hex;
  }
  return FailValue(code, std::move(value), std::move(text));
}

// The digits are kept as given, without padding, so a profile can set a value field of any length
// that its parser accepts.
Verdict Verdict::FailValue(int code, std::string hexValue, std::string text) {
  Verdict v;
  v.kind = Kind::Fail;
  v.code = code;
  v.value = std::move(hexValue);
  v.text = std::move(text);
  return v;
}

Verdict Verdict::Silent() {
  Verdict v;
  v.kind = Kind::Silent;
  return v;
}

Verdict Verdict::Raw(std::string bytes) {
  Verdict v;
  v.kind = Kind::Raw;
  v.raw = std::move(bytes);
  return v;
}

Verdict Verdict::Pieces(std::vector<Piece> pieces) {
  Verdict v;
  v.kind = Kind::Raw;
  // raw holds the joined bytes besides the separate pieces. It is filled first, because the move
  // below takes the vector's contents away.
  for (const Piece& p : pieces) v.raw += p.bytes;
  v.pieces = std::move(pieces);
  return v;
}

// The plug-in's set-up requests and every request word of its test kinds.
bool IsFixtureRequest(const std::string& word) {
  // Built once, on the first call, from the tables of the test kinds, so a request added there is
  // accepted in profiles without a change here.
  static const std::set<std::string> requests = [] {
    std::set<std::string> words(std::begin(kinds::kSetupRequests), std::end(kinds::kSetupRequests));
    for (const kinds::TestKind& kind : kinds::kTestKinds) {
      // A kind's command counts as a request word only when its own flag is set; the words listed
      // under the kind are added in either case.
      if (kind.requests.own) words.insert(kind.command);
      words.insert(kind.requests.begin(), kind.requests.end());
    }
    return words;
  }();
  return requests.count(word) != 0;
}

namespace {

// Word and Text keep bare and quoted text apart. Keywords are matched against Word alone, so a
// quoted "delay" is a text and does not start an option.
struct Token {
  enum Type { Word, Text, Equals, Comma } type;
  std::string s;
};

// The carriage return counts as blank because lines are split at '\n' alone; without it the last
// word of a line ending in CR LF would carry a stray '\r'.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line into words, quoted texts (C escapes), '=' and ','. A '#'
// that starts a token starts a comment; inside a word it is part of the word
// (handset commands end in '#').
bool Tokenize(const std::string& line, std::vector<Token>& out, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '=' || c == ',') {
      out.push_back({c == '=' ? Token::Equals : Token::Comma, std::string(1, c)});
      ++i;
    } else if (c == '"') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          text += d;
          continue;
        }
        // A backslash as the last character leaves closed false, so the line is reported as a text
        // without its closing quote.
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
          case 'r': text += '\r'; break;
          case 'n': text += '\n'; break;
          case 't': text += '\t'; break;
          // The escape is a single NUL, not the start of an octal number: "\012" gives a NUL
          // followed by the characters 1 and 2.
          case '0': text += '\0'; break;
          case '"': text += '"'; break;
          case '\\': text += '\\'; break;
          case 'x': {
            // Exactly two digits are taken, unlike in C, where the escape runs on: "\x4Fa" is the
            // byte 4F followed by the letter a. Both positions are checked against the end of the
            // line before they are read.
            int hi = i < line.size() ? HexDigit(line[i]) : -1;
            int lo = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
              error = "\\x needs two hexadecimal digits";
              return false;
            }
            text += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
          }
          default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
      }
      if (!closed) {
        error = "quoted text without its closing quote";
        return false;
      }
      out.push_back({Token::Text, text});
    } else {
      // The first character is none of those that end a word, so the loop moves on by at least
      // one. Backslashes stay as they are in a bare word, whereas a quoted path must double them.
      // A name holding '=' or ',' has to be quoted, or it would fall apart into several tokens.
      size_t start = i;
      while (i < line.size() && !IsBlank(line[i]) && line[i] != '=' && line[i] != ',' &&
             line[i] != '"')
        ++i;
      out.push_back({Token::Word, line.substr(start, i - start)});
    }
  }
  return true;
}

bool ParseNumber(const std::string& s, unsigned long max, unsigned long& out) {
  // Ten digits at most keep n far below the limit of unsigned long long, so the sum cannot wrap
  // before it is compared with max. Signs and blanks are refused, and out is left alone on
  // failure.
  if (s.empty() || s.size() > 10) return false;
  unsigned long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > max) return false;
  out = static_cast<unsigned long>(n);
  return true;
}

bool IsHexWord(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (HexDigit(c) < 0) return false;
  return true;
}

// A cursor over the tokens behind the '='. Next does not check for the end, so each call must
// follow a successful Peek or a check of AtEnd.
class LineParser {
 public:
  explicit LineParser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  bool AtEnd() const { return pos_ >= t_.size(); }
  bool Peek(Token::Type type) const { return !AtEnd() && t_[pos_].type == type; }
  bool PeekWord(const char* w) const { return Peek(Token::Word) && t_[pos_].s == w; }
  const Token& Next() { return t_[pos_++]; }

  // verdict { "," verdict } to the end of the line
  bool ParseVerdicts(Verdicts& out, std::string& error) {
    while (true) {
      Verdict v;
      if (!OneVerdict(v, error)) return false;
      // Checked before the new verdict is added, so an unlimited one may stand last but nowhere
      // else: "fail 1 times 2, pass" is accepted, "pass, fail 1" is refused because the second
      // verdict could not be reached.
      if (!out.empty() && out.back().times == 0) {
        error = "a verdict without 'times' answers every request, so none may follow it";
        return false;
      }
      out.push_back(v);
      if (AtEnd()) return true;
      if (!Peek(Token::Comma)) {
        error = "unexpected '" + t_[pos_].s + "' after a verdict";
        return false;
      }
      // Steps over the comma. A comma at the end of the line is therefore an error, since the next
      // round finds no verdict word.
      Next();
    }
  }

 private:
  // Reads the verdict word with its operands first and the options last. The order matters,
  // because each branch assigns a whole new Verdict to v and would wipe out a delay or count set
  // before it.
  bool OneVerdict(Verdict& v, std::string& error) {
    if (!Peek(Token::Word)) {
      error = "expected a verdict (pass, fail, silent, raw)";
      return false;
    }
    std::string kind = Next().s;
    if (kind == "pass") {
      v = Verdict::Pass();
      if (Peek(Token::Text)) v.text = Next().s;
    } else if (kind == "fail") {
      unsigned long code;
      if (!Peek(Token::Word) || !ParseNumber(t_[pos_].s, 99, code)) {
        error = "'fail' needs a status code from 0 to 99";
        return false;
      }
      Next();
      std::string value;
      // The value is optional and is recognised by its digits alone. "fail 3 24" has the value 24,
      // while in "fail 3 delay 20" the word delay is not hexadecimal and is left for the option
      // loop.
      if (Peek(Token::Word) && IsHexWord(t_[pos_].s)) {
        value = Next().s;
        if (value.size() > 99) {
          error = "the value field holds at most 99 hexadecimal digits";
          return false;
        }
      }
      std::string text;
      if (Peek(Token::Text)) text = Next().s;
      v = Verdict::FailValue(static_cast<int>(code), value, text);
    } else if (kind == "silent") {
      v = Verdict::Silent();
    } else if (kind == "raw") {
      if (!Peek(Token::Text)) {
        error = "'raw' needs its reply as a quoted text";
        return false;
      }
      v = Verdict::Raw(Next().s);
    } else {
      error = "unknown verdict '" + kind + "' (pass, fail, silent, raw)";
      return false;
    }
    // Options may come in any order, and a repeated one overrides the earlier.
    while (PeekWord("delay") || PeekWord("times") || PeekWord("drip")) {
      std::string option = Next().s;
      unsigned long n;
      const unsigned long most = option == "times" ? 1000000ul : option == "drip" ? 60000ul : 3600000ul;
      // A count of 0 is refused because times 0 stands for an unlimited verdict, which is written
      // by leaving the option out.
      if (!Peek(Token::Word) || !ParseNumber(t_[pos_].s, most, n) || (option == "times" && n == 0)) {
        error = option == "delay"  ? "'delay' needs milliseconds, 0 to 3600000"
                : option == "drip" ? "'drip' needs milliseconds between bytes, 0 to 60000"
                                   : "'times' needs a count, 1 to 1000000";
        return false;
      }
      Next();
      if (option == "delay")
        v.delayMs = static_cast<uint32_t>(n);
      else if (option == "drip")
        v.dripMs = static_cast<uint32_t>(n);
      else
        v.times = static_cast<int>(n);
    }
    return true;
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
};

// Lists the names from the same table that IsQuestionName searches, so the error message stays in
// step with what is accepted.
std::string QuestionNames() {
  std::string names;
  for (const KnownQuestion& q : kKnownQuestions) names += std::string(q.name) + ", ";
  return names + kPictureQuestion;
}

// answer { "," answer } with answer: yes | no | close | observe [delay MS] [times N]
bool ParseOperatorAnswers(LineParser& rest, OperatorAnswers& out, std::string& error) {
  // The same grammar as for verdicts, with its own words and without drip. An answer that gives no
  // options keeps the defaults: no delay, and times 0 for every further question.
  while (true) {
    if (!rest.Peek(Token::Word)) {
      error = "expected an answer (yes, no, close, observe)";
      return false;
    }
    const std::string kind = rest.Next().s;
    OperatorAnswer a;
    if (kind == "yes") a.kind = OperatorAnswer::Kind::Yes;
    else if (kind == "no") a.kind = OperatorAnswer::Kind::No;
    else if (kind == "close") a.kind = OperatorAnswer::Kind::Close;
    else if (kind == "observe") a.kind = OperatorAnswer::Kind::Observe;
    else {
      error = "unknown answer '" + kind + "' (yes, no, close, observe)";
      return false;
    }
    while (rest.PeekWord("delay") || rest.PeekWord("times")) {
      std::string option = rest.Next().s;
      unsigned long n;
      // Peek comes first so that Next is not called past the last token. Next has consumed the
      // number even when it is bad, which does no harm as the whole text is then given up.
      if (!rest.Peek(Token::Word) ||
          !ParseNumber(rest.Next().s, option == "delay" ? 3600000ul : 1000000ul, n) ||
          (option == "times" && n == 0)) {
        error = option == "delay" ? "'delay' needs milliseconds, 0 to 3600000"
                                  : "'times' needs a count, 1 to 1000000";
        return false;
      }
      if (option == "delay")
        a.delayMs = static_cast<uint32_t>(n);
      else
        a.times = static_cast<int>(n);
    }
    // Looks at the answer before this one: "no times 2, yes" passes, since the unlimited yes is
    // last, while "yes, no" fails on its second answer.
    if (!out.empty() && out.back().times == 0) {
      error = "an answer without 'times' answers every question, so none may follow it";
      return false;
    }
    out.push_back(a);
    if (rest.AtEnd()) return true;
    if (!rest.Peek(Token::Comma)) {
      error = "unexpected text after an answer";
      return false;
    }
    rest.Next();
  }
}

bool ParseOnOff(const std::string& s, bool& out) {
  if (s == "on") out = true;
  else if (s == "off") out = false;
  else return false;
  return true;
}

// A count of bytes, up to 15 digits.
bool ParseSize(const std::string& s, long long& out) {
  // Fifteen digits are below 10^15 and fit a long long easily, so no overflow check is needed in
  // the loop.
  if (s.empty() || s.size() > 15) return false;
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

// A path of the handset's file system as the file writes it (UTF-8): a drive
// letter, ":\\", then the names.
bool ParsePath(const std::string& text, std::u16string& path, std::string& error) {
  // Converted first, so the checks below and the stored path work on UTF-16 units rather than on
  // UTF-8 bytes.
  if (!Utf8ToUtf16(text, path)) {
    error = "'" + text + "' is not UTF-8 text";
    return false;
  }
  bool letter = !path.empty() && ((path[0] >= u'A' && path[0] <= u'Z') ||
                                  (path[0] >= u'a' && path[0] <= u'z'));
  // At least one unit must follow the backslash: "E:\a" has four and passes, the bare root "E:\"
  // has three and is refused. The drive letter may be of either case and is kept as written.
  if (!letter || path.size() < 4 || path[1] != u':' || path[2] != u'\\') {
    error = "'" + text + "' is not a path on a drive, as E:\\Music";
    return false;
  }
  return true;
}

// folder "PATH"
bool ParseFolder(const std::vector<Token>& tokens, Profile& p, std::map<std::string, int>& seen,
                 int number, std::string& error) {
  if (tokens.size() != 2) {
    error = "'folder' takes its path alone";
    return false;
  }
  // ParseLine hands over before its own check for repeated keys, because a folder line has no '=',
  // so the check is made here. The head is part of the key, so a folder and a file line with the
  // same path are not taken for duplicates of each other.
  const std::string key = "folder " + tokens[1].s;
  auto it = seen.find(key);
  if (it != seen.end()) {
    error = "'" + key + "' is already set on line " + std::to_string(it->second);
    return false;
  }
  seen[key] = number;
  std::u16string path;
  if (!ParsePath(tokens[1].s, path, error)) return false;
  p.Folder(path);
  return true;
}

// drive LETTER = FREE;  file "PATH" = SIZE | "BYTES"
bool ParseFileSystemValue(const std::vector<Token>& tokens, LineParser& rest, Profile& p,
                          std::string& error) {
  const std::string& head = tokens[0].s;
  const std::string& name = tokens[1].s;
  if (rest.AtEnd() || !(rest.Peek(Token::Word) || rest.Peek(Token::Text))) {
    error = head == "drive" ? "'drive' needs its free space" : "'file' needs its size or bytes";
    return false;
  }
  const Token value = rest.Next();
  if (!rest.AtEnd()) {
    error = "'" + head + "' takes one value";
    return false;
  }
  long long size = 0;
  if (head == "drive") {
    // The cast matters because isalpha and toupper are undefined for negative values, which a char
    // of a non-ASCII letter can have.
    bool letter = name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]));
    if (!letter) {
      error = "'" + name + "' is not a drive letter";
      return false;
    }
    // The free space has to be a bare number; a quoted one is a Text and is refused.
    if (value.type != Token::Word || !ParseSize(value.s, size)) {
      error = "a drive's free space is a number of up to 15 digits";
      return false;
    }
    p.Drive(static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))), size);
    return true;
  }
  std::u16string path;
  if (!ParsePath(name, path, error)) return false;
  // The quotes decide the meaning: = 5 makes a file of five zero bytes, = "5" makes a file with
  // the single character 5.
  if (value.type == Token::Text) {
    p.FileBytes(path, value.s);
  } else if (ParseSize(value.s, size)) {
    p.File(path, size);
  } else {
    error = "a file is its size (up to 15 digits) or its bytes as a quoted text";
    return false;
  }
  return true;
}

bool ParseLine(const std::string& line, Profile& p, std::map<std::string, int>& seen, int number,
               std::string& error) {
  std::vector<Token> tokens;
  if (!Tokenize(line, tokens, error)) return false;
  // Blank lines and lines holding only a comment end up here and set nothing.
  if (tokens.empty()) return true;
  if (tokens[0].type != Token::Word) {
    error = "a line starts with a setting name, 'fixture' or 'handset'";
    return false;
  }
  const std::string head = tokens[0].s;
  std::string key = head;
  // Index of the token that must be '='. It is 1 for a plain setting such as "version = X" and 2
  // when a name stands between, as in "handset NAME = ...".
  size_t eq = 1;
  const bool named = head == "fixture" || head == "handset" || head == "drive" || head == "file" ||
                     head == "operator";
  if (named || head == "folder") {
    // Checks that a second token exists and is a non-empty word or text, which the code below and
    // the helpers rely on when they read tokens[1].
    if (tokens.size() < 2 || (tokens[1].type != Token::Word && tokens[1].type != Token::Text) ||
        tokens[1].s.empty()) {
      error = head == "drive"    ? "'drive' needs its letter"
              : head == "file"   ? "'file' needs its path (quoted)"
              : head == "folder" ? "'folder' needs its path (quoted)"
                                 : "'" + head + "' needs the request it sets (quoted when it "
                                   "holds blanks, '=' or ',')";
      return false;
    }
    if (head == "folder") return ParseFolder(tokens, p, seen, number, error);
    key = head + " " + tokens[1].s;
    eq = 2;
    // Checked while parsing, so a misspelt request is reported with its line instead of becoming a
    // verdict that is not used. Handset keys get no such check.
    if (head == "fixture" && !IsFixtureRequest(tokens[1].s)) {
      error = "'" + tokens[1].s + "' is not a fixture request";
      return false;
    }
    if (head == "operator" && !IsQuestionName(tokens[1].s)) {
      error = "'" + tokens[1].s + "' is not a question the operator knows (" + QuestionNames() + ")";
      return false;
    }
  }
  if (tokens.size() <= eq || tokens[eq].type != Token::Equals) {
    error = "expected '=' after '" + key + "'";
    return false;
  }
  // A key may be set once per text, so that a later line cannot silently undo an earlier one. The
  // value stored is the line number, for the message.
  auto it = seen.find(key);
  if (it != seen.end()) {
    error = "'" + key + "' is already set on line " + std::to_string(it->second);
    return false;
  }
  seen[key] = number;

  // Starts one past the '='. The check above has shown that tokens[eq] exists, so with nothing
  // behind it the range is empty and the parsers report the missing value.
  LineParser rest(std::vector<Token>(tokens.begin() + static_cast<std::ptrdiff_t>(eq) + 1, tokens.end()));
  if (head == "drive" || head == "file") return ParseFileSystemValue(tokens, rest, p, error);
  if (head == "operator") {
    OperatorAnswers answers;
    if (!ParseOperatorAnswers(rest, answers, error)) return false;
    p.operatorAnswers[tokens[1].s] = answers;
    return true;
  }
  if (head == "fixture" || head == "handset") {
    // The finished list replaces whatever the starting profile held under this key; the two are
    // not merged.
    Verdicts v;
    if (!rest.ParseVerdicts(v, error)) return false;
    (head == "fixture" ? p.controller : p.handset)[tokens[1].s] = v;
    return true;
  }

  // Each name here needs its own branch further down. The last branch takes any name left over for
  // an on/off switch and ends in tcard, so a name added only to this list would set the memory
  // card.
  static const char* const settings[] = {
      "version",      "device-id",    "serial-record", "auth",         "tags",
      "sim1",         "sim2",         "tcard",         "charge-after", "bluetooth",
      "camera",       "photo-folder", "photo-scene",   "photo-disturbed", "photo-file",
      "photo-end",    "first-read",   "answer-delay"};
  bool known = false;
  for (const char* s : settings) known = known || head == s;
  if (!known) {
    error = "unknown setting '" + head +
            "' (version, device-id, serial-record, auth, tags, sim1, sim2, tcard, charge-after, "
            "bluetooth, answer-delay, drive, folder, file)";
    return false;
  }
  if (rest.AtEnd() || !(rest.Peek(Token::Word) || rest.Peek(Token::Text))) {
    error = "'" + head + "' needs one word or one quoted text";
    return false;
  }
  // From here on a word and a quoted text are treated alike, so quoting a number or a switch makes
  // no difference.
  std::string value = rest.Next().s;
  if (!rest.AtEnd()) {
    error = "'" + head + "' takes one word or one quoted text; quote a value with blanks";
    return false;
  }
  if (head == "version") {
    p.controllerVersion = value;
  } else if (head == "device-id") {
    p.deviceId = value;
  } else if (head == "serial-record") {
    p.serialRecord = value;
  } else if (head == "charge-after") {
    unsigned long polls = 0;
    // Stored as -1, since a negative count means that the charger is not found however often it is
    // polled.
    if (value == "never") {
      p.chargeAfterPolls = -1;
    } else if (ParseNumber(value, 1000000ul, polls)) {
      p.chargeAfterPolls = static_cast<int>(polls);
    } else {
      error = "'charge-after' is a count of polls, 0 to 1000000, or never";
      return false;
    }
  } else if (head == "photo-folder") {
    std::u16string path;
    if (!ParsePath(value, path, error)) return false;
    p.photoFolder = path;
  } else if (head == "photo-scene") {
    p.photoScene = value;
  } else if (head == "answer-delay") {
    unsigned long ms = 0;
    if (!ParseNumber(value, 3600000ul, ms)) {
      error = "'answer-delay' needs milliseconds, 0 to 3600000";
      return false;
    }
    p.answerDelayMs = static_cast<uint32_t>(ms);
  } else if (head == "photo-disturbed") {
    unsigned long n = 0;
    if (!ParseNumber(value, 1000000ul, n)) {
      error = "'photo-disturbed' is a count of photos, 0 to 1000000";
      return false;
    }
    p.photoDisturbed = static_cast<int>(n);
  } else if (head == "photo-file") {
    // The path is opened as written, so a relative one depends on the working directory and not on
    // where the profile lies. The bytes are read now, and later changes to the file have no
    // effect.
    std::ifstream in(value, std::ios::binary);
    std::string bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file is refused together with an unreadable one, because empty photoBytes means
    // that the camera makes its own photo.
    if (bytes.empty()) {
      error = "'photo-file' " + value + " cannot be read or is empty";
      return false;
    }
    p.photoBytes = bytes;
  } else if (head == "first-read") {
    if (value != "silent" && value != "answered") {
      error = "'first-read' is silent or answered";
      return false;
    }
    p.firstReadSilent = value == "silent";
  } else if (head == "bluetooth") {
    if (value != "found" && value != "none") {
      error = "'bluetooth' is found or none";
      return false;
    }
    p.bluetoothFinds = value == "found";
  } else {
    // The reference binds to the chosen member of the profile, so ParseOnOff writes straight into
    // it. On a bad value it writes nothing.
    bool& flag = head == "auth"        ? p.checkAuth
                 : head == "tags"      ? p.checkTags
                 : head == "sim1"      ? p.sim1
                 : head == "sim2"      ? p.sim2
                 : head == "camera"    ? p.camera
                 : head == "photo-end" ? p.photoEndMarker
                                       : p.tcard;
    if (!ParseOnOff(value, flag)) {
      error = "'" + head + "' is on or off";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseProfile(const std::string& text, Profile& profile, std::string& error) {
  // Starting from the caller's values lets texts be layered: a second text may set a key again, as
  // seen is new for each call. Drives, folders and files are appended to those already there.
  Profile p = profile;
  std::map<std::string, int> seen;
  int number = 0;
  size_t start = 0;
  // The comparison includes the end of the text, so an empty text or one ending in a newline
  // yields a last empty line, which ParseLine accepts. The loop still ends: when no newline is
  // left, end is the text's size and start becomes one more.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    std::string why;
    if (!ParseLine(text.substr(start, end - start), p, seen, number, why)) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    start = end + 1;
  }
  profile = p;
  return true;
}

bool LoadProfileFile(const std::string& path, Profile& profile, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  // Read in binary, so the bytes of quoted texts arrive unchanged and line endings are left to the
  // tokenizer.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!ParseProfile(text, profile, error)) {
    // The message then reads from the outside in: path, line number, reason. The caller's profile
    // is untouched in this case.
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace zvsim
