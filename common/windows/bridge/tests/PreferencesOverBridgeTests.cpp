// The preferences window's Audio and Video pages over a real meeting
// session: the process's meeting client joined to the scripted border
// controller, its VoIP engine on a private sound server (two null sinks and
// a microphone that hears a -8.7 dBFS tone) for the audio suites, its video
// engine on the scripted camera behind the media layer's seam for the
// camera suites; the engine's prompts the ones the build made, installed
// into the resources folder as the program installs them from its archive.
// The speakers' test is heard on the chosen sink only and says so when its
// prompt cannot be played; the microphone's meter fills with the tone and
// empties in silence; the preview shows the camera's pictures in its aspect,
// says why it cannot, and a closed window lets the camera go.

#include "HandlerDoubles.h"
#include "JoinOverBridge.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "SDK/SdkAPI.h"
#include "Support/BridgeMeetingFixture.h"
#include "UIFixture.h"
#include "WindowSuite.h"

#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/AppPaths.h"
#include "UI/windows/OtherWindows.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"
#include "script-api-impl/Devices.h"
#include "support/PulseAudio.h"
#include "support/TempDir.h"

#include "CameraSeam.h"
#include "VideoLib/VideoCaptureManager.h"
#include "VideoLib/video-source.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <linux/videodev2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace prefsaudiobridge {

using namespace std::chrono_literals;
using sciter::value;

constexpr int kRate = 48000;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* kProbe = R"(<script>
function texts(id) {
  var c = $('#' + id).children, out = [];
  for (var i = 0; i < c.length; ++i) out.push(c[i].textContent);
  return out.join('|');
}
// Chooses the entry of a list whose text holds the part.
function chooseIn(args) {
  var f = String(args).split('|'), c = $('#' + f[0]).children;
  for (var i = 0; i < c.length; ++i)
    if (String(c[i].textContent).indexOf(f[1]) >= 0) { c[i].sendEvent('click', {}); return true; }
  return false;
}
function audioPage() { preferences.openPage('audio'); return preferences.page(); }
function checkSpeakers() { preferences.checkSpeakers(); return true; }
function checkMicrophone() { preferences.checkMicrophone(); return true; }
function stopChecks() { preferences.stopChecks(); return true; }
function speakerState() {
  return $('#check-speakers').textContent + '|' + $('#speaker-message').textContent;
}
function micMeter() { return String($('#mic-level').getAttribute('level')) + ' ' + $('#mic-level').getStyle('width'); }
// The microphone meter's track on the window: x, y, width, height.
function micTrack() { return JSON.stringify($('#mic-level').parentElement.rootBox()); }
function videoPage() { preferences.openPage('video'); return preferences.page(); }
function previewState() {
  return $('#preview').textContent + '|' + $('#preview-button').textContent + '|' +
         $('#preview-box').getAttribute('class');
}
function previewBox() { return JSON.stringify($('#preview-box').rootBox()); }
function modes() { return texts('capabilities'); }
function closeWindow() { preferences.close(); return true; }
function chooseCamera(name) { preferences.chooseCamera(name); return true; }
</script>)";

// RMS per 100 ms block, in dBFS.
std::vector<double> blockLevels(const std::vector<int16_t>& s) {
  std::vector<double> out;
  const size_t block = kRate / 10;
  for (size_t i = 0; i + block <= s.size(); i += block) {
    double sum = 0;
    for (size_t j = i; j < i + block; ++j)
      sum += (s[j] / 32768.0) * (s[j] / 32768.0);
    const double rms = std::sqrt(sum / block);
    out.push_back(rms > 0 ? 20 * std::log10(rms) : -120);
  }
  return out;
}
int blocksAbove(const std::vector<int16_t>& s, double dbfs) {
  int n = 0;
  for (double l : blockLevels(s))
    if (l > dbfs) ++n;
  return n;
}

class PreferencesAudioOverBridge : public uifix::UITest, protected bridgemeeting::JoinOverBridge {
protected:
  // What the suite needs: the sound server, and the cameras behind the seam.
  virtual bool wantsSound() const { return true; }
  virtual void addCameras(testsupport::ScriptedCamera&) {}

