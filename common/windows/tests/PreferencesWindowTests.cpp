// The preferences document over its window's real handlers and the fake
// meeting session: the speakers and microphones with "Same as System"
// first, the cameras with their capability names, and a chosen speaker
// stored as "audio.speakers" and applied to the session's audio.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "TR3/Delegates/VideoNotificationsDelegate.h"
#include "TR3/Delegates/VoIPNotificationsDelegate.h"
#include "UIFixture.h"
#include "WindowSuite.h"

#include "GtkFixture.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/OtherWindows.h"
#include "UIValue/TextConvert.h"
#include "ViE/Types.h"
#include "VideoLib/VideoCaptureManager.h"
#include "preferences.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

using sciter::value;

namespace preferenceswindowtest {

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
function checkMicrophone() { preferences.checkMicrophone(); return true; }
function levels() {
  return $('#speaker-level').getAttribute('level') + '/' + $('#mic-level').getAttribute('level') +
         ' ' + $('#speaker-level').getStyle('width') + '/' + $('#mic-level').getStyle('width') +
         ' ' + $('#speaker-message').textContent;
}
function stepMicUp() { return step('mic-volume', 'mic_volume', 10); }
function stepSpeakersDown() { return step('speakers-volume', 'speakers_volume', -10); }
function step(id, key, by) {
  preferences.stepVolume(id, key, by);
  return $('#' + id).getAttribute('volume') + ' ' + $('#' + id).querySelector('.percent').textContent;
}
function quality() { return texts('quality') + ' hint=' + $('#quality-hint').textContent; }
function chooseQuality(name) { preferences.chooseQuality(name); return quality(); }
function chooseCapability(name) { preferences.chooseCapability(name); return quality(); }
function phoneAndChat() {
  return texts('phone-ring') + ' activation=' + $('#phone-activation').checked + ' previews=' +
         $('#link-previews').checked + ' folder=' + $('#file-folder').value + ' tray=' +
         $('#team-chat-tray').checked + ' ' + $('#folder-error').textContent;
}
function chooseRing(v) { preferences.chooseRing(v); return phoneAndChat(); }
function toggle(id) {
  var el = $('#' + id);
  el.checked = !el.checked;
  el.sendEvent('change', {});
  return phoneAndChat();
}
function saveFolder(path) {
  $('#file-folder').value = path;
  preferences.saveFolder();
  return phoneAndChat();
}
function updates() { return $('#update-status').textContent; }
function focusFirst(id) { $('#' + id).children[0].focus(); return focused(); }
function focused() {
  var a = document.activeElement;
  return a ? (a.id || a.textContent) : '';
}
function background() {
  return texts('background') + ' ' + $('#background-message').textContent;
}
function chooseBackground(id) { preferences.chooseBackground(id); return background(); }
function openPage(name) { preferences.openPage(name); return preferences.page(); }
function cameraState() {
  return $('#no-camera').hasAttribute('hidden') + '|' + $('#preview').textContent + '|' +
         $('#camera-controls').hasAttribute('hidden');
}
// x, y, width, height of an element in the window (its page scrolled to it).
function boxOf(selector) {
  var el = $(selector);
  if (!el) return '[]';
  el.scrollIntoView(true);
  var b = el.rootBox(), r = document.documentElement.rootBox();
  return JSON.stringify([b[0] - r[0], b[1] - r[1], b[2], b[3]]);
}
// The language row: its choice rows, its text, whether it reads as a value.
function language() {
  var l = $('#lang');
  return l.querySelectorAll('.choice').length + '|' + l.textContent + '|' +
         (l.querySelector('.value') ? 'value' : 'list');
}
function togglePreview() { preferences.togglePreview(); return $('#preview-button').textContent; }
function connection() {
  return texts('proxy') + ' host=' + $('#proxy-host').value + ' port=' + $('#proxy-port').value +
         ' error=' + $('#connection-error').textContent +
         ($('#proxy-host').hasAttribute('disabled') ? ' fields off' : '');
}
// "type|host|port"
function saveConnection(entry) {
  var f = String(entry).split('|');
  preferences.chooseProxyType(f[0]);
  $('#proxy-host').value = f[1];
  $('#proxy-port').value = f[2];
  return preferences.saveConnection() + ' ' + connection();
}
</script>)";

