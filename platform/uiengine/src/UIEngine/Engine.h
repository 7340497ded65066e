#pragma once

// The UI engine's calls: windows that show HTML documents laid out by the
// engine, their scripts, resource loading through the host's callback,
// script calls both ways, media variables, debug output, element handles and
// events. Every call that takes a window runs on the GTK main thread, except
// the event posts, which any thread may make.

#include <cstddef>
#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace sciter {
class value;
namespace engine {
struct DomNode;
}
} // namespace sciter

// An element of a window's document. Handles stay valid while referenced
// (Sciter_UseElement) even after the element left its document.
using HELEMENT = sciter::engine::DomNode*;

// Window creation flags.
enum : unsigned {
  WindowTitlebar = 0x01,
  WindowResizable = 0x04,
  WindowAlpha = 0x40,
  // The GTK main loop ends when a main window is destroyed.
  WindowMain = 0x80,
  WindowDebug = 0x200,
};

struct UIRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Host notifications.
enum : unsigned { NotifyLoadData = 1 };

// A resource request: the host may answer it with SciterDataReady (at once
// or later), and returns one of the load results below.
struct SCN_LOAD_DATA {
  unsigned code = NotifyLoadData;
  GtkWidget* hwnd = nullptr;
  const char16_t* uri = nullptr; // percent escapes decoded
  const uint8_t* outData = nullptr;
  uint32_t outDataSize = 0;
  unsigned dataType = 0; // what is loaded: see ResourceKind
  void* requestId = nullptr;
  HELEMENT principal = nullptr;
  HELEMENT initiator = nullptr;
};

enum ResourceKind : unsigned {
  ResourceHtml = 0,
  ResourceImage = 1,
  ResourceStyle = 2,
  ResourceScript = 4
};

// Load results: go on (data supplied, or the engine loads the URI itself),
// discard the request, or the host supplies the data later.
enum : unsigned { LoadDefault = 0, LoadDiscard = 1, LoadDelayed = 3 };

using SciterHostCallback = unsigned (*)(SCN_LOAD_DATA* notification, void* param);

// Debug output: the text begins "script:", "css:" or "DOM:" for errors of
// that kind. severity: 0 information, 1 warning, 2 error.
using DebugOutputProc = void (*)(void* param, unsigned subsystem, unsigned severity,
                                 const char16_t* text, unsigned length);
enum : unsigned { OutputDom = 0, OutputCss = 2, OutputScript = 3 };

// Options (SciterSetOption).
enum : unsigned {
  // Script-runtime features: file I/O 1, socket I/O 2, eval 4, system
  // information 8. Granted only to trusted documents.
  OptionScriptFeatures = 8,
  // A URL (const char16_t*) whose documents count as the application's own,
  // as this://app/ documents do (for a document named on the command line).
  OptionTrustedDocument = 100,
  // How many images a window keeps, least recently used going first (0: the
  // default, 64); a null window sets it for windows without their own.
  OptionImageCacheSize = 101,
};
enum : unsigned {
  FeatureFileIO = 1,
  FeatureSocketIO = 2,
  FeatureEval = 4,
  FeatureSysInfo = 8,
};

// Creates a hidden window; only its document shows it (view.show()).
GtkWidget* SciterCreateWindow(unsigned flags, const UIRect* frame, void* delegate,
                              void* delegateParam, GtkWidget* parent);
void SciterDestroyWindow(GtkWidget* hwnd);
void SciterSetCallback(GtkWidget* hwnd, SciterHostCallback callback, void* param);
// Null window: for every window (also those made later).
void SciterSetupDebugOutput(GtkWidget* hwnd, void* param, DebugOutputProc proc);
bool SciterSetOption(GtkWidget* hwnd, unsigned option, uintptr_t value);

// Loads the document at the URL. True when the document was read and shown
// (or, when its host delays it, once it arrives); false when it was discarded
// or could not be read.
bool SciterLoadFile(GtkWidget* hwnd, const char16_t* url);
bool SciterLoadHtml(GtkWidget* hwnd, const uint8_t* html, uint32_t length, const char16_t* baseUrl);
// Supplies the data of a request, during the load callback or later (result
// LoadDelayed); false when no request for the URI is pending.
bool SciterDataReady(GtkWidget* hwnd, const char16_t* uri, const uint8_t* data, uint32_t length);

// Calls a script function by dotted name. False when there is no such
// function (result undefined); a script error throws std::runtime_error.
bool SciterCall(GtkWidget* hwnd, const char* functionName, unsigned argc, const sciter::value* argv,
                sciter::value* result);
// Evaluates script text; an unknown dotted name gives undefined. Needs the
// eval feature for anything but a dotted name.
bool SciterEval(GtkWidget* hwnd, const char16_t* script, unsigned length, sciter::value* result);
bool SciterSetMediaVars(GtkWidget* hwnd, const sciter::value* mediaVars);

// Element handles.
int Sciter_UseElement(HELEMENT he);
int Sciter_UnuseElement(HELEMENT he);
// The element's window: root true, its view's top-level window; root false,
// the window that shows it (its popup's while it shows in one). Null when
// it has none.
int SciterGetElementHwnd(HELEMENT he, GtkWidget** hwnd, bool root);
using ElementTextCallback = void (*)(const char* text, unsigned length, void* param);
int SciterGetElementTypeCB(HELEMENT he, ElementTextCallback callback, void* param);
int SciterGetRootElement(GtkWidget* hwnd, HELEMENT* he);
// The first element matching the CSS selector, or null.
int SciterSelectElement(GtkWidget* hwnd, const char* selector, HELEMENT* he);

// Element popups: shows the element in a window of its own against the
// anchor element (null: the element's view) by a keypad digit (2 below, 8
// above, 4 left, 6 right, 1 3 7 9 off a corner, 5 centred), in an element
// window mode (1 popup, 2 pinned, 3 popup with focus, 4 detached; see
// UIEngine/Popup.h). Shown already: placed anew. The element then gets the
// behaviour event POPUP_READY ("popupready" for its scripts), which bubbles
// up its ancestors; a closed popup's element gets POPUP_DISMISSED
// ("popupdismissed"). GTK main thread.
bool SciterShowPopup(HELEMENT he, HELEMENT anchor, unsigned placement, int mode);
bool SciterHidePopup(HELEMENT he);

// Element call results.
enum : int { ElementOk = 0, ElementInvalidHandle = 1, ElementInvalidParameter = 4 };

// Events. code: the engine's or the application's event code; reason: any
// word. A custom event carries a name and data to the scripts (their
// listeners for that name) and to the behaviours (on_event with code
// EventCustom, the event itself through sciter::current_event()).
enum : unsigned { EventCustom = 0xF0 };
struct UIEvent {
  unsigned code = 0;
  uintptr_t reason = 0;
  const char* name = nullptr; // custom events: the name
  const sciter::value* data = nullptr;
};
// Queues the event for the element; any thread. Events posted by one thread
// arrive in their order. False for a null handle.
bool SciterPostEvent(HELEMENT he, const UIEvent& event);
// Delivers the event and returns after its listeners ran: at once on the GTK
// main thread, else by posting it and waiting. handled: whether a listener
// took it.
bool SciterSendEvent(HELEMENT he, const UIEvent& event, bool* handled);
