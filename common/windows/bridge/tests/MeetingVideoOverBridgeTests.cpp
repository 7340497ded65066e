// Video in the application's meeting window over a real meeting: the
// process's meeting client, with the application's event wiring as its
// delegates, joins through the scripted border controller and its RT bridge
// (whose sample conference has Ann presenting video; Bob starts later); the
// call's video goes to a pair of the scripted media bridge, which forwards
// into the window's slots what the presenters' senders (the test's own, each
// on another pair of the bridge) send: VP8 key frames of eight colour bars,
// Bob's right to left. The window's peer tiles show the decoded bars (read
// back from the X server), its own tile the scripted camera behind the media
// layer's seam; sidebar and gallery, the camera switch and a presenter's
// stop start and stop the tiles. Screenshots of the window and of each tile
// are written when VX_SCREENSHOT_DIR names a folder.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "Log/Log.h"
#include "MeetingDoubles.h"
#include "QuietCore.h"
#include "SDK/SdkAPI.h"
#include "Support/BridgeMeetingFixture.h"
#include "Support/UIFixture.h"

#include "MediaLayer/Rtp.h"
#include "MediaLayer/Vp8Rtp.h"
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

#include "engine/vistrel2/common/tests/Log/LogCapture.h"
#include "platform/media/tests/CameraSeam.h"

#include <gtk/gtk.h>

#include <gdk/gdkx.h>
#include <linux/videodev2.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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

// Ann's and Bob's session ids in the RT bridge's sample conference (she
// presents video from the start), and ours.
const uint32_t kAnn = 1001, kBob = 1002;
const uint32_t kOwnId = 2000;
const int kW = 320, kH = 180;

std::string source(const char* path) {
  std::ifstream in(std::string(VX_UI_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string hexOf(const std::vector<unsigned char>& v) {
  return DPServer::hex(v.data(), v.size());
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string t; in >> t;)
    w.push_back(t);
  return w;
}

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
</script>)";

// Eight bars of 75 % colour (white, yellow, cyan, green, magenta, red, blue,
// black) in BT.601 limited range, and the colour each shows once converted
// back.
struct ColourBars {
  static constexpr int kBars = 8;
  uint8_t y[kBars], u[kBars], v[kBars];
  uint32_t rgb[kBars];
  ColourBars() {
    const int levels[kBars][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                  {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
    for (int i = 0; i < kBars; ++i) {
      const double R = levels[i][0] / 255.0, G = levels[i][1] / 255.0, B = levels[i][2] / 255.0;
      const int Y = static_cast<int>(std::lround(16 + 65.481 * R + 128.553 * G + 24.966 * B));
      const int U = static_cast<int>(std::lround(128 - 37.797 * R - 74.203 * G + 112.0 * B));
      const int V = static_cast<int>(std::lround(128 + 112.0 * R - 93.786 * G - 18.214 * B));
      y[i] = static_cast<uint8_t>(Y);
      u[i] = static_cast<uint8_t>(U);
      v[i] = static_cast<uint8_t>(V);
      auto c = [](double x) {
        return static_cast<uint32_t>(std::max(0l, std::min(255l, std::lround(x))));
      };
      const double yy = 1.164383 * (Y - 16);
      rgb[i] = c(yy + 1.596027 * (V - 128)) << 16 |
               c(yy - 0.391762 * (U - 128) - 0.812968 * (V - 128)) << 8 |
               c(yy + 2.017232 * (U - 128));
    }
  }
  // The picture, I420 with tight planes (the bars right to left when
  // reversed).
  std::vector<uint8_t> picture(int w, int h, bool reversed = false) const {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    uint8_t* Y = p.data();
    uint8_t* U = Y + w * h;
    uint8_t* V = U + (w / 2) * (h / 2);
    const auto bar = [&](int x, int width) {
      const int b = x * kBars / width;
      return reversed ? kBars - 1 - b : b;
    };
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x)
        Y[row * w + x] = y[bar(x, w)];
    for (int row = 0; row < h / 2; ++row)
      for (int x = 0; x < w / 2; ++x) {
        U[row * (w / 2) + x] = u[bar(x, w / 2)];
        V[row * (w / 2) + x] = v[bar(x, w / 2)];
      }
    return p;
  }
};

bool near(uint32_t got, uint32_t want, int tolerance) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)) >
        tolerance)
      return false;
  return true;
}

