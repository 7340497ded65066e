// The application's team chat window over the tray's presence handler and
// the scripted chat server (TLS on a test authority), with other users as
// protocol clients: what the window shows (rows, unread counts, favourites
// first, status colours, the conversation at its end and scrolled up,
// pending, sent and not-sent lines, edits, deletions, reactions, typing,
// read marks, the link's state) by the colours the X server shows inside
// the elements' boxes, what reaches the server, and the window at its
// smallest and a large size. Each screen is written as a PNG (into
// VX_SCREENSHOT_DIR when set) for people to look at.

#include "CoreIOThread.h"
#include "HandlerDoubles.h"
#include "KVXApplication.h"
#include "TestCore.h"
#include "TrayChatServer.h"
#include "TrayFileStorage.h"
#include "TrayWebApi.h"
#include "UIFixture.h"

#include "CommandLine/CommandLine.h"
#include "UCP/Types.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/PresenceUI.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/TrayWindow.h"
#include "UIEngine/EngineWindow.h"
#include "UIValue/TextConvert.h"
#include "Utils/SOM.h"
#include "preferences.h"

#include "support/OwnProcess.h"
#include "support/TempDir.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// X11 last: its macros clash with the headers above.
#include "TrayScreens.h"

using sciter::value;

namespace {

using namespace trayscreens;
using traytest::TrayChatServer;

class TeamChatWindow : public ScreensTest {
protected:
  static void SetUpTestSuite() {
    Utils::SOM::instance()->initAll();
    uifix::addDocument("TrayWindow.html", screenSource("TrayWindow.html"));
    uifix::addDocument("home.html", withProbe(screenSource("home.html")));
    uifix::addDocument("teamchat.html", withProbe(screenSource("teamchat.html")));
    uifix::addDocument("meeting.html", withProbe(screenSource("meeting.html")));
    for (const char* path :
         {"css/app.css", "tis/app/Localization.js", "tis/app/TrayApp.js",
          "tis/app/PreferencesServices.js", "tis/app/PhoneWindows.js", "tis/app/TeamChatRelay.js",
          "tis/app/ConversationView.js", "tis/app/TeamChatWindow.js", "js/UQ.js",
          "images/ss_blur_pattern/background.jpg", "images/ss_blur_pattern/text.png"})
      uifix::addDocument(path, screenSource(path));
  }
  void SetUp() override {
    ScreensTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(chat.start());
    // The documents' script errors, with the test's output.
    SciterSetupDebugOutput(
        nullptr, nullptr, [](void*, unsigned, unsigned, const char16_t* text, unsigned length) {
          std::fprintf(stderr, "[engine] %s\n", aux::w2utf(std::u16string(text, length)).c_str());
        });
  }
  void TearDown() override {
    SciterSetupDebugOutput(nullptr, nullptr, nullptr);
    ScreensTest::TearDown();
  }
  void afterWindowsClosed() override { chat.stop(); }

  // The tray, user 11 connected with its roster, and the team chat window
  // (`moreUsers`: further directory entries, each with a leading comma).
  void openSignedIn(const std::string& moreUsers = std::string()) {
    ASSERT_TRUE(chat.server->commandOk(
        R"({"cmd":"roster","uid":11,"contacts":[{"uid":22,"aid":40,"name":"Bob Builder","group":5},)"
        R"({"uid":33,"aid":41,"name":"Carol Singer","group":5},{"uid":44,"aid":42,"name":"Dan Busy","group":5}]})"));
    ASSERT_TRUE(chat.server->commandOk(
        R"({"cmd":"directory","users":[{"uid":22,"name":"Bob Builder"},{"uid":33,"name":"Carol Singer"},)"
        R"({"uid":44,"name":"Dan Busy"},{"uid":11,"name":"Ann Example"})" +
        moreUsers + "]}"));
    m_tray = startTray();
    ASSERT_TRUE(m_tray);
    // The suite reads the documents' state with expressions.
    SciterSetOption(m_tray->get_hwnd(), OptionScriptFeatures, FeatureEval);
    GtkWidget* homeWindow = nullptr;
    ASSERT_TRUE(uitest::waitFor([&] { return (homeWindow = home()) != nullptr; }));
    trayEval(u"view.presenceConnect('11', 'secret', true, false)");
    ASSERT_TRUE(uitest::waitFor([&] { return trayEval(u"view.app.teamChat.link().state") == "5"; }))
        << trayEval(u"typeof view.app.teamChat") << " "
        << trayEval(
               u"(function(){try{return JSON.stringify(view.app.teamChat.link());}catch(e){return "
               u"String(e.stack);}})()")
        << chat.server->log();
    // Opened as a user opens it: home's Team chat entry.
    std::vector<int> entry;
    ASSERT_TRUE(uitest::waitFor([&] {
      entry = box(homeWindow, "#team_chat");
      return entry.size() == 4 && entry[2] > 0;
    })) << "home shows no Team chat entry";
    ASSERT_TRUE(uitest::activateWindow(homeWindow));
    ASSERT_TRUE(uitest::clickAt(homeWindow, entry[0] + entry[2] / 2, entry[1] + entry[3] / 2));
    ASSERT_TRUE(uitest::waitFor([&] {
      m_window = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd()), homeWindow});
      if (m_window) SciterSetOption(m_window, OptionScriptFeatures, FeatureEval);
      return m_window && gtk_widget_get_mapped(m_window) && eval("typeof teamchat") == "object";
    })) << (m_window ? eval("typeof view.parameters.app") + " " + eval("typeof $") + " " +
                           eval("teamchatError")
                     : std::string("no window"))
        << trayEval(u"typeof view.app.opened.teamchat");
    EXPECT_STREQ("Team Chat - Quorivox", gtk_window_get_title(GTK_WINDOW(m_window)));
  }
  // Mapped is not yet laid out at its size: on a loaded machine the window
  // shows at 400 px first and takes the 1000 px it asks for a moment later.
  bool atFullSize() {
    return uitest::waitFor([&] {
      return gtk_widget_get_allocated_width(m_window) == 1000 &&
             eval("String(document.documentElement.box()[2])") == "1000";
    });
  }
  GtkWidget* home() {
    GtkWidget* w = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd())});
    return w && gtk_widget_get_mapped(w) ? w : nullptr;
  }
  std::string trayEval(const std::u16string& expr) {
    value v;
    SciterEval(m_tray->get_hwnd(), expr.c_str(), static_cast<unsigned>(expr.size()), &v);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  // An expression in the team chat window: its value as JSON (texts bare).
  std::string eval(const std::string& expr) {
    std::u16string e = aux::utf2w(expr.c_str());
    value v;
    SciterEval(m_window, e.c_str(), static_cast<unsigned>(e.size()), &v);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  bool evalTrue(const std::string& expr) { return eval(expr) == "true"; }
  std::string textOf(const std::string& selector) {
    return eval("(function(){var e=document.querySelector('" + selector +
                "');return e?e.textContent:'<none>';})()");
  }
  // Waits until the window shows the colour at a point of the element.
  bool shows(const std::string& selector, uint32_t rgb, int dx = 3, int dy = 3) {
    return uitest::waitFor([&] {
      std::vector<int> b = box(m_window, selector);
      return b.size() == 4 && uitest::pixelAt(m_window, b[0] + dx, b[1] + dy) == rgb;
    });
  }
  void screenshot(const std::string& name) {
    uitest::drain();
    Shot s = grab(m_window);
    ASSERT_GT(s.width, 0);
    EXPECT_TRUE(writePng(s, m_dir + "/" + name));
  }
  static std::string privateJid(uint64_t a, uint64_t b) {
    return CPresenceUI::CID_2_STR(UCP::ChatID(std::min(a, b), std::max(a, b)));
  }
  // The group chat's id on the server.
  static constexpr const char* kGroup = "01000000000000105a00000000000000";
  // A group chat of 11, 22 and 33 with `lines` lines from 22 and 33.
  std::string seedGroup(int lines) {
    const std::string cid = kGroup;
    EXPECT_TRUE(chat.server->commandOk(R"({"cmd":"room","cid":")" + cid +
                                       R"(","subject":"Project Kite","members":[11,22,33]})"));
    std::string list;
    for (int i = 1; i <= lines; ++i)
      list += std::string(i > 1 ? "," : "") + R"({"from":)" + (i % 2 ? "22" : "33") +
              R"(,"text":"Kite line )" + std::to_string(i) + R"("})";
    EXPECT_TRUE(
        chat.server->commandOk(R"({"cmd":"seed","chat":")" + cid + R"(","lines":[)" + list + "]}"));
    return cid;
  }
  // The group chat of `lines` lines signed in and open at its end (opened
  // once the window has its full size, when `fullSize`); its jid.
  std::string openGroup(int lines, bool fullSize = false) {
    seedGroup(lines);
    openSignedIn();
    if (fullSize) EXPECT_TRUE(atFullSize()) << gtk_widget_get_allocated_width(m_window);
    std::string group;
    EXPECT_TRUE(uitest::waitFor([&] { return !(group = groupJid()).empty(); }));
    eval("teamchat.open('" + group + "'); null");
    const std::string last = "Kite line " + std::to_string(lines);
    EXPECT_TRUE(uitest::waitFor([&] { return textOf("#history .msg:last-child .text") == last; }))
        << textOf("#history");
    return group;
  }
  // The jid of the window's first group chat ("" while none).
  std::string groupJid() {
    return eval(
        "(function(){for (var j in teamchat.model.chats) if (teamchat.model.chats[j].is_group) "
        "return j; return '';})()");
  }

  // A preference under presence.settings.
  static void setting(const char16_t* name, const sciter::value& v) {
    AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
    if (prefs.getProperty(u"presence.settings").is_undefined())
      prefs.setProperty(u"presence.settings", sciter::value::make_map());
    prefs.setProperty((std::u16string(u"presence.settings.") + name).c_str(), v);
  }
  // Clicks the element on the screen (scrolled into view first).
  void press(const std::string& selector) {
    eval("(function(){var e=document.querySelector('" + selector +
         "'); if (e) e.scrollIntoView(false);})(); null");
    std::string where;
    ASSERT_TRUE(uitest::waitFor([&] { return click(m_window, box(m_window, selector), where); }))
        << selector << " " << where;
  }
  // Waits as uitest::waitFor does, `times` as long.
  static bool waitFor(const std::function<bool()>& pred, int times) {
    for (int i = 0; i < times; ++i)
      if (uitest::waitFor(pred)) return true;
    return false;
  }
  // Opens the private chat with user `uid`.
  std::string openPrivate(uint64_t uid) {
    eval("(function(){var c = view.parameters.app.presence('presenceCreatePrivateChat', ['" +
         std::to_string(uid) + "']); teamchat.open(c.jid); })(); null");
    const std::string jid = privateJid(11, uid);
    EXPECT_EQ(jid, eval("teamchat.model.open"));
    return jid;
  }

  GtkWidget* m_window = nullptr;
  TrayChatServer chat;
};

