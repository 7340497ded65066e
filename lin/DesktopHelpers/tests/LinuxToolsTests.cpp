/*
 * These tests cover the text conversions, the system description, translation through the UI and
 * the window requests. The window tests make real GTK windows on a shared X server and observe
 * them mainly through a second X connection, which sees what the server holds. No GTK main loop
 * runs by itself here: the fixture turns it by hand while it waits for a condition.
 */
#include "Mootline/LinuxTools.h"

#include "RecordedApp.h"
#include "support/ProcessXvfb.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdkx.h>

// GTK and fontconfig keep process-wide state for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\nleak:libcairo.so\nleak:libpango\n";
}

namespace {

TEST(TextConversion, Utf8ToWide) {
  // Bad bytes vanish and their neighbours stay. The plain x and y can follow an escape directly
  // because they aren't hex digits and so end it.
  const std::pair<std::string, std::wstring> cases[] = {
      {"\x41\xC3\xA9\xFF\x42", L"A\u00e9B"},
      {std::string("\xC0\x80", 2), L""},
      {"\xE0\x80\xAF", L""},               // overlong slash
      {"\xED\xA0\x80x", L"x"},             // surrogate
      {"\xF4\x90\x80\x80y", L"y"},         // above U+10FFFF
      {"\xF0\x9F\x98\x80", L"\U0001F600"}, // four bytes
      {"\xE2\x82", L""},                   // cut by the end
      {"\xE2\x41\x42", L"AB"},             // missing continuation: the byte is read again
      {"\x80\xBF", L""},                   // lone continuations
      {"\xF5\x80\x80\x80", L""},           // lead above F4
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.second, s2ws(c.first)) << c.first;
}

TEST(TextConversion, WideToUtf8) {
  // The surrogate 0xD800 and the value 0x110000 are dropped. The rest test the lengths: 0x48 takes
  // one byte, 0x7FF is the largest with two (DF BF), 0xFFFF the largest with three (EF BF BF), and
  // 0x1F600 takes four.
  const std::wstring in = {0x48, 0xD800, 0x1F600, 0x110000, 0x7FF, 0xFFFF};
  EXPECT_EQ("\x48\xF0\x9F\x98\x80\xDF\xBF\xEF\xBF\xBF", ws2s(in));
}

TEST(OSString, FromIssueOrKernel) {
  testsupport::TempDir dir;
  struct Case {
    const char* content;
    const char* expected;
  };
  // In the last case the known escapes go, "\q" stays because it isn't one of them, and the spaces
  // and the tab at the ends are trimmed.
  const Case cases[] = {
      {"Ubuntu 20.04.3 LTS \\n \\l\n\nsecond line\n", "Linux Ubuntu 20.04.3 LTS"},
      {"Debian GNU/Linux 12 \\n \\l\n", "Linux Debian GNU/Linux 12"},
      {"  \\s \\r \\m x\\q\t\n", "Linux x\\q"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("issue");
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read. Each case overwrites the same file.
    std::ofstream(path) << c.content;
    EXPECT_EQ(c.expected, LinuxTools::getOSString(path));
  }
  utsname name;
  ASSERT_EQ(0, uname(&name));
  const std::string kernel = std::string("Linux ") + name.sysname + " " + name.release;
  EXPECT_EQ(kernel, LinuxTools::getOSString(dir.file("missing")));
  // Only the first line counts: when it is empty, the kernel text is used although the second line
  // has content.
  std::ofstream(dir.file("empty")) << "\nUbuntu\n";
  EXPECT_EQ(kernel, LinuxTools::getOSString(dir.file("empty")));
  // A huge first line is cut, not read whole.
  std::ofstream(dir.file("huge")) << std::string(100000, 'a') << "\n";
  // 6 is the length of "Linux " and 4096 the limit for the line.
  EXPECT_EQ(6u + 4096u, LinuxTools::getOSString(dir.file("huge")).size());
}

// Wraps the key in "T()" so that a translated text can be told from one passed through.
class TranslatingUI : public recorded::RecordingUI {
public:
  std::string getLocalizedString(const std::string& key) override { return "T(" + key + ")"; }
};

TEST(LocalizedString, OnlyFromAReadyUI) {
  TranslatingUI ui;
  EXPECT_EQ("Quit", LinuxTools::getLocalizedString("Quit"));
  IAppUI::c_xInstance = &ui;
  // The instance is set now, yet a status other than Ready must still give the plain text.
  IAppUI::c_xStatus.setStatus(UIStatus::Finalizing);
  EXPECT_EQ("Quit", LinuxTools::getLocalizedString("Quit"));
  IAppUI::c_xStatus.setStatus(UIStatus::Ready);
  EXPECT_EQ("T(Quit)", LinuxTools::getLocalizedString("Quit"));
  // The UI lives on this test's stack, so the global pointer has to be cleared before it goes; the
  // status is put back for later tests.
  IAppUI::c_xInstance = nullptr;
  IAppUI::c_xStatus.setStatus(UIStatus::NotReady);
}

// GTK binds to one display for the life of the process: one server with a
// window manager for the process.
class WindowHintsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    server = testsupport::processXvfb();
    if (server && !gtkReady) gtkReady = gtk_init_check(nullptr, nullptr);
  }
  void SetUp() override {
    if (!server) GTEST_SKIP() << "no X server: " << testsupport::Xvfb::missingTools(true);
    if (!gtkReady) GTEST_SKIP() << "GTK cannot open the display";
    // A connection separate from GDK's, so the checks read the server's state and not what GDK
    // remembers.
    x = XOpenDisplay(server->display().c_str());
    ASSERT_NE(nullptr, x);
  }
  // Also runs after a skipped SetUp, when there are no windows and x is still null. The loop is
  // turned after the destroy calls so that their events are handled within this test.
  void TearDown() override {
    for (GtkWidget* w : windows)
      gtk_widget_destroy(w);
    pump();
    if (x) XCloseDisplay(x);
  }

