// The tray application's shell on the real documents, as a user finds it:
// the home window's join page (an ID that is no meeting, a room that asks
// its password, a wrong one, a service that cannot be reached), the
// signed-out home, About with the check for updates, the welcome, the
// problem report (packing, sent, failed and retried), and the tray menu's
// entries on a real CTrayWindow reaching what they say. The web API is a
// scripted stand-in inside the tray document (its calls answer as each case
// says); the pixels are the X server's, the pictures are written for
// people to look at (the README's among them).

#include "TrayScreens.h"

#include "UI/IAppUI.h"
#include "UI/handlers/UIUtil.h"
#include "UIDoubles.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TestCA.h"
#include "support/Wait.h"

#include <X11/keysym.h>

#include <csignal>
#include <dirent.h>

using namespace trayscreens;
using sciter::value;

namespace {

// The stand-in web API of the tray document: rooms by meeting ID (one with
// a password), the wall's address, the invitation text; FAKE.network makes
// every call fail for the network, FAKE.silent leaves every call without an
// answer; FAKE.calls records the method names.
const char16_t kFakeWebApi[] = uR"JS(
var FAKE = { network: false, silent: false, calls: [], password: 'room-pass',
  rooms: { '7000001': { meeting_url: '7000001', dial_in_number: '+15550199', access_code: '7000001' },
           '7000002': { meeting_url: '7000002', dial_in_number: '+15550198', access_code: '7000002',
                        password_protected: true } } };
function fakeAnswer(name, fn) {
  return function () {
    var args = arguments;
    FAKE.calls.push(name);
    return new UIPromise(function (resolve, reject) {
      setTimeout(function () {
        if (FAKE.silent) return;
        if (FAKE.network) reject('network'); else fn(args, resolve, reject);
      }, 0);
    });
  };
}
view.app.webApi = {
  isValidIdentity: function (id) { return !!(id && id.access_token); },
  GetSubscriptionByMeetingId: fakeAnswer('GetSubscriptionByMeetingId', function (a, ok, no) {
    var r = FAKE.rooms[a[0]]; if (r) ok({ subscription: r }); else no('notfound'); }),
  CheckMeetingPassword: fakeAnswer('CheckMeetingPassword', function (a, ok) {
    ok({ retcode: 0, password_ok: a[1] === FAKE.password }); }),
  GetURLByNumber: fakeAnswer('GetURLByNumber', function (a, ok) { ok('wss://127.0.0.1:9/'); }),
  GetSubscriptionByIdentity: fakeAnswer('GetSubscriptionByIdentity', function (a, ok) {
    ok({ subscription: FAKE.rooms['7000001'] }); }),
  GetEnabledRates: fakeAnswer('GetEnabledRates', function (a, ok) { ok({}); }),
  GetWall: fakeAnswer('GetWall', function (a, ok) { ok({ url: 'https://127.0.0.1:9/wall/alice' }); }),
  GetInvitationText: fakeAnswer('GetInvitationText', function (a, ok) {
    ok({ email_template: 'Join my meeting: 7000001' }); }),
  GetInvitationTextByMeetingURL: fakeAnswer('GetInvitationTextByMeetingURL', function (a, ok) {
    ok({ email_template: 'Join meeting ' + a[0] }); })
};
var OPENED = [];
view.openInBrowser = function (url) { OPENED.push(String(url)); return true; };
// The stand-in answers from now on: what the real client said before
// (nothing answers it here) does not stand.
view.app.setReachable(true);
true;
)JS";

class TrayShellScreens : public ScreensTest {
protected:
  static void SetUpTestSuite() { addTrayDocuments(); }
  void SetUp() override {
    ScreensTest::SetUp();
    if (IsSkipped()) return;
    startSignedOutLikeTheProgram();
    beforeTray();
    if (HasFatalFailure()) return;
    m_tray = startTray();
    ASSERT_TRUE(m_tray);
    trayEval(kFakeWebApi);
    ASSERT_TRUE(uitest::waitFor([&] {
      m_home = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd())});
      return m_home && gtk_widget_get_mapped(m_home);
    }));
  }
  void TearDown() override {
    ScreensTest::TearDown();
    SciterSetOption(nullptr, OptionScriptFeatures, 0);
  }
  // What a suite prepares before the program's start.
  virtual void beforeTray() {}
  value trayEval(const char16_t* expr) {
    value v;
    SciterEval(m_tray->get_hwnd(), expr, std::char_traits<char16_t>::length(expr), &v);
    return v;
  }
  std::string trayText(const char16_t* expr) {
    const value v = trayEval(expr);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  std::string homeText(const std::string& script) {
    const std::u16string expr = aux::utf2w(script.c_str());
    value v;
    SciterEval(m_home, expr.c_str(), static_cast<unsigned>(expr.size()), &v);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  // The text of an element of the home window, once it is `want`.
  bool homeShowsText(const std::string& selector, const std::string& want) {
    return uitest::waitFor([&] { return homeText("$('" + selector + "').textContent") == want; });
  }
  // The colour a control shows a little inside its left edge, half way
  // down (clear of rounded corners and of its label).
  bool paints(const std::string& selector, uint32_t rgb) {
    bool ok = uitest::waitFor([&] {
      std::vector<int> b = box(m_home, selector);
      return b.size() == 4 && uitest::pixelAt(m_home, b[0] + 3, b[1] + b[3] / 2) == rgb;
    });
    if (!ok) {
      std::vector<int> b = box(m_home, selector);
      if (b.size() == 4)
        ADD_FAILURE() << selector << " shows " << std::hex
                      << uitest::pixelAt(m_home, b[0] + 3, b[1] + b[3] / 2) << " not " << rgb;
    }
    return ok;
  }
  // The id of the home window's element that has the keys.
  std::string focused() {
    return homeText("document.activeElement ? String(document.activeElement.id) : ''");
  }
  bool visible(const std::string& selector) {
    std::vector<int> b = box(m_home, selector);
    return b.size() == 4 && b[2] > 0 && b[3] > 0;
  }
  void signIn() {
    value identity = value::make_map(), args[2], r;
    identity.set_item("version", value(4));
    identity.set_item("access_token", value("at-shell-1"));
    identity.set_item("refresh_token", value("rt-shell-1"));
    identity.set_item("subscription_id", value("2001"));
    args[0] = value("identity");
    args[1] = identity;
    SciterCall(m_tray->get_hwnd(), "view.app.setPreference", 2, args, &r);
    SciterCall(m_tray->get_hwnd(), "view.app.identityChanged", 0, args, &r);
  }
  void activate(const char* mode) {
    value arg(mode), r;
    SciterCall(m_tray->get_hwnd(), "view.app.activate", 1, &arg, &r);
  }
  // Types into the window that has the X focus, key by key with XTest.
  void type(const std::string& text) {
    Display* d = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(m_home));
    for (char c : text) {
      const char name[2] = {c, 0};
      KeySym sym = c == ' ' ? XK_space : XStringToKeysym(name);
      KeyCode code = XKeysymToKeycode(d, sym);
      XTestFakeKeyEvent(d, code, 1, 0);
      XTestFakeKeyEvent(d, code, 0, 0);
    }
    XFlush(d);
  }
  void press(KeySym sym) {
    Display* d = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(m_home));
    KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, 1, 0);
    XTestFakeKeyEvent(d, code, 0, 0);
    XFlush(d);
  }
  // Clicks into a field (giving the window the X focus), empties it and
  // types the text.
  void fill(const std::string& selector, const std::string& text) {
    std::string where;
    ASSERT_TRUE(click(m_home, box(m_home, selector), where)) << where;
    // Keys go where the X server has the focus: the window, then the field.
    ASSERT_TRUE(uitest::waitFor([&] { return gtk_window_is_active(GTK_WINDOW(m_home)); }));
    ASSERT_EQ("x",
              homeText("$('" + selector + "').value = ''; $('" + selector + "').focus(); 'x'"));
    // Letters, digits and blanks are typed; other texts are set (as a paste).
    if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789 ") == std::string::npos)
      type(text);
    else
      homeText("$('" + selector + "').value = " + uifix::json(value(text)) + "; 'x'");
    ASSERT_TRUE(uitest::waitFor([&] { return homeText("$('" + selector + "').value") == text; }))
        << homeText("$('" + selector + "').value");
  }
  bool meetingWindowOpened() {
    return Util::Singleton<AppWindows>::instance().findWindow("main_window") != nullptr;
  }
  // The application started over as the program's loop does after a
  // reload: this tray window and its windows gone, a new one given the
  // reload's arguments.
  void restartWith(const value& reload) {
    for (const char* name : {"teamchat", "meeting", "preferences", "home"}) {
      value arg(name), result;
      SciterCall(m_tray->get_hwnd(), "view.app.closeWindow", 1, &arg, &result);
    }
    m_tray->add_ref();
    m_tray->destroy();
    ASSERT_TRUE(uitest::waitFor([&] { return m_tray->get_hwnd() == nullptr; }));
    m_tray->release();
    m_tray->release();
    m_tray = nullptr;
    ASSERT_TRUE(uitest::waitFor([] { return visibleWindowBut({}) == nullptr; }));
    m_tray = m_host->create_tray_window(reload);
    ASSERT_TRUE(m_tray);
    trayEval(kFakeWebApi);
    ASSERT_TRUE(uitest::waitFor([&] {
      m_home = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd())});
      return m_home && gtk_widget_get_mapped(m_home);
    }));
    ASSERT_TRUE(uitest::waitFor([&] { return gtk_window_is_active(GTK_WINDOW(m_home)); }));
  }
  // What the scripts asked view.app.reload for, as JSON, one a line.
  void recordReloads() {
    trayEval(
        u"var RELOADS = []; view.app.reload = function (r) { RELOADS.push(JSON.stringify(r)); };"
        u" true");
  }
  std::string reloads() { return trayText(u"RELOADS.join('\\n')"); }
  // The session starts the scripts ask for, their parameters as JSON.
  void recordSessions() {
    trayEval(uR"JS(var SESSIONS = [];
      (function () {
        var n0 = view.app.native, n1 = {};
        for (var k in n0) n1[k] = n0[k];
        n1.startMeetingSession = function (p) { SESSIONS.push(JSON.stringify(p)); return true; };
        view.app.native = n1;
      })();
      true;)JS");
  }
  // The home window's red line that the service cannot be reached, with
  // Try again at its right.
  bool saysUnreachable() {
    return homeShowsText("#unreachable_text", "The service cannot be reached.") &&
           uitest::waitFor([&] {
             std::vector<int> b = box(m_home, "#unreachable");
             return b.size() == 4 && b[3] > 0 &&
                    uitest::pixelAt(m_home, b[0] + b[2] - 6, b[1] + b[3] / 2) == 0xb3261eu;
           }) &&
           visible("#unreachable_retry");
  }

  GtkWidget* m_home = nullptr;
};