// The chat list: the group chat with its unread count marked favourite
// comes first, then the private chats newest first, each private row with
// its contact's status colour (available green, away amber, busy red; not
// available purple and offline grey in the contacts tab); a chat opened
// reads its lines and its row's unread mark goes.
TEST_F(TeamChatWindow, TheListShowsUnreadFavouritesFirstAndEachStatusColour) {
  seedGroup(12);
  ASSERT_TRUE(chat.peers.add(22));
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"presence","uid":22,"location":900,"code":1})"));
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"presence","uid":33,"location":901,"code":3})"));
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"presence","uid":44,"location":902,"code":5})"));
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"say","uid":33,"to":11,"text":"Are you there?"})"));
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"say","uid":44,"to":11,"text":"Call me"})"));
  openSignedIn();
  // Bob's status as he sets it (available), after the window is up.
  chat.peers.say(22, "Hello from Bob", 11);
  const std::string bob = privateJid(11, 22), carol = privateJid(11, 33), dan = privateJid(11, 44);
  ASSERT_TRUE(uitest::waitFor([&] {
    return evalTrue("!!teamchat.model.chats['" + bob + "'] && !!teamchat.model.chats['" + carol +
                    "'] && !!teamchat.model.chats['" + dan + "']");
  })) << eval("JSON.stringify(Object.keys(teamchat.model.chats))");
  std::string group;
  ASSERT_TRUE(uitest::waitFor([&] { return !(group = groupJid()).empty(); }));
  eval("(function(){ view.parameters.app.presence('presenceAddToFavorites', ['" + group +
       "']); teamchat.model.chats['" + group +
       "'].favorite = true; teamchat.showTab('chats'); })()");
  // Favourite first: its row above every other row.
  std::vector<int> g, b;
  EXPECT_TRUE(uitest::waitFor([&] {
    g = box(m_window, "#chat-" + group), b = box(m_window, "#chat-" + bob);
    return g.size() == 4 && b.size() == 4 && g[1] < b[1];
  })) << g.size()
      << " " << b.size();
  // Its lines not loaded yet: marked as having unread lines.
  EXPECT_EQ("new", textOf("#chat-" + group + " .unread"));
  EXPECT_EQ("Project Kite", textOf("#chat-" + group + " .name"));
  EXPECT_TRUE(shows("#chat-" + group + " .unread", 0x1f6fd1, 1, 1));
  // Each private row's dot in its contact's colour.
  EXPECT_TRUE(shows("#chat-" + carol + " .dot", 0xf0a30a))
      << eval("JSON.stringify(teamchat.model.users)");
  EXPECT_TRUE(shows("#chat-" + dan + " .dot", 0xd23c3c));
  EXPECT_TRUE(shows("#chat-" + bob + " .dot", 0x2e9d4a));
  EXPECT_EQ("Connected", textOf("#link-state"));
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#chat-" + bob + " .last").find("Hello from Bob") != std::string::npos;
  })) << textOf("#chat-" + bob)
      << eval("JSON.stringify(teamchat.model.last['" + bob + "'])");
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#chat-" + bob + " .unread") == "1"; }))
      << textOf("#chat-" + bob + " .unread");
  screenshot("teamchat-list.png");
  // The contacts tab: the directory with the same colours.
  eval("teamchat.showTab('contacts'); null");
  EXPECT_TRUE(shows("#user-33 .dot", 0xf0a30a));
  EXPECT_TRUE(shows("#user-44 .dot", 0xd23c3c));
  EXPECT_NE(std::string::npos, textOf("#user-22").find("Bob Builder"));
  screenshot("teamchat-contacts.png");
  // The other two: not available (purple), then offline, its last
  // location gone (grey).
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"presence","uid":44,"location":902,"code":4})"));
  EXPECT_TRUE(shows("#user-44 .dot", 0x8a5cd1));
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"presence","uid":44,"location":902,"off":true})"));
  EXPECT_TRUE(shows("#user-44 .dot", 0x9aa5b1));
  // A chat opened reads its line in view, and its row's mark goes: one
  // whose line is in the server's history, one whose line came while the
  // window was up (its count 1).
  eval("teamchat.showTab('chats'); null");
  const std::pair<std::string, const char*> opened[] = {{carol, "Are you there?"},
                                                        {bob, "Hello from Bob"}};
  for (const auto& o : opened) {
    SCOPED_TRACE(o.second);
    eval("teamchat.open('" + o.first + "'); null");
    ASSERT_TRUE(uitest::waitFor([&] {
      return textOf("#history .msg:last-child .text") == o.second;
    })) << textOf("#history");
    EXPECT_TRUE(uitest::waitFor([&] {
      return textOf("#chat-" + o.first + " .unread") == "<none>";
    })) << textOf("#chat-" + o.first);
  }
}

// Chats the service's recent list names come without their lines: each row
// in view shows its chat's newest line (a group's with its sender) once
// loaded, one load a chat, and the rows below load theirs as the list
// scrolls to them; a chat opened while its row's line still loads opens
// at its end with a whole first page.
TEST_F(TeamChatWindow, RowsOfChatsFromTheRecentListShowTheirLastLines) {
  // Forty private chats of a line each, said one after the other (the
  // list's order is theirs, newest first), a group of 40 lines with a
  // newer one, and Carol's chat with two (the newest), all before the
  // sign-in: known from the recent list alone.
  std::string users;
  for (int uid = 100; uid < 140; ++uid) {
    const std::string n = std::to_string(uid);
    users += R"(,{"uid":)" + n + R"(,"name":"Tester )" + n + R"("})";
    ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"say","uid":)" + n +
                                       R"(,"to":11,"text":"Word of )" + n + R"("})"));
  }
  seedGroup(40);
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"say","uid":22,"chat":")" + std::string(kGroup) +
                                     R"(","text":"Kite news"})"));
  const std::string group = kGroup, carol = privateJid(11, 33);
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"seed","chat":")" + carol +
                                     R"(","lines":[{"from":33,"text":"Earlier from Carol"}]})"));
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"say","uid":33,"to":11,"text":"Carol here"})"));
  // The loads' answers held: the group is opened while its row's line is
  // on its way.
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"history-hold"})"));
  openSignedIn(users);
  auto loads = [&](const std::string& jid) {
    return static_cast<int>(
        chat.server->findEvents({R"("ev":"history-load")", R"("chat":")" + jid + R"(")"}).size());
  };
  ASSERT_NE("", uitest::waitForEvent(*chat.server,
                                     {R"("ev":"history-load")", R"("chat":")" + group + R"(")"}))
      << eval("JSON.stringify(teamchat.model.previews)");
  ASSERT_EQ(1, loads(group));
  eval("teamchat.open('" + group + "'); null");
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"history-release"})"));
  auto lastOf = [&](const std::string& jid) { return textOf("#chat-" + jid + " .last"); };
  EXPECT_TRUE(uitest::waitFor([&] { return lastOf(carol) == "Carol here"; })) << lastOf(carol);
  EXPECT_TRUE(uitest::waitFor([&] { return lastOf(group) == "Bob Builder: Kite news"; }))
      << lastOf(group);
  // The group at its end with a whole page (its row's one line and the
  // rest of the page), each line once.
  auto atEnd = [&] {
    return evalTrue(
        "(function(){var h=$('#history');return h.scrollTop+h.clientHeight>=h.scrollHeight-4;})()");
  };
  ASSERT_TRUE(uitest::waitFor([&] {
    return textOf("#history .msg:last-child .text") == "Kite news" &&
           std::atoi(eval("teamchat.model.lines['" + group + "'].list.length").c_str()) >= 30;
  })) << eval("teamchat.model.lines['" + group + "'].list.length");
  EXPECT_TRUE(uitest::waitFor(atEnd));
  // One page: the row's line is its newest, not a line above it.
  uitest::drain();
  EXPECT_EQ("30", eval("String(teamchat.model.lines['" + group + "'].list.length)"));
  EXPECT_EQ("true", eval("(function(){var l=teamchat.model.lines['" + group +
                         "'].list, seen={};for (var i=0;i<l.length;++i){if (seen[l[i].timestamp]) "
                         "return false; seen[l[i].timestamp]=true;} return true;})()"));
  const std::vector<std::string> groupLoads =
      chat.server->findEvents({R"("ev":"history-load")", R"("chat":")" + group + R"(")"});
  ASSERT_GE(groupLoads.size(), 2u);
  EXPECT_NE(std::string::npos, groupLoads[0].find(R"("count":1,)")) << "the row's line first";
  screenshot("teamchat-recent-rows.png");
  // The rows in view each show their line, loaded once; those further down
  // load nothing yet (the window's first layout, before it took its size,
  // may have shown a few more).
  const std::vector<int> list = box(m_window, "#chats");
  ASSERT_EQ(4u, list.size());
  auto inView = [&](int uid) {
    const std::vector<int> r = box(m_window, "#chat-" + privateJid(11, uid));
    return r.size() == 4 && r[1] < list[1] + list[3] && r[1] + r[3] > list[1];
  };
  int shown = 0, below = 0;
  for (int uid = 100; uid < 140; ++uid) {
    const std::string jid = privateJid(11, uid), word = "Word of " + std::to_string(uid);
    SCOPED_TRACE(word);
    if (inView(uid)) {
      ++shown;
      EXPECT_TRUE(uitest::waitFor([&] { return lastOf(jid) == word; })) << lastOf(jid);
      EXPECT_EQ(1, loads(jid));
    } else {
      EXPECT_LE(loads(jid), 1);
    }
  }
  EXPECT_GE(shown, 3);
  // The rows from the twentieth on lie over 1,000 pixels below the list's
  // top, beyond any view the window had: nothing loaded for them.
  const std::string far =
      eval("(function(){var r=$('#chats').querySelectorAll('.row'), out=[];"
           "for (var i=20;i<r.length;++i){var id=r[i].getAttribute('id')||'';"
           "if (id.indexOf('chat-')===0) out.push(id.substring(5));} return out.join(' ');})()");
  std::istringstream farRows(far);
  for (std::string jid; farRows >> jid; ++below) {
    EXPECT_EQ(0, loads(jid)) << jid;
    EXPECT_EQ("", lastOf(jid)) << jid;
  }
  ASSERT_GE(below, 5) << far;
  // Scrolled to its end: the rows now in view load theirs, once each.
  eval("$('#chats').scrollTop = $('#chats').scrollHeight; null");
  for (int uid = 100; uid < 140; ++uid) {
    const std::string jid = privateJid(11, uid), word = "Word of " + std::to_string(uid);
    SCOPED_TRACE(word);
    if (!inView(uid)) continue;
    EXPECT_TRUE(uitest::waitFor([&] { return lastOf(jid) == word; })) << lastOf(jid);
    EXPECT_EQ(1, loads(jid));
  }
  screenshot("teamchat-recent-rows-scrolled.png");
  // A chat whose row's line came first opens with its first page, not
  // with that line alone: Carol's, with an older line the service holds.
  ASSERT_TRUE(uitest::waitFor([&] { return loads(carol) == 1; }));
  eval("teamchat.open('" + carol + "'); null");
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#history .msg:last-child .text") == "Carol here" &&
           eval("$('#history').querySelectorAll('.msg').length") == "2";
  })) << textOf("#history");
  EXPECT_EQ("Earlier from Carol", textOf("#history .msg:first-child .text"));
  EXPECT_TRUE(uitest::waitFor(atEnd));
  // The removal of an entry the list has since replaced (a new sign-in's
  // client lists the same chats as new entries) leaves the row; the
  // removal of the entry shown takes it away.
  const std::string entry = eval("String(teamchat.model.chats['" + group + "'].object_id)");
  ASSERT_NE("undefined", entry);
  eval("teamchat.handle('presence.chat.removed', {jid:'" + group + "', object_id:'" + entry +
       "0'}); null");
  uitest::drain();
  EXPECT_NE("<none>", textOf("#chat-" + group + " .name"));
  eval("teamchat.handle('presence.chat.removed', {jid:'" + group + "', object_id:'" + entry +
       "'}); null");
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#chat-" + group + " .name") == "<none>"; }));
}

// A group chat of 300 lines opens at its newest line; scrolled to the top
// it pages older lines in and keeps the line in view; a new line while
// scrolled up shows the "new messages" mark, not the line.
TEST_F(TeamChatWindow, AThreeHundredLineChatOpensAtItsEndAndPagesUpwards) {
  // Opened at the window's full size, where the chat list and the
  // conversation show side by side.
  const std::string group = openGroup(300, true);
  if (HasFailure()) return;
  auto atEnd = [&] {
    return evalTrue(
        "(function(){var h=$('#history');return h.scrollTop+h.clientHeight>=h.scrollHeight-4;})()");
  };
  ASSERT_TRUE(uitest::waitFor(atEnd));
  screenshot("teamchat-end.png");
  const int before = std::atoi(eval("teamchat.model.lines['" + group + "'].list.length").c_str());
  // One page, loaded once (not the page before it as well).
  EXPECT_EQ(30, before);
  // The lines asked of the server: the row's newest line may have been
  // asked before the chat opened, and then the rest of the page.
  auto asked = [&] {
    int n = 0;
    for (const std::string& e :
         chat.server->findEvents({R"("ev":"history-load")", R"("chat":")" + group + R"(")"})) {
      const size_t at = e.find(R"("count":)");
      if (at != std::string::npos) n += std::atoi(e.c_str() + at + 8);
    }
    return n;
  };
  // To the top: an older page comes in above, one page for one load.
  eval("$('#history').scrollTop = 0; null");
  ASSERT_TRUE(uitest::waitFor([&] {
    return std::atoi(eval("teamchat.model.lines['" + group + "'].list.length").c_str()) > before;
  })) << eval("teamchat.model.lines['" + group + "'].list.length");
  EXPECT_FALSE(atEnd());
  // The older page's lines are not new ones: no mark, the row keeps the
  // newest line.
  EXPECT_FALSE(evalTrue("$('#new-mark').getAttribute('class') === 'on'"));
  EXPECT_EQ("Carol Singer: Kite line 300", textOf("#chat-" + group + " .last"));
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"say","uid":22,"chat":")" + std::string() +
                                     "01000000000000105a00000000000000" +
                                     R"(","text":"Fresh news"})"));
  EXPECT_TRUE(
      uitest::waitFor([&] { return evalTrue("$('#new-mark').getAttribute('class') === 'on'"); }));
  // (The new line came after anything those pages would have asked for.)
  const std::string newest = "(function(){var l=teamchat.model.lines['" + group +
                             "'].list;return l.length+' '+l[l.length-1].message;})()";
  EXPECT_TRUE(uitest::waitFor([&] { return eval(newest) == "61 Fresh news"; })) << eval(newest);
  EXPECT_EQ(60, asked()) << ::testing::PrintToString(chat.server->findEvents({"history-load"}));
  EXPECT_FALSE(atEnd());
  EXPECT_TRUE(shows("#new-mark", 0x1f6fd1, 2, 2));
  screenshot("teamchat-scrolled.png");
  // The mark brings the newest line into view.
  std::string where;
  ASSERT_TRUE(click(m_window, box(m_window, "#new-mark"), where)) << where;
  EXPECT_TRUE(uitest::waitFor(atEnd));
}

