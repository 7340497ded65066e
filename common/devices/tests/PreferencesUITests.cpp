// The preferences handler: sections loaded with the proxy settings and the
// live volumes (the stored document left alone) and saved (the stored
// authentication settings kept), parameter changes applied and announced,
// cameras, capabilities and quality, the preview's capture users, its first
// frame, and the background requests.

#include "HandlerFixture.h"

#include "Mootline/Utils/ProxySettings.h"
#include "UI/handlers/PreferencesUI.h"
#include "UI/handlers/UIUtil.h"
#include "UIDoubles.h"
#include "ViE/Types.h"
#include "VideoLib/VideoCaptureManager.h"
#include "VideoLib/video-source.h"
#include "preferences.h"

namespace preferencesuitest {

using namespace handlertest;

// Drives the preferences handler through its script calls and compares the answers, the stored
// document, the fake session's calls and the host's events. Settings flow from the store through
// the handler to the scripts and back, with live values from the audio session and the platform
// mixed in on loading. Preview and camera tests also work on the capture manager and the local
// video stream, which are shared instances and not the fixture's own. SetUp and TearDown therefore
// reset the shared preferences and proxy settings, and capture counts are compared with a base
// taken first.
AppPreferences& store() {
  return Util::Singleton<AppPreferences>::instance();
}

value literal(const char* json) {
  return sciter::parse_json_literal(aux::utf2w(json));
}

class PreferencesHandler : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    store().cleanup();
    store().setProperty(u"video", value::make_map());
    ProxySettings::cleanUp();
    // The platform's scripted answers, such as the mixer state, are shared as well, so each test
    // starts from their defaults.
    uidoubles::resetPlatform();
    session->playoutDevices = {"Speakers"};
    session->recordDevices = {"Microphone"};
    ui.reset(new CPreferencesUI(&host));
  }
  void TearDown() override {
    ui.reset();
    ProxySettings::cleanUp();
    store().cleanup();
    HandlerTest::TearDown();
  }
  VideoLib::VideoCaptureManager* manager() { return VideoLib::VideoCaptureManager::instance(); }
  // Gives the fake video one camera with a single capability, 800 by 600 at 15 frames. The reset
  // comes last because it works from the lists filled just before.
  void withCamera() {
    kvx::ViE::DevCapability cap(800, 600);
    cap.fps = 15;
    session->fakeVideo().devices = {kvx::ViE::Device("cam-1", "Cam One")};
    session->fakeVideo().capabilities = {cap};
    app->getAudioSession()->ResetCaptureDevice();
  }
  // A frame through the local stream's observers, on a thread of its own.
  void firstFrame(unsigned source, unsigned width, unsigned height) {
    video::video_stream* local = video::video_stream::instance(256, true);
    fromSdk([&] {
      local->raise([&](video::istream_observer* o) { o->streamFirstFrame(source, width, height); });
    });
  }
  std::unique_ptr<CPreferencesUI> ui;
};

TEST_F(PreferencesHandler, ConnectionLoadsTheProxySettingsAsIntegers) {
  // The type is stored as text and the port is missing: the text "manual" is not translated but
  // loads as 0, and the port is filled in as 0. Stored integers, as in the second case, come back
  // unchanged.
  store().setProperty(u"connection", literal(R"({"proxy_type":"manual","host":"proxy.test"})"));
  EXPECT_EQ(R"({"proxy_type":0,"host":"proxy.test","port":0})",
            json(call(*ui, "loadPreferences", {text("connection")})));
  store().setProperty(u"connection", literal(R"({"proxy_type":1,"host":"p","port":3128})"));
  EXPECT_EQ(R"({"proxy_type":1,"host":"p","port":3128})",
            json(call(*ui, "loadPreferences", {text("connection")})));
}

TEST_F(PreferencesHandler, AudioLoadsTheClampedVolumesWithoutChangingTheStoredOnes) {
  // The stored 250 is answered as 100, while the store still says 250 afterwards. The speakers'
  // volume is not in the section at all and is added on loading.
  store().setProperty(u"audio", literal(R"({"mic":"Microphone","mic_volume":250})"));
  EXPECT_EQ(R"({"mic":"Microphone","mic_volume":100,"speakers_volume":0})",
            json(call(*ui, "loadPreferences", {text("audio")})));
  EXPECT_EQ("250", json(store().getProperty(u"audio.mic_volume")));
  // No stored microphone volume: the audio session's, clamped; the mixer
  // state for the speakers.
  app->getAudioSession()->SetRecordingVolume(64);
  // A negative volume counts as none stored, so -3 gives way to the session's 64 instead of being
  // clamped to 0. The mixer's 130 is cut to 100.
  store().setProperty(u"audio", literal(R"({"mic_volume":-3})"));
  uidoubles::platformAnswers().mixerState = 130;
  EXPECT_EQ(R"({"mic_volume":64,"speakers_volume":100})",
            json(call(*ui, "loadPreferences", {text("audio")})));
  EXPECT_TRUE(call(*ui, "loadPreferences", {text("nothing")}).is_undefined());
}

