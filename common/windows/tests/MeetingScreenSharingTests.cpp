// The shared screen in the application's meeting window under the private
// X server: an engine-like thread hands the screen-sharing notifications'
// delegate snapshots, which the window's viewer shows fitted and centred
// once the viewer starts (pixels read back from the X server); the
// presenter's cursor is drawn over them at its point; granted control, the
// XTest pointer, wheel and keys over the picture reach the session's
// screen-sharing feature in the shared screen's coordinates, and nothing
// goes before that; the viewer goes when the stream stops. The session is
// the fake one behind the SDK facade's seam.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "UIFixture.h"
#include "WindowSuite.h"

#include "TR3/Delegates/ScreenSharingNotificationsDelegate.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/windows/MainWindow.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/behavior_window_factory.h"
#include "UIValue/TextConvert.h"
#include "WhiteBoard/LocalPainter.h"
#include "WhiteBoard/RemotePainter.h"
#include "video/screen_sharing_stream.h"
#include "video/whiteboard_stream.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace meetingscreentest {

using sciter::value;
using Rect = tvrq::types::Rect;

// What the case reads of the document: element boxes on the screen, the
// cursor's place, and the session start (the session handler's event).
const char* kProbe = R"(<script>
function screenBox(sel) { return JSON.stringify($(sel).rootBox()); }
function cursorState() {
  var c = $('#screen-cursor');
  return c.hasAttribute('hidden') ? 'hidden' : c.getStyle('left') + ' ' + c.getStyle('top');
}
function screenShown() { return !$('#screen').hasAttribute('hidden'); }
function controlOn() { return meeting.screen.state.control; }
function boardActions() { return meeting.screen.state.boardActions; }
var lastMove = '';
document.documentElement.on('mousemove', function (e) {
  lastMove = e.data.screenX + ',' + e.data.screenY;
});
function moved() { return lastMove; }
// Releases the viewer left to the document (it sends nothing for them).
var ups = 0;
document.documentElement.on('mouseup', function () { ++ups; });
function released() { return ups; }


function started(id) { meeting.deliver('session.started', { sessionId: id }); return true; }
function attendeeJoined(id) {
  meeting.deliver('attendee.joined', { sessionId: id, attendee: { id: id, name: 'Ann' } });
  return true;
}
// The attendee list's rows as "class|text", one a line.
function rows() {
  var c = $('#attendee-list').children, out = [];
  for (var i = 0; i < c.length; ++i) out.push(c[i].getAttribute('class') + '|' + c[i].textContent);
  return out.join('\n');
}
function renamed(name) {
  meeting.deliver('attendee.custom_name_changed', { sessionId: 7, customName: name });
  return true;
}
function lostPresenter() { return meeting.screen.state.lostPresenter; }
// The whiteboard's tools: a key of their state, an element's attribute,
// a tool's click, the asked point of the last draw-info request.
function boardState(key) { var v = JSON.parse(meeting.state()).board[key]; return typeof v === 'string' ? v : JSON.stringify(v); }
function attrOf(a) { var p = a.split('|'), e = $(p[0]); return e ? String(e.getAttribute(p[1])) : '(none)'; }
function hiddenOf(s) { var e = $(s); return e ? String(e.hasAttribute('hidden')) : '(none)'; }
function textOf(s) { var e = $(s); return e ? e.textContent : '(none)'; }
function noticeText() { return JSON.parse(meeting.state()).notice; }
function askedPoint() { var a = meeting.board.state.asked; return a ? a.x + ',' + a.y : ''; }
function allowed(on) { meeting.deliver('whiteboard.allowed', { allowed: !!on }); return true; }
function streaming() { return meeting.screen.state.streaming; }
function stalledState() { return meeting.screen.state.stalled; }
// Whether the first element's box lies wholly below the second's (both shown).
function below(pair) {
  var p = pair.split('|'), a = $(p[0]).rootBox(), b = $(p[1]).rootBox();
  return a && b && a[2] > 0 && b[2] > 0 ? String(a[1] >= b[1] + b[3]) : 'no box';
}
</script>)";

// The shown area of the snapshots.
const Rect kArea{160, 90, 960, 540};

// Snapshot quadrants, as the X server shows them (0xRRGGBB).
const uint32_t kQuadrants[4] = {0xD02020, 0x20B040, 0x2040D0, 0xE0C020};

struct Snapshot {
  std::vector<uint32_t> pixels;
  int width, height;
  Snapshot(int w, int h) : pixels(size_t(w) * h), width(w), height(h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pixels[size_t(y) * w + x] = 0xFF000000u | kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)];
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(pixels.data()); }
};

// A 12 x 12 opaque magenta cursor as PNG bytes.
std::vector<uint8_t> cursorPng() {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 12, 12);
  gdk_pixbuf_fill(p, 0xFF00FFFFu);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &buffer, &size, "png", nullptr, nullptr);
  std::vector<uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(p);
  return out;
}

