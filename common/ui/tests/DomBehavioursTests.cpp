// Element behaviours on engine windows of the private X server (openbox):
// staying above, transient parents found in the window registry, sticky
// windows, taskbar entries, the layered log line, and the script methods
// with their exact argument counts.

#include "UIFixture.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"
#include "UI/dom_behaviors/behavior_layered.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/UIUtil.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

// Last: X11's macros clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using sciter::value;

namespace {

// A shown document whose root carries the behaviours; callRoot(name, args...)
// calls a method of the root element and answers "unhandled" when no
// behaviour takes it.
std::string document(const char* behaviours, const char* body = "<div id=inner></div>") {
  // The behaviours string becomes the CSS behavior value of the root, so several names separated
  // by blanks attach several behaviours. #inner gets sticky_window in every document, even with
  // "none" on the root. callRoot takes one array, the method name first and the arguments after
  // it; a method no behaviour offers throws inside the try and comes back as 'unhandled'.
  // view.show() maps the window, which managed() needs.
  return std::string("<html><head><style>html { behavior: ") + behaviours +
         "; } #inner { behavior: sticky_window; }</style><script>"
         "function callRoot(args) { var r = document.documentElement;"
         "  try { return r[args[0]].apply(r, args.slice(1)); } catch (e) { return 'unhandled'; } }"
         "view.show(); var ready = true;</script></head><body>" +
         body + "</body></html>";
}

// The window manager's state atoms of the window (_NET_WM_STATE).
std::vector<std::string> wmStates(GtkWidget* w) {
  std::vector<std::string> out;
  // A null widget or one without a GdkWindow yet gives an empty list, so stateHas() answers false
  // for it.
  GdkWindow* g = w ? gtk_widget_get_window(w) : nullptr;
  if (!g) return out;
  Display* x = GDK_WINDOW_XDISPLAY(g);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 64 counts 32-bit units, so at most 64 atoms are read. Xlib hands format 32 data
  // over as an array of longs, which is why the items are read as Atom and not as 32-bit integers.
  if (XGetWindowProperty(x, GDK_WINDOW_XID(g), XInternAtom(x, "_NET_WM_STATE", False), 0, 64, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data && format == 32)
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(x, reinterpret_cast<Atom*>(data)[i]);
      out.push_back(name ? name : "");
      if (name) XFree(name);
    }
  // Xlib may return a buffer even when the format check refuses it, so it is freed outside the
  // condition.
  if (data) XFree(data);
  return out;
}

bool stateHas(GtkWidget* w, const char* state) {
  for (const std::string& s : wmStates(w))
    if (s == state) return true;
  return false;
}

// The window's desktop (_NET_WM_DESKTOP), -2 when unset.
long desktopOf(GtkWidget* w) {
  GdkWindow* g = gtk_widget_get_window(w);
  if (!g) return -2;
  Display* x = GDK_WINDOW_XDISPLAY(g);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // With a 64-bit long the cast below yields 0 to 4294967295, so -2 cannot be mistaken for a
  // desktop.
  long desktop = -2;
  // The cast through uint32_t keeps the low 32 bits only: all bits set gives 4294967295, not -1,
  // whether or not Xlib extended the sign. That is the value sticky() compares with.
  if (XGetWindowProperty(x, GDK_WINDOW_XID(g), XInternAtom(x, "_NET_WM_DESKTOP", False), 0, 1,
                         False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data && count > 0 && format == 32)
    desktop = static_cast<long>(static_cast<uint32_t>(reinterpret_cast<const long*>(data)[0]));
  if (data) XFree(data);
  return desktop;
}

// On every workspace: the window manager shows it as the desktop 0xFFFFFFFF.
bool sticky(GtkWidget* w) {
  return desktopOf(w) == 0xFFFFFFFFl;
}

// The window manager has taken the window on (it set its desktop).
bool managed(GtkWidget* w) {
  GdkWindow* g = gtk_widget_get_window(w);
  // An unmapped widget is refused before the server is asked. After that the presence of the
  // property is enough; its value is not looked at, so a window that is already sticky counts as
  // managed too.
  if (!g || !gtk_widget_get_mapped(w)) return false;
  Display* x = GDK_WINDOW_XDISPLAY(g);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool set = XGetWindowProperty(
                       x, GDK_WINDOW_XID(g), XInternAtom(x, "_NET_WM_DESKTOP", False), 0, 1, False,
                       AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
                   count > 0;
  if (data) XFree(data);
  return set;
}

// Each test opens documents through shown() or registered(), drives the behaviours with callRoot()
// and reads the result back from the X server or from GTK. Window states arrive asynchronously, so
// they are polled with waitFor.
class DomBehavioursTest : public uifix::UITest {
protected:
  void SetUp() override {
    windows::linkDomBehaviours();
    uifix::addDocument("plain.html", document("none"));
    uifix::addDocument("aware.html", document("topmost_aware_window"));
    uifix::addDocument("topmost.html", document("topmost_window"));
    uifix::addDocument("modal.html", document("modal_window"));
    uifix::addDocument("dashboard.html", document("dashboard_window"));
    uifix::addDocument("sticky.html", document("sticky_window"));
    // This body replaces the default one and brings its own #inner. #pop sits inside #inner and
    // has no behaviour, #own stands beside it and has one. Both are display: none, so they appear
    // only when shown as popups.
    uifix::addDocument(
        "popups.html",
        document("none",
                 "<div id=inner><div id=pop></div></div><div id=own></div>"
                 "<style>#pop, #own { display: none; width: 40px; height: 30px;"
                 " background-color: #00ff00; } #own { behavior: sticky_window; }</style>"));
    uifix::addDocument("taskbar.html", document("taskbar_window"));
    uifix::addDocument("layered.html", document("layered"));
    // The known name stands last, so attaching has to go on past the two names before it.
    uifix::addDocument("unknown.html", document("compact_view_window status_window layered"));
    uifix::UITest::SetUp();
  }
  void TearDown() override {
    // The registry is a process-wide singleton: a name left in it would still be found by the next
    // test. Names a test never registered are passed over.
    for (const char* name : {"main_window", "preferences_window"})
      if (registry().findWindow(name)) registry().notifyWindowClosed(name);
    uifix::UITest::TearDown();
  }
  AppWindows& registry() { return Util::Singleton<AppWindows>::instance(); }
  // A shown window registered under the name, not staying above.
  GtkWidget* registered(const char* name) {
    uifix::Window* w = open("plain.html");
    GtkWidget* h = w->get_hwnd();
    // The window is registered only once the window manager has it. EXPECT is used because ASSERT
    // needs a function that returns void.
    EXPECT_TRUE(uitest::waitFor([h] { return managed(h); }));
    registry().notifyWindowOpened(h, name);
    return h;
  }
  uifix::Window* shown(const char* path) {
    uifix::Window* w = open(path);
    GtkWidget* h = w->get_hwnd();
    EXPECT_TRUE(uitest::waitFor([h] { return managed(h); }));
    return w;
  }
  std::string callRoot(uifix::Window* w, const std::vector<value>& args) {
    // The script function has a single parameter, so name and arguments travel as one array value.
    // The answer is JSON text: true gives "true", while a string keeps its quotes, as in
    // "\"unhandled\"".
    value a = value::make_array();
    for (const value& v : args)
      a.append(v);
    return uifix::json(w->call("callRoot", a));
  }
  // Reads the state the window manager published, not what GTK was asked for, so a request shows
  // here only after it was processed.
  static bool above(GtkWidget* w) { return stateHas(w, "_NET_WM_STATE_ABOVE"); }
};

TEST_F(DomBehavioursTest, TopmostAwareMethodsChangeThisWindowAndTheMainWindow) {
  GtkWidget* main = registered("main_window");
  // The capture starts before the window opens, because the line looked for is written while the
  // behaviour attaches.
  LogTest::ScopedCapture capture(Log::EVT);
  uifix::Window* w = shown("aware.html");
  GtkWidget* h = w->get_hwnd();
  bool attachedLine = false;
  // rfind with position 0 matches only at the start of the text, so this is a prefix test.
  for (const std::string& t : capture->texts())
    attachedLine |= t.rfind("topmost_aware_window_instance attached el = ", 0) == 0 &&
                    t.find(" window = ") != std::string::npos;
  EXPECT_TRUE(attachedLine);

  EXPECT_EQ("true", callRoot(w, {value(u"setTopmost"), value(true)}));
  EXPECT_TRUE(uitest::waitFor([h] { return above(h); }));
  // Off on a window that is not the main window leaves the main window.
  EXPECT_EQ("true", callRoot(w, {value(u"setTopmost"), value(0)}));
  EXPECT_TRUE(uitest::waitFor([h] { return !above(h); }));
  // A state that must not change gives nothing to wait for, so pending events are handled before
  // the check.
  uitest::drain();
  EXPECT_FALSE(above(main));

  // Below the toolbar: off sets the main window above instead.
  EXPECT_EQ("true", callRoot(w, {value(u"setTopmostBelowToolbar"), value(1)}));
  EXPECT_TRUE(uitest::waitFor([h] { return above(h); }));
  EXPECT_EQ("true", callRoot(w, {value(u"setTopmostBelowToolbar"), value(false)}));
  // Both conditions are polled together, as the two windows get their states independently.
  EXPECT_TRUE(uitest::waitFor([h, main] { return !above(h) && above(main); }));

  // A string is not an integer: off.
  EXPECT_EQ("true", callRoot(w, {value(u"setTopmost"), value(true)}));
  // Staying above is confirmed first; otherwise the check after the string argument could pass
  // without any change.
  EXPECT_TRUE(uitest::waitFor([h] { return above(h); }));
  EXPECT_EQ("true", callRoot(w, {value(u"setTopmost"), value(u"yes")}));
  EXPECT_TRUE(uitest::waitFor([h] { return !above(h); }));

  // Exact argument counts.
  EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"setTopmost")}));
  EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"setTopmost"), value(true), value(true)}));
  EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"bringToTop"), value(true)}));
  EXPECT_EQ("true", callRoot(w, {value(u"bringToTopModal")}));
  EXPECT_EQ("true", callRoot(w, {value(u"bringToTopNoTopmost")}));
}