  void SetUp() override {
    if (wantsSound()) {
      const std::string missing = testsupport::PulseAudio::missingTools();
      if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    }
    windowsuite::addDocuments("preferences.html", kProbe);
    // The build's prompts, carried by the archive as the program's are.
    for (const char* name : appfolders::kSoundFiles)
      uifix::addDocument(std::string("sounds/") + name,
                         fileText(std::string(VX_PROMPTS_DIR) + "/" + name));
    uifix::UITest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(appfolders::kSoundFileCount,
              appfolders::install_sounds(resources.path() + "/resources"));
    if (wantsSound()) {
      pulse.start();
      pulse.startToneMicrophone(440);
      audioServer = pulse.server();
    }
    seam.reset(new mediatest::CameraSeam);
    addCameras(seam->camera);
    startWorld();
    if (IsSkipped() || HasFatalFailure()) return;
    drain();
    wiring = KVXApplicationEvents::instance(); // the wiring first, as the program makes it
    app.reset(new meetingdoubles::RecordingAppUI);
    VideoLib::VideoCaptureManager::release();
    AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
    prefs.cleanup();
    prefs.setProperty(u"audio", sciter::parse_json_literal(aux::utf2w(
                                    R"({"mic":"","speakers":"","mic_volume":100,)"
                                    R"("speakers_volume":100,"noise_suppression":false})")));
    prefs.setProperty(u"video", sciter::parse_json_literal(
                                    aux::utf2w(R"({"device_id":"","camera_settings":[]})")));
    join(resources.path() + "/resources/", wantsSound());
  }
  void TearDown() override {
    for (uifix::Window* w : std::vector<uifix::Window*>(m_windows))
      closeWindow(w);
    if (session) {
      sapi_devicesCheck_stopDevicesCheck();
      session->close();
      SdkAPI::clearSessionOverride();
      session.reset();
    }
    if (client) {
      client->stop();
      client->release();
      client.reset();
    }
    for (unsigned id = 0; id <= video::video_stream::kSelf; ++id)
      if (video::video_stream* s = video::video_stream::instance(id, false)) s->stop();
    VideoLib::VideoCaptureManager::release();
    drain();
    app.reset();
    Util::Singleton<AppPreferences>::instance().cleanup();
    stopWorld();
    seam.reset();
    windowsuite::forgetWindows({"preferences_window"});
    uifix::UITest::TearDown();
    drain();
  }
  static std::string str(const value& v) {
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  std::string eval(uifix::Window* w, const char* f, const value& arg = value()) {
    return str(w->call(f, arg));
  }
  // The Audio page with the named speakers and microphone chosen.
  uifix::Window* audioPage(const char16_t* speakers, const char16_t* mic) {
    uifix::Window* w = open("preferences.html");
    // The size the application opens it with.
    gtk_window_resize(GTK_WINDOW(w->get_hwnd()), 760, 640);
    pumpUntil([&] { return gtk_widget_get_allocated_height(w->get_hwnd()) == 640; }, 5s);
    EXPECT_EQ("audio", eval(w, "audioPage"));
    EXPECT_EQ("true", eval(w, "chooseIn", value(std::u16string(u"speakers|") + speakers)))
        << eval(w, "texts", value(u"speakers"));
    EXPECT_EQ("true", eval(w, "chooseIn", value(std::u16string(u"microphones|") + mic)))
        << eval(w, "texts", value(u"microphones"));
    return w;
  }

  testsupport::PulseAudio pulse;
  std::unique_ptr<mediatest::CameraSeam> seam;
  testsupport::TempDir resources;
  KVXApplicationEvents* wiring = nullptr;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
};

// Test speakers plays the built prompt on the second sink: heard on its
// monitor for more than a second above -30 dBFS, never on the first; with
// the prompt gone the check ends in silence and the page names the device.
class SpeakerTest : public PreferencesAudioOverBridge {};

TEST_F(SpeakerTest, ThePromptIsHeardOnTheChosenSpeakersOnlyAndAMissingOneIsSaid) {
  uifix::Window* w = audioPage(u"Other-Output", u"Tone-Mic");
  ASSERT_FALSE(HasFailure());
  std::vector<int16_t> heard, elsewhere;
  {
    testsupport::PulseAudio::Recording chosen("othersink.monitor", kRate);
    testsupport::PulseAudio::Recording unchosen("nullsink.monitor", kRate);
    w->call("checkSpeakers");
    EXPECT_TRUE(pumpUntil([&] { return eval(w, "speakerState") != "Test speakers|"; }, 10s))
        << eval(w, "speakerState");
    EXPECT_TRUE(pumpUntil([&] { return eval(w, "speakerState") == "Test speakers|"; }))
        << eval(w, "speakerState");
    heard = chosen.finish();
    elsewhere = unchosen.finish();
  }
  EXPECT_GE(blocksAbove(heard, -30), 10) << heard.size() << " samples";
  EXPECT_EQ(0, blocksAbove(elsewhere, -60)) << elsewhere.size() << " samples";

  ASSERT_EQ(0, std::remove((resources.path() + "/resources/welcome.wav").c_str()));
  w->call("checkSpeakers");
  EXPECT_TRUE(pumpUntil([&] {
    return eval(w, "speakerState") ==
           "Test speakers|The test sound could not be played on Other-Output";
  })) << eval(w, "speakerState");
}

// Test microphone: the tone (about -9 dBFS) fills more than half the meter
// within a second of the first level, its pixels green past the middle;
// the muted microphone empties it.
class MicrophoneMeter : public PreferencesAudioOverBridge {};

TEST_F(MicrophoneMeter, AToneFillsHalfTheMeterAndSilenceEmptiesIt) {
  uifix::Window* w = audioPage(u"Null", u"Tone-Mic");
  ASSERT_FALSE(HasFailure());
  auto percent = [&] {
    const std::string m = eval(w, "micMeter");
    return std::atoi(m.substr(m.find(' ') + 1).c_str());
  };
  w->call("checkMicrophone");
  ASSERT_TRUE(pumpUntil([&] { return percent() > 0; })) << eval(w, "micMeter");
  EXPECT_TRUE(pumpUntil([&] { return percent() >= 50; }, 1s)) << eval(w, "micMeter");
  // The drawn bar: green at 45 % of the track.
  const value box = sciter::parse_json_literal(aux::utf2w(eval(w, "micTrack").c_str()));
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(w->get_hwnd()), &ox, &oy);
  const int x = box.get_item(0).get(0) - ox, y = box.get_item(1).get(0) - oy;
  const int width = box.get_item(2).get(0), height = box.get_item(3).get(0);
  ASSERT_GT(width, 100) << eval(w, "micTrack");
  EXPECT_TRUE(pumpUntil(
      [&] {
        return uitest::pixelAt(w->get_hwnd(), x + width * 45 / 100, y + height / 2) == 0x2e9d4au;
      },
      5s))
      << std::hex << uitest::pixelAt(w->get_hwnd(), x + width * 45 / 100, y + height / 2);

