// Form controls and the selection in text inputs on the private X server,
// driven through the X server's test keyboard and pointer: checkboxes and
// radios, a select with its list, textareas; selecting with Shift and the
// arrows, Ctrl+A and a drag, copying to the clipboard (read back through
// GTK's clipboard), a password field that copies nothing. The states and
// events are read back from the document's scripts, the drawing from the
// X server's pixels.

#include "GtkFixture.h"

#include "UIEngine/EngineWindow.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace formcontrolstest {

using namespace uitest;
using sciter::value;

const char* kDoc = R"(<html><head><style>
html, body { margin: 0; padding: 0; background-color: #ffffff; }
input, select, textarea, label { display: block; margin: 4px; }
textarea { width: 200px; }
</style><script>
var log = [];
function note(e) { log.push(e.type + ' ' + e.target.id); }
var ids = ['cb', 'keep', 'off', 'r1', 'r2', 'sel', 'dis', 'ta', 'tro', 'txt', 'pw'];
for (var i = 0; i < ids.length; ++i) {
  var el = document.getElementById(ids[i]);
  ['change', 'submit'].forEach(function (k) { el.addEventListener(k, note); });
}
document.getElementById('keep').on('click', function () { return true; });
var takeEnter = false;
document.getElementById('ta').on('keydown', function (e) {
  if (e.data.keyCode === 0xff0d && takeEnter) { log.push('took enter'); return true; }
});
function state() {
  var out = [];
  ['cb', 'keep', 'off', 'r1', 'r2'].forEach(function (id) {
    out.push(id + '=' + document.getElementById(id).checked);
  });
  return out.join(' ');
}
function active() { var a = document.activeElement; return a ? a.id : ''; }
view.show();
</script></head><body>
<p id="para" style="margin: 0">Alpha <span id="beta">beta</span> gamma</p>
<p id="next" style="margin: 0">Delta epsilon</p>
<input type="checkbox" id="cb">
<input type="checkbox" id="keep">
<input type="checkbox" id="off" disabled>
<label id="one"><input type="radio" name="g" id="r1" checked>One</label>
<input type="radio" name="g" id="r2">
<select id="sel"><option value="a">Alpha</option><option value="b" selected>Beta</option>
<option>Gamma</option></select>
<select id="dis" disabled><option>Only</option></select>
<textarea id="ta">first</textarea>
<textarea id="tro" readonly>fixed</textarea>
<input id="txt" value="hello world">
<input id="pw" type="password" value="secret">
</body></html>)";