TEST_F(DomBehavioursTest, BringToTopLeavesTheMainWindowAboveAndLockedIsTransient) {
  GtkWidget* main = registered("main_window");
  uifix::Window* w = shown("aware.html");
  GtkWidget* h = w->get_hwnd();
  EXPECT_EQ("true", callRoot(w, {value(u"setTopmost"), value(true)}));
  EXPECT_TRUE(uitest::waitFor([h] { return above(h); }));
  // Started after setTopmost, so the lines of attaching and of the earlier call stay out of it.
  LogTest::ScopedCapture capture(Log::EVT);
  EXPECT_EQ("true", callRoot(w, {value(u"bringToTop")}));
  EXPECT_TRUE(uitest::waitFor([h, main] { return !above(h) && above(main); }));
  bool line = false;
  for (const std::string& t : capture->texts())
    line |= t.rfind("topmost_aware_window_instance bringToTop window = ", 0) == 0;
  EXPECT_TRUE(line);

  // Locked: transient for the main window while no preferences window is
  // open, for the preferences window once it is.
  auto transientOf = [h] { return GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(h))); };
  EXPECT_EQ("true", callRoot(w, {value(u"setTopmostLocked"), value(true)}));
  // The lambda reads the transient parent anew on each poll. It may capture by reference, since
  // waitFor uses it only during the call.
  EXPECT_TRUE(uitest::waitFor([&] { return transientOf() == main && above(h); }));
  GtkWidget* prefs = registered("preferences_window");
  // The call is repeated because registering the preferences window is not itself expected to move
  // the parent; the new call is what has to find it.
  EXPECT_EQ("true", callRoot(w, {value(u"setTopmostLocked"), value(true)}));
  EXPECT_TRUE(uitest::waitFor([&] { return transientOf() == prefs; }));
  EXPECT_EQ("true", callRoot(w, {value(u"setTopmostLocked"), value(false)}));
  // Unlocking has to undo both effects, the transient parent and the staying above.
  EXPECT_TRUE(uitest::waitFor([&] { return transientOf() == nullptr && !above(h); }));
}