  pulse.pactl({"set-source-mute", "tonemic", "1"});
  EXPECT_TRUE(pumpUntil([&] { return percent() == 0; }, 10s)) << eval(w, "micMeter");
  w->call("stopChecks");
}

// The Video page over the scripted camera.
class CameraPanelFixture : public PreferencesAudioOverBridge {
protected:
  bool wantsSound() const override { return false; }
  void addCameras(testsupport::ScriptedCamera& camera) override {
    testsupport::ScriptedCamera::Device cam;
    cam.card = "Demo camera";
    cam.bus = "usb-demo";
    cam.modes = {{V4L2_PIX_FMT_MJPEG, 640, 480, 30}};
    cam.failStreamOn = failStreamOn;
    cam.silent = silent;
    camera.addDevice(cam);
    if (!secondCamera) return;
    testsupport::ScriptedCamera::Device wide;
    wide.card = "Wide camera";
    wide.bus = "usb-wide";
    wide.modes = {{V4L2_PIX_FMT_MJPEG, 1280, 720, 30}};
    camera.addDevice(wide);
  }
  uifix::Window* videoPage() {
    uifix::Window* w = open("preferences.html");
    gtk_window_resize(GTK_WINDOW(w->get_hwnd()), 760, 640);
    pumpUntil([&] { return gtk_widget_get_allocated_height(w->get_hwnd()) == 640; }, 5s);
    EXPECT_EQ("video", eval(w, "videoPage"));
    return w;
  }
  // The colour at a point of the preview given in fractions of its box.
  uint32_t previewAt(uifix::Window* w, double fx, double fy) {
    const value box = sciter::parse_json_literal(aux::utf2w(eval(w, "previewBox").c_str()));
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(w->get_hwnd()), &ox, &oy);
    const int x = box.get_item(0).get(0) - ox, y = box.get_item(1).get(0) - oy;
    return uitest::pixelAt(w->get_hwnd(), x + static_cast<int>(box.get_item(2).get(0) * fx),
                           y + static_cast<int>(box.get_item(3).get(0) * fy));
  }
  // The scripted camera's pattern: its red rises across the picture and its
  // green down it (the own view is not mirrored), within 12.
  bool showsCamera(uifix::Window* w, std::string* why) {
    std::ostringstream got;
    bool all = true;
    for (double fx : {0.25, 0.75})
      for (double fy : {0.25, 0.75}) {
        const uint32_t c = previewAt(w, fx, fy);
        const int red = static_cast<int>(c >> 16 & 0xFF), green = static_cast<int>(c >> 8 & 0xFF);
        got << std::hex << c << std::dec << " ";
        if (std::abs(red - static_cast<int>(std::lround(fx * 255))) > 12 ||
            std::abs(green - static_cast<int>(std::lround(fy * 255))) > 12)
          all = false;
      }
    *why = got.str();
    return all;
  }
  bool failStreamOn = false;
  bool silent = false;
  bool secondCamera = false;
};

