// The whiteboard on the private display with the real UI engine and a real
// painter: the pointer pressed, moved and released by XTest inside the
// element showing source 500 draws through the handler (presses and
// releases from the element's scripts, moves from the pointer watcher) and
// the red stroke shows where the converted points lie; undo and clear take
// it away again.

#include "HandlerFixture.h"

#include "GtkFixture.h"
#include "UI/handlers/ScreenSharingUI.h"
#include "UIEngine/SharedVideo.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "VideoLib/behavior-ucc-video.h"
#include "WhiteBoard/LocalPainter.h"
#include "video/whiteboard_stream.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace whiteboardview {
namespace {

using namespace uitest;
using sciter::value;

const char* kBoardDoc = R"(<html><head><style>
html, body { margin: 0; padding: 0; background-color: #ffffff; }
#wb { behavior: ucc-video-stream video; width: 400px; height: 300px; background-color: #000080; }
</style><script>
var wb = $('#wb');
function send(action, e) {
  var b = wb.box();
  view.whiteboardMouseData({ action: action, x: e.data.x - b[0], y: e.data.y - b[1] });
  return true;
}
wb.on('mousedown', function (e) { return send(1, e); });
wb.on('mouseup', function (e) { return send(2, e); });
function rootBox() { return wb.rootBox(); }
view.show();
</script></head><body><div id="wb" src="500"></div></body></html>)";

std::vector<uint8_t>& blob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    builder.add("board.html", reinterpret_cast<const uint8_t*>(kBoardDoc), std::strlen(kBoardDoc));
    builder.finish(b);
  }
  return b;
}

// The window hands the view's script calls to the handler and is its host.
struct Board : sciter::window, IUserInterfaceHost {
  Board() : window(0) { add_ref(); }
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const value* argv,
                      value& result) override {
    return handler && handler->on_script_call(he, name, argc, argv, result);
  }
  void Initialize(const value&) override {}
  void SendEvent(const std::u16string& name, const value&) override {
    events.push_back(aux::w2utf(name));
  }
  void SendEventSync(const std::u16string& name, const value& d) override { SendEvent(name, d); }
  GtkWidget* GetWindow() override { return get_hwnd(); }
  value call(const char*) override { return value(); }
  value call(const char*, const value&) override { return value(); }

  CScreenSharingUI* handler = nullptr;
  std::vector<std::string> events;
};

class ScreenSharingUIWhiteboard : public handlertest::HandlerTest {
protected:
  void SetUp() override {
    std::string why;
    if (!gtkReady(why)) GTEST_SKIP() << why;
    // The element's behaviour comes from the video library's factory (the
    // program registers it through the UI bridge).
    ASSERT_EQ(&sciter::ucc_video_factory_instance,
              sciter::behavior_factory::find("ucc-video-stream"));
    HandlerTest::SetUp();
    session->active = true;
    session->screenPresenter = true; // the whole painter shows
    ASSERT_TRUE(sciter::archive::instance().open(blob().data(), blob().size()));
    board = new Board;
    gtk_window_move(GTK_WINDOW(board->get_hwnd()), 100, 80);
    gtk_window_resize(GTK_WINDOW(board->get_hwnd()), 400, 300);
    ASSERT_TRUE(board->load_file(u"this://app/board.html"));
    ASSERT_TRUE(waitFor([this] { return pixel(200, 150) == 0x000080; }));
    ui.reset(new CScreenSharingUI(board));
    board->handler = ui.get();
    display = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(board->get_hwnd()));
  }
  void TearDown() override {
    if (board) {
      RefObj::Ptr<WhiteBoard::Painter> none;
      if (ui) ui->OnscreenSharingRequestedPainterReady(none); // the watcher stops
      painter = nullptr;
      board->handler = nullptr;
      ui.reset();
      board->close();
    }
    video::whiteboard_stream::release(500);
    sciter::shared_video_source_destroy(500);
    HandlerTest::TearDown();
  }
  uint32_t pixel(int x, int y) { return pixelAt(board->get_hwnd(), x, y); }
  bool red(uint32_t c) { return (c >> 16) > 0xC0 && ((c >> 8) & 0xFF) < 0x40 && (c & 0xFF) < 0x40; }
  // The element's box on the screen, as its scripts see it.
  bool rootBox(int& x, int& y, int& w, int& h) {
    value r;
    if (!SciterCall(board->get_hwnd(), "rootBox", 0, nullptr, &r) || !r.is_array()) return false;
    x = r.get_item(0).get(0), y = r.get_item(1).get(0);
    w = r.get_item(2).get(0), h = r.get_item(3).get(0);
    return true;
  }
  void pointer(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XFlush(display);
  }
  value obj(std::initializer_list<std::pair<const char*, value>> items) {
    value o = value::make_map();
    for (const auto& i : items)
      o.set_item(i.first, i.second);
    return o;
  }

  void startPen(int& bx, int& by);
  // The element's points from (60, 100) to (260, 100) in painter points
  // (40, 55) to (140, 55), shown at (80, 110) to (280, 110): red along it.
  bool redAlongTheRow() {
    const int along[] = {82, 120, 180, 240, 278};
    for (int x : along)
      if (!red(pixel(x, 110))) return false;
    return true;
  }

  Board* board = nullptr;
  std::unique_ptr<CScreenSharingUI> ui;
  RefObj::Ptr<WhiteBoard::Painter> painter;
  Display* display = nullptr;
};