class EngineFormControls : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    sciter::ArchiveBuilder b;
    b.add("forms.html", reinterpret_cast<const uint8_t*>(kDoc), std::strlen(kDoc));
    b.finish(m_blob);
    ASSERT_TRUE(sciter::archive::instance().open(m_blob.data(), m_blob.size()));
    view = new DocView;
    SciterSetOption(view->get_hwnd(), OptionScriptFeatures, FeatureEval);
    gtk_window_move(GTK_WINDOW(view->get_hwnd()), 60, 40);
    gtk_window_resize(GTK_WINDOW(view->get_hwnd()), 320, 520);
    ASSERT_TRUE(view->load_file(u"this://app/forms.html"));
    GtkWidget* w = view->get_hwnd();
    ASSERT_TRUE(waitFor([w] { return gtk_widget_get_mapped(w); }));
    ASSERT_TRUE(activateWindow(w));
    // Double and triple clicks count by the time between the presses: a
    // loaded machine taking each press in turn may take longer than a
    // user's hand, so the test's clicks get more time to count as one.
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &m_clickTime, nullptr);
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 3000, nullptr);
    // Each test starts from a clipboard of its own.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "-", -1);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), "-", -1);
    log();
  }
  void TearDown() override {
    if (m_clickTime)
      g_object_set(gtk_settings_get_default(), "gtk-double-click-time", m_clickTime, nullptr);
    if (view) view->close();
    drain();
  }
  Display* xdpy() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
  GtkWidget* areaWidget() { return gtk_bin_get_child(GTK_BIN(view->get_hwnd())); }
  sciter::engine::EngineWindow* engine() {
    return sciter::engine::EngineWindow::of(view->get_hwnd());
  }
  std::string log() {
    std::string l = view->eval("log.join(',')");
    view->eval("log = []");
    return l;
  }
  // Waits for the events the keys or clicks raise: `count` of them.
  std::string logOf(size_t count) {
    EXPECT_TRUE(waitFor([&] { return view->eval("log.length") == std::to_string(count); }))
        << view->eval("log.join(',')");
    return log();
  }
  std::string js(const std::string& expr) { return view->eval(expr); }
  std::string el(const char* id) { return "document.getElementById('" + std::string(id) + "')"; }
  bool becomes(const std::string& expr, const std::string& want) {
    return waitFor([&] { return js(expr) == want; });
  }
  // One key, with the modifiers' keys held (and Shift when the keyboard
  // needs it for that symbol).
  void strike(KeySym sym, bool shift = false, bool control = false) {
    Display* d = xdpy();
    const KeyCode code = XKeysymToKeycode(d, sym);
    ASSERT_NE(0, code) << "no key for symbol " << sym;
    if (XkbKeycodeToKeysym(d, code, 0, 0) != sym) shift = true;
    const KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode controlCode = XKeysymToKeycode(d, XK_Control_L);
    if (control) XTestFakeKeyEvent(d, controlCode, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
    if (control) XTestFakeKeyEvent(d, controlCode, False, CurrentTime);
    XSync(d, False);
  }
  void typeText(const std::string& text) {
    for (char c : text)
      strike(static_cast<KeySym>(static_cast<unsigned char>(c)));
  }
  // Moves the test pointer to a point of the screen and waits until the X
  // server has it there.
  void pointerTo(int rx, int ry) {
    Display* d = xdpy();
    XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(waitFor([&] {
      Window root, in;
      int x = -1, y = -1, wx, wy;
      unsigned mask;
      XQueryPointer(d, DefaultRootWindow(d), &root, &in, &x, &y, &wx, &wy, &mask);
      return x == rx && y == ry;
    }));
  }
  void moveTo(int x, int y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(areaWidget()), &ox, &oy);
    pointerTo(ox + x, oy + y);
    // The view has seen the motion.
    EXPECT_TRUE(waitFor([&] {
      int px = 0, py = 0;
      engine()->lastPointer(px, py);
      return px == x && py == y;
    }));
  }
  void button(bool down, unsigned which = 1) {
    XTestFakeButtonEvent(xdpy(), which, down ? True : False, CurrentTime);
    XSync(xdpy(), False);
    // GTK takes each before the next comes.
    gdk_display_sync(gdk_display_get_default());
    drain();
  }
  void clickAt(int x, int y, int times = 1) {
    moveTo(x, y);
    for (int i = 0; i < times; ++i) {
      button(true);
      button(false);
    }
  }
  void multiClick(int x, int y, int times) { uitest::multiClick(areaWidget(), x, y, times); }
  // The element's border box in the view: x, y, width, height.
  std::vector<int> box(const char* id) {
    sciter::engine::EngineWindow* w = engine();
    sciter::engine::DomNode* n = w->selectFirst(std::string("#") + id);
    UIRect r;
    EXPECT_TRUE(n && w->screenRect(n, r)) << id;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(areaWidget()), &ox, &oy);
    return {r.left - ox, r.top - oy, r.right - r.left, r.bottom - r.top};
  }
  void clickOn(const char* id, int dx = -1) {
    std::vector<int> b = box(id);
    clickAt(b[0] + (dx < 0 ? b[2] / 2 : dx), b[1] + b[3] / 2);
  }
  // The pixels of the element's border box once two reads in a row agree
  // (drawing is asynchronous).
  std::vector<uint32_t> pixels(const char* id) {
    std::vector<int> b = box(id);
    std::vector<uint32_t> px, before;
    waitFor([&] {
      before = px;
      gdk_display_sync(gdk_display_get_default());
      px.clear();
      GdkWindow* gw = gtk_widget_get_window(view->get_hwnd());
      XImage* img = XGetImage(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), b[0], b[1], b[2], b[3],
                              AllPlanes, ZPixmap);
      if (img) {
        for (int j = 0; j < b[3]; ++j)
          for (int i = 0; i < b[2]; ++i)
            px.push_back(static_cast<uint32_t>(XGetPixel(img, i, j)) & 0xFFFFFF);
        XDestroyImage(img);
      }
      drain();
      return !px.empty() && px == before;
    });
    return px;
  }
  // Waits until the element's pixels satisfy pred.
  template <class P> bool shows(const char* id, P pred) {
    return waitFor([&] { return pred(pixels(id)); });
  }
  static size_t count(const std::vector<uint32_t>& px, uint32_t colour) {
    size_t n = 0;
    for (uint32_t p : px)
      if (p == colour) ++n;
    return n;
  }
  // Pixels of the selection's blue over white.
  static size_t highlighted(const std::vector<uint32_t>& px) {
    size_t n = 0;
    for (uint32_t p : px)
      if ((p & 0xFF) > ((p >> 16) & 0xFF) + 40) ++n;
    return n;
  }
  static size_t dark(const std::vector<uint32_t>& px) {
    size_t n = 0;
    for (uint32_t p : px)
      if (((p >> 16) & 0xFF) < 0x70 && ((p >> 8) & 0xFF) < 0x70 && (p & 0xFF) < 0x70) ++n;
    return n;
  }
  std::string clipboard(GdkAtom which) {
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(which));
    std::string out = t ? t : "(none)";
    g_free(t);
    return out;
  }

  // Keys reach the view asynchronously: waits for what they copy.
  bool clipboardBecomes(GdkAtom which, const std::string& want) {
    return waitFor([&] { return clipboard(which) == want; });
  }

  std::vector<uint8_t> m_blob;
  DocView* view = nullptr;
  int m_clickTime = 0;
};

