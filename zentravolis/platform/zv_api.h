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
