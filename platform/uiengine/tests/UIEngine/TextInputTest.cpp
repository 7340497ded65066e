// Text inputs and the keyboard focus on the private X server (openbox):
// keys typed through the X server's test keyboard reach the focused input,
// Tab moves the focus in document order, Enter submits, clicks focus; the
// value and the events are read back from the document's scripts, the
// drawing (placeholder, bullets of a password field) from the X server's
// pixels.

#include "GtkFixture.h"

#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace textinputtest {

using sciter::value;
using namespace uitest;

const char* kFormDoc = R"(<html><head><style>
html, body { margin: 0; padding: 0; }
html { background-color: #ffffff; }
input { display: block; margin: 6px; width: 200px; }
#plain { color: #000000; }
#go { margin: 6px; }
#spacer { height: 40px; }
</style><script>
var log = [];
function note(e) { log.push(e.type + ' ' + e.target.id); }
var ids = ['email', 'pw', 'go', 'ro', 'off', 'plain', 'lane'];
for (var i = 0; i < ids.length; ++i) {
  var el = document.getElementById(ids[i]);
  var kinds = ['focus', 'blur', 'input', 'change', 'click'];
  for (var k = 0; k < kinds.length; ++k) el.addEventListener(kinds[k], note);
}
document.getElementById('form').addEventListener('submit', function (e) {
  log.push('submit ' + e.target.id + ' with ' + document.getElementById('email').value);
  return true;
});
function active() { var a = document.activeElement; return a ? a.id : ''; }
view.show();
</script></head>
<body><div id="form">
<input id="email" placeholder="E-mail address">
<input id="pw" type="password">
<button id="go">Sign in</button>
<input id="ro" readonly value="fixed">
<input id="off" disabled>
<input id="plain" maxlength="6">
<div id="lane" tabindex="0">lane</div>
<input id="skipped" tabindex="-1">
</div><div id="spacer"></div>
<div id="cover" style="display: none; position: absolute; left: 0; top: 0; width: 100%; height: 100%;
     background-color: #ffffff"></div></body></html>)";

std::vector<uint8_t>& formBlob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    builder.add("form.html", reinterpret_cast<const uint8_t*>(kFormDoc), std::strlen(kFormDoc));
    builder.finish(b);
  }
  return b;
}

Display* xdisplay() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// Printable ASCII: its key symbols are its character codes.
void typeText(const std::string& text) {
  for (char c : text)
    strike(static_cast<KeySym>(static_cast<unsigned char>(c)));
}

size_t darkPixels(const std::vector<uint32_t>& px) {
  size_t n = 0;
  for (uint32_t p : px)
    if (((p >> 16) & 0xFF) < 0x70 && ((p >> 8) & 0xFF) < 0x70 && (p & 0xFF) < 0x70) ++n;
  return n;
}

struct FormView : sciter::window {
  FormView() : window(WindowDebug) {
    add_ref();
    SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
  }
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  std::string eval(const std::string& script) {
    value out;
    std::u16string s = aux::utf2w(script.c_str(), script.size());
    SciterEval(get_hwnd(), s.c_str(), static_cast<unsigned>(s.size()), &out);
    return json::to_string(out);
  }
  OutputLog log;
};

