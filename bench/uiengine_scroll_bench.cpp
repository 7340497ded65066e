// A meeting-like document in the UI engine (500 chat lines in a scroll
// container, 200 attendees in another) against a GtkTextView holding the
// same 500 lines, in the same run on a private Xvfb:
// - one wheel step over the chat: the engine's wheel path (layout when one
//   is due) and a repaint of the whole window, against moving the text
//   view's adjustment by the same step and repainting its window;
// - one chat line appended with the view kept at its newest line: the
//   script's append, the engine's layout and a repaint, against inserting
//   the line at the buffer's end, scrolling to it and repainting.
// Each repaint draws the window into an image surface of its size. p50 and
// p95 over 200 wheel steps and 100 appends, in milliseconds; targets: p95 at
// most 8 ms and at most twice the text view's. The engine's layouts during
// the wheel steps are counted too (target: none).

#include "UIEngine/Engine.h"
#include "UIEngine/EngineWindow.h"
#include "UIValue/Value.h"
#include "support/Xvfb.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

const int kChatLines = 500;
const int kAttendees = 200;
const int kWheelSteps = 200;
const int kAppends = 100;
const int kWidth = 1024, kHeight = 720;

std::string chatText(int i) {
  return "Attendee " + std::to_string(i % kAttendees) + ": message " + std::to_string(i) +
         " about the agenda, the slides and the next call";
}

std::string meetingDocument() {
  std::string html = R"(<html><head><style>
html, body { margin: 0; padding: 0; font-family: sans-serif; font-size: 13px; }
#bar { height: 40px; background-color: #203040; color: #ffffff; }
#attendees { float: left; width: 240px; height: 640px; overflow: auto; }
.attendee { height: 22px; line-height: 22px; padding: 0 8px; }
.attendee span { color: #607080; }
#chat { margin-left: 250px; height: 600px; overflow: auto; }
.msg { padding: 2px 8px; }
.msg b { color: #204080; }
#compose { height: 40px; margin-left: 250px; background-color: #e9edf2; }
</style><script>
var chat = document.getElementById('chat');
function append(text) {
  var d = document.createElement('div');
  d.setAttribute('class', 'msg');
  d.textContent = text;
  chat.appendChild(d);
  return true;
}
chat.scrollTop = 1000000;
</script></head><body><div id="bar">Meeting</div><div id="attendees">)";
  for (int i = 0; i < kAttendees; ++i)
    html += "<div class=\"attendee\">Attendee " + std::to_string(i) + " <span>(guest)</span></div>";
  html += "</div><div id=\"chat\">";
  for (int i = 0; i < kChatLines; ++i)
    html += "<div class=\"msg\"><b>" + std::to_string(i % kAttendees) + "</b> " + chatText(i) +
            "</div>";
  html += "</div><div id=\"compose\"></div></body></html>";
  return html;
}

struct Stats {
  double p50 = 0, p95 = 0;
};
Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Stats s;
  s.p50 = ms[ms.size() / 2];
  s.p95 = ms[std::min(ms.size() - 1, static_cast<size_t>(std::ceil(ms.size() * 0.95)) - 1)];
  return s;
}

