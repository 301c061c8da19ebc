// What a test station calls. The C exports use the C calling convention
// (cdecl) and undecorated names; CSerialPort follows the compiler's C++ ABI.
#pragma once

#include "exports/zv_api.h"
#include "host/host_library.h"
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

// Every byte written to (direction 0) or read from (1) a port of the
// plug-in: its COM number, the serial path RTS selects (1 the fixture
// controller, 0 the handset), the bytes and the millisecond tick. Runs inside
// the plug-in's read or write, on its thread: copy and return. Null stops.
typedef void(ZV_CALL* LineTraceCallback)(void* context, int port, int direction, int path,
                                          const char* bytes, int length, unsigned int tick);
ZV_API void ZV_CALL ComPortSetTrace(LineTraceCallback callback, void* context);

#ifndef _WIN32
// Linux: COMn opens `path` instead of /dev/ttyS{n-1}. 0, or -1 for a port
// outside 0..127 or a null or empty path.
ZV_API int ZV_CALL ComPortSetDevice(int port, const char* path);
#endif
}