// Without the application UI: the viewer's own handlers answer.
class ScreenSharingUIMeetingDocument : public windowsuite::MeetingDocumentTest {
protected:
  ScreenSharingUIMeetingDocument() : MeetingDocumentTest(kProbe, false) {}
  void arrange(meetingdoubles::FakeSession& s) override {
    s.presenterId = 7;
    s.attendee(7);
  }
  void SetUp() override {
    MeetingDocumentTest::SetUp();
    if (IsSkipped()) return;
    stream = video::screen_sharing_stream::instance(300);
  }
  void afterWindows() override {
    if (stream) {
      stream->stop();
      video::screen_sharing_stream::release(300);
    }
    video::whiteboard_stream::release(500);
  }
  template <class F> void fromSdk(F step) {
    std::thread t(step);
    t.join();
  }
  std::string eval(uifix::Window* w, const char* function, const value& arg = value()) {
    const value v = w->call(function, arg);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  // The element's box on the screen: x, y, width, height.
  std::vector<int> box(uifix::Window* w, const char* selector) {
    std::vector<int> out;
    std::string s = eval(w, "screenBox", value(aux::utf2w(selector)));
    std::replace(s.begin(), s.end(), ',', ' ');
    s.erase(std::remove(s.begin(), s.end(), '['), s.end());
    s.erase(std::remove(s.begin(), s.end(), ']'), s.end());
    std::istringstream in(s);
    for (int v; in >> v;)
      out.push_back(v);
    return out;
  }
  // The colour the X server shows at a point of the screen.
  uint32_t rootPixel(uifix::Window* w, int x, int y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(w->get_hwnd()), &ox, &oy);
    return uitest::pixelAt(w->get_hwnd(), x - ox, y - oy);
  }
  // The document joined as attendee 5 and showing the shared screen: 1280 x
  // 720 snapshots of four quadrants whose area {160, 90, 960, 540} the
  // viewer shows; v is the viewer element's box on the screen.
  bool showSharedScreen(uifix::Window* w, std::vector<int>& v) {
    gtk_window_resize(GTK_WINDOW(w->get_hwnd()), 900, 720);
    w->call("started", value(5));
    EXPECT_EQ("false", eval(w, "screenShown"));
    // Joined, the document asks to receive shared screens; someone's
    // stream starts and the document starts the shared-screen stream, whose
    // first picture starts the viewer, which then shows the pictures.
    EXPECT_TRUE(uitest::waitFor([this] { return called("screen startWatching"); }));
    fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStarted(7); });
    if (!uitest::waitFor([this] { return stream->is_alive(); })) return false;
    static const Snapshot snap(1280, 720);
    auto quadrantsShow = [&] {
      if (eval(w, "screenShown") != "true") return false;
      v = box(w, "#screen-video");
      if (v.size() != 4 || v[2] <= 0) return false;
      // The area starts at (160, 90) of the snapshot: its first quarter is
      // the snapshot's first quadrant, its last the fourth.
      const double at[4][2] = {{0.2, 0.2}, {0.8, 0.2}, {0.2, 0.8}, {0.8, 0.8}};
      for (int q = 0; q < 4; ++q) {
        int x, y;
        picturePoint(v, at[q][0], at[q][1], x, y);
        if (rootPixel(w, x, y) != kQuadrants[q]) return false;
      }
      return true;
    };
    const bool shown = feed(snap, kArea, quadrantsShow);
    EXPECT_TRUE(shown) << eval(w, "screenShown") << " " << v.size();
    return shown;
  }
  // A point of the shown picture, at fractions of its width and height, on
  // the screen (the element fits the 960 x 540 area and centres it).
  static void picturePoint(const std::vector<int>& v, double fx, double fy, int& x, int& y) {
    const double scale = std::min(v[2] / 960.0, v[3] / 540.0);
    const double left = v[0] + (v[2] - 960 * scale) / 2, top = v[1] + (v[3] - 540 * scale) / 2;
    x = static_cast<int>(left + fx * 960 * scale), y = static_cast<int>(top + fy * 540 * scale);
  }
  // Snapshots from an engine-like thread until pred holds; each waits for
  // the draw (or the hand-over's own time).
  bool feed(const Snapshot& s, const Rect& area, const std::function<bool()>& pred) {
    return uitest::waitFor([&] {
      std::atomic<bool> done{false};
      std::thread engine([&] {
        wiring->screenSharingDelegate->screenSharingDisplaySnapshotReady(s.data(), s.width,
                                                                         s.height, area, 0, {});
        done = true;
      });
      uitest::waitFor([&] { return done.load(); });
      engine.join();
      return pred();
    });
  }
  bool called(const std::string& call) {
    std::lock_guard<std::mutex> lock(session->callsLock);
    return std::find(session->calls.begin(), session->calls.end(), call) != session->calls.end();
  }
  // The director calls since the last look, plain moves (type 0) left out.
  std::vector<std::string> screenCalls() {
    std::lock_guard<std::mutex> lock(session->callsLock);
    std::vector<std::string> out;
    for (const std::string& c : session->calls)
      if (c.rfind("screen director", 0) == 0 && c.rfind("screen directorMouseData 7 0 ", 0) != 0)
        out.push_back(c);
    session->calls.clear();
    return out;
  }
  // Waits until the next director call (plain moves left out) is `call`;
  // the window manager's click handling may lose input that comes before
  // the previous step was handled.
  void expectCall(const std::string& call) {
    std::vector<std::string> got;
    EXPECT_TRUE(uitest::waitFor([&] {
      for (const std::string& c : screenCalls())
        got.push_back(c);
      return !got.empty();
    })) << call;
    EXPECT_EQ((std::vector<std::string>{call}), got);
  }
  // Every input sent before has been handled once the document sees a move
  // to a point beside the viewer (the server delivers in order).
  void settle(uifix::Window* w) {
    const std::vector<int> a = box(w, "#attendees");
    ASSERT_EQ(4u, a.size());
    static int step = 0;
    const int x = a[0] + 20 + (++step % 20), y = a[1] + 40;
    pointerTo(w, x, y);
    ASSERT_TRUE(uitest::waitFor([&] {
      return eval(w, "moved") == std::to_string(x) + "," + std::to_string(y);
    })) << eval(w, "moved");
  }
  static bool red(uint32_t c) {
    return (c >> 16) > 0xB0 && ((c >> 8) & 0xFF) < 0x50 && (c & 0xFF) < 0x50;
  }
  Display* xdisplay(uifix::Window* w) {
    return GDK_WINDOW_XDISPLAY(gtk_widget_get_window(w->get_hwnd()));
  }
  void pointerTo(uifix::Window* w, int x, int y) {
    XTestFakeMotionEvent(xdisplay(w), -1, x, y, CurrentTime);
    XSync(xdisplay(w), False);
    uitest::drain();
  }
  void button(uifix::Window* w, unsigned b, bool down) {
    XTestFakeButtonEvent(xdisplay(w), b, down ? True : False, CurrentTime);
    XSync(xdisplay(w), False);
    uitest::drain();
  }
  void key(uifix::Window* w, unsigned long keysym, bool down) {
    XTestFakeKeyEvent(xdisplay(w), XKeysymToKeycode(xdisplay(w), keysym), down ? True : False,
                      CurrentTime);
    XSync(xdisplay(w), False);
    uitest::drain();
  }

  video::screen_sharing_stream* stream = nullptr;
};