using HomeJoinPage = TrayShellScreens;
using HomeAboutWelcome = TrayShellScreens;
using ProblemReportForm = TrayShellScreens;
using TrayMenuEntries = TrayShellScreens;

// Join stays disabled until the text names a meeting; an ID that is no
// meeting, a room's password asked, a wrong one, then the right one: each
// answer in words, and only the last opens the meeting window. Enter joins,
// Escape goes back.
TEST_F(HomeJoinPage, FailuresInWordsAndOnlyARightJoinOpensTheMeeting) {
  signIn();
  activate("join");
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#join_id"); }));
  EXPECT_TRUE(paints("#join_go", 0xa9cdb3)); // disabled
  fill("#join_id", "12");
  EXPECT_TRUE(paints("#join_go", 0xa9cdb3));
  fill("#join_id", "7000009");
  EXPECT_TRUE(paints("#join_go", 0x2e9d4a)); // enabled
  press(XK_Return);
  EXPECT_TRUE(homeShowsText("#join_error", "No meeting with this ID."));
  EXPECT_FALSE(meetingWindowOpened());

  fill("#join_id", "qzv://--join%207000002");
  press(XK_Return);
  EXPECT_TRUE(homeShowsText("#join_error", "This meeting asks for its password."));
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#join_password"); }));
  fill("#join_password", "wrong-one");
  press(XK_Return);
  EXPECT_TRUE(homeShowsText("#join_error", "Wrong password."));
  // The field forgets what was typed.
  EXPECT_EQ("", homeText("$('#join_password').value"));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/join-page.png"));
  EXPECT_FALSE(meetingWindowOpened());

  fill("#join_password", "room-pass");
  press(XK_Return);
  EXPECT_TRUE(uitest::waitFor([&] { return meetingWindowOpened(); }));
  EXPECT_EQ("7000002", trayText(u"view.app.session.meetingId"));
  // The home window is back on its entries.
  EXPECT_TRUE(uitest::waitFor([&] { return homeText("home.page()") == ""; }));
}

TEST_F(HomeJoinPage, EscapeGoesBackAndALinkNamesItsMeeting) {
  signIn();
  const struct {
    const char* text;
    const char* id;
  } cases[] = {{"7000001", "7000001"},
               {"700 000 1", "7000001"},
               {"qzv://--join%207000001", "7000001"},
               {"https://join.example.test/join/7000002", "7000002"},
               {"JOIN=7000001", "7000001"},
               {"12", ""},
               {"hello", ""}};
  for (const auto& c : cases) {
    const std::u16string expr =
        u"view.app.meetingIdOf(" + aux::utf2w(uifix::json(value(c.text)).c_str()) + u")";
    EXPECT_EQ(c.id, trayText(expr.c_str())) << c.text;
  }
  activate("join");
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#join_id"); }));
  fill("#join_id", "7-0");
  std::string where;
  ASSERT_TRUE(click(m_home, box(m_home, "#join_back"), where)) << where;
  EXPECT_TRUE(uitest::waitFor([&] { return homeText("home.page()") == ""; }));
  EXPECT_TRUE(visible("#join"));
}

// The service cannot be reached: the join says so, opens no meeting window,
// and the home window keeps the line until a call succeeds again.
TEST_F(HomeJoinPage, AServiceThatCannotBeReachedIsSaidAndOpensNoWindow) {
  signIn();
  trayEval(u"FAKE.network = true; true");
  activate("join");
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#join_id"); }));
  fill("#join_id", "7000001-");
  homeText("$('#join_id').value = '7000001'; 'x'");
  std::string where;
  ASSERT_TRUE(click(m_home, box(m_home, "#join_go"), where)) << where;
  EXPECT_TRUE(homeShowsText("#join_error", "The service cannot be reached."));
  EXPECT_TRUE(uitest::waitFor([&] {
    std::vector<int> b = box(m_home, "#unreachable");
    return b.size() == 4 && uitest::pixelAt(m_home, b[0] + b[2] - 6, b[1] + b[3] / 2) == 0xb3261eu;
  }));
  EXPECT_FALSE(meetingWindowOpened());
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/join-unreachable.png"));
  // The service answering again (any call) takes the line and the join
  // page's word away; failing again brings both back.
  trayEval(u"view.app.setReachable(true); true");
  EXPECT_TRUE(uitest::waitFor([&] { return !visible("#unreachable"); }));
  EXPECT_TRUE(uitest::waitFor([&] { return homeText("$('#join_error').textContent") == ""; }));
  trayEval(u"view.app.setReachable(false); true");
  EXPECT_TRUE(homeShowsText("#join_error", "The service cannot be reached."));
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#unreachable"); }));
  // Try again starts the application over on the join page with its
  // meeting (no password carried), and that page takes the meeting back.
  trayEval(u"var RELOADS = []; view.app.reload = function (r) { RELOADS.push(JSON.stringify(r)); };"
           u" true");
  ASSERT_TRUE(click(m_home, box(m_home, "#unreachable_retry"), where)) << where;
  EXPECT_TRUE(uitest::waitFor([&] {
    return trayText(u"RELOADS.join()") ==
           R"({"request":"try-again","mode":"join","credentials":{"meetingId":"7000001"}})";
  })) << trayText(u"RELOADS.join()");
  homeText("$('#join_id').value = ''; 'x'");
  trayEval(u"view.app.openWindow('home', { section: 'join', meetingId: '7000001' }); true");
  EXPECT_TRUE(uitest::waitFor([&] { return homeText("$('#join_id').value") == "7000001"; }));
  trayEval(u"FAKE.network = false; true");
  ASSERT_TRUE(click(m_home, box(m_home, "#join_go"), where)) << where;
  EXPECT_TRUE(uitest::waitFor([&] { return meetingWindowOpened(); }));
  EXPECT_TRUE(uitest::waitFor([&] { return !visible("#unreachable"); }));
}