const uint32_t kAccent = 0x3584e4;
const uint32_t kSelection = 0x3584e4;

TEST_F(EngineFormControls, CheckboxesToggleOnClicksAndTheSpaceBarUnlessPreventedOrDisabled) {
  EXPECT_EQ("cb=false keep=false off=false r1=true r2=false", js("state()"));
  EXPECT_EQ(0u, count(pixels("cb"), kAccent));
  clickOn("cb");
  EXPECT_EQ("change cb", logOf(1));
  EXPECT_EQ("cb", js("active()"));
  EXPECT_EQ("true", js(el("cb") + ".checked"));
  EXPECT_TRUE(shows("cb", [](const std::vector<uint32_t>& px) { return count(px, kAccent) > 40; }))
      << "a checked box is filled";
  strike(XK_space);
  EXPECT_EQ("change cb", logOf(1));
  EXPECT_EQ("false", js(el("cb") + ".checked"));
  EXPECT_TRUE(shows("cb", [](const std::vector<uint32_t>& px) { return count(px, kAccent) == 0; }));
  // A disabled box is drawn faded: its frame lighter than an enabled one's.
  auto darkest = [](const std::vector<uint32_t>& px) {
    uint32_t low = 0xFF;
    for (uint32_t p : px)
      low = std::min(low, p & 0xFF);
    return low;
  };
  EXPECT_GT(darkest(pixels("off")), darkest(pixels("keep")) + 0x10);
  // A document taking the click keeps the state; a disabled box takes
  // neither the click nor the focus.
  clickOn("keep");
  clickOn("off");
  clickOn("cb");
  EXPECT_EQ("change cb", logOf(1));
  EXPECT_EQ("cb=true keep=false off=false r1=true r2=false", js("state()"));
  EXPECT_EQ("cb", js("active()"));
  // A script's change tells nothing.
  js(el("cb") + ".checked = false");
  EXPECT_EQ("false", js(el("cb") + ".checked"));
  EXPECT_EQ("", log());
}

