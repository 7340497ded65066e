// The tray icon and its menu as the desktop's tray host sees them: on a
// private X server and session bus with a status-notifier watcher, the
// indicator's status, icon name and menu layout are read over D-Bus and its
// items clicked there; the keyboard shortcuts are pressed with XTest.

#include "Mootline/Mootline.h"
#include "Mootline/TrayWindow.h"

#include "RecordedApp.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "support/ProgramDesktop.h"
#include "support/StatusNotifierWatcher.h"
#include "support/Wait.h"
#include "support/Xvfb.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

// Last: the X11 macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
         "leak:libgio-2.0.so\nleak:libdbusmenu\nleak:libayatana\n";
}

// A session bus that answers late: while `holding`, the asynchronous
// session-bus requests of the libraries the tray uses (the indicator's own,
// its menu server's) wait until release(). GLib's own requests (its name
// watching) do not pass through here and go on: the indicator sees the
// watcher on the bus before its own connection arrives, as at a slow login.
namespace slowbus {
using BusGet = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
struct Request {
  GBusType type;
  GCancellable* cancellable;
  GAsyncReadyCallback callback;
  gpointer data;
};
std::mutex mutex;
bool holding = false;
std::vector<Request> held;

BusGet real() {
  static const BusGet f = reinterpret_cast<BusGet>(dlsym(RTLD_NEXT, "g_bus_get"));
  return f;
}

void hold() {
  std::lock_guard<std::mutex> lock(mutex);
  holding = true;
}

void release() {
  std::vector<Request> requests;
  {
    std::lock_guard<std::mutex> lock(mutex);
    holding = false;
    requests.swap(held);
  }
  for (const Request& r : requests) {
    real()(r.type, r.cancellable, r.callback, r.data);
    if (r.cancellable) g_object_unref(r.cancellable);
  }
}
} // namespace slowbus

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data) {
  {
    std::lock_guard<std::mutex> lock(slowbus::mutex);
    if (slowbus::holding) {
      if (cancellable) g_object_ref(cancellable);
      slowbus::held.push_back({type, cancellable, callback, data});
      return;
    }
  }
  slowbus::real()(type, cancellable, callback, data);
}

