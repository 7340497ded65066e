#pragma once

// One engine window: the GTK window that shows a document, the document's
// tree, its layout, its script VM, its behaviours, pending resource requests
// and timers. Lives on the GTK main thread.
//
// Where the members are defined:
//   EngineWindow.cpp     the window, loading, scripts, events, drawing, hover, natives
//   DocumentChanges.cpp  changes of parts of the document, laid out part by part
//   Popup.cpp            popups: their windows, documents, events and dismissal
//   ViewNatives.cpp      the view's natives that reach beyond its document

#include "UIEngine/Behavior.h"
#include "UIEngine/Dom.h"
#include "UIEngine/Engine.h"
#include "UIEngine/Inputs.h"
#include "UIEngine/Popup.h"
#include "UIEngine/Renderer.h"
#include "UIEngine/RequestApi.h"
#include "UIEngine/ScriptVM.h"
#include "UIEngine/Scroll.h"
#include "UIEngine/Selection.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

typedef struct _cairo_region cairo_region_t;

typedef struct _GtkTooltip GtkTooltip;

namespace html {
namespace behavior {
class zero_video_ctl;
}
} // namespace html

namespace sciter {
namespace engine {

class EngineWindow final : public ScriptVMHost, public RendererHost {
public:
  EngineWindow(unsigned flags, const UIRect* frame, GtkWidget* parent);
  ~EngineWindow() override;
  EngineWindow(const EngineWindow&) = delete;
  EngineWindow& operator=(const EngineWindow&) = delete;

  // The engine window of a GTK window, or null.
  static EngineWindow* of(GtkWidget* hwnd);
  // The window with that serial number (never reused), or null.
  static EngineWindow* bySerial(unsigned serial);
  unsigned serial() const { return m_serial; }
  // True on the thread that made the first window.
  static bool onEngineThread();
  static void noteEngineThread();

  GtkWidget* hwnd() const { return m_window; }

  void setCallback(SciterHostCallback cb, void* param) { m_callback = cb, m_callbackParam = param; }
  void setOutput(DebugOutputProc proc, void* param) { m_output = proc, m_outputParam = param; }
  void setFeatures(uintptr_t features) { m_features = features, m_featuresSet = true; }
  // How many images the window keeps (0: the process-wide setting, 64 by
  // default); the least recently used go first.
  void setImageCacheSize(size_t images) { m_imageCacheSize = images; }
  // Images kept (loaded or pending), for tests.
  size_t cachedImages() const { return m_images.size(); }

  bool loadUrl(const std::string& url);
  bool loadHtml(const std::string& html, const std::string& url);
  bool dataReady(const std::string& uri, const uint8_t* data, size_t length);
  bool call(const char* name, unsigned argc, const value* argv, value& result);
  bool eval(std::u16string_view text, value& result);
  // Merges the variables into the view's set (which starts with those of
  // init_media_vars).
  void setMediaVars(const value& vars);
  const value& mediaVars() const { return m_mediaVars; }
  // Transparent views paint no background of their own.
  void setTransparent(bool on);
  bool transparent() const { return m_transparent; }
  // What the opener passed (view.parameters).
  void setParameters(const value& v) { m_parameters = v; }
  // The window whose script opened this one: resource requests this
  // window's host does not handle go to the opener's host (while it lives).
  void setOpener(GtkWidget* opener) { m_opener = opener; }
  // While a script-opened window is being placed, its document's view.show()
  // and view.hide() are only recorded (a window mapped before its final
  // position may keep the window manager's placement instead); the placing
  // code shows it afterwards unless the document last asked to hide it.
  void deferShow(bool defer) { m_deferShow = defer; }
  // -1: no request while deferred, 0: hide, 1: show.
  int deferredShow() const { return m_deferredShow; }

  void addWindowHandler(event_handler* h);
  bool removeWindowHandler(event_handler* h);

  DomNode* root() const;
  // The element's computed value of a property as last laid out.
  std::string computedStyle(const DomNode* n, const std::string& property);
  // The document changed: built, laid out and drawn again as a whole.
  void invalidate();
  // The node's own attributes or text changed (its children with it): laid
  // out and drawn again; its element alone is built again for the layout
  // engine where that can be done (the whole document otherwise).
  void changed(DomNode* n);
  // A change waits to be laid out (the next draw lays it out).
  bool changePending() const { return m_dirty || m_changed; }
  DomNode* selectFirst(const std::string& selector);
  // The uids of the elements (under scope's, 0: the document) the
  // selector matches, in document order: the first only unless all.
  std::vector<uint32_t> select(uint32_t scope, const std::string& selector, bool all);
  // Delivers an event to the element (GTK thread).
  bool deliver(DomNode* target, const UIEvent& event);

