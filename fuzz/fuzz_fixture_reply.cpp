// The fixture controller's failure reply: its status block and its text.
// Whatever it sends, a reply that says "ERROR" is never a pass, the parsed
// fields follow the block (all empty without a "NO." marker, no mask
// without a value length), and the text is a quoted segment of the reply.
// Then the same bytes as the controller's answer on an in-memory port: an
// item never passes on a kept reply that carries "ERROR" and a status block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dispatch/plugin_state.h"
#include "fixture/fixture_protocol.h"
#include "platform/platform.h"
#include "platform/test_support.h"
#include "transport/command_transaction.h"
#include "transport/port_table.h"

namespace {

class Controller : public plat::MemDevice {
 public:
  std::string answer;
  void OnWrite(plat::MemLine& line, const std::string&) override { line.Send(answer, 10); }
};

struct Bench {
  Controller controller;
  Bench() {
    plat::UseVirtualClock(1000);
    plat::RegisterMemPort(5)->SetDevice(&controller);
    transport::ComPortOpen(5, 115200);
    transport::SetControllerPort(5);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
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

  // What the exchange keeps: the text up to its first NUL, at most 511 bytes.
  bench.controller.answer = text;
  kinds::CTestArgs args;
  args.command = "HW@MIC";
  args.timeoutMs = 300;
  const kinds::TestResult result =
      fixture::ExchangeFixtureCommand(dispatch::ItemServices(), args, reply);
  const std::string kept = std::string(text.c_str()).substr(0, fixture::kFixtureReplySize - 1);
  if (result == kinds::TR_OK && fixture::IsFailureReply(kept.c_str())) std::abort();
  plat::Sleep(transport::kSettleMaxMs);  // the next input starts on a quiet line
  return 0;
}