// Gives each test known stored preferences and a fake session with two speakers, one microphone
// and one camera. A test changes preferences or devices first, then opens the window, then reads
// the page through the probe, the stored values through AppPreferences and the applied ones
// through session->calls.
class PreferencesWindow : public uifix::UITest {
protected:
  void SetUp() override {
    windowsuite::addDocuments("preferences.html", kProbe);
    uifix::UITest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before more is built. TearDown still runs after a skip and then finds app and scope null,
    // where reset() does nothing.
    if (IsSkipped()) return;
    wiring = KVXApplicationEvents::instance();
    AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
    // The preferences are a singleton that outlives the fixture, so values left by an earlier test
    // are cleared before the known ones are set.
    prefs.cleanup();
    // Empty device names make "Same as System" the selected entry. Both volumes start at 100, the
    // upper limit, so one step down gives 90 and a step up must stay where it is.
    prefs.setProperty(u"audio",
                      sciter::parse_json_literal(aux::utf2w(
                          R"({"mic":"","speakers":"","mic_volume":100,"speakers_volume":100})")));
    // With no camera record stored, the quality list falls back to HD, and the effect "none"
    // selects None in the background list.
    prefs.setProperty(u"video",
                      sciter::parse_json_literal(aux::utf2w(
                          R"({"device_id":"","camera_settings":[],"effect":{"id":"none"}})")));
    // The shortcuts as the master defaults have them.
    const std::string shortcuts =
        R"({"muteShortcut":{"name":"Change mute state","keyCode":46,"ctrlModifier":false,)"
        R"("optModifier":true,"shiftModifier":true,"cmdModifier":false,"enabled":true,)"
        R"("isTemplate":true},"penToolShortcut":{"name":"Select pen drawing tool","keyCode":35,)"
        R"("ctrlModifier":false,"optModifier":true,"shiftModifier":true,"cmdModifier":false,)"
        R"("enabled":true,"isTemplate":true},"eraseAllToolShortcut":{"name":"Erase all drawings",)"
        R"("keyCode":7,"ctrlModifier":false,"optModifier":true,"shiftModifier":true,)"
        R"("cmdModifier":false,"enabled":true,"isTemplate":true},"shortcutsEnabled":false})";
    prefs.setProperty(u"shortcuts", sciter::parse_json_literal(aux::utf2w(shortcuts.c_str())));
    // The same JSON goes under both keys, so the current shortcuts start out equal to their
    // defaults.
    prefs.setProperty(u"defaultShortcuts",
                      sciter::parse_json_literal(aux::utf2w(shortcuts.c_str())));
    session.reset(new meetingdoubles::FakeSession);
    // Only real devices are listed here. The page itself puts "Same as System" in front of them,
    // so the speakers list shows three entries for these two.
    session->playoutDevices = {"Null Output", "Second Output"};
    session->recordDevices = {"Tone Microphone"};
    kvx::ViE::DevCapability cap(640, 480);
    cap.fps = 30;
    // The capability has two spellings: this one is passed to chooseCapability and stored in the
    // camera's record, while mode is the text shown in the list. The bytes C3 97 in mode are the
    // UTF-8 multiplication sign.
    capability = cap.toString();
    // What the list shows of it.
    mode = "640 \xC3\x97 480, 30 fps";
    session->fakeVideo().devices = {kvx::ViE::Device("cam-1", "Scripted Camera")};
    session->fakeVideo().capabilities = {cap};
    // The scope is given a session whose devices are already filled in. The test keeps its own
    // pointer to the same session, so it can still change the devices before it opens the window.
    scope.reset(new meetingdoubles::SessionScope(session));
    app.reset(new meetingdoubles::RecordingAppUI);
  }
  void TearDown() override {
    // The base is torn down first, then app and scope in the reverse of the order in which SetUp
    // made them, and the shared preferences are emptied last.
    uifix::UITest::TearDown();
    app.reset();
    scope.reset();
    Util::Singleton<AppPreferences>::instance().cleanup();
    windowsuite::forgetWindows({"preferences_window"});
  }
  KVXApplicationEvents* wiring = nullptr;
  // Shared with the scope. Its calls member is a log of text entries, one for each recorded call,
  // which tests clear and then search for an exact entry.
  boost::shared_ptr<meetingdoubles::FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
  std::string capability;
  std::string mode;
};

TEST_F(PreferencesWindow, ListsTheDevicesAndStoresAndAppliesAChosenSpeaker) {
  uifix::Window* w = open("preferences.html");
  // The capability carries no * because HD is selected and no custom capability has been stored
  // for the camera.
  EXPECT_EQ("speakers=*Same as System|Null Output|Second Output mics=*Same as System|Tone "
            "Microphone cameras=*Scripted Camera caps=" +
                mode,
            json::to_string(w->call("devices")));
  // Clears the log after opening, so that the entry looked for below can only come from the choice
  // and not from the window's start.
  session->calls.clear();
  w->call("chooseSpeakers", value(u"Second Output"));
  // uifix::json returns JSON text, so a stored string is compared together with its quotes, and an
  // empty name further down reads as a pair of quotes.
  EXPECT_EQ(
      R"("Second Output")",
      uifix::json(Util::Singleton<AppPreferences>::instance().getProperty(u"audio.speakers")));
  EXPECT_NE(session->calls.end(), std::find(session->calls.begin(), session->calls.end(),
                                            "voip.setPlayoutDeviceByName Second Output|"));
  const std::string after = json::to_string(w->call("devices"));
  // Only the part before " mics=" is compared, as the choice concerns the speakers alone. The *
  // must have moved from the first entry to the last, leaving a single selection.
  EXPECT_EQ("speakers=Same as System|Null Output|*Second Output",
            after.substr(0, after.find(" mics=")));
  // The system's default is stored as no name.
  w->call("chooseSpeakers", value(u"Same as System"));
  EXPECT_EQ(R"("")", uifix::json(Util::Singleton<AppPreferences>::instance().getProperty(
                         u"audio.speakers")));
}