TEST_F(PreferencesHandler, SavingConnectionKeepsTheStoredAuthentication) {
  store().setProperty(u"connection",
                      literal(R"({"proxy_type":1,"host":"old","port":1,"has_auth":true,)"
                              R"("proxy_login":"user","proxy_pass":"secret"})"));
  // Host and port are taken over, but the sent "proxy_pass" does not replace the stored one, and
  // "extra", which the stored section lacks, is dropped.
  EXPECT_TRUE(call(*ui, "savePreferences",
                   {text("connection"),
                    literal(R"({"proxy_type":1,"host":"new.test","port":8080,"proxy_pass":"x",)"
                            R"("extra":true})")})
                  .is_undefined());
  EXPECT_EQ(R"({"proxy_type":1,"host":"new.test","port":8080,"has_auth":true,)"
            R"("proxy_login":"user","proxy_pass":"secret"})",
            json(store().getProperty(u"connection")));
}

TEST_F(PreferencesHandler, SavingASectionMergesIntoIt) {
  store().setProperty(u"general", literal(R"({"a":1,"b":2})"));
  call(*ui, "savePreferences", {text("general"), literal(R"({"b":3,"c":4})")});
  const value general = store().getProperty(u"general");
  EXPECT_EQ("1", json(general.get_item("a")));
  EXPECT_EQ("3", json(general.get_item("b")));
  // The store's merge keeps the section's own keys only.
  EXPECT_TRUE(general.get_item("c").is_undefined());
}

TEST_F(PreferencesHandler, AudioParametersAreAppliedAndAnnounced) {
  // The session is fetched first and the record cleared afterwards, so that nothing recorded on
  // the way to it gets into the exact list compared below.
  app->getAudioSession();
  session->calls.clear();
  call(*ui, "onAudioParameterChanged", {text("noise_suppression"), text("on")});
  call(*ui, "onAudioParameterChanged", {text("adjust"), value(0)});
  // A volume that is no number is applied as 50, yet announced as the "loud" that was sent.
  call(*ui, "onAudioParameterChanged", {text("mic_volume"), text("loud")});
  call(*ui, "onAudioParameterChanged", {text("speakers_volume"), value(0)});
  call(*ui, "onAudioParameterChanged", {text("speakers"), text("Speakers")});
  call(*ui, "onAudioParameterChanged", {text("echo"), value(3)});
  // Six changes give four session calls: "speakers_volume" and "echo" reach no voip call here, but
  // all six are announced.
  EXPECT_EQ((std::vector<std::string>{
                "voip.enableNoiseSuppression 1 1", "voip.enableAutomaticGainControl 0 1",
                "voip.setRecordVolume 50", "voip.setPlayoutDeviceByName Speakers|"}),
            session->calls);
  EXPECT_EQ(6u, host.events.size());
  EXPECT_EQ(R"(audio.preferences.changed {"name":"mic_volume","value":"loud"})", host.events[2]);
  EXPECT_EQ(R"(audio.preferences.changed {"name":"echo","value":3})", host.events[5]);

  // No audio session: nothing applied, nothing announced.
  app.reset(); // first, so that the new one is the application UI
  app.reset(new meetingdoubles::RecordingAppUI(false));
  host.clear();
  call(*ui, "onAudioParameterChanged", {text("adjust"), value(1)});
  call(*ui, "onVideoParameterChanged", {text("device"), text("cam-1")});
  EXPECT_TRUE(host.events.empty());
}

TEST_F(PreferencesHandler, CamerasCapabilitiesAndQuality) {
  EXPECT_TRUE(call(*ui, "getVideoDevices", {}).is_undefined()) << "no camera";
  EXPECT_TRUE(call(*ui, "getCaptureCapabilities", {}).is_undefined());
  withCamera();
  EXPECT_EQ(R"([{"name":"Cam One","id":"cam-1"}])", json(call(*ui, "getVideoDevices", {})));
  EXPECT_EQ(R"("cam-1")", json(call(*ui, "getSelectedCaptureDeviceId", {})));
  const value caps = call(*ui, "getCaptureCapabilities", {});
  ASSERT_EQ(1u, caps.length());
  const value name = caps.get_item(0).get_item("name");
  // Only the first ten characters are compared, so the rest of the capability's text may differ
  // without failing the test.
  EXPECT_EQ(kvx::ViE::DevCapability(800, 600).toString().substr(0, 10),
            json::to_string(name).substr(0, 10));

  // The name goes back exactly as getCaptureCapabilities gave it, which is how a script selects an
  // entry. Empty text is accepted as well.
  EXPECT_EQ("true", json(call(*ui, "selectCapability", {name})));
  EXPECT_EQ("true", json(call(*ui, "selectCapability", {text("")})));

  // A quality applied is not stored: the scripts store it.
  EXPECT_EQ("1", json(call(*ui, "getCurrentQuality", {})));
  // The manager takes the quality at once, seen in its width of 640, while getCurrentQuality still
  // answers 1 because nothing was stored.
  call(*ui, "selectQuality", {value(0)});
  EXPECT_EQ(640u, manager()->GetWidth());
  EXPECT_EQ("1", json(call(*ui, "getCurrentQuality", {})));
  call(*ui, "onVideoParameterChanged", {text("device"), text("cam-1")});
  EXPECT_EQ(R"(video.preferences.changed {"name":"device","value":"cam-1"})", host.events.back());
}

