// How the plug-in's exported names are marked, and the shape of the
// station's message callback. Plain C, for host programs too.
#pragma once

#if defined(_WIN32)
#if defined(ZV_BUILDING_PLUGIN)
#define ZV_API __declspec(dllexport)
#else
#define ZV_API __declspec(dllimport)
#endif
#define ZV_CALL __cdecl
#define ZV_CALLBACK WINAPI
#else
#define ZV_API __attribute__((visibility("default")))
#define ZV_CALL
#define ZV_CALLBACK
#endif

/* The station's message callback: (context, text), nothing returned. */
typedef void(ZV_CALL* ZvMsgCallback)(void* context, const char* text);

/* The line trace's callback: the COM number, 0 written / 1 read, the serial
   path RTS selects (1 the fixture controller, 0 the handset), the bytes and
   the millisecond tick. It runs inside the plug-in's read or write, on its
   thread: copy and return. */
typedef void(ZV_CALL* ZvLineTraceCallback)(void* context, int port, int direction, int path,
                                           const char* bytes, int length, unsigned int tick);

/* A host's answerer of the operator's questions (OperatorSetHandler). `kind`
   0: `text` is the yes/no question (GBK); kind 1: `text` is the path of the
   picture to judge. Returns 1 (yes / success), 2 (no / failure) or 3
   (closed); any other value counts as 3. */
typedef int (*OperatorHandler)(void* context, int kind, const char* text);