// The speakers' check started from the document reaches the session's
// audio; the engine's levels (0 to 9), reported on another thread, move the
// meters on a decibel scale; a check that ends without a level says so,
// naming the device.
TEST_F(PreferencesWindow, DeviceChecksMoveTheMetersAndASilentCheckSaysSo) {
  uifix::Window* w = open("preferences.html");
  // Chosen before the check so that the check runs on a named device; the same name is expected in
  // the message at the end of the test.
  w->call("chooseSpeakers", value(u"Second Output"));
  session->calls.clear();
  w->call("checkSpeakers");
  w->call("checkMicrophone");
  EXPECT_NE(session->calls.end(), std::find(session->calls.begin(), session->calls.end(),
                                            "voip.checkPlayoutDeviceByName Second Output|"));
  // Runs a step on another thread and joins it, so the delegate call has returned before the test
  // goes on. The page may still follow later, which is why the meters are polled with waitFor. The
  // parameter is a plain function pointer, so the lambdas passed in cannot capture anything.
  auto fromSdk = [](void (*step)()) {
    std::thread t(step);
    t.join();
  };
  fromSdk([] {
    KVXApplicationEvents::instance()->voipDelegate->voipPlayoutDeviceChecked(1, 9, false);
  });
  fromSdk([] { KVXApplicationEvents::instance()->voipDelegate->voipRecordDeviceChecked(0, 3); });
  // On a linear scale level 3 of 9 would be 33%. In decibels it is 20*log10(3/9), about -9.5 dB,
  // shown as 60%; level 1 is about -19 dB, shown as 20%. Each division by three thus takes off the
  // same 40 points. The string ends in a space because the message after it is empty.
  EXPECT_TRUE(uitest::waitFor([&] {
    return json::to_string(w->call("levels")) == "9/3 100%/60% ";
  })) << json::to_string(w->call("levels"));
  fromSdk([] { KVXApplicationEvents::instance()->voipDelegate->voipRecordDeviceChecked(0, 1); });
  EXPECT_TRUE(uitest::waitFor([&] {
    return json::to_string(w->call("levels")) == "9/1 100%/20% ";
  })) << json::to_string(w->call("levels"));
  // This report ends the check with level 0. Since level 9 was heard earlier in the same check, no
  // message may appear; the speakers' meter drops to 0% and the microphone's stays at 20%.
  fromSdk(
      [] { KVXApplicationEvents::instance()->voipDelegate->voipPlayoutDeviceChecked(1, 0, true); });
  EXPECT_TRUE(uitest::waitFor([&] { return json::to_string(w->call("levels")) == "0/1 0%/20% "; }))
      << json::to_string(w->call("levels"));
  // Again, and the prompt is never heard.
  w->call("checkSpeakers");
  // The same final report as before, but the new check has had no level above 0, so now the
  // message is expected. What an earlier check heard must not carry over to the next one.
  fromSdk(
      [] { KVXApplicationEvents::instance()->voipDelegate->voipPlayoutDeviceChecked(1, 0, true); });
  EXPECT_TRUE(uitest::waitFor([&] {
    return json::to_string(w->call("levels")) ==
           "0/1 0%/20% The test sound could not be played on Second Output";
  })) << json::to_string(w->call("levels"));
}

// The volume controls: steps of 10 between 30 and 100, each stored in the
// audio section and applied to the session's audio.
TEST_F(PreferencesWindow, VolumeStepsAreStoredAppliedAndKeptBetweenThirtyAndAHundred) {
  uifix::Window* w = open("preferences.html");
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  session->calls.clear();
  EXPECT_EQ("90 90%", json::to_string(w->call("stepSpeakersDown")));
  // get(0) falls back to 0 when the value is no number, so a missing or wrongly typed volume fails
  // the comparison.
  EXPECT_EQ(90, prefs.getProperty(u"audio.speakers_volume").get(0));
  EXPECT_NE(session->calls.end(),
            std::find(session->calls.begin(), session->calls.end(), "voip.setPlayoutVolume 90"));
  // From 90, six steps reach 30. The remaining two of the eight must leave it there, which tests
  // the lower limit rather than just arriving at it.
  for (int i = 0; i < 8; ++i)
    w->call("stepSpeakersDown");
  EXPECT_EQ(30, prefs.getProperty(u"audio.speakers_volume").get(0));
  // The microphone's up step stops at a hundred.
  EXPECT_EQ("100 100%", json::to_string(w->call("stepMicUp")));
  EXPECT_EQ(100, prefs.getProperty(u"audio.mic_volume").get(0));
  // The step did not change the volume, yet the session must still be told: the value is applied
  // even when the limit holds it.
  EXPECT_NE(session->calls.end(),
            std::find(session->calls.begin(), session->calls.end(), "voip.setRecordVolume 100"));
}