class TextInput : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(sciter::archive::instance().open(formBlob().data(), formBlob().size()));
    view = new FormView;
    SciterSetOption(view->get_hwnd(), OptionScriptFeatures, FeatureEval);
    gtk_window_move(GTK_WINDOW(view->get_hwnd()), 120, 100);
    gtk_window_resize(GTK_WINDOW(view->get_hwnd()), 400, 360);
    ASSERT_TRUE(view->load_file(u"this://app/form.html"));
    GtkWidget* w = view->get_hwnd();
    ASSERT_TRUE(waitFor([w] { return gtk_widget_get_mapped(w); }));
    // The keyboard's focus on this window, as the X server and GTK see it.
    ASSERT_TRUE(activateWindow(w));
    log();
  }
  void TearDown() override {
    if (view) view->close();
    drain();
  }
  // The events seen since the last call.
  std::string log() {
    std::string l = view->eval("log.join(',')");
    view->eval("log = []");
    return l;
  }
  std::string valueOf(const char* id) {
    return view->eval("document.getElementById('" + std::string(id) + "').value");
  }
  bool valueBecomes(const char* id, const std::string& want) {
    return waitFor([&] { return valueOf(id) == want; });
  }
  std::string active() { return view->eval("active()"); }
  // The element's content box in the window: x, y, width, height.
  std::vector<int> box(const char* id) {
    const std::string b = view->eval("document.getElementById('" + std::string(id) + "').box()");
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(4, std::sscanf(b.c_str(), "[%d,%d,%d,%d]", &x, &y, &w, &h)) << b;
    return {x, y, w, h};
  }
  std::vector<uint32_t> pixelsOf(const char* id) {
    std::vector<int> b = box(id);
    gdk_display_sync(gdk_display_get_default());
    return region(view->get_hwnd(), b[0], b[1], b[2], b[3]);
  }
  // Waits until the window has drawn what the document now holds (a whole
  // paint of the window after this call) and the X server has it.
  void settle() {
    GtkWidget* w = view->get_hwnd();
    int paints = 0;
    const gulong id = g_signal_connect_after(
        w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) -> gboolean {
          ++*static_cast<int*>(count);
          return FALSE;
        }),
        &paints);
    gtk_widget_queue_draw(w);
    EXPECT_TRUE(waitFor([&] { return paints > 0; }));
    g_signal_handler_disconnect(w, id);
    gdk_display_sync(gdk_display_get_default());
  }
  void clickAt(int x, int y) { ASSERT_TRUE(uitest::clickAt(view->get_hwnd(), x, y)); }

  FormView* view = nullptr;
};

TEST_F(TextInput, TypedKeysAndTheEditingKeysChangeTheFocusedInput) {
  EXPECT_EQ("true", view->eval("document.getElementById('email').focus()"));
  EXPECT_EQ("email", active());
  EXPECT_EQ("focus email", log());
  typeText("alice@example.test");
  ASSERT_TRUE(valueBecomes("email", "alice@example.test"));
  // One "input" a character.
  std::string seen = log();
  size_t inputs = 0;
  for (size_t at = seen.find("input email"); at != std::string::npos;
       at = seen.find("input email", at + 1))
    ++inputs;
  EXPECT_EQ(18u, inputs) << seen;

  // Left twice, Backspace, a character; Home, Delete; End, a character.
  strike(XK_Left), strike(XK_Left), strike(XK_BackSpace);
  typeText("X");
  ASSERT_TRUE(valueBecomes("email", "alice@example.tXst"));
  strike(XK_Home), strike(XK_Delete);
  ASSERT_TRUE(valueBecomes("email", "lice@example.tXst"));
  strike(XK_End);
  typeText("!");
  ASSERT_TRUE(valueBecomes("email", "lice@example.tXst!"));
  strike(XK_Right), strike(XK_Delete); // nothing after the caret
  strike(XK_KP_Left), strike(XK_KP_Delete);
  ASSERT_TRUE(valueBecomes("email", "lice@example.tXst"));
  log();

  // Enter: "change" (edited since the focus came), then "submit" up to the form.
  strike(XK_Return);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "2"; }));
  EXPECT_EQ("change email,submit email with lice@example.tXst", log());
  // Enter again, nothing edited since: only "submit".
  strike(XK_Return);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "1"; }));
  EXPECT_EQ("submit email with lice@example.tXst", log());
}