TEST_F(ScreenSharingUIMeetingDocument, TheViewerShowsTheSharedScreenItsCursorAndSendsControl) {
  uifix::Window* w = open("meeting.html");
  std::vector<int> v;
  ASSERT_TRUE(showSharedScreen(w, v));
  auto picture = [&](double fx, double fy, int& x, int& y) { picturePoint(v, fx, fy, x, y); };
  // The presenter's record comes after its stream: the strip over the
  // picture names it then, and again when it is renamed.
  EXPECT_EQ("#7 is sharing", eval(w, "textOf", value("#viewer-text")));
  w->call("attendeeJoined", value(7));
  EXPECT_EQ("Ann is sharing", eval(w, "textOf", value("#viewer-text")));
  w->call("renamed", value("Ann Lee"));
  EXPECT_EQ("Ann Lee is sharing", eval(w, "textOf", value("#viewer-text")));

  // The cursor: its picture drawn with its hot spot on the presenter's
  // point (640, 360), the snapshot's centre.
  const std::vector<uint8_t> png = cursorPng();
  fromSdk([&] {
    wiring->screenSharingDelegate->screenSharingCursorImageUpdated(png, 2, 3);
    wiring->screenSharingDelegate->screenSharingCursorPositionUpdated({{640, 360}});
  });
  int cx, cy;
  picture((640.0 - 160) / 960, (360.0 - 90) / 540, cx, cy);
  ASSERT_TRUE(uitest::waitFor([&] { return eval(w, "cursorState") != "hidden"; }));
  EXPECT_TRUE(uitest::waitFor([&] { return rootPixel(w, cx + 4, cy + 4) == 0xFF00FF; }))
      << std::hex << rootPixel(w, cx + 4, cy + 4) << " " << eval(w, "cursorState");
  EXPECT_NE(0xFF00FFu, rootPixel(w, cx - 6, cy - 6)) << "the hot spot lies on the point";

  // The window has the focus, and the window manager's first-click handling
  // is over, before any input counts.
  gtk_window_present(GTK_WINDOW(w->get_hwnd()));
  ASSERT_TRUE(uitest::waitFor([&] { return gtk_window_is_active(GTK_WINDOW(w->get_hwnd())); }));
  {
    const std::vector<int> a = box(w, "#attendees");
    ASSERT_EQ(4u, a.size());
    pointerTo(w, a[0] + 10, a[1] + 60);
    button(w, 1, true);
    button(w, 1, false);
    settle(w);
  }
  // Not directing: the pointer over the picture sends nothing.
  int px, py;
  picture(0.25, 0.5, px, py);
  pointerTo(w, px, py);
  std::string ups = eval(w, "released");
  button(w, 1, true);
  button(w, 1, false);
  EXPECT_TRUE(uitest::waitFor([&] { return eval(w, "released") != ups; }));
  settle(w);
  EXPECT_TRUE(screenCalls().empty());

  // The presenter (7) lets us (5) direct: presses, moves, the wheel and keys
  // go to the presenter in the shared screen's coordinates. The document
  // first says yes to the offer.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingDirectorPromote(7, 5); });
  ASSERT_TRUE(uitest::waitFor([&] { return eval(w, "controlOn") == "true"; }));
  expectCall("screen directorPromoteStatus 7 2");
  const double scale = std::min(v[2] / 960.0, v[3] / 540.0);
  auto shared = [&](int x, int y) {
    const double left = v[0] + (v[2] - 960 * scale) / 2, top = v[1] + (v[3] - 540 * scale) / 2;
    return std::to_string(160 + static_cast<int>((x - left) / scale)) + " " +
           std::to_string(90 + static_cast<int>((y - top) / scale));
  };
  int qx, qy;
  picture(0.75, 0.25, qx, qy);
  const std::string at = shared(px, py), to = shared(qx, qy);
  pointerTo(w, px, py);
  button(w, 1, true);
  expectCall("screen directorMouseData 7 1 0 1 " + at + " 0");
  pointerTo(w, qx, qy);
  expectCall("screen directorMouseData 7 3 0 0 " + to + " 0");
  button(w, 1, false);
  expectCall("screen directorMouseData 7 2 0 1 " + to + " 0");
  button(w, 3, true);
  expectCall("screen directorMouseData 7 1 1 1 " + to + " 0");
  button(w, 3, false);
  expectCall("screen directorMouseData 7 2 1 1 " + to + " 0");
  std::vector<std::string> got;
  button(w, 4, true); // a turn up
  button(w, 4, false);
  expectCall("screen directorScrollWheelData 7 0 1 0");
  key(w, XK_a, true);
  ASSERT_TRUE(uitest::waitFor([&] {
    for (const std::string& c : screenCalls())
      got.push_back(c);
    return !got.empty();
  }));
  key(w, XK_a, false);
  ASSERT_TRUE(uitest::waitFor([&] {
    for (const std::string& c : screenCalls())
      got.push_back(c);
    return got.size() >= 2;
  }));
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(0u, got[0].rfind("screen directorKeyboardData 7 [a] ", 0)) << got[0];
  EXPECT_EQ(0u, got[1].rfind("screen directorKeyboardData 7 [] ", 0)) << got[1];

  // Control taken back: nothing goes any more.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingPresenterTakeControl(); });
  ASSERT_TRUE(uitest::waitFor([&] { return eval(w, "controlOn") == "false"; }));
  pointerTo(w, px, py);
  ups = eval(w, "released");
  button(w, 1, true);
  button(w, 1, false);
  EXPECT_TRUE(uitest::waitFor([&] { return eval(w, "released") != ups; }));
  key(w, XK_a, true);
  key(w, XK_a, false);
  settle(w);
  EXPECT_TRUE(screenCalls().empty());

  // The presenter's stream stops: the document stops the shared-screen
  // stream and the viewer goes.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStopped(7); });
  EXPECT_TRUE(uitest::waitFor([this] { return !stream->is_alive(); }));
  EXPECT_TRUE(uitest::waitFor([&] { return eval(w, "screenShown") == "false"; }));
  closeWindow(w);
}

