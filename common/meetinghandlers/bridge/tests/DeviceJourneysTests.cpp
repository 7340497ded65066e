// The device handlers over a real meeting session: the process's meeting
// client joined to the scripted border controller, its VoIP engine on a
// private sound server (two null sinks and a tone microphone) and its video
// engine on the scripted camera. What the preferences' scripts would do is
// done through the same handler calls: the lists, a stored and applied
// speaker choice, the speakers' check heard on the chosen sink's monitor,
// the microphone's check measuring the tone, and the camera preview's first
// frame with the camera's size.

#include "JoinOverBridge.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "SDK/SdkAPI.h"
#include "Support/BridgeMeetingFixture.h"
#include "UI/handlers/DevicesCheckUI.h"
#include "UI/handlers/DevicesUI.h"
#include "UI/handlers/PreferencesUI.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"
#include "Util/Singleton.h"
#include "VideoLib/VideoCaptureManager.h"
#include "preferences.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"
#include "script-api-impl/Devices.h"
#include "support/PulseAudio.h"
#include "support/TempDir.h"

#include "CameraSeam.h"

#include <glib.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace devicejourneys {

using namespace std::chrono_literals;
using sciter::value;

constexpr int kRate = 48000;
constexpr double kPromptHz = 1000;
constexpr double kMicHz = 440;

// A mono 16-bit WAV file of a sine: the engine's welcome prompt.
void writePrompt(const std::string& path, double seconds) {
  const uint32_t n = static_cast<uint32_t>(seconds * kRate);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.put(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.put(static_cast<char>(v));
    out.put(static_cast<char>(v >> 8));
  };
  out.write("RIFF", 4);
  u32(36 + 2 * n);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1); // PCM
  u16(1); // mono
  u32(kRate);
  u32(2 * kRate);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(2 * n);
  for (uint32_t i = 0; i < n; ++i)
    u16(static_cast<uint16_t>(
        static_cast<int16_t>(12000 * std::sin(2 * M_PI * kPromptHz * i / kRate))));
}

// The power of one frequency in a block (Goertzel), full scale 1.
double powerAt(const std::vector<int16_t>& s, size_t at, size_t n, double freq) {
  const double k = 2 * std::cos(2 * M_PI * freq / kRate);
  double a = 0, b = 0;
  for (size_t i = at; i < at + n && i < s.size(); ++i) {
    const double c = s[i] / 32768.0 + k * a - b;
    b = a;
    a = c;
  }
  return (a * a + b * b - k * a * b) / (static_cast<double>(n) * n);
}

// 10 ms blocks of a recording in which the frequency clearly sounds.
int blocksWith(const std::vector<int16_t>& s, double freq) {
  int count = 0;
  const size_t block = kRate / 100;
  for (size_t i = 0; i + block <= s.size(); i += block)
    if (powerAt(s, i, block, freq) > 0.005) ++count;
  return count;
}

value text(const char16_t* t) {
  return value(std::u16string(t));
}