template <class F> double timedMs(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void drainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The engine's window: its document drawn as GTK's draw signal does.
struct EngineSide {
  GtkWidget* hwnd = nullptr;
  sciter::engine::EngineWindow* w = nullptr;
  cairo_surface_t* surface = nullptr;

  EngineSide() {
    UIRect frame{0, 0, kWidth, kHeight};
    hwnd = SciterCreateWindow(WindowTitlebar | WindowResizable, &frame, nullptr, nullptr, nullptr);
    SciterSetOption(hwnd, OptionTrustedDocument, reinterpret_cast<uintptr_t>(u"this://bench/"));
    const std::string doc = meetingDocument();
    SciterLoadHtml(hwnd, reinterpret_cast<const uint8_t*>(doc.data()),
                   static_cast<uint32_t>(doc.size()), u"this://bench/");
    gtk_widget_show(hwnd);
    w = sciter::engine::EngineWindow::of(hwnd);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    for (int i = 0; i < 50 && !gtk_widget_get_mapped(hwnd); ++i) {
      g_usleep(20000);
      drainLoop();
    }
    drainLoop();
    paint();
  }
  ~EngineSide() {
    cairo_surface_destroy(surface);
    SciterDestroyWindow(hwnd);
    drainLoop();
  }
  void paint() {
    cairo_t* cr = cairo_create(surface);
    w->onDraw(cr);
    cairo_destroy(cr);
  }
  void wheel(double dy) {
    w->onPointer("wheel", kWidth / 2, 300, kWidth / 2, 300, 0, 0, dy);
    paint();
  }
  void append(int i) {
    sciter::value text(std::u16string(u"late line ") +
                       std::u16string(std::to_string(i).begin(), std::to_string(i).end()));
    sciter::value r;
    SciterCall(hwnd, "append", 1, &text, &r);
    paint();
  }
};

// The toolkit's own: a text view in a scrolled window with the same lines.
struct TextViewSide {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  GtkAdjustment* adj = nullptr;
  cairo_surface_t* surface = nullptr;

  TextViewSide() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    std::string all;
    for (int i = 0; i < kChatLines; ++i)
      all += std::to_string(i % kAttendees) + " " + chatText(i) + "\n";
    gtk_text_buffer_set_text(buf, all.c_str(), -1);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_container_add(GTK_CONTAINER(window), scrolled);
    gtk_widget_show_all(window);
    adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    for (int i = 0; i < 50 && !gtk_widget_get_mapped(window); ++i) {
      g_usleep(20000);
      drainLoop();
    }
    drainLoop();
    paint();
  }
  ~TextViewSide() {
    cairo_surface_destroy(surface);
    gtk_widget_destroy(window);
    drainLoop();
  }
  void paint() {
    // What the frame clock's layout phase does, then the draw (the text
    // view validates its layout where it shows while drawing).
    GtkAllocation a;
    gtk_widget_get_allocation(window, &a);
    gtk_widget_size_allocate(window, &a);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
  }
  void wheel(double dy) {
    const double page = gtk_adjustment_get_page_size(adj);
    const double step = std::pow(page, 2.0 / 3.0) * dy;
    gtk_adjustment_set_value(adj, gtk_adjustment_get_value(adj) + step);
    paint();
  }
  void append(int i) {
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buf, &end);
    const std::string line = "late line " + std::to_string(i) + "\n";
    gtk_text_buffer_insert(buf, &end, line.c_str(), -1);
    gtk_text_buffer_get_end_iter(buf, &end);
    gtk_text_view_scroll_to_iter(GTK_TEXT_VIEW(view), &end, 0, FALSE, 0, 0);
    paint();
  }
};

} // namespace

int main() {
  testsupport::Xvfb xvfb;
  xvfb.start();
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  gtk_init(nullptr, nullptr);

  std::vector<double> engineWheel, engineAppend, textWheel, textAppend;
  unsigned wheelLayouts = 0;
  {
    EngineSide engine;
    TextViewSide text;
    // Up from the newest line and back, as a reader does; the two sides
    // interleaved so that the machine's load weighs on both alike.
    for (int i = 0; i < kWheelSteps; ++i) {
      const double dy = (i / 50) % 2 ? 1 : -1;
      const unsigned before = engine.w->layouts();
      engineWheel.push_back(timedMs([&] { engine.wheel(dy); }));
      wheelLayouts += engine.w->layouts() - before;
      textWheel.push_back(timedMs([&] { text.wheel(dy); }));
      drainLoop();
    }
    // Back at the end, where new lines keep it.
    engine.w->onKey(GDK_KEY_End, true, 0);
    for (int i = 0; i < kAppends; ++i) {
      engineAppend.push_back(timedMs([&] { engine.append(i); }));
      textAppend.push_back(timedMs([&] { text.append(i); }));
      drainLoop();
    }
  }
  const Stats ew = stats(engineWheel), ea = stats(engineAppend);
  const Stats tw = stats(textWheel), ta = stats(textAppend);
  std::printf("%-34s %9s %9s %9s %9s\n", "meeting document (ms)", "p50", "p95", "GtkTV p95",
              "ratio");
  std::printf("%-34s %9.2f %9.2f %9.2f %9.2f\n", "wheel step + repaint", ew.p50, ew.p95, tw.p95,
              tw.p95 > 0 ? ew.p95 / tw.p95 : 0.0);
  std::printf("%-34s %9.2f %9.2f %9.2f %9.2f\n", "chat line appended + repaint", ea.p50, ea.p95,
              ta.p95, ta.p95 > 0 ? ea.p95 / ta.p95 : 0.0);
  std::printf("GtkTextView p50: wheel %.2f, append %.2f\n", tw.p50, ta.p50);
  std::printf("engine layouts during %d wheel steps: %u (target 0); targets: p95 <= 8 ms, "
              "ratio <= 2\n",
              kWheelSteps, wheelLayouts);
  return 0;
}