// The presenter's stream stops while it still presents (its link is lost;
// its broadcast did not end): after a grace its row says it is
// reconnecting, until its stream starts again. A stream that stops with
// the broadcast ended is no reconnect, and a presenter whose broadcast ends
// while it is away is no longer shown reconnecting.
TEST_F(ScreenSharingUIMeetingDocument,
       APresenterWhoseStreamStopsWhileItPresentsIsShownReconnecting) {
  uifix::Window* w = open("meeting.html");
  std::vector<int> v;
  ASSERT_TRUE(showSharedScreen(w, v));
  w->call("attendeeJoined", value(7));
  const std::string plain = "attendee|Ann";
  const std::string away = "attendee reconnecting|Ann \u00b7 reconnecting";
  ASSERT_EQ(plain, eval(w, "rows"));

  // The handler's events reach the document from the main loop: each step
  // waits for the document's own state.
  auto is = [&](const char* probe, const std::string& want) {
    return uitest::waitFor([&] { return eval(w, probe) == want; });
  };
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStopped(7); });
  EXPECT_TRUE(is("lostPresenter", "7"));
  EXPECT_TRUE(is("rows", away)) << eval(w, "rows");
  EXPECT_TRUE(is("screenShown", "false"));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStarted(7); });
  EXPECT_TRUE(is("streaming", "true"));
  EXPECT_EQ(plain, eval(w, "rows"));
  EXPECT_EQ("0", eval(w, "lostPresenter"));

  // Away again, and its broadcast ends meanwhile: the row is plain again.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStopped(7); });
  EXPECT_TRUE(is("rows", away)) << eval(w, "rows");
  session->presenterId = 0;
  EXPECT_TRUE(is("rows", plain)) << eval(w, "rows");

  // No presenter when the stream stops: nothing is waited for.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStarted(7); });
  EXPECT_TRUE(is("streaming", "true"));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStopped(7); });
  EXPECT_TRUE(is("streaming", "false"));
  EXPECT_EQ("0", eval(w, "lostPresenter"));
  EXPECT_EQ(plain, eval(w, "rows"));
}

