// The preferences' Shortcuts page in the application's own tray document:
// the stored keys (universal key codes) shown as the keys that fire them,
// a new key recorded with its modifiers, stored and registered as the
// tray's hot key (its key symbol through the universal key table), a key
// another shortcut has refused with that one's name, Escape ending a
// recording, the switch that registers them all or none, and the reset.

#include "TrayFixture.h"

#include "UI/handlers/UIUtil.h"
#include "UIDoubles.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include <algorithm>
#include <string>
#include <vector>

namespace shortcutspagetest {

using sciter::value;
using traytest::text;

class ShortcutsPage : public traytest::TrayWindowHostDocument {
protected:
  void SetUp() override {
    TrayWindowHostDocument::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    uidoubles::resetPlatform();
    ASSERT_TRUE(Util::Singleton<AppPreferences>::instance().load());
    ASSERT_TRUE(start());
  }
  // The preferences window, opened on its Shortcuts page by the tray.
  GtkWidget* shortcutsPage() {
    value args[2] = {value("preferences"), value::make_map()}, r;
    args[1].set_item("page", value("shortcuts"));
    SciterCall(m_tray->get_hwnd(), "view.app.openWindow", 2, args, &r);
    GtkWidget* w = nullptr;
    EXPECT_TRUE(uitest::waitFor([&] {
      w = Util::Singleton<AppWindows>::instance().findWindow("preferences_window");
      // The test reads the document through expressions.
      if (w) SciterSetOption(w, OptionScriptFeatures, FeatureEval);
      return w && in(w, u"preferences.page()") == "shortcuts";
    }));
    return w;
  }
  static std::string in(GtkWidget* w, const std::u16string& expr) {
    value v;
    SciterEval(w, expr.c_str(), static_cast<unsigned>(expr.size()), &v);
    return text(v);
  }
  // Each row: its switch, name and keys.
  static std::string rows(GtkWidget* w) {
    return in(
        w, u"(function () { var c = $('#shortcut-list').children, out = [];"
           u"for (var i = 0; i < c.length; ++i) out.push((c[i].children[0].checked ? '+' : '-') +"
           u"c[i].children[1].textContent + '=' + c[i].children[2].textContent);"
           u"return out.join('|'); })()");
  }
  static std::string message(GtkWidget* w) { return in(w, u"$('#shortcut-message').textContent"); }
  // A key as the document gets it while recording.
  static std::string press(GtkWidget* w, unsigned keysym, bool ctrl, bool alt, bool shift) {
    return in(w, u"preferences.recordKey({ keyCode: " + aux::utf2w(std::to_string(keysym).c_str()) +
                     u", ctrlKey: " + (ctrl ? u"true" : u"false") + u", altKey: " +
                     (alt ? u"true" : u"false") + u", shiftKey: " + (shift ? u"true" : u"false") +
                     u" })");
  }
  // The platform's hot-key calls since the last look.
  static std::vector<std::string> hotKeys() {
    std::vector<std::string> out;
    for (const std::string& c : uidoubles::platformCalls())
      if (c.rfind("registerHotKey", 0) == 0 || c.rfind("removeHotKey", 0) == 0 ||
          c.rfind("setShortcutsConfigurationInProgress", 0) == 0)
        out.push_back(c);
    uidoubles::platformCalls().clear();
    return out;
  }
  static std::string stored(const char16_t* path) {
    return uifix::json(Util::Singleton<AppPreferences>::instance().getProperty(path));
  }
};

TEST_F(ShortcutsPage, AKeyIsRecordedStoredAndRegisteredAndAKeyInUseIsRefused) {
  // Off by default: the tray registers none.
  EXPECT_EQ(std::vector<std::string>{}, hotKeys());
  GtkWidget* w = shortcutsPage();
  ASSERT_TRUE(w);
  // The templates' universal codes 46, 35 and 7 are M, P and X.
  EXPECT_EQ("+Change mute state=Alt + Shift + M|+Select pen drawing tool=Alt + Shift + P|"
            "+Erase all drawings=Alt + Shift + X",
            rows(w));
  EXPECT_EQ("false", in(w, u"$('#shortcuts-enabled').checked"));

  // Switched on: each enabled one registered by its key symbol.
  in(w, u"preferences.setShortcutsEnabled(true)");
  EXPECT_EQ("true", stored(u"shortcuts.shortcutsEnabled"));
  EXPECT_EQ(
      (std::vector<std::string>{"registerHotKey Change mute state 109  option shift 153 0",
                                "registerHotKey Select pen drawing tool 112  option shift 154 0",
                                "registerHotKey Erase all drawings 120  option shift 155 0"}),
      hotKeys());

  // Change: the hot keys hold still while the next key is recorded; a key
  // without a modifier is not taken, Ctrl + Shift + K is.
  in(w, u"preferences.record('muteShortcut')");
  const std::vector<std::string> during = hotKeys();
  EXPECT_NE(during.end(),
            std::find(during.begin(), during.end(), "setShortcutsConfigurationInProgress 1"));
  EXPECT_NE(during.end(), std::find(during.begin(), during.end(), "removeHotKey 153 0"));
  EXPECT_EQ(during.end(), std::find_if(during.begin(), during.end(), [](const std::string& c) {
              return c.rfind("registerHotKey", 0) == 0;
            }));
  EXPECT_NE(std::string::npos, rows(w).find("Change mute state=Press the new keys..."));
  press(w, 'k', false, false, false);
  EXPECT_EQ("A shortcut needs Ctrl, Alt or Shift with its key", message(w));
  press(w, 'K', true, false, true);
  EXPECT_EQ("+Change mute state=Ctrl + Shift + K|+Select pen drawing tool=Alt + Shift + P|"
            "+Erase all drawings=Alt + Shift + X",
            rows(w));
  EXPECT_EQ(R"({"name":"Change mute state","keyCode":40,"ctrlModifier":true,"optModifier":false,)"
            R"("shiftModifier":true,"cmdModifier":false,"enabled":true,"isTemplate":false})",
            stored(u"shortcuts.muteShortcut"));
  const std::vector<std::string> after = hotKeys();
  EXPECT_NE(after.end(),
            std::find(after.begin(), after.end(), "setShortcutsConfigurationInProgress 0"));
  EXPECT_NE(after.end(), std::find(after.begin(), after.end(),
                                   "registerHotKey Change mute state 107  control shift 153 0"));

  // The same keys for another shortcut: refused, naming the owner; Escape
  // then ends the recording and the keys stay as they were.
  in(w, u"preferences.record('penToolShortcut')");
  press(w, 'K', true, false, true);
  EXPECT_EQ("Ctrl + Shift + K is already used by \"Change mute state\"", message(w));
  press(w, 0xff1b, false, false, false);
  EXPECT_EQ("", message(w));
  EXPECT_NE(std::string::npos, rows(w).find("Select pen drawing tool=Alt + Shift + P"));

  // A shortcut switched off is not registered; the reset brings the
  // templates back (and the switch off).
  uidoubles::platformCalls().clear();
  in(w, u"$('#shortcut-list').children[2].children[0].checked = false");
  in(w, u"$('#shortcut-list').children[2].children[0].sendEvent('change', {})");
  EXPECT_EQ("false", stored(u"shortcuts.eraseAllToolShortcut.enabled"));
  const std::vector<std::string> off = hotKeys();
  EXPECT_EQ(off.end(), std::find_if(off.begin(), off.end(), [](const std::string& c) {
              return c.find(" 155 0") != std::string::npos && c.rfind("registerHotKey", 0) == 0;
            }));
  in(w, u"preferences.resetShortcuts()");
  EXPECT_EQ("false", stored(u"shortcuts.shortcutsEnabled"));
  EXPECT_EQ("46", stored(u"shortcuts.muteShortcut.keyCode"));
  EXPECT_EQ("+Change mute state=Alt + Shift + M|+Select pen drawing tool=Alt + Shift + P|"
            "+Erase all drawings=Alt + Shift + X",
            rows(w));
}

} // namespace shortcutspagetest
