// What a test station calls. The C exports use the C calling convention
// (cdecl) and undecorated names; CSerialPort follows the compiler's C++ ABI.
#pragma once

#include "exports/zv_api.h"
#include "host/host_library.h"
#include "operator_ui/operator_ui.h"
#include "transport/serial_port.h"

extern "C" {

// Runs the test item that `params` describes; its result code, 0 for an item
// not tested, -1 for a set-up or configuration failure. The callback and
// context of the first call whose set-up passes serve every later message.
ZV_API int ZV_CALL AT_MMI_TEST(const char* params, MsgCallback callback, void* context);

ZV_API int ZV_CALL ComPortOpen(int port, int baud);
ZV_API int ZV_CALL ComPortClose(int port);
ZV_API int ZV_CALL ComPortOpen_Ex(const char* params, MsgCallback callback, void* context);
ZV_API int ZV_CALL ComPortClose_Ex(const char* params, MsgCallback callback, void* context);

// `reply` must hold 81,920 bytes: the whole accumulated reply is copied.
ZV_API int ZV_CALL AT_CMD(int port, const char* command, char* reply, unsigned int timeoutMs);
ZV_API int ZV_CALL AT_CMD_Ex(const char* params, MsgCallback callback, void* context);
// `out` must hold strlen(reply) + 1 bytes. Always 0.
ZV_API int ZV_CALL AT_Parse(const char* reply, char* out);

// OperatorSetHandler(handler, context) (declared in operator_ui/operator_ui.h,
// both systems): from then on the plug-in's operator questions go to
// `handler` on the asking thread instead of its windows: kind 0 with the
// yes/no question (GBK), kind 1 with the path of the picture to judge. The
// handler returns 1 (yes, success), 2 (no, failure) or 3 (closed); any other
// value counts as 3, and only 1 passes an item. A null handler puts the
// windows back.

#ifndef _WIN32
// Linux: COMn opens `path` instead of /dev/ttyS{n-1}. 0, or -1 for a port
// outside 0..127 or a null or empty path.
ZV_API int ZV_CALL ComPortSetDevice(int port, const char* path);
#endif
}