  // Returns once the window manager has taken up the window, since the hints under test are
  // requests to it. TearDown destroys the window.
  GtkWidget* window(GdkWindowTypeHint hint = GDK_WINDOW_TYPE_HINT_NORMAL) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_type_hint(GTK_WINDOW(w), hint);
    gtk_window_set_default_size(GTK_WINDOW(w), 200, 100);
    gtk_widget_show_all(w);
    windows.push_back(w);
    EXPECT_TRUE(until([&] { return managed(w); }));
    return w;
  }

  // Never blocks and stops when nothing is pending; the limit of 100 keeps a source that is always
  // ready from holding up the test.
  static void pump() {
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  // Turns the loop before each check, as idle callbacks and GDK's state changes only happen there.
  bool until(const std::function<bool()>& pred) {
    return testsupport::waitFor([&] {
      pump();
      return pred();
    });
  }

  static Window xid(GtkWidget* w) { return GDK_WINDOW_XID(gtk_widget_get_window(w)); }

  // The window manager announced it: _NET_WM_STATE or a frame exists.
  bool managed(GtkWidget* w) {
    // The first check guards the others: xid needs a widget that already has a GdkWindow.
    return gtk_widget_get_window(w) && (!states(w).empty() || wmDesktopSet(w));
  }
  bool wmDesktopSet(GtkWidget* w) { return !property(w, "_NET_WM_DESKTOP").empty(); }

  std::vector<unsigned long> property(GtkWidget* w, const char* name) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // Reads up to 64 values of 32 bits, of whatever type. A missing property leaves data null and
    // gives an empty list.
    if (XGetWindowProperty(x, xid(w), XInternAtom(x, name, False), 0, 64, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
      const long* values = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i)
        out.push_back(static_cast<uint32_t>(values[i])); // 32-bit values held in longs
    }
    if (data) XFree(data);
    return out;
  }
  std::vector<std::string> states(GtkWidget* w) {
    std::vector<std::string> names;
    for (unsigned long atom : property(w, "_NET_WM_STATE")) {
      char* name = XGetAtomName(x, atom);
      names.push_back(name ? name : "");
      if (name) XFree(name);
    }
    return names;
  }
  bool hasState(GtkWidget* w, const char* state) {
    const std::vector<std::string> s = states(w);
    return std::find(s.begin(), s.end(), state) != s.end();
  }
  // Returns 0 when the window has no transient hint.
  Window transientFor(GtkWidget* w) {
    Window parent = 0;
    return XGetTransientForHint(x, xid(w), &parent) ? parent : 0;
  }

  static testsupport::Xvfb* server;
  static bool gtkReady;
  Display* x = nullptr;
  std::vector<GtkWidget*> windows;
};