// The quality list of the current camera: HD when nothing is stored; a
// choice applied and stored as the camera's record; custom only once a
// capability was picked, which then selects it.
TEST_F(PreferencesWindow, QualityChoicesAreStoredPerCameraAndCustomNeedsACapability) {
  uifix::Window* w = open("preferences.html");
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  // This is both the text shown in the list and the argument that chooses the entry, so it has to
  // match the page's label exactly, shortcut included.
  const std::string custom = "Custom (Press Alt + X to change)";
  EXPECT_EQ("Standard quality|*HD quality|" + custom + " hint=",
            json::to_string(w->call("quality")));
  EXPECT_EQ("*Standard quality|HD quality|" + custom + " hint=",
            json::to_string(w->call("chooseQuality", value(u"Standard quality"))));
  // Standard quality is stored as quality_type 0 under the id of the current camera, with the
  // custom fields present but empty and off.
  EXPECT_EQ(
      R"([{"device_id":"cam-1","quality_type":0,"custom_capability":"","custom_capability_enabled":false}])",
      uifix::json(prefs.getProperty(u"video.camera_settings")));
  // Custom without a capability is refused: the selection stays on Standard quality and the hint
  // says what is needed first.
  EXPECT_EQ("*Standard quality|HD quality|" + custom + " hint=Pick a capture mode below",
            json::to_string(w->call("chooseQuality", value(aux::utf2w(custom.c_str())))));
  // Picking a capability selects custom by itself and clears the hint, with no second
  // chooseQuality call.
  EXPECT_EQ("Standard quality|HD quality|*" + custom + " hint=",
            json::to_string(w->call("chooseCapability", value(aux::utf2w(capability.c_str())))));
  // The array still holds one record: the camera's entry is replaced, going from quality_type 0 to
  // 2, and no second entry is added for the same device_id.
  EXPECT_EQ(R"([{"device_id":"cam-1","quality_type":2,"custom_capability":")" + capability +
                R"(","custom_capability_enabled":true}])",
            uifix::json(prefs.getProperty(u"video.camera_settings")));
}

// The preview button starts and stops the preview in turn; a window closed
// while it runs leaves no capture user.
TEST_F(PreferencesWindow, ThePreviewButtonTogglesAndAClosedWindowEndsThePreview) {
  VideoLib::VideoCaptureManager* capture = VideoLib::VideoCaptureManager::instance();
  // The capture manager is a shared instance, so the test compares with the count found before
  // opening and does not assume zero.
  const int before = capture->capturingCount();
  uifix::Window* w = open("preferences.html");
  // The probe returns the button's text after the click, which names the next action: "Stop
  // preview" means that the preview is now running.
  EXPECT_EQ("Stop preview", json::to_string(w->call("togglePreview")));
  EXPECT_EQ(before + 1, capture->capturingCount());
  EXPECT_EQ("Preview", json::to_string(w->call("togglePreview")));
  EXPECT_EQ(before, capture->capturingCount());
  // Started a second time so that the preview is running when the window closes; the count must
  // then fall back without another click.
  EXPECT_EQ("Stop preview", json::to_string(w->call("togglePreview")));
  EXPECT_EQ(before + 1, capture->capturingCount());
  closeWindow(w);
  EXPECT_EQ(before, capture->capturingCount());
}

