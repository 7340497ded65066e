#include "UIEngine/EngineWindow.h"
#include "UIEngine/VideoControl.h"
#include "Utils/ThreadAffinity.h"

#include "Mootline/Posting.h"
#include "UIEngine/Cesu.h"
#include "UIEngine/FileDialogs.h"
#include "UIEngine/Icons.h"
#include "UIEngine/MediaVars.h"
#include "UIEngine/Request.h"
#include "UIEngine/WebAddress.h"
#include "UIEngine/WindowPlacement.h"
#include "UIValue/TextConvert.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace sciter {
namespace engine {

// The script text that startDocument() runs in each new VM, after the natives are installed and
// before any script of the document.
extern const char* const kPrelude; // Prelude.js

namespace {

// Maps top-level widgets to their window objects. An entry is made near the end of the constructor
// and erased in onDestroyed(), so a lookup after destruction gives null although the object itself
// lives until the next idle call.
std::unordered_map<GtkWidget*, EngineWindow*>& registry() {
  static std::unordered_map<GtkWidget*, EngineWindow*> r;
  return r;
}

// The flag guards the plain thread id below: the id is written first and the flag is then stored
// with release order, so a thread that reads true with acquire order also sees the id.
std::atomic<bool> g_threadKnown{false};
std::thread::id g_engineThread;

std::string u8(const value& v) {
  return json::to_string(v);
}

bool startsWith(const std::string& s, const char* p) {
  return s.compare(0, std::strlen(p), p) == 0;
}

// Names checked here end up in the HTML text that rebuild() serialises, so a space, a quote or an
// angle bracket would change the markup. At most 64 characters. With tag set, "my-row" passes
// while "a:b" and "--x" fail; without it "_x", "data-id" and "xlink:href" pass too. Style property
// names are checked with the stricter tag form.
bool validName(const std::string& n, bool tag) {
  if (n.empty() || n.size() > 64) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool ok = letter || (i > 0 && ((c >= '0' && c <= '9') || c == '-' ||
                                   (!tag && (c == '_' || c == ':' || c == '.'))));
    if (!tag && i == 0 && (c == '_' || c == ':')) ok = true;
    if (!ok) return false;
  }
  return true;
}

// Parses "a: b; c: d" into ordered declarations.
std::vector<std::pair<std::string, std::string>> parseDeclarations(const std::string& s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  // Cuts at each semicolon, then at the first colon of the piece, so "color: red;; width:5px"
  // gives (color, red) and (width, 5px). The empty piece has no colon and is dropped, as is one
  // with an empty name. The order is kept because later declarations win in CSS.
  while (i < s.size()) {
    size_t semi = s.find(';', i);
    if (semi == std::string::npos) semi = s.size();
    std::string decl = s.substr(i, semi - i);
    size_t colon = decl.find(':');
    if (colon != std::string::npos) {
      auto trim = [](std::string t) {
        size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
        // A text of blanks only gives npos for both searches; the test keeps npos out of substr(),
        // which would throw.
        return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
      };
      std::string name = trim(decl.substr(0, colon)), val = trim(decl.substr(colon + 1));
      if (!name.empty()) out.emplace_back(name, val);
    }
    i = semi + 1;
  }
  return out;
}

// TRUE ends the draw signal here: onDraw() has painted the whole clip, background included.
gboolean onDrawSignal(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<EngineWindow*>(self)->onDraw(cr);
  return TRUE;
}
void onSizeSignal(GtkWidget*, GdkRectangle* a, gpointer self) {
  static_cast<EngineWindow*>(self)->onSize(a->width, a->height);
}
// The result decides whether GTK goes on: TRUE, when onKey() found a taker, keeps the key from
// GtkWindow's own key handling.
gboolean onKeySignal(GtkWidget*, GdkEventKey* e, gpointer self) {
  return static_cast<EngineWindow*>(self)->onKey(e->keyval, e->type == GDK_KEY_PRESS, e->state);
}
gboolean onFocusSignal(GtkWidget*, GdkEventFocus* e, gpointer self) {
  static_cast<EngineWindow*>(self)->onFocusChange(e->in != 0);
  return FALSE;
}
gboolean onButtonSignal(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<EngineWindow*>(self);
  const int x = static_cast<int>(e->x), y = static_cast<int>(e->y);
  const int rx = static_cast<int>(e->x_root), ry = static_cast<int>(e->y_root);
  // A double press comes as two presses and a GDK_2BUTTON_PRESS: the
  // presses press, the double one makes the next release a double click.
  if (e->type == GDK_BUTTON_PRESS) w->onButton(x, y, e->button, rx, ry, e->state);
  if (e->type == GDK_2BUTTON_PRESS) w->onDoublePress(e->button);
  if (e->type == GDK_3BUTTON_PRESS) w->onTriplePress(e->button);
  if (e->type == GDK_BUTTON_RELEASE) w->onRelease(x, y, e->button, rx, ry);
  return FALSE;
}
gboolean onLeaveSignal(GtkWidget*, GdkEventCrossing* e, gpointer self) {
  // A grab moving the pointer's events elsewhere is no leave of the page.
  if (e->mode == GDK_CROSSING_NORMAL) static_cast<EngineWindow*>(self)->onPointerLeft();
  return FALSE;
}
gboolean onQueryTooltipSignal(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tip,
                              gpointer self) {
  // For a tooltip asked for by keyboard GTK gives no meaningful pointer position, so there is no
  // element to look up.
  if (keyboard) return FALSE;
  return static_cast<EngineWindow*>(self)->tooltip(x, y, tip);
}
gboolean onMotionSignal(GtkWidget*, GdkEventMotion* e, gpointer self) {
  unsigned button = 0;
  // The state mask may hold several buttons, while the event carries one number. The lowest wins:
  // with the left and right buttons both held the scripts see 1. Zero means that no button is
  // held.
  if (e->state & GDK_BUTTON1_MASK)
    button = 1;
  else if (e->state & GDK_BUTTON2_MASK)
    button = 2;
  else if (e->state & GDK_BUTTON3_MASK)
    button = 3;
  static_cast<EngineWindow*>(self)->onPointer("mousemove", static_cast<int>(e->x),
                                              static_cast<int>(e->y), static_cast<int>(e->x_root),
                                              static_cast<int>(e->y_root), button);
  return FALSE;
}
gboolean onScrollSignal(GtkWidget*, GdkEventScroll* e, gpointer self) {
  double dx = 0, dy = 0;
  switch (e->direction) {
  case GDK_SCROLL_UP:
    dy = -1;
    break;
  case GDK_SCROLL_DOWN:
    dy = 1;
    break;
  case GDK_SCROLL_LEFT:
    dx = -1;
    break;
  case GDK_SCROLL_RIGHT:
    dx = 1;
    break;
  default:
    // The area asks for smooth scrolling as well, whose events carry fractional deltas instead of
    // a direction. One with both deltas zero moves nothing and is dropped below.
    gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy);
    break;
  }
  if (dx == 0 && dy == 0) return FALSE;
  static_cast<EngineWindow*>(self)->onPointer("wheel", static_cast<int>(e->x),
                                              static_cast<int>(e->y), static_cast<int>(e->x_root),
                                              static_cast<int>(e->y_root), 0, dx, dy);
  return FALSE;
}
void onDestroySignal(GtkWidget*, gpointer self) {
  static_cast<EngineWindow*>(self)->onDestroyed();
}
// Runs when the window is moved or resized. FALSE lets GtkWindow handle the configure event too,
// which it needs to follow its own size.
gboolean onConfigureSignal(GtkWidget*, GdkEventConfigure*, gpointer self) {
  static_cast<EngineWindow*>(self)->replaceWindowed();
  return FALSE;
}
// FALSE lets the close request go on to GTK's default, which destroys the window and so leads to
// onDestroyed(), unless another handler of the signal stops it.
gboolean onDeleteSignal(GtkWidget*, GdkEvent*, gpointer) {
  return FALSE;
}

// The process-wide settings for windows without their own.
struct Globals {
  DebugOutputProc output = nullptr;
  void* outputParam = nullptr;
  uintptr_t features = 0;
  size_t imageCacheSize = 64;
  std::vector<std::u16string> trustedUrls;
};
Globals& globals() {
  static Globals g;
  return g;
}

// Set only while behaviour handlers run, and put back before scripts are called. It points at the
// sender's event, which usually lives on the stack.
thread_local const UIEvent* t_currentEvent = nullptr;

// A lone id selector ("#name", a plain CSS name): the id it names.
bool lonelyId(const std::string& selector, std::string& id) {
  if (selector.size() < 2 || selector[0] != '#') return false;
  const unsigned char first = static_cast<unsigned char>(selector[1]);
  if (!(std::isalpha(first) || first == '_')) return false;
  for (size_t i = 2; i < selector.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(selector[i]);
    if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
  }
  id = selector.substr(1);
  return true;
}

} // namespace

void setGlobalOutput(DebugOutputProc proc, void* param) {
  globals().output = proc;
  globals().outputParam = param;
}
void setGlobalFeatures(uintptr_t features) {
  globals().features = features;
}
void setGlobalImageCacheSize(size_t images) {
  // Zero brings the default back. trimImages() takes this bound for a window whose own cache size
  // is zero.
  globals().imageCacheSize = images ? images : 64;
}
void addTrustedUrl(const std::u16string& url) {
  globals().trustedUrls.push_back(url);
}
// Null outside a handler call. The pointer must not be kept after the handler returns, as it
// refers to the event of the deliver() call in progress.
const UIEvent* currentEvent() {
  return t_currentEvent;
}

// --- lifetime -----------------------------------------------------------