  // Asks the host (and then the engine's own loaders) for a resource; done
  // runs now or when the data arrives, on this thread. prepared: a request
  // handle made by the caller (its reference passes here); else one is made.
  void request(const std::string& url, unsigned kind, DomNode* initiator,
               std::function<void(bool, std::string)> done, html::request* prepared = nullptr);
  // A host completed a request of this window (RequestSetSucceeded/Failed).
  void answer(html::request* rq);

  // Element popups (Popup.cpp). Shows the element in a popup window placed
  // against the anchor (null: the view) by a keypad digit, or places it anew
  // when it shows already; then tells it POPUP_READY. False when it cannot
  // be shown (the document's root, body or head, an anchor inside it or of
  // another view) or was closed while being shown.
  bool showPopup(DomNode* root, DomNode* anchor, int placement, int mode);
  // Makes, places and shows a popup; null when it was closed while placed.
  Popup* createPopupWindow(DomNode* root, DomNode* anchor, int type, PopupPlacement place,
                           int mode);
  // Closes the element's popup (and those opened from inside it); notify:
  // tell the element POPUP_DISMISSED.
  bool closePopup(DomNode* root, bool notify);
  // The popup of that element, or the one that shows the node.
  Popup* popupOf(const DomNode* root) const;
  Popup* popupShowing(const DomNode* n) const;
  // The node's border box on the screen, in the view or in its popup; the
  // view's client area for null. False when it shows nowhere.
  bool screenRect(DomNode* n, UIRect& r);
  // The view moved: its popups follow their anchors.
  void replaceWindowed();
  // A click reached the node (null: nothing): the auto-dismissed popups off
  // its chain close.
  void dismissPopupsFor(DomNode* target);
  // Escape: the newest auto-dismissed popup closes; false when none.
  bool dismissNewestPopup();
  // The popup's document: the view's sheets, the element's ancestors as
  // bare wrappers, the element.
  std::string popupDocument(const DomNode* root);
  // A popup's window was destroyed from outside.
  void popupGone(Popup* popup);

  // The document is the application's own (this://app/ or named trusted):
  // it gets native calls and the features it was granted.
  bool trusted() const;

  // Output with the kind's prefix already in the text.
  void output(unsigned subsystem, unsigned severity, const std::string& text);

  // ScriptVMHost
  void scriptOutput(unsigned severity, const std::u16string& text) override;
  // RendererHost
  cairo_surface_t* image(const std::string& url) override;
  void setCaption(const std::string& caption) override;
  void screenSize(int& width, int& height) override;
  bool drawForeground(uint32_t uid, cairo_t* cr, int x, int y, int width, int height,
                      bool cut) override;
  // Redraws the element's box only (the whole view when it has none). A
  // layout still to come draws the box again if it moves it.
  void refreshElement(DomNode* n);
  // Redraws that part of the view only (a picture's place in its box).
  void refreshArea(int x, int y, int width, int height);
  // Lays out the parts that changed, now, and asks GTK to draw again
  // only where their drawing changed (what runs before the next frame
  // after a change; tests call it to read the region asked for).
  void settle();
  // The video controls of the view's elements (VideoControl.cpp): a draw
  // whose whole region lies under an opaque picture paints only what is
  // over it.
  void addVideo(html::behavior::zero_video_ctl* c);
  void removeVideo(html::behavior::zero_video_ctl* c);