testsupport::Xvfb* WindowHintsTest::server = nullptr;
bool WindowHintsTest::gtkReady = false;

TEST_F(WindowHintsTest, NullAndNonWindowWidgets) {
  EXPECT_EQ(nullptr, linGetWindow(nullptr));
  GtkWidget* label = gtk_label_new("x");
  // No container takes the label, so the test takes over its floating reference and releases it
  // below.
  g_object_ref_sink(label);
  EXPECT_EQ(nullptr, linGetWindow(label)) << "a widget without a window";
  linSetTopmost(label, true);
  linBringToTop(label, true);
  g_object_unref(label);
  GtkWidget* w = window();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w), box);
  EXPECT_EQ(GTK_WINDOW(w), linGetWindow(box));
}

TEST_F(WindowHintsTest, TopmostStickyTaskbar) {
  // 0xFFFFFFFF matches because property() narrows each long to 32 bits, which removes any sign
  // extension.
  const std::vector<unsigned long> allDesktops = {0xFFFFFFFFul}, firstDesktop = {0};
  GtkWidget* w = window();
  linSetTopmost(w, true);
  EXPECT_TRUE(until([&] { return hasState(w, "_NET_WM_STATE_ABOVE"); }));
  linSetTopmost(w, false);
  EXPECT_TRUE(until([&] { return !hasState(w, "_NET_WM_STATE_ABOVE"); }));
  // The window manager shows "all workspaces" as the desktop 0xFFFFFFFF.
  linSetSticky(w, true);
  EXPECT_TRUE(until([&] { return property(w, "_NET_WM_DESKTOP") == allDesktops; }))
      << ::testing::PrintToString(property(w, "_NET_WM_DESKTOP"));
  linSetSticky(w, false);
  EXPECT_TRUE(until([&] { return property(w, "_NET_WM_DESKTOP") == firstDesktop; }));
  linEnableTaskbar(w, false);
  EXPECT_TRUE(until([&] {
    return hasState(w, "_NET_WM_STATE_SKIP_TASKBAR") && hasState(w, "_NET_WM_STATE_SKIP_PAGER");
  }));
  linEnableTaskbar(w, true);
  EXPECT_TRUE(until([&] {
    return !hasState(w, "_NET_WM_STATE_SKIP_TASKBAR") && !hasState(w, "_NET_WM_STATE_SKIP_PAGER");
  }));
}

TEST_F(WindowHintsTest, DialogIsNeverKeptAbove) {
  GtkWidget* dialog = window(GDK_WINDOW_TYPE_HINT_DIALOG);
  GtkWidget* normal = window();
  linSetTopmost(dialog, true);
  linSetTopmost(normal, true);
  // The dialog's request was made first, so waiting for the later window's state gives a wrong one
  // time to show before the check below.
  EXPECT_TRUE(until([&] { return hasState(normal, "_NET_WM_STATE_ABOVE"); }));
  EXPECT_FALSE(hasState(dialog, "_NET_WM_STATE_ABOVE"));
}

TEST_F(WindowHintsTest, TransientOnTheNextIdleTurn) {
  GtkWidget* parent = window();
  GtkWidget* child = window();
  linSetTransient(child, parent);
  // The loop hasn't turned since the call, so the idle callback can't have run.
  EXPECT_EQ(0u, transientFor(child)) << "not before the main loop turns";
  EXPECT_TRUE(until([&] { return transientFor(child) == xid(parent); }));
  linSetTransient(child, nullptr);
  EXPECT_TRUE(until([&] { return transientFor(child) == 0; }));
}

TEST_F(WindowHintsTest, BringToTopOfAnIconifiedWindowNeedsForce) {
  GtkWidget* w = window();
  gtk_window_iconify(GTK_WINDOW(w));
  auto iconified = [&] {
    return (gdk_window_get_state(gtk_widget_get_window(w)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  };
  ASSERT_TRUE(until(iconified));
  linBringToTop(w, false);
  // Turns the loop twenty times so that an unwanted restore would have reached GDK's state before
  // the check.
  for (int i = 0; i < 20; ++i)
    until([] { return true; });
  EXPECT_TRUE(iconified());
  linBringToTop(w, true);
  EXPECT_TRUE(until([&] { return !iconified(); }));
}

} // namespace
