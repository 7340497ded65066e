// The tray window host and the tray window's script bridge against a
// recording tray document: what the host passes to the script main and when
// the application UI becomes reachable, failed starts, reloads, what a
// destroyed window withdraws; the application UI's operations as the script
// calls they make, events, preference changes, notification actions, the
// session notifications the tray's own handler raises, and the dispatch of
// the scripts' calls on their view.

#include "CoreIOThread.h"
#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "TestCore.h"
#include "UIFixture.h"

#include "ChatMixer.h"
#include "ChatPeers.h"
#include "CommandLine/CommandLine.h"
#include "ContactsFixture.h"
#include "Events/Subscriber.h"
#include "FileStorage/FileStorageClient.h"
#include "KVXScreenImage.h"
#include "Log/Levels.h"
#include "Log/LogCapture.h"
#include "Mootline/Deployment.h"
#include "Mootline/SciterNotificationOutput.h"
#include "Mootline/ScriptTables.h"
#include "Mootline/Utils/ProxySettings.h"
#include "NotificationCenter/KVXNotificationCenter.h"
#include "QZV4D/StorageSupport.h"
#include "SDK/SdkAPI.h"
#include "Support/PhoneOnServer.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "Team/TeamClientThread.h"
#include "ThreadDispatcher.h"
#include "TrayChatServer.h"
#include "TrayFileStorage.h"
#include "TrayFixture.h"
#include "TrayWebApi.h"
#include "UCP/Types.h"
#include "UI/IncompleteAppUI.h"
#include "UI/adaptors/NotificationsAdaptor.h"
#include "UI/handlers/PresenceUI.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/TrayWindow.h"
#include "UIEngine/RequestApi.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "Utils/SOM.h"
#include "preferences.h"
#include "proxies/PhoneNumberUtils.h"
#include "support/DPServer.h"
#include "support/Nginx.h"
#include "support/OwnProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using sciter::value;