// A long loaded history is not drawn whole again for a new line: the lines
// on screen stay the same elements (only the new one and what follows the
// lines are built), and the engine lays out that part alone.
TEST_F(TeamChatWindow, ANewLineInALongHistoryBuildsOnlyItself) {
  const std::string cid = kGroup;
  const std::string group = openGroup(300);
  if (HasFailure()) return;
  // Pages up to the top until 120 lines are loaded.
  auto loaded = [&] {
    return std::atoi(eval("teamchat.model.lines['" + group + "'].list.length").c_str());
  };
  auto drawn = [&] {
    return std::atoi(eval("$('#history').querySelectorAll('.msg').length").c_str());
  };
  for (int page = 0; page < 6 && loaded() < 120; ++page) {
    const int before = loaded();
    eval("$('#history').scrollTop = 0; null");
    // The page drawn before the next scroll (the draw keeps the lines in
    // view, so a scroll before it is taken back).
    ASSERT_TRUE(uitest::waitFor([&] { return loaded() > before && drawn() == loaded(); }))
        << before << " " << loaded() << " " << drawn();
  }
  ASSERT_GE(loaded(), 120);
  uitest::drain();
  eval("teamchat.drawnBefore = $('#history').querySelectorAll('.msg'); null");
  sciter::engine::EngineWindow* engine = sciter::engine::EngineWindow::of(m_window);
  ASSERT_NE(nullptr, engine);
  const unsigned rebuilds = engine->rebuilds();
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"say","uid":22,"chat":")" + cid +
                                     R"(","text":"One more line"})"));
  // The new line by its text, not by the count of lines: a page's lines
  // can be drawn before the window has the page's end, and the scroll
  // after that draw asks for one page more, which may still come in now
  // (it adds lines above, elements of their own).
  ASSERT_TRUE(uitest::waitFor([&] {
    return textOf("#history .msg:last-child .text") == "One more line";
  })) << loaded()
      << " loaded, " << drawn() << " drawn";
  uitest::drain();
  EXPECT_EQ("1", eval("(function(){var n=0, l=$('#history').querySelectorAll('.msg .text');"
                      "for (var i=0;i<l.length;++i) if (l[i].textContent==='One more line') ++n;"
                      "return n;})()"));
  EXPECT_EQ("0", eval("(function(){var n=0, h=$('#history');"
                      "var d=teamchat.drawnBefore;"
                      "for (var i=0;i<d.length;++i) if (d[i].parentElement!==h) ++n;"
                      "return n;})()"))
      << "lines built again for one new line";
  EXPECT_EQ(rebuilds, engine->rebuilds()) << "whole documents built for one new line";
  // And what a line shows still follows its line: a reaction draws it anew.
  const std::string first = eval("teamchat.drawnBefore[0].getAttribute('data-key')");
  eval("teamchat.react('" + first + "', '1f44d'); null");
  EXPECT_TRUE(uitest::waitFor(
      [&] { return textOf("#m" + first + " .reactions").find("+1 1") != std::string::npos; }));
  EXPECT_EQ("false", eval("teamchat.drawnBefore[0].parentElement === $('#history')"));
  EXPECT_EQ("true", eval("teamchat.drawnBefore[1].parentElement === $('#history')"));
}

// A scroll to the top while the page before is still on its way asks for
// nothing more, and paging goes on once that page is in (the refusal is no
// end of the history).
TEST_F(TeamChatWindow, AScrollWhileAPageLoadsKeepsThePagingGoing) {
  const std::string group = openGroup(300);
  if (HasFailure()) return;
  auto loaded = [&] {
    return std::atoi(eval("teamchat.model.lines['" + group + "'].list.length").c_str());
  };
  const size_t mark = chat.server->findEvents({R"("ev":"history-load")"}).size();
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"history-hold"})"));
  const int first = loaded();
  eval("teamchat.conv.older(); null");
  ASSERT_NE("", uitest::waitForEvent(*chat.server, {R"("ev":"history-load")"}, mark));
  eval("teamchat.conv.older(); null");
  EXPECT_EQ("false", eval("!!teamchat.model.lines['" + group + "'].complete"));
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"history-release"})"));
  ASSERT_TRUE(uitest::waitFor([&] { return loaded() >= first + 30; })) << loaded();
  const int second = loaded();
  eval("teamchat.conv.older(); null");
  EXPECT_TRUE(uitest::waitFor([&] { return loaded() > second; })) << loaded();
}

// Compose: Enter sends a two-line message (it reaches the server with its
// line break) pending until the server's answer, then Sent; the contact
// types and reads it ("Seen"); an edit, a reaction and a deletion reach the
// server's store and show; a refused message is marked not sent and goes
// out on Retry; one the server never answers stays pending.
TEST_F(TeamChatWindow, SendEditReactDeleteAndRetryAMessage) {
  ASSERT_TRUE(chat.peers.add(22));
  openSignedIn();
  const std::string bob = openPrivate(22);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(evalTrue("$('#text').focus() !== undefined"));
  eval("$('#text').value = 'first line\\nsecond line'; null");
  uitest::sendKey(m_window, GDK_KEY_Return);
  ASSERT_TRUE(uitest::waitFor([&] { return textOf("#history .msg:last-child .mark") == "Sent"; }))
      << textOf("#history");
  EXPECT_EQ("", eval("$('#text').value"));
  // The line break shows: the two lines one above the other.
  const std::string ts1 = eval("teamchat.model.lines['" + bob + "'].list[0].timestamp");
  std::vector<int> l1 = box(m_window, "#m" + ts1 + " .line"),
                   l2 = box(m_window, "#m" + ts1 + " .line:last-child");
  ASSERT_EQ(4u, l1.size());
  ASSERT_EQ(4u, l2.size());
  EXPECT_GT(l2[1], l1[1]);
  std::string store = chat.server->command(R"({"cmd":"store","chat":")" + bob + R"("})");
  EXPECT_NE(std::string::npos, store.find(R"("text":"first line\nsecond line")")) << store;
  // Bob types, then reads it.
  chat.peers.notify(22, R"({"type":"typing", "timeout":10})", 11);
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#typing").find("is typing") != std::string::npos;
  })) << textOf("#typing");
  const std::string ts = eval("teamchat.model.lines['" + bob + "'].list[0].timestamp");
  chat.peers.withChat(22, 11, [&](UCC::BaseChat* c) { c->setMRS(std::stoull(ts)); });
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#seen").find("Seen by Bob") != std::string::npos;
  })) << textOf("#history");
  screenshot("teamchat-sent.png");

  // Edit, react, delete: each reaches the store and shows.
  eval("teamchat.edit('" + ts + "', 'first line, edited'); null");
  ASSERT_TRUE(uitest::waitFor([&] {
    return chat.server->command(R"({"cmd":"store","chat":")" + bob + R"("})").find("edited") !=
           std::string::npos;
  }));
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#m" + ts + " .edited") == "(edited)"; }))
      << textOf("#history");
  eval("teamchat.react('" + ts + "', '1f44d'); null");
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#m" + ts + " .reactions").find("+1 1") != std::string::npos;
  })) << textOf("#history");
  EXPECT_TRUE(uitest::waitFor([&] {
    return chat.server->command(R"({"cmd":"store","chat":")" + bob + R"("})")
               .find("\"11\":128077") != std::string::npos;
  })) << chat.server->command(R"({"cmd":"store","chat":")" + bob + R"("})");
  eval("teamchat.send('delete me'); null");
  ASSERT_TRUE(uitest::waitFor([&] { return textOf("#history .msg:last-child .mark") == "Sent"; }));
  const std::string ts2 = eval("teamchat.model.lines['" + bob + "'].list[1].timestamp");
  eval("teamchat.remove('" + ts2 + "'); null");
  // Asked first: the question, then Delete.
  ASSERT_TRUE(evalTrue("$('#ask').getAttribute('class') === 'on'"));
  std::string where;
  ASSERT_TRUE(click(m_window, box(m_window, "#ask-yes"), where)) << where;
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#m" + ts2 + " .text") == "This message was deleted";
  })) << textOf("#history");

  // Refused by the server: not sent, then sent on Retry (the refusal waits
  // for that line: a late change of another line is a message too).
  eval("teamchat.settings.sendTimeoutMs = 300; null");
  ASSERT_TRUE(chat.server->commandOk(
      R"({"cmd":"message-error","code":500,"text":"refused","match":"try again"})"));
  eval("teamchat.send('try again'); null");
  EXPECT_TRUE(uitest::waitFor([&] { return textOf(".msg.failed .mark") == "Not sent"; }))
      << textOf("#history");
  screenshot("teamchat-edited.png");
  // The retried line waits as long as any line does.
  eval("teamchat.settings.sendTimeoutMs = 600000; null");
  auto retry = [&] {
    eval("$('.msg.failed').scrollIntoView(false); null");
    return uitest::waitFor(
        [&] { return click(m_window, box(m_window, ".msg.failed .retry"), where); });
  };
  ASSERT_TRUE(retry()) << where;
  // How often the server holds a text, and the history shows it.
  auto stored = [&](const std::string& text) {
    const std::string store = chat.server->command(R"({"cmd":"store","chat":")" + bob + R"("})");
    size_t n = 0;
    for (size_t at = store.find("\"" + text + "\""); at != std::string::npos;
         at = store.find("\"" + text + "\"", at + 1))
      ++n;
    return n;
  };
  auto shown = [&](const std::string& text) {
    return eval("(function(){var n=0,t=document.querySelectorAll('#history .msg .text');"
                "for(var i=0;i<t.length;++i)if(t[i].textContent==='" +
                text + "')++n;return String(n);})()");
  };
  EXPECT_TRUE(uitest::waitFor([&] { return stored("try again") == 1; }));
  ASSERT_TRUE(uitest::waitFor([&] { return textOf("#history .msg:last-child .mark") == "Sent"; }))
      << textOf("#history");
  EXPECT_EQ("1", shown("try again")) << textOf("#history");

  // Answered late (stored, its answer held back): not sent after the
  // time-out, then sent by the late answer, shown once with no Retry left.
  eval("teamchat.settings.sendTimeoutMs = 300; null");
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"message-hold"})"));
  eval("teamchat.send('late line'); null");
  ASSERT_TRUE(uitest::waitFor([&] { return textOf(".msg.failed .text") == "late line"; }))
      << textOf("#history");
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"message-release"})"));
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#history .msg:last-child .text") == "late line" &&
           textOf("#history .msg:last-child .mark") == "Sent";
  })) << textOf("#history");
  EXPECT_EQ("<none>", textOf(".msg.failed")) << textOf("#history");
  EXPECT_EQ("1", shown("late line")) << textOf("#history");
  // Retried while its answer is on its way: the same line waits again and
  // the server gets it once.
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"message-hold"})"));
  eval("teamchat.send('retried late'); null");
  ASSERT_TRUE(uitest::waitFor([&] { return textOf(".msg.failed .text") == "retried late"; }))
      << textOf("#history");
  eval("teamchat.settings.sendTimeoutMs = 600000; null");
  ASSERT_TRUE(retry()) << where;
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#history .msg.pending:last-child .text") == "retried late";
  })) << textOf("#history");
  EXPECT_EQ("<none>", textOf(".msg.failed")) << textOf("#history");
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"message-release"})"));
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#history .msg:last-child .text") == "retried late" &&
           textOf("#history .msg:last-child .mark") == "Sent";
  })) << textOf("#history");
  EXPECT_EQ(1u, stored("retried late"));
  EXPECT_EQ("1", shown("retried late")) << textOf("#history");

  // Unanswered (the server reads the window's link, the newest, and
  // writes nothing more): the line stays pending, "Sending…".
  eval("teamchat.settings.sendTimeoutMs = 600000; null");
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"mute"})"));
  eval("teamchat.send('held line'); null");
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#history .msg:last-child .text") == "held line" &&
           textOf("#history .msg.pending:last-child .mark") == "Sending…";
  })) << textOf("#history");
  screenshot("teamchat-pending.png");
}