EngineWindow::EngineWindow(unsigned flags, const UIRect* frame, GtkWidget* parent)
    : m_flags(flags) {
  VX_DCHECK_ON(Utils::mainThread);
  noteEngineThread();
  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The object's own reference. It keeps m_window a valid pointer after GTK has destroyed the
  // widget, when onDestroyed() and the destructor still use it; the destructor gives it back.
  g_object_ref_sink(m_window);
  // The visual has to be chosen before the window is realized. Where the screen has no visual with
  // alpha the default stays, and onDraw() then paints an opaque background.
  if (flags & WindowAlpha) {
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(m_window, rgba);
    gtk_widget_set_app_paintable(m_window, TRUE);
  }
  gtk_window_set_decorated(GTK_WINDOW(m_window), (flags & WindowTitlebar) != 0);
  gtk_window_set_resizable(GTK_WINDOW(m_window), TRUE);
  if (parent && GTK_IS_WINDOW(parent))
    gtk_window_set_transient_for(GTK_WINDOW(m_window), GTK_WINDOW(parent));
  int w = 400, h = 300;
  // Only a frame with a positive width and height counts: {100, 50, 740, 530} gives 640 by 480 at
  // (100, 50). A null or empty frame leaves 400 by 300 and lets the window manager choose the
  // place.
  if (frame && frame->right > frame->left && frame->bottom > frame->top) {
    w = frame->right - frame->left;
    h = frame->bottom - frame->top;
    gtk_window_move(GTK_WINDOW(m_window), frame->left, frame->top);
  }
  gtk_window_set_default_size(GTK_WINDOW(m_window), w, h);
  // Set before GTK allocates anything, so a script that asks for a box while the window is still
  // hidden gets a layout of this size.
  m_width = w, m_height = h;
  m_area = gtk_drawing_area_new();
  gtk_widget_add_events(m_area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                    GDK_SMOOTH_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK);
  gtk_widget_set_has_tooltip(m_area, TRUE);
  gtk_container_add(GTK_CONTAINER(m_window), m_area);
  g_signal_connect(m_area, "draw", G_CALLBACK(onDrawSignal), this);
  g_signal_connect(m_area, "size-allocate", G_CALLBACK(onSizeSignal), this);
  g_signal_connect(m_area, "button-press-event", G_CALLBACK(onButtonSignal), this);
  g_signal_connect(m_area, "button-release-event", G_CALLBACK(onButtonSignal), this);
  g_signal_connect(m_area, "motion-notify-event", G_CALLBACK(onMotionSignal), this);
  g_signal_connect(m_area, "scroll-event", G_CALLBACK(onScrollSignal), this);
  g_signal_connect(m_area, "leave-notify-event", G_CALLBACK(onLeaveSignal), this);
  g_signal_connect(m_area, "query-tooltip", G_CALLBACK(onQueryTooltipSignal), this);
  g_signal_connect(m_window, "key-press-event", G_CALLBACK(onKeySignal), this);
  g_signal_connect(m_window, "key-release-event", G_CALLBACK(onKeySignal), this);
  g_signal_connect(m_window, "focus-in-event", G_CALLBACK(onFocusSignal), this);
  g_signal_connect(m_window, "focus-out-event", G_CALLBACK(onFocusSignal), this);
  g_signal_connect(m_window, "delete-event", G_CALLBACK(onDeleteSignal), this);
  g_signal_connect(m_window, "configure-event", G_CALLBACK(onConfigureSignal), this);
  g_signal_connect(m_window, "destroy", G_CALLBACK(onDestroySignal), this);
  gtk_widget_show(m_area);
  setWindowIcon(m_window);
  m_renderer = createRenderer(*this);
  m_inputs.reset(new Inputs(*this));
  m_selection.reset(new Selection(*this));
  m_scrolling.reset(new Scrolling(*this));
  registry()[m_window] = this;
  m_transparent = (flags & WindowAlpha) != 0;
  static unsigned serials = 0;
  // Serials start at 1 and are not given out again when a window goes. request() stamps its
  // requests with the serial, and bySerial() gives null once the window has left the registry,
  // where a kept pointer would dangle.
  m_serial = ++serials;
  setMediaVars(init_media_vars(m_window));
}

EngineWindow::~EngineWindow() {
  if (!m_destroyed) {
    // Destroying the widget runs onDestroyed, which finishes the document.
    gtk_widget_destroy(m_window);
  }
  for (auto& img : m_images)
    if (img.second.surface) cairo_surface_destroy(img.second.surface);
  g_object_unref(m_window);
}

// Accepts the top-level widget itself or a widget inside it: when the first lookup fails, the
// widget's top level is tried. Null and unknown widgets give null.
EngineWindow* EngineWindow::of(GtkWidget* hwnd) {
  if (!hwnd) return nullptr;
  auto it = registry().find(hwnd);
  if (it == registry().end()) {
    GtkWidget* top = gtk_widget_get_toplevel(hwnd);
    it = registry().find(top);
  }
  return it == registry().end() ? nullptr : it->second;
}

EngineWindow* EngineWindow::bySerial(unsigned serial) {
  for (auto& entry : registry())
    if (entry.second->m_serial == serial) return entry.second;
  return nullptr;
}

// The first caller's thread becomes the engine thread; later calls change nothing.
void EngineWindow::noteEngineThread() {
  if (!g_threadKnown.load(std::memory_order_acquire)) {
    g_engineThread = std::this_thread::get_id();
    g_threadKnown.store(true, std::memory_order_release);
  }
}

// False in every thread until the first window has been made, because no engine thread is known
// before that.
bool EngineWindow::onEngineThread() {
  return g_threadKnown.load(std::memory_order_acquire) &&
         std::this_thread::get_id() == g_engineThread;
}

void EngineWindow::onDestroyed() {
  if (m_destroyed) return;
  m_destroyed = true;
  if (m_settleTick) gtk_widget_remove_tick_callback(m_area, m_settleTick), m_settleTick = 0;
  unload();
  std::vector<event_handler*> handlers;
  handlers.swap(m_windowHandlers);
  for (event_handler* h : handlers)
    h->detached(nullptr);
  os::mark_wnd_as_destroyed(m_window);
  registry().erase(m_window);
  if ((m_flags & WindowMain) && gtk_main_level() > 0) gtk_main_quit();
  // The window's engine object goes with its widget.
  GtkWidget* w = m_window;
  (void)w;
  g_idle_add(
      [](gpointer self) -> gboolean {
        delete static_cast<EngineWindow*>(self);
        return G_SOURCE_REMOVE;
      },
      this);
}

// --- output -------------------------------------------------------------

void EngineWindow::output(unsigned subsystem, unsigned severity, const std::string& text) {
  std::u16string t = aux::utf2w(text.data(), text.size());
  DebugOutputProc proc = m_output ? m_output : globals().output;
  void* param = m_output ? m_outputParam : globals().outputParam;
  if (proc)
    proc(param, subsystem, severity, t.data(), static_cast<unsigned>(t.size()));
  else if (m_flags & WindowDebug)
    g_printerr("%s\n", text.c_str());
}

void EngineWindow::scriptOutput(unsigned severity, const std::u16string& text) {
  DebugOutputProc proc = m_output ? m_output : globals().output;
  void* param = m_output ? m_outputParam : globals().outputParam;
  if (proc)
    proc(param, OutputScript, severity, text.data(), static_cast<unsigned>(text.size()));
  else if (m_flags & WindowDebug)
    g_printerr("%s\n", aux::w2utf(text).c_str());
}

// --- loading ------------------------------------------------------------

bool EngineWindow::trusted() const {
  return m_trustedDoc;
}

// A document that is not trusted gets no features, whatever the options say. For a trusted one the
// window's own setting replaces the global one as a whole; the two are not combined.
uintptr_t EngineWindow::features() const {
  if (!m_trustedDoc) return 0;
  return m_featuresSet ? m_features : globals().features;
}

// Asks the host first and falls back to loadBuiltin(). The outcome goes to done: before this
// function returns if the data is at hand, or later from answer() or dataReady() when the host
// delays it. unload() drops delayed requests without calling done. A prepared request brings its
// own URL and kind; otherwise one is made here.
void EngineWindow::request(const std::string& url, unsigned kind, DomNode* initiator,
                           std::function<void(bool, std::string)> done, html::request* prepared) {
  html::request* rq = prepared ? prepared : new html::request();
  if (!prepared) {
    rq->url = url;
    rq->kind = kind;
  }
  rq->windowSerial = m_serial;
  std::u16string uri = aux::utf2w(url.data(), url.size());
  unsigned result = LoadDefault;
  std::string data;
  bool supplied = false;
  // The host of this window, or of the nearest opener that has one.
  SciterHostCallback callback = m_callback;
  void* callbackParam = m_callbackParam;
  for (EngineWindow* o = EngineWindow::of(m_opener); !callback && o;
       o = EngineWindow::of(o->m_opener)) {
    callback = o->m_callback;
    callbackParam = o->m_callbackParam;
    if (o == this) break;
  }
  if (callback) {
    SCN_LOAD_DATA n;
    n.hwnd = m_window;
    n.uri = uri.c_str();
    n.dataType = kind;
    n.requestId = rq;
    n.initiator = initiator;
    // Saved and restored around the callback because the host may start another load inside it,
    // which comes back into request(). Without this the outer request could no longer be matched
    // by dataReady() once the inner one had finished.
    const std::string* prevUri = m_inCallbackUri;
    std::string* prevData = m_inCallbackData;
    bool* prevSupplied = m_inCallbackSupplied;
    html::request* prevRequest = m_inCallbackRequest;
    m_inCallbackUri = &url;
    m_inCallbackData = &data;
    m_inCallbackSupplied = &supplied;
    m_inCallbackRequest = rq;
    result = callback(&n, callbackParam);
    m_inCallbackUri = prevUri;
    m_inCallbackData = prevData;
    m_inCallbackSupplied = prevSupplied;
    m_inCallbackRequest = prevRequest;
    // The host can also answer by filling in outData instead of calling SciterDataReady(). The
    // bytes are copied at once, and data given through the call goes first.
    if (!supplied && n.outData) {
      data.assign(reinterpret_cast<const char*>(n.outData), n.outDataSize);
      supplied = true;
    }
  }
  // Completed through its handle inside the callback.
  if (rq->answered && !supplied) {
    const bool ok = rq->succeeded;
    // Copied before the release below, which may free the request together with its received data.
    std::string got = ok ? rq->received : std::string();
    html::release(rq);
    done(ok, std::move(got));
    return;
  }
  if (supplied) rq->answered = true;
  // A discard wins even over data supplied during the same callback.
  if (result == LoadDiscard) {
    html::release(rq);
    done(false, std::string());
    return;
  }
  if (result == LoadDelayed && !supplied) {
    // The pending entry takes over the request and the completion function, so neither may be used
    // here after this line.
    m_pending.emplace(url, Pending{kind, std::move(done), rq});
    return;
  }
  html::release(rq);
  // Reached with the default result, or with a delayed one whose data came during the callback.
  // Only a request that got no data is looked up by the engine itself.
  if (!supplied) supplied = loadBuiltin(url, data);
  done(supplied, std::move(data));
}

