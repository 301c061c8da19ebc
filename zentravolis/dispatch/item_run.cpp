/*
 * Binds a test id to its catalogue entry once, at construction, and hands the handler a fresh
 * argument set on each Run, whose code and result text go back to the caller.
 */
#include "dispatch/item_run.h"

namespace dispatch {

using namespace kinds;

namespace {
// DisplayName and CommandText return null for an unknown id, and a std::string must not be built
// from null.
std::string OrEmpty(const char* text) { return text ? text : ""; }
}  // namespace

CTestItem::CTestItem(int testId, int timeoutMs, const char* params, int window)
    : name_(OrEmpty(DisplayName(testId))),
      command_(OrEmpty(CommandText(testId))),
      timeoutMs_(timeoutMs),
      params_(OrEmpty(params)),
      window_(window),
      subCamera_(testId == kSecondaryCameraManualId || testId == kSecondaryCameraAutoId),
      handler_(Handler(testId)) {}

TestResult CTestItem::Run(ItemContext& context, std::string& resultText) const {
  CTestArgs args;
  args.name = name_;
  args.command = command_;
  args.params = params_;
  args.timeoutMs = timeoutMs_;
  args.window = window_;
  args.subCamera = subCamera_;
  // An id outside the catalogue has no handler; it must not look like a pass.
  if (!handler_) return NotAvailableItem(context, args, resultText);
  return handler_(context, args, resultText);
}

}  // namespace dispatch