// The shown screen's data stop arriving (the engine's watch of its link):
// a mark on the picture says it is not updating, until they flow again; a
// stream that stops (or starts) ends the mark.
TEST_F(ScreenSharingUIMeetingDocument, AScreenWhoseDataStopIsMarkedUntilTheyFlow) {
  uifix::Window* w = open("meeting.html");
  std::vector<int> v;
  ASSERT_TRUE(showSharedScreen(w, v));
  auto is = [&](const char* probe, const std::string& want, const char* arg = nullptr) {
    return uitest::waitFor([&] { return eval(w, probe, arg ? value(arg) : value()) == want; });
  };
  EXPECT_EQ("true", eval(w, "hiddenOf", value("#screen-stalled")));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingDataFlowChanged(7, false); });
  EXPECT_TRUE(is("hiddenOf", "false", "#screen-stalled"));
  EXPECT_EQ("Shared screen not updating", eval(w, "textOf", value("#screen-stalled")));
  // Seen: not under the strip over the presenter's screen.
  EXPECT_TRUE(is("hiddenOf", "false", "#viewer-bar"));
  EXPECT_EQ("true", eval(w, "below", value("#screen-stalled|#viewer-bar")));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingDataFlowChanged(7, true); });
  EXPECT_TRUE(is("hiddenOf", "true", "#screen-stalled"));
  // Stalled, then the stream stops: no mark is left for the next one.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingDataFlowChanged(7, false); });
  EXPECT_TRUE(is("hiddenOf", "false", "#screen-stalled"));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStopped(7); });
  EXPECT_TRUE(is("screenShown", "false"));
  EXPECT_EQ("false", eval(w, "stalledState"));
  closeWindow(w);
}

TEST_F(ScreenSharingUIMeetingDocument, AStrokeOnTheViewersWhiteboardLiesUnderThePointer) {
  uifix::Window* w = open("meeting.html");
  std::vector<int> v;
  ASSERT_TRUE(showSharedScreen(w, v));
  gtk_window_present(GTK_WINDOW(w->get_hwnd()));
  ASSERT_TRUE(uitest::waitFor([&] { return gtk_window_is_active(GTK_WINDOW(w->get_hwnd())); }));
  // The presenter's painter, as big as the snapshot: a viewer sees it
  // clipped to the shown area, over the shared screen, at its scale.
  RefObj::Ptr<WhiteBoard::Painter> p(new WhiteBoard::LocalPainter(3, 5, 1280, 720, 0xFFFFFFFF));
  p->release(); // the pointer holds the one reference
  p->setWidth(6);
  fromSdk([&] { wiring->screenSharingDelegate->screenSharingRequestedPainterReady(p); });
  int cx, cy;
  picturePoint(v, 0.5, 0.5, cx, cy);
  ASSERT_TRUE(uitest::waitFor([&] { return rootPixel(w, cx, cy) == 0xFFFFFF; }))
      << std::hex << rootPixel(w, cx, cy);
  // The board lies exactly over the shared screen and covers its picture.
  EXPECT_EQ(v, box(w, "#screen-board"));
  for (double f : {0.02, 0.98}) {
    int x, y;
    picturePoint(v, f, f, x, y);
    EXPECT_EQ(0xFFFFFFu, rootPixel(w, x, y)) << f;
  }
  // Pressed at a quarter of the picture's width, moved along its middle
  // row to three quarters, released there.
  int ax, ay, bx, by;
  picturePoint(v, 0.25, 0.5, ax, ay);
  picturePoint(v, 0.75, 0.5, bx, by);
  pointerTo(w, ax, ay);
  // The press reached the painter before the moves count (they come from
  // the pointer watcher's thread, the press through the document).
  std::string actions = eval(w, "boardActions");
  button(w, 1, true);
  ASSERT_TRUE(uitest::waitFor([&] { return eval(w, "boardActions") != actions; }));
  for (int x = ax + 16; x <= bx; x += 16) {
    pointerTo(w, x, ay);
    EXPECT_TRUE(uitest::waitFor([&] { return red(rootPixel(w, x - 2, ay)); })) << x - ax;
  }
  pointerTo(w, bx, by);
  actions = eval(w, "boardActions");
  button(w, 1, false);
  ASSERT_TRUE(uitest::waitFor([&] { return eval(w, "boardActions") != actions; }));
  auto drawn = [&](double fx, double fy) {
    int x, y;
    picturePoint(v, fx, fy, x, y);
    return red(rootPixel(w, x, y));
  };
  EXPECT_TRUE(uitest::waitFor([&] { return drawn(0.5, 0.5); })) << std::hex << rootPixel(w, cx, cy);
  for (double fx : {0.3, 0.4, 0.6, 0.7})
    EXPECT_TRUE(drawn(fx, 0.5)) << fx;
  EXPECT_FALSE(drawn(0.5, 0.6)) << "the pen's width only";
  EXPECT_FALSE(drawn(0.15, 0.5)) << "nothing before the press";
  closeWindow(w);
}