void EngineWindow::answer(html::request* rq) {
  if (rq == m_inCallbackRequest) return; // request() takes it when the callback returns
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (it->second.rq != rq) continue;
    Pending p = std::move(it->second);
    // Taken out of the table before done runs, because done may start further requests or unload
    // the document, and both change m_pending.
    m_pending.erase(it);
    const bool ok = rq->succeeded;
    std::string got = ok ? rq->received : std::string();
    html::release(rq);
    p.done(ok, std::move(got));
    return;
  }
}

// Reads file: and data: URLs; any other scheme gives false, since only the host can answer it. For
// "data:text/css;base64,QQ==" the comma is at 20, so the 15 characters after "data:" are the type
// part "text/css;base64", and the body "QQ==" decodes to "A".
bool EngineWindow::loadBuiltin(const std::string& url, std::string& data) {
  if (startsWith(url, "file://")) {
    gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!path) return false;
    gchar* contents = nullptr;
    gsize length = 0;
    bool ok = g_file_get_contents(path, &contents, &length, nullptr);
    g_free(path);
    if (ok) data.assign(contents, length);
    g_free(contents);
    return ok;
  }
  if (startsWith(url, "data:")) {
    size_t comma = url.find(',');
    if (comma == std::string::npos) return false;
    std::string meta = url.substr(5, comma - 5);
    std::string body = url.substr(comma + 1);
    if (meta.size() >= 7 && meta.compare(meta.size() - 7, 7, ";base64") == 0) {
      gsize n = 0;
      guchar* raw = g_base64_decode(body.c_str(), &n);
      data.assign(reinterpret_cast<char*>(raw), n);
      g_free(raw);
    } else {
      gchar* plain = g_uri_unescape_string(body.c_str(), nullptr);
      // Null means that the percent escapes are malformed, so the URL counts as not loaded.
      if (!plain) return false;
      data = plain;
      g_free(plain);
    }
    return true;
  }
  return false;
}

// Matches by URI, first against the request whose callback is running, then against the delayed
// ones. During the callback the bytes are only stored, and request() completes the load when the
// callback returns. Each call completes one request; false means that none was waiting for this
// URI.
bool EngineWindow::dataReady(const std::string& uri, const uint8_t* data, size_t length) {
  if (m_inCallbackUri && *m_inCallbackUri == uri) {
    m_inCallbackData->assign(reinterpret_cast<const char*>(data), length);
    *m_inCallbackSupplied = true;
    return true;
  }
  auto it = m_pending.find(uri);
  if (it == m_pending.end()) return false;
  Pending p = std::move(it->second);
  m_pending.erase(it);
  p.rq->answered = true;
  p.rq->succeeded = true;
  html::release(p.rq);
  p.done(true, std::string(reinterpret_cast<const char*>(data), length));
  return true;
}

bool EngineWindow::loadUrl(const std::string& url) {
  unload();
  // The number identifies this load. Completion functions compare it with m_generation and do
  // nothing when another document has taken over in the meantime.
  unsigned gen = ++m_generation;
  m_url = url;
  bool loaded = false, answered = false;
  request(url, ResourceHtml, nullptr,
          [this, gen, url, &loaded, &answered](bool ok, std::string data) {
            bool now = !answered;
            if (gen != m_generation) return;
            if (!ok) {
              output(OutputDom, 2, "DOM: cannot load document " + url);
              if (now) loaded = false;
              return;
            }
            if (now) loaded = true;
            startDocument(data);
          });
  answered = true;
  // A delayed document counts as loading.
  if (!loaded) {
    for (auto& p : m_pending)
      if (p.first == url && p.second.kind == ResourceHtml) return true;
  }
  return loaded;
}

bool EngineWindow::loadHtml(const std::string& html, const std::string& url) {
  unload();
  // A new generation here as well, so that answers meant for the previous document are ignored.
  ++m_generation;
  m_url = url;
  startDocument(html);
  return true;
}

void EngineWindow::unload() {
  m_idsValid = false;
  m_ids.clear();
  if (m_doc) {
    detachBehaviors(m_doc);
    m_doc->walk([](DomNode* n) {
      n->window = nullptr;
      return true;
    });
  }
  for (auto& t : m_timers)
    if (t.second.source) g_source_remove(t.second.source);
  m_timers.clear();
  closeFileDialogs(*this);
  // Requests still out complete into nothing.
  for (auto& p : m_pending)
    html::release(p.second.rq);
  m_pending.clear();
  m_vm.reset();
  if (m_inputs) m_inputs->reset();
  if (m_selection) m_selection->clear();
  if (m_scrolling) m_scrolling->reset();
  for (auto& n : m_nodes) {
    n.second->window = nullptr;
    n.second->release();
  }
  m_nodes.clear();
  if (m_doc) m_doc->release();
  m_doc = nullptr;
  m_sheets.clear();
  m_scripts.clear();
  dropChanges();
  m_changed = false;
  m_scriptsRun = 0;
  m_waiting = 0;
  m_trustedDoc = false;
  if (m_renderer) m_renderer->setDocument("", m_url);
  invalidate();
}

// Gives an element its uid on first use and enters it in m_nodes, which holds a reference until
// unload(). An element removed from the document therefore stays reachable by id, so a script can
// insert it again. Zero stands for no uid, and unload() does not restart the count, so ids of an
// earlier document are not handed out again.
uint32_t EngineWindow::assignUid(DomNode* n) {
  if (!n->uid) {
    n->uid = m_nextUid++;
    n->addRef();
    m_nodes[n->uid] = n;
  }
  n->window = this;
  return n->uid;
}

// May return an element that is not in the document at the moment. Callers that need a shown one
// also compare its window pointer with this.
DomNode* EngineWindow::byUid(uint32_t uid) const {
  auto it = m_nodes.find(uid);
  return it == m_nodes.end() ? nullptr : it->second;
}

void EngineWindow::startDocument(const std::string& html) {
  m_doc = parseHtml(html.data(), html.size());
  m_idsValid = false;
  m_trustedDoc = startsWith(m_url, "this://app/");
  std::u16string wurl = aux::utf2w(m_url.data(), m_url.size());
  for (auto& t : globals().trustedUrls)
    if (t == wurl) m_trustedDoc = true;
  m_doc->walk([this](DomNode* n) {
    if (n->type == DomNode::Element) assignUid(n);
    n->window = this;
    return true;
  });
  // The VM, with the document API, before any script of the document.
  m_vm = createScriptVM(*this);
  installNatives();
  if (!m_vm->run(kPrelude, "prelude.js")) output(OutputScript, 2, "script: prelude failed");
  if (!(features() & FeatureEval))
    m_vm->run(
        "(function(g){ var no = function() { throw new Error('eval is not allowed'); };"
        "delete g.eval; Object.defineProperty(Function.prototype, 'constructor', {value: no});"
        "g.Function = no; })(this);",
        "noeval.js");
  // Linked sheets and scripts, in document order.
  std::vector<DomNode*> links, scripts;
  m_doc->walk([&](DomNode* n) {
    if (n->type != DomNode::Element) return true;
    if (n->tag == "link") {
      const std::string* rel = n->attr("rel");
      const std::string* href = n->attr("href");
      if (rel && href && g_ascii_strcasecmp(rel->c_str(), "stylesheet") == 0) links.push_back(n);
    } else if (n->tag == "script") {
      scripts.push_back(n);
    }
    return true;
  });
  unsigned gen = m_generation;
  m_waiting = links.size() + 1;
  for (DomNode* link : links) {
    std::string url = resolveUrl(m_url, *link->attr("href"));
    request(url, ResourceStyle, link, [this, gen, link, url](bool ok, std::string css) {
      if (gen != m_generation) return;
      if (ok)
        m_sheets[link] = std::move(css);
      else
        output(OutputCss, 2, "css: cannot load style sheet " + url);
      if (--m_waiting == 0)
        resourcesArrived();
      else
        invalidate();
    });
  }
  for (DomNode* s : scripts) {
    size_t at = m_scripts.size();
    m_scripts.emplace_back(s, std::string());
    const std::string* src = s->attr("src");
    if (!src) {
      m_scripts[at].second = s->textContent();
      continue;
    }
    ++m_waiting;
    std::string url = resolveUrl(m_url, *src);
    request(url, ResourceScript, s, [this, gen, at, url](bool ok, std::string text) {
      if (gen != m_generation) return;
      if (ok)
        m_scripts[at].second = std::move(text);
      else
        output(OutputScript, 2, "script: cannot load " + url);
      if (--m_waiting == 0) resourcesArrived();
    });
  }
  if (gen == m_generation && --m_waiting == 0) resourcesArrived();
}

// Runs once per load, when the last sheet or script has arrived or failed. The page is built first
// because behaviours are found through the computed style, and they are attached before the
// scripts so that scripts can already call them.
void EngineWindow::resourcesArrived() {
  rebuild();
  attachBehaviors();
  runScripts();
}

void EngineWindow::runScripts() {
  unsigned gen = m_generation;
  // The index moves on before the script runs, and the generation is checked again after it,
  // because a script may load another document. That ends this loop, and the new document runs its
  // own scripts.
  while (m_scriptsRun < m_scripts.size() && gen == m_generation) {
    auto& s = m_scripts[m_scriptsRun++];
    const std::string* src = s.first->attr("src");
    // The name used in error messages. An inline script is numbered by its place among all
    // scripts, from 1: if the third script is inline it is called "#script3", even when the first
    // two are linked.
    std::string name =
        src ? resolveUrl(m_url, *src) : m_url + "#script" + std::to_string(m_scriptsRun);
    // Moved into a local so that the text outlives m_scripts, which unload() clears if the script
    // replaces the document.
    std::string text = std::move(s.second);
    m_vm->run(text, name);
  }
}

// Gives the CSS text that rebuild() writes for a style or link element: a style element's own
// text, or the loaded sheet. A link whose sheet has not arrived, or failed, gives nothing. Media
// variables are applied here at each rebuild, which is why setMediaVars() only has to invalidate.
std::string EngineWindow::styleTextOf(const DomNode* node) {
  std::string css;
  if (node->tag == "style") {
    css = node->textContent();
  } else {
    auto it = m_sheets.find(node);
    if (it == m_sheets.end()) return std::string();
    css = it->second;
  }
  // Unbalanced braces lose the rest of a sheet: say so.
  int depth = 0;
  for (char c : css) {
    if (c == '{') ++depth;
    // Stops at the first surplus closing brace with the depth at -1, so a later opening brace
    // cannot cancel it out: "a{} } b{" would otherwise end at 0 and pass. The result is only a
    // warning; the sheet is used either way.
    if (c == '}' && --depth < 0) break;
  }
  if (depth != 0) output(OutputCss, 1, "css: unbalanced braces in a style sheet of " + m_url);
  return applyMediaVars(css, m_cssVars);
}