// A presenter's sender: a client of one media bridge pair that sends, on a
// steady pace of its own, VP8 key frames of the colour bars as RTP (plain:
// the pair has no keys), its layer's SSRC naming the presenter, until
// stopped. Each frame is a key frame, so the bridge's switch to this layer
// never waits for one.
class BarsSender {
public:
  BarsSender(unsigned port, uint32_t sid, bool reversed = false) : m_ssrc(layerSsrc(sid, 3)) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    vpx_codec_enc_cfg_t cfg;
    m_ok = m_ok && vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) == VPX_CODEC_OK;
    if (!m_ok) return;
    cfg.g_w = kW;
    cfg.g_h = kH;
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 90000;
    cfg.rc_target_bitrate = 1500;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 20;
    cfg.g_lag_in_frames = 0;
    cfg.kf_mode = VPX_KF_DISABLED;
    m_ok = vpx_codec_enc_init(&m_codec, vpx_codec_vp8_cx(), &cfg, 0) == VPX_CODEC_OK;
    m_codecOpen = m_ok;
    m_picture = ColourBars().picture(kW, kH, reversed);
  }
  ~BarsSender() {
    stop();
    if (m_codecOpen) vpx_codec_destroy(&m_codec);
    if (m_fd >= 0) ::close(m_fd);
  }
  bool ok() const { return m_ok; }
  void start() {
    m_thread = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (!m_stop.load()) {
        sendFrame();
        next += 200ms; // 5 frames a second
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
  }
  int frames() const { return m_frames.load(); }

private:
  static uint32_t layerSsrc(uint32_t sid, uint32_t code) {
    const uint32_t v = (code << 28) | sid;
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
  }
  void sendFrame() {
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, m_picture.data());
    const uint32_t ts = m_timestamp;
    m_timestamp += 18000;
    if (vpx_codec_encode(&m_codec, &img, ts, 18000, VPX_EFLAG_FORCE_KF, VPX_DL_REALTIME) !=
        VPX_CODEC_OK)
      return;
    vpx_codec_iter_t it = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&m_codec, &it)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      const size_t size = pkt->data.frame.sz;
      const size_t kChunk = 1000;
      for (size_t off = 0; off < size; off += kChunk) {
        vxmedia::Vp8Descriptor d;
        d.startOfPartition = off == 0;
        d.pictureId = m_pictureId;
        std::vector<uint8_t> payload(vxmedia::kVp8MaxDescriptorSize);
        payload.resize(vxmedia::WriteVp8Descriptor(d, payload.data()));
        const size_t n = std::min(kChunk, size - off);
        payload.insert(payload.end(), data + off, data + off + n);
        vxmedia::RtpHeader h;
        h.payloadType = 100;
        h.sequence = m_sequence++;
        h.timestamp = ts;
        h.ssrc = m_ssrc;
        h.marker = off + n >= size;
        std::vector<uint8_t> out;
        vxmedia::WriteRtp(h, payload.data(), payload.size(), &out);
        (void)::send(m_fd, out.data(), out.size(), 0);
      }
    }
    m_pictureId = static_cast<uint16_t>((m_pictureId + 1) & 0x7FFF);
    ++m_frames;
  }

  int m_fd = -1;
  bool m_ok = false;
  bool m_codecOpen = false;
  vpx_codec_ctx_t m_codec{};
  std::vector<uint8_t> m_picture;
  const uint32_t m_ssrc;
  uint16_t m_sequence = 1;
  uint16_t m_pictureId = 1;
  uint32_t m_timestamp = 90000;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_frames{0};
  std::thread m_thread;
};