// A line's actions without the pointer: arrows move the focus over the
// lines, Enter opens the focused line's actions (Escape closes them), the
// arrows move over them and Enter runs one. Each action of an own line,
// run so, does what its click does.
TEST_F(TeamChatWindow, EachActionOfALineIsReachedByKeyboard) {
  ASSERT_TRUE(chat.peers.add(22));
  openSignedIn();
  const std::string bob = openPrivate(22);
  ASSERT_FALSE(HasFailure());
  chat.peers.say(22, "Bob asks", 11);
  ASSERT_TRUE(uitest::waitFor([&] { return textOf("#history .msg .text") == "Bob asks"; }));
  eval("teamchat.send('keyboard line'); null");
  ASSERT_TRUE(uitest::waitFor([&] { return textOf("#history .msg:last-child .mark") == "Sent"; }));
  const std::string own = eval("$('#history .msg:last-child').getAttribute('data-key')");
  const std::string bobs = eval("$('#history .msg').getAttribute('data-key')");
  auto focusedKey = [&] {
    return eval("(function(){var e=document.activeElement;"
                "while (e && e.getAttribute('data-key')===null) e=e.parentElement;"
                "return e ? e.getAttribute('data-key') : '';})()");
  };
  auto focusedText = [&] {
    return eval("document.activeElement ? document.activeElement.textContent : ''");
  };
  auto key = [&](unsigned k) {
    uitest::sendKey(m_window, k);
    uitest::drain();
  };
  auto store = [&] { return chat.server->command(R"({"cmd":"store","chat":")" + bob + R"("})"); };
  auto clipboard = [] {
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = t ? t : "";
    g_free(t);
    return out;
  };
  // Over the lines: End to the newest, Up to the one before.
  eval("$('#history').focus(); null");
  key(GDK_KEY_End);
  EXPECT_EQ(own, focusedKey());
  key(GDK_KEY_Up);
  EXPECT_EQ(bobs, focusedKey());
  key(GDK_KEY_Down);
  ASSERT_EQ(own, focusedKey());
  // Opened and closed again: the focus back on the line.
  key(GDK_KEY_Return);
  EXPECT_EQ("Reply", focusedText());
  EXPECT_EQ("1", eval("$('#history').querySelectorAll('.msg.open').length"));
  // Shown, the focused one marked.
  EXPECT_TRUE(shows(".msg.open .actions a", 0x1f6fd1, 1, 1));
  screenshot("teamchat-line-actions.png");
  key(GDK_KEY_Escape);
  EXPECT_EQ("0", eval("$('#history').querySelectorAll('.msg.open').length"));
  EXPECT_EQ(own, focusedKey());
  EXPECT_EQ("true", eval("document.activeElement.getAttribute('data-key') !== null"));

  struct Case {
    const char* label;
    std::function<bool()> done;
    const char* after; // what undoes it, as a script
  };
  const Case cases[] = {
      {"Reply",
       [&] {
         return textOf("#reply-text").find("Reply to yourself: keyboard line") !=
                    std::string::npos &&
                eval("document.activeElement === $('#text')") == "true";
       },
       "$('#reply-cancel').postEvent('click'); null"},
      {"+1", [&] { return store().find("\"11\":128077") != std::string::npos; }, "null"},
      {"Copy", [&] { return clipboard() == "keyboard line"; }, "null"},
      {"Edit",
       [&] {
         return eval("$('#text').value") == "keyboard line" &&
                textOf("#reply-text") == "Editing your message";
       },
       "teamchat.cancelCompose(); $('#text').value = ''; null"},
      {"Delete", [&] { return evalTrue("$('#ask').getAttribute('class') === 'on'"); },
       "$('#ask-no').postEvent('click'); null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(uitest::waitFor([&] {
      eval("teamchat.conv.focusLine('" + own + "'); null");
      return focusedKey() == own;
    }));
    key(GDK_KEY_Return);
    ASSERT_EQ("Reply", focusedText());
    for (int i = 0; i < 10 && focusedText() != c.label; ++i)
      key(GDK_KEY_Right);
    ASSERT_EQ(c.label, focusedText());
    key(GDK_KEY_Return);
    EXPECT_TRUE(uitest::waitFor(c.done)) << textOf("#history") << " " << textOf("#reply");
    EXPECT_EQ("0", eval("$('#history').querySelectorAll('.msg.open').length"));
    eval(c.after);
  }
  // The reaction drew the line again; it shows, and does not mark the
  // line edited.
  EXPECT_TRUE(uitest::waitFor(
      [&] { return textOf("#m" + own + " .reactions").find("+1 1") != std::string::npos; }));
  EXPECT_EQ("<none>", textOf("#m" + own + " .edited"));
  // Shift+F10 opens the actions as Enter does; Left goes back.
  eval("teamchat.conv.focusLine('" + own + "'); null");
  key(GDK_KEY_Menu);
  EXPECT_EQ("Reply", focusedText());
  key(GDK_KEY_Right);
  key(GDK_KEY_Left);
  EXPECT_EQ("Reply", focusedText());
  key(GDK_KEY_Escape);
  EXPECT_EQ(own, focusedKey());
}

// A line that has the keys and is drawn again (the contact's read mark, a
// reaction) keeps them and its "current" mark: the arrows go on from it,
// not from the newest line, and an open line's focused action stays
// focused.
TEST_F(TeamChatWindow, AFocusedLineDrawnAgainKeepsTheKeys) {
  ASSERT_TRUE(chat.peers.add(22));
  openSignedIn();
  const std::string bob = openPrivate(22);
  ASSERT_FALSE(HasFailure());
  chat.peers.say(22, "Bob one", 11);
  ASSERT_TRUE(
      uitest::waitFor([&] { return textOf("#history .msg:last-child .text") == "Bob one"; }));
  eval("teamchat.send('own two'); null");
  ASSERT_TRUE(uitest::waitFor([&] { return textOf("#history .msg:last-child .mark") == "Sent"; }));
  const std::string own = eval("$('#history .msg:last-child').getAttribute('data-key')");
  for (const char* text : {"Bob three", "Bob four"}) {
    chat.peers.say(22, text, 11);
    ASSERT_TRUE(uitest::waitFor([&] { return textOf("#history .msg:last-child .text") == text; }));
  }
  auto keyOfText = [&](const std::string& text) {
    return eval("(function(){var l=$('#history').querySelectorAll('.msg');"
                "for (var i=0;i<l.length;++i) if (l[i].querySelector('.text') && "
                "l[i].querySelector('.text').textContent==='" +
                text + "') return l[i].getAttribute('data-key'); return '';})()");
  };
  const std::string one = keyOfText("Bob one"), three = keyOfText("Bob three");
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(three.empty());
  auto focusedKey = [&] {
    return eval("(function(){var e=document.activeElement;"
                "while (e && e.getAttribute('data-key')===null) e=e.parentElement;"
                "return e ? e.getAttribute('data-key') : '';})()");
  };
  auto marked = [&] {
    return eval("(function(){var l=$('#history').querySelectorAll('.current');"
                "return l.length===1 && l[0]===document.activeElement;})()");
  };
  auto key = [&](unsigned k) {
    uitest::sendKey(m_window, k);
    uitest::drain();
  };
  auto store = [&] { return chat.server->command(R"({"cmd":"store","chat":")" + bob + R"("})"); };
  // The own line reached by keys: Home, then Down.
  auto toOwn = [&] {
    eval("$('#history').focus(); null");
    key(GDK_KEY_Home);
    key(GDK_KEY_Down);
    ASSERT_EQ(own, focusedKey());
  };
  struct Case {
    const char* label;
    bool menu; // the line's actions open, "Copy" focused
    std::function<void()> redraw;
    std::function<bool()> drawn;
  };
  const Case cases[] = {
      {"read mark", false,
       [&] { chat.peers.withChat(22, 11, [&](UCC::BaseChat* c) { c->setMRS(std::stoull(own)); }); },
       [&] { return textOf("#m" + own + " .mark") == "Seen"; }},
      {"reaction", false, [&] { eval("teamchat.react('" + own + "', '1f44d'); null"); },
       [&] { return textOf("#m" + own + " .reactions").find("+1 1") != std::string::npos; }},
      {"reaction under the open actions", true,
       [&] { eval("teamchat.react('" + own + "', '2764'); null"); },
       [&] {
         return textOf("#m" + own + " .reactions").find("\u2665 1") != std::string::npos &&
                store().find("\"11\":10084") != std::string::npos;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    toOwn();
    if (c.menu) {
      key(GDK_KEY_Return);
      for (int i = 0; i < 10 && eval("document.activeElement.textContent") != "Copy"; ++i)
        key(GDK_KEY_Right);
      ASSERT_EQ("Copy", eval("document.activeElement.textContent"));
    }
    eval("teamchat.before = $('#m" + own + "'); null");
    c.redraw();
    ASSERT_TRUE(uitest::waitFor([&] {
      return c.drawn() && evalTrue("teamchat.before !== $('#m" + own + "')");
    })) << textOf("#history");
    uitest::drain();
    EXPECT_EQ(own, focusedKey());
    EXPECT_EQ("true", marked());
    if (c.menu) {
      EXPECT_EQ("Copy", eval("document.activeElement.textContent"));
      EXPECT_EQ("1", eval("$('#history').querySelectorAll('.msg.open').length"));
      key(GDK_KEY_Escape);
      EXPECT_EQ(own, focusedKey());
    }
    key(GDK_KEY_Down);
    EXPECT_EQ(three, focusedKey());
    toOwn();
    key(GDK_KEY_Up);
    EXPECT_EQ(one, focusedKey());
  }
}

// Attach: the file dialog, the upload through the storage service while
// the file line shows its progress, then Download into the save folder.
// The stored file and the one saved match the original (12 MiB: more than
// the loopback socket's buffers take at once) by SHA-256.
TEST_F(TeamChatWindow, AnAttachmentGoesUpAndComesBackDownByDigest) {
  traytest::TrayFileStorage storage;
  ASSERT_TRUE(storage.adaptor);
  testsupport::TempDir files, saves;
  setting(u"file_save_folder", value(saves.path().c_str()));
  ASSERT_TRUE(chat.peers.add(22));
  openSignedIn();
  const std::string bob = openPrivate(22);
  // A word first: the chat is open on the server, so the file message goes
  // out at once and its commit follows the upload.
  eval("teamchat.send('a report follows'); null");
  ASSERT_TRUE(uitest::waitFor([&] { return textOf("#history .msg:last-child .mark") == "Sent"; }));
  const std::string path = files.file("report.bin");
  {
    std::ofstream out(path, std::ios::binary);
    uint32_t x = 2463534242u;
    for (int i = 0; i < (12 << 20) / 4; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      out.write(reinterpret_cast<const char*>(&x), 4);
    }
  }
  const std::string digest = StorageTest::fileSha256(path);
  ASSERT_EQ(64u, digest.size());
  // Attach, and the file chosen in its dialog (left open: the caller
  // answers it).
  auto choose = [&](const std::string& file) -> GtkWidget* {
    press("#attach");
    GtkWidget* found = nullptr;
    EXPECT_TRUE(uitest::waitFor([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
            std::string(gtk_window_get_title(GTK_WINDOW(l->data))) == "Attach a file")
          found = GTK_WIDGET(l->data);
      g_list_free(all);
      return found != nullptr;
    }));
    if (!found) return nullptr;
    EXPECT_TRUE(uitest::waitFor([&] {
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(found), file.c_str());
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(found));
      const bool ok = chosen && file == chosen;
      g_free(chosen);
      return ok;
    }));
    return found;
  };
  GtkWidget* dialog = choose(path);
  ASSERT_TRUE(dialog);
  // The storage service takes the body slowly (the client sends as fast as
  // it is taken): the line shows the upload under way, with its share and
  // Cancel, for the picture.
  ASSERT_TRUE(storage.peer.ok(R"({"cmd":"pace","bytesPerSecond":1048576})"));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The file line: its name, its upload going up, then (uploaded) its
  // size and Download.
  ASSERT_TRUE(uitest::waitFor([&] {
    return textOf("#history .msg:last-child .fname") == "report.bin";
  })) << textOf("#history");
  int shown = -1;
  EXPECT_TRUE(waitFor(
      [&] {
        const std::string t = textOf("#history .msg:last-child .file");
        const size_t at = t.find("Uploading ");
        if (at == std::string::npos) return false;
        shown = std::atoi(t.c_str() + at + 10);
        return shown >= 40 && shown <= 80 && t.find("Cancel") != std::string::npos;
      },
      3))
      << textOf("#history .msg:last-child .file");
  screenshot("teamchat-upload.png");
  ASSERT_TRUE(storage.peer.ok(R"({"cmd":"pace","bytesPerSecond":0})"));
  ASSERT_TRUE(
      waitFor([&] { return textOf("#history .msg:last-child .file .get") == "Download"; }, 3))
      << textOf("#history");
  EXPECT_NE(std::string::npos, textOf("#history .msg:last-child .file").find("12 MB"))
      << textOf("#history .msg:last-child .file");
  ASSERT_EQ(1u, storage.peer.count("uploads"));
  const std::string up = storage.peer.upload(0);
  EXPECT_EQ(digest, StorageTest::StoragePeer::field(up, "sha1")) << up;
  const std::string sid = StorageTest::StoragePeer::field(up, "fileSid");
  ASSERT_FALSE(sid.empty()) << up;
  // Bob gets the file message with the stored file's id.
  EXPECT_TRUE(uitest::waitFor([&] {
    return chat.server->command(R"({"cmd":"store","chat":")" + bob + R"("})").find(sid) !=
           std::string::npos;
  }));
  screenshot("teamchat-file.png");
  press("#history .msg:last-child .file .get");
  EXPECT_TRUE(waitFor([&] { return textOf("#history .msg:last-child .file .get") == "Saved"; }, 3))
      << textOf("#history") << " notice: " << textOf("#notice") << " "
      << eval("JSON.stringify(teamchat.model.transfers)") << " "
      << eval("JSON.stringify(teamchat.model.lines['" + bob + "'].list.slice(-1))");
  std::string sidDir = sid;
  sidDir.erase(std::remove_if(sidDir.begin(), sidDir.end(),
                              [](char c) {
                                return !std::isalnum(static_cast<unsigned char>(c)) && c != '_' &&
                                       c != '-';
                              }),
               sidDir.end());
  const std::string saved = saves.path() + "/" + sidDir + "/report.bin";
  EXPECT_EQ(digest, StorageTest::fileSha256(saved)) << saved;
  EXPECT_NE(std::string::npos, textOf("#notice").find(saved)) << textOf("#notice");

  // An upload the storage service refuses: its line says so, and offers
  // no Download (neither its box nor its actions).
  ASSERT_TRUE(storage.peer.ok(R"({"cmd":"answer","mode":"status","status":500})"));
  const std::string refused = files.file("refused.txt");
  std::ofstream(refused) << "never stored";
  GtkWidget* again = choose(refused);
  ASSERT_TRUE(again);
  gtk_dialog_response(GTK_DIALOG(again), GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(waitFor(
      [&] {
        return textOf("#history .msg:last-child .fname") == "refused.txt" &&
               textOf("#history .msg:last-child .file .get") == "Upload failed";
      },
      3))
      << textOf("#history .msg:last-child");
  EXPECT_EQ(std::string::npos, textOf("#history .msg:last-child .actions").find("Download"))
      << textOf("#history .msg:last-child .actions");
  screenshot("teamchat-upload-failed.png");
}

