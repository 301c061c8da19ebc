// The thin export entry functions.
#include "exports/zentravolis.h"

#include <cstring>

#include "dispatch/dispatcher.h"
#include "operator_ui/operator_ui.h"
#include "platform/line_trace.h"
#include "platform/platform.h"
#include "transport/transport.h"

extern "C" {

// Plain C entry points that hold no state of their own: each hands its arguments to dispatch,
// transport, operator_ui or plat, and what little work is done here fits the C signatures to those
// calls, by supplying buffer sizes the caller cannot pass or turning a bool into a status code.
int ZV_CALL AT_MMI_TEST(const char* params, MsgCallback callback, void* context) {
  return dispatch::RunMmiTest(params, callback, context);
}

int ZV_CALL ComPortOpen(int port, int baud) { return transport::ComPortOpen(port, baud); }
int ZV_CALL ComPortClose(int port) { return transport::ComPortClose(port); }

int ZV_CALL ComPortOpen_Ex(const char* params, MsgCallback callback, void* context) {
  return transport::ComPortOpenEx(params, callback, context);
}

int ZV_CALL ComPortClose_Ex(const char* params, MsgCallback callback, void* context) {
  return transport::ComPortCloseEx(params, callback, context);
}

int ZV_CALL AT_CMD(int port, const char* command, char* reply, unsigned int timeoutMs) {
  // The C signature has no size for the reply, so this states one for the caller, whose buffer
  // must really be that large.
  return transport::AtCommandAnyText(port, command, reply, transport::kAtWorkBufferSize, timeoutMs);
}

int ZV_CALL AT_CMD_Ex(const char* params, MsgCallback callback, void* context) {
  return transport::AtCommandEx(params, callback, context);
}

int ZV_CALL AT_Parse(const char* reply, char* out) {
  // The output size comes from the input: "OK" gives 2 + 1 = 3 bytes, and a null reply gives 1,
  // without strlen seeing the null.
  transport::AtParse(reply, out, (reply ? std::strlen(reply) : 0) + 1);
  return 0;
}

void ZV_CALL OperatorSetHandler(OperatorHandler handler, void* context) {
  operator_ui::SetOperatorHandler(handler, context);
}

void ZV_CALL ComPortSetTrace(ZvLineTraceCallback callback, void* context) {
  plat::SetLineTrace(callback, context);
}

void ZV_CALL OutcomeSetObserver(ZvOutcomeObserver observer, void* context) {
  dispatch::SetOutcomeObserver(observer, context);
}

#ifndef _WIN32
int ZV_CALL ComPortSetDevice(int port, const char* path) {
  return plat::SetComDevice(port, path) ? 0 : -1;
}
#endif
}