namespace {

using namespace traytest;

class TrayWindowHost : public TrayTest {};
class TrayBridge : public TrayTest {};

TEST_F(TrayWindowHost, StartsTheArchiveDocumentAndReadiesTheUIAfterItsMain) {
  ASSERT_TRUE(start());
  EXPECT_EQ("main", take().substr(0, 4));
  EXPECT_EQ(R"({"reload":"undefined","more":"absent","module":"/opt/qzv/qzv","ui":"",)"
            R"("folders":"string"})",
            script("mainSeen"));
  EXPECT_TRUE(m_tray->loaded());
  EXPECT_EQ(UIStatus::Ready, IAppUI::c_xStatus.status());
  EXPECT_EQ(static_cast<IAppUI*>(m_tray), IAppUI::instance());
  // The handlers the window owns, built in order with its host (the
  // session and presence handlers, built first, are the real ones and
  // record nothing).
  const std::vector<std::string> built(handlerdoubles::calls().begin(),
                                       handlerdoubles::calls().begin() + 1);
  EXPECT_EQ((std::vector<std::string>{"CSoftPhoneUI ctor"}), built);
  IUserInterfaceHost* host = static_cast<IUserInterfaceHost*>(m_tray);
  EXPECT_EQ(host, handlerdoubles::hosts()["CSoftPhoneUI"]);
}

TEST_F(TrayWindowHost, TheUIIsNotReachedBeforeTheScriptMainAndBusyWithoutAskingTheScripts) {
  tray_window* w = new tray_window;
  w->add_ref();
  ASSERT_TRUE(w->load_file(u"this://app/TrayWindow.html"));
  EXPECT_EQ(static_cast<IAppUI*>(w), IAppUI::c_xInstance);
  EXPECT_EQ(static_cast<IAppUI*>(IAppUI::incomplete()), IAppUI::instance());
  EXPECT_TRUE(w->isBusy());
  m_tray = w;
  EXPECT_EQ("", take()) << "isBusy must not reach the scripts before main";
  w->main(os::get_config_parameters(), os::get_parsed_command_line());
  take();
  answer("isBusy", value(false));
  EXPECT_FALSE(w->isBusy());
  EXPECT_EQ("isBusy[]", take());
}

TEST_F(TrayWindowHost, AReloadPassesItsArgumentsAndStartsTheArchiveDocumentAgain) {
  CommandLine::inst()->ui = "this://app/other/Tray.html";
  ASSERT_TRUE(start());
  EXPECT_NE(std::string::npos, script("mainSeen").find("\"ui\":\"this://app/other/Tray.html\""));
  EXPECT_EQ("other", script("docName"));
  boost::shared_ptr<AudioSession> first = m_tray->getAudioSession();
  EXPECT_EQ(first, m_tray->getAudioSession());
  closeTray();
  EXPECT_EQ(UIStatus::NotReady, IAppUI::c_xStatus.status());
  EXPECT_EQ(nullptr, IAppUI::c_xInstance);

  IAppUI::c_xReload.requested = true;
  value reload = value::make_map();
  reload.set_item("request", value("try-again"));
  IAppUI::c_xReload.parameter = reload;
  m_host->updateReload();
  handlerdoubles::calls().clear();
  ASSERT_TRUE(start(m_host->m_reloadArguments));
  EXPECT_EQ(R"({"reload":{"request":"try-again"},"more":true,"module":"/opt/qzv/qzv",)"
            R"("ui":"this://app/other/Tray.html","folders":"string"})",
            script("mainSeen"));
  // The archive's document, not the one the command line named.
  EXPECT_EQ("archive", script("docName"));
  // A new tray window makes its own session, once.
  boost::shared_ptr<AudioSession> second = m_tray->getAudioSession();
  EXPECT_NE(first, second);
  EXPECT_EQ(second, m_tray->getAudioSession());
  m_host.reset();
  EXPECT_FALSE(IAppUI::c_xReload.requested);
  EXPECT_TRUE(IAppUI::c_xReload.parameter.is_undefined());
}

struct FailedStart {
  const char* ui;
  const char* answerMainThrows;
  const char* line;
};

class TrayWindowHostFailures : public TrayTest,
                               public ::testing::WithParamInterface<FailedStart> {};

TEST_P(TrayWindowHostFailures, AStartThatFailsIsReportedAndLeavesNoWindow) {
  LogTest::ScopedCapture capture(Log::FLT);
  CommandLine::inst()->ui = GetParam().ui;
  // A document whose main throws: the recording document told before main.
  if (GetParam().answerMainThrows)
    uifix::addDocument("Throws.html", std::string(kRecordingTray)
                                          .replace(std::string(kRecordingTray).find("var ready"), 0,
                                                   "T.answers.mainThrows = true;"));
  ASSERT_TRUE(uifix::openArchive());
  EXPECT_EQ(nullptr, m_host->create_tray_window(value()));
  EXPECT_TRUE(uitest::waitFor([] { return IAppUI::c_xInstance == nullptr; }));
  EXPECT_NE(UIStatus::Ready, IAppUI::c_xStatus.status());
  ASSERT_FALSE(capture->texts().empty());
  EXPECT_EQ(0u, capture->texts()[0].find(GetParam().line)) << capture->texts()[0];
}

INSTANTIATE_TEST_SUITE_P(
    TrayWindowHost, TrayWindowHostFailures,
    ::testing::Values(FailedStart{"this://app/Missing.html", nullptr, "Tray document not loaded: "},
                      FailedStart{"this://app/NoApp.html", nullptr,
                                  "Tray document has no view.app"},
                      FailedStart{"this://app/Throws.html", "yes", "Error calling script main: "}));

TEST_F(TrayWindowHost, ADestroyedWindowWithdrawsAsActionHandlerAndNotificationHost) {
  SciterNotificationOutput output;
  m_host->m_notificationOutput = &output;
  ASSERT_TRUE(start());
  boost::shared_ptr<KVXNotificationCenter> center = KVXNotificationCenter::defaultCenter();
  ASSERT_TRUE(center);
  EXPECT_EQ(static_cast<IKVXNotificationActionHandler*>(m_tray), center->actionHandler());
  EXPECT_EQ(static_cast<SciterHostProvider*>(m_tray), output.host());
  // A notification posted before the window goes never reaches it.
  auto n = std::make_shared<KVXNotification>();
  n->title = "t";
  output.show(n);
  closeTray();
  EXPECT_EQ(nullptr, center->actionHandler());
  EXPECT_EQ(nullptr, output.host());
  uitest::drain();
  KVXNotificationCenter::destroy();
}

TEST_F(TrayWindowHost, BlurPatternsAreHandedOverOncePerProcess) {
  // Whichever tray window of this process started first handed them over.
  ASSERT_TRUE(start());
  int asked = take().find("getSSBlurPattern") != std::string::npos;
  closeTray();
  ASSERT_TRUE(start(value::make_map()));
  asked += take().find("getSSBlurPattern") != std::string::npos;
  EXPECT_GE(1, asked);
  EXPECT_TRUE(KVXScreenImage::hasBlurPattern());
}

// The application UI's operations and the script calls they make.
struct Row {
  const char* operation;
  std::function<void(tray_window&)> run;
  const char* calls;
};

TEST_F(TrayBridge, TheApplicationUIsOperationsCallTheirScriptFunctions) {
  ASSERT_TRUE(start());
  take();
  value rects = value::make_array();
  rects.append(value(1));
  value cl = value::make_map();
  cl.set_item("join", value(true));
  const std::vector<Row> rows = {
      {"joinMeeting", [](tray_window& w) { w.joinMeeting(); }, R"(activate["join"])"},
      {"hostMeeting", [](tray_window& w) { w.hostMeeting(); }, R"(activate["host"])"},
      {"recordMeeting", [](tray_window& w) { w.recordMeeting(); }, R"(activate["studio"])"},
      {"leaveMeeting", [](tray_window& w) { w.leaveMeeting(); }, "leaveMeeting[]"},
      {"videoDump", [](tray_window& w) { w.videoDump(); }, "videoDump[]"},
      {"stopConference", [](tray_window& w) { w.stopConference(); }, "endMeeting[]"},
      {"about", [](tray_window& w) { w.about(); }, R"(activate["about"])"},
      {"showSplashScreen", [](tray_window& w) { w.showSplashScreen(); }, R"(activate["splash"])"},
      {"showTeamChat", [](tray_window& w) { w.showTeamChat(); }, R"(activate["team_chat"])"},
      {"isBusy", [](tray_window& w) { EXPECT_FALSE(w.isBusy()); }, "isBusy[]"},
      {"isInMeeting", [](tray_window& w) { EXPECT_FALSE(w.isInMeeting()); }, "isInMeeting[]"},
      {"exit silent", [](tray_window& w) { EXPECT_FALSE(w.exit(true, false)); }, "exit[true]"},
      {"exit shortcut", [](tray_window& w) { w.exit(false, true); }, "exitWithShortcut[]"},
      {"showPreferences", [](tray_window& w) { w.showPreferences(""); },
       R"(activate["preferences"])"},
      {"showPreferences update", [](tray_window& w) { w.showPreferences("update"); },
       R"(activate["preferences.update"])"},
      {"showPreferences general", [](tray_window& w) { w.showPreferences("general"); },
       R"(activate["preferences.general"])"},
      {"showPreferences audio", [](tray_window& w) { w.showPreferences("audio"); },
       R"(activate["preferences.audio"])"},
      {"showPreferences privacy", [](tray_window& w) { w.showPreferences("privacy"); }, ""},
      {"applyCommandLine", [&cl](tray_window& w) { w.applyCommandLine(cl); },
       R"(applyCommandLine[{"join":true}])"},
      {"updatedRects", [&rects](tray_window& w) { w.updatedRects(rects); }, "updatedRects[[1]]"},
      {"showTutorial", [](tray_window& w) { w.showTutorial(); }, "windows.showWelcome[]"},
      {"viewWall", [](tray_window& w) { w.viewWall(); }, "openWall[]"},
      {"showCameraController", [](tray_window& w) { w.showCameraController(); },
       "windows.showCameraController[]"},
      {"systemSessionSuspended", [](tray_window& w) { w.systemSessionSuspended(); },
       "willSleepNotification[]"},
      {"systemSessionResumed", [](tray_window& w) { w.systemSessionResumed(); },
       "willResumeNotification[]"},
      {"systemSessionLocked", [](tray_window& w) { w.systemSessionLocked(); },
       "systemSessionLocked[]"},
      {"systemSessionUnlocked", [](tray_window& w) { w.systemSessionUnlocked(); },
       "systemSessionUnlocked[]"},
      {"showDialPad", [](tray_window& w) { w.showDialPad(); }, "windows.showDialPad[]"},
      {"showVideoStatistics", [](tray_window& w) { w.showVideoStatistics(); },
       "windows.showVideoStatistics[]"},
      {"reportAProblem", [](tray_window& w) { w.reportAProblem(); }, "windows.showReportIssue[]"},
      {"isModalWindowShown", [](tray_window& w) { EXPECT_FALSE(w.isModalWindowShown()); },
       "windows.isModalWindowShown[]"},
      {"getUQ", [](tray_window& w) { EXPECT_TRUE(w.getUQ().is_undefined()); }, "getSM[]"},
      {"notifyAppActivated", [](tray_window& w) { w.notifyAppActivated(true); },
       "notifyAppActivated[true]"},
      {"notifyViewerSwitched", [](tray_window& w) { w.notifyViewerSwitched(false); },
       "notifyViewerSwitched[false]"},
      {"getAudioSession", [](tray_window& w) { EXPECT_TRUE(w.getAudioSession()); }, ""},
      {"getLocalizedString utf8",
       [](tray_window& w) {
         EXPECT_EQ("T:k\xc3\xa9", w.getLocalizedString(std::string("k\xc3\xa9")));
       },
       "TR[\"k\u00e9\"]"},
      {"getLocalizedString utf16",
       [](tray_window& w) { EXPECT_EQ(u"T:x", w.getLocalizedString(std::u16string(u"x"))); },
       R"(TR["x"])"},
      {"sendEvent", [](tray_window& w) { w.sendEvent(u"e.x", value::make_map()); },
       R"(sendEvent["e.x",{"eventId":"e.x"}])"},
      {"getLocale", [](tray_window& w) { EXPECT_EQ("", w.getLocale().code); }, "locale[]"},
  };
  for (const Row& row : rows) {
    row.run(*m_tray);
    EXPECT_EQ(row.calls, take()) << row.operation;
  }
}

TEST_F(TrayBridge, ResultsReadAsTrueOnlyForNonZeroIntegers) {
  ASSERT_TRUE(start());
  struct Case {
    value answer;
    bool busy;
  };
  for (const Case& c :
       {Case{value(true), true}, Case{value(2), true}, Case{value(0), false},
        Case{value("yes"), false}, Case{value::make_map(), false}, Case{value(), false}}) {
    answer("isBusy", c.answer);
    answer("isInMeeting", c.answer);
    answer("exit", c.answer);
    answer("windows.isModalWindowShown", c.answer);
    EXPECT_EQ(c.busy, m_tray->isBusy()) << uifix::json(c.answer);
    EXPECT_EQ(c.busy, m_tray->isInMeeting()) << uifix::json(c.answer);
    EXPECT_EQ(c.busy, m_tray->exit(false, false)) << uifix::json(c.answer);
    EXPECT_EQ(c.busy, m_tray->isModalWindowShown()) << uifix::json(c.answer);
  }
  value locale = value::make_map();
  locale.set_item("code", value("he"));
  locale.set_item("rtl", value(true));
  answer("locale", locale);
  UILocale l = m_tray->getLocale();
  EXPECT_EQ("he", l.code);
  EXPECT_TRUE(l.rtl);
  value sm = value::make_map();
  sm.set_item("sm", value(1));
  answer("getSM", sm);
  EXPECT_EQ(R"({"sm":1})", uifix::json(m_tray->getUQ()));
}

TEST_F(TrayBridge, ScriptCallsOnTheViewAreAnsweredInTheirOrder) {
  ASSERT_TRUE(start());
  EXPECT_EQ("object", script("callView", value("native")));
  EXPECT_EQ("object", script("callView", value("shortcuts")));
  EXPECT_EQ("false", script("callView", value("testStandalone")));
  // The soft-phone handler's construction (the session and presence
  // handlers are the real ones and record nothing).
  ASSERT_TRUE(handlerdoubles::calls().size() >= 1);
  handlerdoubles::calls().erase(handlerdoubles::calls().begin(),
                                handlerdoubles::calls().begin() + 1);
  value two[2] = {value("httpRequest"), value(1)}, r;
  SciterCall(m_tray->get_hwnd(), "callView", 2, two, &r);
  two[0] = value("httpWaitForAll");
  SciterCall(m_tray->get_hwnd(), "callView", 2, two, &r);
  EXPECT_EQ("undefined", script("callView", value("httpCancelWaitForAll")));
  // "native" with an argument is not the window's: offered to the handlers.
  two[0] = value("native");
  SciterCall(m_tray->get_hwnd(), "callView", 2, two, &r);
  EXPECT_EQ("unhandled", text(r));
  handlerdoubles::handles()["presenceLogin"] = "CSoftPhoneUI";
  EXPECT_EQ("CSoftPhoneUI", script("callView", value("presenceLogin")));
  // The service handler's own calls are taken before the web-API proxy's.
  two[0] = value("stringifyJSON");
  SciterCall(m_tray->get_hwnd(), "callView", 2, two, &r);
  EXPECT_EQ("\"p\"", text(r));
  // The presence handler declines what is not its own: the calls go on.
  EXPECT_EQ(
      (std::vector<std::string>{"CSoftPhoneUI call native 1", "CSoftPhoneUI call presenceLogin 0"}),
      handlerdoubles::calls());
  // A presence call is the presence handler's: the soft-phone handler never
  // sees it.
  handlerdoubles::calls().clear();
  EXPECT_EQ("true", script("callView", value("presenceDisconnect")));
  // A web-API method is the proxy's: the soft-phone handler never sees it.
  script("callView", value("GetIdentity"));
  EXPECT_TRUE(handlerdoubles::calls().empty()) << handlerdoubles::calls().front();
}

TEST_F(TrayBridge, EventsBeforeTheApplicationExistsAreLoggedAndLookedUpAgain) {
  tray_window* w = new tray_window;
  w->add_ref();
  m_tray = w;
  LogTest::ScopedCapture capture(Log::WRN);
  w->SendEvent(u"early", value::make_map());
  EXPECT_EQ((std::vector<std::string>{"SendEventBase failed: [early]"}), capture->texts());
  ASSERT_TRUE(w->load_file(u"this://app/TrayWindow.html"));
  take();
  answer("sendEvent", value(true));
  answer("sendEventSync", value(true));
  value data = value::make_map();
  data.set_item("k", value(1));
  w->SendEvent(u"later", data);
  w->SendEventSync(u"now", value::make_map());
  EXPECT_EQ(
      R"(sendEvent["later",{"k":1,"eventId":"later"}]|sendEventSync["now",{"eventId":"now"}])",
      take());
  EXPECT_EQ(1u, capture->texts().size());
}

TEST_F(TrayBridge, PreferenceChangesPassTheEffectiveProxyAndRaiseTheirEvent) {
  ASSERT_TRUE(start());
  answer("sendEvent", value(true));
  take();
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  value connection = value::make_map();
  connection.set_item("proxy_type", value(1));
  connection.set_item("host", value("proxy.test"));
  connection.set_item("port", value(3128));
  prefs.setProperty(u"connection", connection);
  EXPECT_EQ("proxy.test:3128", coretest::core()->getProxy());
  EXPECT_EQ(
      R"(sendEvent["preferences.property_changed",{"name":"connection","value":)"
      R"({"proxy_type":1,"host":"proxy.test","port":3128},"eventId":"preferences.property_changed"}])",
      take());
  prefs.setProperty(u"presence", value::make_map());
  prefs.setProperty(u"phone", value::make_map());
  take();
  for (const char16_t* raised :
       {u"personal_number", u"identity", u"general", u"presence.settings", u"phone.enable_ui"}) {
    prefs.setProperty(raised, value(1));
    EXPECT_NE(std::string::npos, take().find("\"name\":\"" + aux::w2utf(raised) + "\""));
  }
  for (const char16_t* quiet : {u"connection.host", u"general.lang", u"audio", u"video"})
    prefs.setProperty(quiet, value(1));
  EXPECT_EQ("", take());
  value direct = value::make_map();
  direct.set_item("proxy_type", value(2));
  prefs.setProperty(u"connection", direct);
  EXPECT_EQ("", coretest::core()->getProxy());
  ProxySettings::cleanUp();
}

TEST_F(TrayBridge, NotificationsAndTheirActionsReachTheScripts) {
  ASSERT_TRUE(start());
  take();
  m_tray->handleAction("show.presence_chat", "42");
  m_tray->scriptCall("view.app.showNotification", value::make_map());
  EXPECT_EQ(R"(handleAction[{"name":"show.presence_chat","params":"42"}]|showNotification[{}])",
            take());
}

// The tray window's own session handler: notifications the SDK's threads
// give the event wiring reach the tray document's scripts, the start at once
// (its listeners have run when the handler returns) and the others as events.
TEST_F(TrayBridge, SessionNotificationsFromTheSdkReachTheTrayScripts) {
  ASSERT_TRUE(start());
  boost::shared_ptr<meetingdoubles::FakeSession> session(new meetingdoubles::FakeSession);
  session->clientId = 5;
  session->conferenceNumber = 123456789;
  session->attendee(5).local = true;
  meetingdoubles::SessionScope scope(session);
  answer("sendEvent", value(true));
  answer("sendEventSync", value(true));
  take();
  KVXApplicationEvents* wiring = KVXApplicationEvents::instance();
  std::thread sdk([wiring] {
    wiring->sessionDelegate->sessionStarted();
    wiring->sessionDelegate->sessionLocked();
    wiring->sessionDelegate->sessionJoined();
  });
  sdk.join();
  std::string seen;
  ASSERT_TRUE(uitest::waitFor([&] {
    seen += take();
    return seen.find("session.joined") != std::string::npos;
  })) << seen;
  const size_t started = seen.find(R"(sendEventSync["session.started",{)");
  const size_t locked = seen.find(R"(sendEvent["session.locked",{"eventId":"session.locked"}])");
  const size_t joined =
      seen.find(R"(sendEvent["session.joined",{"sessionId":5,"isInLobby":false,)");
  ASSERT_NE(std::string::npos, started) << seen;
  EXPECT_NE(std::string::npos, seen.find(R"("conferenceNumber":123456789)")) << seen;
  ASSERT_NE(std::string::npos, locked) << seen;
  ASSERT_NE(std::string::npos, joined) << seen;
  EXPECT_LT(started, locked);
  EXPECT_LT(locked, joined);
}

TEST_F(TrayWindowHostDocument, TheApplicationsTrayDocumentStartsAndOpensTheHomeWindow) {
  LogTest::ScopedCapture capture(Log::WRN | Log::FLT);
  ASSERT_TRUE(start());
  EXPECT_TRUE(m_tray->loaded());
  EXPECT_EQ(UIStatus::Ready, IAppUI::c_xStatus.status());
  EXPECT_TRUE(eval(u"view.app.started").get(false));
  EXPECT_TRUE(uitest::waitFor([&] { return eval(u"view.app.opened.home.isAlive").get(false); }));
  // The bridge's calls reach the document's application object.
  EXPECT_FALSE(m_tray->isBusy());
  EXPECT_FALSE(m_tray->isInMeeting());
  EXPECT_EQ("en", m_tray->getLocale().code);
  EXPECT_EQ("Join a meeting", m_tray->getLocalizedString(std::string("home.join")));
  EXPECT_EQ("no.such.key", m_tray->getLocalizedString(std::string("no.such.key")));
  EXPECT_TRUE(m_tray->getUQ().is_undefined());
  // The preferences document attaches the preferences window's behaviour.
  m_tray->showPreferences("");
  EXPECT_TRUE(uitest::waitFor([] {
    return Util::Singleton<AppWindows>::instance().findWindow("preferences_window") != nullptr;
  }));
  EXPECT_TRUE(KVXScreenImage::hasBlurPattern());
  for (const std::string& t : capture->texts())
    EXPECT_EQ(std::string::npos, t.find("failed")) << t;
}

TEST_F(TrayWindowHostDocument, TheScriptsReloadAndExitThroughTheirNativeAPI) {
  ASSERT_TRUE(start());
  EXPECT_TRUE(uitest::waitFor([&] { return eval(u"view.app.opened.home.isAlive").get(false); }));
  IAppUI::c_xReload = IAppUI::ReloadRequest();
  value request = value::make_map();
  request.set_item("request", value("try-again"));
  request.set_item("mode", value("join"));
  value r;
  m_tray->add_ref();
  SciterCall(m_tray->get_hwnd(), "view.app.reload", 1, &request, &r);
  // The scripts finalized, asked for the reload and closed the tray window.
  EXPECT_TRUE(IAppUI::c_xReload.requested);
  EXPECT_TRUE(uitest::waitFor([&] { return m_tray->get_hwnd() == nullptr; }));
  EXPECT_EQ(1, m_tray->release());
  EXPECT_EQ(0, m_tray->release()); // the UI loop's
  m_tray = nullptr;
  EXPECT_EQ(UIStatus::NotReady, IAppUI::c_xStatus.status());

  m_host->updateReload();
  ASSERT_TRUE(start(m_host->m_reloadArguments));
  EXPECT_TRUE(eval(u"view.app.started").get(false));
  EXPECT_TRUE(uitest::waitFor([&] { return eval(u"view.app.opened.home.isAlive").get(false); }));
  // A silent exit finalizes and closes every window and the tray window.
  EXPECT_TRUE(m_tray->exit(true, false));
  EXPECT_TRUE(uitest::waitFor([&] { return m_tray->get_hwnd() == nullptr; }));
  EXPECT_EQ(0, m_tray->release());
  m_tray = nullptr;
}

// The tray document makes the soft phone's controller after the personal
// number, unconnected while no number is bound, with the application's
// services: numbers stripped to their digits and one leading "+", valid
// with 3 to 15 digits, formatted by the script API; a forced update counts
// as pending only when the update module recorded one.
TEST_F(TrayWindowHostDocument, TheTrayDocumentMakesThePhoneControllerWithItsServices) {
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  ASSERT_TRUE(prefs.load());
  ASSERT_TRUE(start());
  auto call = [&](const char* fn, std::vector<value> args = {}) {
    value r;
    EXPECT_TRUE(
        SciterCall(m_tray->get_hwnd(), fn, static_cast<unsigned>(args.size()), args.data(), &r))
        << fn;
    return r;
  };
  const value phone = eval(u"view.app.phone");
  ASSERT_TRUE(phone.is_object() || phone.is_map()) << text(phone);
  EXPECT_EQ(0, eval(u"view.app.phone.softPhoneState").get(-1));
  EXPECT_FALSE(eval(u"view.app.phone.connecting").get(true));
  EXPECT_EQ(text(call("view.app.personalNumber.getNumber").get_item("guid")),
            text(call("view.app.phone.app.personalNumber").get_item("guid")));
  struct Number {
    const char16_t* typed;
    const char* stripped;
    bool valid;
  };
  for (const Number& n : std::vector<Number>{{u"+1 (555) 123-4567", "+15551234567", true},
                                             {u"555", "555", true},
                                             {u"55", "55", false},
                                             {u"+123456789012345", "+123456789012345", true},
                                             {u"1234567890123456", "1234567890123456", false},
                                             {u"1+2+3", "123", true},
                                             {u"++44 20", "+4420", true},
                                             {u"abc", "", false},
                                             {u"", "", false}}) {
    const value typed{std::u16string(n.typed)};
    EXPECT_EQ(n.stripped, text(call("view.app.phone.app.numbers.strip", {typed}))) << n.stripped;
    EXPECT_EQ(n.valid, call("view.app.phone.app.numbers.isValid", {typed}).get(!n.valid))
        << n.stripped;
  }
  EXPECT_EQ(tvrq::PhoneNumberUtils::formatPhoneNumber("15551234567", false),
            text(call("view.app.phone.app.numbers.format", {value(u"15551234567")})));

  auto updateInfo = [&](bool force) {
    value info = value::make_map();
    info.set_item("installer_path", value(u""));
    info.set_item("version", value(u"9.1.0"));
    info.set_item("force", value(force));
    call("view.app.setPreference", {value(u"update.update_info"), info});
  };
  EXPECT_FALSE(call("view.app.phone.app.forcedUpdate.pending").get(true));
  updateInfo(true);
  EXPECT_TRUE(call("view.app.phone.app.forcedUpdate.pending").get(false));
  updateInfo(false);
  EXPECT_FALSE(call("view.app.phone.app.forcedUpdate.pending").get(true));
  // Nobody signed in: no own meeting to move a call into, no meeting open.
  EXPECT_FALSE(call("view.app.phone.app.meeting.canHostNow").get(true));
  EXPECT_FALSE(call("view.app.phone.app.meeting.isOpen").get(true));
}

// The tray's password sign-in through its web-API client, with the native
// web-API methods scripted by a helper the test adds to the tray document:
// the tokens the service hands back are stored as the identity, the
// password nowhere (preferences, any log line with every level on); a
// refused password changes nothing; signing out forgets the tokens.
const char* kSignInHelper = R"(<script>
var S = { calls: [], result: '', auth: null, sub: null };
function scriptWebApi() {
  view.app.webApi.native = {
    Authorize: function (rq) { S.calls.push('Authorize'); S.auth = rq; return true; },
    GetSubscription: function (rq) {
      S.calls.push('GetSubscription ' + rq.params.access_token); S.sub = rq; return true; }
  };
  return true;
}
function signIn(password) {
  S.result = ''; S.auth = null; S.sub = null;
  view.app.signIn('alice@example.test', password).then(
    function (name) { S.result = 'ok ' + name; }, function (code) { S.result = 'failed ' + code; });
  return true;
}
function authSent() { return S.auth ? S.auth.params.login : ''; }
function subSent() { return S.sub ? 'yes' : ''; }
function refuse() { S.auth.response({ error: 'invalid_grant' }, 400); return true; }
function grant() {
  S.auth.response({ retcode: 0, access_token: 'at-signed-1', refresh_token: 'rt-signed-1' }, 200);
  return true;
}
function subscription() {
  S.sub.response({ retcode: 0, subscription: { id: 1001, name: 'Alice Example' } }, 200);
  return true;
}
function result() { return S.result; }
function calls() { return S.calls.join(','); }
function signedIn() { return view.app.state().signedIn; }
function checkWeb() {
  S.result = ''; S.auth = null;
  view.app.checkWebServices('wss://gw.test/', function (r) {
    S.result = (r.success ? 'ok' : 'failed') + '|' + r.report + '|' + r.gateway; });
  return true;
}
function probeSent() { return S.auth ? S.auth.params.login + ' ' + S.auth.params.password : ''; }
function unreachable() { S.auth.response({}, 600); return true; }
function scriptAnalytics() {
  var real = view.app.native;
  S.tracked = [];
  view.app.native = { preferences: real.preferences, analytics: {
    trackEvent: function (immediate, provider, attrs) {
      S.tracked.push(immediate + ' ' + provider + ' ' + JSON.stringify(attrs)); } } };
  return true;
}
function popupUiEvent() { return view.app.bridge('main').uiEvent('checkConnection', 'start'); }
function tracked() { return S.tracked.join('|'); }
function scriptSessions() {
  var real = view.app.native;
  S.sessions = [];
  view.app.native = { preferences: real.preferences, util: real.util,
    startMeetingSession: function (p) { S.sessions.push(JSON.stringify(p)); },
    stopMeetingSession: function () { S.sessions.push('stop'); } };
  return true;
}
function sessions() { var s = S.sessions; S.sessions = []; return s.join('|'); }
// Session events as the native handlers raise them ("name" or
// "name=reason" for a termination notice), delivered at once.
function raise(list) {
  var names = String(list).split(' ');
  for (var i = 0; i < names.length; ++i) {
    var at = names[i].indexOf('=');
    var name = at < 0 ? names[i] : names[i].substring(0, at);
    view.app.sendEventSync(name, at < 0 ? {} : { reason: names[i].substring(at + 1) });
  }
  return view.app.session.state + ' ' + (view.app.session.connection || '-');
}
function joinMeeting(id) { return view.app.startSession(String(id), false); }
function leave() { return view.app.leaveMeeting(); }
</script>)";