TEST_F(EngineFormControls, RadiosOfANameAreCheckedOneAtATimeAlsoThroughTheirLabel) {
  clickOn("r2");
  EXPECT_EQ("change r2", logOf(1));
  EXPECT_EQ("cb=false keep=false off=false r1=false r2=true", js("state()"));
  EXPECT_TRUE(shows("r2", [](const std::vector<uint32_t>& px) { return count(px, kAccent) > 20; }));
  EXPECT_TRUE(shows("r1", [](const std::vector<uint32_t>& px) { return count(px, kAccent) == 0; }));
  // A checked radio clicked again stays checked, and tells nothing.
  clickOn("r2");
  // The label's text checks its radio.
  std::vector<int> label = box("one");
  std::vector<int> r1 = box("r1");
  clickAt(r1[0] + r1[2] + 12, label[1] + label[3] / 2);
  EXPECT_EQ("change r1", logOf(1));
  EXPECT_EQ("cb=false keep=false off=false r1=true r2=false", js("state()"));
}

TEST_F(EngineFormControls, TheArrowsMoveARadiosCheckAndFocusRoundItsName) {
  EXPECT_EQ("true", js(el("r1") + ".focus()"));
  log();
  strike(XK_Down);
  ASSERT_TRUE(becomes("active()", "r2"));
  EXPECT_EQ("change r2", logOf(1));
  EXPECT_EQ("cb=false keep=false off=false r1=false r2=true", js("state()"));
  // Round the group, both ways.
  strike(XK_Right);
  ASSERT_TRUE(becomes("active()", "r1"));
  EXPECT_EQ("change r1", logOf(1));
  strike(XK_Up);
  ASSERT_TRUE(becomes("active()", "r2"));
  strike(XK_Left);
  ASSERT_TRUE(becomes("active()", "r1"));
  EXPECT_EQ("change r2,change r1", logOf(2));
  EXPECT_EQ("cb=false keep=false off=false r1=true r2=false", js("state()"));
  // A checkbox has no group: the arrows leave it as it is.
  EXPECT_EQ("true", js(el("cb") + ".focus()"));
  strike(XK_Down);
  strike(XK_Tab);
  ASSERT_TRUE(becomes("active()", "keep"));
  EXPECT_EQ("cb=false keep=false off=false r1=true r2=false", js("state()"));
}

TEST_F(EngineFormControls, ASelectChoosesWithTheArrowsAndFromItsList) {
  EXPECT_EQ("1", js(el("sel") + ".selectedIndex"));
  EXPECT_EQ("b", js(el("sel") + ".value"));
  const std::vector<uint32_t> beta = pixels("sel");
  EXPECT_GT(dark(beta), 20u) << "the chosen option's text shows";
  EXPECT_TRUE(js(el("sel") + ".focus()") == "true");
  strike(XK_Down);
  EXPECT_EQ("change sel", logOf(1));
  EXPECT_EQ("Gamma", js(el("sel") + ".value")) << "an option without a value: its text";
  strike(XK_Down); // at the last already: nothing
  strike(XK_Home);
  EXPECT_EQ("change sel", logOf(1));
  EXPECT_EQ("0", js(el("sel") + ".selectedIndex"));
  EXPECT_TRUE(shows("sel", [&](const std::vector<uint32_t>& px) { return px != beta; }));

  // A click opens the list below the select; a click on an item chooses it.
  clickOn("sel");
  ASSERT_TRUE(waitFor([&] {
    GtkWidget* m = engine()->inputs().openList();
    return m && gtk_widget_get_mapped(m);
  }));
  GtkWidget* menu = engine()->inputs().openList();
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_EQ(3u, g_list_length(items));
  GtkWidget* item = GTK_WIDGET(g_list_nth_data(items, 1));
  g_list_free(items);
  int ix = 0, iy = 0;
  GtkAllocation a;
  gtk_widget_get_allocation(item, &a);
  gdk_window_get_origin(gtk_widget_get_window(menu), &ix, &iy);
  std::vector<int> sel = box("sel");
  int sx = 0, sy = 0;
  gdk_window_get_origin(gtk_widget_get_window(areaWidget()), &sx, &sy);
  EXPECT_GE(iy, sy + sel[1] + sel[3] - 2) << "the list is below the select";
  // Motion inside the item first: GTK's menus take a press only after
  // the pointer moved in them.
  pointerTo(ix + a.x + a.width / 2, iy + a.y + a.height / 2 - 1);
  pointerTo(ix + a.x + a.width / 2, iy + a.y + a.height / 2);
  ASSERT_TRUE(
      waitFor([&] { return (gtk_widget_get_state_flags(item) & GTK_STATE_FLAG_PRELIGHT); }));
  button(true);
  button(false);
  EXPECT_EQ("change sel", logOf(1));
  EXPECT_EQ("1", js(el("sel") + ".selectedIndex"));
  ASSERT_TRUE(waitFor([&] { return engine()->inputs().openList() == nullptr; }));

  // From the keyboard: the space bar opens it at the chosen item, Down and
  // Enter choose the next.
  strike(XK_space);
  ASSERT_TRUE(waitFor([&] {
    GtkWidget* m = engine()->inputs().openList();
    return m && gtk_widget_get_mapped(m);
  }));
  strike(XK_Down);
  strike(XK_Return);
  EXPECT_EQ("change sel", logOf(1));
  EXPECT_EQ("2", js(el("sel") + ".selectedIndex"));
  ASSERT_TRUE(waitFor([&] { return engine()->inputs().openList() == nullptr; }));

  // A script chooses silently; a disabled select opens nothing.
  js(el("sel") + ".selectedIndex = 0");
  EXPECT_EQ("a", js(el("sel") + ".value"));
  js(el("sel") + ".value = 'b'");
  EXPECT_EQ("1", js(el("sel") + ".selectedIndex"));
  clickOn("dis");
  clickOn("cb"); // a later click goes through: the first one came too
  EXPECT_EQ("change cb", logOf(1));
  EXPECT_EQ(nullptr, engine()->inputs().openList());
}