// A 200 x 150 painter shown at scale 2 fills the 400 x 300 element; the
// screen offset moves painter points by (10, 5), which the view shows at
// twice that. The pen is red; bx, by: the element's corner on the screen.
void ScreenSharingUIWhiteboard::startPen(int& bx, int& by) {
  painter = new WhiteBoard::LocalPainter(5, 1, 200, 150, 0xFFFFFFFF);
  painter->release();
  ui->OnscreenSharingRequestedPainterReady(painter);
  tool::handle<gool::bitmap> source;
  EXPECT_TRUE(sciter::shared_video_source_find(500, source)) << "the painter's picture is a source";
  EXPECT_EQ(1u, video::whiteboard_stream::instance(500)->destinationCount());
  ASSERT_TRUE(waitFor([&] { return pixel(200, 150) == 0xFFFFFF; })) << std::hex << pixel(200, 150);
  int bw = 0, bh = 0;
  ASSERT_TRUE(rootBox(bx, by, bw, bh));
  ASSERT_EQ(400, bw);
  ASSERT_EQ(300, bh);
  callv(*ui, "setWhiteboardScreenRect",
        {obj({{"x1", value(bx)},
              {"y1", value(by)},
              {"x2", value(bx + bw - 1)},
              {"y2", value(by + bh - 1)}})});
  callv(*ui, "setWhiteboardScale", {value(2.0)});
  callv(*ui, "setWhiteboardScreenOffset", {obj({{"x", value(10)}, {"y", value(5)}})});
  callv(*ui, "setWhiteboardTool",
        {obj({{"tool", handlertest::text("pen")}, {"color", value(0xFF0000)}})});
  painter->setWidth(4);
}

TEST_F(ScreenSharingUIWhiteboard, AStrokeDrawnWithTheRealPointerShowsAtTheConvertedPoints) {
  int bx = 0, by = 0;
  startPen(bx, by);
  if (HasFatalFailure()) return;

  // From (60, 100) to (260, 100) in the element: painter (40, 55) to
  // (140, 55), shown at (80, 110) to (280, 110).
  pointer(bx + 60, by + 100);
  drain();
  button(true);
  ASSERT_TRUE(waitFor([&] { return ui->pointerPressed(); }));
  // Pressing moves nothing: the first move the watcher can report is the
  // next point.
  for (int x = 80; x <= 260; x += 20) {
    pointer(bx + x, by + 100);
    int lx = 0, ly = 0;
    ASSERT_TRUE(waitFor([&] {
      ui->lastPointer(lx, ly);
      return lx == x / 2 + 10;
    })) << x
        << " reported as " << lx;
  }
  button(false);
  ASSERT_TRUE(waitFor([&] { return !ui->pointerPressed(); }));
  // The picture follows the painter a frame at a time: wait for the whole
  // segment, not only its middle.
  EXPECT_TRUE(waitFor([&] { return redAlongTheRow(); }));
  for (int x : {82, 120, 180, 240, 278})
    EXPECT_TRUE(red(pixel(x, 110))) << x << " " << std::hex << pixel(x, 110);
  EXPECT_FALSE(red(pixel(180, 130))) << "the pen's width only";
  EXPECT_FALSE(red(pixel(60, 100))) << "not at the unconverted point";

  callv(*ui, "whiteboardUndo", {});
  EXPECT_TRUE(waitFor([&] { return pixel(180, 110) == 0xFFFFFF; })) << std::hex << pixel(180, 110);

  // A second stroke, (100, 200) to (200, 200): shown from (120, 210) to
  // (220, 210); then a clear.
  pointer(bx + 100, by + 200);
  drain();
  button(true);
  ASSERT_TRUE(waitFor([&] { return ui->pointerPressed(); }));
  pointer(bx + 200, by + 200);
  ASSERT_TRUE(waitFor([&] {
    int lx = 0, ly = 0;
    ui->lastPointer(lx, ly);
    return lx == 110 && ly == 105;
  }));
  button(false);
  ASSERT_TRUE(waitFor([&] { return !ui->pointerPressed(); }));
  EXPECT_TRUE(waitFor([&] { return red(pixel(170, 210)); })) << std::hex << pixel(170, 210);
  callv(*ui, "whiteboardClear", {value(false)});
  EXPECT_TRUE(waitFor([&] { return pixel(170, 210) == 0xFFFFFF; })) << std::hex << pixel(170, 210);
}

// A release before the pointer watch told the moves that led there (a
// quick drag on a busy machine): the line still reaches the point where
// the button went up.
TEST_F(ScreenSharingUIWhiteboard, AReleaseBeforeTheMovesAreToldEndsTheLineWhereItWentUp) {
  int bx = 0, by = 0;
  startPen(bx, by);
  if (HasFatalFailure()) return;
  // The real pointer rests outside the element: the watch tells nothing.
  pointer(bx - 40, by - 40);
  drain();
  callv(*ui, "whiteboardMouseData",
        {obj({{"action", value(1)}, {"x", value(60)}, {"y", value(100)}})});
  ASSERT_TRUE(ui->pointerPressed());
  callv(*ui, "whiteboardMouseData",
        {obj({{"action", value(2)}, {"x", value(260)}, {"y", value(100)}})});
  EXPECT_FALSE(ui->pointerPressed());
  EXPECT_TRUE(waitFor([&] { return redAlongTheRow(); }));
  for (int x : {82, 120, 180, 240, 278})
    EXPECT_TRUE(red(pixel(x, 110))) << x << " " << std::hex << pixel(x, 110);
  // Undo takes the whole line.
  callv(*ui, "whiteboardUndo", {});
  EXPECT_TRUE(waitFor([&] { return pixel(180, 110) == 0xFFFFFF; })) << std::hex << pixel(180, 110);
}

} // namespace
} // namespace whiteboardview