class TrayWindowHostDocumentSignIn : public TrayWindowHostDocument {
protected:
  std::string trayDocument() const override {
    std::string doc = TrayWindowHostDocument::trayDocument();
    doc.insert(doc.find("</head>"), kSignInHelper);
    return doc;
  }
};

TEST_F(TrayWindowHostDocumentSignIn, APasswordSignInStoresTheTokensAndNeverThePassword) {
  LogTest::ScopedCapture capture(0xFFFFFFFFu);
  // The master's preferences in the test's own Home, nobody signed in.
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  ASSERT_TRUE(prefs.load());
  ASSERT_TRUE(start());
  ASSERT_EQ("true", script("scriptWebApi"));

  script("signIn", value("pw-Wrong-13"));
  ASSERT_TRUE(uitest::waitFor([&] { return !script("authSent").empty(); }));
  EXPECT_EQ("alice@example.test", script("authSent"));
  script("refuse");
  ASSERT_TRUE(uitest::waitFor([&] { return !script("result").empty(); }));
  EXPECT_EQ("failed invalid_token", script("result"));
  EXPECT_EQ("", text(prefs.getProperty(u"identity.access_token")));

  script("signIn", value("pw-Secret-77"));
  ASSERT_TRUE(uitest::waitFor([&] { return !script("authSent").empty(); }));
  script("grant");
  ASSERT_TRUE(uitest::waitFor([&] { return !script("subSent").empty(); }));
  script("subscription");
  ASSERT_TRUE(uitest::waitFor([&] { return !script("result").empty(); }));
  EXPECT_EQ("ok Alice Example", script("result"));
  EXPECT_EQ("Authorize,Authorize,GetSubscription at-signed-1", script("calls"));
  EXPECT_EQ("at-signed-1", text(prefs.getProperty(u"identity.access_token")));
  EXPECT_EQ("rt-signed-1", text(prefs.getProperty(u"identity.refresh_token")));
  EXPECT_EQ("1001", text(prefs.getProperty(u"identity.subscription_id")));
  EXPECT_EQ(4, prefs.getProperty(u"identity.version").get(0));
  EXPECT_EQ("Alice Example", text(prefs.getProperty(u"general.name")));
  EXPECT_EQ("true", script("signedIn"));

  value none, r;
  SciterCall(m_tray->get_hwnd(), "view.app.signOut", 0, &none, &r);
  EXPECT_EQ("", text(prefs.getProperty(u"identity.access_token")));
  EXPECT_EQ("false", script("signedIn"));

  const std::string all = uifix::json(prefs.all());
  EXPECT_EQ(std::string::npos, all.find("pw-Secret-77")) << all;
  bool sawSignIn = false;
  for (const std::string& t : capture->texts()) {
    EXPECT_EQ(std::string::npos, t.find("pw-")) << t;
    EXPECT_EQ(std::string::npos, t.find("at-signed-1")) << t;
    sawSignIn = sawSignIn || t.find("[app] sign-in: signed in") != std::string::npos;
  }
  EXPECT_TRUE(sawSignIn) << "the script's log lines reach the log";
}

