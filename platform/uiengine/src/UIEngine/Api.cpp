// The engine's calls over its windows.

#include "Mootline/Posting.h"
#include "UIEngine/Behavior.h"
#include "UIEngine/EngineWindow.h"
#include "UIEngine/Tabs.h"
#include "UIEngine/VideoControl.h"
#include "UIValue/TextConvert.h"
#include "Utils/ThreadAnnotations.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

using sciter::value;
using sciter::engine::DomNode;
using sciter::engine::EngineWindow;

namespace sciter {
namespace engine {
// A null window makes the option and output calls below use these process-wide setters instead of
// a window's own.
void setGlobalOutput(DebugOutputProc proc, void* param);
void setGlobalFeatures(uintptr_t features);
void setGlobalImageCacheSize(size_t images);
void addTrustedUrl(const std::u16string& url);
const UIEvent* currentEvent();
} // namespace engine
} // namespace sciter

namespace {
// Reads n units from s without a null test, so callers check the pointer first.
std::string u8(const char16_t* s, size_t n) {
  return aux::w2utf(std::u16string_view(s, n));
}
size_t len16(const char16_t* s) {
  return s ? std::char_traits<char16_t>::length(s) : 0;
}
} // namespace

GtkWidget* SciterCreateWindow(unsigned flags, const UIRect* frame, void*, void*,
                              GtkWidget* parent) {
  // Nothing here keeps the new object: the caller gets only its widget, and later calls find the
  // window again through EngineWindow::of.
  auto* w = new EngineWindow(flags, frame, parent);
  return w->hwnd();
}

void SciterDestroyWindow(GtkWidget* hwnd) {
  // The lookup keeps a widget that is no engine window from being destroyed through this call.
  if (EngineWindow::of(hwnd)) gtk_widget_destroy(hwnd);
}

void SciterSetCallback(GtkWidget* hwnd, SciterHostCallback callback, void* param) {
  if (EngineWindow* w = EngineWindow::of(hwnd)) w->setCallback(callback, param);
}

void SciterSetupDebugOutput(GtkWidget* hwnd, void* param, DebugOutputProc proc) {
  if (!hwnd) {
    sciter::engine::setGlobalOutput(proc, param);
    return;
  }
  if (EngineWindow* w = EngineWindow::of(hwnd)) w->setOutput(proc, param);
}

// Returns true when the option was taken. A null window sets the process-wide value, while a
// widget that is no engine window gives false and changes nothing.
bool SciterSetOption(GtkWidget* hwnd, unsigned option, uintptr_t v) {
  if (option == OptionScriptFeatures) {
    if (!hwnd) {
      sciter::engine::setGlobalFeatures(v);
      return true;
    }
    EngineWindow* w = EngineWindow::of(hwnd);
    if (w) w->setFeatures(v);
    return w != nullptr;
  }
  if (option == OptionImageCacheSize) {
    if (!hwnd) {
      sciter::engine::setGlobalImageCacheSize(static_cast<size_t>(v));
      return true;
    }
    EngineWindow* w = EngineWindow::of(hwnd);
    if (w) w->setImageCacheSize(static_cast<size_t>(v));
    return w != nullptr;
  }
  // Here v carries a pointer to zero-terminated text, which is copied into a string. The window is
  // ignored, and a zero v falls through to false.
  if (option == OptionTrustedDocument && v) {
    auto* url = reinterpret_cast<const char16_t*>(v);
    sciter::engine::addTrustedUrl(std::u16string(url, len16(url)));
    return true;
  }
  return false;
}

bool SciterLoadFile(GtkWidget* hwnd, const char16_t* url) {
  EngineWindow* w = EngineWindow::of(hwnd);
  // The order of the tests matters: url is measured and converted only once it is known not to be
  // null.
  return w && url && w->loadUrl(u8(url, len16(url)));
}

bool SciterLoadHtml(GtkWidget* hwnd, const uint8_t* html, uint32_t length,
                    const char16_t* baseUrl) {
  EngineWindow* w = EngineWindow::of(hwnd);
  // Null html is refused even with length 0; an empty document needs a non-null pointer.
  if (!w || !html) return false;
  return w->loadHtml(std::string(reinterpret_cast<const char*>(html), length),
                     baseUrl ? u8(baseUrl, len16(baseUrl)) : std::string());
}