// The connection panel edits the proxy settings: a manual proxy needs a
// host and a port of 1 to 65535 (a refused entry stores nothing); saving
// keeps the stored authentication. The host and port fields are for a
// manual proxy only.
TEST_F(PreferencesWindow, TheConnectionPanelSavesAValidProxyAndKeepsTheAuthentication) {
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  prefs.setProperty(u"connection",
                    sciter::parse_json_literal(
                        aux::utf2w(R"({"proxy_type":1,"host":"proxy.test","port":3128,)"
                                   R"("has_auth":true,"proxy_login":"u1","proxy_pass":"p1"})")));
  uifix::Window* w = open("preferences.html");
  EXPECT_EQ("Automatic|*Manual|Direct host=proxy.test port=3128 error=",
            json::to_string(w->call("connection")));
  struct Case {
    const char16_t* entry; // type|host|port
    const char* shown;
    const char* stored;
  };
  const char* kept = R"("has_auth":true,"proxy_login":"u1","proxy_pass":"p1"})";
  const Case cases[] = {
      {u"Manual|proxy.test|99999",
       "false Automatic|*Manual|Direct host=proxy.test port=99999 error=Enter a proxy port from 1 "
       "to 65535",
       R"({"proxy_type":1,"host":"proxy.test","port":3128,)"},
      {u"Manual|  |8080",
       "false Automatic|*Manual|Direct host=   port=8080 error=Enter the proxy host",
       R"({"proxy_type":1,"host":"proxy.test","port":3128,)"},
      {u"Manual| other.test |8080",
       "true Automatic|*Manual|Direct host=other.test port=8080 error=",
       R"({"proxy_type":1,"host":"other.test","port":8080,)"},
      {u"Direct|ignored.test|1", "true Automatic|Manual|*Direct host= port= error= fields off",
       R"({"proxy_type":2,"host":"","port":0,)"},
      {u"Automatic||", "true *Automatic|Manual|Direct host= port= error= fields off",
       R"({"proxy_type":0,"host":"","port":0,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.shown, json::to_string(w->call("saveConnection", value(std::u16string(c.entry)))));
    EXPECT_EQ(std::string(c.stored) + kept, uifix::json(prefs.getProperty(u"connection")));
  }
}

// Without a camera the Video page says so and offers no preview.
TEST_F(PreferencesWindow, WithoutACameraTheVideoPageSaysSo) {
  // SetUp has already listed a camera, so it is taken out here, before the window opens and reads
  // the devices.
  session->fakeVideo().devices.clear();
  uifix::Window* w = open("preferences.html");
  EXPECT_EQ("video", json::to_string(w->call("openPage", value(u"video"))));
  // The outer two values tell whether an element has the hidden attribute: false means that the
  // no-camera notice is visible, true that the camera controls are hidden.
  EXPECT_EQ("false|No camera found|true", json::to_string(w->call("cameraState")));
}

// Every page at the window's minimum (640 x 480) and at a large size: its
// tab current, its controls inside the window's width and, scrolled to,
// inside its height.
class PreferencesPages : public PreferencesWindow {
protected:
  // An element's box in the window (left, top, width, height; empty when
  // the selector finds none), as the page's own boxOf() gives it.
  static std::vector<int> boxIn(uifix::Window* w, const std::string& selector) {
    const value b = sciter::parse_json_literal(
        aux::utf2w(json::to_string(w->call("boxOf", value(aux::utf2w(selector.c_str())))).c_str()));
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(b.length()); ++i)
      out.push_back(b.get_item(i).get(0));
    return out;
  }
};

TEST_F(PreferencesPages, EveryPageFitsTheWindowAtItsMinimumAndLargeSizes) {
  uifix::Window* w = open("preferences.html");
  GtkWidget* window = w->get_hwnd();
  // The controls are CSS selectors handed to the probe's boxOf, so an entry may be an id or, as
  // with ".check" inside the shortcut list, a descendant.
  struct Page {
    const char16_t* name;
    std::vector<const char*> controls;
  };
  const Page pages[] = {
      {u"general", {"#lang", "#proxy-port", "#save-connection"}},
      {u"audio", {"#speakers", "#check-speakers", "#check-mic", "#agc"}},
      {u"video", {"#cameras", "#preview-box", "#quality", "#background"}},
      {u"shortcuts", {"#shortcuts-enabled", "#shortcut-list .check", "#reset-shortcuts"}},
      {u"phone", {"#phone-ring", "#phone-activation"}},
      {u"chat", {"#link-previews", "#save-folder", "#team-chat-tray"}},
      {u"update", {"#version", "#check-updates"}},
  };
  for (const auto& size : std::vector<std::pair<int, int>>{{640, 480}, {1280, 960}}) {
    gtk_window_resize(GTK_WINDOW(window), size.first, size.second);
    // gtk_window_resize only requests a size, so the test waits until it is allocated. This is an
    // ASSERT because boxes measured at another size would make the checks below meaningless.
    ASSERT_TRUE(uitest::waitFor([&] {
      return gtk_widget_get_allocated_width(window) == size.first &&
             gtk_widget_get_allocated_height(window) == size.second;
    }));
    for (const Page& p : pages) {
      SCOPED_TRACE(aux::w2utf(p.name) + " at " + std::to_string(size.first));
      // openPage returns the page that is current afterwards, so a page that did not open fails
      // here under its own name.
      EXPECT_EQ(aux::w2utf(p.name), json::to_string(w->call("openPage", value(p.name))));
      const std::string tab = std::string("#tab-") + aux::w2utf(p.name);
      for (const char* c : p.controls) {
        SCOPED_TRACE(c);
        // boxOf scrolls the element into view and returns its box as JSON text, hence the parsing.
        // A selector that matches nothing returns "[]", whose length of 0 stops the test before
        // the items are read.
        const value b = sciter::parse_json_literal(
            aux::utf2w(json::to_string(w->call("boxOf", value(aux::utf2w(c)))).c_str()));
        ASSERT_EQ(4u, b.length());
        // A control that takes no space would pass the limits below, so its width must be
        // positive. The fallback values of get() are chosen to fail: 0 here, and -1 for the left
        // and top edges.
        EXPECT_GT(b.get_item(2).get(0), 0);
        EXPECT_GE(b.get_item(0).get(-1), 120); // right of the tabs
        // Left edge plus width against the window's width: at 640, a control starting at 120 may
        // be at most 520 wide.
        EXPECT_LE(b.get_item(0).get(0) + b.get_item(2).get(0), size.first);
        EXPECT_GE(b.get_item(1).get(-1), 0);
        EXPECT_LE(b.get_item(1).get(0) + b.get_item(3).get(0), size.second);
      }
      const value t = sciter::parse_json_literal(
          aux::utf2w(json::to_string(w->call("boxOf", value(aux::utf2w(tab.c_str())))).c_str()));
      ASSERT_EQ(4u, t.length());
      // Samples a point 4 pixels in from the tab's top left corner, where the current tab's fill
      // is expected. It polls because painting can lag behind the page change.
      EXPECT_TRUE(uitest::waitFor([&] {
        return uitest::pixelAt(window, t.get_item(0).get(0) + 4, t.get_item(1).get(0) + 4) ==
               0x1f6fd1u;
      })) << std::hex
          << uitest::pixelAt(window, t.get_item(0).get(0) + 4, t.get_item(1).get(0) + 4);
    }
  }
}

