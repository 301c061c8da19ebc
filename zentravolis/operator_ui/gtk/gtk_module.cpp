// The operator windows on Linux, in GTK 3. GTK must be used from one thread
// only, so one user-interface thread of this module owns both windows: it
// opens the display, makes each window at its first request and runs the
// main loop for the rest of the process. Request threads hand their work to
// it and wait until it is done.
//
// Sizes are those of the dialog templates at two pixels per dialog unit.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "operator_ui/gtk/gtk_module.h"

namespace {

constexpr long kFailed = static_cast<long>(0x80004005UL);
constexpr int kPictureWidth = 352;
constexpr int kPictureHeight = 288;

const ZvGtkHost* host = nullptr;

struct OperatorWindow {
  int kind = 0;
  GtkWidget* window = nullptr;
  GtkWidget* firstButton = nullptr;
  GtkWidget* area = nullptr;       // the question's text, or the picture
  GtkCssProvider* colour = nullptr;
  GdkWindow* parent = nullptr;
  gchar* text = nullptr;           // UTF-8 question, or the picture's path
  gchar* runLogName = nullptr;
  void* cookie = nullptr;
};
// Touched on the user-interface thread only.
OperatorWindow* windows[2] = {nullptr, nullptr};

// The user-interface thread and its start.
GMutex startLock;
GCond startChanged;
enum class UiState { kNone, kStarting, kRunning };
UiState uiState = UiState::kNone;
gchar* uiFailure = nullptr;

gchar* Copy(const char* text) { return g_utf8_make_valid(text ? text : "", -1); }

void Log(const OperatorWindow* w, const char* line) {
  if (host && host->log) host->log(w->runLogName ? w->runLogName : "", line);
}

void Answer(OperatorWindow* w, int value) {
  gtk_widget_hide(w->window);
  if (host && host->answer) host->answer(w->cookie, value);
}

void OnFirst(GtkButton*, gpointer data) { Answer(static_cast<OperatorWindow*>(data), 1); }
void OnSecond(GtkButton*, gpointer data) { Answer(static_cast<OperatorWindow*>(data), 2); }

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  Answer(static_cast<OperatorWindow*>(data), 3);
  return TRUE;  // only hidden: the window serves the next question too
}