// Serialises the whole tree and hands it to the renderer, which then needs a new layout. The
// pending partial changes are dropped because the full text already contains them.
void EngineWindow::rebuild() {
  if (!m_doc) return;
  std::string html;
  serialize(m_doc, html, [this](const DomNode* n) { return styleTextOf(n); });
  if (!m_popups.empty()) {
    // Elements shown in their popups are left out here.
    std::string hide = "<style>";
    // Builds one rule from the uids: popups whose roots are 7 and 12 give two attribute selectors
    // joined by a comma. The elements stay in the document and are only not displayed in this
    // window while their popups show them.
    for (size_t i = 0; i < m_popups.size(); ++i)
      hide += std::string(i ? ", " : "") + "[" + UidAttr + "=\"" +
              std::to_string(m_popups[i]->root()->uid) + "\"]";
    hide += " { display: none !important; }</style>";
    const size_t at = html.find("</head>");
    if (at != std::string::npos) html.insert(at, hide);
  }
  m_renderer->setDocument(html, m_url);
  ++m_rebuilds;
  // Places in the old text mean nothing in the new.
  m_selection->clear();
  dropChanges();
  m_dirty = false;
  m_needLayout = true;
  gtk_widget_queue_draw(m_area);
}

void EngineWindow::flush() {
  if (m_flushing) return;
  m_flushing = true;
  ++m_imagePass;
  if (!m_rebuildAt.empty()) applyChanges();
  if (m_dirty) {
    rebuild();
    attachBehaviors();
  } else if (m_changed) {
    attachBehaviors(); // those of the elements that came
  }
  if (m_needLayout && m_renderer->hasDocument()) {
    m_renderer->layout(m_width, m_height);
    m_needLayout = false;
    m_changed = false;
    ++m_layouts;
    m_scrolling->laidOut();
    enforceMinimumSize();
    queueDamage();
  }
  m_flushing = false;
}

void EngineWindow::settle() {
  if (m_settleTick) gtk_widget_remove_tick_callback(m_area, m_settleTick), m_settleTick = 0;
  if (!m_destroyed) flush();
}

void EngineWindow::queueDamage() {
  std::vector<Renderer::Area> areas;
  const bool known = m_renderer->takeDamage(areas);
  if (!m_area) return;
  if (!known) {
    if (!m_drawing) {
      gtk_widget_queue_draw(m_area);
      return;
    }
    areas.assign(1, Renderer::Area{0, 0, gtk_widget_get_allocated_width(m_area),
                                   gtk_widget_get_allocated_height(m_area)});
  }
  if (areas.empty()) return;
  cairo_region_t* r = cairo_region_create();
  for (const Renderer::Area& a : areas) {
    const cairo_rectangle_int_t rect{a.x, a.y, a.width, a.height};
    cairo_region_union_rectangle(r, &rect);
  }
  // A layout inside a draw: what that draw paints is drawn as laid out.
  if (m_drawing) cairo_region_subtract(r, m_drawing);
  if (!cairo_region_is_empty(r)) gtk_widget_queue_draw_region(m_area, r);
  cairo_region_destroy(r);
}

void EngineWindow::enforceMinimumSize() {
  int w = 0, h = 0;
  m_renderer->minimumSize(w, h);
  // Only a changed minimum is passed to GTK, because a new size request makes it work out the
  // window's size again, and this runs after each layout.
  if (w == m_minWidth && h == m_minHeight) return;
  m_minWidth = w, m_minHeight = h;
  // The drawing area's request is the window's minimum size: GTK keeps the
  // window at least that large, whoever resizes it.
  if (m_area) gtk_widget_set_size_request(m_area, w > 0 ? w : -1, h > 0 ? h : -1);
}

// Marks the whole page as stale and asks for a redraw; the work is done by the next flush().
// Without a document there is nothing to rebuild, so only the layout and the drawing are due.
// Popups show parts of the same document and go stale with it.
void EngineWindow::invalidate() {
  m_dirty = m_doc != nullptr;
  m_needLayout = true;
  if (m_area) gtk_widget_queue_draw(m_area);
  for (auto& p : m_popups)
    p->invalidate();
}

// --- behaviours -----------------------------------------------------------

void EngineWindow::attachBehaviors() {
  if (!m_doc) return;
  // Collected first and attached afterwards, because attached() runs behaviour code that may
  // change the tree being walked.
  std::vector<DomNode*> todo;
  m_doc->walk([&](DomNode* n) {
    if (n->type == DomNode::Element && !n->behaviorsDone) todo.push_back(n);
    return true;
  });
  for (DomNode* n : todo) {
    // Set before any code of the behaviours runs, so that an element is not taken up twice.
    // detachBehaviors() clears it, which is how a moved element gets its behaviours anew at the
    // next flush.
    n->behaviorsDone = true;
    std::string names = m_renderer->style(n->uid, "behavior");
    size_t i = 0;
    // Names are separated by spaces, tabs or commas. In "video, list" the comma ends the first
    // name and the blank after it gives an empty one, which is skipped. Names without a factory
    // are passed over silently, as are factories that make nothing.
    while (i < names.size()) {
      size_t j = names.find_first_of(" \t,", i);
      if (j == std::string::npos) j = names.size();
      std::string name = names.substr(i, j - i);
      i = j + 1;
      if (name.empty()) continue;
      behavior_factory* f = behavior_factory::find(name);
      if (!f) continue;
      event_handler* h = f->create(n);
      if (!h) continue;
      n->handlers.push_back(h);
      h->attached(n);
    }
  }
}

void EngineWindow::detachBehaviors(DomNode* subtree) {
  // Leaving the document (or moved in it): its popups close, untold.
  closePopupsIn(subtree);
  std::vector<DomNode*> nodes;
  subtree->walk([&](DomNode* n) {
    nodes.push_back(n);
    return true;
  });
  // Children first, each element's handlers in reverse order.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    DomNode* n = *it;
    std::vector<event_handler*> hs;
    // The list is emptied before the handlers hear of it, so an event sent from inside detached()
    // no longer reaches this element's handlers.
    hs.swap(n->handlers);
    n->behaviorsDone = false;
    for (auto h = hs.rbegin(); h != hs.rend(); ++h)
      (*h)->detached(n);
  }
}

// A handler is kept only once, so one event does not reach it twice. The order of adding is the
// order of being asked.
void EngineWindow::addWindowHandler(event_handler* h) {
  if (std::find(m_windowHandlers.begin(), m_windowHandlers.end(), h) == m_windowHandlers.end())
    m_windowHandlers.push_back(h);
}

bool EngineWindow::removeWindowHandler(event_handler* h) {
  auto it = std::find(m_windowHandlers.begin(), m_windowHandlers.end(), h);
  if (it == m_windowHandlers.end()) return false;
  m_windowHandlers.erase(it);
  return true;
}

DomNode* EngineWindow::root() const {
  if (!m_doc) return nullptr;
  for (DomNode* c : m_doc->children)
    if (c->type == DomNode::Element) return c;
  return nullptr;
}

std::string EngineWindow::computedStyle(const DomNode* n, const std::string& property) {
  return n ? m_renderer->style(n->uid, property) : std::string();
}

DomNode* EngineWindow::selectFirst(const std::string& selector) {
  auto ids = select(0, selector, false);
  return ids.empty() ? nullptr : byUid(ids[0]);
}

std::vector<uint32_t> EngineWindow::select(uint32_t scope, const std::string& selector, bool all) {
  // A lone id, what scripts look up most (a view re-rendered from its model
  // looks up each of its parts), is found in the document's own tree: no
  // layout of the changes made so far, no match against every element the
  // layout engine holds. A meeting of thousands redraws its panels as each
  // one joins. Elements the layout engine never gets (scripts, sheets) are
  // not found, as before.
  std::string id;
  DomNode* from = scope ? byUid(scope) : root();
  if (lonelyId(selector, id) && from && from->window == this) {
    auto each = [](DomNode* top, const std::function<bool(DomNode*, const std::string&)>& fn) {
      top->walk([&](DomNode* n) {
        if (n->type != DomNode::Element) return true;
        if (n->tag == "script" || n->tag == "style" || n->tag == "link") return true;
        const std::string* a = n->attr("id");
        return !a || fn(n, *a);
      });
    };
    std::vector<uint32_t> out;
    if (scope || all) {
      each(from, [&](DomNode* n, const std::string& a) {
        if (a == id) out.push_back(n->uid);
        return all || out.empty();
      });
      return out;
    }
    // The document's first element of each id, kept until an element comes
    // or goes or an id changes.
    if (!m_idsValid || m_idsAt != idEdits()) {
      m_ids.clear();
      each(from, [&](DomNode* n, const std::string& a) {
        m_ids.emplace(a, n->uid);
        return true;
      });
      m_idsAt = idEdits();
      m_idsValid = true;
    }
    auto it = m_ids.find(id);
    DomNode* n = it == m_ids.end() ? nullptr : byUid(it->second);
    if (n && n->window == this) out.push_back(n->uid);
    return out;
  }
  flush();
  bool valid = false;
  auto ids = m_renderer->select(scope, selector, all, valid);
  if (!valid) output(OutputDom, 1, "DOM: bad selector " + selector);
  return ids;
}

// --- events -------------------------------------------------------------

bool EngineWindow::deliver(DomNode* target, const UIEvent& event) {
  VX_DCHECK_ON(Utils::mainThread);
  if (!target || target->window != this) return false;
  std::vector<uint32_t> path;
  std::vector<DomNode*> nodes;
  for (DomNode* n = target; n && n != m_doc; n = n->parent) {
    nodes.push_back(n);
    path.push_back(n->uid);
  }
  // Keep the path alive while handlers change the tree.
  for (DomNode* n : nodes)
    n->addRef();
  // Saved and restored because a handler may send another event from inside this one; after it
  // returns, the outer event is current again.
  const UIEvent* prev = t_currentEvent;
  t_currentEvent = &event;
  bool handled = false;
  // Walks a copy, as do the other handler loops: a handler may add or remove handlers while it
  // runs, which would invalidate iterators into the real list.
  for (event_handler* h : std::vector<event_handler*>(m_windowHandlers)) {
    if (h->on_event(root(), target, event.code, event.reason)) {
      handled = true;
      break;
    }
  }
  for (size_t i = 0; i < nodes.size() && !handled; ++i) {
    for (event_handler* h : std::vector<event_handler*>(nodes[i]->handlers)) {
      if (h->on_event(nodes[i], target, event.code, event.reason)) {
        handled = true;
        break;
      }
    }
  }
  t_currentEvent = prev;
  // Named events (custom ones and the engine's, such as "popupready") reach
  // the scripts when no behaviour took them.
  if (!handled && event.name && m_vm && target->window == this)
    dispatchToScripts(path, event, handled);
  for (DomNode* n : nodes)
    n->release();
  return handled;
}

