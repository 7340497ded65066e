// The devices handler: its script table (names and exact argument counts),
// the audio lists with the scripts' label first, the audio status, the
// camera calls without a camera controller, the symbol answers of the
// volume calls, and the device resets after a platform change or a session
// start with their "audio.info" and "video.info" events.

#include "HandlerFixture.h"

#include "Log/LogCapture.h"
#include "Mootline/Devices.h"
#include "UI/handlers/DevicesUI.h"
#include "UI/handlers/UIUtil.h"
#include "ViE/Types.h"
#include "preferences.h"

#include <algorithm>

namespace devicesuitest {

using namespace handlertest;

// Sets the fake session up with two playout devices, one record device and one camera, then drives
// the devices handler from three sides: script calls by name, device changes from the platform,
// and the session start. Answers are compared as JSON text, while effects are read from
// session->calls and from the host's recorded events. Changes that arrive on another thread take
// effect on the main loop, so those tests go through fromSdk or drain before they look. Tests that
// need the state without an audio session replace app or call noSession() midway.
class DevicesHandler : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // The preferences are a process-wide singleton, so they are emptied here and again in
    // TearDown; otherwise one test's settings would show up in the next.
    Util::Singleton<AppPreferences>::instance().cleanup();
    Util::Singleton<AppPreferences>::instance().setProperty(u"video", value::make_map());
    session->playoutDevices = {"Speakers", "Headphones"};
    session->recordDevices = {"Microphone"};
    session->fakeVideo().devices = {kvx::ViE::Device("cam-1", "Cam")};
    ui.reset(new CDevicesUI(&host));
  }
  void TearDown() override {
    // The handler goes first, while the preferences, the session and the host it was built over
    // still exist.
    ui.reset();
    Util::Singleton<AppPreferences>::instance().cleanup();
    HandlerTest::TearDown();
  }
  // Tells only whether the handler took the call, which callv reports through its last argument;
  // the answer itself is dropped.
  bool handled(const char* name, std::vector<value> args) {
    bool h = false;
    callv(*ui, name, args, &h);
    return h;
  }
  std::unique_ptr<CDevicesUI> ui;
};

TEST_F(DevicesHandler, TheAudioListsBeginWithTheScriptsLabel) {
  EXPECT_EQ(
      R"({"record":["Standard","Microphone"],"playout":["Standard","Speakers","Headphones"]})",
      json(call(*ui, "getAudioDevices", {text("Standard")})));
  // The label must be text: the number 3 is not used as one, and both lists begin with "Same as
  // System" instead, the same name getDefaultAudioDeviceName answers.
  EXPECT_EQ(
      R"({"record":["Same as System","Microphone"],"playout":["Same as System","Speakers","Headphones"]})",
      json(call(*ui, "getAudioDevices", {value(3)})));
  EXPECT_EQ(R"("Same as System")", json(call(*ui, "getDefaultAudioDeviceName", {})));
  EXPECT_TRUE(session->calls.empty()) << "listing selects nothing";
}

TEST_F(DevicesHandler, TheDefaultDeviceNamesAreThePlatformsDefaults) {
  // These are indexes into the lists from SetUp: playout 1 of {"Speakers", "Headphones"} is
  // "Headphones", and record 0 is "Microphone".
  session->defaultPlayout = 1;
  session->defaultRecord = 0;
  call(*ui, "startAudioDevicesVolumeObserver", {});
  EXPECT_EQ(R"("Headphones")", json(call(*ui, "getDefaultPlayoutDeviceName", {})));
  EXPECT_EQ(R"("Microphone")", json(call(*ui, "getDefaultRecordDeviceName", {})));
  EXPECT_TRUE(call(*ui, "stopAudioDevicesVolumeObserver", {}).is_undefined());
}