// A transfer's progress comes as one event per written chunk: its line is
// drawn a few times a second at most (a draw builds the line again), its
// share never goes back (a late event of an earlier chunk), and its last
// share, 100 %, is drawn before the transfer's end.
TEST_F(TeamChatWindow, ATransfersProgressIsDrawnAtABoundedRateAndEndsFull) {
  openSignedIn();
  openPrivate(22);
  const std::string ts = "00000000000000000099";
  eval("(function(){var jid=teamchat.model.open; var m={jid:jid,timestamp:'" + ts +
       "',seconds:'0',file:true,self:true,message:'',"
       "data:JSON.stringify({files:[{name:'big.bin',size:1048576}]})};"
       "teamchat.conv.put(jid,m); teamchat.model.transfers.t1={id:'t1',jid:jid,timestamp:'" +
       ts +
       "',progress:0,total:0,kind:'up'}; teamchat.drawn=[]; var d=teamchat.conv.drawNow;"
       "teamchat.conv.drawNow=function(e){d(e); var f=$('#m" +
       ts +
       " .file'); teamchat.drawn.push(f?f.textContent:'');};"
       "teamchat.conv.draw(true);})(); null");
  ASSERT_TRUE(uitest::waitFor([&] { return textOf("#m" + ts + " .fname") == "big.bin"; }))
      << textOf("#history");
  auto progress = [&](int kilobytes) {
    eval("teamchat.handle('presence.file.upload.progress', {id:'t1', progress_size:{kilobytes:" +
         std::to_string(kilobytes) + "}, total_size:{kilobytes:1024}}); null");
    uitest::drain();
  };
  eval("teamchat.drawn=[]; null");
  const auto began = std::chrono::steady_clock::now();
  for (int chunk = 1; chunk < 256; ++chunk) {
    progress(chunk * 4);
    // A late event of an earlier chunk.
    if (chunk % 50 == 0) progress(chunk * 4 - 100);
  }
  progress(1024);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(uitest::waitFor([&] {
    return textOf("#m" + ts + " .file").find("Uploading 100 %") != std::string::npos;
  })) << textOf("#m" + ts + " .file");
  const int draws = std::atoi(eval("teamchat.drawn.length").c_str());
  // At most one draw a quarter second, the last share's own, and a few
  // for other causes.
  EXPECT_LE(draws, static_cast<int>(ms / 250) + 4) << draws << " draws in " << ms << " ms";
  EXPECT_GE(draws, 1);
  std::vector<int> shares;
  for (int i = 0; i < draws; ++i) {
    const std::string t = eval("teamchat.drawn[" + std::to_string(i) + "]");
    const size_t at = t.find("Uploading ");
    if (at != std::string::npos) shares.push_back(std::atoi(t.c_str() + at + 10));
  }
  ASSERT_FALSE(shares.empty());
  for (size_t i = 1; i < shares.size(); ++i)
    EXPECT_LE(shares[i - 1], shares[i]) << "drawn share " << i;
  EXPECT_EQ(100, shares.back());
  // Its end draws the line at once: its Download.
  eval("teamchat.handle('presence.file.uploaded', {id:'t1'}); null");
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#m" + ts + " .file .get") == "Download"; }))
      << textOf("#m" + ts + " .file");
}

// A notice (a failure, a confirmation) hides no control: it takes the
// header's free middle, and where the header has no room (a long status
// text) the conversation's foot, above the compose row.
TEST_F(TeamChatWindow, TheNoticeHidesNoControl) {
  openSignedIn();
  openPrivate(22);
  const char* controls[] = {"#status-button", "#link",           "#tab-chats",   "#tab-contacts",
                            "#search",        "#mark-read",      "#back",        "#conv-title",
                            "#start-call",    "#members-button", "#find-button", "#fav-button",
                            "#mute-button",   "#text",           "#send",        "#attach",
                            "#chats .row"};
  auto hidesNothing = [&](const std::string& when) {
    SCOPED_TRACE(when);
    eval("teamchat.handle('contacts.blocked.failed', {}); null");
    std::vector<int> n;
    ASSERT_TRUE(uitest::waitFor([&] {
      n = box(m_window, "#notice");
      return n.size() == 4 && n[2] > 0 && n[3] > 0;
    }));
    EXPECT_EQ("Blocking failed", textOf("#notice"));
    for (const char* c : controls) {
      const std::vector<int> b = box(m_window, c);
      if (b.size() != 4 || b[2] <= 0 || b[3] <= 0) continue;
      const bool apart =
          n[0] + n[2] <= b[0] || b[0] + b[2] <= n[0] || n[1] + n[3] <= b[1] || b[1] + b[3] <= n[1];
      EXPECT_TRUE(apart) << c << " under the notice: notice " << n[0] << "," << n[1] << " " << n[2]
                         << "x" << n[3] << ", control " << b[0] << "," << b[1] << " " << b[2] << "x"
                         << b[3];
    }
    // Inside the window.
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
    EXPECT_LE(n[0] + n[2], w);
    EXPECT_LE(n[1] + n[3], h);
  };
  // (At its full width: the window is laid out at its size by now.)
  ASSERT_TRUE(uitest::waitFor([&] {
    const std::vector<int> h = box(m_window, "#header");
    return h.size() == 4 && h[2] >= 900;
  }));
  hidesNothing("the header's middle");
  screenshot("teamchat-notice.png");
  eval("teamchat.handle('presence.online_status.update', {code:1, text:'Out at the customer site "
       "until Thursday afternoon, back on Friday morning'}); null");
  hidesNothing("the conversation's foot");
  screenshot("teamchat-notice-foot.png");
}

// A chat call and a personal invitation each show the banner; its Join and
// Decline answer the server and the banner goes.
TEST_F(TeamChatWindow, TheCallBannerAndInvitationsAnswerTheServer) {
  ASSERT_TRUE(chat.peers.add(22));
  openSignedIn();
  openPrivate(22);
  // What answers the banner: the call's state as the chat model tells the
  // chat's members (Bob hears it), or the invitation's answer on the server.
  auto callStates = [&] {
    std::vector<std::string> out;
    for (const std::string& n : chat.peers[22].ev->with("notification "))
      if (n.find("call_state") != std::string::npos) out.push_back(n);
    return out;
  };
  struct Case {
    const char* what;
    std::string start;  // the server's command
    const char* banner; // what the banner says
    const char* button;
    bool invitation;
  };
  const Case cases[] = {
      {"a call, declined", R"({"cmd":"bot-call","uid":22,"to":11,"uuid":"call-one"})",
       "Bob Builder started a meeting", "#banner-decline", false},
      {"a call, joined", R"({"cmd":"bot-call","uid":22,"to":11,"uuid":"call-two"})",
       "Bob Builder started a meeting", "#banner-join", false},
      {"an invitation, declined",
       R"({"cmd":"bot-invite","uid":22,"to":11,"id":"inv-one","data":"{\"online_id\":\"771\"}"})",
       "Bob Builder invites you to a meeting", "#banner-decline", true},
      {"an invitation, accepted",
       R"({"cmd":"bot-invite","uid":22,"to":11,"id":"inv-two","data":"{\"online_id\":\"772\"}"})",
       "Bob Builder invites you to a meeting", "#banner-join", true},
  };
  std::vector<std::string> answers, states;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(chat.server->commandOk(c.start));
    ASSERT_TRUE(uitest::waitFor([&] { return textOf("#banner-text") == c.banner; }))
        << textOf("#banner-text");
    EXPECT_TRUE(shows("#banner-join", 0x2e9d4a, 2, 2));
    EXPECT_TRUE(shows("#banner-decline", 0xd23c3c, 2, 2));
    if (&c == &cases[0]) screenshot("teamchat-call-banner.png");
    if (&c == &cases[2]) screenshot("teamchat-invitation.png");
    const size_t mark = chat.server->eventCount();
    const size_t heard = callStates().size();
    press(c.button);
    if (c.invitation) {
      const std::string answer =
          uitest::waitForEvent(*chat.server, {"\"ev\":\"personal\"", "\"from\":\"11\""}, mark);
      EXPECT_FALSE(answer.empty()) << ::testing::PrintToString(chat.server->events());
      if (!answer.empty()) answers.push_back(answer);
    } else {
      EXPECT_TRUE(uitest::waitFor([&] { return callStates().size() > heard; }))
          << ::testing::PrintToString(chat.peers[22].ev->with("notification "));
      if (callStates().size() > heard) states.push_back(callStates().back());
    }
    EXPECT_TRUE(
        uitest::waitFor([&] { return !evalTrue("$('#banner').getAttribute('class') === 'on'"); }));
  }
  // Declined and accepted differ, for the call and for the invitation.
  ASSERT_EQ(2u, states.size());
  EXPECT_NE(states[0].substr(states[0].find("\"state\"")),
            states[1].substr(states[1].find("\"state\"")))
      << states[0] << "\n"
      << states[1];
  ASSERT_EQ(2u, answers.size());
  EXPECT_NE(StorageTest::StoragePeer::field(answers[0], "status"),
            StorageTest::StoragePeer::field(answers[1], "status"))
      << answers[0] << "\n"
      << answers[1];
}