// Delivers to this one element: no window handlers and no ancestors, and the scripts get a path of
// a single id. updateHover() uses it for mouseenter and mouseleave, which do not bubble.
bool EngineWindow::deliverTo(DomNode* n, const UIEvent& event) {
  if (!n || n->window != this) return false;
  n->addRef();
  const UIEvent* prev = t_currentEvent;
  t_currentEvent = &event;
  bool handled = false;
  for (event_handler* h : std::vector<event_handler*>(n->handlers))
    if (h->on_event(n, n, event.code, event.reason)) {
      handled = true;
      break;
    }
  t_currentEvent = prev;
  if (!handled && event.name && m_vm && n->window == this)
    dispatchToScripts({n->uid}, event, handled);
  n->release();
  return handled;
}

void EngineWindow::dispatchToScripts(const std::vector<uint32_t>& path, const UIEvent& ev,
                                     bool& handled) {
  // The scripts get uids, innermost first, and look the elements up by id; the tree may change
  // while listeners run, and an id is still valid then.
  value ids = value::make_array();
  for (uint32_t id : path)
    ids.append(value(static_cast<int>(id)));
  value args[] = {ids, value(aux::utf2w(ev.name)), ev.data ? *ev.data : value(),
                  value(static_cast<double>(ev.reason))};
  value r;
  try {
    m_vm->call("__ui_dispatch", 4, args, r);
  } catch (const std::runtime_error&) {
    // Reported to the output by the VM.
  }
  // Only a plain true counts as taken. A dispatcher that threw leaves r undefined, which reads as
  // not taken, so the default action still follows.
  handled = r.is_bool() && r.get(false);
}

// Offers the key in a fixed order: the focused control, window handlers, the root's behaviours,
// scripts, then the window's own uses (Escape, copy, scrolling). The first taker ends it. Handlers
// must subscribe to HANDLE_KEY to be asked. The last step checks m_destroyed because something
// earlier may have closed the window.
bool EngineWindow::onKey(unsigned keyval, bool down, unsigned modifiers) {
  DomNode* r = root();
  if (!r) return false;
  if (m_inputs->onKey(keyval, down, modifiers)) return true;
  for (event_handler* h : std::vector<event_handler*>(m_windowHandlers)) {
    unsigned groups = 0;
    if (h->subscription(r, groups) && (groups & HANDLE_KEY) && h->on_key(r, keyval, down))
      return true;
  }
  for (event_handler* h : std::vector<event_handler*>(r->handlers)) {
    unsigned groups = 0;
    if (h->subscription(r, groups) && (groups & HANDLE_KEY) && h->on_key(r, keyval, down))
      return true;
  }
  // The scripts hear the key at the focused element, bubbling to the root.
  if (!m_inputs->keyOffered()) {
    DomNode* target = m_inputs->keyTarget();
    if (keyToScripts(target ? target : r, keyval, down, modifiers)) return true;
  }
  // Escape nobody took closes the newest popup, else a dialog window (as
  // its close button does, so its document may still keep it).
  if (keyval == GDK_KEY_Escape &&
      !(modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK))) {
    // Escape acts on the press; its release is left alone, so one stroke does not close two
    // things.
    if (!down) return false;
    if (dismissNewestPopup()) return true;
    if (gtk_window_get_type_hint(GTK_WINDOW(m_window)) == GDK_WINDOW_TYPE_HINT_DIALOG) {
      gtk_window_close(GTK_WINDOW(m_window));
      return true;
    }
    return false;
  }
  // Ctrl+C (or Ctrl+Insert) nobody took copies the document's selection.
  if (down && (modifiers & GDK_CONTROL_MASK) && !(modifiers & GDK_MOD1_MASK) &&
      (keyval == GDK_KEY_c || keyval == GDK_KEY_C || keyval == GDK_KEY_Insert) &&
      m_selection->copy())
    return true;
  // Keys nobody took scroll.
  return down && m_destroyed == false && m_scrolling->key(keyval, modifiers);
}

bool EngineWindow::keyToScripts(DomNode* target, unsigned keyval, bool down, unsigned modifiers) {
  // The scripts get the key as its X keysym (GDK's key values are keysyms)
  // with the modifiers and, for a character key, its character.
  if (m_vm && target && target->window == this) {
    value data = value::make_map();
    data.set_item("keyCode", value(static_cast<int>(keyval)));
    data.set_item("shiftKey", value((modifiers & GDK_SHIFT_MASK) != 0));
    data.set_item("ctrlKey", value((modifiers & GDK_CONTROL_MASK) != 0));
    data.set_item("altKey", value((modifiers & GDK_MOD1_MASK) != 0));
    data.set_item("metaKey", value((modifiers & (GDK_SUPER_MASK | GDK_META_MASK)) != 0));
    const gunichar c = gdk_keyval_to_unicode(keyval);
    // Zero for keys without a character and for characters above 0xFFFF. The A key gives keyCode
    // 97 and charCode 97; F1 gives keyCode 65470 and charCode 0.
    data.set_item("charCode", value(static_cast<int>(c <= 0xFFFF ? c : 0)));
    UIEvent ev;
    ev.code = EventCustom;
    ev.name = down ? "keydown" : "keyup";
    ev.data = &data;
    target->addRef();
    const bool handled = deliver(target, ev);
    target->release();
    return handled;
  }
  return false;
}

namespace {
value pointerData(int x, int y, int rootX, int rootY, unsigned button) {
  value data = value::make_map();
  data.set_item("x", value(x));
  data.set_item("y", value(y));
  data.set_item("screenX", value(rootX));
  data.set_item("screenY", value(rootY));
  data.set_item("button", value(static_cast<int>(button)));
  return data;
}
} // namespace

// Handles a press in an order that matters: scrollbar, hit test, popups, focus, the :active state,
// mousedown and then the text selection, which starts only if no listener took the press.
// onRelease() finishes the click from the state kept here. A press on a scrollbar returns before
// that state is set, so its release makes no click.
void EngineWindow::onButton(int x, int y, unsigned button, int rootX, int rootY,
                            unsigned modifiers) {
  const bool extend = (modifiers & GDK_SHIFT_MASK) != 0;
  flush();
  // A press on a scrollbar is the scrollbar's.
  if (button == 1 && m_scrolling->press(x, y)) return;
  uint32_t uid = m_renderer->elementAt(x, y);
  DomNode* n = byUid(uid);
  m_scrolling->pressed(n && n->window == this ? n : nullptr);
  dismissPopupsFor(n);
  // A press on the text (no control) selects, unless the document takes
  // the press (a shared screen under remote control, a whiteboard); one on
  // a control drops the document's selection.
  m_pressX = x, m_pressY = y;
  // Only the main button selects, and only when neither the element nor an ancestor is a control:
  // a press on a span inside a button belongs to the button. A press on no element at all may
  // select too.
  bool selects = button == 1;
  for (DomNode* p = n && n->window == this ? n : nullptr; p && selects; p = p->parent)
    if (Inputs::isEditable(p) || Inputs::isCheck(p) || Inputs::isSelect(p) || p->tag == "button")
      selects = false;
  auto startSelection = [this, button, x, y, extend](bool on) {
    // Remembered so that the double and triple presses that follow extend a selection only if this
    // press was allowed to start one.
    m_pressSelects = on;
    if (button != 1) return;
    if (on)
      m_selection->press(x, y, 1, extend);
    else
      m_selection->clear();
  };
  if (!n || n->window != this) {
    startSelection(selects);
    m_inputs->onClick(nullptr, x, y);
    return;
  }
  // The focus events' listeners may change the document under the click.
  n->addRef();
  m_inputs->onClick(n, x, y, extend && button == 1);
  // The click comes with the release, over the pressed element or one it
  // shares an ancestor with; :active shows while the main button is held.
  m_pressUid = n->uid;
  m_pressButton = button;
  // Each press clears the mark and onDoublePress() sets it after the second, so three quick clicks
  // give click, click, dblclick, click.
  m_doublePending = false;
  if (button == 1 && m_renderer->press(n->uid)) relayoutForState();
  value data = pointerData(x, y, rootX, rootY, button);
  UIEvent ev;
  ev.code = EventCustom;
  ev.name = "mousedown";
  ev.data = &data;
  // The window pointer is checked again before each delivery, because focus and mouse listeners
  // may have removed the element.
  const bool taken = n->window == this && deliver(n, ev);
  startSelection(selects && !taken);
  // The context menu's key moment on this desktop is the press. Not taken
  // (nor the press): over a selection, the engine's own menu to copy it.
  ev.name = "contextmenu";
  if (button == 3 && n->window == this && !deliver(n, ev) && !taken && n->window == this)
    m_selection->showMenu();
  n->release();
}

void EngineWindow::onDoublePress(unsigned button) {
  if (button == m_pressButton && m_pressUid) m_doublePending = true;
  if (button == 1 && m_pressSelects) m_selection->press(m_pressX, m_pressY, 2);
}

void EngineWindow::onTriplePress(unsigned button) {
  if (button == 1 && m_pressSelects) m_selection->press(m_pressX, m_pressY, 3);
}

// Sends mouseup, then click and perhaps dblclick, if the button is the one whose press the page
// took. The press state is copied and cleared before the listeners of those two run, so a press
// handled meanwhile starts from a clean state.
void EngineWindow::onRelease(int x, int y, unsigned button, int rootX, int rootY) {
  onPointer("mouseup", x, y, rootX, rootY, button);
  if (button == 1) m_selection->release();
  if (button != m_pressButton) return;
  const uint32_t pressed = m_pressUid;
  const bool twice = m_doublePending;
  m_pressUid = 0, m_pressButton = 0, m_doublePending = false;
  if (button == 1 && m_renderer->press(0)) relayoutForState();
  if (!m_vm) return;
  flush();
  DomNode* down = byUid(pressed);
  DomNode* up = byUid(m_renderer->elementAt(x, y));
  if (!down || !up || down->window != this || up->window != this) return;
  // The nearest element holding both (a press dragged off a button onto
  // the page clicks the page, not the button).
  DomNode* target = nullptr;
  // For a press on a button inside a div and a release on the div's text, the walk starts at the
  // div and finds it among the button's ancestors, so the div gets the click. Pressed and released
  // on one element, the first comparison already matches.
  for (DomNode* a = up; a && !target; a = a->parent)
    for (DomNode* b = down; b; b = b->parent)
      if (a == b) {
        target = a;
        break;
      }
  if (!target || target == m_doc) return;
  target->addRef();
  value data = pointerData(x, y, rootX, rootY, button);
  UIEvent ev;
  ev.code = EventCustom;
  ev.name = "click";
  ev.data = &data;
  // Other buttons end here without a click. The window is tested after each step because a
  // listener, or the control's own action, may have taken the element out of the document.
  if (button == 1) {
    // Not prevented: a checkbox toggles, a select opens, a link opens.
    if (!deliver(target, ev) && target->window == this && !m_inputs->activate(target) &&
        target->window == this)
      followLink(target);
    ev.name = "dblclick";
    if (twice && target->window == this) deliver(target, ev);
  }
  target->release();
}

