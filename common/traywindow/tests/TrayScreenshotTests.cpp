// The application's real home and meeting windows on the private X server
// with openbox: the colours the X server shows inside their boxes (read
// with XGetImage), the meeting window filled by its handlers' events, and
// each window written as a PNG (into VX_SCREENSHOT_DIR when set, else the
// test's temporary folder) for people to look at.

#include "CoreIOThread.h"
#include "HandlerDoubles.h"
#include "KVXApplication.h"
#include "MeetingDoubles.h"
#include "TestCore.h"
#include "UIFixture.h"

#include "CommandLine/CommandLine.h"
#include "UI/HostTraits.h"
#include "UI/IAppUI.h"
#include "UI/UserInterfaceHostImpl.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/TrayWindow.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "ViE/Types.h"
#include "preferences.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <png.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// X11 last: its macros clash with the headers above.
#include "TrayScreens.h"

using sciter::value;

namespace {

using namespace trayscreens;

class TrayWindowHostScreens : public ScreensTest {
protected:
  static void SetUpTestSuite() { addTrayDocuments(); }
  void SetUp() override {
    ScreensTest::SetUp();
    if (IsSkipped()) return;
    startSignedOutLikeTheProgram();
  }
  void TearDown() override {
    ScreensTest::TearDown();
    SciterSetOption(nullptr, OptionScriptFeatures, 0);
  }
  // Signs in with a stored identity; the scripts' own web-API client is not
  // in this archive, so one that tells a valid identity stands in.
  void signIn(const char* access) {
    value none, identity = value::make_map(), args[2], r;
    const std::u16string client = u"view.app.webApi = { isValidIdentity: function (id) {"
                                  u" return !!(id && id.access_token); } }; true";
    SciterEval(m_tray->get_hwnd(), client.c_str(), static_cast<unsigned>(client.size()), &none);
    identity.set_item("version", value(4));
    identity.set_item("access_token", value(access));
    identity.set_item("refresh_token", value(std::string("r") + access));
    identity.set_item("subscription_id", value("1001"));
    args[0] = value("identity");
    args[1] = identity;
    SciterCall(m_tray->get_hwnd(), "view.app.setPreference", 2, args, &r);
    SciterCall(m_tray->get_hwnd(), "view.app.identityChanged", 0, args, &r);
  }
  // Waits until the window shows the colour at a point of the element. The
  // box is measured again on each look: a window still laying out its page
  // moves the element after the first look.
  bool shows(GtkWidget* w, const std::string& selector, uint32_t rgb, int dx = 4, int dy = 4) {
    return uitest::waitFor([&] {
      const std::vector<int> b = box(w, selector);
      return b.size() == 4 && uitest::pixelAt(w, b[0] + dx, b[1] + dy) == rgb;
    });
  }
};

TEST_F(TrayWindowHostScreens, TheHomeWindowShowsItsEntries) {
  m_tray = startTray();
  ASSERT_TRUE(m_tray);
  GtkWidget* home = nullptr;
  ASSERT_TRUE(uitest::waitFor([&] {
    home = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd())});
    return home && gtk_widget_get_mapped(home);
  }));
  // The title bar names the program (the document's title).
  EXPECT_STREQ("Quorivox", gtk_window_get_title(GTK_WINDOW(home)));
  EXPECT_TRUE(shows(home, ".header", 0x1f6fd1));
  // Nobody signed in: Join and Host are greyed, Preferences is not.
  EXPECT_TRUE(shows(home, "#join", 0xf1f3f6));
  EXPECT_TRUE(shows(home, "#host", 0xf1f3f6));
  EXPECT_TRUE(shows(home, "#preferences", 0xe8eef7));
  // Between the entries: the page's white.
  // Boxes are x, y, width, height.
  std::vector<int> join = box(home, "#join"), host = box(home, "#join_by_id");
  ASSERT_EQ(4u, join.size());
  ASSERT_EQ(4u, host.size());
  EXPECT_LT(join[1] + join[3], host[1]);
  EXPECT_EQ(0xffffffu, uitest::pixelAt(home, join[0] + 4, (join[1] + join[3] + host[1]) / 2));
  Shot s = grab(home);
  ASSERT_GT(s.width, 0);
  EXPECT_TRUE(writePng(s, m_dir + "/home.png"));
}

