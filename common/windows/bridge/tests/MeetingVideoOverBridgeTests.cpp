// Video in the application's meeting window over a real meeting with other
// clients: the process's meeting client, with the application's event
// wiring as its delegates, joins through the scripted border controller,
// whose RT bridges of every line are sessions of one shared conference;
// Ann and later Bob are clients of their own (the client driver program,
// each in a process of its own on its own X screen), whose cameras are the
// driver's external capture of colour bars through the public API (Bob's
// right to left). Each client's video goes to a pair of its own of the
// scripted media bridge, which forwards the others' VP8 into a receiver's
// slots. The window's peer tiles show the decoded bars (read back from the
// X server), its own tile the scripted camera behind the media layer's
// seam; sidebar and gallery, the camera switch and a client's leaving start
// and stop the tiles. The window watches the call's video from the start,
// its own camera off (a newcomer sees the others without showing itself). Screenshots of the window
// and of each tile are written when VX_SCREENSHOT_DIR names a folder.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "Log/Log.h"
#include "MeetingDoubles.h"
#include "QuietCore.h"
#include "SDK/SdkAPI.h"
#include "Support/BridgeMeetingFixture.h"
#include "Support/DriverWorld.h"
#include "UIFixture.h"
#include "WindowSuite.h"

#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/windows/MainWindow.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/behavior_window_factory.h"
#include "UIEngine/Dom.h"
#include "UIEngine/EngineWindow.h"
#include "UIValue/TextConvert.h"
#include "Utils/EngineText.h"
#include "ViE/Types.h"
#include "VideoLib/VideoCaptureManager.h"
#include "VideoLib/video-source.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"
#include "support/DPServer.h"
#include "support/VideoPattern.h"

#include "CameraSeam.h"
#include "Log/LogCapture.h"

#include <gtk/gtk.h>

#include <gdk/gdkx.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace windowbridgetest {

using namespace std::chrono_literals;
using sciter::value;
using testsupport::DPServer;

// Ann's and Bob's session ids (the other clients), and ours.
const uint32_t kAnn = 1001, kBob = 1002;
const uint32_t kOwnId = 2000;
const int kW = 320, kH = 180;

// Which tiles show (the probe reads the document's tiles).
const char* kProbe = R"(<script>
function shownTiles() {
  var out = [];
  var tiles = document.querySelectorAll('.tile');
  for (var i = 0; i < tiles.length; ++i)
    if (!tiles[i].hasAttribute('hidden')) out.push(Number(tiles[i].getAttribute('src')));
  out.sort(function (a, b) { return a - b; });
  return JSON.stringify(out);
}
// The size of the picture a source's view shows ("" before its first frame).
function viewSize(s) {
  var v = meeting.model.video.views[Number(s)];
  return v ? v.width + ',' + v.height : '';
}
</script>)";

bool near(uint32_t got, uint32_t want, int tolerance) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)) >
        tolerance)
      return false;
  return true;
}