TEST_F(DomBehavioursTest, TopmostModalAndDashboardStayAbove) {
  GtkWidget* main = registered("main_window");
  for (const char* path : {"topmost.html", "modal.html"}) {
    SCOPED_TRACE(path);
    uifix::Window* w = shown(path);
    GtkWidget* h = w->get_hwnd();
    EXPECT_TRUE(uitest::waitFor([h, main] {
      return above(h) && GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(h))) == main;
    }));
    // No script methods.
    EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"setTopmost"), value(true)}));
    // Closed before the next pass, so the modal window is not tested with the topmost one still
    // open.
    closeWindow(w);
  }
  uifix::Window* d = shown("dashboard.html");
  GtkWidget* h = d->get_hwnd();
  EXPECT_TRUE(uitest::waitFor([h] { return above(h); }));
  // A main window is registered at this point, so the missing parent is the dashboard's own
  // conduct and not a failed lookup.
  EXPECT_EQ(nullptr, gtk_window_get_transient_for(GTK_WINDOW(h)));
  // The level is taken away through GTK, so that restoreWindowLevel has something to restore. Its
  // "undefined" means the method ran without a result, unlike "unhandled".
  gtk_window_set_keep_above(GTK_WINDOW(h), FALSE);
  EXPECT_TRUE(uitest::waitFor([h] { return !above(h); }));
  EXPECT_EQ("undefined", callRoot(d, {value(u"restoreWindowLevel")}));
  EXPECT_TRUE(uitest::waitFor([h] { return above(h); }));
  EXPECT_EQ("false", callRoot(d, {value(u"isShownOverFullScreenApp")}));
  EXPECT_EQ("\"unhandled\"", callRoot(d, {value(u"isShownOverFullScreenApp"), value(1)}));
}