// Signed out, Join and Host are greyed with the line why; the tray's Join
// opens the sign-in form with that line.
TEST_F(HomeJoinPage, SignedOutJoinAndHostAreDisabledAndSayWhy) {
  EXPECT_TRUE(homeShowsText("#signed_out_note", "Sign in to join or host a meeting."));
  EXPECT_TRUE(paints("#join", 0xf1f3f6));
  EXPECT_TRUE(paints("#host", 0xf1f3f6));
  EXPECT_TRUE(homeShowsText("#signed_out_note", "Sign in to join or host a meeting."));
  // Report and About share their row, inside the window.
  const std::vector<int> reportBox = box(m_home, "#report"), aboutBox = box(m_home, "#about");
  ASSERT_EQ(4u, reportBox.size());
  ASSERT_EQ(4u, aboutBox.size());
  EXPECT_EQ(reportBox[1], aboutBox[1]);
  EXPECT_LE(aboutBox[0] + aboutBox[2], gtk_widget_get_allocated_width(m_home));
  std::string where;
  ASSERT_TRUE(click(m_home, box(m_home, "#join"), where)) << where;
  activate("join");
  EXPECT_TRUE(homeShowsText("#signin_error", "Sign in to join or host a meeting."));
  EXPECT_EQ("", homeText("home.page()"));
  activate("host");
  EXPECT_FALSE(meetingWindowOpened());
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/home-signed-out.png"));
  signIn();
  EXPECT_TRUE(uitest::waitFor(
      [&] { return homeText("String($('#join').hasAttribute('disabled'))") == "false"; }));
}

// The secondary entries, with the phone's and the team chat's shown (the
// phone with a count of new calls), line up two a row in two columns of
// one width, each as high as the others, inside the window.
TEST_F(HomeJoinPage, TheSecondaryEntriesLineUpInTwoEqualColumns) {
  signIn();
  ASSERT_EQ("x", homeText("(function(){var a=view.parameters.app;a.phoneSnapshot=function(){"
                          "return {available:true,ui:{new_events:{all:3}}};};"
                          "a.hasTeamChat=function(){return true;};home.render();return 'x';})()"));
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#phone") && visible("#team_chat"); }));
  const char* rows[][2] = {
      {"#preferences", "#check_devices"}, {"#phone", "#team_chat"}, {"#report", "#about"}};
  const std::vector<int> first = box(m_home, rows[0][0]), second = box(m_home, rows[0][1]);
  ASSERT_EQ(4u, first.size());
  ASSERT_EQ(4u, second.size());
  int below = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row[0]) + " " + row[1]);
    const std::vector<int> a = box(m_home, row[0]), b = box(m_home, row[1]);
    ASSERT_EQ(4u, a.size());
    ASSERT_EQ(4u, b.size());
    EXPECT_EQ(first[0], a[0]);
    EXPECT_EQ(second[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    for (const std::vector<int>* e : {&a, &b}) {
      EXPECT_EQ(first[2], (*e)[2]);
      EXPECT_EQ(first[3], (*e)[3]);
    }
    EXPECT_GT(b[0], a[0] + a[2]) << "the columns apart";
    EXPECT_GE(a[1], below) << "below the row before";
    below = a[1] + a[3];
  }
  EXPECT_LE(second[0] + second[2], gtk_widget_get_allocated_width(m_home) - 8);
  EXPECT_GE(first[0], 8);
}

// The keyboard follows the sign-in form: at a signed-out start and after
// Sign out (its button, which had the keys, then hidden) the keys go to
// the e-mail field; once signed in, to Join. A sign-out in a meeting stays
// in this document (one out of a meeting starts over: ReloadReasons).
TEST_F(HomeJoinPage, TheKeyboardFollowsTheFormOutAndIn) {
  EXPECT_TRUE(uitest::waitFor([&] { return focused() == "email"; })) << focused();
  signIn();
  EXPECT_TRUE(uitest::waitFor([&] { return focused() == "join"; })) << focused();
  homeText("$('#signout').focus(); 'x'");
  ASSERT_EQ("signout", focused());
  trayEval(u"view.app.session.state = 'connected'; view.app.signOut(); true");
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#email"); }));
  EXPECT_TRUE(uitest::waitFor([&] { return focused() == "email"; })) << focused();
  trayEval(u"view.app.session.state = 'idle'; true");
}

// About: the version, the build, the installation id and the support
// address; "Check for updates" opens the preferences' update page.
TEST_F(HomeAboutWelcome, AboutShowsTheBuildAndChecksForUpdates) {
  Util::Singleton<AppPreferences>::instance().setProperty(
      u"personal_number.guid", value("0f1e2d3c-4b5a-4678-8899-aabbccddeeff"));
  activate("about");
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#about_updates"); }));
  EXPECT_TRUE(homeShowsText("#about_installation", "0f1e2d3c-4b5a-4678-8899-aabbccddeeff"));
  EXPECT_NE("", homeText("$('#about_version').textContent"));
  EXPECT_NE("", homeText("$('#about_build').textContent"));
  EXPECT_NE(std::string::npos, homeText("$('#about_support').textContent").find("support"));
  EXPECT_TRUE(paints("#about_updates", 0x2e9d4a));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/about.png"));
  // The window's icon is the application's.
  GList* icons = gtk_window_get_icon_list(GTK_WINDOW(m_home));
  EXPECT_EQ(3u, g_list_length(icons));
  g_list_free(icons);
  std::string where;
  ASSERT_TRUE(click(m_home, box(m_home, "#about_updates"), where)) << where;
  GtkWidget* prefs = nullptr;
  EXPECT_TRUE(uitest::waitFor([&] {
    prefs = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd()), m_home});
    return prefs && gtk_widget_get_mapped(prefs);
  }));
}