class MeetingWindowOverBridge : public uifix::UITest,
                                protected bridgemeeting::BridgeMeetingWorld,
                                protected twoclients::DriverWorld {
protected:
  void SetUp() override {
    windowsuite::addDocuments("meeting.html", kProbe);
    uifix::UITest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string missing = testsupport::Xvfb::missingTools(true);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " (the other clients' screens)";
    // The camera behind the media layer's seam before any engine starts.
    seam.reset(new mediatest::CameraSeam);
    testsupport::ScriptedCamera::Device cam;
    cam.card = "Cam";
    cam.bus = "usb-1";
    cam.modes = {{V4L2_PIX_FMT_MJPEG, static_cast<uint32_t>(kW), static_cast<uint32_t>(kH), 10}};
    seam->camera.addDevice(cam);
    startWorld();
    if (IsSkipped() || HasFatalFailure()) return;
    // The media bridge, our pair on it; the other clients share no screens.
    ASSERT_NO_FATAL_FAILURE(startMediaWorld());
    ownPair = twoclients::openVideoPair(*media, kOwnId);
    ASSERT_NE(0u, ownPair.port) << media->log();
    drain();
    wiring = KVXApplicationEvents::instance(); // the wiring first, as the program makes it
    app.reset(new meetingdoubles::RecordingAppUI);
    VideoLib::VideoCaptureManager::release();
  }
  void TearDown() override {
    for (uifix::Window* w : std::vector<uifix::Window*>(m_windows))
      closeWindow(w);
    for (unsigned id = 0; id <= video::video_stream::kSelf; ++id)
      if (video::video_stream* s = video::video_stream::instance(id, false)) s->stop();
    if (session) session->close();
    SdkAPI::clearSessionOverride();
    session.reset();
    if (client) {
      client->stop();
      client->release();
      client.reset();
    }
    VideoLib::VideoCaptureManager::release();
    app.reset();
    // The other clients leave while the controller is still there.
    stopServers(HasFailure(), sbc);
    stopWorld();
    seam.reset();
    windowsuite::forgetWindows();
    uifix::UITest::TearDown();
    drain();
  }
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the main loop until pred holds or the time is up. The checks read
  // pixels back from the X server, which takes a while: between two of them
  // the loop runs for 50 ms, so that the window draws meanwhile.
  static bool pumpUntil(const std::function<bool()>& pred, std::chrono::seconds t = 60s) {
    const auto until = std::chrono::steady_clock::now() + t;
    while (!pred()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      const auto next = now + 50ms;
      while (std::chrono::steady_clock::now() < next)
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool sbcSaid(const std::string& prefix, size_t n = 1) {
    return pumpUntil([&] { return sbc.count(prefix) >= n; });
  }
  std::string ownLine() const { return "@" + std::to_string(m_ownLine) + " "; }

  // Joins the meeting through the public API, the window's handlers seeing
  // the session through the SDK facade's seam: our line in the shared
  // conference, its video to our pair of the media bridge.
  void join() {
    const boost::shared_ptr<tvrq::IDelegatesConfiguration> provider =
        tvrq::factory::createDelegateProvider();
    wiring->handOverDelegates(*provider);
    client = tvrq::meeting::getMeetingClient();
    tvrq::meeting::MeetingClient::Parameters params;
    params.delegates = provider;
    ASSERT_TRUE(client->init(params));
    ASSERT_TRUE(client->start());
    sbc.command(twoclients::sharedConferenceCallee(kOwnId, "Me Myself", mediaPort(), 0,
                                                   ownPair.port, ownPair.key));
    m_ownLine = ++lines;
    session = client->getSession();
    ASSERT_TRUE(session);
    SdkAPI::setSessionOverride(session);
    ASSERT_TRUE(session->start(sessionParameters()));
    ASSERT_TRUE(pumpUntil([&] { return session->isActive(); })) << sbc.output();
    ASSERT_TRUE(sbcSaid(ownLine() + "rt-out NOTIFY-ENDOFWELCOME")) << sbc.output();
  }
  // Another client of the meeting: its driver, joined, with its video pair.
  twoclients::Client& other(const std::string& name, unsigned id) {
    twoclients::Client& c = DriverWorld::join(sbc, name, id, 640, 480, true);
    drain();
    return c;
  }
  // Keys our video pair with the key the n-th answered video offer named
  // (the bridge opens with it and seals with its own) and, when `held`,
  // lets the held answer go.
  void keyOwnVideo(size_t n, bool held = true) {
    ASSERT_TRUE(sbcSaid(ownLine() + "media video ", n)) << sbc.output();
    ASSERT_EQ("", twoclients::keyVideoPair(*media, sbc, m_ownLine, ownPair, kOwnId, n));
    if (held) sbc.command(ownLine() + "confirm");
  }

  // The camera switch on: the call gains its video (its answer held until
  // the bridge's pair is keyed), and the primary and own tiles show.
  static bool peerStreamAlive(unsigned source) {
    video::video_stream* s = video::video_stream::instance(source, false);
    return s && s->is_alive();
  }
  void cameraOn(uifix::Window* w) {
    kvx::ViE::DevCapability camera(kW, kH);
    camera.fps = 10;
    camera.rawFormat = kvx::ViE::RawFormat::MJPEG;
    VideoLib::VideoCaptureManager::instance()->SetCaptureDevice(kvx::ViE::Device("usb-1", "Cam"),
                                                                camera);
    sbc.command(ownLine() + "confirm-next");
    w->call("meeting.setCamera", value(true));
    // The call's second video offer: the first, at the session's start,
    // only received.
    ASSERT_NO_FATAL_FAILURE(keyOwnVideo(2)) << diagnostics();
    ASSERT_TRUE(pumpUntil([&] { return eval(w, "shownTiles") == "[0,256]"; }))
        << eval(w, "shownTiles") << "\n"
        << diagnostics();
  }
  std::string eval(uifix::Window* w, const char* function, const value& arg = value()) {
    const value v = w->call(function, arg);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  // A tile's box on the window (window coordinates); false if it has none.
  bool tileBox(uifix::Window* w, unsigned source, UIRect& box) {
    HELEMENT he = nullptr;
    SciterSelectElement(w->get_hwnd(), ("#tile-" + std::to_string(source)).c_str(), &he);
    if (!he || !he->window) return false;
    if (!he->window->screenRect(he, box)) return false;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(w->get_hwnd()), &ox, &oy);
    box.left -= ox;
    box.right -= ox;
    box.top -= oy;
    box.bottom -= oy;
    return true;
  }
  // The colour at a point of a tile's picture given in fractions of it: the
  // tile shows the whole picture fitted and centred in its box.
  uint32_t tileAt(uifix::Window* w, unsigned source, double fx, double fy) {
    UIRect r;
    if (!tileBox(w, source, r)) return 0xFFFFFFFFu;
    double left = r.left, top = r.top, width = r.right - r.left, height = r.bottom - r.top;
    int pw = 0, ph = 0;
    const std::string size = eval(w, "viewSize", value(static_cast<int>(source)));
    if (std::sscanf(size.c_str(), "%d,%d", &pw, &ph) == 2 && pw > 0 && ph > 0) {
      const double scale = std::min(width / pw, height / ph);
      left += (width - pw * scale) / 2, top += (height - ph * scale) / 2;
      width = pw * scale, height = ph * scale;
    }
    return uitest::pixelAt(w->get_hwnd(), static_cast<int>(left + width * fx),
                           static_cast<int>(top + height * fy));
  }
  // Whether the tile shows the colour bars: each bar's centre on the middle
  // row within 8 of its colour.
  bool showsBars(uifix::Window* w, unsigned source, bool reversed = false,
                 std::string* why = nullptr) {
    std::ostringstream got;
    bool all = true;
    for (int i = 0; i < testsupport::kColourBars; ++i) {
      const uint32_t c = tileAt(w, source, (i + 0.5) / testsupport::kColourBars, 0.5);
      const uint32_t want =
          testsupport::colourBar(reversed ? testsupport::kColourBars - 1 - i : i).rgb;
      got << std::hex << c << "/" << want << " ";
      if (!near(c, want, 8)) all = false;
    }
    if (why) *why = got.str();
    return all;
  }
  // Whether the own tile shows the scripted camera: its pictures' red
  // rises across (the own view is not mirrored) and green down the picture;
  // blue moves from picture to picture. Red and green show as the camera
  // made them, within 10 (JPEG, the scaling to the tile).
  bool showsCamera(uifix::Window* w, std::string* why = nullptr,
                   unsigned source = video::video_stream::kSelf) {
    std::ostringstream got;
    bool all = true;
    for (double fx : {0.25, 0.75})
      for (double fy : {0.25, 0.75}) {
        const uint32_t c = tileAt(w, source, fx, fy);
        const int red = static_cast<int>(c >> 16 & 0xFF), green = static_cast<int>(c >> 8 & 0xFF);
        const int wantRed = static_cast<int>(std::lround(fx * 255));
        const int wantGreen = static_cast<int>(std::lround(fy * 255));
        got << std::hex << c << std::dec << " (want r " << wantRed << " g " << wantGreen << ") ";
        if (std::abs(red - wantRed) > 10 || std::abs(green - wantGreen) > 10) all = false;
      }
    if (why) *why = got.str();
    return all;
  }
  void screenshot(uifix::Window* w, const std::string& name, int source = -1) {
    const char* dir = std::getenv("VX_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    drain();
    GdkWindow* gw = gtk_widget_get_window(w->get_hwnd());
    int x = 0, y = 0, width = gdk_window_get_width(gw), height = gdk_window_get_height(gw);
    UIRect r;
    if (source >= 0 && tileBox(w, static_cast<unsigned>(source), r)) {
      x = r.left;
      y = r.top;
      width = r.right - r.left;
      height = r.bottom - r.top;
    }
    GdkPixbuf* p = gdk_pixbuf_get_from_window(gw, x, y, width, height);
    if (!p) return;
    gdk_pixbuf_save(p, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
  }
  // Marks a step in the captured log, with the time since the case began.
  void step(const char* what) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - m_began)
                        .count();
    VXLOG(Log::INF, "[video test] step: %s at %ld ms", what, static_cast<long>(ms));
  }
  std::string diagnostics() {
    std::string lines;
    for (const std::string& l : log->texts())
      if (l.find("ideo") != std::string::npos || l.find("apture") != std::string::npos ||
          l.find("SET_MEDIA") != std::string::npos)
        lines += l + "\n";
    return "controller:\n" + sbc.output() + "\nmedia bridge:\n" + media->log() + "\nvideo log:\n" +
           lines;
  }

  twoclients::VideoPair ownPair;
  unsigned m_ownLine = 0; // our line at the controller
  const std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
  LogTest::ScopedCapture log{Log::FLT | Log::WRN | Log::INF | Log::EVT};
  std::unique_ptr<mediatest::CameraSeam> seam;
  KVXApplicationEvents* wiring = nullptr;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
  boost::shared_ptr<tvrq::meeting::MeetingClient> client;
  boost::shared_ptr<tvrq::meeting::MeetingSession> session;
};

// The primary tile shows Ann's bars and the own tile the camera. Sidebar
// and gallery change what the call receives: one stream beside the sidebar,
// every presenter's in the gallery (the mask grows and shrinks, the peer
// tiles start and stop); a client who leaves loses the tile, and the
// camera switch the own one. (The SDK starts once a process: one
// case.)
TEST_F(MeetingWindowOverBridge, TilesShowTheCallsVideoAndFollowLayoutAndPresenters) {
  uifix::Window* w = open("meeting.html");
  gtk_window_resize(GTK_WINDOW(w->get_hwnd()), 900, 560);
  step("open");
  ASSERT_NO_FATAL_FAILURE(join());
  step("joined");
  // The window watches from the session's start: the call's video, only
  // received, is offered once the welcome ended (its answer is not held:
  // the bridge forwards to us once our pair is keyed with it).
  ASSERT_NO_FATAL_FAILURE(keyOwnVideo(1, false)) << diagnostics();
  step("watching");
  // Ann joins from a process of her own and presents her camera: the
  // driver's colour bars.
  twoclients::Client& ann = other("Ann", kAnn);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(startVideo(sbc, ann, "bars"));
  step("Ann presents");
  // Ann's bars in the primary tile with the own camera still off.
  std::string why;
  ASSERT_TRUE(pumpUntil([&] {
    return eval(w, "shownTiles") == "[0]" && showsBars(w, 0, false, &why);
  })) << eval(w, "shownTiles")
      << " " << why << "\n"
      << diagnostics();
  step("Ann shown");
  screenshot(w, "meeting-bridge-camera-off-watching");
  ASSERT_NO_FATAL_FAILURE(cameraOn(w));
  step("camera on");
  ASSERT_TRUE(pumpUntil([&] { return showsBars(w, 0, false, &why); })) << why << "\n"
                                                                       << diagnostics();
  EXPECT_TRUE(pumpUntil([&] { return showsCamera(w, &why); })) << why << "\n" << diagnostics();
  step("sidebar shown");
  screenshot(w, "meeting-bridge-sidebar");
  screenshot(w, "meeting-bridge-tile-0", 0);
  screenshot(w, "meeting-bridge-tile-256", static_cast<int>(video::video_stream::kSelf));

  // Bob joins and presents too (his bars right to left): beside the
  // sidebar the call still takes one stream.
  twoclients::Client& bob = other("Bob", kBob);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(startVideo(sbc, bob, "reversed"));
  step("Bob presents");
  // The gallery: a tile for each presenter and the own camera in its own
  // tile only (the slot of the own session is not laid out again).
  const auto peerTiles = [&](std::vector<unsigned>* out) {
    out->clear();
    const std::string shown = eval(w, "shownTiles");
    if (shown.size() < 2 || shown.front() != '[' || shown.back() != ']') return false;
    std::istringstream in(shown.substr(1, shown.size() - 2));
    bool self = false;
    for (std::string item; std::getline(in, item, ',');) {
      const unsigned source = static_cast<unsigned>(std::stoul(item));
      if (source == video::video_stream::kSelf)
        self = true;
      else
        out->push_back(source);
    }
    return self;
  };
  const auto bothShow = [&] {
    std::vector<unsigned> peers;
    if (!peerTiles(&peers) || peers.size() != 2) return false;
    int bars = 0, reversed = 0, camera = 0;
    for (unsigned source : peers) {
      bars += showsBars(w, source, false);
      reversed += showsBars(w, source, true);
      camera += showsCamera(w, nullptr, source);
    }
    return bars == 1 && reversed == 1 && camera == 0 && showsCamera(w, nullptr);
  };
  EXPECT_EQ("[0,256]", eval(w, "shownTiles"));
  step("gallery");
  w->call("meeting.setLayout", value(u"gallery"));
  ASSERT_TRUE(pumpUntil(bothShow)) << eval(w, "shownTiles") << "\n" << diagnostics();
  screenshot(w, "meeting-bridge-gallery");
  screenshot(w, "meeting-bridge-tile-1", 1);
  screenshot(w, "meeting-bridge-tile-2", 2);
  // Back to the sidebar: the second stream stops, its tile goes.
  step("sidebar");
  w->call("meeting.setLayout", value(u"sidebar"));
  ASSERT_TRUE(pumpUntil([&] {
    return eval(w, "shownTiles") == "[0,256]" && !peerStreamAlive(1) && !peerStreamAlive(2);
  })) << eval(w, "shownTiles")
      << "\n"
      << diagnostics();
  step("sidebar reached");
  step("gallery");
  w->call("meeting.setLayout", value(u"gallery"));
  ASSERT_TRUE(pumpUntil(bothShow)) << eval(w, "shownTiles") << "\n" << diagnostics();
  step("gallery reached");
  // Bob leaves the meeting (his client quits; the conference drops him):
  // his tile goes, Ann's bars and the own picture stay.
  step("Bob leaves");
  bob.stop();
  EXPECT_TRUE(pumpUntil([&] {
    std::vector<unsigned> peers;
    if (!peerTiles(&peers) || peers.size() != 1) return false;
    return showsBars(w, peers[0], false) && !showsBars(w, peers[0], true) &&
           !showsCamera(w, nullptr, peers[0]) && showsCamera(w, nullptr);
  })) << eval(w, "shownTiles")
      << "\n"
      << diagnostics();
  step("Bob left");
  // Beside the sidebar again, the camera off: the own tile goes.
  step("sidebar");
  w->call("meeting.setLayout", value(u"sidebar"));
  ASSERT_TRUE(pumpUntil([&] {
    return eval(w, "shownTiles") == "[0,256]" && !peerStreamAlive(1) && showsBars(w, 0, false);
  })) << eval(w, "shownTiles")
      << "\n"
      << diagnostics();
  step("camera off");
  w->call("meeting.setCamera", value(false));
  ASSERT_TRUE(pumpUntil([&] { return eval(w, "shownTiles") == "[0]"; }))
      << eval(w, "shownTiles") << "\n"
      << diagnostics();
  screenshot(w, "meeting-bridge-camera-off");
}

} // namespace windowbridgetest

namespace kvx {
std::shared_ptr<KVXApplication> createApplication() {
  return std::make_shared<bridgecore::QuietCore>();
}
} // namespace kvx