// The user's own update download covers the home window with its overlay
// and message until it ends; a download the user did not ask for does not.
// The preferences window over the fake meeting session's devices, opened on
// its Audio page as Home's "Check audio and video" asks: the speakers' list
// with "Same as System" chosen (the selection's blue) above an unchosen sink
// (the panel's grey-white), the volume bar full at 100 %, the speakers'
// level meter empty. Asked again for the Video page, the same window shows
// the camera with its quality list.
TEST_F(TrayWindowHostScreens, ThePreferencesWindowShowsItsDevicesVolumesAndCamera) {
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  prefs.setProperty(u"audio",
                    sciter::parse_json_literal(aux::utf2w(
                        R"({"mic":"","speakers":"","mic_volume":100,"speakers_volume":100})")));
  prefs.setProperty(
      u"video", sciter::parse_json_literal(aux::utf2w(R"({"device_id":"","camera_settings":[]})")));
  boost::shared_ptr<meetingdoubles::FakeSession> session(new meetingdoubles::FakeSession);
  session->playoutDevices = {"Null Output", "Second Output"};
  session->recordDevices = {"Tone Microphone"};
  kvx::ViE::DevCapability cap(640, 480);
  cap.fps = 30;
  session->fakeVideo().devices = {kvx::ViE::Device("cam-1", "Scripted Camera")};
  session->fakeVideo().capabilities = {cap};
  meetingdoubles::SessionScope scope(session);
  m_tray = startTray();
  ASSERT_TRUE(m_tray);
  GtkWidget* home = nullptr;
  ASSERT_TRUE(uitest::waitFor([&] {
    home = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd())});
    return home && gtk_widget_get_mapped(home);
  }));
  auto openOn = [&](const char* page) {
    value args[2] = {value("preferences"), value::make_map()}, r;
    args[1].set_item("page", value(page));
    SciterCall(m_tray->get_hwnd(), "view.app.openWindow", 2, args, &r);
  };
  // Home's "Check audio and video" opens it on its Audio page.
  ASSERT_TRUE(shows(home, "#check_devices", 0xe8eef7));
  std::string where;
  GtkWidget* window = nullptr;
  ASSERT_TRUE(clickTaken(
      home, "#check_devices",
      [&] {
        window = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd()), home});
        return window && gtk_widget_get_mapped(window);
      },
      where))
      << where;
  EXPECT_STREQ("Preferences - Quorivox", gtk_window_get_title(GTK_WINDOW(window)));
  EXPECT_TRUE(shows(window, ".header", 0x1f6fd1));
  EXPECT_TRUE(shows(window, "#tab-audio", 0x1f6fd1));        // the page's tab, current
  EXPECT_TRUE(shows(window, "#speakers .choice", 0x1f6fd1)); // Same as System, chosen
  std::vector<int> first = box(window, "#speakers .choice");
  ASSERT_EQ(4u, first.size());
  // The next entry (Null Output) below it, not chosen.
  EXPECT_TRUE(uitest::waitFor(
      [&] { return uitest::pixelAt(window, first[0] + 2, first[1] + first[3] + 2) == 0xf6f8fbu; }));
  std::vector<int> bar = box(window, "#speakers-volume .slider");
  ASSERT_EQ(4u, bar.size());
  EXPECT_TRUE(uitest::waitFor([&] {
    return uitest::pixelAt(window, bar[0] + 2, bar[1] + bar[3] / 2) == 0x1f6fd1u &&
           uitest::pixelAt(window, bar[0] + bar[2] - 3, bar[1] + bar[3] / 2) == 0x1f6fd1u;
  }));
  EXPECT_TRUE(shows(window, ".meter", 0xdbe4f0, 2, 2)); // the speakers' meter, at rest
  Shot s = grab(window);
  ASSERT_GT(s.width, 0);
  EXPECT_TRUE(writePng(s, m_dir + "/preferences-audio.png"));

  openOn("video");
  EXPECT_TRUE(shows(window, "#tab-video", 0x1f6fd1));
  EXPECT_TRUE(shows(window, "#cameras .choice", 0x1f6fd1)); // the only camera, selected
  EXPECT_TRUE(shows(window, "#quality .choice", 0xf6f8fb)); // Standard, not chosen (HD is)
  s = grab(window);
  ASSERT_GT(s.width, 0);
  EXPECT_TRUE(writePng(s, m_dir + "/preferences-video.png"));
}

