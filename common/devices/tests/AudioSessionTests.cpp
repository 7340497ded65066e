// The device session over the fake meeting session: the saved audio choice
// applied by the device-name rule with its fallback, volumes clamped and
// stored, the filters, the lists that stop a reset, and the cameras: saved
// settings read per device, applied to the capture manager, selected once,
// and the saved camera found again (or the first one chosen).

#include "HandlerFixture.h"

#include "Log/LogCapture.h"
#include "UI/handlers/UIUtil.h"
#include "ViE/Types.h"
#include "VideoLib/VideoCaptureManager.h"
#include "preferences.h"

#include <algorithm>

namespace audiosessiontest {

using namespace handlertest;

// The store is one instance for the whole test process, so anything a test saves would be seen by
// the next one unless the fixture cleans it up.
AppPreferences& prefs() {
  return Util::Singleton<AppPreferences>::instance();
}

value parse(const char* json) {
  return sciter::parse_json_literal(aux::utf2w(json));
}

class AudioSessionTest : public HandlerTest {
protected:
  // The base fixture runs first because the session and the app used below come from it. The
  // preferences are emptied and "video" starts as an empty map, so no camera is saved. The
  // recorded calls are cleared last, so whatever getting the audio session recorded does not count
  // in a test.
  void SetUp() override {
    HandlerTest::SetUp();
    prefs().cleanup();
    prefs().setProperty(u"video", value::make_map());
    session->playoutDevices = {"Built-in Speakers", "USB Audio"};
    session->recordDevices = {"Built-in Microphone", "USB Audio"};
    audio = app->getAudioSession();
    session->calls.clear();
  }
  // Undoes the setup in reverse: the audio session is let go while the base fixture still stands,
  // then the shared preferences are emptied for the next test.
  void TearDown() override {
    audio.reset();
    prefs().cleanup();
    HandlerTest::TearDown();
  }
  // Keeps the recorded calls that begin with the prefix, in call order. A short prefix gathers
  // several kinds: "voip.set" takes device and volume setters alike, while "voip.setRecordVolume"
  // takes just one.
  std::vector<std::string> voipCalls(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& c : session->calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // Returns JSON text rather than the bare value, so a stored string comes back with its quotes
  // and a number without them.
  std::string stored(const char16_t* path) { return json(prefs().getProperty(path)); }
  boost::shared_ptr<AudioSession> audio;
};

// The saved microphone "USB Audio Device" is not listed, but the listed "USB Audio" is its leading
// part, so that entry is taken. The empty speaker name matches nothing and is replaced by the name
// passed to the reset.
TEST_F(AudioSessionTest, TheSavedDeviceIsChosenByItsLeadingPartAndAMissingOneFallsBack) {
  prefs().setProperty(u"audio", parse(R"({"mic":"USB Audio Device","speakers":""})"));
  EXPECT_TRUE(audio->ResetAudioAndRecDevices(u"Default"));
  const std::vector<std::string> set = voipCalls("voip.set");
  // An assertion that ends the test here, since the next lines index the first two calls.
  ASSERT_GE(set.size(), 2u);
  EXPECT_EQ("voip.setRecordDeviceByName USB Audio Device|", set[0]);
  EXPECT_EQ("voip.setPlayoutDeviceByName Default|", set[1]);
  // Index 1 is "USB Audio" in the record list set up by the fixture.
  EXPECT_EQ(1, session->recordDevice) << "the engine took USB Audio";
  // The preference itself keeps the saved names.
  EXPECT_EQ(R"("USB Audio Device")", stored(u"audio.mic"));
  EXPECT_EQ(R"("")", stored(u"audio.speakers"));
}

// Both listed names fit the saved one, and the shorter stands first. Getting index 1 shows that an
// exact match is preferred to list order.
TEST_F(AudioSessionTest, AnExactNameWinsOverAShorterListedLeadingPart) {
  session->recordDevices = {"USB Audio", "USB Audio Device"};
  prefs().setProperty(u"audio", parse(R"({"mic":"USB Audio Device"})"));
  EXPECT_TRUE(audio->ResetAudioAndRecDevices(u"Same as System"));
  EXPECT_EQ(1, session->recordDevice);
  // A blank listed name never stands for a saved one.
  session->calls.clear();
  session->recordDevices = {" ", "Built-in Microphone"};
  prefs().setProperty(u"audio", parse(R"({"mic":"Headset"})"));
  EXPECT_TRUE(audio->ResetAudioAndRecDevices(u"Same as System"));
  EXPECT_EQ("voip.setRecordDeviceByName Same as System|", voipCalls("voip.setRecord").front());
}

// The saved 150 is cut to 100 and -5 is raised to 0, and the preferences then hold the corrected
// numbers. Playback is set to 70 beforehand so that a zero which leaves the volume alone can be
// told from one that is applied.
TEST_F(AudioSessionTest, VolumesAreClampedStoredAndWrittenBack) {
  prefs().setProperty(u"audio", parse(R"({"mic_volume":150,"speakers_volume":-5})"));
  audio->SetPlaybackVolume(70);
  session->calls.clear();
  EXPECT_TRUE(audio->ResetAudioAndRecDevices(u"Same as System"));
  EXPECT_EQ(100, audio->GetRecordingVolume());
  EXPECT_EQ(70, audio->GetPlaybackVolume()) << "-5 becomes 0, which changes nothing";
  EXPECT_EQ(std::vector<std::string>{"voip.setRecordVolume 100"},
            voipCalls("voip.setRecordVolume"));
  EXPECT_TRUE(voipCalls("voip.setPlayoutVolume").empty());
  EXPECT_EQ("100", stored(u"audio.mic_volume"));
  EXPECT_EQ("0", stored(u"audio.speakers_volume"));

  // Missing: the engine's record volume and the mixer state (0 here).
  prefs().setProperty(u"audio", parse(R"({"mic_volume":"loud"})"));
  // The text "loud" is no number, so it counts as missing and the engine's 42 is used and stored
  // in its place.
  session->recordVolume = 42;
  EXPECT_TRUE(audio->ResetAudioAndRecDevices(u"Same as System"));
  EXPECT_EQ(42, audio->GetRecordingVolume());
  EXPECT_EQ("42", stored(u"audio.mic_volume"));
  EXPECT_EQ("0", stored(u"audio.speakers_volume"));
}

// In the recorded filter calls the first number is the on/off state and follows the preference or
// the argument; the second is 1 in each call here. The number 0 saved for "adjust" switches gain
// control off just as false would.
TEST_F(AudioSessionTest, TheFiltersFollowThePreferences) {
  prefs().setProperty(u"audio", parse(R"({"noise_suppression":true,"adjust":0})"));
  EXPECT_TRUE(audio->ResetAudioAndRecDevices(u"Same as System"));
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((std::vector<std::string>{"voip.enableNoiseSuppression 1 1",
                                      "voip.enableAutomaticGainControl 0 1"}),
            voipCalls("voip.enable"));
  session->calls.clear();
  audio->setNoiseSuppression(false);
  audio->setAutomaticGainControl(true);
  audio->setVoiceEngineActivated(true);
  EXPECT_TRUE(audio->getVoiceEngineActivated());
  EXPECT_EQ((std::vector<std::string>{"voip.enableNoiseSuppression 0 1",
                                      "voip.enableAutomaticGainControl 1 1",
                                      "voip.setVoiceEngineActivated 1"}),
            session->calls);
}

// One empty list is enough to stop the reset, even though the other has an entry. It stops before
// any engine call and before volumes are corrected, so the saved 150 stays 150.
TEST_F(AudioSessionTest, AMissingListStopsTheResetAndLeavesThePreferences) {
  prefs().setProperty(u"audio", parse(R"({"mic":"x","mic_volume":150})"));
  session->playoutDevices.clear();
  session->recordDevices = {"Built-in Microphone"};
  EXPECT_FALSE(audio->ResetAudioAndRecDevices(u"Same as System"));
  EXPECT_FALSE(audio->HasAudioAndRecDevices());
  EXPECT_TRUE(session->calls.empty());
  EXPECT_EQ(R"({"mic":"x","mic_volume":150})", stored(u"audio"));
  // Filling the list is enough for the next query to succeed, with no reset in between.
  session->playoutDevices = {"Built-in Speakers"};
  EXPECT_TRUE(audio->HasAudioAndRecDevices());
}

// Volumes live in the audio session itself, so they can be set and read with no engine. A playback
// volume of 0 leaves the earlier 55 in place. The recording volume reads 0 although the minimum is
// 30, so the reported minimum is not a floor for that value.
TEST_F(AudioSessionTest, WithoutASessionVolumesAreKeptAndNothingReachesAnEngine) {
  noSession();
  EXPECT_FALSE(audio->ResetAudioAndRecDevices(u"Same as System")) << "no engine, no lists";
  audio->SetPlaybackVolume(55);
  audio->SetPlaybackVolume(0);
  audio->SetRecordingVolume(0);
  EXPECT_EQ(55, audio->GetPlaybackVolume());
  EXPECT_EQ(0, audio->GetRecordingVolume());
  EXPECT_EQ(30, audio->GetMinPlaybackVolume());
  EXPECT_EQ(30, audio->GetMinRecordingVolume());
  EXPECT_FALSE(audio->getVoiceEngineActivated());
  audio->SetRecordDeviceByName(u"USB Audio");
  audio->setNoiseSuppression(true);
  EXPECT_TRUE(session->calls.empty());
}

// ---- cameras ----

struct SettingsCase {
  // Printed when a check fails, because the generated case names carry just a number.
  const char* what;
  const char* settings; // "video.camera_settings"
  // The quality expected after reading. It is 1 when no record fits the device, and a stored 2
  // survives only when the custom capability is enabled and has a text.
  int quality;
  // The text expected after reading; it is kept even where the quality falls back to 1.
  const char* capability;
};

class AudioSessionCameraSettings : public AudioSessionTest,
                                   public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(AudioSessionCameraSettings, AreReadForTheDevice) {
  const SettingsCase& c = GetParam();
  // Replaces the whole "video" value, so each case sees its own records and nothing else.
  prefs().setProperty(u"video", parse(c.settings));
  const VideoCaptureSettings s = audio->LoadVideoCaptureSettings(kvx::ViE::Device("cam-1", "Cam"));
  EXPECT_EQ(c.quality, s.quality_type) << c.what;
  EXPECT_EQ(c.capability, s.custom_capability) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioSessionCameraSettings,
    ::testing::Values(
        SettingsCase{"nothing stored", R"({})", 1, ""},
        SettingsCase{"not an array", R"({"camera_settings":{"device_id":"cam-1"}})", 1, ""},
        SettingsCase{"standard", R"({"camera_settings":[{"device_id":"cam-1","quality_type":0}]})",
                     0, ""},
        SettingsCase{"custom, enabled",
                     R"({"camera_settings":[{"device_id":"cam-1","quality_type":2,)"
                     R"("custom_capability":"c","custom_capability_enabled":true}]})",
                     2, "c"},
        SettingsCase{"custom, not enabled: HD, text kept",
                     R"({"camera_settings":[{"device_id":"cam-1","quality_type":2,)"
                     R"("custom_capability":"c","custom_capability_enabled":false}]})",
                     1, "c"},
        SettingsCase{"custom without a text: HD",
                     R"({"camera_settings":[{"device_id":"cam-1","quality_type":2,)"
                     R"("custom_capability_enabled":true}]})",
                     1, ""},
        SettingsCase{"a quality without integer data reads 0",
                     R"({"camera_settings":[{"device_id":"cam-1","quality_type":"hd"}]})", 0, ""},
        SettingsCase{"records of other devices and without ids are skipped",
                     R"({"camera_settings":[{"quality_type":0},{"device_id":"cam-2",)"
                     R"("quality_type":0},null,{"device_id":"cam-1"}]})",
                     1, ""},
        SettingsCase{"the first record of the device counts",
                     R"({"camera_settings":[{"device_id":"cam-1","quality_type":0},)"
                     R"({"device_id":"cam-1","quality_type":1}]})",
                     0, ""}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) {
      // Test names may hold only letters, digits and underscores, so the index is used instead of
      // the description. Counting starts at 0: case0 is "nothing stored".
      return "case" + std::to_string(info.index);
    });

class AudioSessionCameras : public AudioSessionTest {
protected:
  // The manager starts at 320x240, a size that neither quality 0 nor quality 1 gives, so a test
  // can see whether settings were applied. The single capability, 800x600, differs from those
  // sizes too.
  void SetUp() override {
    AudioSessionTest::SetUp();
    manager()->SetResolution(320, 240);
    session->fakeVideo().devices = {kvx::ViE::Device("cam-1", "First Cam"),
                                    kvx::ViE::Device("cam-2", "Second Cam")};
    kvx::ViE::DevCapability cap;
    cap.width = 800;
    cap.height = 600;
    cap.fps = 15;
    session->fakeVideo().capabilities = {cap};
    capabilityText = cap.toString();
  }
  VideoLib::VideoCaptureManager* manager() { return VideoLib::VideoCaptureManager::instance(); }
  std::string size() {
    return std::to_string(manager()->GetWidth()) + "x" + std::to_string(manager()->GetHeight());
  }
  std::string capabilityText;
};

// Quality 0 gives 640x480 and quality 1 gives 1280x720. With quality 2 the manager's size still
// reads 1280x720, not the 800x600 of the capability.
TEST_F(AudioSessionCameras, SettingsAreAppliedToTheCaptureManager) {
  const kvx::ViE::Device cam("cam-1", "First Cam");
  VideoCaptureSettings s;
  s.quality_type = 0;
  audio->ApplyVideoCaptureSettings(cam, s);
  EXPECT_EQ("640x480", size());
  EXPECT_EQ("cam-1", manager()->GetCaptureDevice().id());
  s.quality_type = 1;
  s.custom_capability = capabilityText; // ignored below quality 2
  audio->ApplyVideoCaptureSettings(cam, s);
  EXPECT_EQ("1280x720", size());
  s.quality_type = 2;
  audio->ApplyVideoCaptureSettings(cam, s);
  EXPECT_EQ("1280x720", size());
}

// With no saved id the first listed camera is chosen and its id stored. No settings are saved for
// it either, so the default quality 1 applies and the size becomes 1280x720.
TEST_F(AudioSessionCameras, TheSavedCameraIsFoundOrTheFirstOneStoredAndSelectedOnce) {
  LogTest::ScopedCapture log(Log::EVT | Log::WRN);
  audio->ResetCaptureDevice();
  EXPECT_EQ(R"("cam-1")", stored(u"video.device_id"));
  EXPECT_EQ(u"cam-1", audio->GetSelectedCaptureDeviceID());
  EXPECT_EQ("1280x720", size());
  const std::vector<std::string> texts = log->texts();
  EXPECT_NE(texts.end(),
            std::find(texts.begin(), texts.end(), "Saved capture device not found. Use default."));
  EXPECT_EQ(2u, audio->GetCaptureDevices().size());

  // The same camera again: its settings are not applied a second time.
  manager()->SetResolution(320, 240);
  audio->SelectCaptureDevice(u"cam-1");
  EXPECT_EQ("320x240", size());
  // Another one is; an unknown id changes nothing.
  audio->SelectCaptureDevice(u"cam-2");
  EXPECT_EQ(u"cam-2", audio->GetSelectedCaptureDeviceID());
  EXPECT_EQ("1280x720", size());
  // This capture takes warnings alone, which lets the whole list be compared exactly; the one
  // above also takes events, so its message is searched for.
  LogTest::ScopedCapture warnings(Log::WRN);
  audio->SelectCaptureDevice(u"cam-9");
  EXPECT_EQ(u"cam-2", audio->GetSelectedCaptureDeviceID());
  EXPECT_EQ((std::vector<std::string>{"Capture device id cam-9 not found",
                                      "Unknown device was not selected: cam-9"}),
            warnings->texts());

  // A saved camera is found again on the next discovery.
  prefs().setProperty(u"video.device_id", value(u"cam-2"));
  audio->ResetCaptureDevice();
  EXPECT_EQ(u"cam-2", audio->GetSelectedCaptureDeviceID());
}

// The first reset selects cam-1, so the empty ids at the end prove that the second reset cleared a
// real selection, both in the session and in the capture manager.
TEST_F(AudioSessionCameras, NoCameraAppliesTheEmptyDevice) {
  audio->ResetCaptureDevice();
  EXPECT_EQ("cam-1", manager()->GetCaptureDevice().id());
  session->fakeVideo().devices.clear();
  audio->ResetCaptureDevice();
  kvx::ViE::Device found;
  EXPECT_FALSE(audio->FindCaptureDevice(u"cam-1", found));
  EXPECT_TRUE(audio->GetCaptureDevices().empty());
  EXPECT_EQ(u"", audio->GetSelectedCaptureDeviceID());
  EXPECT_EQ("", manager()->GetCaptureDevice().id());
}

} // namespace audiosessiontest