TEST_F(EngineFormControls, ATextareaTakesLinesWrapsAndSubmitsOnCtrlEnter) {
  EXPECT_EQ("first", js(el("ta") + ".value"));
  EXPECT_EQ("true", js(el("ta") + ".focus()"));
  strike(XK_End);
  strike(XK_Return);
  typeText("second");
  ASSERT_TRUE(becomes(el("ta") + ".value", "first\nsecond"));
  // Up to the end of the shorter line above, Home to its start.
  strike(XK_Up);
  typeText("X");
  ASSERT_TRUE(becomes(el("ta") + ".value", "firstX\nsecond"));
  strike(XK_Home);
  typeText("Y");
  strike(XK_Down);
  strike(XK_End);
  typeText("Z");
  ASSERT_TRUE(becomes(el("ta") + ".value", "YfirstX\nsecondZ"));
  log();
  // A document taking Enter's keydown gets no line break.
  js("takeEnter = true");
  strike(XK_Return);
  EXPECT_EQ("took enter", logOf(1));
  EXPECT_EQ("YfirstX\nsecondZ", js(el("ta") + ".value"));
  strike(XK_Return, false, true);
  EXPECT_EQ("change ta,submit ta", logOf(2));

  // Wrapping: a long line fills more of the box than a short one; lines
  // past its height scroll to keep the caret's in sight.
  js(el("ta") + ".value = 'short'");
  size_t one = 0;
  EXPECT_TRUE(shows("ta", [&](const std::vector<uint32_t>& px) { return (one = dark(px)) > 10; }));
  js(el("ta") + ".value = 'many words that wrap over the width of this box'");
  std::vector<uint32_t> wrapped;
  EXPECT_TRUE(shows("ta", [&](const std::vector<uint32_t>& px) {
    wrapped = px;
    return dark(px) > one * 3;
  })) << one;
  js(el("ta") + ".value = 'a\\nb\\nc\\nd\\ne\\nf\\ng'");
  std::vector<uint32_t> atEnd;
  EXPECT_TRUE(shows("ta", [&](const std::vector<uint32_t>& px) {
    atEnd = px;
    return px != wrapped;
  }));
  strike(XK_Home, false, true);
  EXPECT_TRUE(shows("ta", [&](const std::vector<uint32_t>& px) { return px != atEnd; }))
      << "the first lines scrolled back in";

  // Read-only: the focus, no edits.
  EXPECT_EQ("true", js(el("tro") + ".focus()"));
  typeText("q");
  strike(XK_Return);
  strike(XK_BackSpace);
  strike(XK_Tab);
  ASSERT_TRUE(becomes("active()", "txt"));
  EXPECT_EQ("fixed", js(el("tro") + ".value"));
}