bool SciterDataReady(GtkWidget* hwnd, const char16_t* uri, const uint8_t* data, uint32_t length) {
  EngineWindow* w = EngineWindow::of(hwnd);
  // Null data is accepted when length is 0, so an empty resource can be answered without a buffer.
  if (!w || !uri || (length && !data)) return false;
  return w->dataReady(u8(uri, len16(uri)), data, length);
}

bool SciterCall(GtkWidget* hwnd, const char* functionName, unsigned argc, const value* argv,
                value* result) {
  EngineWindow* w = EngineWindow::of(hwnd);
  // argv may be null only for a call without arguments; result is required even if the caller
  // ignores the answer.
  if (!w || !functionName || !result || (argc && !argv)) return false;
  return w->call(functionName, argc, argv, *result);
}

// length counts UTF-16 units, not bytes, and the script needs no terminator.
bool SciterEval(GtkWidget* hwnd, const char16_t* script, unsigned length, value* result) {
  EngineWindow* w = EngineWindow::of(hwnd);
  if (!w || !script || !result) return false;
  return w->eval(std::u16string_view(script, length), *result);
}

bool SciterSetMediaVars(GtkWidget* hwnd, const value* mediaVars) {
  EngineWindow* w = EngineWindow::of(hwnd);
  if (!w || !mediaVars) return false;
  w->setMediaVars(*mediaVars);
  return true;
}

// Each successful call takes one reference, to be given back by one Sciter_UnuseElement.
int Sciter_UseElement(HELEMENT he) {
  if (!he) return ElementInvalidHandle;
  he->addRef();
  return ElementOk;
}

int Sciter_UnuseElement(HELEMENT he) {
  if (!he) return ElementInvalidHandle;
  he->release();
  return ElementOk;
}

int SciterGetElementHwnd(HELEMENT he, GtkWidget** hwnd, bool root) {
  if (!hwnd) return ElementInvalidParameter;
  *hwnd = nullptr;
  if (!he) return ElementInvalidHandle;
  // An element outside a window is no error: the answer is ElementOk with a null widget.
  if (!he->window) return ElementOk;
  *hwnd = he->window->hwnd();
  // Only popups are windows of their own below the view's.
  if (!root)
    if (sciter::engine::Popup* p = he->window->popupShowing(he)) *hwnd = p->hwnd();
  return ElementOk;
}

int SciterGetElementTypeCB(HELEMENT he, ElementTextCallback callback, void* param) {
  if (!he) return ElementInvalidHandle;
  if (!callback) return ElementInvalidParameter;
  // The callback gets a pointer into the element's own tag string, so it must copy the text to
  // keep it.
  callback(he->tag.c_str(), static_cast<unsigned>(he->tag.size()), param);
  return ElementOk;
}

int SciterGetRootElement(GtkWidget* hwnd, HELEMENT* he) {
  if (!he) return ElementInvalidParameter;
  EngineWindow* w = EngineWindow::of(hwnd);
  *he = w ? w->root() : nullptr;
  // A widget that is no engine window and a window without a root element both end here as
  // ElementInvalidHandle.
  return *he ? ElementOk : ElementInvalidHandle;
}

int SciterSelectElement(GtkWidget* hwnd, const char* selector, HELEMENT* he) {
  if (!he || !selector) return ElementInvalidParameter;
  EngineWindow* w = EngineWindow::of(hwnd);
  *he = w ? w->selectFirst(selector) : nullptr;
  // No match still returns ElementOk, so callers must test *he rather than the return code.
  return ElementOk;
}

bool SciterShowPopup(HELEMENT he, HELEMENT anchor, unsigned placement, int mode) {
  // Popups are not handed over to the engine thread as events are: a call from another thread just
  // fails.
  if (!he || !he->window || !EngineWindow::onEngineThread()) return false;
  return he->window->showPopup(he, anchor, static_cast<int>(placement), mode);
}

bool SciterHidePopup(HELEMENT he) {
  if (!he || !he->window || !EngineWindow::onEngineThread()) return false;
  return he->window->closePopup(he, true);
}

namespace {

// A copy of an event that outlives its poster.
struct OwnedEvent {
  // The plain copy first holds the poster's pointers; the constructor then points name and data at
  // the members below. Copying an OwnedEvent would leave those pointers aimed at the source
  // object, so it is built once and passed by shared_ptr.
  UIEvent event;
  std::string name;
  value data;
  explicit OwnedEvent(const UIEvent& e) : event(e) {
    if (e.name) name = e.name;
    // The poster keeps its data: the copy shares nothing it may change.
    if (e.data) data = e.data->isolate();
    event.name = e.name ? name.c_str() : nullptr;
    event.data = e.data ? &data : nullptr;
  }
};

} // namespace

