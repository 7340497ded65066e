// Video in the application's meeting window under the private X server:
// the video notifications given to the event wiring's delegate on an SDK
// thread start the peer streams; an engine-like thread hands the streams
// frames of known colours, which the window's tiles show (pixels read back
// from the X server); the camera button runs the own stream; sidebar and
// gallery show the primary or every presenting tile, and tiles go when
// their streams stop. The session is the fake one behind the SDK facade's
// seam (its video facade hands out the frames). Screenshots of the window
// are written when VX_SCREENSHOT_DIR names a folder.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "UIFixture.h"
#include "WindowSuite.h"

#include "MediaLayer/VideoFrame.h"
#include "TR3/Delegates/VideoNotificationsDelegate.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/windows/MainWindow.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/behavior_window_factory.h"
#include "UIEngine/Dom.h"
#include "UIEngine/EngineWindow.h"
#include "UIValue/TextConvert.h"
#include "ViE/Types.h"
#include "VideoLib/VideoCaptureManager.h"
#include "VideoLib/video-source.h"

#include <gtk/gtk.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gdk/gdkx.h>

namespace meetingvideotest {

using sciter::value;

// Which tiles show, and where (the probe reads the engine's boxes).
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

// A picture of one colour in BT.601 limited range, as the engine hands out.
struct Picture {
  vxmedia::RefPtr<vxmedia::I420Buffer> buffer;
  std::unique_ptr<vxmedia::VideoFrame> frame;
  boost::shared_ptr<kvx::ViE::Frame> engine;
  uint32_t rgb = 0;
  Picture(int w, int h, int r, int g, int b) {
    const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    const int Y = static_cast<int>(std::lround(16 + 65.481 * R + 128.553 * G + 24.966 * B));
    const int U = static_cast<int>(std::lround(128 - 37.797 * R - 74.203 * G + 112.0 * B));
    const int V = static_cast<int>(std::lround(128 + 112.0 * R - 93.786 * G - 18.214 * B));
    auto c = [](double x) {
      return static_cast<uint32_t>(std::max(0l, std::min(255l, std::lround(x))));
    };
    const double y = 1.164383 * (Y - 16);
    rgb = c(y + 1.596027 * (V - 128)) << 16 |
          c(y - 0.391762 * (U - 128) - 0.812968 * (V - 128)) << 8 | c(y + 2.017232 * (U - 128));
    buffer = vxmedia::I420Buffer::Create(w, h, w + 32, w / 2 + 16, w / 2 + 16);
    for (int row = 0; row < h; ++row)
      std::memset(buffer->MutableDataY() + row * buffer->StrideY(), Y, static_cast<size_t>(w));
    for (int row = 0; row < h / 2; ++row) {
      std::memset(buffer->MutableDataU() + row * buffer->StrideU(), U, static_cast<size_t>(w / 2));
      std::memset(buffer->MutableDataV() + row * buffer->StrideV(), V, static_cast<size_t>(w / 2));
    }
    frame.reset(new vxmedia::VideoFrame(buffer, vxmedia::kVideoRotation_0, 0));
    engine = boost::make_shared<kvx::ViE::Frame>();
    engine->assign(frame.get(), kvx::ViE::RawFormat::I420, 0);
  }
};

bool near(uint32_t got, uint32_t want, int tolerance) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)) >
        tolerance)
      return false;
  return true;
}