TEST_F(TrayWindowHostScreens, TheHomeWindowIsCoveredWhileTheUsersUpdateDownloads) {
  m_tray = startTray();
  ASSERT_TRUE(m_tray);
  GtkWidget* home = nullptr;
  ASSERT_TRUE(uitest::waitFor([&] {
    home = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd())});
    return home && gtk_widget_get_mapped(home);
  }));
  ASSERT_TRUE(shows(home, "#preferences", 0xe8eef7));
  auto event = [&](const char* name, bool userUpdate, int percents = -1) {
    value args[2] = {value(name), value::make_map()}, r;
    args[1].set_item("userUpdate", value(userUpdate));
    args[1].set_item("silent", value(!userUpdate));
    if (percents >= 0) args[1].set_item("percents", value(percents));
    SciterCall(m_tray->get_hwnd(), "view.app.dispatch", 2, args, &r);
  };
  event("Update.download.started", false);
  event("Update.download.progress", false, 10);
  EXPECT_TRUE(shows(home, "#preferences", 0xe8eef7));
  event("Update.download.success", false);
  event("Update.download.started", true);
  std::vector<int> join = box(home, "#preferences");
  ASSERT_EQ(4u, join.size());
  EXPECT_TRUE(uitest::waitFor(
      [&] { return uitest::pixelAt(home, join[0] + 4, join[1] + 4) == 0x26303cu; }));
  Shot s = grab(home);
  EXPECT_TRUE(writePng(s, m_dir + "/home-updating.png"));
  event("Update.download.failed", true);
  EXPECT_TRUE(shows(home, "#preferences", 0xe8eef7));
}

// The configuration server's alert in the home window: its caption panel and
// one entry a button; a click on a button answers it and the panel goes.
TEST_F(TrayWindowHostScreens, AnAlertIsShownInTheHomeWindowAndAnsweredByItsButtons) {
  m_tray = startTray();
  ASSERT_TRUE(m_tray);
  GtkWidget* home = nullptr;
  ASSERT_TRUE(uitest::waitFor([&] {
    home = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd())});
    return home && gtk_widget_get_mapped(home);
  }));
  value alert = value::make_map(), buttons = value::make_array(), quit = value::make_map(),
        later = value::make_map(), r;
  alert.set_item("caption", value("Service notice"));
  alert.set_item("text", value("This build ends soon."));
  quit.set_item("text", value("Quit"));
  quit.set_item("cmd", value("cmd.exit"));
  later.set_item("text", value("Later"));
  later.set_item("cmd", value(""));
  buttons.append(quit);
  buttons.append(later);
  alert.set_item("buttons", buttons);
  SciterCall(m_tray->get_hwnd(), "view.app.showAlert", 1, &alert, &r);
  EXPECT_TRUE(shows(home, "#alert_caption", 0xdbe4f0));
  EXPECT_TRUE(shows(home, "#alert_button_1", 0xe8eef7));
  Shot s = grab(home);
  EXPECT_TRUE(writePng(s, m_dir + "/home-alert.png"));
  std::string where;
  EXPECT_TRUE(clickTaken(
      home, "#alert_button_1",
      [&] {
        value none;
        SciterCall(m_tray->get_hwnd(), "view.app.currentAlert", 0, &none, &r);
        return r.is_null() || r.is_undefined();
      },
      where))
      << where;
  EXPECT_TRUE(uitest::waitFor([&] {
    return box(home, "#alert_button_1").size() != 4 || box(home, "#alert_button_1")[3] == 0;
  }));
}