TEST_F(DomBehavioursTest, StickyRootAtOnceAndAnInnerElementOnAReadyPopup) {
  uifix::Window* s = shown("sticky.html");
  GtkWidget* sh = s->get_hwnd();
  EXPECT_TRUE(uitest::waitFor([sh] { return sticky(sh); }));

  // plain.html's #inner carries sticky_window: nothing at attach, but a
  // popup that is ready below it makes the window sticky.
  uifix::Window* p = shown("plain.html");
  GtkWidget* ph = p->get_hwnd();
  // Events are drained first, so that stickiness set at attach would have had time to show.
  uitest::drain();
  EXPECT_FALSE(sticky(ph));
  HELEMENT inner = nullptr;
  ASSERT_EQ(ElementOk, SciterSelectElement(ph, "#inner", &inner));
  UIEvent other;
  other.code = 9;
  // Starts as true, so the false expected below proves that the call wrote the answer. Code 9
  // serves as an event the behaviour does not take.
  bool handled = true;
  ASSERT_TRUE(SciterSendEvent(inner, other, &handled));
  EXPECT_FALSE(handled);
  UIEvent ready;
  ready.code = windows::POPUP_READY;
  ASSERT_TRUE(SciterSendEvent(inner, ready, &handled));
  EXPECT_TRUE(handled);
  EXPECT_TRUE(uitest::waitFor([ph] { return sticky(ph); }));
}