namespace {

// The UI: records each call, the "shortcut" events with their id, and
// translates "About".
class TrayUI : public recorded::RecordingUI {
public:
  void sendEvent(const std::u16string& name, const sciter::value& data) override {
    recorded::record("sendEvent " + aux::w2utf(name) + " " +
                     std::to_string(data.get_item("id").get(-1)));
  }
  std::string getLocalizedString(const std::string& key) override {
    return key == "About" ? "Info" : key;
  }
};

// One item of the menu as the tray host receives it.
struct Item {
  int id = 0;
  std::string label;
  bool visible = true;
  bool enabled = true;
  bool separator = false;
  std::vector<Item> children;
};

Item parseItem(GVariant* v) {
  Item item;
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(v, "(i@a{sv}@av)", &id, &props, &children);
  item.id = id;
  GVariantIter it;
  g_variant_iter_init(&it, props);
  const gchar* key;
  GVariant* value;
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    const std::string k = key;
    if (k == "label") item.label = g_variant_get_string(value, nullptr);
    if (k == "visible") item.visible = g_variant_get_boolean(value);
    if (k == "enabled") item.enabled = g_variant_get_boolean(value);
    if (k == "type")
      item.separator = std::string(g_variant_get_string(value, nullptr)) == "separator";
    g_variant_unref(value);
  }
  GVariantIter ci;
  g_variant_iter_init(&ci, children);
  GVariant* child;
  while ((child = g_variant_iter_next_value(&ci))) {
    GVariant* inner = g_variant_get_variant(child);
    item.children.push_back(parseItem(inner));
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return item;
}

const Item* find(const Item& root, const std::string& label) {
  for (const Item& c : root.children) {
    if (c.label == label) return &c;
    if (const Item* f = find(c, label)) return f;
  }
  return nullptr;
}

class TrayTest : public ::testing::Test {
protected:
  // One server, bus and watcher for the program: GTK keeps its display and
  // GDBus its session connection once opened. They are stopped by their
  // process ids when the program ends.
  // One server, bus and watcher for the program: GTK keeps its display and
  // GDBus its session connection once opened.
  static void SetUpTestSuite() {
    if (s_tried) return;
    s_tried = true;
    testsupport::ProgramDesktop* desktop = testsupport::ProgramDesktop::instance();
    if (!desktop) return;
    s_xvfb = &desktop->xvfb();
    watcher().reset(new testsupport::StatusNotifierWatcher(desktop->buses()));
    s_gtk = gtk_init_check(nullptr, nullptr);
    // Held for the program: the indicator publishes on this shared
    // connection, which would close with its last reference.
    GError* error = nullptr;
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (shared) {
      g_dbus_connection_set_exit_on_close(shared, FALSE);
      s_self = g_dbus_connection_get_unique_name(shared);
    } else {
      // Every case then fails; say why once instead of letting each time out.
      s_busError = error ? error->message : "no connection";
      g_clear_error(&error);
    }
    s_peer = g_dbus_connection_new_for_address_sync(
        desktop->buses().session().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (s_peer) g_dbus_connection_set_exit_on_close(s_peer, FALSE);
  }

  void SetUp() override {
    if (!s_xvfb)
      GTEST_SKIP() << "no Xvfb or private D-Bus: " << testsupport::ProgramDesktop::missingTools();
    ASSERT_TRUE(s_gtk) << "GTK could not open the private display";
    ASSERT_TRUE(s_busError.empty()) << "the session bus refused the program: " << s_busError;
    ASSERT_NE(nullptr, s_peer);
    recorded::clearCalls();
    IAppUI::c_xInstance = &ui;
    IAppUI::c_xStatus.setStatus(UIStatus::Ready);
    tray = shared();
    recorded::clearCalls();
  }
  void TearDown() override {
    // Back to the state the shared tray was set up in.
    if (tray) {
      tray->appBusy(false);
      tray->OnSessionEnded();
      tray->notifyUserLoggedIn(false);
      for (int id : {153, 160, 161, 162, 163, 164, 166})
        tray->removeHotKey(id, false);
      tray->changeTrayIcon(CTrayWindow::TrayNone);
      tray->setMessagesNumber(0);
    }
    pump();
    IAppUI::c_xInstance = nullptr;
    IAppUI::c_xStatus.setStatus(UIStatus::NotReady);
  }

  // One indicator for the program, set up by the first case that needs it:
  // indicators made one after another in a process do not all register with
  // the watcher (the application makes only one).
  static CTrayWindow* shared() {
    static CTrayWindow* t = new CTrayWindow("QuorivoxTest");
    return t;
  }

  static void pump() {
    for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  static bool until(const std::function<bool()>& pred) {
    return testsupport::waitFor([&] {
      pump();
      return pred();
    });
  }

  // A call to the tray item, made from our own connection while the main
  // loop serves the item.
  static GVariant* call(const std::string& path, const char* iface, const char* method,
                        GVariant* params, std::string* error = nullptr) {
    struct Reply {
      GVariant* v = nullptr;
      std::string error;
      bool done = false;
    } r;
    if (!g_variant_is_object_path(path.c_str())) {
      // GDBus would drop the call without ever answering.
      if (error) *error = "not an object path: '" + path + "'";
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return nullptr;
    }
    g_dbus_connection_call(
        s_peer, s_self.c_str(), path.c_str(), iface, method, params, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          Reply* r = static_cast<Reply*>(p);
          GError* e = nullptr;
          r->v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
          if (e) {
            r->error = e->message;
            g_error_free(e);
          }
          r->done = true;
        },
        &r);
    while (!r.done)
      g_main_context_iteration(nullptr, TRUE);
    if (error) *error = r.error;
    return r.v;
  }

  // The object path this case's indicator (or the one named) registered.
  std::string itemPath() const { return itemPath(indicatorId); }
  static std::string itemPath(const std::string& id) {
    const std::string regs = watcher()->registrations();
    const std::string path = "/" + id + "\n";
    const size_t at = regs.find(path);
    if (at == std::string::npos) return std::string();
    const size_t begin = regs.rfind('\n', at);
    return regs.substr(begin == std::string::npos ? 0 : begin + 1,
                       at + path.size() - 1 - (begin == std::string::npos ? 0 : begin + 1));
  }

  std::string property(const char* name) const { return property(name, indicatorId); }
  static std::string property(const char* name, const std::string& id) {
    std::string error;
    GVariant* v = call(itemPath(id), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), &error);
    if (!v) return "error: " + error;
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    std::string out = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(inner, nullptr)
                          : std::string();
    g_variant_unref(inner);
    g_variant_unref(v);
    return out;
  }