// True means queued, not handled.
bool SciterPostEvent(HELEMENT he, const UIEvent& event) {
  if (!he) return false;
  auto ev = std::make_shared<OwnedEvent>(event);
  // This reference keeps the element alive while the event is queued. The posted function gives it
  // back after delivery, or the failure path below does when that function will not run.
  he->addRef();
  bool posted = os::post_to_main_thread([he, ev] {
    // The window is looked up at delivery, as the element may have left it since posting; then the
    // event is dropped.
    if (he->window) he->window->deliver(he, ev->event);
    he->release();
  });
  if (!posted) he->release();
  return posted;
}

// The return value tells whether the event was processed, and *handled whether a handler took it.
// An element without a window gives true with *handled false.
bool SciterSendEvent(HELEMENT he, const UIEvent& event, bool* handled) {
  if (!he) return false;
  // On the engine thread the event is delivered directly; posting and then waiting would block the
  // very thread that has to run the posted function.
  if (EngineWindow::onEngineThread()) {
    bool h = he->window && he->window->deliver(he, event);
    if (handled) *handled = h;
    return true;
  }
  struct Wait {
    Utils::Mutex m;
    Utils::ConditionVariable cv;
    bool done VX_GUARDED_BY(m) = false, handled VX_GUARDED_BY(m) = false;
  };
  // Shared with the posted function, because the waiter may return while that function is still
  // unlocking the mutex; a Wait on this stack could be gone by then.
  auto wait = std::make_shared<Wait>();
  auto ev = std::make_shared<OwnedEvent>(event);
  he->addRef();
  bool posted = os::post_to_main_thread([he, ev, wait] {
    bool h = he->window && he->window->deliver(he, ev->event);
    he->release();
    // The lock is taken only after delivery, so handlers run without it.
    Utils::LockGuard<Utils::Mutex> lock(wait->m);
    wait->handled = h;
    wait->done = true;
    wait->cv.notify_all();
  });
  if (!posted) {
    he->release();
    return false;
  }
  Utils::UniqueLock<Utils::Mutex> lock(wait->m);
  // The test of done covers both a delivery that finished before the wait began and a spurious
  // wakeup.
  wait->cv.wait(lock, [&]() VX_REQUIRES(wait->m) { return wait->done; });
  if (handled) *handled = wait->handled;
  return true;
}

namespace sciter {

namespace {
// The head lives inside a function so that factories built as globals in different source files
// find it initialised, whatever order they are constructed in.
behavior_factory*& listHead() {
  static behavior_factory* head = nullptr;
  return head;
}
} // namespace

// Only the pointer is kept, so the name must outlive the factory; a string literal does.
behavior_factory::behavior_factory(const char* name) : m_name(name) {
  m_next = listHead();
  listHead() = this;
}

behavior_factory::~behavior_factory() {
  // p points at the link that leads to a factory, so the head needs no special case. With C, B, A
  // listed, removing B stops at C's m_next and sets it to A.
  for (behavior_factory** p = &listHead(); *p; p = &(*p)->m_next) {
    if (*p == this) {
      *p = m_next;
      break;
    }
  }
}

behavior_factory* behavior_factory::first() {
  return listHead();
}

behavior_factory* behavior_factory::find(const std::string& name) {
  // The engine's own behaviours are linked with every program that looks
  // names up.
  static behavior_factory* const builtin[] = {&tabs_instance, &video_instance};
  (void)builtin;
  // Factories with a null name are passed over, since a std::string must not be compared with a
  // null pointer.
  for (behavior_factory* f = listHead(); f; f = f->m_next)
    if (f->m_name && name == f->m_name) return f;
  return nullptr;
}

const UIEvent* current_event() {
  return engine::currentEvent();
}

bool attach_window_handler(GtkWidget* hwnd, event_handler* handler) {
  EngineWindow* w = EngineWindow::of(hwnd);
  if (!w || !handler) return false;
  w->addWindowHandler(handler);
  return true;
}

bool detach_window_handler(GtkWidget* hwnd, event_handler* handler) {
  EngineWindow* w = EngineWindow::of(hwnd);
  return w && handler && w->removeWindowHandler(handler);
}

} // namespace sciter