TEST_F(DomBehavioursTest, AReadyPopupMakesItsOwnWindowOrItsStickyAncestorsWindowSticky) {
  uifix::Window* w = shown("popups.html");
  GtkWidget* h = w->get_hwnd();
  uitest::drain();
  EXPECT_FALSE(sticky(h));
  // The order matters: #pop makes the view sticky through #inner, then #own is tested on a window
  // of its own.
  HELEMENT pop = nullptr, own = nullptr;
  ASSERT_EQ(ElementOk, SciterSelectElement(h, "#pop", &pop));
  ASSERT_EQ(ElementOk, SciterSelectElement(h, "#own", &own));
  // #pop below #inner: the event bubbles to #inner, whose window is the view.
  ASSERT_TRUE(SciterShowPopup(pop, nullptr, 2, 2));
  EXPECT_TRUE(uitest::waitFor([h] { return sticky(h); }));
  // #own carries sticky_window itself: its own window is its popup's. (The
  // window manager keeps a transient group on one desktop: the view would
  // follow either way.)
  ASSERT_TRUE(SciterShowPopup(own, nullptr, 2, 2));
  GtkWidget* ownWindow = nullptr;
  // The last argument asks for the window that holds the element, not for the root window.
  SciterGetElementHwnd(own, &ownWindow, false);
  ASSERT_NE(nullptr, ownWindow);
  // Without this check the last wait could pass on the view, which is sticky already.
  ASSERT_NE(h, ownWindow);
  EXPECT_TRUE(uitest::waitFor([ownWindow] { return sticky(ownWindow); }));
  EXPECT_TRUE(SciterHidePopup(own));
  EXPECT_TRUE(SciterHidePopup(pop));
}

TEST_F(DomBehavioursTest, TaskbarLayeredInspectableAndUnknownNames) {
  // open() is enough here: the hints are read from GTK, so the window manager need not have taken
  // the window on.
  uifix::Window* t = open("taskbar.html");
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(t->get_hwnd())));
  EXPECT_FALSE(gtk_window_get_skip_pager_hint(GTK_WINDOW(t->get_hwnd())));

  LogTest::ScopedCapture capture(Log::EVT);
  uifix::Window* l = open("layered.html");
  auto layeredLines = [&capture] {
    std::vector<std::string> out;
    for (const std::string& text : capture->texts())
      if (text.rfind("Set layered for window = ", 0) == 0) out.push_back(text);
    return out;
  };
  // ASSERT stops the test before an empty list is indexed.
  ASSERT_EQ(1u, layeredLines().size());
  EXPECT_NE(std::string::npos, layeredLines()[0].find(" layered = 1"));
  // setLayered answers with its own argument, 0 here and "x" below, and a call with 0 logs a
  // second line.
  EXPECT_EQ("0", callRoot(l, {value(u"setLayered"), value(0)}));
  ASSERT_EQ(2u, layeredLines().size());
  EXPECT_NE(std::string::npos, layeredLines()[1].find(" layered = 0"));
  EXPECT_EQ("\"x\"", callRoot(l, {value(u"setLayered"), value(u"x")}));
  EXPECT_EQ("\"unhandled\"", callRoot(l, {value(u"setLayered")}));

  // Names no factory knows are skipped; the known one still attaches.
  capture->clear();
  uifix::Window* u = open("unknown.html");
  EXPECT_EQ(1u, layeredLines().size());
  EXPECT_EQ("\"unhandled\"", callRoot(u, {value(u"setTopmost"), value(true)}));

  // The subscription is asked without an element. Starting from 0 shows that the key group was
  // written, and equality that no other group was added.
  unsigned groups = 0;
  EXPECT_TRUE(windows::inspectable_instance.subscription(nullptr, groups));
  EXPECT_EQ(unsigned(sciter::HANDLE_KEY), groups);
  EXPECT_FALSE(windows::inspectable_instance.on_key(nullptr, 'a', true));
  // The factory has to return the very static object, not merely one of the same name.
  EXPECT_EQ(&windows::inspectable_instance, sciter::behavior_factory::find("inspectable"));
  EXPECT_EQ(&sciter::layered_instance, sciter::behavior_factory::find("layered"));
}

} // namespace