  Item layout() const { return layout(indicatorId); }
  static Item layout(const std::string& id) {
    const std::string menu = property("Menu", id);
    GVariant* v = call(menu, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!v) return Item();
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(v, "(u@(ia{sv}av))", &revision, &root);
    Item item = parseItem(root);
    g_variant_unref(root);
    g_variant_unref(v);
    return item;
  }

  void click(const Item& item) const {
    GVariant* v = call(property("Menu"), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u));
    if (v) g_variant_unref(v);
  }

  // Sets the shared tray up (once) and waits until its indicator is active
  // on the bus.
  void setUpTray() {
    if (!tray->isSetUp()) ASSERT_TRUE(tray->setup());
    ASSERT_TRUE(until([&] { return tray->isIndicatorReady(); }));
    ASSERT_TRUE(until([&] { return !itemPath().empty() && property("Status") == "Active"; }))
        << watcher()->registrations() << property("Status");
    recorded::clearCalls();
  }

  // Waits until the item's state is as given; the last layout is kept.
  bool itemIs(const std::string& label, bool visible, bool enabled) {
    return until([&] {
      last = layout();
      const Item* i = find(last, label);
      return i && i->visible == visible && i->enabled == enabled;
    });
  }

  static std::unique_ptr<testsupport::StatusNotifierWatcher>& watcher() {
    static std::unique_ptr<testsupport::StatusNotifierWatcher> w;
    return w;
  }

  static bool s_tried;
  static testsupport::Xvfb* s_xvfb;
  static bool s_gtk;
  static std::string s_self;
  static std::string s_busError;
  static GDBusConnection* s_peer;

  TrayUI ui;
  const std::string indicatorId = "QuorivoxTest";
  CTrayWindow* tray = nullptr;
  Item last;
};
bool TrayTest::s_tried = false;
testsupport::Xvfb* TrayTest::s_xvfb = nullptr;
bool TrayTest::s_gtk = false;
std::string TrayTest::s_self;
std::string TrayTest::s_busError;
GDBusConnection* TrayTest::s_peer = nullptr;

using CTrayWindowTest = TrayTest;
using HotKeyTest = TrayTest;

TEST_F(CTrayWindowTest, SetUpOnceSubscribesAndCleansUp) {
  // The program's indicator comes first, whatever the order of the cases.
  setUpTray();
  CTrayWindow life("QuorivoxLifecycle");
  // Cleaned up explicitly, also when an assertion ends the case early: its
  // destructor leaves the preferences store alone.
  struct Cleanup {
    CTrayWindow& tray;
    ~Cleanup() { tray.cleanup(); }
  } cleanup{life};
  EXPECT_FALSE(life.isSetUp());
  EXPECT_TRUE(recorded::calls().empty()) << "nothing at construction";
  ASSERT_TRUE(life.setup());
  EXPECT_FALSE(life.setup()) << "a second setup changes nothing";
  EXPECT_EQ(std::vector<std::string>{"subscribe"}, recorded::calls());
  EXPECT_FALSE(life.isIndicatorReady()) << "ready on the loop's first idle moment";
  ASSERT_TRUE(until([&] { return life.isIndicatorReady(); }));
  life.cleanup();
  EXPECT_EQ((std::vector<std::string>{"subscribe", "unsubscribe"}), recorded::calls());
  EXPECT_FALSE(life.isSetUp());
  EXPECT_FALSE(life.isIndicatorReady());
}