using EngineSelection = EngineFormControls;

TEST_F(EngineSelection, ShiftArrowsAndCtrlASelectAndCtrlCCopiesToTheClipboard) {
  EXPECT_EQ("true", js(el("txt") + ".focus()"));
  EXPECT_EQ(0u, count(pixels("txt"), kSelection));
  for (int i = 0; i < 5; ++i)
    strike(XK_Left, true);
  strike(XK_c, false, true);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_CLIPBOARD, "world"))
      << clipboard(GDK_SELECTION_CLIPBOARD);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_PRIMARY, "world")) << clipboard(GDK_SELECTION_PRIMARY);
  EXPECT_TRUE(shows("txt", [](const std::vector<uint32_t>& px) {
    return count(px, kSelection) > 40;
  })) << "the selection is drawn";
  // Typing replaces the selection; Left without Shift drops it.
  typeText("X");
  ASSERT_TRUE(becomes(el("txt") + ".value", "hello X"));
  strike(XK_Left, true), strike(XK_Left);
  typeText("-");
  ASSERT_TRUE(becomes(el("txt") + ".value", "hello -X"));
  // Ctrl+A and Ctrl+X: all of it to the clipboard, the input empty.
  strike(XK_a, false, true);
  strike(XK_x, false, true);
  ASSERT_TRUE(becomes(el("txt") + ".value", ""));
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_CLIPBOARD, "hello -X"))
      << clipboard(GDK_SELECTION_CLIPBOARD);
  // In a textarea, over lines.
  EXPECT_EQ("true", js(el("ta") + ".focus()"));
  js(el("ta") + ".value = 'one\\ntwo'");
  strike(XK_Up, true);
  strike(XK_c, false, true);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_CLIPBOARD, "\ntwo"))
      << clipboard(GDK_SELECTION_CLIPBOARD);
}

TEST_F(EngineSelection, ADragSelectsInAnInput) {
  std::vector<int> b = box("txt");
  moveTo(b[0] + 2, b[1] + b[3] / 2);
  button(true);
  moveTo(b[0] + 30, b[1] + b[3] / 2);
  moveTo(b[0] + b[2] - 4, b[1] + b[3] / 2);
  button(false);
  ASSERT_TRUE(becomes("active()", "txt"));
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_PRIMARY, "hello world"))
      << clipboard(GDK_SELECTION_PRIMARY);
  strike(XK_c, false, true);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_CLIPBOARD, "hello world"))
      << clipboard(GDK_SELECTION_CLIPBOARD);
}

TEST_F(EngineSelection, APasswordFieldNeverCopiesOrCutsItsText) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), "before", -1);
  EXPECT_EQ("true", js(el("pw") + ".focus()"));
  strike(XK_a, false, true);
  EXPECT_TRUE(shows("pw", [](const std::vector<uint32_t>& px) {
    return count(px, kSelection) > 20;
  })) << "selected, as bullets";
  strike(XK_c, false, true);
  strike(XK_Insert, false, true);
  strike(XK_x, false, true);
  EXPECT_EQ("secret", js(el("pw") + ".value"));
  // Typing over the selection still replaces it; once that shows, the
  // keys before it were taken.
  typeText("n");
  ASSERT_TRUE(becomes(el("pw") + ".value", "n"));
  EXPECT_EQ("before", clipboard(GDK_SELECTION_CLIPBOARD));
  EXPECT_EQ("before", clipboard(GDK_SELECTION_PRIMARY));
}