// For state changes such as :hover and :active, which alter styles but not the text: a new layout
// without a rebuild.
void EngineWindow::relayoutForState() {
  m_needLayout = true;
  gtk_widget_queue_draw(m_area);
}

void EngineWindow::hoverAt(int x, int y) {
  m_pointerX = x, m_pointerY = y;
  flush();
  updateHover(m_renderer->elementAt(x, y));
}

void EngineWindow::onPointerLeft() {
  // Minus one stands for a pointer outside the page, and uid 0 for no element hovered.
  m_pointerX = m_pointerY = -1;
  updateHover(0);
}

// Compares the old and the new chain of ancestors and tells only the difference. Moving between
// two items of one list, the first item gets mouseleave and the second mouseenter; the list and
// all above it are in both chains and hear nothing.
void EngineWindow::updateHover(uint32_t uid) {
  DomNode* now = uid ? byUid(uid) : nullptr;
  if (now && now->window != this) now = nullptr, uid = 0;
  if (m_renderer->hover(uid)) relayoutForState();
  setPointerShape(m_renderer->cursor(uid));
  if (uid == m_hoverUid) return;
  // mouseleave for the elements left, innermost first, then mouseenter for
  // those entered, outermost first; neither bubbles.
  std::vector<DomNode*> was, is;
  for (DomNode* n = m_hoverUid ? byUid(m_hoverUid) : nullptr; n && n != m_doc; n = n->parent)
    was.push_back(n);
  for (DomNode* n = now; n && n != m_doc; n = n->parent)
    is.push_back(n);
  // Stored before any listener runs, so that a hover update caused by a listener compares with the
  // new element and does not send the same events again.
  m_hoverUid = uid;
  auto in = [](const std::vector<DomNode*>& v, DomNode* n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  std::vector<DomNode*> left, entered;
  for (DomNode* n : was)
    if (!in(is, n)) left.push_back(n);
  for (auto it = is.rbegin(); it != is.rend(); ++it)
    if (!in(was, *it)) entered.push_back(*it);
  // Both lists are referenced before the first event, since the listeners of one element may
  // remove the others.
  for (DomNode* n : left)
    n->addRef();
  for (DomNode* n : entered)
    n->addRef();
  UIEvent ev;
  ev.code = EventCustom;
  ev.name = "mouseleave";
  for (DomNode* n : left)
    if (n->window == this) deliverTo(n, ev);
  ev.name = "mouseenter";
  for (DomNode* n : entered)
    if (n->window == this) deliverTo(n, ev);
  for (DomNode* n : left)
    n->release();
  for (DomNode* n : entered)
    n->release();
}

void EngineWindow::setPointerShape(const std::string& name) {
  if (name == m_pointerShape) return;
  m_pointerShape = name;
  GdkWindow* gw = gtk_widget_get_window(m_area);
  if (!gw) return;
  // CSS cursor names are the desktop's cursor names; a shape the cursor
  // theme lacks falls back to the default arrow.
  GdkCursor* c =
      name.empty() ? nullptr : gdk_cursor_new_from_name(gdk_window_get_display(gw), name.c_str());
  // A null cursor makes the area use its parent window's pointer. GDK keeps its own reference to
  // the cursor, so ours is dropped right after.
  gdk_window_set_cursor(gw, c);
  if (c) g_object_unref(c);
}

// The nearest ancestor with a title decides. An empty title ends the search without a tip, so an
// element can switch off the one of the element around it.
bool EngineWindow::tooltip(int x, int y, GtkTooltip* tip) {
  flush();
  for (DomNode* n = byUid(m_renderer->elementAt(x, y)); n && n != m_doc; n = n->parent) {
    const std::string* title = n->type == DomNode::Element ? n->attr("title") : nullptr;
    if (!title) continue;
    if (title->empty()) return false;
    gtk_tooltip_set_text(tip, title->c_str());
    // Moving within the element keeps the tip; onto another asks again.
    int bx = 0, by = 0, bw = 0, bh = 0;
    if (m_renderer->box(n->uid, bx, by, bw, bh)) {
      GdkRectangle r{bx, by, bw, bh};
      gtk_tooltip_set_tip_area(tip, &r);
    }
    return true;
  }
  return false;
}

bool EngineWindow::followLink(DomNode* n) {
  for (; n && n != m_doc; n = n->parent) {
    // Text nodes and other elements are passed over up to the nearest a element. That one decides:
    // if it has no href, an outer link is not tried.
    if (n->type != DomNode::Element || n->tag != "a") continue;
    const std::string* href = n->attr("href");
    if (!href) return false;
    // A link of the document's own (a fragment, a script's) stays the
    // document's; only web addresses go to the desktop's browser.
    const std::string url = m_renderer->resolve(*href);
    if (!isWebAddress(url)) return false;
    if (!trusted()) {
      output(OutputDom, 1, "DOM: following a link refused to this document");
      return false;
    }
    if (!openWebAddress(url)) {
      output(OutputDom, 1, "DOM: the desktop's opener (xdg-open) did not start");
      return false;
    }
    return true;
  }
  return false;
}

// Takes mousemove, mouseup and wheel. A scrollbar drag comes first and hides the event from the
// page. A move updates the hover state before the event itself is sent, so mouseenter arrives
// before mousemove. Without a VM or an element under the pointer, only a vertical wheel has an
// effect: it scrolls.
void EngineWindow::onPointer(const char* name, int x, int y, int rootX, int rootY, unsigned button,
                             double deltaX, double deltaY) {
  // A thumb being dragged takes the pointer until the button goes up.
  if (std::strcmp(name, "mousemove") == 0 && m_scrolling->drag(y)) return;
  if (std::strcmp(name, "mouseup") == 0 && m_scrolling->release()) return;
  if (std::strcmp(name, "mousemove") == 0) {
    hoverAt(x, y);
    // Needs a press this page took: a move with the button held that started outside, or on a
    // scrollbar, does not drag in a control.
    if (button == 1 && m_pressButton == 1) m_inputs->onDrag(x, y);
    if (button == 1) m_selection->drag(x, y);
  }
  const bool wheel = std::strcmp(name, "wheel") == 0;
  flush();
  DomNode* n = byUid(m_renderer->elementAt(x, y));
  if (!n || n->window != this) n = nullptr;
  if (!m_vm || !n) {
    if (wheel && deltaY != 0) m_scrolling->wheel(n, deltaY);
    return;
  }
  n->addRef();
  value data = pointerData(x, y, rootX, rootY, button);
  if (deltaX != 0 || deltaY != 0) {
    data.set_item("deltaX", value(deltaX));
    data.set_item("deltaY", value(deltaY));
  }
  UIEvent ev;
  ev.code = EventCustom;
  ev.name = name;
  ev.data = &data;
  // A wheel the scripts did not take scrolls.
  if (!deliver(n, ev) && wheel && deltaY != 0 && n->window == this) m_scrolling->wheel(n, deltaY);
  n->release();
}

// --- script calls -------------------------------------------------------

bool EngineWindow::call(const char* name, unsigned argc, const value* argv, value& result) {
  result.clear();
  if (!m_vm) return false;
  return m_vm->call(name, argc, argv, result);
}

bool EngineWindow::eval(std::u16string_view text, value& result) {
  result.clear();
  if (!m_vm) return false;
  // Anything but a name needs the eval feature.
  bool name = !text.empty();
  for (char16_t c : text)
    if (!(c == u'.' || c == u'_' || c == u'$' || c == u' ' || (c >= u'0' && c <= u'9') ||
          (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
      name = false;
  if (!name && !(features() & FeatureEval)) {
    output(OutputScript, 2, "script: eval is not allowed for this document");
    return false;
  }
  return m_vm->evaluate(text, result);
}

bool EngineWindow::scriptCall(DomNode* he, bool view, const std::string& name, const value& args,
                              value& result) {
  VX_DCHECK_ON(Utils::mainThread);
  if (!trusted()) {
    output(OutputScript, 1, "script: native call " + name + " refused to this document");
    return false;
  }
  std::vector<value> argv;
  for (size_t i = 0; i < args.length(); ++i)
    argv.push_back(args.get_item(i));
  unsigned argc = static_cast<unsigned>(argv.size());
  const value* a = argv.empty() ? nullptr : argv.data();
  if (view) {
    for (event_handler* h : std::vector<event_handler*>(m_windowHandlers))
      if (h->on_script_call(he, name.c_str(), argc, a, result)) return true;
  }
  if (!he) return false;
  // An element found before the next layout (a lone id) gets its
  // behaviours first.
  if (!he->behaviorsDone && he->window == this) flush();
  for (event_handler* h : std::vector<event_handler*>(he->handlers))
    if (h->on_script_call(he, name.c_str(), argc, a, result)) return true;
  return false;
}

void EngineWindow::installNatives() {
  EngineWindow* self = this;
  auto node = [self](const value& v) { return self->byUid(static_cast<uint32_t>(v.get(0))); };
  auto fn = [](auto f) { return value::make_function(std::move(f)); };
  value ui = value::make_map();
  auto arg = [](unsigned argc, const value* argv, unsigned i) {
    return i < argc ? argv[i] : value();
  };

  ui.set_item("root", fn([self](unsigned, const value*) {
                DomNode* r = self->root();
                return value(r ? static_cast<int>(r->uid) : 0);
              }));
  ui.set_item("select", fn([self, arg](unsigned c, const value* v) {
                bool all = arg(c, v, 2).get(false);
                auto ids =
                    self->select(static_cast<uint32_t>(arg(c, v, 0).get(0)), u8(arg(c, v, 1)), all);
                if (!all) return value(ids.empty() ? 0 : static_cast<int>(ids[0]));
                value out = value::make_array();
                for (uint32_t id : ids)
                  out.append(value(static_cast<int>(id)));
                return out;
              }));
  ui.set_item("byId", fn([self, arg](unsigned c, const value* v) {
                std::string id = u8(arg(c, v, 0));
                DomNode* found = nullptr;
                if (self->m_doc)
                  self->m_doc->walk([&](DomNode* n) {
                    const std::string* a = n->attr("id");
                    if (n->type == DomNode::Element && a && *a == id) found = n;
                    return !found;
                  });
                return value(found ? static_cast<int>(found->uid) : 0);
              }));
  ui.set_item("tag", fn([node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                return n ? value(aux::utf2w(n->tag.c_str())) : value();
              }));
  ui.set_item("parent", fn([node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                return value(n && n->parent && n->parent->uid ? static_cast<int>(n->parent->uid)
                                                              : 0);
              }));
  ui.set_item("children", fn([node, arg](unsigned c, const value* v) {
                value out = value::make_array();
                if (DomNode* n = node(arg(c, v, 0)))
                  for (DomNode* k : n->children)
                    if (k->type == DomNode::Element) out.append(value(static_cast<int>(k->uid)));
                return out;
              }));
  ui.set_item("attr", fn([node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                const std::string* a = n ? n->attr(u8(arg(c, v, 1))) : nullptr;
                return a ? value(aux::utf2w(a->data(), a->size())) : value::null();
              }));
  ui.set_item("setAttr", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                std::string name = u8(arg(c, v, 1));
                if (!n) return value(false);
                if (!validName(name, false) || name == UidAttr) {
                  self->output(OutputDom, 1, "DOM: bad attribute name " + name);
                  return value(false);
                }
                value val = arg(c, v, 2);
                std::string text = u8(val);
                // A script that sets what is already there (a whole view
                // re-rendered from its model) costs nothing.
                if (n->setAttr(name, val.is_null() || val.is_undefined() ? nullptr : &text))
                  self->changed(n);
                return value(true);
              }));
  ui.set_item("style", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                if (!n) return value();
                self->flush();
                std::string s = self->m_renderer->style(n->uid, u8(arg(c, v, 1)));
                return value(aux::utf2w(s.data(), s.size()));
              }));
  ui.set_item("setStyle", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                if (!n) return value(false);
                std::string name = u8(arg(c, v, 1));
                value val = arg(c, v, 2);
                std::string text = u8(val);
                if (!validName(name, true) || text.find_first_of(";{}<>\"") != std::string::npos) {
                  self->output(OutputDom, 1, "DOM: bad style " + name);
                  return value(false);
                }
                const std::string* old = n->attr("style");
                auto decls = parseDeclarations(old ? *old : std::string());
                decls.erase(std::remove_if(decls.begin(), decls.end(),
                                           [&](auto& d) { return d.first == name; }),
                            decls.end());
                if (!val.is_null() && !val.is_undefined()) decls.emplace_back(name, text);
                std::string out;
                for (auto& d : decls)
                  out += d.first + ": " + d.second + "; ";
                if (n->setAttr("style", &out)) self->changed(n);
                return value(true);
              }));
  ui.set_item("text", fn([node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                std::string t = n ? n->textContent() : std::string();
                return value(aux::utf2w(t.data(), t.size()));
              }));
  ui.set_item("setText", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                if (!n) return value(false);
                const std::string text = u8(arg(c, v, 1));
                if (n->isText(text)) return value(true); // unchanged: nothing to rebuild
                for (DomNode* k : n->children)
                  self->detachBehaviors(k);
                n->setText(text);
                self->changed(n);
                return value(true);
              }));
  ui.set_item("create", fn([self, arg](unsigned c, const value* v) {
                std::string tag = u8(arg(c, v, 0));
                if (!validName(tag, true)) {
                  self->output(OutputDom, 1, "DOM: bad element name " + tag);
                  return value(0);
                }
                DomNode* n = makeElement(tag);
                uint32_t uid = self->assignUid(n);
                n->window = nullptr; // not in the document yet
                n->release();
                return value(static_cast<int>(uid));
              }));
  ui.set_item("insert", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* parent = node(arg(c, v, 0));
                DomNode* child = node(arg(c, v, 1));
                // A parent this window made and not yet inserted (a row a
                // script builds before it shows it) takes children too;
                // they join the document with it.
                if (!parent || !child || (parent->window != self && parent->window != nullptr))
                  return value(false);
                for (DomNode* p = parent; p; p = p->parent)
                  if (p == child) {
                    self->output(OutputDom, 1, "DOM: an element cannot go inside itself");
                    return value(false);
                  }
                if (child->window == self) {
                  // Moved within the document.
                  self->detachBehaviors(child);
                  self->leaving(child);
                }
                int at = arg(c, v, 2).get(-1);
                parent->insert(at < 0 ? parent->children.size() : static_cast<size_t>(at), child);
                EngineWindow* in = parent->window;
                child->walk([self, in](DomNode* k) {
                  if (k->type == DomNode::Element) self->assignUid(k);
                  k->window = in;
                  return true;
                });
                self->entered(child);
                return value(true);
              }));
  ui.set_item("remove", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                if (!n || !n->parent || n == self->root()) return value(false);
                self->detachBehaviors(n);
                self->leaving(n);
                n->walk([](DomNode* k) {
                  k->window = nullptr;
                  return true;
                });
                n->detach();
                return value(true);
              }));
  ui.set_item("box", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                int x, y, w, h;
                self->flush();
                if (!n || !self->m_renderer->box(n->uid, x, y, w, h)) return value::null();
                value out = value::make_array();
                for (int i : {x, y, w, h})
                  out.append(value(i));
                return out;
              }));
  // The element's box on the screen (root window coordinates).
  ui.set_item("rootBox", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                int x, y, w, h;
                self->flush();
                if (!n || !self->m_renderer->box(n->uid, x, y, w, h)) return value::null();
                int ox = 0, oy = 0;
                if (GdkWindow* gw = self->m_area ? gtk_widget_get_window(self->m_area) : nullptr)
                  gdk_window_get_origin(gw, &ox, &oy);
                value out = value::make_array();
                for (int i : {x + ox, y + oy, w, h})
                  out.append(value(i));
                return out;
              }));
  // post(id, name, data) queues a custom event, send(...) delivers it now.
  for (bool now : {false, true}) {
    ui.set_item(now ? "send" : "post", fn([self, node, arg, now](unsigned c, const value* v) {
                  DomNode* n = node(arg(c, v, 0));
                  if (!n) return value(false);
                  UIEvent ev;
                  ev.code = EventCustom;
                  std::string name = u8(arg(c, v, 1));
                  ev.name = name.c_str();
                  value data = arg(c, v, 2);
                  ev.data = &data;
                  return value(now ? self->deliver(n, ev) : SciterPostEvent(n, ev));
                }));
  }
  ui.set_item("call", fn([self, node, arg](unsigned c, const value* v) {
                value out = value::make_array();
                value result;
                DomNode* n = node(arg(c, v, 0));
                bool handled =
                    n && self->scriptCall(n, false, u8(arg(c, v, 1)), arg(c, v, 2), result);
                out.append(value(handled));
                out.append(result);
                return out;
              }));
  ui.set_item("viewCall", fn([self, arg](unsigned c, const value* v) {
                value out = value::make_array();
                value result;
                bool handled =
                    self->scriptCall(self->root(), true, u8(arg(c, v, 0)), arg(c, v, 1), result);
                out.append(value(handled));
                out.append(result);
                return out;
              }));
  ui.set_item("show", fn([self, arg](unsigned c, const value* v) {
                if (self->m_deferShow)
                  self->m_deferredShow = arg(c, v, 0).get(false) ? 1 : 0;
                else if (arg(c, v, 0).get(false))
                  gtk_widget_show(self->m_window);
                else
                  gtk_widget_hide(self->m_window);
                return value();
              }));
  ui.set_item("close", fn([self](unsigned, const value*) {
                // Closed from the loop, not from inside the script that asks.
                GtkWidget* w = self->m_window;
                g_object_ref(w);
                g_idle_add(
                    [](gpointer p) -> gboolean {
                      auto* widget = static_cast<GtkWidget*>(p);
                      if (EngineWindow::of(widget)) gtk_widget_destroy(widget);
                      g_object_unref(widget);
                      return G_SOURCE_REMOVE;
                    },
                    w);
                return value();
              }));
  ui.set_item("move", fn([self, arg](unsigned c, const value* v) {
                gtk_window_move(GTK_WINDOW(self->m_window), arg(c, v, 0).get(0),
                                arg(c, v, 1).get(0));
                int w = arg(c, v, 2).get(-1), h = arg(c, v, 3).get(-1);
                if (w > 0 && h > 0) gtk_window_resize(GTK_WINDOW(self->m_window), w, h);
                return value();
              }));
  ui.set_item("setTimer", fn([self, arg](unsigned c, const value* v) {
                value f = arg(c, v, 0);
                if (!f.is_function()) return value(0);
                unsigned id = self->m_nextTimer++;
                Timer& t = self->m_timers[id];
                t.fn = f;
                t.repeat = arg(c, v, 2).get(false);
                struct Ctx {
                  EngineWindow* w;
                  unsigned id;
                };
                auto* ctx = new Ctx{self, id};
                t.source = g_timeout_add_full(
                    G_PRIORITY_DEFAULT, static_cast<guint>(std::max(0.0, arg(c, v, 1).get(0.0))),
                    [](gpointer p) -> gboolean {
                      auto* cx = static_cast<Ctx*>(p);
                      auto it = cx->w->m_timers.find(cx->id);
                      if (it == cx->w->m_timers.end()) return G_SOURCE_REMOVE;
                      value fnv = it->second.fn;
                      bool repeat = it->second.repeat;
                      if (!repeat) {
                        it->second.source = 0;
                        cx->w->m_timers.erase(it);
                      }
                      try {
                        fnv.call();
                      } catch (const std::runtime_error&) {
                        // Reported by the VM.
                      }
                      return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                    },
                    ctx, [](gpointer p) { delete static_cast<Ctx*>(p); });
                return value(static_cast<int>(id));
              }));
  ui.set_item("clearTimer", fn([self, arg](unsigned c, const value* v) {
                auto it = self->m_timers.find(static_cast<unsigned>(arg(c, v, 0).get(0)));
                if (it != self->m_timers.end()) {
                  if (it->second.source) g_source_remove(it->second.source);
                  self->m_timers.erase(it);
                }
                return value();
              }));
  installViewNatives(ui);
  installPopupNatives(ui);
  m_inputs->installNatives(ui);
  m_scrolling->installNatives(ui);
  installWebAddressNatives(ui, *this);
  installFileDialogNatives(ui, *this);
  m_vm->setGlobal("__ui", ui);
}