class DeviceJourneys : public ::testing::Test, protected bridgemeeting::JoinOverBridge {
protected:
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    pulse.start();
    pulse.startToneMicrophone(kMicHz);
    addDevices();
    audioServer = pulse.server();
    writePrompt(resources.file("welcome.wav"), 1.0);
    camera.reset(new mediatest::CameraSeam);
    testsupport::ScriptedCamera::Device cam;
    cam.card = "Journey Cam";
    cam.bus = "usb-journey";
    cam.modes = {{V4L2_PIX_FMT_YUYV, 640, 480, 30}};
    camera->camera.addDevice(cam);
    startWorld();
    if (IsSkipped() || HasFatalFailure()) return;
    drain();
    KVXApplicationEvents::instance(); // the wiring first, as the program makes it
    app.reset(new meetingdoubles::RecordingAppUI);
    AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
    prefs.cleanup();
    prefs.setProperty(u"audio", sciter::parse_json_literal(aux::utf2w(
                                    R"({"mic":"","speakers":"","mic_volume":100,)"
                                    R"("speakers_volume":100,"noise_suppression":true})")));
    prefs.setProperty(u"video", sciter::parse_json_literal(
                                    aux::utf2w(R"({"device_id":"","camera_settings":[]})")));
    join(resources.path() + "/");
    if (HasFatalFailure()) return;
    devices.reset(new CDevicesUI(&host));
    checks.reset(new CDevicesCheckUI(&host));
    preferences.reset(new CPreferencesUI(&host));
  }
  void TearDown() override {
    if (preferences) preferences->detached();
    preferences.reset();
    checks.reset();
    devices.reset();
    if (session) {
      sapi_devicesCheck_stopDevicesCheck();
      EXPECT_TRUE(session->close());
      SdkAPI::clearSessionOverride();
      session.reset();
    }
    if (client) {
      EXPECT_TRUE(client->stop());
      EXPECT_TRUE(client->release());
      client.reset();
    }
    drain();
    app.reset();
    Util::Singleton<AppPreferences>::instance().cleanup();
    stopWorld();
    camera.reset();
    drain();
  }

  // More devices on the sound server, before the engine lists them.
  virtual void addDevices() {}

  template <class H> value call(H& handler, const char* name, std::vector<value> argv) {
    value result;
    EXPECT_TRUE(handler.on_script_call(nullptr, name, static_cast<unsigned>(argv.size()),
                                       argv.data(), result))
        << name;
    return result;
  }
  // The levels of the events so named, in order; `completed` counts the
  // events whose "completed" is true.
  std::vector<int> levels(const std::string& event, int* completed = nullptr) const {
    std::vector<int> out;
    for (size_t i = 0; i < host.events.size() && i < host.data.size(); ++i) {
      if (host.events[i].rfind(event + " ", 0) != 0 && host.events[i] != event) continue;
      out.push_back(host.data[i].get_item("level").get(-1));
      if (completed && host.data[i].get_item("completed").get(false)) ++*completed;
    }
    return out;
  }
  static std::vector<std::string> texts(const value& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.length(); ++i)
      out.push_back(aux::w2utf(list.get_item(i).to_string()));
    return out;
  }
  std::string eventsText() const {
    std::string out;
    for (const std::string& e : host.events)
      out += e + "\n";
    return out;
  }

  testsupport::PulseAudio pulse;
  testsupport::TempDir resources;
  std::unique_ptr<mediatest::CameraSeam> camera;
  meetingdoubles::RecordingHost host;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
  std::unique_ptr<CDevicesUI> devices;
  std::unique_ptr<CDevicesCheckUI> checks;
  std::unique_ptr<CPreferencesUI> preferences;
};