// ---- the whiteboard's tools ----

class MeetingWhiteboardTools : public ScreenSharingUIMeetingDocument {
protected:
  // The painter handed to the window, and the window shown over the
  // shared screen with the focus, the board white and its tools shown.
  uifix::Window* withPainter(RefObj::Ptr<WhiteBoard::Painter> p, std::vector<int>& v) {
    uifix::Window* w = open("meeting.html");
    if (!showSharedScreen(w, v)) return nullptr;
    w->call("attendeeJoined", value(7));
    gtk_window_present(GTK_WINDOW(w->get_hwnd()));
    EXPECT_TRUE(uitest::waitFor([&] { return gtk_window_is_active(GTK_WINDOW(w->get_hwnd())); }));
    painter = p;
    fromSdk([&] { wiring->screenSharingDelegate->screenSharingRequestedPainterReady(painter); });
    EXPECT_TRUE(uitest::waitFor([&] { return eval(w, "boardState", value("shown")) == "true"; }));
    return w;
  }
  std::string attr(uifix::Window* w, const std::string& selector, const char* name) {
    return eval(w, "attrOf", value(aux::utf2w((selector + "|" + name).c_str())));
  }
  bool hidden(uifix::Window* w, const char* selector) {
    return eval(w, "hiddenOf", value(aux::utf2w(selector))) == "true";
  }
  // A click at the middle of an element, given again when it was lost.
  bool press(uifix::Window* w, const char* selector, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::vector<int> b = box(w, selector);
      if (b.size() != 4 || b[2] <= 0) return false;
      pointerTo(w, b[0] + b[2] / 2, b[1] + b[3] / 2);
      button(w, 1, true);
      button(w, 1, false);
      if (uitest::waitFor(done)) return true;
    }
    return false;
  }
  // A stroke along the picture's middle row, from fx0 to fx1 of its width.
  void stroke(uifix::Window* w, const std::vector<int>& v, double fx0, double fx1, double fy) {
    int ax, ay, bx, by;
    picturePoint(v, fx0, fy, ax, ay);
    picturePoint(v, fx1, fy, bx, by);
    pointerTo(w, ax, ay);
    std::string actions = eval(w, "boardActions");
    button(w, 1, true);
    ASSERT_TRUE(uitest::waitFor([&] { return eval(w, "boardActions") != actions; }));
    for (int x = ax + 12; x <= bx; x += 12)
      pointerTo(w, x, ay);
    pointerTo(w, bx, by);
    actions = eval(w, "boardActions");
    button(w, 1, false);
    ASSERT_TRUE(uitest::waitFor([&] { return eval(w, "boardActions") != actions; }));
  }
  // Screen pixels near a colour (each channel within 40) along the row.
  int near(uifix::Window* w, const std::vector<int>& v, uint32_t rgb, double fy = 0.5) {
    int n = 0;
    for (double fx = 0.3; fx <= 0.7; fx += 0.02) {
      int x, y;
      picturePoint(v, fx, fy, x, y);
      const uint32_t p = rootPixel(w, x, y);
      bool close = true;
      for (int s = 0; s < 24; s += 8)
        close = close && std::abs(int((p >> s) & 0xFF) - int((rgb >> s) & 0xFF)) <= 40;
      n += close;
    }
    return n;
  }
  // The window's picture, to VX_SCREENSHOT_DIR when it names a folder.
  void screenshot(uifix::Window* w, const std::string& name) {
    const char* dir = std::getenv("VX_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    uitest::drain();
    GdkWindow* gw = gtk_widget_get_window(w->get_hwnd());
    GdkPixbuf* p =
        gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    ASSERT_TRUE(p);
    EXPECT_TRUE(gdk_pixbuf_save(p, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr,
                                nullptr));
    g_object_unref(p);
  }
  // A part of the window (screen coordinates), small, for people.
  void crop(uifix::Window* w, int x, int y, int width, int height, const std::string& name) {
    const char* dir = std::getenv("VX_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    uitest::drain();
    GdkWindow* gw = gtk_widget_get_window(w->get_hwnd());
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    GdkPixbuf* p = gdk_pixbuf_get_from_window(gw, x - ox, y - oy, width, height);
    ASSERT_TRUE(p);
    EXPECT_TRUE(gdk_pixbuf_save(p, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr,
                                nullptr));
    g_object_unref(p);
  }
  RefObj::Ptr<WhiteBoard::Painter> painter;
};

// The presenter's painter: the chosen colour draws, Undo takes the stroke
// back, Clear all clears, eraser and arrow are marked while chosen, Let
// others draw reaches the session and shows its state, and resting on a
// stroke names who drew it.
TEST_F(MeetingWhiteboardTools, TheChosenColourDrawsUndoTakesItBackAndEachToolShowsItsState) {
  RefObj::Ptr<WhiteBoard::Painter> p(new WhiteBoard::LocalPainter(3, 5, 1280, 720, 0xFFFFFFFF));
  p->release();
  p->setWidth(6);
  std::vector<int> v;
  uifix::Window* w = withPainter(p, v);
  ASSERT_TRUE(w);
  EXPECT_EQ("true", eval(w, "boardState", value("local")));
  EXPECT_FALSE(hidden(w, "#board-clear-all"));
  EXPECT_FALSE(hidden(w, "#board-let-draw"));
  // The first colour (red) is the chosen one at the start.
  EXPECT_EQ("swatch on", attr(w, "#board-colour-0", "class"));
  EXPECT_EQ(0xD01010u, p->color() & 0xFFFFFF);
  // Blue chosen: the painter draws blue, the swatch is marked.
  const uint32_t blue = 0x1A5FB4;
  ASSERT_TRUE(press(w, "#board-colour-1", [&] { return (p->color() & 0xFFFFFF) == blue; }));
  EXPECT_EQ("swatch on", attr(w, "#board-colour-1", "class"));
  EXPECT_EQ("swatch", attr(w, "#board-colour-0", "class"));
  EXPECT_EQ(uint32_t(WhiteBoard::Painter::TOOL_PEN), p->tool());
  EXPECT_EQ("Pen: Blue", attr(w, "#board-colour-1", "title"));
  stroke(w, v, 0.25, 0.75, 0.5);
  ASSERT_TRUE(uitest::waitFor([&] { return near(w, v, blue) > 10; })) << near(w, v, blue);
  EXPECT_EQ(0, near(w, v, blue, 0.6)) << "the pen's width only";
  screenshot(w, "meeting-whiteboard-tools");
  {
    const std::vector<int> tools = box(w, "#board-tools");
    int sx, sy;
    picturePoint(v, 0.2, 0.5, sx, sy);
    ASSERT_EQ(4u, tools.size());
    crop(w, sx, tools[1] - 6, tools[0] + tools[2] + 6 - sx, sy + 24 - (tools[1] - 6),
         "meeting-whiteboard-small");
  }

  // Resting on the stroke asks who drew it; the answer names Ann.
  int sx, sy;
  picturePoint(v, 0.5, 0.5, sx, sy);
  pointerTo(w, sx, sy);
  ASSERT_TRUE(uitest::waitFor([&] { return !eval(w, "askedPoint").empty(); }));
  const std::string asked = eval(w, "askedPoint");
  WhiteBoard::Painter::DrawInfo info;
  info.x = std::stoi(asked.substr(0, asked.find(',')));
  info.y = std::stoi(asked.substr(asked.find(',') + 1));
  info.owner = 7;
  info.distance = 2;
  fromSdk([&] { wiring->screenSharingDelegate->screenSharingWhiteboardDrawInfoReceived(info); });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#board-author"); }));
  EXPECT_EQ("Drawn by Ann", eval(w, "textOf", value("#board-author")));
  // Away from it, the name goes.
  pointerTo(w, sx, sy + 40);
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#board-author"); }));

  // Undo: the stroke is gone.
  ASSERT_TRUE(press(w, "#board-undo", [&] { return near(w, v, blue) == 0; }));
  EXPECT_EQ("Undone", eval(w, "noticeText"));
  // Another stroke, then Clear all: gone too.
  stroke(w, v, 0.25, 0.75, 0.5);
  ASSERT_TRUE(uitest::waitFor([&] { return near(w, v, blue) > 10; }));
  ASSERT_TRUE(press(w, "#board-clear-all", [&] { return near(w, v, blue) == 0; }));
  EXPECT_EQ("All drawings were cleared", eval(w, "noticeText"));

  // The eraser and the arrow: marked while chosen, chosen again back to
  // the pen.
  const struct {
    const char* button;
    uint32_t tool;
  } tools[] = {{"#board-eraser", WhiteBoard::Painter::TOOL_ERASER},
               {"#board-arrow", WhiteBoard::Painter::TOOL_ARROW}};
  for (const auto& t : tools) {
    SCOPED_TRACE(t.button);
    ASSERT_TRUE(press(w, t.button, [&] { return p->tool() == t.tool; }));
    EXPECT_EQ("tool on", attr(w, t.button, "class"));
    ASSERT_TRUE(press(w, t.button, [&] { return p->tool() == WhiteBoard::Painter::TOOL_PEN; }));
    EXPECT_EQ("tool", attr(w, t.button, "class"));
  }

  // Let others draw: asked of the session; the session's answer shows.
  ASSERT_TRUE(
      press(w, "#board-let-draw", [&] { return called("screen setRemoteWhiteboardAllowed 1"); }));
  EXPECT_EQ("tool", attr(w, "#board-let-draw", "class"));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingWhiteboardAllowed(true); });
  ASSERT_TRUE(uitest::waitFor([&] { return attr(w, "#board-let-draw", "class") == "tool on"; }));
  EXPECT_EQ("true", attr(w, "#board-let-draw", "aria-pressed"));
  EXPECT_EQ("Others may draw", eval(w, "textOf", value("#board-note")));
  ASSERT_TRUE(
      press(w, "#board-let-draw", [&] { return called("screen setRemoteWhiteboardAllowed 0"); }));
  // The painter gone: the tools go.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStopped(7); });
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#board-tools"); }));
  closeWindow(w);
}