// Merges the given variables into the earlier ones; keys not named keep their values. The values
// are stored isolated from the caller's, and m_cssVars is a separate copy, so blanking the
// standard features there leaves the host's values in m_mediaVars intact.
void EngineWindow::setMediaVars(const value& vars) {
  if (m_mediaVars.is_undefined()) m_mediaVars = value::make_map();
  vars.each([this](const value& k, const value& v) {
    m_mediaVars.set_item(k, v.isolate());
    return true;
  });
  // The standard features stay the layout engine's: their conditions are
  // not rewritten as variables.
  static const char* const standard[] = {
      "width",      "height",       "min-width",    "min-height",     "max-width",
      "max-height", "aspect-ratio", "device-width", "device-height",  "device-aspect-ratio",
      "color",      "color-index",  "resolution",   "min-resolution", "max-resolution"};
  m_cssVars = m_mediaVars.isolate();
  for (const char* name : standard)
    m_cssVars.set_item(name, value());
  invalidate();
}

void EngineWindow::setTransparent(bool on) {
  m_transparent = on;
  invalidate();
}

// --- resources ------------------------------------------------------------

cairo_surface_t* EngineWindow::image(const std::string& url) {
  auto it = m_images.find(url);
  if (it != m_images.end()) {
    // Moves the entry to the front without copying, which keeps the list in order of last use. The
    // list and the map hold the same URLs, and each entry stores its place in the list.
    m_imageOrder.splice(m_imageOrder.begin(), m_imageOrder, it->second.order);
    it->second.pass = m_imagePass;
    return it->second.surface;
  }
  m_imageOrder.push_front(url);
  CachedImage& entry = m_images[url];
  entry.order = m_imageOrder.begin();
  entry.pass = m_imagePass;
  if (isIconAddress(url)) {
    cairo_surface_t* icon = themeIcon(url);
    entry.surface = icon;
    trimImages();
    return icon;
  }
  trimImages();
  request(url, ResourceImage, nullptr, [this, url](bool ok, std::string data) {
    if (!ok) {
      output(OutputDom, 1, "DOM: cannot load image " + url);
      return;
    }
    auto at = m_images.find(url);
    // Let go of while it was on its way: a later use asks again.
    if (at == m_images.end()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool good = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()),
                                        data.size(), nullptr);
    // Closed even after a failed write, because a loader must be closed before its last reference
    // goes; the picture counts only if both steps succeeded.
    good = gdk_pixbuf_loader_close(loader, nullptr) && good;
    GdkPixbuf* pb = good ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pb) {
      cairo_surface_t* s = gdk_cairo_surface_create_from_pixbuf(pb, 1, nullptr);
      cairo_surface_t*& slot = at->second.surface;
      if (slot) cairo_surface_destroy(slot);
      slot = s;
      invalidate();
    } else {
      output(OutputDom, 1, "DOM: cannot decode image " + url);
    }
    g_object_unref(loader);
  });
  // Looked up again because the request may have completed, or even dropped the entry, before
  // returning. A picture at hand is thus returned at first use, a delayed one as null.
  auto now = m_images.find(url);
  return now == m_images.end() ? nullptr : now->second.surface;
}

