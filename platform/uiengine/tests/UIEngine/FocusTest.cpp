// The keyboard focus on the private X server: keys through the X server's
// test keyboard move the focus over every kind of focusable element, draw
// its ring (and set the attribute documents style), click buttons and open
// links, walk lists with the arrows and close popups with Escape; the
// drawing area's accessible name follows the focus.

#include "GtkFixture.h"

#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <X11/keysym.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace focustest {

using sciter::value;
using namespace uitest;

const uint32_t kRing = 0x1f6fd1;   // the engine's ring
const uint32_t kStyled = 0xffee00; // the document's [focus-visible] background

const char* kFocusDoc = R"(<html><head><title>Focus test</title><style>
html, body { margin: 0; padding: 0; }
html { background-color: #ffffff; }
.f { display: block; margin: 4px; padding: 0; border: 0; width: 120px; height: 18px;
     background-color: #ffffff; }
[focus-visible] { background-color: #ffee00; }
#lb, #menu { display: block; margin: 4px; width: 140px; }
#tip { display: block; width: 40px; height: 20px; background-color: #00ff00; }
</style><script>
var log = [];
var takeEscape = false;
var dlg = null;
function note(e) { log.push(e.type + ' ' + e.target.id); }
var all = document.querySelectorAll('[id]');
for (var i = 0; i < all.length; ++i) {
  var kinds = ['focus', 'blur', 'click'];
  for (var k = 0; k < kinds.length; ++k) all[i].addEventListener(kinds[k], note);
}
document.getElementById('kept').addEventListener('click', function () { return true; });
document.documentElement.addEventListener('keydown', function (e) {
  if (e.data.keyCode !== 0xff1b) return false;
  log.push('keydown escape');
  return takeEscape;
});
function active() { var a = document.activeElement; return a ? a.id : ''; }
// Keys at the element that has the focus: F1 noted where it is heard,
// Enter taken by the tabindex element when asked to.
var takeEnter = false;
['text', 'btn', 'ti'].forEach(function (id) {
  document.getElementById(id).addEventListener('keydown', function (e) {
    if (e.data.keyCode === 0xffbe) log.push('f1 at ' + id);
    if (id !== 'ti' || e.data.keyCode !== 0xff0d) return false;
    log.push('enter ti');
    return takeEnter;
  });
});
document.documentElement.addEventListener('keydown', function (e) {
  if (e.data.keyCode === 0xffbe) log.push('f1 at root from ' + e.target.id);
  return false;
});
document.getElementById('ti').addEventListener('click', function (e) {
  log.push('keyboard ' + !!(e.data && e.data.keyboard));
});
view.show();
</script></head>
<body>
<label for="text">Meeting number</label>
<input id="text" class="f">
<button id="btn" class="f">Join</button>
<a id="link" class="f" href="https://example.invalid/help">Help</a>
<a id="kept" class="f" href="https://example.invalid/kept">Kept</a>
<input id="check" type="checkbox" class="f" aria-label="Mute on join">
<input id="radio" type="radio" name="r" class="f">
<input id="hidden" type="hidden">
<select id="sel" class="f"><option>one</option></select>
<textarea id="area" class="f"></textarea>
<div id="lb" role="listbox" aria-label="Microphones">
  <div id="o1" role="option" class="f">Mic one</div>
  <div id="o2" role="option" class="f" aria-selected="true">Mic two</div>
  <div id="o3" role="option" class="f">Mic three</div>
</div>
<div id="menu" role="menu">
  <button id="m1" class="f">Copy</button>
  <button id="m2" class="f">Paste</button>
</div>
<div id="ti" tabindex="0" class="f"></div>
<input id="dis" disabled class="f">
<fieldset disabled><button id="inset" class="f">Off</button></fieldset>
<div id="neg" tabindex="-1" class="f">Script only</div>
<input id="pw" type="password" class="f" placeholder="Password">
<div id="tip">tip</div>
</body></html>)";

const char* kDialogDoc = R"(<html><head><title>Focus dialog</title><script>
var keep = true;
document.documentElement.addEventListener('keydown', function (e) {
  return e.data.keyCode === 0xff1b && keep;
});
view.show();
</script></head><body>dialog</body></html>)";

// A button that opens a menu in a popup; items log their clicks.
const char* kMenuDoc = R"(<html><head><title>Menus</title><style>
html, body { margin: 0; padding: 0; background-color: #ffffff; }
.f { display: block; margin: 4px; width: 120px; height: 18px; }
#menu { display: block; width: 140px; background-color: #eeeeee; }
</style><script>
var log = [];
function active() { var a = document.activeElement; return a ? a.id : ''; }
var menu = document.getElementById('menu');
document.getElementById('open').on('click', function () {
  menu.popup(document.getElementById('open'), 2);
  return true;
});
['i1', 'i2', 'i3'].forEach(function (id) {
  document.getElementById(id).on('click', function () { log.push('click ' + id); });
});
view.show();
</script></head><body>
<button id="before" class="f">Before</button>
<button id="open" class="f">More</button>
<div id="menu" role="menu">
  <div id="i1" role="menuitem" class="f">Mute all</div>
  <div id="i2" role="menuitem" class="f">Lock the meeting</div>
  <div id="i3" role="menuitem" class="f">End for all</div>
</div>
</body></html>)";

std::vector<uint8_t>& focusBlob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    builder.add("focus.html", reinterpret_cast<const uint8_t*>(kFocusDoc), std::strlen(kFocusDoc));
    builder.add("dialog.html", reinterpret_cast<const uint8_t*>(kDialogDoc),
                std::strlen(kDialogDoc));
    builder.add("menu.html", reinterpret_cast<const uint8_t*>(kMenuDoc), std::strlen(kMenuDoc));
    builder.finish(b);
  }
  return b;
}