// The dialog keys: Escape is the second button; Enter presses the button
// that has the focus, else the default one, at once (a button's own
// activation would wait for the key's release under a keyboard grab); Tab
// moves the focus as usual.
gboolean OnKey(GtkWidget* window, GdkEventKey* event, gpointer data) {
  OperatorWindow* w = static_cast<OperatorWindow*>(data);
  switch (event->keyval) {
    case GDK_KEY_Escape:
      Answer(w, 2);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: {
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
      gtk_button_clicked(GTK_BUTTON(focus && GTK_IS_BUTTON(focus) ? focus : w->firstButton));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// The question: drawn once from the top-left corner, in one line, in the
// widget's font and text colour, cut by the widget's right edge.
gboolean DrawQuestion(GtkWidget* widget, cairo_t* cr, gpointer data) {
  OperatorWindow* w = static_cast<OperatorWindow*>(data);
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, w->text ? w->text : "");
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  GdkRGBA colour;
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  return TRUE;
}

long ShowPicture(const char* path, void* target, int width, int height) {
  cairo_t* cr = static_cast<cairo_t*>(target);
  if (!path || !*path || !cr || width <= 0 || height <= 0) return kFailed;
  GError* error = nullptr;
  // Read and decoded again on every paint; squeezed, not kept in aspect.
  GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_scale(path, width, height, FALSE, &error);
  if (!picture) {
    g_clear_error(&error);
    return kFailed;
  }
  cairo_save(cr);
  gdk_cairo_set_source_pixbuf(cr, picture, 0, 0);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
  g_object_unref(picture);
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS ? 0 : kFailed;
}

gboolean DrawPicture(GtkWidget*, cairo_t* cr, gpointer data) {
  OperatorWindow* w = static_cast<OperatorWindow*>(data);
  Log(w, "Before invoke ShowPic fuction");
  ShowPicture(w->text, cr, kPictureWidth, kPictureHeight);
  Log(w, "After invoke ShowPic fuction");
  return TRUE;
}

void SetColour(OperatorWindow* w, unsigned int value) {
  GtkStyleContext* style = gtk_widget_get_style_context(w->window);
  if (w->colour) {
    gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(w->colour));
    g_clear_object(&w->colour);
  }
  if (value == 0) return;  // the standard look
  gchar* css = g_strdup_printf("window { background-color: rgb(%u, %u, %u); background-image: none; }",
                               value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
  w->colour = gtk_css_provider_new();
  gtk_css_provider_load_from_data(w->colour, css, -1, nullptr);
  g_free(css);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(w->colour),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void SetParent(OperatorWindow* w, unsigned long xid) {
  if (xid == 0) return;
  GdkDisplay* display = gtk_widget_get_display(w->window);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  // Only a window that exists becomes the parent.
  w->parent = gdk_x11_window_foreign_new_for_display(display, static_cast<::Window>(xid));
  if (w->parent) gdk_window_set_transient_for(gtk_widget_get_window(w->window), w->parent);
}

GtkWidget* AddButton(GtkWidget* fixed, const char* label, int x, int y, int width,
                     GCallback handler, OperatorWindow* w) {
  GtkWidget* button = gtk_button_new_with_label(label);
  gtk_widget_set_size_request(button, width, 28);
  gtk_fixed_put(GTK_FIXED(fixed), button, x, y);
  g_signal_connect(button, "clicked", handler, w);
  return button;
}

OperatorWindow* Make(const ZvGtkRequest* r) {
  OperatorWindow* w = new OperatorWindow();
  w->kind = r->kind;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gchar* title = Copy(r->title);
  gtk_window_set_title(GTK_WINDOW(w->window), title);
  g_free(title);
  gtk_window_set_resizable(GTK_WINDOW(w->window), FALSE);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(w->window), fixed);
  w->area = gtk_drawing_area_new();
  if (r->kind == 0) {
    gtk_widget_set_size_request(fixed, 374, 176);
    gtk_widget_set_size_request(w->area, 296, 28);
    gtk_fixed_put(GTK_FIXED(fixed), w->area, 38, 40);
    g_signal_connect(w->area, "draw", G_CALLBACK(DrawQuestion), w);
    w->firstButton = AddButton(fixed, "是", 48, 116, 100, G_CALLBACK(OnFirst), w);
    AddButton(fixed, "否", 224, 114, 100, G_CALLBACK(OnSecond), w);
  } else {
    gtk_widget_set_size_request(fixed, kPictureWidth, 330);
    gtk_widget_set_size_request(w->area, kPictureWidth, kPictureHeight);
    gtk_fixed_put(GTK_FIXED(fixed), w->area, 0, 0);
    g_signal_connect(w->area, "draw", G_CALLBACK(DrawPicture), w);
    w->firstButton = AddButton(fixed, "成功", 44, 294, 86, G_CALLBACK(OnFirst), w);
    AddButton(fixed, "失败", 218, 294, 86, G_CALLBACK(OnSecond), w);
  }
  gtk_widget_set_can_default(w->firstButton, TRUE);
  gtk_window_set_default(GTK_WINDOW(w->window), w->firstButton);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(OnDelete), w);
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(OnKey), w);
  gtk_widget_show_all(fixed);
  gtk_widget_realize(w->window);
  SetParent(w, r->parent_xid);
  return w;
}

struct Job {
  const ZvGtkRequest* request;
  GMutex lock;
  GCond finished;
  bool done = false;
  gchar* refusal = nullptr;  // why the window was not shown
};

// A picture that does not decode is never put before the operator: an
// empty area could be passed as a photo.
gchar* PictureRefusal(const char* path) {
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(path ? path : "", &error);
  if (picture) {
    g_object_unref(picture);
    return nullptr;
  }
  gchar* why = g_strdup_printf("the picture cannot be shown: %s",
                               error && error->message ? error->message : "not a picture");
  g_clear_error(&error);
  return why;
}