  // Called by GTK.
  void onDraw(cairo_t* cr);
  void onSize(int width, int height);
  bool onKey(unsigned keyval, bool down, unsigned modifiers = 0);
  // A press: focus, "mousedown", ("contextmenu" for the third button).
  // With Shift (modifiers: GDK's state) the main button extends the
  // selection of the document's text, or of the focused input's, to the
  // point.
  void onButton(int x, int y, unsigned button = 1, int rootX = 0, int rootY = 0,
                unsigned modifiers = 0);
  // The second press of a double click: its release is a "dblclick" too.
  void onDoublePress(unsigned button);
  // The third press: the text's block is selected.
  void onTriplePress(unsigned button);
  // A release: "mouseup", then "click" on the element that holds both the
  // pressed one and the one under the pointer (and the link it is in).
  void onRelease(int x, int y, unsigned button = 1, int rootX = 0, int rootY = 0);
  // The pointer left the view: nothing is hovered.
  void onPointerLeft();
  // The tip of the element under the point (its or an ancestor's title).
  bool tooltip(int x, int y, GtkTooltip* tip);
  // The pointer shape the view shows ("" for the default arrow).
  const std::string& pointerShape() const { return m_pointerShape; }
  // Where the view last saw the pointer move (-1, -1 after it left).
  void lastPointer(int& x, int& y) const { x = m_pointerX, y = m_pointerY; }
  // Pointer events for the element scripts ("mouseup", "mousemove",
  // "wheel"), with window and root (screen) coordinates.
  void onPointer(const char* name, int x, int y, int rootX, int rootY, unsigned button,
                 double deltaX = 0, double deltaY = 0);
  void onDestroyed();
  void onFocusChange(bool in);
  // A click (or Enter) that no handler took reached the node: the web
  // address of the link it is in (an <a href>) opens in the desktop's
  // browser, for the application's own documents. True when one opened.
  bool followLink(DomNode* n);
  // The focus and the text inputs of the document.
  Inputs& inputs() { return *m_inputs; }
  // The selected text of the document.
  Selection& selection() { return *m_selection; }
  // The scroll containers of the document (Scroll.h).
  Scrolling& scrolling() { return *m_scrolling; }
  // The drawing area (what GTK is asked to draw), for tests.
  GtkWidget* area() const { return m_area; }
  // Layouts done so far (a scroll needs none), for tests and benchmarks.
  unsigned layouts() const { return m_layouts; }
  // Whole documents built for the layout engine so far (a change of a part
  // builds that part), for tests and benchmarks.
  unsigned rebuilds() const { return m_rebuilds; }

private:
  struct Pending {
    unsigned kind;
    std::function<void(bool, std::string)> done;
    html::request* rq; // one reference
  };
  struct Timer {
    unsigned source = 0;
    value fn;
    bool repeat = false;
  };

  bool loadBuiltin(const std::string& url, std::string& data);
  // A key's "keydown" or "keyup" to the element (bubbling up); true when a
  // script took it.
  bool keyToScripts(DomNode* target, unsigned keyval, bool down, unsigned modifiers);
  // Hover: :hover styles, "mouseenter"/"mouseleave", the pointer shape.
  void hoverAt(int x, int y);
  void updateHover(uint32_t uid);
  void setPointerShape(const std::string& name);
  // A pseudo-class state changed a style: laid out and drawn again.
  void relayoutForState();
  // Delivers to the element alone (events that do not bubble).
  bool deliverTo(DomNode* n, const UIEvent& event);
  // An icon: address drawn from the desktop's icon theme (Icons.h); null
  // when malformed or missing, said in the output.
  cairo_surface_t* themeIcon(const std::string& url);
  void unload();
  void startDocument(const std::string& html);
  void resourcesArrived();
  void runScripts();
  void rebuild();
  void flush();
  // Parts of the document (DocumentChanges.cpp). The child was put into
  // the document, or is about to leave it.
  void entered(DomNode* child);
  void leaving(DomNode* child);
  // The changes can go to the layout engine's document part by part.
  bool partialChanges() const;
  // The node's element is built again at the next flush (the whole
  // document when it cannot be alone).
  void rebuildLater(DomNode* n);
  void applyChanges();
  void changedPart();
  void dropChanges();
  // A layout was made: GTK is asked to draw where the drawing changed,
  // less what the draw under way paints.
  void queueDamage();
  // The window is kept at least as large as the root element's min-width
  // and min-height (absolute units) ask.
  void enforceMinimumSize();
  void attachBehaviors();
  void detachBehaviors(DomNode* subtree);
  uintptr_t features() const;
  void installNatives();
  // view.window, view.dialog, view.mediaVars, the screens (ViewNatives.cpp).
  void installViewNatives(value& ui);
  void installPopupNatives(value& ui);
  void closePopupsIn(DomNode* subtree);
  void deliverPopupEvent(DomNode* root, const UIEvent& ev);
  friend class Popup;
  friend class Inputs;
  friend class Selection;
  friend class Scrolling;
  uint32_t assignUid(DomNode* n);
  DomNode* byUid(uint32_t uid) const;
  std::string styleTextOf(const DomNode* node);
  bool scriptCall(DomNode* he, bool view, const std::string& name, const value& args,
                  value& result);
  void dispatchToScripts(const std::vector<uint32_t>& path, const UIEvent& ev, bool& handled);