// An alert's button that is a web address opens it in the desktop's browser:
// the opener (a script first on PATH that records its arguments) gets the
// address as its one argument; the program log says so without the address.
TEST_F(TrayWindowHostScreens, AnAlertsWebAddressOpensInTheDesktopsBrowser) {
  const std::string record = m_temp.file("opened.txt");
  {
    std::ofstream opener(m_temp.file("xdg-open"));
    opener << "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > '" << record << ".part' && mv '"
           << record << ".part' '" << record << "'\n";
  }
  ::chmod(m_temp.file("xdg-open").c_str(), 0755);
  const char* path = std::getenv("PATH");
  testsupport::ScopedEnv onPath("PATH", (m_temp.path() + ":" + (path ? path : "/usr/bin")).c_str());
  m_tray = startTray();
  ASSERT_TRUE(m_tray);
  GtkWidget* home = nullptr;
  ASSERT_TRUE(uitest::waitFor([&] {
    home = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd())});
    return home && gtk_widget_get_mapped(home);
  }));
  const std::string link = "https://example.test/notice?id=5&lang=en";
  value alert = value::make_map(), buttons = value::make_array(), details = value::make_map(), r;
  alert.set_item("caption", value("Service notice"));
  alert.set_item("text", value("Read what changes."));
  details.set_item("text", value("Details"));
  details.set_item("cmd", value(link));
  buttons.append(details);
  alert.set_item("buttons", buttons);
  SciterCall(m_tray->get_hwnd(), "view.app.updates.showAlert", 1, &alert, &r);
  EXPECT_TRUE(shows(home, "#alert_button_0", 0xe8eef7));
  std::string where;
  ASSERT_TRUE(clickTaken(
      home, "#alert_button_0", [&] { return std::ifstream(record).good(); }, where))
      << where;
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ("1\n" + link + "\n", got.str());
}

// Nobody signed in: the home window offers the sign-in form, its e-mail
// field focused (the ring) and the password field not.
TEST_F(TrayWindowHostScreens, TheSignedOutHomeWindowOffersTheSignInForm) {
  m_tray = startTray();
  ASSERT_TRUE(m_tray);
  GtkWidget* home = nullptr;
  ASSERT_TRUE(uitest::waitFor([&] {
    home = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd())});
    return home && gtk_widget_get_mapped(home);
  }));
  EXPECT_TRUE(shows(home, "#signin_caption", 0xdbe4f0));
  std::vector<int> email = box(home, "#email"), password = box(home, "#password");
  ASSERT_EQ(4u, email.size());
  ASSERT_EQ(4u, password.size());
  // The field with the keyboard focus (Tab, or a click) shows the ring.
  {
    value v;
    const std::u16string focus = u"$('#email').focus(), 'x'";
    SciterEval(home, focus.c_str(), static_cast<unsigned>(focus.size()), &v);
  }
  // Left of the content: 6 pixels of padding, then the 1-pixel border; the
  // focus ring covers the two pixels inside the border box's edge.
  EXPECT_TRUE(uitest::waitFor(
      [&] { return uitest::pixelAt(home, email[0] - 6, email[1] + email[3] / 2) == 0x1f6fd1u; }));
  EXPECT_EQ(0x8a96a3u, uitest::pixelAt(home, password[0] - 7, password[1] + password[3] / 2));
  EXPECT_EQ(0xffffffu, uitest::pixelAt(home, password[0] - 5, password[1] + password[3] / 2));
  EXPECT_TRUE(writePng(grab(home), m_dir + "/home-signin.png"));
  // Signed in, the form goes and the sign-out entry shows.
  signIn("at-screen-1");
  EXPECT_TRUE(shows(home, "#signout", 0xe9edf2, -6, 2));
  EXPECT_TRUE(uitest::waitFor([&] {
    std::vector<int> b = box(home, "#signin_caption");
    return b.size() != 4 || b[3] == 0;
  }));
  // Its click signs out: the tokens go and the window goes with them, before
  // it shows a form (the application starts over; the new document's home
  // window offers the form: the shell's ReloadReasons cases).
  struct Going {
    GtkWidget* window;
    bool unmapped = false;
    std::string form; // the form's display as the window went
  } going{home};
  g_signal_connect_swapped(
      home, "unmap", G_CALLBACK(+[](gpointer data) {
        auto* g = static_cast<Going*>(data);
        const std::u16string form = u"$('#signin').getStyle('display')";
        value v;
        SciterEval(g->window, form.c_str(), static_cast<unsigned>(form.size()), &v);
        g->form = v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : "?";
        g->unmapped = true;
      }),
      &going);
  std::string where;
  value path("identity.access_token"), token;
  EXPECT_TRUE(clickTaken(
      home, "#signout",
      [&] {
        SciterCall(m_tray->get_hwnd(), "view.app.preference", 1, &path, &token);
        return json::to_string(token).empty();
      },
      where))
      << where;
  EXPECT_TRUE(uitest::waitFor([&] { return going.unmapped; })) << where;
  EXPECT_EQ("none", going.form);
}