// "Check for updates" opens the update page and checks; each answer in
// words: the real check against a configuration server nobody answers,
// then (Check now) the latest version, then a newer one with "Update now".
TEST_F(HomeAboutWelcome, TheUpdatePageSaysEachAnswer) {
  // The checker's answer as the test chooses it (ANSWER), or the real check.
  trayEval(u"var realCheck = view.app.updates.checkUpdates, ANSWER = 'latest';"
           u"view.app.updates.checkUpdates = function () {"
           u"  return { then: function (ok) { ok(ANSWER); } }; };"
           u"view.app.updates.isNewerThanRunning = function (v) { return v === '99.0.0'; };"
           u"true");
  activate("about");
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#about_updates"); }));
  // Clicked once the page is drawn where the click goes (a click on the
  // page still being laid out was lost about once in twelve runs).
  ASSERT_TRUE(paints("#about_updates", 0x2e9d4a));
  std::string where;
  ASSERT_TRUE(click(m_home, box(m_home, "#about_updates"), where)) << where;
  GtkWidget* prefs = nullptr;
  ASSERT_TRUE(uitest::waitFor([&] {
    prefs = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd()), m_home});
    return prefs && gtk_widget_get_mapped(prefs);
  }));
  auto eval = [&](const std::string& script) {
    const std::u16string expr = aux::utf2w(script.c_str());
    value v;
    SciterEval(prefs, expr.c_str(), static_cast<unsigned>(expr.size()), &v);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  };
  auto says = [&](const std::string& want) {
    return uitest::waitFor([&] { return eval("$('#update-status').textContent") == want; });
  };
  auto offersUpdate = [&] {
    const std::vector<int> b = box(prefs, "#update-now");
    return b.size() == 4 && b[2] > 0 && b[3] > 0;
  };
  ASSERT_TRUE(uitest::waitFor([&] { return eval("preferences.page()") == "update"; }))
      << eval("preferences.page()");
  // The check started by itself.
  EXPECT_TRUE(says("You have the latest version")) << eval("$('#update-status').textContent");
  EXPECT_FALSE(offersUpdate());
  // Check now, the real check: nobody answers.
  trayEval(u"view.app.updates.checkUpdates = realCheck; true");
  eval("preferences.checkNow(); 'x'");
  EXPECT_TRUE(says("The update service cannot be reached"))
      << eval("$('#update-status').textContent");
  EXPECT_FALSE(offersUpdate());
  // A newer version (what the check left in the preferences: this store
  // holds no update keys, so read as the checker would have written them).
  trayEval(u"view.app.updates.checkUpdates = function () {"
           u"  return { then: function (ok) { ok('available'); } }; };"
           u"var pref0 = view.app.preference; view.app.preference = function (k) {"
           u"  return k === 'update.update_info' ? { version: '99.0.0' } : pref0.call(this, k); };"
           u"true");
  eval("preferences.checkNow(); 'x'");
  EXPECT_TRUE(says("Version 99.0.0 is available")) << eval("$('#update-status').textContent");
  EXPECT_TRUE(uitest::waitFor(offersUpdate));
  // Drawn: the button's face is on the screen (not the page's white).
  EXPECT_TRUE(uitest::waitFor([&] {
    const std::vector<int> b = box(prefs, "#update-now");
    return b.size() == 4 && uitest::pixelAt(prefs, b[0] + 3, b[1] + b[3] / 2) != 0xffffffu;
  }));
  EXPECT_TRUE(writePng(grab(prefs), m_dir + "/update-page.png"));
}

// The welcome: its steps and its "Don't show again".
TEST_F(HomeAboutWelcome, TheWelcomeShowsItsStepsAndDontShowAgain) {
  Util::Singleton<AppPreferences>::instance().setProperty(u"general.new_ui_first_run", value(true));
  trayEval(u"view.app.windows.showWelcome(); true");
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#welcome_close"); }));
  EXPECT_TRUE(homeShowsText("#welcome_signin", "1. Sign in with your account."));
  EXPECT_TRUE(paints("#welcome_close", 0x2e9d4a));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/welcome.png"));
  // "Don't show again" goes to the preferences, which this archive's
  // store reaches only through the program's own defaults: what it does at
  // the next start is HomeAboutWelcomeProgram's (the program's suite).
  EXPECT_TRUE(visible("#welcome_again"));
}

// The report form: nothing leaves before Send; Send packs the log, then
// uploads it and the report to the collector, and says so; a refused post
// says why and offers Retry. What is posted carries the description, the
// e-mail and the build, no password or token.
TEST_F(ProblemReportForm, PacksSendsAndSaysSentOrFailedWithRetry) {
  signIn();
  trayEval(uR"JS(
    var POSTS = [], ZIPS = [], REFUSE = 0;
    view.app.config.URL = view.app.config.URL || {};
    view.app.config.URL.CRASH_COLLECTOR = 'https://127.0.0.1:9/';
    view.app.config.URL.LOG_FILE = '/tmp/QZV.log';
    view.serviceZipFiles = function (items, id) {
      ZIPS.push(JSON.stringify(items));
      setTimeout(function () {
        view.app.dispatch('service.archive.file.zipped', { file: items[0].file, path: items[0].path });
        view.app.dispatch('service.archive.all.completed', { archiveID: id });
      }, 300);
      return true;
    };
    view.httpRequest = function (p) {
      if (String(p.url).indexOf('/problem/') >= 0) POSTS.push(JSON.stringify({ url: p.url, type: p.type, fromFile: p.fromFile || '', params: p.params || {} }));
      if (String(p.url).indexOf('/problem/') < 0) return;
      setTimeout(function () { if (REFUSE > 0) { --REFUSE; p.error({ status: 503 }); } else p.success('ok'); }, 300);
    };
    true;)JS");
  value none, r;
  SciterCall(m_tray->get_hwnd(), "view.app.windows.showReportIssue", 0, &none, &r);
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#report_send"); }));
  // No crash report: its line is not offered.
  EXPECT_FALSE(visible("#report_crash"));
  fill("#report_text", "The audio stopped");
  fill("#report_email", "me@example.test");
  EXPECT_EQ("0", trayText(u"String(POSTS.length + ZIPS.length)"));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/report-form.png"));

  trayEval(u"REFUSE = 1; true");
  // Send, as its button does.
  std::string where;
  const char16_t send[] = u"view.app.sendReport({ description: 'The audio stopped',"
                          u" email: 'me@example.test', logs: true, crash: true }) ? 'x' : 'y'";
  EXPECT_EQ("x", trayText(send));
  EXPECT_TRUE(homeShowsText("#report_state", "Packing the logs..."));
  EXPECT_TRUE(homeShowsText("#report_state", "Sending failed (503)."));
  EXPECT_TRUE(visible("#report_retry"));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/report-failed.png"));
  EXPECT_EQ("x", trayText(send));
  EXPECT_TRUE(homeShowsText("#report_state", "Sent. Thank you."));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/report-sent.png"));
  const std::string posts = trayText(u"POSTS.join('\\n')");
  EXPECT_NE(std::string::npos, posts.find("/problem/")) << posts;
  EXPECT_NE(std::string::npos, posts.find("The audio stopped")) << posts;
  EXPECT_NE(std::string::npos, posts.find("me@example.test")) << posts;
  EXPECT_NE(std::string::npos, posts.find("-log.gz")) << posts;
  for (const char* secret : {"at-shell-1", "rt-shell-1", "password"})
    EXPECT_EQ(std::string::npos, posts.find(secret)) << secret << " in " << posts;
  EXPECT_NE(std::string::npos, trayText(u"ZIPS.join()").find("/tmp/QZV.log"));
}

// The tray menu's entries, as its items call the application UI (the
// items themselves are checked on a real CTrayWindow in the tray's own
// suite): About, Join a Meeting, Report a problem, View wall and Show open
// what they say; the tray learns the sign-in; the in-meeting commands are
// registered exactly while a meeting runs (Show Dialpad whenever the phone
// is there) and their shortcut events reach
// the meeting window's action (Invite Others shows the invitation).
TEST_F(TrayMenuEntries, EachEntryOpensWhatItSays) {
  uidoubles::platformCalls().clear();
  signIn();
  auto calls = [] {
    std::string all;
    for (const std::string& c : uidoubles::platformCalls())
      all += c + "\n";
    return all;
  };
  EXPECT_TRUE(uitest::waitFor([&] {
    return calls().find("notifyUserLoggedIn 1") != std::string::npos;
  })) << calls();
  const struct {
    void (IAppUI::*op)();
    const char* page;
  } pages[] = {{&IAppUI::about, "about"},
               {&IAppUI::joinMeeting, "join"},
               {&IAppUI::reportAProblem, "report"},
               {&IAppUI::showSplashScreen, ""}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.page);
    (IAppUI::instance()->*p.op)();
    EXPECT_TRUE(uitest::waitFor([&] { return homeText("home.page()") == p.page; }))
        << homeText("home.page()");
  }
  IAppUI::instance()->viewWall();
  EXPECT_TRUE(uitest::waitFor(
      [&] { return trayText(u"OPENED.join()") == "https://127.0.0.1:9/wall/alice"; }));

  trayEval(uR"JS(var TO_MEETING = [];
    var toMeeting = view.app.toMeeting;
    view.app.toMeeting = function (e, d) { if (e === 'shortcut') TO_MEETING.push(d.id); return toMeeting.call(view.app, e, d); };
    true;)JS");
  const int ids[] = {153, 160, 161, 162, 163, 164, 166};
  // Show Dialpad (160) goes with the phone, meeting or not.
  const bool phone = trayText(u"String(!!view.app.phone)") == "true";
  auto outside = [&] {
    for (int id : ids)
      EXPECT_EQ(id == 160 && phone, uidoubles::platformAnswers().activeHotKeys.count(id) != 0)
          << id;
  };
  outside();
  trayEval(u"view.app.dispatch('session.started', {}); true");
  for (int id : ids)
    EXPECT_TRUE(uidoubles::platformAnswers().activeHotKeys.count(id) != 0) << id;
  EXPECT_NE(std::string::npos, calls().find("registerHotKey Show Chat 104 h control shift 163 0"))
      << calls();
  auto shortcut = [&](int id) {
    value data = value::make_map();
    data.set_item("id", value(id));
    IAppUI::instance()->sendEvent(u"shortcut", data);
  };
  shortcut(163);
  shortcut(166);
  EXPECT_TRUE(uitest::waitFor([&] { return trayText(u"TO_MEETING.join()") == "163,166"; }))
      << trayText(u"TO_MEETING.join()");
  shortcut(164);
  EXPECT_TRUE(homeShowsText("#invite_text", "Join my meeting: 7000001"));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/invite.png"));
  trayEval(u"view.app.dispatch('session.ended', {}); true");
  outside();
}