// A viewer's painter: until the presenter lets the others draw, the tools
// are off and say why and a press draws nothing; let in, they work, and
// the presenter's own tools are never there.
TEST_F(MeetingWhiteboardTools, AViewerDrawsOnlyOnceThePresenterLetsOthersDraw) {
  RefObj::Ptr<WhiteBoard::Painter> p(new WhiteBoard::RemotePainter(3, 5, 1280, 720, 0x00000000));
  p->release();
  std::vector<int> v;
  uifix::Window* w = withPainter(p, v);
  ASSERT_TRUE(w);
  EXPECT_EQ("false", eval(w, "boardState", value("local")));
  EXPECT_TRUE(hidden(w, "#board-clear-all"));
  EXPECT_TRUE(hidden(w, "#board-let-draw"));
  const char* const controls[] = {"#board-colour-0", "#board-colour-5", "#board-eraser",
                                  "#board-arrow",    "#board-undo",     "#board-clear-mine",
                                  "#board-arrows"};
  for (const char* c : controls) {
    SCOPED_TRACE(c);
    EXPECT_EQ("", attr(w, c, "disabled"));
    EXPECT_EQ("The presenter has not let others draw", attr(w, c, "title"));
  }
  EXPECT_EQ("The presenter has not let others draw", eval(w, "textOf", value("#board-note")));
  screenshot(w, "meeting-whiteboard-viewer");
  // A press on the board reaches no painter.
  const std::string actions = eval(w, "boardActions");
  int ax, ay;
  picturePoint(v, 0.4, 0.4, ax, ay);
  pointerTo(w, ax, ay);
  button(w, 1, true);
  button(w, 1, false);
  settle(w);
  EXPECT_EQ(actions, eval(w, "boardActions"));
  // Let in: every tool on, with its own words; a press reaches the painter.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingWhiteboardAllowed(true); });
  ASSERT_TRUE(uitest::waitFor([&] { return attr(w, "#board-undo", "disabled") == "null"; }));
  for (const char* c : controls)
    EXPECT_EQ("null", attr(w, c, "disabled")) << c;
  EXPECT_EQ("Delete my arrow", attr(w, "#board-arrows", "title"));
  EXPECT_EQ("", eval(w, "textOf", value("#board-note")));
  stroke(w, v, 0.3, 0.6, 0.4);
  ASSERT_TRUE(press(w, "#board-clear-mine",
                    [&] { return eval(w, "noticeText") == "Your drawings were cleared"; }));
  ASSERT_TRUE(
      press(w, "#board-arrows", [&] { return eval(w, "noticeText") == "Your arrow was deleted"; }));
  // Stopped again: off again.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingWhiteboardAllowed(false); });
  EXPECT_TRUE(uitest::waitFor([&] { return attr(w, "#board-undo", "disabled") == ""; }));
  closeWindow(w);
}

} // namespace meetingscreentest
