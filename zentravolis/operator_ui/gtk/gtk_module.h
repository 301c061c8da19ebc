/* The interface between the plug-in and its GTK 3 module (Linux). The
   plug-in loads the module at the first question that needs a window, so
   that a station without desktop libraries loads and runs the plug-in. Plain
   C: the module is a shared object of its own. */
#ifndef ZENTRAVOLIS_GTK_MODULE_H
#define ZENTRAVOLIS_GTK_MODULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_GTK_MODULE_ABI 2
#define ZV_GTK_MODULE_ENTRY "zv_gtk_module_open"
#define ZV_GTK_MODULE_FILE "libZentravolisGtk.so"

/* What the plug-in offers the module; called on the module's own thread. */
typedef struct ZvGtkHost {
  /* A window's answer: 1, 2 or 3, for the answer word `cookie`. */
  void (*answer)(void* cookie, int value);
  /* One line into the run log `run_log_name`. */
  void (*log)(const char* run_log_name, const char* line);
} ZvGtkHost;

/* One request to a window. The title and the question are UTF-8 (the
   plug-in converts its GBK); `text` is the question (kind 0) or the picture
   file's path (kind 1), in the system's own form. */
typedef struct ZvGtkRequest {
  int kind;                  /* 0 the yes/no prompt, 1 the picture question */
  unsigned long parent_xid;  /* the host's X11 window; 0 none */
  unsigned int bk_color;     /* 0x00BBGGRR; 0 the standard look */
  const char* title;         /* used when the window is made */
  const char* text;
  const char* run_log_name;
  void* cookie;              /* passed back with the answer */
} ZvGtkRequest;

typedef struct ZvGtkModule {
  int abi;
  /* Makes the window of request->kind (the first time) or updates it, and
     shows it, on the module's user-interface thread; returns once that is
     done. 0, or -1 with the reason in `why` (a picture that does not decode
     is not shown). Paths are in the system's own form. */
  int (*show)(const ZvGtkRequest* request, char* why, size_t why_size);
  /* Draws the picture file `path` stretched into (0, 0)-(width, height) of
     the cairo context `cairo`. 0, or E_FAIL (0x80004005). */
  long (*show_pic)(const char* path, void* cairo, int width, int height);
} ZvGtkModule;

typedef const ZvGtkModule* (*ZvGtkModuleOpen)(const ZvGtkHost* host);

#ifdef __cplusplus
}
#endif

#endif
