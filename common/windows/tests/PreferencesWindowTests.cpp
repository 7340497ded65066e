// The preferences document over its window's real handlers and the fake
// meeting session: the speakers and microphones with "Same as System"
// first, the cameras with their capability names, and a chosen speaker
// stored as "audio.speakers" and applied to the session's audio.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "Support/UIFixture.h"
#include "TR3/Delegates/VoIPNotificationsDelegate.h"

#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/OtherWindows.h"
#include "UIEngine/GtkFixture.h"
#include "UIValue/TextConvert.h"
#include "ViE/Types.h"
#include "preferences.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

using sciter::value;

namespace preferenceswindowtest {

std::string uiFile(const char* path) {
  std::ifstream in(std::string(VX_UI_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* kProbe = R"(<script>
function texts(id) {
  var c = $('#' + id).children, out = [];
  for (var i = 0; i < c.length; ++i)
    out.push((c[i].getAttribute('class') === 'choice selected' ? '*' : '') + c[i].textContent);
  return out.join('|');
}
function devices() {
  return 'speakers=' + texts('speakers') + ' mics=' + texts('microphones') + ' cameras=' +
         texts('cameras') + ' caps=' + texts('capabilities');
}
function chooseSpeakers(name) { preferences.chooseSpeakers(name); return true; }
function checkSpeakers() { preferences.checkSpeakers(); return true; }
function levels() {
  return $('#speaker-level').getAttribute('level') + '/' + $('#mic-level').getAttribute('level');
}
</script>)";

class PreferencesWindow : public uifix::UITest {
protected:
  void SetUp() override {
    windows::linkWindowBehaviours();
    windows::linkDomBehaviours();
    handlerdoubles::reset();
    for (const char* path : {"css/app.css", "tis/app/Localization.js", "js/UQ.js"})
      uifix::addDocument(path, uiFile(path));
    std::string doc = uiFile("preferences.html");
    doc.insert(doc.rfind("</body>"), kProbe);
    uifix::addDocument("preferences.html", doc);
    uifix::UITest::SetUp();
    if (IsSkipped()) return;
    wiring = KVXApplicationEvents::instance();
    AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
    prefs.cleanup();
    prefs.setProperty(u"audio",
                      sciter::parse_json_literal(aux::utf2w(
                          R"({"mic":"","speakers":"","mic_volume":100,"speakers_volume":100})")));
    prefs.setProperty(u"video", sciter::parse_json_literal(
                                    aux::utf2w(R"({"device_id":"","camera_settings":[]})")));
    session.reset(new meetingdoubles::FakeSession);
    session->playoutDevices = {"Null Output", "Second Output"};
    session->recordDevices = {"Tone Microphone"};
    kvx::ViE::DevCapability cap(640, 480);
    cap.fps = 30;
    capability = cap.toString();
    session->fakeVideo().devices = {kvx::ViE::Device("cam-1", "Scripted Camera")};
    session->fakeVideo().capabilities = {cap};
    scope.reset(new meetingdoubles::SessionScope(session));
    app.reset(new meetingdoubles::RecordingAppUI);
  }
  void TearDown() override {
    uifix::UITest::TearDown();
    app.reset();
    scope.reset();
    Util::Singleton<AppPreferences>::instance().cleanup();
    AppWindows& r = Util::Singleton<AppWindows>::instance();
    if (r.findWindow("preferences_window")) r.notifyWindowClosed("preferences_window");
    handlerdoubles::reset();
  }
  KVXApplicationEvents* wiring = nullptr;
  boost::shared_ptr<meetingdoubles::FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
  std::string capability;
};

TEST_F(PreferencesWindow, ListsTheDevicesAndStoresAndAppliesAChosenSpeaker) {
  uifix::Window* w = open("preferences.html");
  EXPECT_EQ("speakers=*Same as System|Null Output|Second Output mics=*Same as System|Tone "
            "Microphone cameras=*Scripted Camera caps=" +
                capability,
            json::to_string(w->call("devices")));
  session->calls.clear();
  w->call("chooseSpeakers", value(u"Second Output"));
  EXPECT_EQ(
      R"("Second Output")",
      uifix::json(Util::Singleton<AppPreferences>::instance().getProperty(u"audio.speakers")));
  EXPECT_NE(session->calls.end(), std::find(session->calls.begin(), session->calls.end(),
                                            "voip.setPlayoutDeviceByName Second Output|"));
  const std::string after = json::to_string(w->call("devices"));
  EXPECT_EQ("speakers=Same as System|Null Output|*Second Output",
            after.substr(0, after.find(" mics=")));
  // The system's default is stored as no name.
  w->call("chooseSpeakers", value(u"Same as System"));
  EXPECT_EQ(R"("")", uifix::json(Util::Singleton<AppPreferences>::instance().getProperty(
                         u"audio.speakers")));
}

// The speakers' check started from the document reaches the session's
// audio; the engine's levels, reported on another thread, move the meters.
TEST_F(PreferencesWindow, DeviceChecksMoveTheMeters) {
  uifix::Window* w = open("preferences.html");
  w->call("chooseSpeakers", value(u"Second Output"));
  session->calls.clear();
  w->call("checkSpeakers");
  EXPECT_NE(session->calls.end(), std::find(session->calls.begin(), session->calls.end(),
                                            "voip.checkPlayoutDeviceByName Second Output|"));
  auto fromSdk = [](void (*step)()) {
    std::thread t(step);
    t.join();
  };
  fromSdk([] {
    KVXApplicationEvents::instance()->voipDelegate->voipPlayoutDeviceChecked(1, 42, false);
  });
  fromSdk([] { KVXApplicationEvents::instance()->voipDelegate->voipRecordDeviceChecked(0, 17); });
  EXPECT_TRUE(uitest::waitFor([&] { return json::to_string(w->call("levels")) == "42/17"; }))
      << json::to_string(w->call("levels"));
  fromSdk([] {
    KVXApplicationEvents::instance()->voipDelegate->voipPlayoutDeviceChecked(1, 30, true);
  });
  EXPECT_TRUE(uitest::waitFor([&] { return json::to_string(w->call("levels")) == "0/17"; }))
      << json::to_string(w->call("levels"));
}

} // namespace preferenceswindowtest