TEST_F(TextInput, TabMovesTheFocusInDocumentOrderAndEnterClicksAButton) {
  // From nothing, Tab starts at the first; disabled and tabindex -1 are left
  // out; the last wraps to the first; Shift+Tab goes back.
  const char* order[] = {"email", "pw", "go", "ro", "plain", "lane", "email"};
  for (const char* id : order) {
    strike(XK_Tab);
    ASSERT_TRUE(waitFor([&] { return active() == id; })) << "after Tab: " << active();
  }
  strike(XK_Tab, true);
  ASSERT_TRUE(waitFor([&] { return active() == "lane"; })) << active();
  strike(XK_Tab, true), strike(XK_Tab, true), strike(XK_Tab, true);
  ASSERT_TRUE(waitFor([&] { return active() == "go"; })) << active();
  log();
  strike(XK_Return);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "1"; }));
  EXPECT_EQ("click go", log());
  strike(XK_space);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "1"; }));
  EXPECT_EQ("click go", log());
  // A read-only input takes the focus but no edits.
  strike(XK_Tab);
  ASSERT_TRUE(waitFor([&] { return active() == "ro"; }));
  typeText("zz");
  strike(XK_BackSpace);
  strike(XK_Tab);
  ASSERT_TRUE(waitFor([&] { return active() == "plain"; }));
  EXPECT_EQ("fixed", valueOf("ro"));
  EXPECT_EQ("blur go,focus ro,blur ro,focus plain", log());
  // The maximum length holds against typing.
  typeText("abcdefgh");
  strike(XK_Tab);
  ASSERT_TRUE(waitFor([&] { return active() == "lane"; }));
  EXPECT_EQ("abcdef", valueOf("plain"));
  EXPECT_EQ("true", view->eval("document.getElementById('off').focus() === false"));
  // An edited input loses the focus: "change" before "blur".
  std::string seen = log();
  EXPECT_NE(std::string::npos, seen.find("change plain,blur plain,focus lane")) << seen;
}

TEST_F(TextInput, AClickFocusesAnInputAndAClickElsewhereTakesTheFocusAway) {
  std::vector<int> pw = box("pw");
  clickAt(pw[0] + 10, pw[1] + pw[3] / 2);
  ASSERT_TRUE(waitFor([&] { return active() == "pw"; })) << active();
  typeText("s3cret");
  ASSERT_TRUE(valueBecomes("pw", "s3cret"));
  std::vector<int> spacer = box("spacer");
  clickAt(spacer[0] + 10, spacer[1] + 10);
  ASSERT_TRUE(waitFor([&] { return active().empty(); })) << active();
  std::string seen = log();
  EXPECT_NE(std::string::npos, seen.find("focus pw,")) << seen;
  EXPECT_NE(std::string::npos, seen.find("change pw,blur pw")) << seen;
  // A click inside the text puts the caret there: at the start, typing goes first.
  std::vector<int> email = box("email");
  view->eval("document.getElementById('email').value = 'bcd'");
  clickAt(email[0] + 1, email[1] + email[3] / 2);
  ASSERT_TRUE(waitFor([&] { return active() == "email"; }));
  typeText("a");
  ASSERT_TRUE(valueBecomes("email", "abcd"));
}

TEST_F(TextInput, APasswordShowsBulletsAndItsTextStaysOutOfTheDocument) {
  // Two texts of one length look alike in a password field and differ in
  // a text field.
  auto shown = [&](const char* id, const char* text) {
    view->eval(std::string("document.getElementById('") + id + "').value = '" + text + "'");
    settle();
    std::vector<uint32_t> before;
    // Drawing is asynchronous: two equal reads in a row.
    std::vector<uint32_t> px;
    waitFor([&] {
      before = px;
      px = pixelsOf(id);
      settle();
      return !px.empty() && px == before;
    });
    return px;
  };
  const std::vector<uint32_t> pwA = shown("pw", "abcdwxyz");
  const std::vector<uint32_t> pwB = shown("pw", "MNOPQRST");
  EXPECT_GT(darkPixels(pwA), 20u) << "bullets drawn";
  EXPECT_EQ(pwA, pwB) << "a password's characters never show";
  const std::vector<uint32_t> plainA = shown("plain", "abcdwx");
  const std::vector<uint32_t> plainB = shown("plain", "MNOPQR");
  EXPECT_GT(darkPixels(plainA), 20u);
  EXPECT_NE(plainA, plainB);

  // Typed into the field: readable by the scripts, nowhere in the tree or
  // the output.
  view->eval("document.getElementById('pw').value = ''");
  EXPECT_EQ("true", view->eval("document.getElementById('pw').focus()"));
  typeText("Pw-Typed-42");
  ASSERT_TRUE(valueBecomes("pw", "Pw-Typed-42"));
  EXPECT_EQ("null", view->eval("document.getElementById('pw').getAttribute('value')"));
  EXPECT_EQ("", view->eval("document.getElementById('pw').textContent"));
  for (const std::string& line : view->log.lines)
    EXPECT_EQ(std::string::npos, line.find("Pw-Typed")) << line;
}