class CameraPanel : public CameraPanelFixture {};

// The Video page starts the preview: the camera's pattern in a box of the
// camera's aspect (4:3) within 2 s of its first picture; its mode read as
// words; Escape closes the window and the camera is let go.
TEST_F(CameraPanel, ThePreviewShowsTheCameraInItsAspectAndClosingLetsItGo) {
  const int before = VideoLib::VideoCaptureManager::instance()->capturingCount();
  uifix::Window* w = videoPage();
  EXPECT_NE(std::string::npos, eval(w, "texts", value(u"cameras")).find("Demo camera"));
  EXPECT_EQ("640 \xC3\x97 480, 30 fps, MJPEG", eval(w, "modes"));
  ASSERT_TRUE(pumpUntil([&] { return eval(w, "previewState") == "|Stop preview|on"; }))
      << eval(w, "previewState");
  std::string why;
  EXPECT_TRUE(pumpUntil([&] { return showsCamera(w, &why); }, 2s)) << why;
  const value box = sciter::parse_json_literal(aux::utf2w(eval(w, "previewBox").c_str()));
  EXPECT_EQ(320, box.get_item(2).get(0));
  EXPECT_EQ(240, box.get_item(3).get(0));
  EXPECT_GT(seam->camera.openNodes(), 0);
  w->call("closeWindow");
  EXPECT_TRUE(pumpUntil([&] { return seam->camera.openNodes() == 0; })) << seam->camera.openNodes();
  EXPECT_EQ(before, VideoLib::VideoCaptureManager::instance()->capturingCount());
}

// A camera that cannot start streaming, and one that streams no picture:
// the preview says so in words, its button ready for another try.
class CameraPanelFailure : public CameraPanelFixture {
protected:
  void sayWhy(const std::string& words) {
    uifix::Window* w = videoPage();
    EXPECT_TRUE(pumpUntil([&] { return eval(w, "previewState") == words + "|Preview|off"; }))
        << eval(w, "previewState");
    EXPECT_TRUE(pumpUntil([&] { return seam->camera.openNodes() == 0; }))
        << seam->camera.openNodes();
  }
};

class CameraPanelStreamOff : public CameraPanelFailure {
protected:
  CameraPanelStreamOff() { failStreamOn = true; }
};

TEST_F(CameraPanelStreamOff, ACameraThatCannotStreamIsSaid) {
  sayWhy("The camera could not be started");
}

class CameraPanelSilent : public CameraPanelFailure {
protected:
  CameraPanelSilent() { silent = true; }
};

TEST_F(CameraPanelSilent, ACameraWithoutPicturesIsSaid) {
  sayWhy("The camera gives no picture");
}

// Another camera chosen while the preview runs: the preview goes on with
// its pictures, in its aspect (16:9), the first camera let go.
class CameraPanelSwitch : public CameraPanelFixture {
protected:
  CameraPanelSwitch() { secondCamera = true; }
};

TEST_F(CameraPanelSwitch, AnotherCameraChosenWhileThePreviewRunsTakesItsPlace) {
  uifix::Window* w = videoPage();
  EXPECT_EQ("Demo camera|Wide camera", eval(w, "texts", value(u"cameras")));
  ASSERT_TRUE(pumpUntil([&] { return eval(w, "previewState") == "|Stop preview|on"; }))
      << eval(w, "previewState");
  std::string why;
  ASSERT_TRUE(pumpUntil([&] { return showsCamera(w, &why); })) << why;
  EXPECT_EQ(
      240,
      sciter::parse_json_literal(aux::utf2w(eval(w, "previewBox").c_str())).get_item(3).get(0));
  w->call("chooseCamera", value(u"Wide camera"));
  EXPECT_EQ("Demo camera|Wide camera", eval(w, "texts", value(u"cameras")));
  EXPECT_TRUE(pumpUntil([&] {
    return sciter::parse_json_literal(aux::utf2w(eval(w, "previewBox").c_str()))
               .get_item(3)
               .get(0) == 180;
  })) << eval(w, "previewBox");
  EXPECT_TRUE(pumpUntil([&] { return showsCamera(w, &why); })) << why;
  EXPECT_EQ("|Stop preview|on", eval(w, "previewState"));
  // Only the wide camera's node stays open.
  EXPECT_TRUE(pumpUntil([&] { return seam->camera.openNodes() == 1; })) << seam->camera.openNodes();
}

} // namespace prefsaudiobridge