TEST_F(EngineSelection, ADragOverTheDocumentsTextSelectsItAndCtrlCCopiesIt) {
  EXPECT_EQ(0u, highlighted(pixels("para")));
  std::vector<int> para = box("para"), next = box("next");
  moveTo(para[0] + 1, para[1] + para[3] / 2);
  button(true);
  moveTo(para[0] + 40, para[1] + para[3] / 2);
  moveTo(next[0] + next[2] - 2, next[1] + next[3] / 2);
  button(false);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_PRIMARY, "Alpha beta gamma\nDelta epsilon"))
      << clipboard(GDK_SELECTION_PRIMARY);
  EXPECT_TRUE(shows("para", [](const std::vector<uint32_t>& px) { return highlighted(px) > 200; }));
  EXPECT_EQ("-", clipboard(GDK_SELECTION_CLIPBOARD)) << "only a copy fills the clipboard";
  strike(XK_c, false, true);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_CLIPBOARD, "Alpha beta gamma\nDelta epsilon"))
      << clipboard(GDK_SELECTION_CLIPBOARD);
  // A click drops the selection: nothing more to copy, nothing drawn.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "-", -1);
  clickAt(next[0] + 4, next[1] + next[3] / 2);
  EXPECT_TRUE(shows("para", [](const std::vector<uint32_t>& px) { return highlighted(px) == 0; }));
  strike(XK_c, false, true);
  strike(XK_Tab); // a key taken after the copy's: the copy's is done
  ASSERT_TRUE(becomes("active()", "cb"));
  EXPECT_EQ("-", clipboard(GDK_SELECTION_CLIPBOARD));
}

TEST_F(EngineSelection, AShiftClickExtendsTheSelectionOfTheTextAndOfAnInput) {
  auto shiftClickAt = [&](int x, int y) {
    moveTo(x, y);
    const KeyCode shift = XKeysymToKeycode(xdpy(), XK_Shift_L);
    XTestFakeKeyEvent(xdpy(), shift, True, CurrentTime);
    XSync(xdpy(), False);
    button(true);
    button(false);
    XTestFakeKeyEvent(xdpy(), shift, False, CurrentTime);
    XSync(xdpy(), False);
  };
  std::vector<int> para = box("para"), next = box("next");
  clickAt(para[0] + 1, para[1] + para[3] / 2);
  shiftClickAt(next[0] + next[2] - 2, next[1] + next[3] / 2);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_PRIMARY, "Alpha beta gamma\nDelta epsilon"))
      << clipboard(GDK_SELECTION_PRIMARY);
  EXPECT_TRUE(shows("para", [](const std::vector<uint32_t>& px) { return highlighted(px) > 200; }));
  // Again, nearer: the end moves back to the first line, the start stays.
  shiftClickAt(para[0] + para[2] - 2, para[1] + para[3] / 2);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_PRIMARY, "Alpha beta gamma"))
      << clipboard(GDK_SELECTION_PRIMARY);
  // In the focused input: from the caret a click put there.
  std::vector<int> b = box("txt");
  clickAt(b[0] + 2, b[1] + b[3] / 2);
  ASSERT_TRUE(becomes("active()", "txt"));
  shiftClickAt(b[0] + b[2] - 4, b[1] + b[3] / 2);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_PRIMARY, "hello world"))
      << clipboard(GDK_SELECTION_PRIMARY);
}

TEST_F(EngineSelection, ATripleClickSelectsALineADoubleClickAWordAndTheMenuCopies) {
  std::vector<int> para = box("para");
  moveTo(para[0] + 6, para[1] + para[3] / 2);
  // Three clicks: the whole line, across the inline element in it.
  multiClick(para[0] + 6, para[1] + para[3] / 2, 3);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_PRIMARY, "Alpha beta gamma"))
      << clipboard(GDK_SELECTION_PRIMARY);
  // Two: the word.
  multiClick(para[0] + 6, para[1] + para[3] / 2, 2);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_PRIMARY, "Alpha")) << clipboard(GDK_SELECTION_PRIMARY);
  EXPECT_TRUE(shows("para", [](const std::vector<uint32_t>& px) { return highlighted(px) > 50; }));
  EXPECT_EQ("-", clipboard(GDK_SELECTION_CLIPBOARD));
  // The context menu's Copy.
  button(true, 3);
  button(false, 3);
  ASSERT_TRUE(waitFor([&] {
    GtkWidget* m = engine()->selection().menu();
    return m && gtk_widget_get_mapped(m);
  }));
  strike(XK_Down);
  strike(XK_Return);
  EXPECT_TRUE(clipboardBecomes(GDK_SELECTION_CLIPBOARD, "Alpha"))
      << clipboard(GDK_SELECTION_CLIPBOARD);
  EXPECT_TRUE(waitFor([&] { return engine()->selection().menu() == nullptr; }));
}

} // namespace formcontrolstest