// The lists as the engine has them from the sound server, a speaker chosen
// and stored, the speakers' check heard on that sink only, then the
// microphone's check measuring the tone microphone.
TEST_F(DeviceJourneys, ChosenSpeakersPlayTheCheckAndTheToneMicrophoneShowsLevels) {
  const value lists = call(*devices, "getAudioDevices", {value()});
  const std::vector<std::string> playout = texts(lists.get_item("playout"));
  const std::vector<std::string> record = texts(lists.get_item("record"));
  ASSERT_FALSE(playout.empty());
  ASSERT_FALSE(record.empty());
  EXPECT_EQ("Same as System", playout[0]);
  EXPECT_EQ("Same as System", record[0]);
  auto named = [](const std::vector<std::string>& list, const std::string& part) {
    for (const std::string& n : list)
      if (n.find(part) != std::string::npos) return n;
    return std::string();
  };
  const std::string other = named(playout, "Other-Output");
  const std::string null = named(playout, "Null-Output");
  const std::string mic = named(record, "Tone-Mic");
  ASSERT_FALSE(other.empty()) << ::testing::PrintToString(playout);
  ASSERT_FALSE(null.empty()) << ::testing::PrintToString(playout);
  ASSERT_FALSE(mic.empty()) << ::testing::PrintToString(record);

  // The scripts store the choice, then apply it.
  value choice = value::make_map();
  choice.set_item("speakers", value(aux::utf2w(other.c_str())));
  choice.set_item("mic", value(aux::utf2w(mic.c_str())));
  call(*preferences, "savePreferences", {text(u"audio"), choice});
  call(*preferences, "onAudioParameterChanged",
       {text(u"speakers"), value(aux::utf2w(other.c_str()))});
  call(*preferences, "onAudioParameterChanged", {text(u"mic"), value(aux::utf2w(mic.c_str()))});
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  EXPECT_EQ(other, aux::w2utf(prefs.getProperty(u"audio.speakers").to_string()));
  EXPECT_EQ(mic, aux::w2utf(prefs.getProperty(u"audio.mic").to_string()));
  tvrq::meeting::MeetingVoIPFeature* voip = session->voip();
  ASSERT_TRUE(voip);
  EXPECT_TRUE(pumpUntil([&] {
    const int at = voip->getPlayoutDevice();
    return at >= 0 && voip->getPlayoutDeviceAtIndex(static_cast<size_t>(at)) == other;
  })) << voip->getPlayoutDevice();
  const std::vector<std::string> raised = host.names();
  EXPECT_NE(raised.end(), std::find(raised.begin(), raised.end(), "audio.preferences.changed"))
      << eventsText();

  // The speakers' check: the prompt heard on the chosen sink's monitor and
  // not on the other sink's; its levels reach the scripts, then its end.
  host.clear();
  std::vector<int16_t> heard, elsewhere;
  {
    testsupport::PulseAudio::Recording chosen("othersink.monitor", kRate);
    testsupport::PulseAudio::Recording unchosen("nullsink.monitor", kRate);
    EXPECT_TRUE(
        sapi_devicesCheck_checkPlayoutDeviceByName(value(aux::utf2w(other.c_str()))).get(false));
    int completed = 0;
    EXPECT_TRUE(pumpUntil([&] {
      completed = 0;
      levels("devicesCheck.playout_device_checked", &completed);
      return completed > 0;
    })) << eventsText();
    heard = chosen.finish();
    elsewhere = unchosen.finish();
  }
  int completed = 0;
  const std::vector<int> played = levels("devicesCheck.playout_device_checked", &completed);
  EXPECT_EQ(1, completed) << eventsText();
  ASSERT_FALSE(played.empty());
  EXPECT_GE(*std::max_element(played.begin(), played.end()), 2) << eventsText();
  EXPECT_EQ(0, played.back());
  // About a second of the prompt (100 blocks), whatever the scheduler cut.
  EXPECT_GE(blocksWith(heard, kPromptHz), 50) << heard.size() << " samples";
  EXPECT_EQ(0, blocksWith(elsewhere, kPromptHz)) << elsewhere.size() << " samples";

  // The microphone's check on the tone microphone.
  host.clear();
  EXPECT_TRUE(sapi_devicesCheck_checkRecordDeviceByName(value(aux::utf2w(mic.c_str()))).get(false));
  EXPECT_TRUE(pumpUntil([&] {
    for (int l : levels("devicesCheck.record_device_checked"))
      if (l > 0) return true;
    return false;
  })) << eventsText();
  sapi_devicesCheck_stopDevicesCheck();
}