// The mute shortcut the user recorded (Ctrl + Shift + K, shortcuts on)
// shares its id with the in-meeting command Change Mute State: in a meeting
// the user's keys are the ones registered for it, and the end of the
// meeting, which removes the meeting's commands, leaves them registered.
TEST_F(TrayMenuEntries, TheRecordedMuteKeysOutlastAMeeting) {
  Util::Singleton<AppPreferences>::instance().setProperty(
      u"shortcuts",
      sciter::parse_json_literal(
          u"{\"shortcutsEnabled\": true, \"muteShortcut\": {\"name\": \"Change mute state\", "
          u"\"keyCode\": 40, \"ctrlModifier\": true, \"optModifier\": false, "
          u"\"shiftModifier\": true, \"cmdModifier\": false, \"enabled\": true}}"));
  trayEval(u"PreferencesServices.register(); true");
  const std::string mine = "registerHotKey Change mute state 107  control shift 153 0";
  // The last registration of the id since the last look.
  auto last153 = [] {
    std::string out;
    for (const std::string& c : uidoubles::platformCalls())
      if (c.rfind("registerHotKey", 0) == 0 && c.find(" 153 0") != std::string::npos)
        out = c;
      else if (c == "removeHotKey 153 0")
        out = c;
    uidoubles::platformCalls().clear();
    return out;
  };
  EXPECT_EQ(mine, last153());
  trayEval(u"view.app.dispatch('session.started', {}); true");
  EXPECT_EQ(mine, last153());
  EXPECT_TRUE(uidoubles::platformAnswers().activeHotKeys.count(153) != 0);
  // The other commands are the meeting's.
  EXPECT_TRUE(uidoubles::platformAnswers().activeHotKeys.count(163) != 0);
  trayEval(u"view.app.dispatch('session.ended', {}); true");
  EXPECT_EQ(mine, last153());
  EXPECT_TRUE(uidoubles::platformAnswers().activeHotKeys.count(153) != 0);
  EXPECT_FALSE(uidoubles::platformAnswers().activeHotKeys.count(163) != 0);
}