// The session bus answers the indicator only after it has seen the watcher
// (a slow login): the indicator library then never registers that
// indicator, and the tray makes it again.
TEST_F(CTrayWindowTest, RegistersWhenTheBusAnswersAfterTheWatcherIsSeen) {
  setUpTray();
  // A name of its own each time: the watcher keeps every registration.
  static int run = 0;
  const std::string id = "QuorivoxSlowBus" + std::to_string(++run);
  // The library says so once, in its own words, when it takes up the
  // watcher without a connection.
  struct Criticals {
    int proxyWithoutBus = 0;
    guint handler = 0;
    ~Criticals() { g_log_remove_handler("GLib-GIO", handler); }
  } criticals;
  criticals.handler = g_log_set_handler(
      "GLib-GIO", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer p) {
        if (std::string(message).find("g_dbus_proxy_new") != std::string::npos)
          ++static_cast<Criticals*>(p)->proxyWithoutBus;
        else
          g_printerr("%s\n", message);
      },
      &criticals);
  CTrayWindow late(id.c_str());
  late.setRegistrationPatience(std::chrono::milliseconds(200));
  struct Cleanup {
    CTrayWindow& tray;
    ~Cleanup() {
      slowbus::release();
      tray.cleanup();
    }
  } cleanup{late};
  slowbus::hold();
  ASSERT_TRUE(late.setup());
  ASSERT_TRUE(until([&] { return late.isIndicatorReady() && criticals.proxyWithoutBus > 0; }))
      << "the indicator did not take up the watcher before its bus";
  slowbus::release();
  EXPECT_TRUE(until([&] { return property("Status", id) == "Active"; }))
      << watcher()->registrations() << property("Status", id);
  EXPECT_EQ("QuorivoxNone", property("IconName", id));
  // The indicator made again carries the whole menu, in the present state.
  const Item menu = layout(id);
  ASSERT_EQ(15u, menu.children.size());
  EXPECT_EQ("Show", menu.children.front().label);
  const Item* info = find(menu, "Info");
  ASSERT_NE(nullptr, info);
  EXPECT_TRUE(info->enabled);
}

TEST_F(CTrayWindowTest, PublishesTheIndicatorAndItsMenu) {
  setUpTray();
  EXPECT_EQ("QuorivoxNone", property("IconName"));
  const Item menu = layout();
  std::vector<std::string> top;
  for (const Item& i : menu.children)
    top.push_back(i.separator ? "-" : i.label);
  // Labels translated once ("About").
  EXPECT_EQ(
      (std::vector<std::string>{"Show", "Show Team Chat", "-", "Host a Meeting", "Join a Meeting",
                                "Leave Meeting", "View wall", "-", "In-meeting Commands", "-",
                                "Preferences", "Report a problem", "Info", "-", "Close"}),
      top);
  const Item* commands = find(menu, "In-meeting Commands");
  ASSERT_NE(nullptr, commands);
  std::vector<std::string> sub;
  for (const Item& i : commands->children)
    sub.push_back(i.separator ? "-" : i.label);
  EXPECT_EQ((std::vector<std::string>{"Show Dial-in Numbers", "Show Attendee List", "Show Chat",
                                      "Invite Others", "Show Dialpad", "Start/Stop Recording", "-",
                                      "Change Mute State"}),
            sub);
}