// A meeting lost under the user is started again once with the same
// parameters, saying so; a loss of that new start is the meeting lost. A
// meeting the user left, or that the bridge ended with a reason, is not.
TEST_F(TrayWindowHostDocumentSignIn, ALostMeetingIsJoinedAgainOnce) {
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  ASSERT_TRUE(prefs.load());
  ASSERT_TRUE(start());
  ASSERT_EQ("true", script("scriptSessions"));
  ASSERT_EQ("true", script("joinMeeting", value(200)));
  const std::string first = script("sessions");
  ASSERT_NE(std::string::npos, first.find("\"meetingId\":\"200\"")) << first;
  EXPECT_EQ("connected -", script("raise", value(u"session.started")));
  // The call goes without a reason of the bridge's: joined again.
  EXPECT_EQ("connecting reconnecting",
            script("raise", value(u"session.termination_notification= session.terminated")));
  EXPECT_EQ(first, script("sessions")) << "the same meeting with the same identity";
  EXPECT_EQ("connected connected", script("raise", value(u"session.started")));
  // Lost again: joined again; and that start failing is the meeting lost.
  EXPECT_EQ("connecting reconnecting",
            script("raise", value(u"session.dropped session.terminated")));
  EXPECT_EQ(first, script("sessions"));
  EXPECT_EQ("ended lost", script("raise", value(u"session.ended")));
  EXPECT_EQ("", script("sessions")) << "once, not again and again";

  const struct {
    const char* name;
    const char* before; // what happens before the call ends
    const char16_t* end;
  } none[] = {
      {"left", "leave", u"session.terminated"},
      {"ended by the bridge", "", u"session.termination_notification=kicked session.terminated"},
      {"hung up", "", u"session.ended"},
  };
  for (const auto& c : none) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ("true", script("joinMeeting", value(200)));
    script("sessions");
    script("raise", value(u"session.started"));
    if (*c.before) script(c.before);
    script("raise", value(c.end));
    const std::string after = script("sessions");
    EXPECT_EQ(std::string::npos, after.find("meetingId")) << after;
  }
}