TEST_F(TrayWindowHostScreens, TheMeetingWindowShowsSessionAttendeesAndChatFromItsHandlersEvents) {
  m_tray = startTray();
  ASSERT_TRUE(m_tray);
  value arg(u""), result;
  SciterCall(m_tray->get_hwnd(), "view.app.startSession", 1, &arg, &result);
  AppWindows& windows = Util::Singleton<AppWindows>::instance();
  GtkWidget* meeting = nullptr;
  ASSERT_TRUE(uitest::waitFor([&] {
    meeting = windows.findWindow("main_window");
    return meeting && gtk_widget_get_mapped(gtk_widget_get_toplevel(meeting));
  }));
  // The meeting window's handlers raise into its document through the
  // window's host; a host over the same window raises as they do.
  struct MeetingWindowHost : UserInterfaceHostImpl<MeetingWindowHost, HostWindowTraits> {
    GtkWidget* window = nullptr;
    GtkWidget* hostWindow() const { return window; }
  } windowHost;
  windowHost.window = meeting;
  meeting = gtk_widget_get_toplevel(meeting);
  IUserInterfaceHost* host = &windowHost;
  value started = value::make_map();
  started.set_item("conferenceNumber", value(123456789));
  host->SendEventSync(u"session.started", started);
  for (int id : {11, 12, 13}) {
    value joined = value::make_map(), attendee = value::make_map();
    attendee.set_item("id", value(id));
    attendee.set_item("name", value(std::string("Attendee ") + std::to_string(id)));
    joined.set_item("sessionId", value(id));
    joined.set_item("attendee", attendee);
    host->SendEvent(u"attendee.joined", joined);
  }
  value left = value::make_map();
  left.set_item("sessionId", value(12));
  host->SendEvent(u"attendee.left", left);
  value chat = value::make_map();
  chat.set_item("sessionId", value(11));
  chat.set_item("type", value(1));
  chat.set_item("message", value("Hello &amp; welcome"));
  host->SendEvent(u"chat.message_received_from", chat);

  auto model = [&] {
    value v;
    SciterCall(meeting, "meeting.json", 0, nullptr, &v);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : std::string();
  };
  ASSERT_TRUE(uitest::waitFor([&] { return model().find("welcome") != std::string::npos; }));
  EXPECT_EQ(
      R"({"state":"connected","conferenceNumber":"123456789",)"
      R"("attendees":{"11":{"id":11,"name":"Attendee 11"},"13":{"id":13,"name":"Attendee 13"}},)"
      R"("order":[11,13],"chat":[{"from":"Attendee 11","text":"Hello &amp; welcome"}],)"
      R"("clipboard":false,"video":{"views":{},"mask":0,"layout":"sidebar","camera":false}})",
      model());

  // The clipboard-sharing switch reaches the session handler as its script
  // call, and through it the application core's flag.
  kvx::KVXApplication* core = kvx::KVXApplicationManager::instance()->application();
  core->setClipboardSharingActive(false);
  value on(true), r;
  SciterCall(meeting, "meeting.setClipboardSharing", 1, &on, &r);
  EXPECT_TRUE(core->isClipboardSharingActive());

  EXPECT_TRUE(shows(meeting, "#session", 0xffffff, 300));
  EXPECT_TRUE(shows(meeting, "#attendees .title", 0xdbe4f0, 100));
  EXPECT_TRUE(shows(meeting, "#chat .title", 0xdbe4f0, 100));
  EXPECT_TRUE(shows(meeting, "#controls", 0x1d2733, -2, -2));
  EXPECT_TRUE(shows(meeting, "#clipboard", 0x2e9d4a));
  EXPECT_TRUE(shows(meeting, "#leave", 0xd23c3c, -2, -2));
  // The video area between the two panels.
  std::vector<int> a = box(meeting, "#attendees"), c = box(meeting, "#chat");
  ASSERT_EQ(4u, a.size());
  ASSERT_EQ(4u, c.size());
  EXPECT_LT(a[0] + a[2], c[0]);
  EXPECT_EQ(0x10151cu, uitest::pixelAt(meeting, (a[0] + a[2] + c[0]) / 2, a[1] + 40));
  Shot s = grab(meeting);
  ASSERT_GT(s.width, 0);
  EXPECT_TRUE(writePng(s, m_dir + "/meeting.png"));

  // The tray's In-meeting Commands and the preferences' mute shortcut come
  // to the tray as its "shortcut" events by id; they reach this window and
  // act as its bar does: 153 the microphone, 162 the attendee list.
  auto stateOf = [&] {
    value v;
    SciterCall(meeting, "meeting.state", 0, nullptr, &v);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : std::string();
  };
  auto shortcut = [&](int id) {
    value data = value::make_map();
    data.set_item("id", value(id));
    IAppUI::instance()->sendEvent(u"shortcut", data);
  };
  ASSERT_NE(std::string::npos, stateOf().find(R"("mic":"on")")) << stateOf();
  shortcut(153);
  EXPECT_TRUE(uitest::waitFor([&] {
    return stateOf().find(R"("mic":"off")") != std::string::npos;
  })) << stateOf();
  EXPECT_TRUE(shows(meeting, "#mic", 0xb3261e));
  shortcut(153);
  EXPECT_TRUE(uitest::waitFor([&] { return stateOf().find(R"("mic":"on")") != std::string::npos; }))
      << stateOf();
  value attendees(u"attendees"), off(false), r2;
  value panelArgs[2] = {attendees, off};
  SciterCall(meeting, "meeting.setPanel", 2, panelArgs, &r2);
  ASSERT_NE(std::string::npos, stateOf().find(R"("attendees":false)")) << stateOf();
  shortcut(162);
  EXPECT_TRUE(uitest::waitFor([&] {
    return stateOf().find(R"("attendees":true)") != std::string::npos;
  })) << stateOf();
}

// Signed in, the home window's "Join with a meeting ID or link" opens its
// join page (what a join does from there: the join page's own suite).
TEST_F(TrayWindowHostScreens, TheHomeWindowsJoinEntryOpensTheJoinPage) {
  m_tray = startTray();
  ASSERT_TRUE(m_tray);
  GtkWidget* home = nullptr;
  ASSERT_TRUE(uitest::waitFor([&] {
    home = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd())});
    return home && gtk_widget_get_mapped(home);
  }));
  signIn("at-screen-2");
  ASSERT_TRUE(shows(home, "#join", 0x2e9d4a));
  ASSERT_TRUE(shows(home, "#join_by_id", 0xe8eef7));
  std::string where;
  EXPECT_TRUE(clickTaken(
      home, "#join_by_id",
      [&] {
        std::vector<int> b = box(home, "#join_id");
        return b.size() == 4 && b[3] > 0;
      },
      where))
      << where;
  EXPECT_EQ(nullptr, Util::Singleton<AppWindows>::instance().findWindow("main_window"));
}

} // namespace