// Joining a chat's call starts the meeting of the call, and the meeting's
// session id reaches the chat's call on the server once the session has
// started; leaving the meeting leaves the call once (Bob hears it) and the
// banner offers Join again.
TEST_F(TeamChatWindow, JoiningAChatsCallHandsItTheSessionAndLeavingLeavesItOnce) {
  ASSERT_TRUE(chat.peers.add(22));
  openSignedIn();
  const std::string jid = openPrivate(22);
  // The session starts the scripts make, kept instead of made.
  trayEval(uR"JS((function () {
      var n0 = view.app.native, n1 = {};
      for (var k in n0) n1[k] = n0[k];
      n1.startMeetingSession = function (p) { view.app.SESSIONS.push(JSON.stringify(p)); return true; };
      view.app.SESSIONS = [];
      view.app.native = n1;
    })(); null)JS");
  auto hex = [](const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  // The session attribute packets (the call id) and the call state
  // notifications the window's user sends, from `mark` on.
  auto packets = [&](int type, const std::string& holding, size_t mark) {
    return chat.server
        ->findEvents({"\"ev\":\"packet\"", "\"type\":" + std::to_string(type) + ",", hex(holding)},
                     mark)
        .size();
  };
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"bot-call","uid":22,"to":11,"uuid":"call-sid"})"));
  ASSERT_TRUE(uitest::waitFor([&] {
    return textOf("#banner-text") == "Bob Builder started a meeting";
  })) << textOf("#banner-text");
  const std::string meeting = eval("(function(){var c=teamchat.model.calls['" + jid +
                                   "'];return String(c.online_id||c.access_code||'');})()");
  // (A click aimed at the narrow layout's banner button would land in the
  // wide layout's chat list.)
  ASSERT_TRUE(atFullSize()) << gtk_widget_get_allocated_width(m_window);
  // A join that starts no meeting (the check before meetings says no)
  // binds nothing: the call is left again, Join is offered again, and a
  // session started next, from elsewhere, is not this chat's call.
  {
    const size_t before = chat.server->eventCount();
    trayEval(u"view.app.KEPT = view.app.checkBeforeMeeting; view.app.REFUSED = 0;"
             u" view.app.checkBeforeMeeting = function () { ++view.app.REFUSED;"
             u" return UIPromise.resolve(false); }; null");
    press("#banner-join");
    ASSERT_TRUE(uitest::waitFor([&] { return trayEval(u"view.app.REFUSED") == "1"; }))
        << trayEval(u"view.app.REFUSED");
    EXPECT_TRUE(uitest::waitFor([&] { return packets(19, R"("state":"LEAVE")", before) == 1; }))
        << ::testing::PrintToString(chat.server->findEvents({"\"type\":19,"}, before));
    EXPECT_TRUE(
        uitest::waitFor([&] { return evalTrue("$('#banner').getAttribute('class') === 'on'"); }));
    trayEval(u"view.app.checkBeforeMeeting = view.app.KEPT;"
             u" view.app.dispatch('session.started', {sessionId: 4242, conferenceId: 4});"
             u" view.app.leaveMeeting(); null");
    EXPECT_EQ("0", trayEval(u"view.app.SESSIONS.length"));
  }
  // The camera check first: this machine has none, and says so; with one
  // (the handler's answer and its first picture stood in for), the check
  // says the camera works and joining ends it.
  press("#banner-camera");
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#notice") == "No camera found"; }))
      << textOf("#notice");
  EXPECT_EQ("Check camera", textOf("#banner-camera"));
  trayEval(u"view.app.CAMERA = []; view.presenceStartVideoPreview = function () {"
           u" view.app.CAMERA.push('start'); return true; }; view.presenceStopVideoPreview ="
           u" function () { view.app.CAMERA.push('stop'); return true; }; null");
  press("#banner-camera");
  ASSERT_TRUE(uitest::waitFor([&] { return textOf("#banner-camera") == u8"Checking the camera…"; }))
      << textOf("#banner-camera");
  eval("teamchat.handle('presence.video.self.started', {width: 640, height: 480}); null");
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#notice") == u8"The camera works (640 × 480)";
  })) << textOf("#notice");
  EXPECT_EQ("Stop camera check", textOf("#banner-camera"));
  screenshot("teamchat-camera-check.png");
  press("#banner-join");
  EXPECT_TRUE(uitest::waitFor([&] {
    return trayEval(u"JSON.stringify(view.app.CAMERA)") == R"(["start","stop"])";
  })) << trayEval(u"JSON.stringify(view.app.CAMERA)");
  EXPECT_EQ("Check camera", textOf("#banner-camera"));
  ASSERT_TRUE(uitest::waitFor([&] { return trayEval(u"view.app.SESSIONS.length") == "1"; }))
      << trayEval(u"view.app.SESSIONS.length");
  EXPECT_NE(std::string::npos,
            trayEval(u"view.app.SESSIONS[0]").find("\"meetingId\":\"" + meeting + "\""))
      << trayEval(u"view.app.SESSIONS[0]") << " " << meeting;
  EXPECT_EQ("connecting", trayEval(u"view.app.session.state"));
  const size_t joined = chat.server->eventCount();
  trayEval(u"view.app.dispatch('session.started', {sessionId: 90817, conferenceId: 5}); null");
  EXPECT_TRUE(uitest::waitFor([&] { return packets(9, "90817", joined) == 1; }))
      << ::testing::PrintToString(chat.server->findEvents({"\"type\":9,"}));
  // The user leaves: the call is left (the state to Bob, the call id
  // emptied), once, however often the meeting then says it is over.
  const size_t started = chat.server->eventCount();
  trayEval(u"view.app.leaveMeeting(); null");
  ASSERT_TRUE(uitest::waitFor([&] { return packets(19, "call_state", started) == 1; }))
      << ::testing::PrintToString(chat.server->findEvents({"\"type\":19,"}, started));
  EXPECT_TRUE(uitest::waitFor([&] {
    return chat.server->findEvents({"\"ev\":\"packet\"", "\"type\":9,"}, started).size() == 1;
  })) << ::testing::PrintToString(chat.server->findEvents({"\"type\":9,"}));
  EXPECT_TRUE(
      uitest::waitFor([&] { return evalTrue("$('#banner').getAttribute('class') === 'on'"); }));
  EXPECT_EQ("Bob Builder started a meeting", textOf("#banner-text"));
  trayEval(u"view.app.dispatch('session.ended', {}); view.app.leaveMeeting(); null");
  // (Anything sent after these comes after what they would have sent.)
  const size_t left = chat.server->eventCount();
  eval("view.parameters.app.presence('presenceSendMessage', ['" + jid +
       "', 'after the call', null]); null");
  ASSERT_TRUE(uitest::waitFor([&] {
    return !chat.server->findEvents({"\"ev\":\"packet\"", hex("after the call")}, left).empty();
  })) << ::testing::PrintToString(chat.server->events());
  EXPECT_EQ(1u, packets(19, "call_state", started));
  EXPECT_EQ(1u, chat.server->findEvents({"\"ev\":\"packet\"", "\"type\":9,"}, started).size())
      << ::testing::PrintToString(chat.server->findEvents({"\"type\":9,"}));
  // The session of the meeting from elsewhere never reached the chat.
  EXPECT_EQ(0u, packets(9, "4242", 0));
}

// Search in a chat: Ctrl+F, the text, Enter; the hits list the lines that
// hold it, and a hit opens its place in the conversation; Escape closes
// the search.
TEST_F(TeamChatWindow, SearchInAChatFindsALineAndOpensItsPlace) {
  const std::string group = openGroup(300);
  if (HasFailure()) return;
  eval("$('#text').focus(); null");
  uitest::sendKey(m_window, GDK_KEY_f, GDK_CONTROL_MASK);
  uitest::drain();
  ASSERT_TRUE(evalTrue("$('#find').getAttribute('class') === 'on'"));
  ASSERT_TRUE(evalTrue("document.activeElement === $('#find-text')"));
  eval("$('#find-text').value = 'line 42'; null");
  const size_t mark = chat.server->eventCount();
  uitest::sendKey(m_window, GDK_KEY_Return);
  EXPECT_FALSE(chat.server->waitEvent("\"ev\":\"search\"", std::chrono::seconds(10), mark).empty());
  ASSERT_TRUE(uitest::waitFor([&] {
    return textOf("#find-results .hit").find("Kite line 42") != std::string::npos;
  })) << textOf("#find-results");
  EXPECT_EQ("1", eval("$('#find-results').querySelectorAll('.hit').length"))
      << textOf("#find-results");
  screenshot("teamchat-search.png");
  press("#find-results .hit");
  // Its place: the line in the conversation, in view.
  ASSERT_TRUE(uitest::waitFor([&] {
    return evalTrue("(function(){var l = $('#history').querySelectorAll('.msg .text');"
                    "for (var i = 0; i < l.length; ++i) if (l[i].textContent === 'Kite line 42') {"
                    " var b = l[i].parentElement.box(), h = $('#history').box();"
                    " return b[1] >= h[1] - 1 && b[1] < h[1] + h[3]; } return false;})()");
  })) << textOf("#history");
  // A full page of hits (100 of the 300 lines) offers more; More results
  // brings the next page of older ones.
  auto hits = [&] {
    return std::atoi(eval("$('#find-results').querySelectorAll('.hit').length").c_str());
  };
  eval("$('#find-text').focus(); $('#find-text').value = 'Kite line'; null");
  uitest::sendKey(m_window, GDK_KEY_Return);
  ASSERT_TRUE(uitest::waitFor([&] { return textOf("#find-more") == "More results"; }))
      << hits() << " " << textOf("#find-more");
  EXPECT_EQ(101, hits()) << "100 hits and More results";
  press("#find-more");
  EXPECT_TRUE(uitest::waitFor([&] { return hits() >= 200; })) << hits();
  EXPECT_NE(std::string::npos, textOf("#find-results").find("Kite line 101"));
  uitest::sendKey(m_window, GDK_KEY_Escape);
  EXPECT_TRUE(
      uitest::waitFor([&] { return !evalTrue("$('#find').getAttribute('class') === 'on'"); }));
}

// A new group from the contacts tab: its title and its members by name
// reach the server, and it opens; a name nobody has is said so and makes
// nothing.
TEST_F(TeamChatWindow, ANewGroupWithItsTitleAndMembersIsMadeAndOpens) {
  openSignedIn();
  eval("teamchat.showTab('contacts'); null");
  ASSERT_TRUE(shows("#group-create", 0xe8eef7));
  // (Names are looked up in the directory, once it is there.)
  ASSERT_TRUE(
      uitest::waitFor([&] { return textOf("#user-33").find("Carol") != std::string::npos; }));
  eval("$('#group-title').value = 'Launch crew'; $('#group-members').value = 'Bob, Nobody Here'; "
       "null");
  const size_t mark = chat.server->eventCount();
  press("#group-create");
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#notice") == "No such user: Nobody Here"; }))
      << textOf("#notice");
  eval("$('#group-members').focus(); $('#group-members').value = 'Bob, Carol'; null");
  uitest::sendKey(m_window, GDK_KEY_Return);
  const std::string room = chat.server->waitEvent(R"("ev":"room")", std::chrono::seconds(10), mark);
  ASSERT_FALSE(room.empty());
  EXPECT_EQ("Launch crew", testsupport::DPServer::field(room, "subject")) << room;
  for (const char* uid : {"11", "22", "33"})
    EXPECT_NE(std::string::npos, room.find(std::string("\"") + uid + "\"")) << room;
  const std::string jid = testsupport::DPServer::field(room, "chat");
  EXPECT_TRUE(uitest::waitFor([&] { return eval("teamchat.model.open") == jid; }))
      << eval("teamchat.model.open") << " " << room;
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#conv-title") == "Launch crew"; }))
      << textOf("#conv-title");
  EXPECT_EQ("", eval("$('#group-members').value"));
}