void Finish(Job* job) {
  g_mutex_lock(&job->lock);
  job->done = true;
  g_cond_signal(&job->finished);
  g_mutex_unlock(&job->lock);
}

gboolean RunJob(gpointer data) {
  Job* job = static_cast<Job*>(data);
  const ZvGtkRequest* r = job->request;
  if (r->kind == 1 && (job->refusal = PictureRefusal(r->text))) {
    Finish(job);
    return G_SOURCE_REMOVE;
  }
  OperatorWindow*& w = windows[r->kind];
  if (!w) w = Make(r);
  g_free(w->text);
  g_free(w->runLogName);
  w->text = r->kind == 0 ? Copy(r->text) : g_strdup(r->text ? r->text : "");
  w->runLogName = g_strdup(r->run_log_name ? r->run_log_name : "");
  w->cookie = r->cookie;
  SetColour(w, r->bk_color);
  gtk_widget_queue_draw(w->window);
  gtk_widget_show(w->window);
  gtk_window_present(GTK_WINDOW(w->window));
  gtk_widget_grab_focus(w->firstButton);
  Finish(job);
  return G_SOURCE_REMOVE;
}

gpointer UiThread(gpointer) {
  // The host's window reference is an X11 window id.
  gdk_set_allowed_backends("x11,*");
  bool opened = gtk_init_check(nullptr, nullptr);
  g_mutex_lock(&startLock);
  if (opened) {
    uiState = UiState::kRunning;
  } else {
    const char* display = g_getenv("DISPLAY");
    uiFailure = g_strdup_printf("no display could be opened (DISPLAY is %s)",
                                display && *display ? display : "not set");
    uiState = UiState::kNone;
  }
  g_cond_broadcast(&startChanged);
  g_mutex_unlock(&startLock);
  if (opened) gtk_main();  // never quits: the windows serve until the process ends
  return nullptr;
}

bool EnsureUiThread(char* why, size_t whySize) {
  g_mutex_lock(&startLock);
  if (uiState == UiState::kNone) {
    g_clear_pointer(&uiFailure, g_free);
    uiState = UiState::kStarting;
    GError* error = nullptr;
    GThread* thread = g_thread_try_new("zv-operator-ui", UiThread, nullptr, &error);
    if (!thread) {
      uiFailure = g_strdup_printf("the window thread could not start: %s", error->message);
      g_clear_error(&error);
      uiState = UiState::kNone;
    } else {
      g_thread_unref(thread);
    }
  }
  while (uiState == UiState::kStarting) g_cond_wait(&startChanged, &startLock);
  bool running = uiState == UiState::kRunning;
  if (!running) std::snprintf(why, whySize, "%s", uiFailure ? uiFailure : "no display");
  g_mutex_unlock(&startLock);
  return running;
}

int Show(const ZvGtkRequest* request, char* why, size_t whySize) {
  if (!request || request->kind < 0 || request->kind > 1) {
    std::snprintf(why, whySize, "no such window");
    return -1;
  }
  if (!EnsureUiThread(why, whySize)) return -1;
  Job job;
  job.request = request;
  g_mutex_init(&job.lock);
  g_cond_init(&job.finished);
  // Always through the main loop: the user-interface thread alone runs GTK.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunJob, &job, nullptr);
  g_mutex_lock(&job.lock);
  while (!job.done) g_cond_wait(&job.finished, &job.lock);
  g_mutex_unlock(&job.lock);
  g_cond_clear(&job.finished);
  g_mutex_clear(&job.lock);
  if (job.refusal) {
    std::snprintf(why, whySize, "%s", job.refusal);
    g_free(job.refusal);
    return -1;
  }
  return 0;
}

const ZvGtkModule module = {ZV_GTK_MODULE_ABI, Show, ShowPicture};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ZvGtkModule* zv_gtk_module_open(
    const ZvGtkHost* h) {
  host = h;
  return &module;
}
