#include "Mootline/LibNotifyNotificationOutput.h"
#include "Mootline/SciterNotificationOutput.h"

#include "UI/SciterHostProvider.h"
#include "UIValue/TextConvert.h"
#include "support/PrivateBuses.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include "Log/LogCapture.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

// libnotify keeps the application name it was given for the life of the
// process; the library is unloaded at exit, so the leak report shows only
// GLib's allocator.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libnotify.so\nleak:libglib-2.0.so\n";
}

namespace {

using testsupport::PrivateBuses;

std::shared_ptr<KVXNotification> make(const std::string& title, const std::string& text,
                                      bool sound = false, const std::string& action = "",
                                      const std::string& params = "") {
  auto n = std::make_shared<KVXNotification>();
  n->title = title;
  n->description = text;
  n->enableSound = sound;
  n->action = action;
  n->params = params;
  return n;
}

// Bounded: GDBus may keep sources of its own busy on the default context.
void pumpMainContext() {
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

TEST(LibNotifyLoader, LoadsOnlyACompleteLibraryOnce) {
  LibNotifyLoader loader;
  EXPECT_FALSE(loader.load("libvx-not-there.so.9"));
  EXPECT_FALSE(loader.loaded());
  // Loads, but has none of the entry points: nothing stays loaded.
  EXPECT_FALSE(loader.load("libz.so.1"));
  EXPECT_FALSE(loader.loaded());
  EXPECT_EQ(nullptr, loader.notify_init);
  ASSERT_TRUE(loader.load("libnotify.so.4"));
  EXPECT_TRUE(loader.loaded());
  EXPECT_NE(nullptr, loader.notify_notification_close);
  EXPECT_FALSE(loader.load("libnotify.so.4")) << "nothing is loaded twice";
  loader.clean(true);
  EXPECT_FALSE(loader.loaded());
  EXPECT_EQ(nullptr, loader.notify_notification_show);
}

// One bus for the whole test: libnotify and GDBus keep their session-bus
// connection for the rest of the process.
TEST(LibNotifyNotificationOutput, BubblesThroughTheNotificationServer) {
  const std::string missing = PrivateBuses::missingTools();
  if (!missing.empty()) GTEST_SKIP() << "no private D-Bus: " << missing;
  PrivateBuses buses;
  buses.start();
  const std::string log = buses.file("notifications.log");
  buses.startMock({"--session", "-l", log, "-t", "notification_daemon"}, PrivateBuses::Session,
                  "org.freedesktop.Notifications");

  LibNotifyNotificationOutput output("Quorivox", "Quorivox");
  // The private bus goes with this test: GDBus must not end the process (its
  // default when the shared session connection closes).
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(nullptr, shared);
  g_dbus_connection_set_exit_on_close(shared, FALSE);
  g_object_unref(shared);
  EXPECT_EQ(std::chrono::milliseconds(1000), output.timeoutBetweenNotifications());
  EXPECT_TRUE(output.hasCapability("body"));
  EXPECT_FALSE(output.hasCapability("x-vx-nothing"));

  auto first = make("Chat", "Hello there");
  output.show(first);
  EXPECT_TRUE(first->shown);
  EXPECT_TRUE(output.bubbleOpen());
  // Still open: the same bubble is updated.
  output.show(make("Chat", "Second \xe2\x82\xac", true));
  ASSERT_TRUE(testsupport::waitFor([&] {
    const std::string calls = testsupport::readFile(log);
    return calls.find("Second") != std::string::npos;
  }));
  // The user closes it: the next one opens a new bubble.
  ASSERT_EQ(0,
            PrivateBuses::python("o = dbus.SessionBus().get_object('org.freedesktop.Notifications',"
                                 " '/org/freedesktop/Notifications')\n"
                                 "o.CloseNotification(dbus.UInt32(1), "
                                 "dbus_interface='org.freedesktop.Notifications')\n"));
  ASSERT_TRUE(testsupport::waitFor([&] {
    pumpMainContext();
    return !output.bubbleOpen();
  }));
  output.show(make("Update", "Third"));

  ASSERT_TRUE(testsupport::waitFor(
      [&] { return testsupport::readFile(log).find("Third") != std::string::npos; }));
  std::vector<std::string> notifies;
  const std::string calls = testsupport::readFile(log);
  std::regex notify("Notify [^\n]*");
  for (auto it = std::sregex_iterator(calls.begin(), calls.end(), notify);
       it != std::sregex_iterator(); ++it)
    notifies.push_back(it->str());
  ASSERT_EQ(3u, notifies.size()) << calls;
  // app name, replaced bubble, icon, summary, body, actions, hints, expiry.
  EXPECT_NE(std::string::npos,
            notifies[0].find("\"Quorivox\" 0 \"Quorivox\" \"Chat\" \"Hello there\""))
      << notifies[0];
  EXPECT_NE(std::string::npos, notifies[0].find("\"suppress-sound\": True")) << notifies[0];
  EXPECT_NE(std::string::npos, notifies[0].find("\"urgency\": 2")) << notifies[0];
  EXPECT_NE(std::string::npos, notifies[0].find(" -1")) << notifies[0];
  EXPECT_NE(std::string::npos, notifies[1].find("\"Quorivox\" 1 \"Quorivox\" \"Chat\""))
      << notifies[1];
  EXPECT_NE(std::string::npos, notifies[1].find("\"sound-name\": \"message-new-instant\""))
      << notifies[1];
  EXPECT_EQ(std::string::npos, notifies[1].find("suppress-sound")) << notifies[1];
  EXPECT_NE(std::string::npos, notifies[2].find("\"Quorivox\" 0 \"Quorivox\" \"Update\" \"Third\""))
      << notifies[2];
}

class RecordingHost : public SciterHostProvider {
public:
  void scriptCall(const std::string& function, sciter::value argument) override {
    calls.push_back(function + " " + aux::w2utf(argument.to_string(sciter::ConvertJsonLiteral)));
  }
  std::vector<std::string> calls;
};

TEST(SciterNotificationOutput, PostsTheScriptCall) {
  pumpMainContext();
  RecordingHost host;
  SciterNotificationOutput output;
  output.setHost(&host);
  auto full = make("T\xc3\xa9", "text", false, "show.presence_chat", "42");
  output.show(full);
  output.show(make("T", "plain"));
  EXPECT_TRUE(full->shown);
  EXPECT_TRUE(host.calls.empty()) << "runs on the GTK main thread, later";
  pumpMainContext();
  EXPECT_EQ((std::vector<std::string>{
                "view.app.showNotification {\"title\":\"T\u00e9\",\"text\":\"text\","
                "\"action\":\"show.presence_chat\",\"params\":\"42\"}",
                "view.app.showNotification {\"title\":\"T\",\"text\":\"plain\"}"}),
            host.calls);
}

TEST(SciterNotificationOutput, WithoutHostNothingRuns) {
  static const bool logging = (Log::Logger::instance()->init(Log::WRN, nullptr), true);
  (void)logging;
  LogTest::ScopedCapture capture(Log::WRN);
  SciterNotificationOutput output;
  output.show(make("T", "x"));
  pumpMainContext();
  EXPECT_EQ(std::vector<std::string>{"Notification dropped: no tray window yet"}, capture->texts());
}

} // namespace