TEST_F(DevicesHandler, OnlyExactNamesAndCountsAreHandled) {
  struct Row {
    const char* name;
    unsigned argc;
    bool taken;
  };
  // Most names appear with a wrong and a right count, for example getZoom refused with 1 argument
  // and taken with 0. "getaudiodevices" has the right count but the wrong case, and "devicesCheck"
  // belongs to another handler, so both are refused.
  const Row rows[] = {{"getAudioDevices", 0, false},
                      {"getAudioDevices", 1, true},
                      {"getZoom", 1, false},
                      {"getZoom", 0, true},
                      {"setVolumeLevelForDeviceWithNameAndChannel", 3, false},
                      {"setVolumeLevelForDeviceWithNameAndChannel", 4, true},
                      {"isVolumeSettableDeviceWithName", 3, true},
                      {"getVolumeLevelForDeviceWithName", 3, true},
                      {"devicesCheck", 0, false},
                      {"getaudiodevices", 1, false},
                      {"resetAudioAndRecDevices", 0, true},
                      {"cameraMoveUp", 1, true},
                      {"cameraMoveUp", 0, false}};
  // Every argument is the integer 1, whatever type the call would expect, so that only the name
  // and the count decide whether it is taken.
  for (const Row& r : rows)
    EXPECT_EQ(r.taken, handled(r.name, std::vector<value>(r.argc, value(1))))
        << r.name << " " << r.argc;
  value result(7);
  EXPECT_FALSE(ui->on_script_call(nullptr, nullptr, 0, nullptr, result));
  EXPECT_EQ("7", json(result)) << "an unhandled call leaves the result alone";
}

TEST_F(DevicesHandler, TheVolumeCallsAnswerTheNotImplementedSymbol) {
  // The calls are taken, as the table test shows, but answer a symbol instead of a number or a
  // boolean, so a script has to test for the symbol before it uses the result.
  for (const char* name : {"isVolumeSettableDeviceWithName", "getVolumeLevelForDeviceWithName"}) {
    const value v = call(*ui, name, {text("Speakers"), value(true), value(false)});
    EXPECT_TRUE(v.is_symbol()) << name;
    EXPECT_EQ(u"not_implemented", v.to_string()) << name;
  }
  const value v = call(*ui, "setVolumeLevelForDeviceWithNameAndChannel",
                       {value(50), text("Speakers"), value(true), value(false)});
  EXPECT_TRUE(v.is_symbol());
  EXPECT_EQ(u"not_implemented", v.to_string());
}

TEST_F(DevicesHandler, TheAudioStatusIsTheSessionsAudio) {
  // Playout and record are already true here, yet enabled stays false until the engine has
  // started. Without a session all four fields are false, and the object still has the same shape.
  EXPECT_EQ(R"({"engine_started":false,"playout":true,"record":true,"enabled":false})",
            json(call(*ui, "getAudioStatus", {})));
  session->audioEngineStarted = true;
  EXPECT_EQ(R"({"engine_started":true,"playout":true,"record":true,"enabled":true})",
            json(call(*ui, "getAudioStatus", {})));
  noSession();
  EXPECT_EQ(R"({"engine_started":false,"playout":false,"record":false,"enabled":false})",
            json(call(*ui, "getAudioStatus", {})));
}

TEST_F(DevicesHandler, TheVoiceEngineSwitchGoesThroughTheAudioSession) {
  EXPECT_TRUE(call(*ui, "setVoiceEngineActivated", {value(1)}).is_undefined());
  EXPECT_TRUE(session->voiceEngineActivated);
  EXPECT_EQ("true", json(call(*ui, "getVoiceEngineActivated", {})));
  call(*ui, "setVoiceEngineActivated", {text("yes")}); // no integer data: false
  EXPECT_FALSE(session->voiceEngineActivated);
  app.reset(); // first, so that the new one is the application UI
  app.reset(new meetingdoubles::RecordingAppUI(false));
  // The flag is set on the session directly, yet the getter answers false: the new application UI
  // has no audio session through which the handler could reach it. For the same reason the two
  // calls below leave session->calls empty.
  session->voiceEngineActivated = true;
  EXPECT_EQ("false", json(call(*ui, "getVoiceEngineActivated", {})));
  session->calls.clear();
  call(*ui, "setVoiceEngineActivated", {value(0)});
  call(*ui, "resetAudioAndRecDevices", {});
  EXPECT_TRUE(session->calls.empty());
}