class EngineFocus : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(sciter::archive::instance().open(focusBlob().data(), focusBlob().size()));
    // The desktop's opener: records the address it was given.
    m_record = m_dir.file("opened.txt");
    const std::string opener = m_dir.file("xdg-open");
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << m_record << ".part' && mv '"
                          << m_record << ".part' '" << m_record << "'\n";
    ::chmod(opener.c_str(), 0755);
    const char* old = std::getenv("PATH");
    m_path.reset(new testsupport::ScopedEnv(
        "PATH", (m_dir.path() + ":" + (old ? old : "/usr/bin:/bin")).c_str()));
    view = new DocView;
    SciterSetOption(view->get_hwnd(), OptionScriptFeatures, FeatureEval);
    gtk_window_move(GTK_WINDOW(view->get_hwnd()), 100, 60);
    gtk_window_resize(GTK_WINDOW(view->get_hwnd()), 300, 720);
    ASSERT_TRUE(view->load_file(u"this://app/focus.html"));
    GtkWidget* w = view->get_hwnd();
    ASSERT_TRUE(waitFor([w] { return gtk_widget_get_mapped(w); }));
    ASSERT_TRUE(activateWindow(w));
    log();
  }
  void TearDown() override {
    if (view) view->close();
    drain();
    m_path.reset();
  }
  std::string log() {
    std::string l = view->eval("log.join(',')");
    view->eval("log = []");
    return l;
  }
  std::string active() { return view->eval("active()"); }
  bool tabTo(const std::string& id, bool back = false) {
    strike(XK_Tab, back);
    return waitFor([&] { return active() == id; });
  }
  bool keyTo(unsigned long sym, const std::string& id) {
    strike(sym);
    return waitFor([&] { return active() == id; });
  }
  // The element's border box in the window: x, y, width, height.
  std::vector<int> box(const std::string& id) {
    const std::string b = view->eval("document.getElementById('" + id + "').box()");
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(4, std::sscanf(b.c_str(), "[%d,%d,%d,%d]", &x, &y, &w, &h)) << b;
    return {x, y, w, h};
  }
  // The colours at the element's ring (its top left edge) and inside it
  // away from its text, once the window has drawn what the document holds.
  bool shows(const std::string& id, uint32_t edge, uint32_t inside) {
    const std::vector<int> b = box(id);
    GtkWidget* w = view->get_hwnd();
    return waitFor([&] {
      gdk_display_sync(gdk_display_get_default());
      return pixelAt(w, b[0] + 1, b[1] + b[3] / 2) == edge &&
             pixelAt(w, b[0] + b[2] - 6, b[1] + b[3] / 2) == inside;
    });
  }
  AtkObject* area() {
    return gtk_widget_get_accessible(gtk_bin_get_child(GTK_BIN(view->get_hwnd())));
  }
  std::string opened() {
    std::ifstream in(m_record);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testsupport::TempDir m_dir;
  std::string m_record;
  std::unique_ptr<testsupport::ScopedEnv> m_path;
  DocView* view = nullptr;
};

