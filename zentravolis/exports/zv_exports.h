/* The plug-in's C exports for whoever calls them: declared for a program
   that links the library, and as function types (the name followed by _Fn,
   e.g. AT_CMD_Fn) for a program that loads it at run time. Plain C; the
   list is export_list.h. */
#ifndef ZV_EXPORTS_H
#define ZV_EXPORTS_H

#include "platform/zv_api.h"
#include "platform/zv_station.h"

#if defined(_WIN32)
#define ZV_SHIPS_ALL(x) x
#define ZV_SHIPS_WINDOWS(x) x
#define ZV_SHIPS_LINUX(x)
#else
#define ZV_SHIPS_ALL(x) x
#define ZV_SHIPS_WINDOWS(x)
#define ZV_SHIPS_LINUX(x) x
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The types on every platform, so that one program can ask for an export
   that only some platforms ship; the declarations where it ships. */
#define ZV_EXPORT(where, result, name, params)   \
  typedef result(ZV_CALL* name##_Fn) params; \
  ZV_SHIPS_##where(ZV_API result ZV_CALL name params;)
#include "exports/export_list.h"
#undef ZV_EXPORT

#ifdef __cplusplus
}
#endif

#endif /* ZV_EXPORTS_H */