TEST_F(CTrayWindowTest, MenuFollowsMeetingBusyAndLogIn) {
  setUpTray();
  const struct {
    const char* name;
    bool meeting, busy, loggedIn;
    // (label, visible, enabled)
    std::vector<std::tuple<const char*, bool, bool>> items;
  } cases[] = {
      {"no meeting",
       false,
       false,
       false,
       {{"Show", true, true},
        {"Host a Meeting", true, true},
        {"Join a Meeting", true, true},
        {"Leave Meeting", false, false},
        {"View wall", true, false},
        {"Preferences", true, true},
        {"Close", true, true},
        {"In-meeting Commands", true, true}}},
      {"in a meeting, logged in",
       true,
       false,
       true,
       {{"Show", true, true},
        {"Host a Meeting", false, false},
        {"Join a Meeting", false, false},
        {"Leave Meeting", true, true},
        {"View wall", true, true},
        {"Close", true, true}}},
      {"busy outside a meeting",
       false,
       true,
       false,
       {{"Show", true, false},
        {"Host a Meeting", true, false},
        {"Join a Meeting", true, false},
        {"Leave Meeting", false, false},
        {"View wall", true, false},
        {"Preferences", true, false},
        {"Close", true, false}}},
      {"busy, logged in",
       false,
       true,
       true,
       {{"Show", true, false}, {"View wall", true, true}, {"About", true, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.meeting)
      tray->OnSessionStarted();
    else
      tray->OnSessionEnded();
    tray->appBusy(c.busy);
    tray->notifyUserLoggedIn(c.loggedIn);
    for (const auto& i : c.items) {
      const std::string label = std::get<0>(i) == std::string("About") ? "Info" : std::get<0>(i);
      EXPECT_TRUE(itemIs(label, std::get<1>(i), std::get<2>(i))) << label;
    }
  }
  // Each way a meeting ends.
  for (auto end : {&CTrayWindow::OnSessionEnded, &CTrayWindow::OnSessionTerminated,
                   &CTrayWindow::OnSessionDropped}) {
    tray->appBusy(false);
    tray->OnSessionStarted();
    EXPECT_TRUE(itemIs("Leave Meeting", true, true));
    (tray->*end)();
    EXPECT_TRUE(itemIs("Leave Meeting", false, false));
    EXPECT_TRUE(itemIs("Host a Meeting", true, true));
  }
  tray->OnSessionStarted();
  tray->OnSessionTerminateNotificationReceived("bye");
  EXPECT_TRUE(itemIs("Join a Meeting", true, true));
}

// The session of a phone call: its entry says Hang Up and ends it; the
// next meeting says Leave Meeting again.
TEST_F(CTrayWindowTest, APhoneCallsSessionIsHungUp) {
  setUpTray();
  tray->OnSessionStarted();
  tray->notifyPhoneCall(true);
  EXPECT_TRUE(itemIs("Hang Up", true, true));
  EXPECT_EQ(nullptr, find(last, "Leave Meeting"));
  EXPECT_TRUE(itemIs("Host a Meeting", false, false));
  const Item* hangUp = find(last, "Hang Up");
  ASSERT_NE(nullptr, hangUp);
  recorded::clearCalls();
  click(*hangUp);
  EXPECT_TRUE(until([&] { return !recorded::calls().empty(); }));
  EXPECT_EQ(std::vector<std::string>{"leaveMeeting"}, recorded::calls());
  // The call ended; the mark stays off for a meeting.
  tray->OnSessionEnded();
  tray->notifyPhoneCall(false);
  EXPECT_TRUE(itemIs("Leave Meeting", false, false));
  tray->OnSessionStarted();
  EXPECT_TRUE(itemIs("Leave Meeting", true, true));
  EXPECT_EQ(nullptr, find(last, "Hang Up"));
}

TEST_F(CTrayWindowTest, IconFollowsModeAndWaitingMessages) {
  setUpTray();
  const struct {
    CTrayWindow::eTrayIconState state;
    int messages;
    const char* name;
  } cases[] = {
      {CTrayWindow::TrayIdle, 3, "QuorivoxIdleMessage"},
      {CTrayWindow::TrayIdle, 0, "QuorivoxIdle"},
      {CTrayWindow::TrayActive, 0, "QuorivoxActive"},
      {CTrayWindow::TrayActive, 1, "QuorivoxActiveMessage"},
      {CTrayWindow::TrayNone, 2, "QuorivoxNoneMessage"},
      {CTrayWindow::TrayNone, 0, "QuorivoxNone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tray->changeTrayIcon(c.state);
    tray->setMessagesNumber(c.messages);
    EXPECT_EQ(c.name, tray->iconName());
    EXPECT_TRUE(until([&] { return property("IconName") == c.name; })) << property("IconName");
  }
}

// The six pictures come from the program's own icon folder through the
// icon theme (the fallback status icon and the windows look there), and the
// tray host is told that folder: each is drawn, distinct from the others,
// its ring coloured by the meeting state and badged red exactly when
// messages wait.
using TrayIconPictures = TrayTest;

TEST_F(TrayIconPictures, SixDistinctPicturesThroughTheIconTheme) {
  setUpTray();
  const std::string folder = property("IconThemePath");
  EXPECT_NE(std::string::npos, folder.find("/icons")) << folder;
  const struct {
    const char* name;
    guint32 ring;
    bool badge;
  } cases[] = {
      {"QuorivoxNone", 0x8a96a3, false},       {"QuorivoxIdle", 0x1f6fd1, false},
      {"QuorivoxActive", 0x2e9d4a, false},     {"QuorivoxNoneMessage", 0x8a96a3, true},
      {"QuorivoxIdleMessage", 0x1f6fd1, true}, {"QuorivoxActiveMessage", 0x2e9d4a, true},
  };
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  std::vector<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GError* error = nullptr;
    GdkPixbuf* pb = gtk_icon_theme_load_icon(theme, c.name, 48, GtkIconLookupFlags(0), &error);
    ASSERT_NE(nullptr, pb) << (error ? error->message : "no picture");
    ASSERT_EQ(48, gdk_pixbuf_get_width(pb));
    ASSERT_EQ(4, gdk_pixbuf_get_n_channels(pb));
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    auto rgb = [&](int x, int y) {
      const guchar* p = px + y * stride + x * 4;
      return (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
    };
    // The centre dot and the ring's left edge carry the state's colour; the
    // badge's middle is red only on the message pictures.
    EXPECT_EQ(c.ring, rgb(22, 24));
    EXPECT_EQ(c.ring, rgb(10, 24));
    EXPECT_EQ(c.badge, rgb(37, 10) == 0xd23c3cu) << std::hex << rgb(37, 10);
    seen.emplace_back(reinterpret_cast<const char*>(px), size_t(stride) * 48);
    g_object_unref(pb);
  }
  for (size_t i = 0; i < seen.size(); ++i)
    for (size_t j = i + 1; j < seen.size(); ++j)
      EXPECT_NE(seen[i], seen[j]) << cases[i].name << " and " << cases[j].name;
  // The application icon of the windows and the desktop entry.
  EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "quorivox"));
}

TEST_F(CTrayWindowTest, PlatformIconOperationsReachTheTray) {
  // The platform's operations drive the process's tray; before its setup
  // only the stored state changes.
  const struct {
    std::function<void()> op;
    const char* name;
  } cases[] = {
      {[] { os::setTrayIcon(os::IconIdle); }, "QuorivoxIdle"},
      {[] {
         sciter::value badge = sciter::value::make_map();
         badge.set_item("counter", sciter::value(4));
         os::setApplicationIcon(badge);
       },
       "QuorivoxIdleMessage"},
      {[] { os::setTrayIcon(os::IconActive); }, "QuorivoxActiveMessage"},
      {[] { os::setTrayIcon(static_cast<os::IconMode>(7)); }, "QuorivoxActiveMessage"},
      {[] {
         sciter::value badge = sciter::value::make_map();
         badge.set_item("counter", sciter::value("4"));
         os::setApplicationIcon(badge);
       },
       "QuorivoxActive"},
      {[] { os::setApplicationIcon(sciter::value::make_map()); }, "QuorivoxActive"},
      {[] { os::setTrayIcon(os::IconNone); }, "QuorivoxNone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.op();
    EXPECT_EQ(c.name, gTrayWindow.iconName());
  }
}

TEST_F(CTrayWindowTest, ClicksReachTheApplicationUI) {
  setUpTray();
  tray->registerHotKey("chat", GDK_KEY_C, "control", 163, false);
  tray->notifyUserLoggedIn(true);
  ASSERT_TRUE(itemIs("Show Chat", true, true));
  const struct {
    const char* label;
    bool meeting;
    const char* call;
  } cases[] = {
      {"Host a Meeting", false, "hostMeeting"},
      {"Join a Meeting", false, "joinMeeting"},
      {"View wall", false, "viewWall"},
      {"Preferences", false, "showPreferences "},
      {"Report a problem", false, "reportAProblem"},
      {"Info", false, "about"},
      {"Show", false, "showSplashScreen"},
      {"Show", true, "notifyAppActivated true"},
      {"Leave Meeting", true, "leaveMeeting"},
      {"Show Chat", true, "sendEvent shortcut 163"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.meeting)
      tray->OnSessionStarted();
    else
      tray->OnSessionEnded();
    ASSERT_TRUE(itemIs(c.label, true, true));
    const Item* item = find(last, c.label);
    ASSERT_NE(nullptr, item);
    recorded::clearCalls();
    click(*item);
    EXPECT_TRUE(until([&] { return !recorded::calls().empty(); }));
    EXPECT_EQ(std::vector<std::string>{c.call}, recorded::calls());
  }
  // Busy: "Show" is greyed out.
  tray->OnSessionEnded();
  tray->appBusy(true);
  ASSERT_TRUE(itemIs("Show", true, false));
}

TEST_F(CTrayWindowTest, ShortcutItemsFollowRegistrations) {
  setUpTray();
  EXPECT_TRUE(itemIs("Show Chat", true, false));
  EXPECT_TRUE(itemIs("Change Mute State", true, false));
  tray->registerHotKey("chat", GDK_KEY_C, "control shift", 163, false);
  EXPECT_TRUE(tray->isHotKeyActive(163));
  EXPECT_TRUE(itemIs("Show Chat", true, true));
  // A global shortcut is never registered here, but its item is offered.
  EXPECT_EQ(0, tray->registerHotKey("mute", GDK_KEY_M, "control", 153, true));
  EXPECT_FALSE(tray->isHotKeyActive(153));
  EXPECT_TRUE(itemIs("Change Mute State", true, true));
  // A key without a keymap entry is not registered either.
  tray->registerHotKey("odd", 0x1ffffff, "control", 164, false);
  EXPECT_FALSE(tray->isHotKeyActive(164));
  EXPECT_EQ(0, tray->removeHotKey(163, false));
  EXPECT_FALSE(tray->isHotKeyActive(163));
  EXPECT_TRUE(itemIs("Show Chat", true, false));
  // A menu update keeps the items of active shortcuts only.
  tray->OnSessionStarted();
  EXPECT_TRUE(itemIs("Change Mute State", true, false));
}

TEST_F(CTrayWindowTest, WelcomeViewPreferenceShowsTeamChat) {
  setUpTray();
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  sciter::value presence = sciter::value::make_map();
  presence.set_item("welcome_view", sciter::value(true));
  prefs.setProperty(u"presence", presence);
  ASSERT_TRUE(prefs.getProperty(u"presence.welcome_view").is_bool());
  const struct {
    sciter::value value;
    bool shown;
  } cases[] = {
      {sciter::value(false), true}, {sciter::value(true), false}, {sciter::value(0), true},
      {sciter::value("0"), false},  {sciter::value(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(aux::w2utf(c.value.to_string()));
    prefs.setProperty(u"presence.welcome_view", c.value);
    EXPECT_TRUE(until([&] {
      last = layout();
      const Item* i = find(last, "Show Team Chat");
      return i && i->visible == c.shown;
    }));
  }
  prefs.setProperty(u"presence.welcome_view", sciter::value(true));
}

TEST(HotKeyManager, ModifierWordsAndKeys) {
  const struct {
    const char* words;
    int mask;
  } cases[] = {
      {"", 0},
      {"shift", 1},
      {"control", 4},
      {"option", 8},
      {"command", 0},
      {"shift control", 5},
      {"control+option+shift", 13},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.mask, HotKeyManager::modifierMask(c.words)) << c.words;
}

TEST_F(HotKeyTest, FiresOnItsChordOnlyAndTheKeyReachesTheWindow) {
  setUpTray();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::vector<guint> seen;
  g_signal_connect(window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer p) -> gboolean {
                     static_cast<std::vector<guint>*>(p)->push_back(gdk_keyval_to_lower(e->keyval));
                     return FALSE;
                   }),
                   &seen);
  gtk_widget_show_all(window);
  // One input connection for the program: GDK stopped seeing the keyboard
  // state once an earlier one had closed.
  static Display* d = XOpenDisplay(s_xvfb->display().c_str());
  ASSERT_NE(nullptr, d);
  ASSERT_TRUE(until([&] { return gtk_widget_get_mapped(window); }));
  // Asked again until it holds: the server refuses the focus (an error GDK
  // traps) until the window is viewable, which may come after GTK maps it.
  ASSERT_TRUE(until([&] {
    if (gtk_window_has_toplevel_focus(GTK_WINDOW(window))) return true;
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gtk_widget_get_window(window)),
                   RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    return false;
  }));

  EXPECT_EQ(0, os::registerHotKey("chat", GDK_KEY_C, "C", "shift control", 163, false));
  tray->registerHotKey("chat", GDK_KEY_C, "shift control", 163, false);
  auto press = [&](std::vector<KeySym> chord) {
    for (KeySym k : chord)
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, 0);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, 0);
    XSync(d, False);
  };
  const struct {
    const char* name;
    std::vector<KeySym> chord;
    bool fires;
  } cases[] = {
      {"control alone", {XK_Control_L, XK_c}, false},
      {"shift alone", {XK_Shift_L, XK_c}, false},
      {"shift and control", {XK_Shift_L, XK_Control_L, XK_c}, true},
      {"shift, control and alt", {XK_Shift_L, XK_Control_L, XK_Alt_L, XK_c}, false},
      {"another key", {XK_Shift_L, XK_Control_L, XK_v}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorded::clearCalls();
    seen.clear();
    press(c.chord);
    const guint key = c.chord.back() == XK_c ? GDK_KEY_c : GDK_KEY_v;
    // The key reached the window; one more turn runs what the snooper posted.
    ASSERT_TRUE(until([&] { return std::count(seen.begin(), seen.end(), key) == 1; }));
    pump();
    pump();
    EXPECT_EQ(c.fires ? std::vector<std::string>{"sendEvent shortcut 163"}
                      : std::vector<std::string>{},
              recorded::calls());
  }
  tray->removeHotKey(163, false);
  recorded::clearCalls();
  seen.clear();
  press({XK_Shift_L, XK_Control_L, XK_c});
  ASSERT_TRUE(until([&] { return std::count(seen.begin(), seen.end(), GDK_KEY_c) == 1; }));
  pump();
  EXPECT_TRUE(recorded::calls().empty()) << "removed";
  os::removeHotKey(163, false);
  gtk_widget_destroy(window);
}

} // namespace