TEST_F(EngineFocus, TabAndShiftTabVisitEveryKindInDocumentOrderWithTheRing) {
  // A list is one stop (its selected item); hidden, disabled (also through
  // a fieldset) and tabindex -1 are left out; the last wraps to the first.
  const char* order[] = {"text", "btn", "link", "kept", "check", "radio", "sel",
                         "area", "o2",  "m1",   "ti",   "pw",    "text"};
  for (const char* id : order)
    ASSERT_TRUE(tabTo(id)) << "after Tab to " << id << ": " << active();
  for (int i = 11; i >= 0; --i)
    ASSERT_TRUE(tabTo(order[i], true)) << "Shift+Tab to " << order[i] << ": " << active();
  // The ring and the document's own style for the attribute; both go with
  // the focus.
  ASSERT_TRUE(tabTo("btn"));
  EXPECT_TRUE(shows("btn", kRing, kStyled));
  EXPECT_EQ("", view->eval("document.getElementById('btn').getAttribute('focus-visible')"));
  ASSERT_TRUE(tabTo("link"));
  EXPECT_TRUE(shows("link", kRing, kStyled));
  EXPECT_TRUE(shows("btn", 0xffffff, 0xffffff));
  EXPECT_EQ("null", view->eval("document.getElementById('btn').getAttribute('focus-visible')"));
  std::string seen = log();
  EXPECT_NE(std::string::npos, seen.find("blur btn,focus link")) << seen;
}

TEST_F(EngineFocus, APointersFocusShowsNoRingUntilTheKeyboardMovesIt) {
  std::vector<int> b = box("ti");
  ASSERT_TRUE(clickAt(view->get_hwnd(), b[0] + b[2] / 2, b[1] + b[3] / 2));
  ASSERT_TRUE(waitFor([&] { return active() == "ti"; })) << active();
  EXPECT_TRUE(shows("ti", 0xffffff, 0xffffff));
  EXPECT_EQ("null", view->eval("document.getElementById('ti').getAttribute('focus-visible')"));
  ASSERT_TRUE(tabTo("pw"));
  ASSERT_TRUE(tabTo("ti", true));
  EXPECT_TRUE(shows("ti", kRing, kStyled));
  // Clicked again: the ring goes though the focus stays.
  ASSERT_TRUE(clickAt(view->get_hwnd(), b[0] + b[2] / 2, b[1] + b[3] / 2));
  EXPECT_TRUE(shows("ti", 0xffffff, 0xffffff));
  EXPECT_EQ("ti", active());
}

TEST_F(EngineFocus, EnterAndSpaceClickAButtonAndEnterOpensALink) {
  ASSERT_TRUE(tabTo("text"));
  ASSERT_TRUE(tabTo("btn"));
  log();
  strike(XK_Return);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "1"; }));
  strike(XK_space);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "2"; }));
  EXPECT_EQ("click btn,click btn", log());
  // A link takes Enter (not the space bar): clicked, then opened.
  ASSERT_TRUE(tabTo("link"));
  log();
  strike(XK_space);
  strike(XK_Return);
  ASSERT_TRUE(waitFor([&] { return opened() == "https://example.invalid/help\n"; })) << opened();
  EXPECT_EQ("click link", log());
  // A link whose click a listener takes stays shut.
  ::unlink(m_record.c_str());
  ASSERT_TRUE(tabTo("kept"));
  log();
  strike(XK_Return);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "1"; }));
  EXPECT_EQ("click kept", log());
  drain();
  EXPECT_EQ("", opened());
}

// A key goes to the focused element and bubbles to the root; an element
// focusable only by its tabindex hears Enter before it becomes a click
// (which says it came from the keyboard), and a listener that takes it
// keeps the click away.
TEST_F(EngineFocus, KeysReachTheFocusedElementAndATabindexElementHearsEnterFirst) {
  ASSERT_TRUE(tabTo("text"));
  log();
  strike(XK_F1);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "2"; })) << log();
  EXPECT_EQ("f1 at text,f1 at root from text", log());
  ASSERT_TRUE(tabTo("btn"));
  log();
  strike(XK_F1);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "2"; })) << log();
  EXPECT_EQ("f1 at btn,f1 at root from btn", log());
  // Nothing focused: the root hears it.
  view->eval("document.getElementById('btn').blur()");
  log();
  strike(XK_F1);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "1"; })) << log();
  EXPECT_EQ("f1 at root from ", log());

  view->eval("document.getElementById('ti').focus()");
  ASSERT_EQ("ti", active());
  log();
  strike(XK_Return);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "3"; })) << log();
  EXPECT_EQ("enter ti,click ti,keyboard true", log());
  view->eval("takeEnter = true");
  strike(XK_Return);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "1"; })) << log();
  strike(XK_F1);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "3"; })) << log();
  EXPECT_EQ("enter ti,f1 at ti,f1 at root from ti", log());
}