// The phone's meeting sessions through the tray application: an accepted
// call's session takes the call's border controller and number and is
// marked as the phone's, so its start (which the controller, holding no
// call, ends at once) reaches the controller as a soft-phone session; a
// move to another meeting dials its number and access code without the
// welcome prompt.
TEST_F(TrayWindowHostDocumentSignIn, ThePhonesMeetingSessionsGoThroughTheTrayApplication) {
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  ASSERT_TRUE(prefs.load());
  ASSERT_TRUE(start());
  ASSERT_EQ("true", script("scriptSessions"));
  auto call = [&](const char* fn, std::vector<value> args = {}) {
    value r;
    EXPECT_TRUE(
        SciterCall(m_tray->get_hwnd(), fn, static_cast<unsigned>(args.size()), args.data(), &r))
        << fn;
    return r;
  };
  value soft = value::make_map();
  soft.set_item("sbc_url", value(u"wss://sbc.test/"));
  soft.set_item("phone_number", value(u"15550009999"));
  value params = value::make_map();
  params.set_item("audio", value(true));
  params.set_item("ringing", value(false));
  params.set_item("busy", value(false));
  params.set_item("softphone", soft);
  call("view.app.phone.app.meeting.start", {params});
  const std::string started = script("sessions");
  for (const char* part :
       {R"("meetingId":"")", R"("isModerator":false)", R"("wsURL":"wss://sbc.test/")",
        R"("audio":true)", R"("enableRingingTone":false)", R"("enableBusyTone":false)",
        R"("enableWelcomePrompt":true)", R"("phoneNumber":"15550009999")"})
    EXPECT_NE(std::string::npos, started.find(part)) << part << " in " << started;
  EXPECT_TRUE(call("view.app.phone.app.meeting.isSoftPhoneMeeting").get(false));
  EXPECT_TRUE(call("view.app.phone.app.meeting.isOpen").get(false));
  call("view.app.dispatch", {value(u"session.started"), value::make_map()});
  EXPECT_TRUE(eval(u"view.app.phone.isSoftPhoneCall").get(false));
  EXPECT_EQ("stop", script("sessions"));
  EXPECT_FALSE(call("view.app.phone.app.meeting.isOpen").get(true));

  value move = value::make_map();
  move.set_item("dial_in", value(u"123"));
  move.set_item("access_code", value(u"4567"));
  move.set_item("audio", value(true));
  move.set_item("welcome_prompt", value(false));
  // A meeting a call moves to is reached as a join reaches it: its room is
  // asked of the web API first (here none answers: the start goes on with
  // the number and code it was given).
  call("view.app.phone.app.meeting.start", {move});
  std::string moved;
  EXPECT_TRUE(uitest::waitFor([&] {
    moved = script("sessions");
    return moved.find(R"("meetingId":"4567")") != std::string::npos;
  })) << moved;
  for (const char* part : {R"("meetingId":"4567")", R"("phoneNumber":"123")",
                           R"("enableWelcomePrompt":false)", R"("wsURL":"")"})
    EXPECT_NE(std::string::npos, moved.find(part)) << part << " in " << moved;
  EXPECT_FALSE(call("view.app.phone.app.meeting.isSoftPhoneMeeting").get(true));
}

// The connection test's web-services check signs in with the probe's
// credentials from the preferences (a changed setting is used), never logs
// them, passes on any answer of the service and fails only when the service
// cannot be reached.
TEST_F(TrayWindowHostDocumentSignIn, TheWebServicesCheckUsesTheProbeSettingAndFailsOnlyUnreached) {
  LogTest::ScopedCapture capture(0xFFFFFFFFu);
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  ASSERT_TRUE(prefs.load());
  EXPECT_EQ("check_connection@invalid.invalid", text(prefs.getProperty(u"connection_test.email")));
  prefs.setProperty(u"connection_test",
                    sciter::parse_json_literal(
                        aux::utf2w(R"({"email":"probe@x.test","password":"pw-Probe-5"})")));
  ASSERT_TRUE(start());
  ASSERT_EQ("true", script("scriptWebApi"));

  script("checkWeb");
  ASSERT_TRUE(uitest::waitFor([&] { return !script("probeSent").empty(); }));
  EXPECT_EQ("probe@x.test pw-Probe-5", script("probeSent"));
  script("refuse"); // the service answers: it is reachable
  ASSERT_TRUE(uitest::waitFor([&] { return !script("result").empty(); }));
  EXPECT_EQ("ok||wss://gw.test/", script("result"));

  script("checkWeb");
  ASSERT_TRUE(uitest::waitFor([&] { return !script("probeSent").empty(); }));
  script("unreachable");
  ASSERT_TRUE(uitest::waitFor([&] { return !script("result").empty(); }));
  EXPECT_EQ("failed|Unable to reach the web services|wss://gw.test/", script("result"));

  for (const std::string& t : capture->texts())
    EXPECT_EQ(std::string::npos, t.find("pw-Probe-5")) << t;
}

// A window's analytics UI event through the tray bridge (the meeting
// window's check-connection popup sends "checkConnection" "start"): queued
// for every provider, and not at all while analytics events are off.
TEST_F(TrayWindowHostDocumentSignIn, AWindowsUIEventIsTrackedUnlessAnalyticsEventsAreOff) {
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  ASSERT_TRUE(prefs.load());
  ASSERT_TRUE(start());
  ASSERT_EQ("true", script("scriptAnalytics"));
  EXPECT_EQ("true", script("popupUiEvent"));
  EXPECT_EQ(R"(false all {"type":"ui_event","event":"checkConnection","value":"start"})",
            script("tracked"));
  prefs.setProperty(u"analytics.events", value(false));
  EXPECT_EQ("false", script("popupUiEvent"));
  EXPECT_EQ(R"(false all {"type":"ui_event","event":"checkConnection","value":"start"})",
            script("tracked"));
}

// The tray window's engine loads: its load callback hands every http(s)
// request to its engine request container, which loads it on the core's
// main io_context (run here by a thread of the test, as KVXAPP runs it).
class TrayEngineLoads : public TrayTest {};