class MeetingWindowOverBridge : public uifix::UITest, protected bridgemeeting::BridgeMeetingWorld {
protected:
  void SetUp() override {
    windows::linkWindowBehaviours();
    windows::linkDomBehaviours();
    handlerdoubles::reset();
    for (const char* path : {"css/app.css", "tis/app/Localization.js", "js/UQ.js"})
      uifix::addDocument(path, source(path));
    std::string meeting = source("meeting.html");
    meeting.insert(meeting.rfind("</body>"), kProbe);
    uifix::addDocument("meeting.html", meeting);
    uifix::UITest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The camera behind the media layer's seam before any engine starts.
    seam.reset(new mediatest::CameraSeam);
    testsupport::ScriptedCamera::Device cam;
    cam.card = "Cam";
    cam.bus = "usb-1";
    cam.modes = {{V4L2_PIX_FMT_MJPEG, static_cast<uint32_t>(kW), static_cast<uint32_t>(kH), 10}};
    seam->camera.addDevice(cam);
    startWorld();
    if (IsSkipped() || HasFatalFailure()) return;
    // The media bridge: pair 1 takes the call's video, pair 2 is Ann's.
    bridge.reset(new DPServer(std::string(VX_SOURCE_DIR) + "/tests/peers/media/bridge.js"));
    bridge->start();
    ownPair.port = bridge->port();
    ASSERT_NE(0u, ownPair.port);
    for (Presenter* p : {&ann, &bob}) {
      const size_t mark = bridge->eventCount();
      const std::string opened = bridge->command(R"({"cmd":"open"})");
      p->pair = static_cast<int>(DPServer::uintField(opened, "pair"));
      p->port = static_cast<unsigned>(
          DPServer::uintField(bridge->waitEvent("\"ev\":\"opened\"", 10s, mark), "port"));
      ASSERT_NE(0u, p->port) << bridge->log();
      ASSERT_TRUE(bridge->commandOk(
          "{\"cmd\":\"set\",\"pair\":" + std::to_string(p->pair) +
          ",\"mode\":\"video\",\"layers\":[3],\"sid\":" + std::to_string(p->sid) + "}"))
          << bridge->log();
      p->sender.reset(new BarsSender(p->port, p->sid, p == &bob));
      ASSERT_TRUE(p->sender->ok());
    }
    drain();
    wiring = KVXApplicationEvents::instance(); // the wiring first, as the program makes it
    app.reset(new meetingdoubles::RecordingAppUI);
    VideoLib::VideoCaptureManager::release();
  }
  void TearDown() override {
    for (Presenter* p : {&ann, &bob})
      if (p->sender) p->sender->stop();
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
    stopWorld();
    for (Presenter* p : {&ann, &bob})
      p->sender.reset();
    if (bridge) bridge->stop();
    seam.reset();
    AppWindows& r = Util::Singleton<AppWindows>::instance();
    for (const char* name : {"main_window", "test_connection_window", "meeting_viewer_window"})
      if (r.findWindow(name)) r.notifyWindowClosed(name);
    handlerdoubles::reset();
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

  // Joins the meeting through the public API, the window's handlers seeing
  // the session through the SDK facade's seam.
  void join() {
    const boost::shared_ptr<tvrq::IDelegatesConfiguration> provider =
        tvrq::factory::createDelegateProvider();
    wiring->handOverDelegates(*provider);
    client = tvrq::meeting::getMeetingClient();
    tvrq::meeting::MeetingClient::Parameters params;
    params.delegates = provider;
    ASSERT_TRUE(client->init(params));
    ASSERT_TRUE(client->start());
    sbc.command("callee {\"connectionId\":" + std::to_string(kOwnId) +
                ",\"audio\":{\"port\":" + std::to_string(mediaPort()) + "},\"video\":{\"port\":" +
                std::to_string(ownPair.port) + ",\"key\":\"" + kvx::base64_encode(ownPair.key) +
                "\"},\"rt\":{\"version\":\"4.0.188\",\"ownId\":" + std::to_string(kOwnId) +
                ",\"ownVideo\":true,\"attendees\":3},\"join\":true}");
    session = client->getSession();
    ASSERT_TRUE(session);
    SdkAPI::setSessionOverride(session);
    tvrq::MeetingSessionParameters p;
    p.phoneNumber = "100";
    p.meetingId = "200";
    p.locale = "en";
    p.wsURL = base();
    p.remoteAddress = "bridge.test";
    p.callingName = "Me Myself";
    p.email = "me@test";
    ASSERT_TRUE(session->start(p));
    ASSERT_TRUE(pumpUntil([&] { return session->isActive(); })) << sbc.output();
    ASSERT_TRUE(sbcSaid("@1 rt-out NOTIFY-ENDOFJOINING")) << sbc.output();
    // The call takes video once its welcome was played.
    sbc.command("send <message>NOTIFY-ENDOFWELCOME</message>");
  }
  // Keys our video pair with the key the n-th answered video offer named
  // (the bridge opens with it and seals with its own) and lets the held
  // answer go.
  void keyOwnVideo(size_t n) {
    const std::string prefix = "@1 media video ";
    ASSERT_TRUE(sbcSaid(prefix, n)) << sbc.output();
    const std::vector<std::string> w = wordsOf(sbc.linesWith(prefix)[n - 1]);
    ASSERT_EQ(7u, w.size()) << sbc.linesWith(prefix)[n - 1];
    std::string keys;
    if (w[4] != "-") {
      const std::vector<unsigned char> clientKey = kvx::base64_decode(w[5]);
      ASSERT_EQ(30u, clientKey.size()) << w[5];
      keys = ",\"srtpKey\":\"" + hexOf(clientKey) + "\",\"bridgeKey\":\"" + hexOf(ownPair.key) +
             "\",\"suite\":\"" + w[4] + "\"";
    }
    ASSERT_TRUE(bridge->commandOk("{\"cmd\":\"set\",\"pair\":1,\"mode\":\"video\",\"sid\":" +
                                  std::to_string(kOwnId) + keys + "}"))
        << bridge->log();
    sbc.command("@1 confirm");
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
    sbc.command("@1 confirm-next");
    w->call("meeting.setCamera", value(true));
    ASSERT_NO_FATAL_FAILURE(keyOwnVideo(1)) << diagnostics();
    ASSERT_TRUE(pumpUntil([&] { return eval(w, "shownTiles") == "[0,256]"; }))
        << eval(w, "shownTiles") << "\n"
        << diagnostics();
  }
  std::string eval(uifix::Window* w, const char* function) {
    const value v = w->call(function);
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
  // The colour at a point of a tile given in fractions of its box.
  uint32_t tileAt(uifix::Window* w, unsigned source, double fx, double fy) {
    UIRect r;
    if (!tileBox(w, source, r)) return 0xFFFFFFFFu;
    return uitest::pixelAt(w->get_hwnd(), r.left + static_cast<int>((r.right - r.left) * fx),
                           r.top + static_cast<int>((r.bottom - r.top) * fy));
  }
  // Whether the tile shows the colour bars: each bar's centre on the middle
  // row within 8 of its colour (the 16:9 picture fills the 16:9 tile).
  bool showsBars(uifix::Window* w, unsigned source, bool reversed = false,
                 std::string* why = nullptr) {
    static const ColourBars bars;
    std::ostringstream got;
    bool all = true;
    for (int i = 0; i < ColourBars::kBars; ++i) {
      const uint32_t c = tileAt(w, source, (i + 0.5) / ColourBars::kBars, 0.5);
      const uint32_t want = bars.rgb[reversed ? ColourBars::kBars - 1 - i : i];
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
    return "controller:\n" + sbc.output() + "\nmedia bridge:\n" + bridge->log() + "\nvideo log:\n" +
           lines;
  }

  struct Pair {
    unsigned port = 0;
    std::vector<unsigned char> key = std::vector<unsigned char>(30, 0x5c);
  } ownPair;
  // A presenter of the conference and its sender on a pair of its own.
  struct Presenter {
    uint32_t sid = 0;
    int pair = 0;
    unsigned port = 0;
    std::unique_ptr<BarsSender> sender;
  };
  Presenter ann{kAnn, 0, 0, nullptr}, bob{kBob, 0, 0, nullptr};
  const std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
  LogTest::ScopedCapture log{Log::FLT | Log::WRN | Log::INF | Log::EVT};
  std::unique_ptr<mediatest::CameraSeam> seam;
  std::unique_ptr<DPServer> bridge;
  KVXApplicationEvents* wiring = nullptr;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
  boost::shared_ptr<tvrq::meeting::MeetingClient> client;
  boost::shared_ptr<tvrq::meeting::MeetingSession> session;
};

// The primary tile shows Ann's bars and the own tile the camera. Sidebar
// and gallery change what the call receives: one stream beside the sidebar,
// every presenter's in the gallery (the mask grows and shrinks, the peer
// tiles start and stop); a presenter who stops presenting loses the tile,
// and the camera switch the own one. (The SDK starts once a process: one
// case.)
TEST_F(MeetingWindowOverBridge, TilesShowTheCallsVideoAndFollowLayoutAndPresenters) {
  ann.sender->start();
  bob.sender->start();
  uifix::Window* w = open("meeting.html");
  gtk_window_resize(GTK_WINDOW(w->get_hwnd()), 900, 560);
  step("open");
  ASSERT_NO_FATAL_FAILURE(join());
  step("joined");
  EXPECT_EQ("[]", eval(w, "shownTiles"));
  ASSERT_NO_FATAL_FAILURE(cameraOn(w));
  step("camera on");
  std::string why;
  ASSERT_TRUE(pumpUntil([&] { return showsBars(w, 0, false, &why); })) << why << "\n"
                                                                       << diagnostics();
  EXPECT_TRUE(pumpUntil([&] { return showsCamera(w, &why); })) << why << "\n" << diagnostics();
  step("sidebar shown");
  screenshot(w, "meeting-bridge-sidebar");
  screenshot(w, "meeting-bridge-tile-0", 0);
  screenshot(w, "meeting-bridge-tile-256", static_cast<int>(video::video_stream::kSelf));

  // Bob presents too: beside the sidebar the call still takes one stream.
  sbc.command("send <message>NOTIFY-SET_MEDIA " + std::to_string(kBob) +
              " audio,video:p</message>");
  // The gallery: a tile for each presenter, the own camera among them.
  const auto bothShow = [&] {
    const std::string shown = eval(w, "shownTiles");
    if (shown != "[0,1,2,256]") return false;
    int bars = 0, reversed = 0, camera = 0;
    for (unsigned source : {0u, 1u, 2u}) {
      bars += showsBars(w, source, false);
      reversed += showsBars(w, source, true);
      camera += showsCamera(w, nullptr, source);
    }
    return bars == 1 && reversed == 1 && camera == 1;
  };
  EXPECT_EQ("[0,256]", eval(w, "shownTiles"));
  step("gallery");
  w->call("meeting.setLayout", value(u"gallery"));
  ASSERT_TRUE(pumpUntil(bothShow)) << eval(w, "shownTiles") << "\n" << diagnostics();
  screenshot(w, "meeting-bridge-gallery");
  screenshot(w, "meeting-bridge-tile-1", 1);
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
  // Bob leaves the meeting (his sender stops): his tile goes, Ann's bars
  // and the own picture stay.
  step("Bob leaves");
  bob.sender->stop();
  sbc.command("send <message>NOTIFY-DROP " + std::to_string(kBob) + " Moderator Normal</message>");
  EXPECT_TRUE(pumpUntil([&] {
    if (eval(w, "shownTiles") != "[0,1,256]") return false;
    int bars = 0, reversed = 0, camera = 0;
    for (unsigned source : {0u, 1u}) {
      bars += showsBars(w, source, false);
      reversed += showsBars(w, source, true);
      camera += showsCamera(w, nullptr, source);
    }
    return bars == 1 && reversed == 0 && camera == 1;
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