// The members of a group chat: the panel lists each member with a status
// dot and offers Remove for the others; Remove takes one out on the
// server, adding by name puts one in, and the list follows.
TEST_F(TeamChatWindow, TheMembersPanelListsAddsAndRemoves) {
  const std::string cid = kGroup;
  openGroup(3);
  if (HasFailure()) return;
  press("#members-button");
  ASSERT_TRUE(uitest::waitFor([&] {
    const std::vector<int> b = box(m_window, "#members");
    return b.size() == 4 && b[2] > 0;
  })) << "the panel is not shown: #conv is \""
      << eval("$('#conv').getAttribute('class')") << "\"";
  ASSERT_TRUE(uitest::waitFor([&] {
    const std::string t = textOf("#members");
    return t.find("Ann Example") != std::string::npos &&
           t.find("Bob Builder") != std::string::npos &&
           t.find("Carol Singer") != std::string::npos;
  })) << textOf("#members");
  EXPECT_EQ("3", eval("$('#members').querySelectorAll('.member .dot').length"));
  const std::string shown = textOf("#members");
  const size_t first = shown.find("Remove");
  EXPECT_NE(std::string::npos, first) << shown;
  EXPECT_NE(std::string::npos, shown.find("Remove", first + 1)) << shown;
  EXPECT_EQ(std::string::npos, shown.find("Remove", shown.find("Remove", first + 1) + 1)) << shown;
  screenshot("teamchat-members.png");
  // The server's group after `mark`: with or without the user.
  auto roomHas = [&](size_t mark, const std::string& uid, bool in) {
    return !uitest::waitForEvent(*chat.server, {"\"ev\":\"room-change\"", cid}, mark,
                                 [&](const std::string& e) {
                                   return (e.find("\"" + uid + "\"") != std::string::npos) == in;
                                 })
                .empty();
  };
  // Remove Carol: the Remove of her row.
  const std::string row = eval(
      "(function(){var r = $('#members').querySelectorAll('.member'); for (var i = 0; i < "
      "r.length; ++i) if (r[i].textContent.indexOf('Carol Singer') >= 0) return String(i + 2); "
      "return '';})()");
  ASSERT_FALSE(row.empty()) << textOf("#members");
  size_t mark = chat.server->eventCount();
  press("#members .member:nth-child(" + row + ") .act");
  EXPECT_TRUE(roomHas(mark, "33", false)) << ::testing::PrintToString(chat.server->events());
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#members").find("Carol Singer") == std::string::npos;
  })) << textOf("#members");
  // Add Dan by name.
  mark = chat.server->eventCount();
  eval("(function(){var i = $('#members input'); i.focus(); i.value = 'Dan';})(); null");
  uitest::sendKey(m_window, GDK_KEY_Return);
  EXPECT_TRUE(roomHas(mark, "44", true)) << ::testing::PrintToString(chat.server->events());
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#members").find("Dan Busy") != std::string::npos;
  })) << textOf("#members");
  EXPECT_EQ("", eval("$('#add-member').value")) << "an added name leaves the field";
  // Rename takes the title field's words: without new ones it says so and
  // changes nothing; typed, they stay while the panel is drawn again (Dan
  // removed), and Rename renames the group on the server.
  EXPECT_EQ("Project Kite", eval("$('#rename-title').value"));
  press("#rename");
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#notice") == "Type the new title first"; }))
      << textOf("#notice");
  eval("$('#rename-title').value = 'Kite crew'; null");
  const std::string dan =
      eval("(function(){var r = $('#members').querySelectorAll('.member'); for (var i = 0; i < "
           "r.length; ++i) if (r[i].textContent.indexOf('Dan Busy') >= 0) return String(i + 2); "
           "return '';})()");
  ASSERT_FALSE(dan.empty()) << textOf("#members");
  press("#members .member:nth-child(" + dan + ") .act");
  ASSERT_TRUE(uitest::waitFor([&] {
    return textOf("#members").find("Dan Busy") == std::string::npos;
  })) << textOf("#members");
  EXPECT_EQ("Kite crew", eval("$('#rename-title').value"));
  mark = chat.server->eventCount();
  press("#rename");
  EXPECT_FALSE(uitest::waitForEvent(*chat.server, {"\"ev\":\"room-change\"", cid}, mark,
                                    [&](const std::string& e) {
                                      return e.find("\"subject\":\"Kite crew\"") !=
                                             std::string::npos;
                                    })
                   .empty())
      << ::testing::PrintToString(chat.server->events());
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#conv-title") == "Kite crew"; }))
      << textOf("#conv-title");
}

// A line with a link preview shows it as a card with the page's title and
// description (a click opens the page); with previews turned off, none.
TEST_F(TeamChatWindow, ALinkPreviewShowsAsACardUnlessTurnedOff) {
  ASSERT_TRUE(chat.peers.add(22));
  openSignedIn();
  const std::string bob = openPrivate(22);
  struct Case {
    bool shown;
    const char* text;
  };
  // (The first one's link is longer than the chat's row.)
  const Case cases[] = {{true, "see https://kite.example/plan/2027/every-milestone-and-its-owner"},
                        {false, "and https://kite.example/two"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    setting(u"show_link_previews", value(c.shown));
    chat.peers.withChat(22, 11, [&](UCC::BaseChat* ch) {
      UCC::ChatMessage m;
      m.text = c.text;
      m.linkPreview = R"({"urls":[{"url":"https://kite.example/plan","title":"Kite project plan",)"
                      R"("description":"Milestones and owners","img":""}]})";
      ch->sendMessage(m);
    });
    ASSERT_TRUE(uitest::waitFor([&] { return textOf("#history .msg:last-child .text") == c.text; }))
        << textOf("#history");
    if (c.shown) {
      EXPECT_EQ("Kite project plan", textOf("#history .msg:last-child .card .ctitle"));
      EXPECT_EQ("Milestones and owners", textOf("#history .msg:last-child .card .cdesc"));
      EXPECT_TRUE(shows("#history .msg:last-child .card", 0xf3f6fa, 20, 2));
      screenshot("teamchat-preview.png");
      // The chat's row shows the line on its one line, the link's start
      // too (a long word does not wrap out of sight).
      ASSERT_TRUE(uitest::waitFor([&] { return textOf("#chat-" + bob + " .last") == c.text; }));
      uitest::drain();
      const std::vector<int> last = box(m_window, "#chat-" + bob + " .last");
      ASSERT_EQ(4u, last.size());
      const Shot s = grab(m_window);
      ASSERT_GE(s.width, last[0] + last[2]);
      ASSERT_GE(s.height, last[1] + last[3]);
      const uint32_t ground = s.at(last[0], last[1]);
      size_t ink = 0;
      for (int y = last[1]; y < last[1] + last[3]; ++y)
        for (int x = last[0] + 60; x < last[0] + last[2]; ++x)
          ink += s.at(x, y) != ground;
      EXPECT_GT(ink, 40u) << "the row's last line shows no more than its first word";
    } else {
      EXPECT_EQ("<none>", textOf("#history .msg:last-child .card"));
    }
  }
  (void)bob;
}

// Not connected: the link's reason and Retry in the header; at 640x420 and
// at 1600x1000 every control of the window lies inside it.
TEST_F(TeamChatWindow, NotConnectedShowsItsReasonAndTheWindowFollowsItsSize) {
  openSignedIn();
  eval("teamchat.handle('presence.error', {errInfo: 'Bad credentials', errCode: 401}); "
       "teamchat.handle('presence.state_changed', {state: 0}); null");
  EXPECT_EQ("Not connected: Bad credentials", textOf("#link-state"));
  EXPECT_TRUE(shows("#retry", 0xffffff, 1, 1));
  screenshot("teamchat-not-connected.png");
  // With a chat open: one column (the conversation) below 800 pixels, the
  // list beside it above.
  eval("(function(){var c = view.parameters.app.presence('presenceCreatePrivateChat', ['22']);"
       " teamchat.open(c.jid); })(); null");
  const std::vector<std::pair<std::pair<int, int>, std::vector<const char*>>> sizes = {
      {{640, 420},
       {"#header", "#retry", "#status-button", "#back", "#history", "#text", "#send", "#attach",
        "#start-call", "#members-button"}},
      {{1600, 1000},
       {"#header", "#retry", "#search", "#mark-read", "#chats", "#history", "#text", "#send",
        "#attach", "#start-call", "#find-button"}}};
  for (const auto& entry : sizes) {
    const auto size = entry.first;
    gtk_window_resize(GTK_WINDOW(m_window), size.first, size.second);
    ASSERT_TRUE(uitest::waitFor([&] {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
      std::vector<int> c = box(m_window, "#send");
      return w == size.first && h == size.second && c.size() == 4 && c[1] + c[3] <= size.second;
    })) << size.first
        << " " << [&] {
             int w = 0, h = 0;
             gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
             std::vector<int> b = box(m_window, "#send");
             return std::to_string(w) + "x" + std::to_string(h) + " send " +
                    (b.size() == 4 ? std::to_string(b[1]) + "+" + std::to_string(b[3])
                                   : std::string("-"));
           }();
    uitest::drain();
    for (const char* sel : entry.second) {
      std::vector<int> b = box(m_window, sel);
      ASSERT_EQ(4u, b.size()) << sel;
      EXPECT_GT(b[2], 0) << sel << " at " << size.first;
      EXPECT_GE(b[0], 0) << sel;
      EXPECT_LE(b[0] + b[2], size.first) << sel << " at " << size.first;
      EXPECT_LE(b[1] + b[3], size.second) << sel << " at " << size.first;
    }
    if (size.first < 800) {
      // The hidden list's search field draws nothing over the (empty)
      // conversation where it was.
      uitest::drain();
      const std::vector<int> h = box(m_window, "#history");
      const Shot s = grab(m_window);
      ASSERT_EQ(4u, h.size());
      ASSERT_GE(s.width, h[0] + 150);
      ASSERT_GE(s.height, h[1] + 40);
      size_t drawn = 0;
      for (int y = h[1]; y < h[1] + 40; ++y)
        for (int x = h[0]; x < h[0] + 150; ++x)
          drawn += s.at(x, y) != 0xffffffu;
      EXPECT_EQ(0u, drawn) << "pixels drawn over the empty conversation";
    }
    // The members panel, open, ends above the compose row: Send stays in
    // reach.
    press("#members-button");
    ASSERT_TRUE(uitest::waitFor([&] {
      const std::vector<int> b = box(m_window, "#members");
      return b.size() == 4 && b[2] > 0;
    }));
    const std::vector<int> panel = box(m_window, "#members"), compose = box(m_window, "#compose");
    ASSERT_EQ(4u, compose.size());
    EXPECT_LE(panel[1] + panel[3], compose[1]) << "at " << size.first;
    press("#members-button");
    ASSERT_TRUE(uitest::waitFor([&] {
      const std::vector<int> b = box(m_window, "#members");
      return b.size() != 4 || b[2] == 0;
    }));
    screenshot("teamchat-" + std::to_string(size.first) + ".png");
  }
}

// A group chat's head and compose row at the window's narrow width, at
// its own and at a large one: the member count whole inside the head,
// left of the tools (not wrapped away under them), the compose field
// across the row's width up to Attach, and the list's open tab white up
// to its strip's top.
TEST_F(TeamChatWindow, TheHeadAndTheComposeRowFollowTheWidth) {
  openGroup(3, true);
  EXPECT_EQ("3 members", textOf("#conv-sub"));
  std::vector<int> gaps;
  for (const std::pair<int, int>& size :
       std::vector<std::pair<int, int>>{{640, 420}, {1000, 680}, {1600, 1000}}) {
    SCOPED_TRACE(std::to_string(size.first));
    gtk_window_resize(GTK_WINDOW(m_window), size.first, size.second);
    ASSERT_TRUE(uitest::waitFor([&] {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
      return w == size.first && h == size.second &&
             eval("String(document.documentElement.box()[2])") == std::to_string(size.first);
    }));
    uitest::drain();
    const std::vector<int> head = box(m_window, "#conv-head"), sub = box(m_window, "#conv-sub"),
                           title = box(m_window, "#conv-title"),
                           tool = box(m_window, "#mute-button"), text = box(m_window, "#text"),
                           attach = box(m_window, "#attach");
    for (const std::vector<int>* b : {&head, &sub, &title, &tool, &text, &attach})
      ASSERT_EQ(4u, b->size());
    EXPECT_GT(sub[2], 0);
    EXPECT_GE(sub[1], head[1]);
    EXPECT_LE(sub[1] + sub[3], head[1] + head[3]);
    EXPECT_LE(sub[0] + sub[2], tool[0]) << "the count runs under the tools";
    EXPECT_LE(title[0] + title[2], tool[0]);
    // The field ends just before Attach, the same few pixels apart at every
    // width (the boxes are their contents', inside padding and border).
    gaps.push_back(attach[0] - text[0] - text[2]);
    EXPECT_GT(gaps.back(), 0);
    EXPECT_LE(gaps.back(), 40) << "field " << text[0] << "+" << text[2] << ", Attach at "
                               << attach[0];
    EXPECT_EQ(gaps.front(), gaps.back());
    if (size.first >= 800) {
      // The list's open tab fills its strip to the top.
      const std::vector<int> tab = box(m_window, "#tab-chats");
      ASSERT_EQ(4u, tab.size());
      EXPECT_TRUE(shows("#tabs", 0xffffff, tab[0] - box(m_window, "#tabs")[0] + 4, 1));
    }
    screenshot("teamchat-head-" + std::to_string(size.first) + ".png");
  }
}

} // namespace