TEST_F(TrayEngineLoads, HttpRequestsGoThroughTheWindowsEngineContainer) {
  testsupport::TempDir dir;
  testsupport::Nginx nginx(dir.path());
  nginx.writeDoc("i.png", "PNGDATA");
  nginx.writeDoc("s.js", "var remote = 1;");
  testsupport::Nginx::Options o;
  o.serverDirectives = "types { image/png png; application/javascript js; }";
  nginx.start(o);
  ASSERT_TRUE(start());
  coretest::CoreIOThread kvxapp;
  auto load = [&](const std::string& url, unsigned kind) {
    SciterTestRequest rq;
    rq.url = url;
    rq.kind = kind;
    auto out = std::make_shared<SciterTestOutcome>();
    auto done = std::make_shared<bool>(false);
    EXPECT_TRUE(
        SciterRequestForTest(m_tray->get_hwnd(), rq, [out, done](const SciterTestOutcome& r) {
          *out = r;
          *done = true;
        }));
    EXPECT_TRUE(uitest::waitFor([done] { return *done; })) << url;
    return out;
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(nginx.port());
  auto image = load(base + "/i.png", ResourceImage);
  EXPECT_TRUE(image->succeeded);
  EXPECT_EQ(image->data, "PNGDATA");
  EXPECT_EQ(image->dataType, "image/png");
  // A script from there is refused; the archive's own items never go out.
  auto script = load(base + "/s.js", ResourceScript);
  EXPECT_FALSE(script->succeeded);
  auto own = load("this://app/pattern.png", ResourceImage);
  EXPECT_TRUE(own->succeeded);
  EXPECT_EQ(own->data.size(), sizeof kPng);
  // The document's own script requests reach the window's script container.
  auto seen = std::make_shared<std::vector<std::string>>();
  value object = value::make_map();
  object.set_item("url", value(aux::utf2w((base + "/i.png").c_str())));
  object.set_item("output", value(u"string"));
  object.set_item("error", value::make_function([seen](unsigned argc, const value* argv) {
                    seen->push_back("error " + (argc ? json::to_string(argv[0]) : "") + " " +
                                    (argc > 1 ? std::to_string(argv[1].get(0)) : ""));
                    return value();
                  }));
  value r;
  EXPECT_TRUE(SciterCall(m_tray->get_hwnd(), "view.httpRequest", 1, &object, &r));
  EXPECT_TRUE(uitest::waitFor([&] { return !seen->empty(); }));
  EXPECT_EQ(*seen, std::vector<std::string>{"error cannot convert to text 200"});
}

// ---- the presence handler in the tray window, against the scripted chat
// server over TLS on the test CA ----

// Records every event the window raises (name, "sync " for the synchronous
// ones, and the data as JSON) and calls the view's presence functions.
const char* kPresenceTray = R"(<html><head><script>
var E = [];
function rec(sync) {
  return function (name, data) {
    E.push((sync ? 'sync ' : '') + name + ' ' + JSON.stringify(data === undefined ? null : data));
    return true;
  };
}
view.app = { main: function () {}, windows: {}, sendEvent: rec(false), sendEventSync: rec(true),
  locale: function () { return undefined; } };
var Localization = { TR: function (k) { return k; } };
var Util = { getSSBlurPattern: function () { return undefined; } };
function events() { var e = E; E = []; return e.join('\n'); }
// One presence call; while it runs, its synchronous events are recorded
// before the call's own answer.
function presence(name, a) {
  var r;
  switch (a.length) {
    case 0: r = view[name](); break;
    case 1: r = view[name](a[0]); break;
    case 2: r = view[name](a[0], a[1]); break;
    case 3: r = view[name](a[0], a[1], a[2]); break;
    case 4: r = view[name](a[0], a[1], a[2], a[3]); break;
    default: r = view[name](a[0], a[1], a[2], a[3], a[4]);
  }
  E.push('answer ' + name + ' ' + JSON.stringify(r === undefined ? null : r));
  return true;
}
var ready = true;
</script></head><body></body></html>)";

class PresenceTray : public TrayTest {
protected:
  // The chat protocol's packet classes, as the SDK's start registers them.
  static void SetUpTestSuite() {
    TrayTest::SetUpTestSuite();
    Utils::SOM::instance()->initAll();
  }
  std::string trayDocument() const override { return kPresenceTray; }
  void SetUp() override {
    TrayTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(chat.start());
  }
  void TearDown() override {
    // The window (and its presence handler with its client) goes first.
    closeTray();
    chat.stop();
    TrayTest::TearDown();
  }
  // Runs one presence call in the document; its events so far and its
  // answer are taken into `log`.
  void call(const char* name, std::vector<value> args) {
    value a = value::make_array();
    for (const value& v : args)
      a.append(v);
    value argv[2] = {value(name), a}, result;
    ASSERT_TRUE(SciterCall(m_tray->get_hwnd(), "presence", 2, argv, &result)) << name;
    drain();
  }
  void drain() {
    const std::string e = script("events");
    std::istringstream lines(e);
    for (std::string l; std::getline(lines, l);)
      if (!l.empty()) log.push_back(l);
  }
  bool waitEvent(const std::string& prefix) {
    return uitest::waitFor([&] {
      drain();
      return std::any_of(log.begin(), log.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    });
  }
  size_t count(const std::string& prefix) const {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  size_t indexOf(const std::string& prefix) const {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].rfind(prefix, 0) == 0) return i;
    return log.size();
  }
  std::string all() const {
    std::string out;
    for (const std::string& l : log)
      out += l.substr(0, 160) + "\n";
    return out;
  }
  // The line of the last event that starts with prefix ("" when none).
  std::string last(const std::string& prefix) const {
    for (auto l = log.rbegin(); l != log.rend(); ++l)
      if (l->rfind(prefix, 0) == 0) return *l;
    return "";
  }
  // The text member `key` of an event line's JSON data.
  static std::string member(const std::string& line, const std::string& key) {
    const std::string k = "\"" + key + "\":\"";
    const size_t at = line.find(k);
    if (at == std::string::npos) return "";
    return line.substr(at + k.size(), line.find('"', at + k.size()) - at - k.size());
  }
  // Signs user 11 in from the document and waits for the roster.
  void signIn() {
    ASSERT_TRUE(server->commandOk(
        R"({"cmd":"roster","uid":11,"contacts":[{"uid":22,"aid":40,"name":"Bob","group":5}]})"));
    ASSERT_TRUE(start());
    call("presenceConnect", {value("11"), value("secret"), value(true), value(false)});
    ASSERT_TRUE(waitEvent("presence.roster.loaded")) << all() << server->log();
  }

  TrayChatServer chat;
  std::unique_ptr<testsupport::DPServer>& server = chat.server;
  std::vector<std::string> log;
  ucctest::ChatPeers& peers = chat.peers;
};

// A user signs in from the tray document (TLS to the chat server, the
// certificate checked against the host), sees the roster in one compound
// event, opens a private chat, sends a message, pages its history and the
// recent chats: the pulled items arrive synchronously inside the script's
// own call, before its answer; each event once and in order.
TEST_F(PresenceTray, SignInChatSendAndPageFromTheTrayDocument) {
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"roster","uid":11,"contacts":[{"uid":22,"aid":40,"name":"Bob","group":5}]})"));
  ASSERT_TRUE(start());
  call("presenceConnect", {value("11"), value("secret"), value(true), value(false)});
  ASSERT_TRUE(waitEvent("presence.roster.loaded")) << all() << server->log();
  EXPECT_FALSE(server->waitEvent("\"ev\":\"tls\"").empty());
  EXPECT_EQ(1u, count("compound "));
  EXPECT_LT(indexOf("presence.state_changed {\"state\":5"), indexOf("compound "));
  EXPECT_LT(indexOf("compound "), indexOf("presence.roster.loaded"));
  // Bob comes with the roster, after the session: at once.
  ASSERT_TRUE(waitEvent("presence.group.expand")) << all();
  EXPECT_NE(std::string::npos, log[indexOf("presence.group.expand")].find("\"Bob\"")) << all();

  log.clear();
  call("presenceCreatePrivateChat", {value("22")});
  const std::string jid = CPresenceUI::CID_2_STR(UCP::ChatID(11, 22));
  ASSERT_EQ(0u, count("answer presenceCreatePrivateChat null")) << all();
  EXPECT_NE(std::string::npos, all().find("\"jid\":\"" + jid + "\"")) << all();
  call("presenceSendMessage", {value(jid.c_str()), value("hi Bob"), value()});
  ASSERT_TRUE(waitEvent("presence.chat.message.sent")) << all() << server->log();
  EXPECT_EQ(1u, count("presence.chat.message.sent"));
  EXPECT_LT(indexOf("answer presenceSendMessage"), indexOf("presence.chat.message.sent"));

  // A history page: every pulled message, then the closing event, all
  // inside the call.
  log.clear();
  call("presencePullChatHistoryTo",
       {value(jid.c_str()), value(""), value(10), value(false), value(0)});
  const size_t answer = indexOf("answer presencePullChatHistoryTo");
  ASSERT_LT(answer, log.size()) << all();
  EXPECT_EQ("answer presencePullChatHistoryTo true", log[answer]) << all();
  ASSERT_EQ(1u, count("sync presence.chat.message.pulled ")) << all();
  EXPECT_NE(std::string::npos, log[indexOf("sync presence.chat.message.pulled ")].find("hi Bob"));
  EXPECT_LT(indexOf("sync presence.chat.message.pulled "), answer);
  // Fewer than asked for and the history not all loaded: the chat asks the
  // server for the rest, and the page ends with that load.
  ASSERT_TRUE(waitEvent("presence.chat.history.load.finished ")) << all();
  EXPECT_EQ(1u, count("presence.chat.history.load.finished ")) << all();
  EXPECT_EQ(0u, count("sync presence.chat.history.pull.finished ")) << all();

  // The recent chats: the chat, then the end of the page, inside the call.
  log.clear();
  call("presencePullRecent", {value(10)});
  const size_t recent = indexOf("answer presencePullRecent");
  ASSERT_LT(recent, log.size()) << all();
  if (log[recent] == "answer presencePullRecent true") {
    EXPECT_EQ(1u, count("sync presence.chat.pulled ")) << all();
    EXPECT_LT(indexOf("sync presence.chat.pulled "), indexOf("sync presence.chats.pull.finished "));
    EXPECT_LT(indexOf("sync presence.chats.pull.finished "), recent);
  } else {
    // A load of recent chats was still pending: the pull runs at its end.
    ASSERT_TRUE(waitEvent("sync presence.chats.pull.finished ")) << all();
  }
  call("presenceDisconnect", {});
  EXPECT_TRUE(waitEvent("presence.state_changed {\"state\":0")) << all();
}