void EngineWindow::trimImages() {
  const size_t bound = m_imageCacheSize ? m_imageCacheSize : globals().imageCacheSize;
  // The renderer holds no surface across calls: one it used earlier may go.
  while (m_images.size() > bound) {
    auto it = m_images.find(m_imageOrder.back());
    // The oldest entry was used in this pass, so all in front of it were too, and the cache may
    // stay above its bound for now. With a bound of 64 and 65 pictures, the oldest goes if it was
    // last used in an earlier pass.
    if (it->second.pass == m_imagePass) break; // all the rest are in use now
    if (it->second.surface) cairo_surface_destroy(it->second.surface);
    m_images.erase(it);
    m_imageOrder.pop_back();
  }
}

cairo_surface_t* EngineWindow::themeIcon(const std::string& url) {
  IconAddress icon;
  std::string why;
  if (!parseIconAddress(url, icon, why)) {
    output(OutputDom, 1, "DOM: " + why + ": " + url);
    return nullptr;
  }
  cairo_surface_t* s = loadIcon(icon, m_window);
  // A missing icon draws nothing; said once per name, not at every layout.
  if (!s && m_missingIcons.insert(icon.name).second)
    output(OutputDom, 1, "DOM: the icon theme has no icon " + icon.name);
  return s;
}

void EngineWindow::setCaption(const std::string& caption) {
  gtk_window_set_title(GTK_WINDOW(m_window), caption.c_str());
}

void EngineWindow::screenSize(int& width, int& height) {
  GdkScreen* screen = gtk_widget_get_screen(m_window);
  GdkDisplay* display = gdk_screen_get_display(screen);
  GdkMonitor* mon = gdk_display_get_primary_monitor(display);
  // Some desktops name no primary monitor; the first one then stands in. With no monitor at all
  // the size is 0 by 0.
  if (!mon) mon = gdk_display_get_monitor(display, 0);
  GdkRectangle r{0, 0, 0, 0};
  if (mon) gdk_monitor_get_geometry(mon, &r);
  width = r.width, height = r.height;
}

// --- drawing --------------------------------------------------------------

void EngineWindow::onSize(int width, int height) {
  // GTK also sends allocations that change nothing, and those should not cost a layout.
  if (width == m_width && height == m_height) return;
  m_width = width, m_height = height;
  m_needLayout = true;
}

void EngineWindow::onDraw(cairo_t* cr) {
  // What this draw paints: a layout it makes queues only the rest (asked
  // only when one is to come: a picture's draw allocates nothing here).
  const bool laysOut = m_needLayout || m_dirty || !m_rebuildAt.empty();
  cairo_rectangle_list_t* clips = laysOut ? cairo_copy_clip_rectangle_list(cr) : nullptr;
  if (clips && clips->status == CAIRO_STATUS_SUCCESS) {
    m_drawing = cairo_region_create();
    for (int i = 0; i < clips->num_rectangles; ++i) {
      const cairo_rectangle_t& c = clips->rectangles[i];
      const int left = static_cast<int>(std::ceil(c.x)), top = static_cast<int>(std::ceil(c.y));
      const cairo_rectangle_int_t whole{left, top,
                                        static_cast<int>(std::floor(c.x + c.width)) - left,
                                        static_cast<int>(std::floor(c.y + c.height)) - top};
      if (whole.width > 0 && whole.height > 0) cairo_region_union_rectangle(m_drawing, &whole);
    }
  }
  if (clips) cairo_rectangle_list_destroy(clips);
  flush();
  if (m_drawing) cairo_region_destroy(m_drawing), m_drawing = nullptr;
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  // A region wholly under an opaque picture drawn as the document is laid
  // out now: nothing below the picture is painted. Of several, the
  // smallest (a picture over another's).
  if (!m_transparent && m_popups.empty()) {
    html::behavior::zero_video_ctl* cover = nullptr;
    int coverX = 0, coverY = 0, coverW = 0, coverH = 0;
    for (html::behavior::zero_video_ctl* v : m_videos) {
      int cx, cy, cw, ch;
      if (!v->opaque_cover(cx, cy, cw, ch) || v->drawn_layout() != m_layouts) continue;
      if (x1 < cx || y1 < cy || x2 > cx + cw || y2 > cy + ch || !v->element()) continue;
      if (cover && static_cast<int64_t>(cw) * ch >= static_cast<int64_t>(coverW) * coverH) continue;
      cover = v, coverX = cx, coverY = cy, coverW = cw, coverH = ch;
    }
    if (cover) {
      m_renderer->setCover(cover->element()->uid, coverX, coverY, coverW, coverH);
      m_renderer->draw(cr, static_cast<int>(x1), static_cast<int>(y1),
                       static_cast<int>(x2 - x1) + 1, static_cast<int>(y2 - y1) + 1);
      return;
    }
  }
  if (m_transparent) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 1, 1, 1,
                          gtk_widget_get_visual(m_window) ==
                                  gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window))
                              ? 0
                              : 1);
    cairo_paint(cr);
    cairo_restore(cr);
  } else {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  m_renderer->draw(cr, static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1) + 1,
                   static_cast<int>(y2 - y1) + 1);
  m_selection->draw(cr);
  m_inputs->draw(cr);
}

void EngineWindow::onFocusChange(bool in) {
  m_inputs->onWindowFocus(in);
}

// --- element foregrounds (VideoControl.cpp) ------------------------------

bool EngineWindow::drawForeground(uint32_t uid, cairo_t* cr, int x, int y, int width, int height,
                                  bool cut) {
  DomNode* n = byUid(uid);
  if (!n || n->handlers.empty()) return false;
  auto* video = html::behavior::zero_video_ctl::of(n);
  if (!video) return false;
  const bool covers = video->draw_foreground(cr, m_area ? gtk_widget_get_window(m_area) : nullptr,
                                             x, y, width, height);
  // Where it drew holds until the next layout.
  video->set_drawn_layout(m_layouts, !cut);
  return covers;
}

void EngineWindow::addVideo(html::behavior::zero_video_ctl* c) {
  if (std::find(m_videos.begin(), m_videos.end(), c) == m_videos.end()) m_videos.push_back(c);
}

void EngineWindow::removeVideo(html::behavior::zero_video_ctl* c) {
  m_videos.erase(std::remove(m_videos.begin(), m_videos.end(), c), m_videos.end());
}

void EngineWindow::refreshElement(DomNode* n) {
  if (!m_area) return;
  int x = 0, y = 0, w = 0, h = 0;
  // With a layout to come, the box as last laid out: a layout that moves
  // it draws its old and new places itself.
  if (n && n->window == this && m_renderer->box(n->uid, x, y, w, h))
    gtk_widget_queue_draw_area(m_area, x, y, w, h);
  else
    gtk_widget_queue_draw(m_area);
}

void EngineWindow::refreshArea(int x, int y, int width, int height) {
  if (m_area && width > 0 && height > 0) gtk_widget_queue_draw_area(m_area, x, y, width, height);
}

} // namespace engine
} // namespace sciter