  GtkWidget* m_window = nullptr;
  GtkWidget* m_area = nullptr;
  unsigned m_flags = 0;
  SciterHostCallback m_callback = nullptr;
  void* m_callbackParam = nullptr;
  DebugOutputProc m_output = nullptr;
  void* m_outputParam = nullptr;
  uintptr_t m_features = 0;
  bool m_featuresSet = false;
  value m_mediaVars;
  value m_cssVars; // m_mediaVars without the standard features layout evaluates
  value m_parameters;
  bool m_deferShow = false;
  int m_deferredShow = -1;
  bool m_transparent = false;
  unsigned m_serial = 0;
  GtkWidget* m_opener = nullptr;
  std::vector<event_handler*> m_windowHandlers;
  std::vector<html::behavior::zero_video_ctl*> m_videos;
  unsigned m_layouts = 0; // layouts done: a cover seen before one is stale
  unsigned m_rebuilds = 0;
  std::vector<std::unique_ptr<Popup>> m_popups; // in the order they opened
  int m_popupEventDepth = 0;

  // The document.
  std::string m_url;
  bool m_trustedDoc = false;
  DomNode* m_doc = nullptr;
  uint32_t m_nextUid = 1;
  std::unordered_map<uint32_t, DomNode*> m_nodes;           // each holds a reference
  std::unordered_map<const DomNode*, std::string> m_sheets; // loaded linked sheets
  // The first element of each id (select's lone ids), as of m_idsAt.
  std::unordered_map<std::string, uint32_t> m_ids;
  unsigned m_idsAt = 0;
  bool m_idsValid = false;
  std::vector<std::pair<DomNode*, std::string>> m_scripts; // in document order, with their text
  size_t m_scriptsRun = 0;
  size_t m_waiting = 0; // resources the document still waits for
  unsigned m_generation = 0;
  std::unique_ptr<ScriptVM> m_vm;
  std::unique_ptr<Renderer> m_renderer;
  std::unique_ptr<Inputs> m_inputs;
  std::unique_ptr<Selection> m_selection;
  int m_pressX = 0, m_pressY = 0;
  bool m_pressSelects = false; // the press was on the document's text, no control
  std::unique_ptr<Scrolling> m_scrolling;
  bool m_dirty = false;
  bool m_changed = false;                          // parts changed, waiting to be laid out
  std::vector<DomNode*> m_rebuildAt;               // elements to build again (a reference each)
  std::unordered_set<const DomNode*> m_rebuildSet; // the same, to find one at once
  bool m_needLayout = true;
  bool m_flushing = false;
  unsigned m_settleTick = 0;           // the frame's call that lays out before it paints
  cairo_region_t* m_drawing = nullptr; // what the draw under way paints
  int m_width = 0, m_height = 0;
  int m_minWidth = 0, m_minHeight = 0;

  // Requests: the one inside the host's callback, and the delayed ones.
  const std::string* m_inCallbackUri = nullptr;
  std::string* m_inCallbackData = nullptr;
  bool* m_inCallbackSupplied = nullptr;
  html::request* m_inCallbackRequest = nullptr;
  std::multimap<std::string, Pending> m_pending;

  // Images by address, most recently used first in m_imageOrder. A
  // presenter's cursor comes as a new data: address each time: the cache is
  // bounded, but never drops what the pass under way has used (a document
  // showing more images than the bound would load them again and again).
  struct CachedImage {
    cairo_surface_t* surface = nullptr; // null while pending
    std::list<std::string>::iterator order;
    uint64_t pass = 0; // the layout pass that used it last
  };
  void trimImages();
  std::unordered_map<std::string, CachedImage> m_images;
  std::list<std::string> m_imageOrder;
  uint64_t m_imagePass = 0;
  size_t m_imageCacheSize = 0;
  uint32_t m_hoverUid = 0, m_pressUid = 0;
  int m_pointerX = -1, m_pointerY = -1;
  unsigned m_pressButton = 0;
  bool m_doublePending = false;
  std::string m_pointerShape;
  std::set<std::string> m_missingIcons; // said once each
  std::map<unsigned, Timer> m_timers;
  unsigned m_nextTimer = 1;
  bool m_destroyed = false;
};

} // namespace engine
} // namespace sciter