// Bob writes to the signed-in user: the tray document receives his message
// once, finds it by its stamp, and a reaction from the document changes it
// (the change is the answer, the call itself answers nothing) and Bob is
// told of it.
TEST_F(PresenceTray, APeersMessageIsReceivedFoundAndReactedTo) {
  signIn();
  ASSERT_TRUE(peers.add(22));
  const std::string jid = CPresenceUI::CID_2_STR(UCP::ChatID(11, 22));
  call("presenceCreatePrivateChat", {value("22")});
  log.clear();
  peers.say(22, "hello Al", 11);
  ASSERT_TRUE(waitEvent("presence.chat.message.received ")) << all() << server->log();
  EXPECT_EQ(1u, count("presence.chat.message.received ")) << all();
  const std::string received = last("presence.chat.message.received ");
  EXPECT_NE(std::string::npos, received.find("\"hello Al\"")) << received;
  EXPECT_NE(std::string::npos, received.find("\"jid\":\"" + jid + "\"")) << received;
  const std::string ts = member(received, "timestamp");
  ASSERT_EQ(20u, ts.size()) << received;

  log.clear();
  call("presenceFindMessage", {value(jid.c_str()), value(ts.c_str())});
  EXPECT_NE(std::string::npos, last("answer presenceFindMessage").find("\"hello Al\"")) << all();
  call("presenceReactToMessage", {value(jid.c_str()), value(ts.c_str()), value("1f44d")});
  EXPECT_EQ("answer presenceReactToMessage null", last("answer presenceReactToMessage")) << all();
  ASSERT_TRUE(waitEvent("presence.chat.message.changed ")) << all();
  EXPECT_NE(std::string::npos,
            last("presence.chat.message.changed ").find("\"my_reaction\":\"1f44d\""))
      << all();
  EXPECT_EQ(0u, count("presence.chat.message.received ")) << "a reaction is no new message";
  // Bob is told of the reaction (its code in decimal); the chat's actions
  // run on this thread's loop, so it turns while waiting.
  ASSERT_TRUE(uitest::waitFor([&] { return peers[22].ev->count("notification ") > 0; }))
      << ::testing::PrintToString(server->events());
  const std::string told = peers[22].ev->with("notification ").front();
  EXPECT_NE(std::string::npos, told.find("\"code\":128077"))
      << told << ::testing::PrintToString(server->events());
}

// Bob sends a file: while its upload runs the tray document hears nothing of
// it (his next message arrives first), and once his upload is committed
// ready it is received once, naming the file.
TEST_F(PresenceTray, APeersFileIsReceivedOnceItsUploadIsReady) {
  signIn();
  ASSERT_TRUE(peers.add(22));
  call("presenceCreatePrivateChat", {value("22")});
  log.clear();
  const size_t mark = server->eventCount();
  peers.withChat(22, 11, [](UCC::BaseChat* c) {
    c->startTransaction("report.pdf",
                        R"({"type":"attachment","atype":"file","status":"uploading"})",
                        "report.pdf", "");
  });
  const std::string stored = server->waitEvent("\"ev\":\"stored\"", std::chrono::seconds(10), mark);
  ASSERT_FALSE(stored.empty()) << ::testing::PrintToString(server->events());
  const uint64_t ts = std::stoull(testsupport::DPServer::field(stored, "ts"));
  peers.say(22, "uploading it", 11);
  ASSERT_TRUE(waitEvent("presence.chat.message.received ")) << all();
  ASSERT_EQ(1u, count("presence.chat.message.received ")) << all();
  EXPECT_NE(std::string::npos, last("presence.chat.message.received ").find("\"uploading it\""));

  log.clear();
  peers.withChat(22, 11, [ts](UCC::BaseChat* c) {
    c->commitTransaction(
        "report.pdf",
        R"({"type":"attachment","atype":"file","status":"ready","sid":"sid-1","size":5})", ts);
  });
  ASSERT_TRUE(waitEvent("presence.chat.message.received ")) << all();
  EXPECT_EQ(1u, count("presence.chat.message.received ")) << all();
  const std::string file = last("presence.chat.message.received ");
  EXPECT_NE(std::string::npos, file.find("report.pdf")) << file;
  EXPECT_NE(std::string::npos, file.find("sid-1")) << file;
}

