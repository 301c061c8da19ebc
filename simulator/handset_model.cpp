#include "handset_model.h"

namespace zvsim {
namespace {

const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

bool HandsetModel::OwnAnswer(const std::string& line, std::string& reply) {
  if (line == "AT") {
    reply = kOk;
    return true;
  }
  static const std::string egmr = "AT+EGMR=";
  if (line.compare(0, egmr.size(), egmr) == 0) {
    // Operation, record number, then for a write the quoted record.
    std::string args = line.substr(egmr.size());
    size_t c1 = args.find(',');
    size_t c2 = c1 == std::string::npos ? std::string::npos : args.find(',', c1 + 1);
    std::string op = Trim(args.substr(0, c1));
    std::string id = c1 == std::string::npos
                         ? ""
                         : Trim(args.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1));
    reply = kError;
    if (op == "0" && id == "5" && c2 == std::string::npos) {
      reply = "\r\n+EGMR: \"" + record_ + "\"\r\n" + kOk;
    } else if (op == "1" && id == "5" && c2 != std::string::npos) {
      std::string data = Trim(args.substr(c2 + 1));
      if (data.size() >= 2 && data.front() == '"' && data.back() == '"') {
        record_ = data.substr(1, data.size() - 2);
        writes_.push_back(record_);
        reply = kOk;
      }
    }
    return true;
  }
  return false;
}

Reply HandsetModel::Answer(const std::string& line) {
  if (line.empty()) return Reply::None();
  const Verdict* v = nullptr;
  if (book_.Has(profile_.handset, line)) {
    v = book_.Next(profile_.handset, line);
  } else {
    size_t quote = line.find('"');
    if (quote != std::string::npos) v = book_.Next(profile_.handset, line.substr(0, quote));
  }
  std::string own;
  if (!v) {
    if (!OwnAnswer(line, own)) own = kError;
    return Reply::Bytes(own);
  }
  switch (v->kind) {
    case Verdict::Kind::Pass:
      if (!OwnAnswer(line, own)) own = kOk;
      if (!v->text.empty()) own = "\r\n" + v->text + "\r\n" + kOk;
      return Reply::Bytes(own, v->delayMs);
    case Verdict::Kind::Fail:
      return Reply::Bytes(v->code == 0 ? std::string(kError)
                                       : "\r\n+CME ERROR: " + std::to_string(v->code) + "\r\n",
                          v->delayMs);
    case Verdict::Kind::Raw:
      return Reply::Bytes(v->raw, v->delayMs);
    case Verdict::Kind::Silent:
      break;
  }
  return Reply::None();
}

}  // namespace zvsim
