// The shared screen's stream drawn by the real UI engine on the private
// display: a snapshot's area handed over from an engine-like thread shows
// exactly its rows and columns in the element of source 300 (read back from
// the X server), and the cursor's positions and picture reach the
// element's script listeners as their events.

#include "GtkFixture.h"
#include "StreamDoubles.h"

#include "UIEngine/SharedVideo.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"
#include "video/screen_sharing_stream.h"

#include <gtk/gtk.h>

#include <cstring>
#include <thread>

namespace sharedscreenview {
namespace {

using namespace uitest;
using video::screen_sharing_stream;

const char* kSharedScreenDoc = R"(<html><head><style>
html, body { margin: 0; padding: 0; background-color: #ffffff; }
#v { behavior: ucc-video-stream video; width: 400px; height: 300px; background-color: #000080; }
</style><script>
var seen = [];
function take() { var s = seen.join('|'); seen = []; return s; }
var v = $('#v');
v.on('cursorposition', function (e) {
  var d = e.data, t = 'pos';
  for (var i = 0; d && i < d.length; ++i) t += ' ' + d[i].x + ',' + d[i].y;
  seen.push(d === undefined ? 'pos none' : t);
  return true;
});
v.on('cursorimage', function (e) {
  seen.push('img ' + e.data.image.length + ' ' + e.data.hotSpotX + ' ' + e.data.hotSpotY);
  return true;
});
view.show();
</script></head><body><div id="v" src="300"></div></body></html>)";

std::vector<uint8_t>& blob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    builder.add("screen.html", reinterpret_cast<const uint8_t*>(kSharedScreenDoc),
                std::strlen(kSharedScreenDoc));
    builder.finish(b);
  }
  return b;
}

struct View : sciter::window {
  View() : window(0) { add_ref(); }
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
};

// The colour of snapshot pixel (x, y): red the row, green the column, blue
// their high bits, every pixel opaque.
uint32_t colourAt(uint32_t x, uint32_t y) {
  return (y & 0xFF) << 16 | (x & 0xFF) << 8 | ((x >> 8) | (y >> 8) << 4);
}

class ScreenSharingStreamView : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    stream = screen_sharing_stream::instance(300);
    stream->setTimerContext(nullptr);
    stream->setHold(std::chrono::seconds(20)); // the draw comes while the engine waits
    stream->start();
    ASSERT_TRUE(sciter::archive::instance().open(blob().data(), blob().size()));
    view = new View;
    gtk_window_resize(GTK_WINDOW(view->get_hwnd()), 400, 300);
    ASSERT_TRUE(view->load_file(u"this://app/screen.html"));
    ASSERT_TRUE(waitFor([this] { return stream->destinationCount() == 1; }));
  }
  void TearDown() override {
    if (view) view->close();
    if (stream) {
      stream->setHold(screen_sharing_stream::kHold);
      stream->stop();
      screen_sharing_stream::release(300);
    }
    sciter::shared_video_source_destroy(300);
  }
  uint32_t pixel(int x, int y) { return pixelAt(view->get_hwnd(), x, y); }
  std::string seen() {
    sciter::value r;
    SciterCall(view->get_hwnd(), "take", 0, nullptr, &r);
    return json::to_string(r);
  }
  screen_sharing_stream* stream = nullptr;
  View* view = nullptr;
};

TEST_F(ScreenSharingStreamView, TheAreaShowsExactlyItsRowsAndColumns) {
  const uint32_t W = 1920, H = 1080;
  std::vector<uint32_t> snapshot(size_t(W) * H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      snapshot[size_t(y) * W + x] = 0xFF000000u | colourAt(x, y);
  std::atomic<bool> returned{false};
  std::thread engine([&] {
    stream->updateSnapshot(reinterpret_cast<const unsigned char*>(snapshot.data()), W, H,
                           tvrq::types::Rect{300, 200, 400, 300}, 0, {});
    returned = true;
  });
  // The drawer copies the area while the engine waits, then lets it go.
  EXPECT_TRUE(waitFor([&] { return pixel(0, 0) == colourAt(300, 200); }))
      << std::hex << pixel(0, 0);
  EXPECT_TRUE(waitFor([&] { return returned.load(); }));
  engine.join();
  struct Point {
    int x, y;
  } points[] = {{0, 0}, {399, 0}, {0, 299}, {399, 299}, {123, 45}, {250, 260}};
  for (const Point& p : points)
    EXPECT_EQ(colourAt(300 + p.x, 200 + p.y), pixel(p.x, p.y)) << p.x << "," << p.y;
}

TEST_F(ScreenSharingStreamView, TheCursorReachesTheElementsListeners) {
  const std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                       'I',  'H', 'D', 'R', 0,    0,    0,    16,   0, 0, 0, 16};
  std::thread engine([&] {
    stream->updateCursorPosition({{0, 0}, {10, 20}, {0, 5}});
    stream->updateCursorImage(png, 3, 4);
    stream->updateCursorPosition({{0, 0}});
  });
  engine.join();
  std::string got;
  EXPECT_TRUE(waitFor([&] {
    const std::string s = seen();
    if (!s.empty()) got += (got.empty() ? "" : "|") + s;
    return got.find("pos none") != std::string::npos;
  })) << got;
  EXPECT_EQ("pos 10,20 0,5|img 24 3 4|pos none", got);
}

} // namespace
} // namespace sharedscreenview