// The shortcuts at the window's minimum: each row below the one before,
// its Change button inside it, however its name wraps.
TEST_F(PreferencesPages, TheShortcutRowsKeepApartAtTheMinimum) {
  uifix::Window* w = open("preferences.html");
  GtkWidget* window = w->get_hwnd();
  gtk_window_resize(GTK_WINDOW(window), 640, 480);
  ASSERT_TRUE(uitest::waitFor([&] { return gtk_widget_get_allocated_width(window) == 640; }));
  EXPECT_EQ("shortcuts", json::to_string(w->call("openPage", value(u"shortcuts"))));
  int below = 0;
  for (const char* key : {"muteShortcut", "penToolShortcut", "eraseAllToolShortcut"}) {
    SCOPED_TRACE(key);
    const std::string row = std::string("#shortcut-") + key;
    const std::vector<int> r = boxIn(w, row), name = boxIn(w, row + " .name"),
                           change = boxIn(w, row + " .check");
    ASSERT_EQ(4u, r.size());
    ASSERT_EQ(4u, name.size());
    ASSERT_EQ(4u, change.size());
    EXPECT_GE(r[1], below);
    below = r[1] + r[3];
    for (const std::vector<int>* part : {&name, &change}) {
      EXPECT_GE((*part)[1], r[1]);
      EXPECT_LE((*part)[1] + (*part)[3], r[1] + r[3]);
    }
  }
}

// At the window's minimum and at a large size: the Chat page's note and
// error start under their field, not under its label; each shortcut's
// check box stands on its row's middle, level with the row's keys.
TEST_F(PreferencesPages, NotesStandUnderTheirFieldAndCheckBoxesLevelWithTheirWords) {
  uifix::Window* w = open("preferences.html");
  GtkWidget* window = w->get_hwnd();
  for (const auto& size : std::vector<std::pair<int, int>>{{640, 480}, {1280, 960}}) {
    SCOPED_TRACE(size.first);
    gtk_window_resize(GTK_WINDOW(window), size.first, size.second);
    ASSERT_TRUE(uitest::waitFor([&] {
      return gtk_widget_get_allocated_width(window) == size.first &&
             gtk_widget_get_allocated_height(window) == size.second;
    }));
    EXPECT_EQ("chat", json::to_string(w->call("openPage", value(u"chat"))));
    // (A field's box is its content's: its border starts where its label's
    // column ends.)
    const std::vector<int> label = boxIn(w, "#page-chat .row .label"),
                           field = boxIn(w, "#file-folder"), note = boxIn(w, "#folder-note"),
                           error = boxIn(w, "#folder-error");
    for (const std::vector<int>* b : {&label, &field, &note, &error})
      ASSERT_EQ(4u, b->size());
    EXPECT_LT(label[0] + label[2], field[0]);
    EXPECT_EQ(label[0] + label[2], note[0]);
    EXPECT_EQ(label[0] + label[2], error[0]);
    EXPECT_GE(note[1], field[1] + field[3]);
    EXPECT_EQ("shortcuts", json::to_string(w->call("openPage", value(u"shortcuts"))));
    for (const char* key : {"muteShortcut", "penToolShortcut", "eraseAllToolShortcut"}) {
      SCOPED_TRACE(key);
      const std::string row = std::string("#shortcut-") + key;
      const std::vector<int> check = boxIn(w, row + " input"), keys = boxIn(w, row + " .keys");
      ASSERT_EQ(4u, check.size());
      ASSERT_EQ(4u, keys.size());
      EXPECT_GT(check[3], 0);
      EXPECT_NEAR(2 * check[1] + check[3], 2 * keys[1] + keys[3], 2)
          << "check box at " << check[1] << "+" << check[3] << ", keys at " << keys[1] << "+"
          << keys[3];
    }
  }
}