namespace {

// The tray's side of the team chat: it connects the presence handler when
// the user is signed in (the subscription id and its web-socket token, the
// chat server from the configuration server's answer), disconnects it and
// closes the window at sign-out; the chat server takes only that token.
class TeamChatPresence : public TeamChatWindow {
protected:
  // The tray's web API and configuration server as the relay uses them: a
  // stored identity with its web-socket token, a presence answer stored.
  void signInWithToken(const std::string& token) {
    trayEval(u"view.app.updates.loadPresenceConfig = function () {"
             u" view.app.teamChat.configAsked = (view.app.teamChat.configAsked | 0) + 1;"
             u" return UIPromise.resolve(true); }");
    trayEval(u"view.app.signedIn = function () { return !!view.app.testIdentity; }");
    trayEval(u"view.app.storedIdentity = function () { return view.app.testIdentity || null; }");
    trayEval(u"view.app.identityState = 'verified'");
    trayEval(aux::utf2w(("view.app.testIdentity = { subscription_id: '11', ws_token: '" + token +
                         "', access_token: 'at-11' }")
                            .c_str()));
    trayEval(u"view.app.identityChanged()");
  }
  void signOut() {
    trayEval(u"view.app.testIdentity = null");
    trayEval(u"view.app.identityState = 'none'");
    trayEval(u"view.app.identityChanged()");
  }
  // The chat server's first event line holding every needle since `mark`,
  // the GTK loop running meanwhile ("" when none came).
  std::string serverEvent(const std::vector<std::string>& needles, size_t mark) {
    return uitest::waitForEvent(*chat.server, needles, mark);
  }
  std::string state() { return trayEval(u"view.app.teamChat.link().state"); }
};

TEST_F(TeamChatPresence, SignInConnectsWithTheTokenAndSignOutDisconnectsAndCloses) {
  ASSERT_TRUE(chat.server->commandOk(R"({"cmd":"accounts","accounts":{"11":"ws-token-11"}})"));
  m_tray = startTray();
  ASSERT_TRUE(m_tray);
  SciterSetOption(m_tray->get_hwnd(), OptionScriptFeatures, FeatureEval);
  ASSERT_TRUE(uitest::waitFor([&] { return home() != nullptr; }));
  // A wrong token: the chat server refuses it, nothing connects.
  const size_t mark = chat.server->eventCount();
  signInWithToken("stale-token");
  EXPECT_FALSE(serverEvent({"\"ev\":\"login-refused\""}, mark).empty())
      << chat.server->log() << trayEval(u"JSON.stringify(view.app.teamChat.link())");
  // The chat server asked of the configuration server before connecting.
  EXPECT_GE(std::atoi(trayEval(u"view.app.teamChat.configAsked").c_str()), 1);
  EXPECT_NE("5", state());
  signOut();
  ASSERT_TRUE(
      uitest::waitFor([&] { return trayEval(u"view.app.teamChat.link().wanted") == "false"; }));

  // The right one: a token login of the subscription id, the session up.
  const size_t mark2 = chat.server->eventCount();
  signInWithToken("ws-token-11");
  ASSERT_TRUE(uitest::waitFor([&] { return state() == "5"; })) << chat.server->log();
  const std::string login = serverEvent({"\"ev\":\"login\"", "\"passwordLength\":11"}, mark2);
  EXPECT_NE(std::string::npos, login.find("\"login\":\"11\"")) << login;
  EXPECT_NE(std::string::npos, login.find("\"loginFlags\":1")) << login;
  EXPECT_EQ(std::string::npos, login.find("ws-token-11")) << "the token is not recorded";
  // "Show Team Chat" (the menu asks for the main screen) opens the window
  // once the welcome view is off; it shows the link as connected.
  GtkWidget* homeWindow = home();
  Util::Singleton<AppPreferences>::instance().setProperty(u"presence.welcome_view", value(false));
  EXPECT_EQ("true", trayEval(u"view.app.activate('splash')"));
  ASSERT_TRUE(uitest::waitFor([&] {
    m_window = visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd()), homeWindow});
    if (m_window) SciterSetOption(m_window, OptionScriptFeatures, FeatureEval);
    return m_window && gtk_widget_get_mapped(m_window) && eval("typeof teamchat") == "object";
  }));
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#link-state") == "Connected"; }));
  // Own status: the header's button opens its menu with the first item
  // focused, Down goes to Busy, Enter chooses it with the text typed in
  // the menu; it reaches the chat server and the header shows it.
  const size_t mark3 = chat.server->eventCount();
  eval("$('#status-text').value = 'in a meeting'; null");
  press("#status-button");
  auto focusedItem = [&] {
    return eval(
        "(function(){var f = document.activeElement; return f && f.getAttribute('data-code') "
        "!== null ? f.textContent : '';})()");
  };
  ASSERT_TRUE(uitest::waitFor([&] { return focusedItem() == "Available"; }))
      << eval("document.activeElement ? document.activeElement.outerHTML : ''");
  // Marked, as Tab's ring would.
  EXPECT_TRUE(shows("#status-menu .item", 0xdbe4f0, 150, 2));
  uitest::sendKey(m_window, GDK_KEY_Down);
  uitest::drain();
  EXPECT_EQ("Busy", focusedItem());
  uitest::sendKey(m_window, GDK_KEY_Return);
  const std::string status = serverEvent({"\"ev\":\"status\"", "\"code\":5"}, mark3);
  EXPECT_NE(std::string::npos, status.find("\"code\":5")) << status;
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#me-status") == "Busy – in a meeting"; }))
      << textOf("#me-status");
  EXPECT_TRUE(shows("#me-dot", 0xd23c3c, 2, 2));

  // Sign-out: the handler disconnects and the window goes.
  signOut();
  EXPECT_TRUE(uitest::waitFor([&] { return state() == "0"; })) << state();
  EXPECT_TRUE(uitest::waitFor(
      [&] { return trayEval(u"view.app.opened.teamchat === undefined") == "true"; }));
  EXPECT_TRUE(uitest::waitFor([&] {
    return visibleWindowBut({gtk_widget_get_toplevel(m_tray->get_hwnd()), homeWindow}) == nullptr;
  }));
  m_window = nullptr;
}

} // namespace

namespace {

// The contacts tab over the web API's contact book (the scripted web API):
// the phone contacts and the blocked one listed, a number blocked from the
// tab reaching the book and shown blocked.
class TeamChatContacts : public TeamChatWindow {};

TEST_F(TeamChatContacts, ThePhoneBookAndTheBlockedNumbersAndBlockingANumber) {
  if (!testsupport::runsInOwnProcess()) return;
  traytest::TrayWebApi api;
  contactstest::ContactsPeer& web = api.web;
  ASSERT_TRUE(web.peer.command(R"({"cmd":"reset"})"));
  ASSERT_TRUE(web.accept("at-11"));
  ASSERT_TRUE(
      web.setLists(R"([{"id":21,"display_name":"Eve Phone","contact_phone_numbers":[{"id":1,)"
                   R"("phone_number":"+1 555 000 1111","e164_phone_number":"+15550001111",)"
                   R"("international_format_phone_number":"+1 555-000-1111"}]},)"
                   R"({"id":23,"display_name":"Gil Twonumbers","contact_phone_numbers":[{"id":3,)"
                   R"("phone_number":"+1 555 000 2221","e164_phone_number":"+15550002221",)"
                   R"("international_format_phone_number":"+1 555-000-2221"},{"id":4,)"
                   R"("phone_number":"+1 555 000 2222","e164_phone_number":"+15550002222",)"
                   R"("international_format_phone_number":"+1 555-000-2222"}]}])",
                   R"([{"id":22,"display_name":"","contact_phone_numbers":[{"id":2,)"
                   R"("phone_number":"+1 555 000 9999","e164_phone_number":"+15550009999",)"
                   R"("international_format_phone_number":"+1 555-000-9999"}]}])"));
  ASSERT_TRUE(api.start());
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  prefs.setProperty(u"identity", sciter::parse_json_literal(
                                     u"{\"subscription_id\":\"1001\",\"access_token\":\"at-11\"}"));
  openSignedIn();
  web.peer.records();
  eval("teamchat.showTab('contacts'); null");
  ASSERT_TRUE(uitest::waitFor([&] {
    return textOf("#contacts").find("Eve Phone") != std::string::npos;
  })) << textOf("#contacts");
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#contacts").find("555-000-9999") != std::string::npos;
  })) << textOf("#contacts");
  // A contact of two numbers: its name, then each number on a line of its
  // own, the primary one first and the other with its Make primary, inside
  // the column; Make primary puts that one first.
  const std::string gil = "(function(){var l=$('#contacts').querySelectorAll('.contact');"
                          "for (var i=0;i<l.length;++i) if (l[i].textContent.indexOf('Gil')>=0) "
                          "return l[i]; return null;})()";
  auto numbers = [&] {
    return eval("(function(){var l=" + gil +
                ".querySelectorAll('.alt'), out=[]; for (var i=0;i<l.length;++i) "
                "out.push(l[i].textContent); return out.join('|');})()");
  };
  ASSERT_TRUE(uitest::waitFor([&] {
    return numbers() == "Primary+1 555-000-2221|Make primary+1 555-000-2222";
  })) << textOf("#contacts");
  eval(gil + ".setAttribute('id', 'gil'); null");
  const std::vector<int> list = box(m_window, "#contacts"), row = box(m_window, "#gil"),
                         name = box(m_window, "#gil span"),
                         other = box(m_window, "#gil .alt:last-child"),
                         make = box(m_window, "#gil .alt:last-child .act");
  ASSERT_EQ(4u, list.size());
  ASSERT_EQ(4u, row.size());
  ASSERT_EQ(4u, name.size());
  ASSERT_EQ(4u, other.size());
  ASSERT_EQ(4u, make.size());
  EXPECT_LE(name[3], 30) << "the name on one line";
  EXPECT_GE(row[1] + row[3], other[1] + other[3]) << "the other number's line inside its row";
  EXPECT_LE(make[0] + make[2], list[0] + list[2]) << "Make primary inside the column";
  EXPECT_LE(make[3], 30) << "Make primary on one line";
  press("#gil .alt:last-child .act");
  EXPECT_TRUE(uitest::waitFor([&] {
    return numbers() == "Primary+1 555-000-2222|Make primary+1 555-000-2221";
  })) << numbers();
  // A number typed into the blocked list, Enter: blocked through the book.
  eval("$('#block-number').focus(); $('#block-number').value = '+1 555 000 4242'; null");
  uitest::sendKey(m_window, GDK_KEY_Return);
  // Listed as the book's own blocked number is, in the one form numbers
  // take here (the book has it only as typed).
  EXPECT_TRUE(uitest::waitFor([&] {
    return textOf("#contacts").find("+1 555-000-4242") != std::string::npos;
  })) << textOf("#contacts");
  EXPECT_EQ(std::string::npos, textOf("#contacts").find("+15550004242")) << textOf("#contacts");
  bool sent = false;
  for (const RestTest::Recorded& r : web.peer.records())
    sent = sent || (r.method == "POST" && r.body.find("+15550004242") != std::string::npos);
  EXPECT_TRUE(sent) << "the number reaches the web API's book";
  screenshot("teamchat-blocked.png");
  // Text-message chats in the list: a number of the book by its contact's
  // name, another number in the form the phone windows write it, neither
  // as the bare digits the chat is named by.
  eval("teamchat.showTab('chats');"
       "teamchat.handle('presence.chat.title.updated', {jid: 'sms-eve', title: '15550001111',"
       " phone: true, in_chat: true, timestamp: '2', seconds: '2'});"
       "teamchat.handle('presence.chat.title.updated', {jid: 'sms-other', title: '15550007001',"
       " phone: true, in_chat: true, timestamp: '1', seconds: '1'}); null");
  EXPECT_TRUE(uitest::waitFor([&] { return textOf("#chat-sms-eve .name") == "Eve Phone"; }))
      << textOf("#chats");
  EXPECT_EQ("+1 (555) 000-7001", textOf("#chat-sms-other .name")) << textOf("#chats");
}

} // namespace