// A file from the tray document through the storage service: the upload is
// announced pending with its file message, stored under the storage token
// and reported uploaded; the file message is committed ready with the stored
// file's id, and Bob gets the committed form. The stored file then comes
// back down by its id into a folder of the user's.
TEST_F(PresenceTray, AFileGoesUpThroughStorageToAPeerAndComesBackDown) {
  traytest::TrayFileStorage storageClient;
  StorageTest::StoragePeer& storage = storageClient.peer;
  ASSERT_TRUE(storageClient.adaptor);
  signIn();
  ASSERT_TRUE(peers.add(22));
  call("presenceCreatePrivateChat", {value("22")});
  const std::string jid = CPresenceUI::CID_2_STR(UCP::ChatID(11, 22));
  // A word first: once it is sent the chat is open on the server, so the
  // file message goes out at once, pending, and its commit follows the
  // upload (a file done before the chat opens goes out once, already ready).
  call("presenceSendMessage", {value(jid.c_str()), value("a file for you"), value()});
  ASSERT_TRUE(waitEvent("presence.chat.message.sent")) << all();
  testsupport::TempDir files;
  const std::string path = files.file("notes.txt");
  std::ofstream(path) << "tray notes";

  log.clear();
  const size_t mark = server->eventCount();
  call("presenceUploadFile", {value(path.c_str()), value(jid.c_str()), value(0), value(0)});
  const std::string answer = last("answer presenceUploadFile");
  ASSERT_NE(std::string::npos, answer.find("\"error_code\":\"pending\"")) << all();
  EXPECT_NE(std::string::npos, answer.find("\"message\":{")) << answer;
  const std::string id = member(answer, "id");
  ASSERT_FALSE(id.empty()) << answer;
  EXPECT_EQ(1u, count("presence.file.upload ")) << all();
  ASSERT_TRUE(waitEvent("presence.file.uploaded ")) << all();
  EXPECT_EQ(1u, count("presence.file.uploaded ")) << all();
  EXPECT_EQ(id, member(last("presence.file.uploaded "), "id")) << all();
  EXPECT_EQ(0u, count("presence.file.upload.error")) << all();
  ASSERT_EQ(1u, storage.count("uploads"));
  const std::string up = storage.upload(0);
  EXPECT_EQ("Bearer tok-tray", StorageTest::StoragePeer::field(up, "authorization")) << up;
  EXPECT_EQ(StorageTest::sha256("tray notes"), StorageTest::StoragePeer::field(up, "sha1")) << up;
  const std::string sid = StorageTest::StoragePeer::field(up, "fileSid");
  ASSERT_FALSE(sid.empty()) << up;
  // The file message is committed ready with the stored file's id (the chat
  // runs its actions on this thread's loop, which turns while waiting).
  ASSERT_FALSE(uitest::waitForEvent(
                   *server, {"\"ev\":\"transaction\"", "\"commit\":true", sid, "ready"}, mark)
                   .empty())
      << ::testing::PrintToString(server->events());
  // Bob gets the file message, then its committed form (a later edit stamp).
  ASSERT_TRUE(uitest::waitFor([&] {
    for (const std::string& m : peers[22].ev->with("message "))
      if (m.substr(m.find(" edit=") + 6, 16) != m.substr(m.find(" ts=") + 4, 16)) return true;
    return false;
  })) << ::testing::PrintToString(peers[22].ev->with("message "));
  // The user's own file is no new message in the document, however it
  // changes on its way.
  EXPECT_EQ(0u, count("presence.chat.message.received ")) << all();

  // Down again by its storage id, into a folder of the user's.
  log.clear();
  const std::string saved = files.file("notes-copy.txt");
  sciter::value params = value::make_map();
  params.set_item("path", value(saved.c_str()));
  params.set_item("sid", value(sid.c_str()));
  params.set_item("publishURI", value(""));
  params.set_item("id", value(""));
  params.set_item("jid", value(""));
  params.set_item("timestamp", value(""));
  call("presenceDownloadFile", {params});
  const std::string down = last("answer presenceDownloadFile");
  const std::string downId = member(down, "id");
  ASSERT_FALSE(downId.empty()) << all();
  EXPECT_EQ(sid, member(down, "sid")) << down;
  EXPECT_EQ(1u, count("presence.file.download ")) << all();
  ASSERT_TRUE(waitEvent("presence.file.downloaded ")) << all();
  EXPECT_EQ(1u, count("presence.file.downloaded ")) << all();
  EXPECT_EQ(downId, member(last("presence.file.downloaded "), "id")) << all();
  EXPECT_EQ(0u, count("presence.file.download.error")) << all();
  EXPECT_LT(indexOf("presence.file.download "), indexOf("presence.file.downloaded ")) << all();
  std::ifstream in(saved);
  EXPECT_EQ("tray notes",
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The user types a number in the tray document and writes an SMS to it: the
// soft phone (the chat mixer's, on the scripted soft-phone service) looks the
// number up for SMS, the conversation starts at the top of the list, the
// message is answered at once in its pending form, announced sent once, goes
// to the service, and its confirmation changes it.
TEST_F(PresenceTray, AnSmsToATypedNumber) {
  phonetest::PhoneOnServer spp;
  ASSERT_TRUE(spp.server.commandOk(R"({"cmd":"sms-chats","chats":[]})"));
  ASSERT_TRUE(spp.server.commandOk(
      R"({"cmd":"lookup","answers":{"15550007001":{"response":"15550007001","status":"allow"}}})"));
  ASSERT_TRUE(start());
  // The phone's states reach its listeners on this thread.
  struct States : softphone::PhoneNotificationsListener {
    void onStateChanged(SPC::AClient::State now, SPC::AClient::State) override { state = now; }
    SPC::AClient::State state = SPC::AClient::Disconnected;
  } states;
  ASIO::Processor phoneLoop{"tray-phone"};
  phoneLoop.start();
  phoneLoop.wait4Run();
  // The mixer lets the phone go; what its loop posted to this thread runs
  // while the loop (whose timers the phone's last reference closes) is
  // stopped but still there.
  struct Dropped {
    ~Dropped() {
      spp.drop();
      loop.stop(true);
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    phonetest::PhoneOnServer& spp;
    ASIO::Processor& loop;
  } dropped{spp, phoneLoop};
  spp.connect(ChatMixer::instance(), phoneLoop.ioService(), "Al", &states);
  ASSERT_TRUE(uitest::waitFor([&] { return states.state == SPC::AClient::Ready; }))
      << spp.server.log();

  log.clear();
  const size_t mark = spp.server.eventCount();
  call("presenceStartChatByPhone", {value("15550007001")});
  ASSERT_TRUE(waitEvent("presence.chat.started ")) << all() << spp.server.log();
  EXPECT_EQ(1u, count("presence.chat.started ")) << all();
  const std::string started = last("presence.chat.started ");
  EXPECT_NE(std::string::npos, started.find("15550007001")) << started;
  EXPECT_NE(std::string::npos, started.find("\"position\":0")) << started;
  const std::string lookup =
      spp.server.waitEvent("\"tag\":\"number-lookup\"", std::chrono::seconds(10), mark);
  EXPECT_NE(std::string::npos, lookup.find("\"status\":\"sms\"")) << lookup;

  log.clear();
  call("presenceSendMessage", {value("15550007001"), value("hello by sms"), value()});
  const size_t at = indexOf("answer presenceSendMessage");
  ASSERT_LT(at, log.size()) << all();
  const std::string answer = log[at];
  EXPECT_NE(std::string::npos, answer.find("\"hello by sms\"")) << answer;
  EXPECT_EQ("", member(answer, "sms_id")) << answer;
  // The service stores it and answers: announced sent once, under the
  // service's id, naming the stamp the answer's placeholder has.
  const std::string sms =
      spp.server.waitEvent("\"tag\":\"send-sms\"", std::chrono::seconds(10), mark);
  ASSERT_FALSE(sms.empty()) << spp.server.log();
  EXPECT_NE(std::string::npos, sms.find("hello by sms")) << sms;
  EXPECT_NE(std::string::npos, sms.find("15550007001")) << sms;
  ASSERT_TRUE(waitEvent("presence.chat.message.sent ")) << all();
  EXPECT_EQ(1u, count("presence.chat.message.sent ")) << all();
  EXPECT_LT(at, indexOf("presence.chat.message.sent ")) << all();
  const std::string sent = last("presence.chat.message.sent ");
  EXPECT_NE(std::string::npos, sent.find("\"hello by sms\"")) << sent;
  EXPECT_EQ("m1", member(sent, "sms_id")) << sent;
  EXPECT_EQ(member(answer, "timestamp"), member(sent, "pending_timestamp")) << answer << "\n"
                                                                            << sent;
  EXPECT_EQ(20u, member(sent, "pending_timestamp").size()) << sent;
  EXPECT_EQ(0u, count("presence.chat.message.received ")) << all();
}

// The user blocks a contact from the tray document: the contact books load
// from the web API (the blocked list announced as loaded), the block goes to
// the service under the books' token and comes back as "contacts.blocked"
// with the contact, which is then among the blocked ones. (An empty list
// announces nothing, so the blocked list starts with one contact.) The books reach
// the web API through the SDK's web services, which start once per process.
TEST_F(PresenceTray, BlockingAContactFromTheTrayDocument) {
  if (!testsupport::runsInOwnProcess()) return;
  traytest::TrayWebApi api;
  contactstest::ContactsPeer& web = api.web;
  ASSERT_TRUE(web.peer.command(R"({"cmd":"reset"})"));
  ASSERT_TRUE(web.accept("at-tray"));
  ASSERT_TRUE(web.setLists(R"([{"id":11,"display_name":"Eve","contact_phone_numbers":[{"id":1,)"
                           R"("phone_number":"+1 555 000 1111","e164_phone_number":"+15550001111",)"
                           R"("international_format_phone_number":"+1 555-000-1111"}]}])",
                           R"([{"id":12,"display_name":"Mallory","contact_phone_numbers":[]}])"));
  ASSERT_TRUE(api.start());
  ASSERT_TRUE(start());

  log.clear();
  web.peer.records();
  call("presenceLoadPhoneContacts", {value("1001"), value("at-tray")});
  EXPECT_EQ("answer presenceLoadPhoneContacts true", last("answer presenceLoadPhoneContacts"))
      << all();
  ASSERT_TRUE(waitEvent("contacts.blocked.loaded ")) << all();
  EXPECT_EQ(1u, count("contacts.blocked.loaded ")) << all();
  EXPECT_NE(std::string::npos, last("contacts.blocked.loaded ").find("\"Mallory\"")) << all();
  EXPECT_EQ(std::string::npos, last("contacts.blocked.loaded ").find("\"Eve\"")) << all();
  ASSERT_TRUE(waitEvent("presence.group.add ")) << all();
  EXPECT_NE(std::string::npos, last("presence.group.add ").find("\"Eve\"")) << all();

  log.clear();
  web.peer.records();
  call("blockContact", {value("11"), value(true)});
  EXPECT_EQ("answer blockContact null", last("answer blockContact")) << all();
  ASSERT_TRUE(waitEvent("contacts.blocked ")) << all();
  EXPECT_EQ(1u, count("contacts.blocked ")) << all();
  const std::string blocked = last("contacts.blocked ");
  EXPECT_EQ("11", member(blocked, "contact_id")) << blocked;
  EXPECT_NE(std::string::npos, blocked.find("\"blocked\":true")) << blocked;
  EXPECT_NE(std::string::npos, blocked.find("\"Eve\"")) << blocked;
  EXPECT_EQ(0u, count("contacts.blocked.failed")) << all();
  const std::vector<RestTest::Recorded> sent = web.peer.records();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("PATCH", sent[0].method);
  EXPECT_EQ("/api/v4/contacts/11?subscription_id=1001", sent[0].target);
  EXPECT_EQ(std::vector<std::string>{"Authorization: Bearer at-tray"},
            sent[0].header("Authorization"));
  call("getAllBlockedContacts", {});
  const std::string listed = last("answer getAllBlockedContacts");
  EXPECT_NE(std::string::npos, listed.find("\"Eve\"")) << listed;
  EXPECT_NE(std::string::npos, listed.find("\"Mallory\"")) << listed;
}

} // namespace