// The preview: the scripted camera listed with its capability, the first
// frame's size in "video.started", and a window detached mid-preview leaves
// no capture user behind.
TEST_F(DeviceJourneys, PreviewStartsWithTheCamerasSizeAndADetachEndsIt) {
  const value cameras = call(*preferences, "getVideoDevices", {});
  ASSERT_EQ(1u, cameras.length()) << meetingdoubles::json(cameras);
  EXPECT_NE(std::string::npos,
            aux::w2utf(cameras.get_item(0).get_item("name").to_string()).find("Journey Cam"))
      << meetingdoubles::json(cameras);
  const value caps = call(*preferences, "getCaptureCapabilities", {});
  ASSERT_GE(caps.length(), 1u) << meetingdoubles::json(caps);
  EXPECT_NE(std::string::npos,
            aux::w2utf(caps.get_item(0).get_item("name").to_string()).find("w=640, h=480"))
      << meetingdoubles::json(caps);
  // Standard quality: the camera's 640 x 480.
  value settings = value::make_array();
  value record = value::make_map();
  record.set_item("device_id", cameras.get_item(0).get_item("id"));
  record.set_item("quality_type", value(0));
  record.set_item("custom_capability", text(u""));
  record.set_item("custom_capability_enabled", value(false));
  settings.append(record);
  Util::Singleton<AppPreferences>::instance().setProperty(u"video.camera_settings", settings);

  host.clear();
  const int before = VideoLib::VideoCaptureManager::instance()->capturingCount();
  call(*preferences, "previewControl", {text(u"start")});
  EXPECT_EQ(before + 1, VideoLib::VideoCaptureManager::instance()->capturingCount());
  ASSERT_TRUE(pumpUntil([&] {
    for (const std::string& n : host.names())
      if (n == "video.started") return true;
    return false;
  })) << eventsText();
  for (size_t i = 0; i < host.events.size(); ++i) {
    if (host.events[i].rfind("video.started", 0) != 0) continue;
    EXPECT_TRUE(host.data[i].get_item("self").get(false));
    EXPECT_FALSE(host.data[i].get_item("peer").get(true));
    EXPECT_EQ(640, host.data[i].get_item("width").get(0));
    EXPECT_EQ(480, host.data[i].get_item("height").get(0));
  }
  EXPECT_GT(camera->camera.delivered(), 0);

  // The window goes mid-preview: its preview ends with it.
  preferences->detached();
  preferences.reset();
  EXPECT_EQ(before, VideoLib::VideoCaptureManager::instance()->capturingCount());
}

// A sink whose description is a leading part of a saved name, beside the
// fixture's two: a reset applies the saved speakers by the device-name rule
// (exact name, else the listed leading part, surrounding blanks ignored),
// else the system's default.
class DeviceJourneysMatch : public DeviceJourneys {
protected:
  void addDevices() override {
    pulse.pactl({"load-module", "module-null-sink", "sink_name=usbsink", "rate=48000", "channels=2",
                 "sink_properties=\"device.description='USB Audio'\""});
  }
};

TEST_F(DeviceJourneysMatch, AResetAppliesTheSavedSpeakersByTheDeviceNameRule) {
  const std::vector<std::string> playout =
      texts(call(*devices, "getAudioDevices", {value()}).get_item("playout"));
  ASSERT_NE(playout.end(), std::find(playout.begin(), playout.end(), "USB Audio"))
      << ::testing::PrintToString(playout);
  tvrq::meeting::MeetingVoIPFeature* voip = session->voip();
  ASSERT_TRUE(voip);
  auto current = [&] {
    const int at = voip->getPlayoutDevice();
    return at >= 0 ? voip->getPlayoutDeviceAtIndex(static_cast<size_t>(at)) : std::string();
  };
  struct Case {
    const char* saved;
    const char* chosen;
  };
  const Case cases[] = {
      {"USB Audio Device", "USB Audio"},  // the listed leading part
      {"Other-Output", "Other-Output"},   // exact
      {"  USB Audio  ", "USB Audio"},     // blanks around the saved name
      {"Missing Speaker", "Null-Output"}, // not listed: the system's default
      {"Other-Output Extra", "Other-Output"},
  };
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    prefs.setProperty(u"audio.speakers", value(aux::utf2w(c.saved)));
    call(*devices, "resetAudioAndRecDevices", {});
    EXPECT_TRUE(pumpUntil([&] { return current() == c.chosen; }, 10s)) << current();
    // The reset applies the choice; the stored name stays as it was.
    EXPECT_EQ(c.saved, aux::w2utf(prefs.getProperty(u"audio.speakers").to_string()));
  }
}

} // namespace devicejourneys