TEST_F(TextInput, APlaceholderShowsOnlyWhileTheInputIsEmpty) {
  settle();
  std::vector<uint32_t> empty;
  ASSERT_TRUE(waitFor([&] {
    empty = pixelsOf("email");
    settle();
    for (uint32_t p : empty)
      if (p != 0xffffffu) return true;
    return false;
  })) << "the placeholder's grey is drawn";
  view->eval("document.getElementById('email').value = 'x'");
  ASSERT_TRUE(waitFor([&] {
    settle();
    return pixelsOf("email") != empty;
  }));
  view->eval("document.getElementById('email').value = ''");
  ASSERT_TRUE(waitFor([&] {
    settle();
    return pixelsOf("email") == empty;
  }));
  // A value from a script neither fires events nor moves the focus.
  EXPECT_EQ("", log());
  EXPECT_EQ("", active());
}

// A box positioned over the window (a question, a menu) hides the fields
// under it: neither their placeholder nor their ring is drawn over it, and
// what it leaves free still shows.
TEST_F(TextInput, APlaceholderStaysUnderABoxPositionedOverIt) {
  const auto greyIn = [&](int from, int to) {
    const std::vector<int> b = box("email");
    const std::vector<uint32_t> px = pixelsOf("email");
    int n = 0;
    for (size_t i = 0; i < px.size(); ++i) {
      const int col = static_cast<int>(i % static_cast<size_t>(b[2]));
      n += col >= from && col < to && px[i] != 0xffffffu;
    }
    return n;
  };
  ASSERT_TRUE(waitFor([&] {
    settle();
    return greyIn(0, 1000) > 20;
  })) << "the placeholder is drawn";
  view->eval("document.getElementById('cover').setStyle('display', 'block')");
  EXPECT_TRUE(waitFor([&] {
    settle();
    return greyIn(0, 1000) == 0;
  })) << greyIn(0, 1000)
      << " pixels of the field drawn over the box";
  // The box over the field's right part only: its left part shows.
  view->eval("document.getElementById('cover').setStyle('left', '50px')");
  EXPECT_TRUE(waitFor([&] {
    settle();
    return greyIn(0, 40) > 10 && greyIn(50, 1000) == 0;
  })) << greyIn(0, 40)
      << " left, " << greyIn(50, 1000) << " right";
  // Focused under the box: no ring over it either.
  view->eval("document.getElementById('cover').setStyle('left', '0')");
  view->eval("document.getElementById('email').focus()");
  EXPECT_TRUE(waitFor([&] {
    settle();
    return greyIn(0, 1000) == 0;
  })) << greyIn(0, 1000);
}

TEST_F(TextInput, AnInputHiddenWhileFocusedTakesNoMoreKeys) {
  EXPECT_EQ("true", view->eval("document.getElementById('email').focus()"));
  typeText("a");
  ASSERT_TRUE(valueBecomes("email", "a"));
  view->eval("document.getElementById('email').setStyle('display', 'none')");
  typeText("b");
  ASSERT_TRUE(waitFor([&] { return active().empty(); }));
  EXPECT_EQ("a", valueOf("email"));
  strike(XK_Tab);
  ASSERT_TRUE(waitFor([&] { return active() == "pw"; })) << active();
}

TEST_F(TextInput, CtrlVPastesTheClipboardsTextAsOneLine) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "pasted\nline", -1);
  EXPECT_EQ("true", view->eval("document.getElementById('email').focus()"));
  typeText("<");
  ASSERT_TRUE(valueBecomes("email", "<"));
  log();
  Display* d = xdisplay();
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  XTestFakeKeyEvent(d, control, True, CurrentTime);
  strike(XK_v);
  XTestFakeKeyEvent(d, control, False, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(valueBecomes("email", "<pasted line"));
  EXPECT_EQ("input email", log());
  // Shift+Insert too; the field's maximum length holds.
  EXPECT_EQ("true", view->eval("document.getElementById('plain').focus()"));
  strike(XK_Insert, true);
  ASSERT_TRUE(valueBecomes("plain", "pasted"));
}

} // namespace textinputtest