// A real crash: a process with the crash guard armed aborts, the handler
// records its report (uploads not allowed). The next start asks once, on
// the home window; the answers reach the loopback HTTPS collector (the
// demo's) only after Send or Always, and an answered report is not asked
// about again.
class CrashReportConsent : public TrayShellScreens {
protected:
  static constexpr const char* kToken =
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  void beforeTray() override {
    testsupport::TestCA ca(m_temp.file("ca"), "Consent Test CA");
    const testsupport::TestCA::Cert cert =
        ca.issue("collector", "127.0.0.1", {"IP:127.0.0.1", "DNS:localhost"});
    m_trust.reset(new testsupport::ScopedEnv("SSL_CERT_FILE", ca.certFile().c_str()));
    m_collector.start({"node", std::string(VX_UI_DIR) + "/../tests/peers/crash/collector.js",
                       cert.certFile, cert.keyFile});
    const std::string line = m_collector.waitForLine("listening ", testsupport::kPeerStartLimit);
    ASSERT_FALSE(line.empty()) << m_collector.output(testsupport::Process::Stderr);
    const std::string url = "https://127.0.0.1:" + line.substr(line.find(' ') + 1) + "/";
    m_url = url;
    const std::string db = m_temp.file("crashpad-db");
    testsupport::Process helper;
    testsupport::Process::Options options;
    options.env = {"ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0:"
                   "allow_user_segv_handler=1"};
    helper.start({VX_CRASH_HELPER, "abort", VX_CRASH_HANDLER, db, "60000", url}, options);
    ASSERT_EQ(128 + SIGABRT, helper.wait(std::chrono::seconds(120)))
        << helper.output(testsupport::Process::Stderr);
    std::string report;
    if (DIR* d = ::opendir((db + "/reports").c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') report = db + "/reports/" + e->d_name;
      ::closedir(d);
    }
    ASSERT_FALSE(report.empty()) << helper.output(testsupport::Process::Stderr);
    std::ofstream(m_temp.file("QZV.log")) << "the log of the crashed run\n";
    uidoubles::PlatformAnswers& a = uidoubles::platformAnswers();
    a.crashReport = report;
    a.crashHandler = VX_CRASH_HANDLER;
    a.crashDatabase = db;
    a.crashUrl = url;
    a.crashAnnotations = {{"token", kToken},
                          {"app_name", "Quorivox"},
                          {"upload_log_file_name", m_temp.file("QZV.log")}};
    a.crashUploads = false;
    AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
    prefs.setProperty(u"crash_reports",
                      sciter::parse_json_literal(u"{\"upload\": false, \"answered\": \"\"}"));
  }
  void afterWindowsClosed() override {
    uidoubles::PlatformAnswers& a = uidoubles::platformAnswers();
    a.crashReport.clear();
    a.crashHandler.clear();
    m_trust.reset();
  }
  // Reports the collector has taken; every request before it was printed.
  int collected() {
    const size_t before = m_collector.lines().size();
    EXPECT_TRUE(m_collector.writeStdin("count\n"));
    const std::optional<std::string> line = m_collector.lines().waitForLine(
        [](const std::string& l) { return l.rfind("count ", 0) == 0; }, before,
        std::chrono::seconds(20));
    EXPECT_TRUE(line.has_value()) << m_collector.output();
    return line ? std::stoi(line->substr(6)) : -1;
  }
  // The question shows, on the window the window manager has put up (a
  // click before that would go nowhere).
  bool asked() {
    return uitest::waitFor([&] { return homeText("home.page()") == "crash"; }) &&
           uitest::waitFor([&] { return visible("#crash_send"); }) &&
           uitest::waitFor([&] { return gtk_window_is_active(GTK_WINDOW(m_home)); });
  }
  void answer(const char* button) {
    std::string where;
    ASSERT_TRUE(click(m_home, box(m_home, button), where)) << where;
  }
  std::string offeredAgain() { return trayText(u"String(view.app.offerCrashReport())"); }

  testsupport::Process m_collector;
  std::string m_url;
  std::unique_ptr<testsupport::ScopedEnv> m_trust;
};

TEST_F(CrashReportConsent, DontSendSendsNothingAndIsNotAskedAgain) {
  ASSERT_TRUE(asked()) << homeText("home.page()");
  EXPECT_TRUE(homeShowsText("#crash_caption", "Quorivox closed unexpectedly"));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/crash-question.png"));
  answer("#crash_dont");
  EXPECT_TRUE(uitest::waitFor([&] { return homeText("home.page()") == ""; }));
  EXPECT_EQ(0, collected());
  EXPECT_EQ("false", offeredAgain());
  EXPECT_EQ(std::string::npos, uifix::json(Util::Singleton<AppPreferences>::instance().getProperty(
                                               u"crash_reports.upload"))
                                   .find("true"));
}

TEST_F(CrashReportConsent, SendUploadsTheReportWithItsLogOnce) {
  ASSERT_TRUE(asked());
  answer("#crash_send");
  EXPECT_TRUE(homeShowsText("#crash_state", "Sent. Thank you."));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/crash-sent.png"));
  EXPECT_EQ(1, collected());
  const std::string out = m_collector.output();
  const size_t at = out.find("{\"event\":\"report\"");
  ASSERT_NE(std::string::npos, at) << out;
  const std::string record = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(std::string::npos, record.find(std::string("\"token\":\"") + kToken)) << record;
  EXPECT_NE(std::string::npos, record.find("\"signal\":6")) << record;
  EXPECT_NE(std::string::npos, record.find("the log of the crashed run")) << record;
  EXPECT_EQ("false", offeredAgain());
  // Not "always": the next crash's report is asked about again.
  EXPECT_FALSE(uidoubles::platformAnswers().crashUploads);
}

// Always: this report goes now, later ones go from the handler itself (the
// database allows it from now on); a send that fails says so and asks
// again.
TEST_F(CrashReportConsent, AlwaysAllowsUploadsAndAFailedSendAsksAgain) {
  ASSERT_TRUE(asked());
  uidoubles::platformAnswers().crashUrl = "https://127.0.0.1:1/";
  answer("#crash_send");
  EXPECT_TRUE(homeShowsText("#crash_state", "The report could not be sent."));
  EXPECT_TRUE(visible("#crash_always"));
  EXPECT_EQ(0, collected());
  uidoubles::platformAnswers().crashUrl = m_url;
  answer("#crash_always");
  EXPECT_TRUE(homeShowsText("#crash_state", "Sent. Thank you."));
  EXPECT_EQ(1, collected());
  EXPECT_TRUE(uidoubles::platformAnswers().crashUploads);
  EXPECT_EQ("true", uifix::json(Util::Singleton<AppPreferences>::instance().getProperty(
                        u"crash_reports.upload")));
  EXPECT_EQ("false", offeredAgain());
}

// Single sign-on from the sign-in form, where the deployment names a
// sign-on address: the browser opens the address with the login's "_t",
// the controller is asked every 600 ms (a scripted clock here, the window
// titles scripted as the controller answers them) until the result page's
// title comes, the user cancels or five minutes pass. A code finishes the
// sign-in through the web API; the title, the code and the tokens go to
// no log line.
class SingleSignOnPage : public TrayShellScreens {
protected:
  void SetUp() override {
    TrayShellScreens::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    trayEval(uR"JS(
      var SSO = { logins: [], asks: 0, titles: [], delays: [], timers: [], time: 1700000000000, log: [] };
      view.app.config.URL = view.app.config.URL || {};
      view.app.config.URL.SSO = 'https://127.0.0.1:9/api/v4/authorize?client_id=demo';
      // The natives as the scripts reach them, the controller's two scripted.
      var native = view.app.native, n = {}, u = {};
      for (var k in native) n[k] = native[k];
      for (var f in native.util) u[f] = native.util[f];
      n.util = u;
      view.app.native = n;
      view.native = function () { return n; };
      u.ssoLogin = function (p) { SSO.logins.push(p.auth_token + ' | ' + p.login_token); };
      u.ssoAccessToken = function () { ++SSO.asks; return SSO.titles.length ? SSO.titles.shift() : ''; };
      view.app.shellClock = {
        set: function (fn, ms) { SSO.delays.push(ms); SSO.timers.push({ fn: fn, at: SSO.time + ms }); return SSO.timers.length; },
        clear: function (id) { SSO.timers[id - 1] = null; },
        now: function () { return SSO.time; }
      };
      // Runs the timers due (each poll sets the next).
      function ssoTick(ms) {
        SSO.time += ms;
        for (var i = 0; i < SSO.timers.length; ++i) {
          var t = SSO.timers[i];
          if (t && t.at <= SSO.time) { SSO.timers[i] = null; t.fn(); }
        }
      }
      var logger = n.logger;
      n.logger = { push: function (line) { SSO.log.push(String(line.text)); return logger.push(line); } };
      view.app.webApi.PostAccessTokenRequest = fakeAnswer('PostAccessTokenRequest', function (a, ok, no) {
        if (a[0] === 'the-code') ok({ access_token: 'at-sso-1', refresh_token: 'rt-sso-1' }); else no('invalid_grant'); });
      view.app.webApi.GetUserByAccessToken = fakeAnswer('GetUserByAccessToken', function (a, ok) {
        ok({ user: { name: 'Alice Example' } }); });
      true;)JS");
    homeText("home.render(); 'x'");
    ASSERT_TRUE(uitest::waitFor([&] { return visible("#sso_button"); }));
  }
  void start() {
    std::string where;
    ASSERT_TRUE(uitest::waitFor([&] { return gtk_window_is_active(GTK_WINDOW(m_home)); }));
    ASSERT_TRUE(click(m_home, box(m_home, "#sso_button"), where)) << where;
    ASSERT_TRUE(uitest::waitFor([&] { return homeText("home.page()") == "sso"; }));
    ASSERT_TRUE(uitest::waitFor([&] { return trayText(u"String(OPENED.length)") == "1"; }));
    EXPECT_TRUE(homeShowsText("#sso_text", "Waiting for the browser..."));
    ASSERT_EQ("wall/.*?code=|wall/.*error=|auth/.*?error= | api/.*/authorize",
              trayText(u"SSO.logins.join()"));
    // The login's time in seconds, as the authorization page carries it on.
    const std::string opened = trayText(u"OPENED.join()");
    const std::string at = "https://127.0.0.1:9/api/v4/authorize?client_id=demo&_t=";
    ASSERT_EQ(at, opened.substr(0, at.size())) << opened;
    ASSERT_EQ(trayText(u"String(Math.floor(SSO.time / 1000))"), opened.substr(at.size()));
  }
  void tick(int ms) {
    const std::u16string expr = u"ssoTick(" + aux::utf2w(std::to_string(ms).c_str()) + u"); 'x'";
    trayText(expr.c_str());
  }
  std::string log() { return trayText(u"SSO.log.join('\\n')"); }
  void endsInWords(const std::string& how, const std::string& words);
};

TEST_F(SingleSignOnPage, TheResultPagesCodeSignsInAndNothingSecretIsLogged) {
  start();
  // The waiting page painted (its Cancel on the page's white).
  EXPECT_TRUE(uitest::waitFor([&] {
    const std::vector<int> b = box(m_home, "#sso_cancel");
    return b.size() == 4 && b[2] > 0 &&
           uitest::pixelAt(m_home, b[0] + 3, b[1] + b[3] / 2) != 0xffffffu;
  }));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/sso-waiting.png"));
  tick(600);
  tick(600);
  EXPECT_EQ("2", trayText(u"String(SSO.asks)"));
  trayEval(u"SSO.titles.push('https://127.0.0.1:9/wall/sso?code=the-code&_t=1700000000'); true");
  tick(600);
  EXPECT_TRUE(uitest::waitFor([&] { return homeText("home.page()") == ""; }));
  EXPECT_TRUE(uitest::waitFor([&] { return !visible("#sso_button"); }));
  // (The name comes from the account's record, which this store cannot keep.)
  EXPECT_TRUE(uitest::waitFor(
      [&] { return homeText("$('#status').textContent").rfind("Signed in as", 0) == 0; }));
  EXPECT_EQ("at-sso-1", trayText(u"String(view.app.storedIdentity().access_token)"));
  // Every ask came 600 ms after the one before; none after the end.
  // (The web API's 10 s watch of its calls shares the clock.)
  EXPECT_EQ("600,600,600",
            trayText(u"SSO.delays.filter(function (d) { return d !== 10000; }).join()"));
  tick(600);
  EXPECT_EQ("3", trayText(u"String(SSO.asks)"));
  const std::string lines = log();
  EXPECT_NE(std::string::npos, lines.find("single sign-on: signed in")) << lines;
  for (const char* secret : {"the-code", "at-sso-1", "rt-sso-1", "wall/sso"})
    EXPECT_EQ(std::string::npos, lines.find(secret)) << secret << " in " << lines;
}

// Cancelled, refused, timed out, a code the service refuses: the form
// again, each ending in its words, and no more asks. (Each ending on a
// window of its own: on one window a click right after the last ending's
// words is sometimes not taken, which is still to be found.)
void SingleSignOnPage::endsInWords(const std::string& how, const std::string& words) {
  start();
  if (how == "cancel") {
    std::string where;
    ASSERT_TRUE(click(m_home, box(m_home, "#sso_cancel"), where)) << where;
  } else if (how == "refuse") {
    tick(600);
    trayEval(u"SSO.titles.push('https://127.0.0.1:9/auth/sso?error=access_denied&_t=1700000000'); "
             u"true");
    tick(600);
  } else if (how == "wait") {
    tick(600);
    tick(300000);
  } else {
    trayEval(u"SSO.titles.push('https://127.0.0.1:9/wall/sso?code=old-code&_t=1700000000'); true");
    tick(600);
  }
  EXPECT_TRUE(uitest::waitFor([&] { return homeText("home.page()") == ""; }));
  EXPECT_TRUE(homeShowsText("#signin_error", words)) << homeText("$('#signin_error').textContent");
  EXPECT_TRUE(visible("#sso_button"));
  const std::string asks = trayText(u"String(SSO.asks)");
  tick(600);
  EXPECT_EQ(asks, trayText(u"String(SSO.asks)"));
  EXPECT_EQ(std::string::npos, log().find("old-code"));
}

TEST_F(SingleSignOnPage, CancelLeavesTheWait) {
  endsInWords("cancel", "");
}

TEST_F(SingleSignOnPage, ARefusalIsSaid) {
  endsInWords("refuse", "The sign-in was refused.");
  // The words are painted, in the error colour.
  EXPECT_TRUE(uitest::waitFor([&] {
    const std::vector<int> b = box(m_home, "#signin_error");
    int red = 0;
    for (int x = b.size() == 4 ? b[0] : 0; b.size() == 4 && x < b[0] + b[2]; ++x)
      for (int y = b[1]; y < b[1] + b[3]; ++y)
        red += uitest::pixelAt(m_home, x, y) == 0xb3261eu;
    return red > 20;
  }));
  EXPECT_TRUE(writePng(grab(m_home), m_dir + "/sso-refused.png"));
}

TEST_F(SingleSignOnPage, FiveMinutesWithoutAResultEndTheWait) {
  endsInWords("wait", "No sign-in came from the browser in time. Try again.");
}

TEST_F(SingleSignOnPage, ACodeTheServiceRefusesIsSaid) {
  endsInWords("badcode", "Sign-in failed (invalid_grant).");
}

// The service cannot be reached at a join, as a user meets it: the web API
// refuses or gives no answer in 10 s (a scripted clock here), or the
// session never reaches the border controller. Home says so in words and
// in its red line with Try again, the status line says the sign-in is
// kept but offline, and no meeting window stays open; Try again starts the
// application over on the join page, through the connection check's own
// border controller when that was what failed.
class ServiceUnreachable : public TrayShellScreens {
protected:
  void SetUp() override {
    TrayShellScreens::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    trayEval(uR"JS(
      var CLOCK = { time: 1700000000000, timers: [], delays: [] };
      view.app.shellClock = {
        set: function (fn, ms) { CLOCK.delays.push(ms); CLOCK.timers.push({ fn: fn, at: CLOCK.time + ms }); return CLOCK.timers.length; },
        clear: function (id) { CLOCK.timers[id - 1] = null; },
        now: function () { return CLOCK.time; }
      };
      function clockTick(ms) {
        CLOCK.time += ms;
        for (var i = 0; i < CLOCK.timers.length; ++i) {
          var t = CLOCK.timers[i];
          if (t && t.at <= CLOCK.time) { CLOCK.timers[i] = null; t.fn(); }
        }
      }
      true;)JS");
    signIn();
    recordSessions();
    // The window manager has put the window up (a click before would go
    // nowhere).
    ASSERT_TRUE(uitest::waitFor([&] { return gtk_window_is_active(GTK_WINDOW(m_home)); }));
  }
  // The join said the service cannot be reached, with `meetingId` kept in
  // its field, and no meeting window is open.
  void joinSaysUnreachable(const std::string& meetingId) {
    EXPECT_TRUE(uitest::waitFor([&] { return homeText("home.page()") == "join"; }))
        << homeText("home.page()");
    EXPECT_TRUE(homeShowsText("#join_error", "The service cannot be reached."));
    EXPECT_EQ(meetingId, homeText("$('#join_id').value"));
    EXPECT_TRUE(saysUnreachable());
    EXPECT_TRUE(uitest::waitFor([&] {
      const std::string status = homeText("$('#status').textContent");
      return status.rfind("Signed in as ", 0) == 0 &&
             status.find(" (offline)") != std::string::npos;
    })) << homeText("$('#status').textContent");
    EXPECT_TRUE(uitest::waitFor([&] { return !meetingWindowOpened(); }));
  }
  // The service answers again: the red line goes.
  void serviceBack() {
    trayEval(u"FAKE.network = false; FAKE.silent = false; view.app.setReachable(true); true");
    EXPECT_TRUE(uitest::waitFor([&] { return !visible("#unreachable"); }));
    EXPECT_EQ(std::string::npos, homeText("$('#status').textContent").find("(offline)"));
    homeText("home.open(''); 'x'");
  }
};

// Home's Join (the account's own meeting) with the web API refusing, then
// with it silent: each says so and starts no session.
TEST_F(ServiceUnreachable, AJoinWithoutTheWebApiSaysSoAndOpensNoWindow) {
  const struct {
    const char* how;
    const char16_t* fault;
  } cases[] = {{"refused", u"FAKE.network = true; true"},
               {"no answer", u"FAKE.silent = true; true"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    trayEval(c.fault);
    trayEval(u"CLOCK.delays = []; true");
    std::string where;
    ASSERT_TRUE(uitest::waitFor([&] { return visible("#join"); }));
    ASSERT_TRUE(click(m_home, box(m_home, "#join"), where)) << where;
    if (std::string(c.how) == "no answer") {
      // The room is asked for; nothing comes back; 10 s later the join
      // gives up.
      ASSERT_TRUE(uitest::waitFor(
          [&] { return trayText(u"String(CLOCK.delays.indexOf(10000) >= 0)") == "true"; }));
      trayText(u"clockTick(9999); 'x'");
      EXPECT_EQ("", homeText("home.page()"));
      trayText(u"clockTick(1); 'x'");
    }
    joinSaysUnreachable("");
    if (std::string(c.how) == "refused")
      EXPECT_TRUE(writePng(grab(m_home), m_dir + "/join-service-gone.png"));
    EXPECT_EQ("", trayText(u"SESSIONS.join()"));
    serviceBack();
  }
  // Once it answers, the same Join starts the session.
  std::string where;
  ASSERT_TRUE(click(m_home, box(m_home, "#join"), where)) << where;
  EXPECT_TRUE(uitest::waitFor([&] { return meetingWindowOpened(); }));
  EXPECT_NE(std::string::npos,
            trayText(u"SESSIONS.join()").find("\"wsURL\":\"wss://127.0.0.1:9/\""));
}

// The meeting's room is known but its session never reaches the border
// controller (it ends before it was in the meeting, with no reason of the
// bridge's): the meeting window goes, the join page says so with its
// meeting. Try again asks the connection check: a border controller of its
// own (wss) starts the application over with it, the one that failed or a
// plain one does not.
TEST_F(ServiceUnreachable, ASessionThatNeverReachesTheBorderControllerSaysSo) {
  const struct {
    const char* gateway;
    const char* reload;
  } checks[] = {
      {"wss://127.0.0.1:9/other/",
       R"({"request":"check-connection","mode":"join","credentials":{"meetingId":"7000001"},)"
       R"("sbc_url":"wss://127.0.0.1:9/other/"})"},
      {"wss://127.0.0.1:9/",
       R"({"request":"try-again","mode":"join","credentials":{"meetingId":"7000001"}})"},
      {"ws://127.0.0.1:9/plain/",
       R"({"request":"try-again","mode":"join","credentials":{"meetingId":"7000001"}})"}};
  recordReloads();
  for (const auto& c : checks) {
    SCOPED_TRACE(c.gateway);
    activate("join");
    ASSERT_TRUE(uitest::waitFor([&] { return visible("#join_id"); }));
    fill("#join_id", "7000001");
    press(XK_Return);
    ASSERT_TRUE(uitest::waitFor([&] { return meetingWindowOpened(); }));
    trayEval(u"view.app.dispatch('session.terminated', {}); true");
    joinSaysUnreachable("7000001");
    trayEval(aux::utf2w(("view.app.checkOnlineConfiguration = function (done) {"
                         " done({ success: true, gateway: '" +
                         std::string(c.gateway) + "' }); return true; }; RELOADS = []; true")
                            .c_str())
                 .c_str());
    std::string where;
    ASSERT_TRUE(click(m_home, box(m_home, "#unreachable_retry"), where)) << where;
    EXPECT_TRUE(uitest::waitFor([&] { return reloads() == c.reload; })) << reloads();
    serviceBack();
  }
  // A session the bridge ends with its reason, or one that was in the
  // meeting, keeps its window: its header says what happened.
  activate("join");
  fill("#join_id", "7000001");
  press(XK_Return);
  ASSERT_TRUE(uitest::waitFor([&] { return meetingWindowOpened(); }));
  trayEval(u"view.app.dispatch('session.termination_notification', { reason: 'The host ended the "
           u"meeting' }); view.app.dispatch('session.terminated', {}); true");
  EXPECT_TRUE(meetingWindowOpened());
  EXPECT_TRUE(!visible("#unreachable"));
}

// A call of the phone moved into a meeting: the meeting's session starts
// while the call's own session still runs, whose end comes after the start
// and names no session. That end is not the meeting's start failing; the
// meeting's own end before it was ever in still says so.
TEST_F(ServiceUnreachable, ThePhonesCallMovedIntoAMeetingIsNoFailedStart) {
  trayEval(u"view.app.session.softphone = true;"
           u" view.app.startSession('7000001', false, { wsURL: 'wss://127.0.0.1:9/' });"
           u" view.app.session.softphone = false; true");
  ASSERT_TRUE(uitest::waitFor([&] { return meetingWindowOpened(); }));
  // (The rule runs inside the dispatch: what it decided is there at once.)
  trayEval(u"view.app.dispatch('session.ended', {}); true");
  EXPECT_EQ("null", trayText(u"JSON.stringify(view.app.unreachableAt)"));
  trayEval(u"view.app.dispatch('session.ended', {}); true");
  EXPECT_EQ(R"({"what":"sbc","meetingId":"7000001","wsURL":"wss://127.0.0.1:9/"})",
            trayText(u"JSON.stringify(view.app.unreachableAt)"));
  joinSaysUnreachable("7000001");
}

// Reasons the application starts over for (view.app.reload), each asked
// where it arises and taken up by the new document: signing out ("splash",
// nothing of the account kept), a forced update left for a meeting's end
// ("update-application", applied first by the new document), the
// connection check's border controller ("check-connection", joined
// through).
class ReloadReasons : public TrayShellScreens {
protected:
  void SetUp() override {
    TrayShellScreens::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(uitest::waitFor([&] { return gtk_window_is_active(GTK_WINDOW(m_home)); }));
  }
};

TEST_F(ReloadReasons, SigningOutStartsOverOnTheHomePage) {
  signIn();
  recordReloads();
  // In a meeting the sign-out stays in this document.
  trayEval(u"view.app.session.state = 'connected'; view.app.signOut(); true");
  EXPECT_EQ("", reloads());
  trayEval(u"view.app.session.state = 'idle'; true");
  signIn();
  homeText("home.render(); 'x'");
  std::string where;
  ASSERT_TRUE(uitest::waitFor([&] { return visible("#signout"); }));
  ASSERT_TRUE(click(m_home, box(m_home, "#signout"), where)) << where;
  EXPECT_TRUE(uitest::waitFor([&] { return reloads() == R"({"request":"splash"})"; })) << reloads();
  // The home window went before it could offer a form whose typing the
  // start-over would lose; the new document's home offers it, with the keys.
  EXPECT_EQ("closed", trayText(u"view.app.opened.home ? 'open' : 'closed'"));
  restartWith(sciter::parse_json_literal(u"{\"request\":\"splash\"}"));
  EXPECT_TRUE(uitest::waitFor([&] { return visible("#signin"); }));
  EXPECT_TRUE(uitest::waitFor([&] { return focused() == "email"; })) << focused();
  EXPECT_EQ("", homeText("home.page()"));
  EXPECT_TRUE(homeShowsText("#status", "Not signed in")) << homeText("$('#status').textContent");
}

TEST_F(ReloadReasons, AForcedUpdateLeftForTheMeetingsEndIsAppliedByTheNewDocument) {
  const std::string installer = m_temp.file("installer.run");
  std::ofstream(installer) << "#!/bin/sh\n";
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  signIn();
  recordReloads();
  const struct {
    const char* version;
    const char* reload;
  } cases[] = {{"0.0.1", ""}, {"99.0.0", R"({"request":"update-application"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The record the update check leaves when a meeting runs.
    value info = value::make_map(), update = value::make_map();
    info.set_item("installer_path", value(installer.c_str()));
    info.set_item("version", value(c.version));
    info.set_item("force", value(true));
    info.set_item("release_signature", value("c2lnbmVk"));
    update.set_item("update_info", info);
    prefs.setProperty(u"update", update);
    trayEval(u"view.app.dispatch('session.started', {}); view.app.dispatch('session.ended', {}); "
             u"true");
    // An older or equal version is no update: nothing starts over.
    if (!*c.reload) {
      homeText("'x'");
      EXPECT_EQ("", reloads());
      continue;
    }
    EXPECT_TRUE(uitest::waitFor([&] { return reloads() == c.reload; })) << reloads();
  }
  uidoubles::platformCalls().clear();
  restartWith(sciter::parse_json_literal(u"{\"request\":\"update-application\"}"));
  EXPECT_TRUE(uitest::waitFor([&] {
    for (const std::string& call : uidoubles::platformCalls())
      if (call == "launchUpdate " + installer) return true;
    return false;
  }));
}

TEST_F(ReloadReasons, TheConnectionChecksBorderControllerIsJoinedThrough) {
  const struct {
    const char* sbc;
    const char* used;
  } cases[] = {{"wss://127.0.0.1:9/checked/", "wss://127.0.0.1:9/checked/"},
               // Not over TLS: not taken, the room's own is used.
               {"ws://127.0.0.1:9/plain/", "wss://127.0.0.1:9/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sbc);
    restartWith(sciter::parse_json_literal(
        aux::utf2w((std::string(R"({"request":"check-connection","sbc_url":")") + c.sbc +
                    R"(","mode":"join","credentials":{"meetingId":"7000001"}})")
                       .c_str())));
    EXPECT_TRUE(uitest::waitFor([&] { return homeText("home.page()") == "join"; }));
    EXPECT_TRUE(uitest::waitFor([&] { return homeText("$('#join_id').value") == "7000001"; }));
    signIn();
    recordSessions();
    std::string where;
    ASSERT_TRUE(uitest::waitFor([&] { return visible("#join_go"); }));
    ASSERT_TRUE(click(m_home, box(m_home, "#join_go"), where)) << where;
    EXPECT_TRUE(uitest::waitFor([&] { return meetingWindowOpened(); }));
    const std::string sessions = trayText(u"SESSIONS.join()");
    EXPECT_NE(std::string::npos, sessions.find(std::string("\"wsURL\":\"") + c.used + "\""))
        << sessions;
  }
}

} // namespace