TEST_F(EngineFocus, ArrowsWalkAListboxToItsEndsAndAMenuRound) {
  for (const char* id : {"text", "btn", "link", "kept", "check", "radio", "sel", "area", "o2"})
    ASSERT_TRUE(tabTo(id)) << id << ": " << active();
  ASSERT_TRUE(keyTo(XK_Down, "o3"));
  ASSERT_TRUE(keyTo(XK_Down, "o3")) << "a list box stops at its end";
  ASSERT_TRUE(keyTo(XK_Home, "o1"));
  ASSERT_TRUE(keyTo(XK_Up, "o1"));
  ASSERT_TRUE(keyTo(XK_End, "o3"));
  ASSERT_TRUE(keyTo(XK_Up, "o2"));
  EXPECT_TRUE(shows("o2", kRing, kStyled));
  // Tab leaves the list; a menu's items wrap round.
  ASSERT_TRUE(tabTo("m1"));
  ASSERT_TRUE(keyTo(XK_Up, "m2"));
  ASSERT_TRUE(keyTo(XK_Down, "m1"));
  ASSERT_TRUE(tabTo("ti"));
  // Off a list the arrows move no focus.
  strike(XK_Down);
  drain();
  EXPECT_EQ("ti", active());
}

TEST_F(EngineFocus, EscapeGoesToTheDocumentFirstThenClosesTheNewestPopup) {
  EXPECT_EQ("true", view->eval("$('#tip').popup($('#btn'), 2)"));
  ASSERT_EQ("true", view->eval("$('#tip').isPopupShown"));
  view->eval("takeEscape = true");
  strike(XK_Escape);
  ASSERT_TRUE(waitFor([&] { return view->eval("log.length") == "1"; }));
  EXPECT_EQ("keydown escape", log());
  drain();
  EXPECT_EQ("true", view->eval("$('#tip').isPopupShown")) << "the document took it";
  view->eval("takeEscape = false");
  strike(XK_Escape);
  ASSERT_TRUE(waitFor([&] { return view->eval("$('#tip').isPopupShown") == "false"; }));
  EXPECT_EQ("keydown escape", log());
}