TEST_F(DevicesHandler, CameraCallsAnswerTheControllersMissingCode) {
  EXPECT_EQ("-1", json(call(*ui, "cameraMoveLeft", {value(true)})));
  EXPECT_EQ("-1", json(call(*ui, "cameraMoveRight", {value(false)})));
  EXPECT_EQ("-1", json(call(*ui, "cameraMoveDown", {value(true)})));
  EXPECT_EQ("-1", json(call(*ui, "cameraReset", {})));
  EXPECT_EQ("-1", json(call(*ui, "setZoom", {value(4)})));
  EXPECT_EQ("-1", json(call(*ui, "setPreset", {value(1)})));
  EXPECT_EQ("-1", json(call(*ui, "goToPreset", {value(1)})));
  // Without a controller the zoom getters answer zeros, unlike the moves and setters above with
  // their -1.
  EXPECT_EQ("0", json(call(*ui, "getZoom", {})));
  EXPECT_EQ(R"({"min":0,"max":0,"step":0,"default":0})", json(call(*ui, "getZoomRange", {})));
  // The capture starts only now because the check below compares the complete list of texts with
  // one line.
  LogTest::ScopedCapture log(Log::INF);
  EXPECT_EQ("false", json(call(*ui, "isPtzVendorVideoDevice", {value(true)})));
  EXPECT_EQ(std::vector<std::string>{"IsPtzVendorVideoDevice = 0"}, log->texts());
}

TEST_F(DevicesHandler, ADeviceChangeResetsWhatChangedOnTheMainThread) {
  struct Case {
    int type;
    std::vector<std::string> events;
  };
  // Type 0 resets audio and video, 1 audio only and 2 video only; the event order for type 0 is
  // audio before video.
  const Case cases[] = {
      {0, {"audio.info", "video.info"}}, {1, {"audio.info"}}, {2, {"video.info"}}};
  for (const Case& c : cases) {
    host.clear();
    session->calls.clear();
    fromSdk([&] { ui->OnDevicesChanged(c.type); });
    EXPECT_EQ(c.events, host.names()) << c.type;
    const bool told = std::find(session->calls.begin(), session->calls.end(),
                                "video onCaptureDevicesNumberChanged") != session->calls.end();
    // Only type 2 tells the video side that the number of capture devices changed. Type 0 also
    // sends "video.info" but must not make that call.
    EXPECT_EQ(c.type == 2, told) << c.type;
  }
  host.clear();
  fromSdk([&] { ui->OnDevicesChanged(0); });
  EXPECT_EQ((std::vector<std::string>{R"(audio.info {"enabled":true})",
                                      R"(video.info {"enabled":true})"}),
            host.events);

  // No session: the change is ignored.
  noSession();
  host.clear();
  fromSdk([&] { ui->OnDevicesChanged(0); });
  EXPECT_TRUE(host.events.empty());
}

TEST_F(DevicesHandler, TheInfoEventsSayWhetherDevicesExist) {
  session->recordDevices.clear();
  session->fakeVideo().devices.clear();
  // Called directly on the test's thread, with 0 for both kinds. With the record list and the
  // camera list emptied, both events carry false, although playout devices are still there.
  ui->SendDevicesEnabledInfo(0);
  EXPECT_EQ((std::vector<std::string>{R"(audio.info {"enabled":false})",
                                      R"(video.info {"enabled":false})"}),
            host.events);
  // The session start resets both at once, without posting.
  host.clear();
  // Nothing drains the main loop between this call and the check, so a reset that was merely
  // posted would show no events here.
  ui->OnSessionStarted();
  EXPECT_EQ((std::vector<std::string>{"audio.info", "video.info"}), host.names());
  // Without an audio session: a warning, no event.
  app.reset(); // first, so that the new one is the application UI
  app.reset(new meetingdoubles::RecordingAppUI(false));
  host.clear();
  LogTest::ScopedCapture log(Log::WRN);
  ui->OnSessionStarted();
  EXPECT_TRUE(host.events.empty());
  const std::vector<std::string> texts = log->texts();
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Incomplete UI"));
}

TEST_F(DevicesHandler, ItIsAPlatformObserverOnlyWhileAttachedAndAGoneHandlerDropsItsReset) {
  ui->attached();
  // Goes through the platform's observer list instead of calling the handler, so an event proves
  // the registration made by attached(). The same notification after detached() must bring none.
  fromSdk([] { os::devices()->notifyObservers(1); });
  EXPECT_EQ(std::vector<std::string>{"audio.info"}, host.names());
  ui->detached();
  host.clear();
  fromSdk([] { os::devices()->notifyObservers(1); });
  EXPECT_TRUE(host.events.empty());

  // A reset posted before the handler went runs into nothing.
  std::thread t([&] { ui->OnDevicesChanged(0); });
  t.join();
  ui.reset();
  drain();
  EXPECT_TRUE(host.events.empty());
}

} // namespace devicesuitest