// The Phone page: incoming calls ring Always, Never or By plan (stored as
// on, off, auto) and the activation guide; the Chat page: link previews,
// the folder for received files (absolute, or none for the downloads
// folder) and Team Chat in the tray (shown while the welcome view is off).
// Without the application the Updates page says that it cannot check.
TEST_F(PreferencesWindow, PhoneChatAndUpdatesPagesStoreTheirPreferences) {
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  prefs.setProperty(u"phone",
                    sciter::parse_json_literal(aux::utf2w(
                        R"({"url":"","accept_incoming_calls":"auto","show_activation":true})")));
  prefs.setProperty(u"presence",
                    sciter::parse_json_literal(
                        aux::utf2w(R"({"welcome_view":true,"settings":{"show_link_previews":true,)"
                                   R"("file_save_folder":"","save_chat_history":"Forever"}})")));
  uifix::Window* w = open("preferences.html");
  EXPECT_EQ("phone", json::to_string(w->call("openPage", value(u"phone"))));
  EXPECT_EQ("chat", json::to_string(w->call("openPage", value(u"chat"))));
  // The tray box is the inverse of welcome_view, so the stored true shows as tray=false. The
  // trailing space is there because the folder message is still empty.
  EXPECT_EQ("Always|Never|*By plan activation=true previews=true folder= tray=false ",
            json::to_string(w->call("phoneAndChat")));
  struct Ring {
    const char16_t* value;
    const char* stored;
  };
  // The order matters: "sometimes" is no known choice and must be ignored, which shows as the
  // "off" of the step before it still being stored.
  for (const Ring& r : {Ring{u"on", "on"}, Ring{u"off", "off"}, Ring{u"sometimes", "off"}}) {
    w->call("chooseRing", value(r.value));
    EXPECT_EQ(r.stored, aux::w2utf(prefs.getProperty(u"phone.accept_incoming_calls").to_string()));
  }
  // toggle() flips the box and then sends 'change' itself, since setting checked from a script
  // does not stand in for the user's event.
  EXPECT_EQ("Always|*Never|By plan activation=false previews=true folder= tray=false ",
            json::to_string(w->call("toggle", value(u"phone-activation"))));
  EXPECT_EQ("false", uifix::json(prefs.getProperty(u"phone.show_activation")));
  w->call("toggle", value(u"link-previews"));
  EXPECT_EQ("false", uifix::json(prefs.getProperty(u"presence.settings.show_link_previews")));
  // A neighbour of the changed setting in the same section: storing one value must not drop or
  // rewrite the others.
  EXPECT_EQ(R"("Forever")", uifix::json(prefs.getProperty(u"presence.settings.save_chat_history")));
  w->call("toggle", value(u"team-chat-tray"));
  EXPECT_EQ("false", uifix::json(prefs.getProperty(u"presence.welcome_view")));
  // A relative folder is refused. The field keeps the typed text beside the message, but the
  // stored folder checked next is still empty.
  EXPECT_EQ("Always|*Never|By plan activation=false previews=false folder=Downloads/chat tray=true "
            "Enter a folder that starts with /",
            json::to_string(w->call("saveFolder", value(u"Downloads/chat"))));
  EXPECT_EQ(R"("")", uifix::json(prefs.getProperty(u"presence.settings.file_save_folder")));
  // The blanks around the path are trimmed before it is checked and stored; otherwise the leading
  // one would hide the slash.
  EXPECT_EQ("Always|*Never|By plan activation=false previews=false folder=/tmp/received tray=true "
            "Saved",
            json::to_string(w->call("saveFolder", value(u" /tmp/received "))));
  EXPECT_EQ(R"("/tmp/received")",
            uifix::json(prefs.getProperty(u"presence.settings.file_save_folder")));
  EXPECT_EQ("update", json::to_string(w->call("openPage", value(u"update"))));
  EXPECT_EQ("Updates are not available here", json::to_string(w->call("updates")));
}