TEST_F(PreferencesHandler, PreviewStartsCountAndADetachLeavesNoCaptureUser) {
  withCamera();
  // The manager is shared and may already have users, so the counts below are relative to this
  // one.
  const int base = manager()->capturingCount();
  call(*ui, "previewControl", {text("Start")});
  EXPECT_EQ(base, manager()->capturingCount()) << "exact, case-sensitive commands";
  call(*ui, "previewControl", {text("start")});
  // Each start adds a capture user, even when the preview already runs: two starts give base + 2
  // and one stop leaves base + 1. Detaching must then give back the one still open, or the camera
  // would stay in use after the window closed.
  call(*ui, "previewControl", {text("start")});
  EXPECT_EQ(base + 2, manager()->capturingCount());
  call(*ui, "previewControl", {text("stop")});
  EXPECT_EQ(base + 1, manager()->capturingCount());
  ui->detached(); // the window closed mid-preview
  EXPECT_EQ(base, manager()->capturingCount());
  EXPECT_EQ(0, ui->previewStarts());
  // A stop without a start of its own ends no other user's capture.
  manager()->StartCapturing(false);
  call(*ui, "previewControl", {text("stop")});
  EXPECT_EQ(base + 1, manager()->capturingCount());
  manager()->StopCapturing(false);
}

TEST_F(PreferencesHandler, TheFirstFrameOfTheLocalStreamRaisesVideoStarted) {
  withCamera();
  firstFrame(256, 640, 480);
  EXPECT_TRUE(host.events.empty()) << "not an observer before the preview";
  call(*ui, "previewControl", {text("start")});
  // Only the frame of source 256 becomes an event, marked as the user's own picture; source 3
  // passes through the same observers and is ignored.
  firstFrame(256, 1280, 720);
  firstFrame(3, 320, 240);
  EXPECT_EQ((std::vector<std::string>{
                R"(video.started {"self":true,"peer":false,"width":1280,"height":720})"}),
            host.events);
  host.clear();
  call(*ui, "previewControl", {text("stop")});
  firstFrame(256, 640, 480);
  EXPECT_TRUE(host.events.empty()) << "not an observer after the preview";
  // A frame posted just before the handler went runs into nothing.
  call(*ui, "previewControl", {text("start")});
  // A plain thread, so that the posted frame is still waiting when the handler is destroyed;
  // drain() then delivers it with the handler gone.
  std::thread t([&] { ui->streamFirstFrame(256, 1, 1); });
  t.join();
  ui.reset();
  drain();
  EXPECT_TRUE(host.events.empty());
}

TEST_F(PreferencesHandler, BackgroundRequests) {
  EXPECT_EQ("true", json(call(*ui, "selectVideoBackground", {text("none")})));
  EXPECT_EQ("true", json(call(*ui, "selectVideoBackground", {text("blur")})));
  // Names are case-sensitive: "blur" is the built-in request with 2 and no name, while "Blur" goes
  // out with 3 and the text itself. The processing is configured once, before the first request,
  // and not again for the other two.
  EXPECT_EQ("true", json(call(*ui, "selectVideoBackground", {text("Blur")})));
  EXPECT_EQ((std::vector<std::string>{"video configureVideoProcessing prod_qzv_video_effects",
                                      "video postProcessVideo 0 0 ", "video postProcessVideo 0 2 ",
                                      "video postProcessVideo 0 3 Blur"}),
            session->calls);
  noSession();
  EXPECT_EQ("false", json(call(*ui, "selectVideoBackground", {text("blur")})));
}

TEST_F(PreferencesHandler, CaptureFailuresAndStopsReachTheScripts) {
  ui->OnvideoStartCaptureDeviceFailure(true);
  EXPECT_EQ(std::vector<std::string>{R"(video.device_start_failed {"no_picture":true})"},
            host.events);
  withCamera();
  // Moves the manager away from the camera's settings, so that the width of 1280 below can only
  // come from the handler applying them again.
  manager()->SetResolution(320, 240);
  ui->OnvideoStopping(); // the current camera's settings again
  EXPECT_EQ(1280u, manager()->GetWidth());
}

} // namespace preferencesuitest