GtkWidget* toplevelTitled(const char* title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::strcmp(t, title) == 0 && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

TEST_F(EngineFocus, EscapeClosesADialogWindowUnlessItsDocumentTakesIt) {
  ASSERT_EQ("true", view->eval("(dlg = view.dialog({url: 'this://app/dialog.html'})) !== null"));
  GtkWidget* d = nullptr;
  ASSERT_TRUE(waitFor([&] { return (d = toplevelTitled("Focus dialog")) != nullptr; }));
  SciterSetOption(d, OptionScriptFeatures, FeatureEval);
  sendKey(d, GDK_KEY_Escape);
  drain();
  EXPECT_EQ("true", view->eval("dlg.isAlive")) << "its document took the key";
  value out;
  const std::u16string let = u"keep = false";
  SciterEval(d, let.c_str(), static_cast<unsigned>(let.size()), &out);
  sendKey(d, GDK_KEY_Escape);
  EXPECT_TRUE(waitFor([&] { return view->eval("dlg.isAlive") == "false"; }));
  // The main window is no dialog: Escape leaves it open.
  sendKey(view->get_hwnd(), GDK_KEY_Escape);
  drain();
  EXPECT_TRUE(gtk_widget_get_mapped(view->get_hwnd()));
}

TEST_F(EngineFocus, ATabindexOfMinusOneIsFocusedOnlyByScript) {
  EXPECT_EQ("true", view->eval("document.getElementById('neg').focus()"));
  EXPECT_EQ("neg", active());
  EXPECT_EQ("false", view->eval("document.getElementById('dis').focus()"));
  EXPECT_EQ("false", view->eval("document.getElementById('inset').focus()"));
  EXPECT_EQ("neg", active());
  // Tab goes on from where it stands.
  ASSERT_TRUE(tabTo("pw"));
  ASSERT_TRUE(tabTo("text"));
  view->eval("document.getElementById('neg').focus()");
  view->eval("document.getElementById('neg').blur()");
  EXPECT_EQ("", active());
  EXPECT_EQ("focus neg,blur neg,focus pw,blur pw,focus text,blur text,focus neg,blur neg", log());
}

TEST_F(EngineFocus, TheAccessibleNameFollowsTheFocus) {
  EXPECT_STREQ("Focus test", atk_object_get_name(gtk_widget_get_accessible(view->get_hwnd())));
  AtkObject* a = area();
  ASSERT_NE(nullptr, a);
  int focusEvents = 0;
  const gulong id = g_signal_connect(
      a, "state-change", G_CALLBACK(+[](AtkObject*, const gchar* state, gboolean on, gpointer n) {
        if (on && std::strcmp(state, "focused") == 0) ++*static_cast<int*>(n);
      }),
      &focusEvents);
  struct Case {
    const char* id;
    const char* name;
    const char* description;
  } cases[] = {
      {"text", "Meeting number", ""}, {"btn", "Join", ""},         {"link", "Help", ""},
      {"check", "Mute on join", ""},  {"o2", "Mic two", "option"}, {"m1", "Copy", ""},
  };
  int moves = 0;
  for (const Case& c : cases) {
    EXPECT_EQ("true", view->eval(std::string("document.getElementById('") + c.id + "').focus()"));
    ++moves;
    EXPECT_STREQ(c.name, atk_object_get_name(a)) << c.id;
    EXPECT_STREQ(c.description, atk_object_get_description(a)) << c.id;
  }
  EXPECT_EQ(moves, focusEvents);
  // A password's text is never its name.
  view->eval("document.getElementById('pw').value = 'Secret-42'");
  EXPECT_EQ("true", view->eval("document.getElementById('pw').focus()"));
  EXPECT_STREQ("Password", atk_object_get_name(a));
  g_signal_handler_disconnect(a, id);
}

// A menu in a popup, from the keyboard as menus of the desktop go: the
// focus goes to its first item when it opens, the arrows, Home and End walk
// it (round), Enter chooses an item and closes it, Escape closes it, and
// the focus comes back to the button that opened it.
class EngineFocusMenus : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(sciter::archive::instance().open(focusBlob().data(), focusBlob().size()));
    view = new DocView;
    SciterSetOption(view->get_hwnd(), OptionScriptFeatures, FeatureEval);
    gtk_window_move(GTK_WINDOW(view->get_hwnd()), 100, 60);
    gtk_window_resize(GTK_WINDOW(view->get_hwnd()), 300, 300);
    ASSERT_TRUE(view->load_file(u"this://app/menu.html"));
    GtkWidget* w = view->get_hwnd();
    ASSERT_TRUE(waitFor([w] { return gtk_widget_get_mapped(w); }));
    ASSERT_TRUE(activateWindow(w));
  }
  void TearDown() override {
    if (view) view->close();
    drain();
  }
  std::string active() { return view->eval("active()"); }
  bool keyTo(unsigned long sym, const std::string& id) {
    strike(sym);
    return waitFor([&] { return active() == id; });
  }
  bool menuShown(bool shown) {
    return waitFor([&] { return view->eval("menu.isPopupShown") == (shown ? "true" : "false"); });
  }
  DocView* view = nullptr;
};

TEST_F(EngineFocusMenus, ArrowsWalkAMenuEnterChoosesEscapeClosesAndTheFocusComesBack) {
  ASSERT_TRUE(keyTo(XK_Tab, "before"));
  ASSERT_TRUE(keyTo(XK_Tab, "open"));
  ASSERT_TRUE(keyTo(XK_Return, "i1")) << "the menu opened at its first item";
  ASSERT_TRUE(menuShown(true));
  EXPECT_EQ("", view->eval("document.getElementById('i1').getAttribute('focus-visible')"))
      << "with the ring, as it came from the keyboard";
  ASSERT_TRUE(keyTo(XK_Down, "i2"));
  ASSERT_TRUE(keyTo(XK_End, "i3"));
  ASSERT_TRUE(keyTo(XK_Down, "i1")) << "round from the last";
  ASSERT_TRUE(keyTo(XK_Up, "i3")) << "and back";
  ASSERT_TRUE(keyTo(XK_Home, "i1"));
  ASSERT_TRUE(keyTo(XK_Down, "i2"));
  // Enter chooses: the item's click, the menu closes, the focus goes back.
  ASSERT_TRUE(keyTo(XK_Return, "open"));
  ASSERT_TRUE(menuShown(false));
  EXPECT_EQ("click i2", view->eval("log.join(',')"));
  // Escape closes it untold to any item.
  ASSERT_TRUE(keyTo(XK_space, "i1"));
  ASSERT_TRUE(menuShown(true));
  ASSERT_TRUE(keyTo(XK_Escape, "open"));
  ASSERT_TRUE(menuShown(false));
  EXPECT_EQ("click i2", view->eval("log.join(',')"));
  // Tab goes on from the opener, past the closed menu's items.
  ASSERT_TRUE(keyTo(XK_Tab, "i1")) << "the menu in the document is one stop again";
}

} // namespace focustest
