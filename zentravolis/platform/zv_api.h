// How the plug-in's exported names are marked.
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
