// The fixture controller's failure reply: its status block and its text.
// Whatever it sends, a reply that says "ERROR" is never a pass, the parsed
// fields follow the block (all empty without a "NO." marker, no mask
// without a value length), and the text is a quoted segment of the reply.
// Then the same bytes as the controller's answer on an in-memory port: an
// item passes only where the first whole line that decides (up to the first
// NUL) is a pass, and the judge gives the same verdict byte by byte as whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dispatch/plugin_state.h"
#include "fixture/fixture_protocol.h"
#include "platform/platform.h"
#include "platform/virtual_io.h"
#include "transport/command_transaction.h"
#include "transport/port_table.h"

namespace {

class Controller : public plat::MemDevice {
 public:
  std::string answer;
  void OnWrite(plat::MemLine& line, const std::string&) override { line.Send(answer, 10); }
};

struct OpenControllerPort {
  Controller controller;
  OpenControllerPort() {
    plat::UseVirtualClock(1000);
    plat::RegisterMemPort(5)->SetDevice(&controller);
    transport::ComPortOpen(5, 115200);
    transport::SetControllerPort(5);
  }
};

// The first whole line of `text` that decides, as the fixture's replies are judged.
int FirstDecidingLine(const std::string& text) {
  size_t start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    const int v =
        transport::JudgeReplyLine(text.data() + start, end - start, transport::ReplyForm::Fixture);
    if (v != transport::kNoVerdict) return v;
    start = end + 2;
  }
  return transport::kNoVerdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OpenControllerPort port;
  const std::string text(reinterpret_cast<const char*>(data), size);

  fixture::FixtureReply reply;
  if (fixture::FailureReplyResult(text, reply) == kinds::TR_OK) std::abort();
  if (text.find("NO.") == std::string::npos &&
      (reply.Code || reply.ValueLength || reply.Value || !reply.Text.empty()))
    std::abort();
  if (reply.ValueLength == 0 && reply.Value != 0) std::abort();
  if (!reply.Text.empty() &&
      (reply.Text.size() < 2 || reply.Text.front() != '"' || reply.Text.back() != '"' ||
       text.find(reply.Text) == std::string::npos))
    std::abort();

  const std::string visible = text.c_str();  // a NUL hides what follows it
  transport::ReplyJudge whole(transport::ReplyForm::Fixture), drip(transport::ReplyForm::Fixture);
  const int once = whole.Look(visible.data(), visible.size());
  int verdict = transport::kNoVerdict;
  for (size_t n = 1; n <= visible.size() && verdict == transport::kNoVerdict; ++n)
    verdict = drip.Look(visible.data(), n);
  if (verdict != once || once != FirstDecidingLine(visible)) std::abort();

  port.controller.answer = text;
  kinds::CTestArgs args;
  args.command = "HW@MIC";
  args.timeoutMs = 300;
  const kinds::TestResult result =
      fixture::ExchangeFixtureCommand(dispatch::ItemServices(), args, reply);
  if (result == kinds::TR_OK && once != transport::AT_OK) std::abort();
  if (once == transport::AT_ERROR && result == kinds::TR_OK) std::abort();
  plat::Sleep(transport::kSettleMaxMs);  // the next input starts on a quiet line
  return 0;
}