class MeetingVideo : public windowsuite::MeetingDocumentTest {
protected:
  MeetingVideo() : MeetingDocumentTest(kProbe) {}
  void arrange(meetingdoubles::FakeSession& s) override { s.attendee(6); }
  template <class F> void fromSdk(F step) {
    std::thread t(step);
    t.join();
  }
  std::string eval(uifix::Window* w, const char* function) {
    const value v = w->call(function);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  // Where an element is on the screen (empty when it has no box).
  UIRect screenBox(uifix::Window* w, const std::string& selector) {
    HELEMENT he = nullptr;
    SciterSelectElement(w->get_hwnd(), selector.c_str(), &he);
    UIRect r{};
    if (!he || !he->window || !he->window->screenRect(he, r)) return UIRect{};
    return r;
  }
  // The colour at the centre of a tile, as the X server shows it.
  uint32_t tileCentre(uifix::Window* w, unsigned source) {
    const UIRect r = screenBox(w, "#tile-" + std::to_string(source));
    if (r.right <= r.left) return 0xFFFFFFFFu;
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(w->get_hwnd()), &ox, &oy);
    return uitest::pixelAt(w->get_hwnd(), (r.left + r.right) / 2 - ox, (r.top + r.bottom) / 2 - oy);
  }
  void screenshot(uifix::Window* w, const char* name) {
    const char* dir = std::getenv("VX_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    uitest::drain();
    GdkWindow* gw = gtk_widget_get_window(w->get_hwnd());
    GdkPixbuf* p =
        gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    if (!p) return;
    gdk_pixbuf_save(p, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
  }
  // Frames for the sources from an engine-like thread until pred holds.
  bool feed(const std::vector<std::pair<unsigned, Picture*>>& frames,
            const std::function<bool()>& pred) {
    for (auto& f : frames)
      session->fakeVideo().setFrame(f.first, f.second->engine);
    return uitest::waitFor([&] {
      std::thread engine([&] {
        for (auto& f : frames)
          video::video_stream::instance(f.first, true)->onFrameAvailable(f.second->engine);
      });
      engine.join();
      return pred();
    });
  }
};

TEST_F(MeetingVideo, PeerTilesShowTheirFramesAndFollowTheLayoutAndTheMask) {
  uifix::Window* w = open("meeting.html");
  gtk_window_resize(GTK_WINDOW(w->get_hwnd()), 900, 560);
  EXPECT_EQ("[]", eval(w, "shownTiles"));
  // The call carries video and two sources present; the camera goes on.
  fromSdk([this] {
    wiring->videoDelegate->videoPresentingChanged(0x3);
    wiring->videoDelegate->videoStarted();
  });
  w->call("meeting.setCamera", value(true));
  ASSERT_TRUE(uitest::waitFor([] { return video::video_stream::instance(1, true)->is_alive(); }));
  ASSERT_TRUE(video::video_stream::instance(256, true)->is_alive());

  Picture red(320, 180, 230, 40, 30), blue(320, 180, 30, 60, 220), green(320, 240, 40, 200, 60);
  std::vector<std::pair<unsigned, Picture*>> frames{{0, &red}, {1, &blue}, {256, &green}};
  ASSERT_TRUE(feed(frames, [&] { return eval(w, "shownTiles") == "[0,256]"; }))
      << eval(w, "shownTiles");
  // Sidebar: the primary tile and the own camera, each showing its frames.
  ASSERT_TRUE(feed(
      frames,
      [&] { return near(tileCentre(w, 0), red.rgb, 8) && near(tileCentre(w, 256), green.rgb, 8); }))
      << std::hex << tileCentre(w, 0) << " " << tileCentre(w, 256);
  screenshot(w, "meeting-video-sidebar");

  // Gallery: every presenting source.
  w->call("meeting.setLayout", value(u"gallery"));
  ASSERT_TRUE(feed(frames,
                   [&] {
                     return eval(w, "shownTiles") == "[0,1,256]" &&
                            near(tileCentre(w, 1), blue.rgb, 8) &&
                            near(tileCentre(w, 0), red.rgb, 8);
                   }))
      << eval(w, "shownTiles") << std::hex << " " << tileCentre(w, 1);
  screenshot(w, "meeting-video-gallery");

  // The mask drops source 1: its stream stops and its tile goes.
  fromSdk([this] { wiring->videoDelegate->videoPresentingChanged(0x1); });
  ASSERT_TRUE(uitest::waitFor([&] { return eval(w, "shownTiles") == "[0,256]"; }))
      << eval(w, "shownTiles");
  EXPECT_FALSE(video::video_stream::instance(1, true)->is_alive());
  // The camera off: the own tile goes too.
  w->call("meeting.setCamera", value(false));
  ASSERT_TRUE(uitest::waitFor([&] { return eval(w, "shownTiles") == "[0]"; }))
      << eval(w, "shownTiles");
  screenshot(w, "meeting-video-camera-off");
  closeWindow(w);
}

// The gallery asks the call for as many streams as it can receive (25) and
// lays every presenting source out beside the own camera: each tile its
// own frames, none over another, all on the stage; the sidebar asks for one
// again.
TEST_F(MeetingVideo, GalleryAsksForTwentyFiveStreamsAndLaysThemOut) {
  uifix::Window* w = open("meeting.html");
  gtk_window_resize(GTK_WINDOW(w->get_hwnd()), 1000, 640);
  fromSdk([this] {
    wiring->videoDelegate->videoPresentingChanged(0x1FFFFFF);
    wiring->videoDelegate->videoStarted();
  });
  w->call("meeting.setCamera", value(true));
  w->call("meeting.setLayout", value(u"gallery"));
  tvrq::types::ConferenceMode mode = session->fakeVideo().getConferenceMode();
  EXPECT_EQ(25, mode.streams);
  EXPECT_EQ(1, mode.layout); // the gallery

  std::vector<std::unique_ptr<Picture>> pictures;
  std::vector<std::pair<unsigned, Picture*>> frames;
  std::vector<unsigned> sources;
  // Small pictures: 26 tiles scale theirs at each frame.
  for (unsigned s = 0; s < 25; ++s) {
    pictures.emplace_back(new Picture(64, 36, 30 + 48 * static_cast<int>(s % 5),
                                      30 + 48 * static_cast<int>(s / 5), 120));
    sources.push_back(s);
  }
  pictures.emplace_back(new Picture(64, 48, 240, 240, 240));
  sources.push_back(256);
  for (size_t i = 0; i < sources.size(); ++i)
    frames.emplace_back(sources[i], pictures[i].get());
  std::string all = "[";
  for (unsigned s = 0; s < 25; ++s)
    all += std::to_string(s) + ",";
  all += "256]";
  std::string why;
  // A tile read once in its colour keeps it (its frames do not change):
  // each poll gives frames to and reads only the tiles not seen yet, so
  // that the window has the time to draw the rest.
  std::set<size_t> seen;
  for (auto& f : frames)
    session->fakeVideo().setFrame(f.first, f.second->engine);
  const auto poll = [&] {
    std::thread engine([&] {
      for (size_t i = 0; i < frames.size(); ++i)
        if (!seen.count(i))
          video::video_stream::instance(frames[i].first, true)
              ->onFrameAvailable(frames[i].second->engine);
    });
    engine.join();
    if (eval(w, "shownTiles") != all) return false;
    for (size_t i = 0; i < sources.size(); ++i) {
      if (seen.count(i)) continue;
      const uint32_t got = tileCentre(w, sources[i]);
      if (!near(got, pictures[i]->rgb, 8)) {
        std::ostringstream o;
        o << "tile " << sources[i] << " shows " << std::hex << got;
        why = o.str();
        return false;
      }
      seen.insert(i);
    }
    return true;
  };
  // Each stream's first frame reaches the document through the main loop:
  // 26 of them are work in proportion to the machine's speed, not a
  // deadline. Waited for while tiles keep coming or turning their colour;
  // a window wait with nothing new fails.
  const auto progress = [&] { return eval(w, "shownTiles").size() + seen.size(); };
  bool shown = false;
  for (size_t before = progress(); !shown;) {
    if (!uitest::waitFor([&] { return (shown = poll()) || progress() > before; })) break;
    before = progress();
  }
  ASSERT_TRUE(shown) << eval(w, "shownTiles") << " " << why;
  const UIRect stage = screenBox(w, "#video-tiles");
  ASSERT_GT(stage.right, stage.left);
  std::vector<UIRect> boxes;
  for (unsigned s : sources) {
    const UIRect r = screenBox(w, "#tilebox-" + std::to_string(s));
    EXPECT_GE(r.left, stage.left) << s;
    EXPECT_GE(r.top, stage.top) << s;
    EXPECT_LE(r.right, stage.right) << s;
    EXPECT_LE(r.bottom, stage.bottom) << s;
    for (size_t j = 0; j < boxes.size(); ++j)
      EXPECT_TRUE(r.right <= boxes[j].left || boxes[j].right <= r.left ||
                  r.bottom <= boxes[j].top || boxes[j].bottom <= r.top)
          << "tile " << s << " over tile " << sources[j];
    boxes.push_back(r);
  }
  screenshot(w, "meeting-video-gallery-25");

  w->call("meeting.setLayout", value(u"sidebar"));
  mode = session->fakeVideo().getConferenceMode();
  EXPECT_EQ(1, mode.streams);
  EXPECT_EQ(0, mode.layout);
  closeWindow(w);
}

} // namespace meetingvideotest