// Background: None, Blur or a picture through the effects add-on, stored
// in video.effect; the add-on is not shipped, and its start failure (heard
// by this window's own handler) says so and returns to None.
TEST_F(PreferencesWindow, ABackgroundTheEffectsAddOnCannotStartReturnsToNone) {
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  uifix::Window* w = open("preferences.html");
  EXPECT_EQ("video", json::to_string(w->call("openPage", value(u"video"))));
  EXPECT_EQ("*None|Blur|Picture... ", json::to_string(w->call("background")));
  session->calls.clear();
  // The choice is selected and stored at once, before anything is known about the add-on, so a
  // later failure has to undo both.
  EXPECT_EQ("None|*Blur|Picture... ", json::to_string(w->call("chooseBackground", value(u"blur"))));
  EXPECT_EQ(R"({"id":"blur"})", uifix::json(prefs.getProperty(u"video.effect")));
  // The failure is reported from another thread through the video delegate, so the page's change
  // is awaited below even though the thread has been joined.
  std::thread([] {
    KVXApplicationEvents::instance()->videoDelegate->videoEffectsStartFailed(-7);
  }).join();
  EXPECT_TRUE(uitest::waitFor([&] {
    return json::to_string(w->call("background")) ==
           "*None|Blur|Picture... Background effects are not available";
  })) << json::to_string(w->call("background"));
  // The stored effect must go back as well as the list, or the preferences would still name the
  // effect that could not start.
  EXPECT_EQ(R"({"id":"none"})", uifix::json(prefs.getProperty(u"video.effect")));
}

// The keyboard: arrows move within a list, Enter chooses the focused entry
// (stored and applied as a click is), Tab goes on to the page's next
// control.
TEST_F(PreferencesWindow, ArrowsMoveInAListEnterChoosesAndTabGoesOn) {
  uifix::Window* w = open("preferences.html");
  EXPECT_EQ("audio", json::to_string(w->call("openPage", value(u"audio"))));
  // The probe returns the focused element's id, or its text if it has none. List entries are
  // recognised by their text, the volume button at the end by its id.
  EXPECT_EQ("Same as System", json::to_string(w->call("focusFirst", value(u"speakers"))));
  uitest::sendKey(w->get_hwnd(), GDK_KEY_Down);
  EXPECT_TRUE(uitest::waitFor([&] { return json::to_string(w->call("focused")) == "Null Output"; }))
      << json::to_string(w->call("focused"));
  // Down and Enter are sent without a wait between them, so the focus must already be on "Second
  // Output" when Enter is handled. The stored name polled next would show it if the choice fell on
  // another entry.
  uitest::sendKey(w->get_hwnd(), GDK_KEY_Down);
  uitest::sendKey(w->get_hwnd(), GDK_KEY_Return);
  EXPECT_TRUE(uitest::waitFor([&] {
    return aux::w2utf(Util::Singleton<AppPreferences>::instance()
                          .getProperty(u"audio.speakers")
                          .to_string()) == "Second Output";
  }));
  EXPECT_NE(session->calls.end(), std::find(session->calls.begin(), session->calls.end(),
                                            "voip.setPlayoutDeviceByName Second Output|"));
  // The list is one stop of Tab: from it, Tab reaches the volume's steps.
  w->call("focusFirst", value(u"speakers"));
  // Focus is on the first of three entries, so a Tab that stopped at each entry would land on
  // "Null Output" and not on the volume's button.
  uitest::sendKey(w->get_hwnd(), GDK_KEY_Tab);
  EXPECT_TRUE(uitest::waitFor([&] {
    return json::to_string(w->call("focused")) == "speakers-volume-down";
  })) << json::to_string(w->call("focused"));
}

// The one language there is reads as the name does (a value field): no
// list with one row that looks chosen and does nothing.
TEST_F(PreferencesWindow, TheOneLanguageReadsAsAValueNotAChosenRow) {
  uifix::Window* w = open("preferences.html");
  EXPECT_EQ("general", json::to_string(w->call("openPage", value(u"general"))));
  EXPECT_EQ("0|English|value", json::to_string(w->call("language")));
}

// A window closed while its microphone check runs (by its frame, without
// its scripts) ends the check.
TEST_F(PreferencesWindow, AClosedWindowEndsItsDeviceChecks) {
  uifix::Window* w = open("preferences.html");
  w->call("checkMicrophone");
  // No microphone was chosen, so the name before the bar is empty: the check runs on the system's
  // default device.
  EXPECT_NE(session->calls.end(), std::find(session->calls.begin(), session->calls.end(),
                                            "voip.checkRecordDeviceByName |"))
      << ::testing::PrintToString(session->calls);
  // Cleared between the start of the check and the closing, so that the stop found below must come
  // from closing the window.
  session->calls.clear();
  closeWindow(w);
  EXPECT_NE(session->calls.end(),
            std::find(session->calls.begin(), session->calls.end(), "voip.stopDevicesCheck"))
      << ::testing::PrintToString(session->calls);
}

} // namespace preferenceswindowtest
