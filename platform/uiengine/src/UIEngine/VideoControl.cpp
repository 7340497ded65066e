// The engine's video element control and its "video" behaviour.

#include "UIEngine/VideoControl.h"

#include "Mootline/Posting.h"
#include "UIEngine/EngineWindow.h"
#include "Utils/ThreadAnnotations.h"

#include <cairo.h>
#include <glib.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace html {
namespace behavior {

namespace {
unsigned g_stepMs = 32;
// The controls whose animation runs (GTK thread): those a changed shared
// source wakes. A control is in it while its step's timeout holds a
// reference to it.
std::vector<zero_video_ctl*>& animated() {
  static std::vector<zero_video_ctl*> controls;
  return controls;
}
} // namespace

zero_video_ctl::zero_video_ctl() = default;

// The element was referenced in attached(). The posted function captures the element alone,
// because this object is gone when it runs; if posting fails, the reference is given back right
// here.
zero_video_ctl::~zero_video_ctl() {
  HELEMENT he = m_element;
  m_element = nullptr;
  if (!he) return;
  // The element's tree belongs to the GTK thread.
  if (!sciter::engine::EngineWindow::onEngineThread() &&
      os::post_to_main_thread([he] { he->release(); }))
    return;
  he->release();
}

long zero_video_ctl::add_ref() {
  // Relaxed is enough for counting up, as the caller already holds a reference. Counting down
  // needs acquire and release, so that the thread that deletes sees what the others wrote.
  return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

long zero_video_ctl::release() {
  long left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

bool zero_video_ctl::get_interface(const char* name, aux::iasset** out) {
  if (!name || !out) return false;
  if (std::strcmp(name, "video_destination") == 0 ||
      std::strcmp(name, "fragmented_video_destination") == 0) {
    // The reference is for the caller, who has to release it. For an unknown name *out is left
    // untouched.
    add_ref();
    *out = this;
    return true;
  }
  return false;
}

zero_video_ctl* zero_video_ctl::of(HELEMENT he) {
  if (!he) return nullptr;
  for (sciter::event_handler* h : he->handlers)
    if (auto* c = dynamic_cast<zero_video_ctl*>(h)) return c;
  return nullptr;
}

void zero_video_ctl::attached(HELEMENT he) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    if (!m_element) {
      he->addRef();
      m_element = he;
    }
    m_attached.store(true, std::memory_order_release);
  }
  if (he->window && !m_view) {
    m_view = he->window;
    m_view->addVideo(this);
  }
  // The bind requests: first without, then with the destination.
  UIEvent ev;
  ev.code = sciter::VIDEO_BIND_RQ;
  ev.reason = 0;
  bool handled = false;
  SciterSendEvent(he, ev, &handled);
  ev.reason = reinterpret_cast<uintptr_t>(static_cast<sciter::video_destination*>(this));
  SciterSendEvent(he, ev, &handled);
}

void zero_video_ctl::detached(HELEMENT he) {
  (void)he;
  if (m_view) m_view->removeVideo(this);
  m_view = nullptr;
  m_covers = m_painted = false;
  stopAnimation();
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    m_attached.store(false, std::memory_order_release);
  }
  release(); // the element's reference
}

bool zero_video_ctl::on_event(HELEMENT he, HELEMENT target, unsigned code, uintptr_t) {
  // Events of elements inside this one are not its own.
  if (target != he) return false;
  if (code == sciter::VIDEO_STARTED) {
    // Without an attached element no timer is started, as step() never ends one by itself.
    if (is_alive()) startAnimation();
  } else if (code == sciter::VIDEO_STOPPED) {
    stopAnimation();
  }
  return false;
}

void zero_video_ctl::post(unsigned code, uintptr_t reason) {
  // After detached() m_element is still set, so the flag is what stops events then; they are
  // dropped silently.
  if (!m_attached.load(std::memory_order_acquire) || !m_element) return;
  UIEvent ev;
  ev.code = code;
  ev.reason = reason;
  SciterPostEvent(m_element, ev);
}

void zero_video_ctl::on_start_streaming() {
  // A control just created and a stopped one both count as not streaming. A start while streaming,
  // for instance with a new frame size, posts no second VIDEO_STARTED.
  if (streaming(state())) return;
  m_state.store(StateStreaming, std::memory_order_release);
  post(sciter::VIDEO_STARTED, 0);
}

void zero_video_ctl::on_stop_streaming(bool reason) {
  // A control that never streamed keeps its created state and posts nothing.
  if (!streaming(state())) return;
  post(sciter::VIDEO_STOPPED, reason ? 1 : 0);
  m_state.store(StateStopped, std::memory_order_release);
}

bool zero_video_ctl::start_streaming(unsigned id) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  m_boundId.store(id, std::memory_order_release);
  on_start_streaming();
  return true;
}

bool zero_video_ctl::start_streaming(int width, int height, int color_space,
                                     sciter::video_destination*) {
  if (width <= 0 || height <= 0 || width > sciter::kMaxSharedVideoSide ||
      height > sciter::kMaxSharedVideoSide ||
      (color_space != sciter::COLOR_SPACE_I420 && color_space != sciter::COLOR_SPACE_RGB32))
    return false;
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  m_boundId.store(kUnbound, std::memory_order_release);
  auto* b = new gool::bitmap(width, height, false);
  // Screen captures leave the fourth byte as the X server gives it (often
  // 0): 32-bit frames are pictures without transparency.
  if (color_space == sciter::COLOR_SPACE_RGB32) b->set_opaque(true);
  m_frame = b;
  b->release();
  m_colorSpace = color_space;
  on_start_streaming();
  return true;
}

bool zero_video_ctl::stop_streaming() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  m_frame.clear();
  m_colorSpace = sciter::COLOR_SPACE_UNKNOWN;
  m_boundId.store(kUnbound, std::memory_order_release);
  on_stop_streaming(true);
  return true;
}

bool zero_video_ctl::render_frame(const uint8_t* data, unsigned size) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  if (!data || !m_frame) return false;
  const uint64_t w = static_cast<uint64_t>(m_frame->width());
  const uint64_t h = static_cast<uint64_t>(m_frame->height());
  uint8_t* dst = m_frame->own_pixels();
  if (!dst) return false;
  if (m_colorSpace == sciter::COLOR_SPACE_RGB32) {
    if (size < w * h * 4) return false;
    std::memcpy(dst, data, w * h * 4);
  } else if (m_colorSpace == sciter::COLOR_SPACE_I420) {
    const uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (size < w * h + 2 * cw * ch) return false;
    const uint8_t* u = data + w * h;
    const uint8_t* v = u + cw * ch;
    libyuv::I420ToARGB(data, static_cast<int>(w), u, static_cast<int>(cw), v, static_cast<int>(cw),
                       dst, static_cast<int>(w * 4), static_cast<int>(w), static_cast<int>(h));
  } else {
    return false;
  }
  m_frame->touch();
  return true;
}

bool zero_video_ctl::render_frame_part(const uint8_t* data, unsigned size, int x, int y, int width,
                                       int height) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  if (!data || !m_frame || m_colorSpace != sciter::COLOR_SPACE_RGB32) return false;
  const int64_t fw = m_frame->width(), fh = m_frame->height();
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + static_cast<int64_t>(width) > fw ||
      y + static_cast<int64_t>(height) > fh)
    return false;
  if (size < static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) return false;
  uint8_t* dst = m_frame->own_pixels();
  for (int r = 0; r < height; ++r)
    std::memcpy(dst + ((y + r) * fw + x) * 4, data + static_cast<size_t>(r) * width * 4,
                static_cast<size_t>(width) * 4);
  m_frame->touch();
  return true;
}

unsigned zero_video_ctl::step() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  const uint32_t bound = bound_id();
  tool::handle<gool::bitmap> b;
  if (bound != kUnbound) {
    sciter::shared_video_source_find(bound == 0xFFFFFFFEu ? 0 : bound, b);
  } else {
    b = m_frame;
  }
  if (b && b->change_counter() != m_lastSeen) {
    m_lastSeen = b->change_counter();
    // A new picture of the size last drawn lands where that one did: the
    // rest of the box (the bars beside a fitted picture) stays as it is.
    sciter::engine::EngineWindow* w = m_element ? m_element->window : nullptr;
    if (w && m_painted && b->width() == m_paintedW && b->height() == m_paintedH &&
        m_drawnLayout == w->layouts())
      w->refreshArea(m_coverX, m_coverY, m_coverW, m_coverH);
    else
      refresh();
  }
  // Neither a shared source nor a pushed picture ever ends as a movie does.
  return g_stepMs;
}

void zero_video_ctl::source_changed(uint32_t id) {
  tool::handle<gool::bitmap> b;
  if (sciter::shared_video_source_find(id, b)) b->wake_taken();
  // The step compares the counter and queues the redraw: what a wake does
  // is what the step would have done at its time. Nothing it calls starts
  // or stops an animation; the list is walked by index all the same.
  std::vector<zero_video_ctl*>& controls = animated();
  for (size_t i = 0; i < controls.size(); ++i) {
    const uint32_t bound = controls[i]->bound_id();
    if (bound != kUnbound && (bound == 0xFFFFFFFEu ? 0 : bound) == id) controls[i]->step();
  }
}

unsigned zero_video_ctl::set_step_ms(unsigned ms) {
  const unsigned before = g_stepMs;
  g_stepMs = ms ? ms : 1;
  return before;
}

tool::handle<gool::bitmap> zero_video_ctl::provide_fore_image() {
  const uint32_t bound = bound_id();
  if (bound != kUnbound) {
    tool::handle<gool::bitmap> b;
    if (sciter::shared_video_source_find(bound, b)) return b;
  }
  return m_frame;
}

void zero_video_ctl::get_movie_normal_size(int& width, int& height) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  width = height = 0;
  const uint32_t bound = bound_id();
  tool::handle<gool::bitmap> b;
  if (bound != kUnbound) {
    if (!sciter::shared_video_source_find(bound, b)) return;
  } else {
    b = m_frame;
  }
  if (b) width = b->width(), height = b->height();
}

bool zero_video_ctl::draw_foreground(cairo_t* cr, GdkWindow* similar, int x, int y, int width,
                                     int height) {
  m_covers = m_painted = false;
  if (width <= 0 || height <= 0) return false;
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  tool::handle<gool::bitmap> img = provide_fore_image();
  if (!img || !img->has_pixels()) {
    if (img) img->prepare_surface(similar); // a pending fill still runs (on no pixels)
    return false;
  }
  const double iw = img->width(), ih = img->height();
  const double scale = std::min(width / iw, height / ih);
  const double dw = iw * scale, dh = ih * scale;
  const double dx = x + (width - dw) / 2, dy = y + (height - dh) / 2;
  // The pixels the fitted picture reaches more than half of: painted edge
  // to edge, so that an opaque one leaves nothing below showing through
  // (and need not have it painted); never past the box.
  const int left = std::max(x, static_cast<int>(std::lround(dx)));
  const int top = std::max(y, static_cast<int>(std::lround(dy)));
  const int right = std::min(x + width, static_cast<int>(std::lround(dx + dw)));
  const int bottom = std::min(y + height, static_cast<int>(std::lround(dy + dh)));
  if (right <= left || bottom <= top) return false;
  // A scalable source's pixels come at the size painted.
  cairo_surface_t* s = img->prepare_surface(similar, right - left, bottom - top);
  if (!s) return false;
  const int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
  // The picture's box filled with the picture, placed and scaled by its
  // pattern's matrix: the context's own state (clip, transformation) stays
  // as it is, so nothing is saved and restored. A save nested in the
  // toolkit's allocates a state, and a clip its region, at every frame.
  // Only the source changes, and it is given back.
  cairo_pattern_t* before = cairo_pattern_reference(cairo_get_source(cr));
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_t* picture = cairo_get_source(cr);
  cairo_matrix_t toPicture; // user space to the picture's pixels
  bool oneToOne;
  if (sw == img->width() && sh == img->height()) {
    // At its own size: fitted as it is.
    cairo_matrix_init(&toPicture, 1 / scale, 0, 0, 1 / scale, -dx / scale, -dy / scale);
    oneToOne = std::fabs(scale - 1.0) < 1e-9;
  } else {
    // Made at a size painted: onto the pixels painted.
    const double sx = static_cast<double>(sw) / (right - left);
    const double sy = static_cast<double>(sh) / (bottom - top);
    cairo_matrix_init(&toPicture, sx, 0, 0, sy, -left * sx, -top * sy);
    oneToOne = sw == right - left && sh == bottom - top;
  }
  cairo_pattern_set_matrix(picture, &toPicture);
  cairo_pattern_set_filter(picture, oneToOne ? CAIRO_FILTER_FAST : CAIRO_FILTER_BILINEAR);
  // Past the picture's last pixel (up to half a pixel at a rounded edge)
  // its edge goes on: transparent there, the filter would fade the edge.
  // A picture laid on the pixels exactly needs none (and is copied fast).
  const bool exact = oneToOne && sw == right - left && sh == bottom - top &&
                     (sw != img->width() || (dx == left && dy == top));
  if (!exact) cairo_pattern_set_extend(picture, CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_fill(cr);
  cairo_set_source(cr, before);
  cairo_pattern_destroy(before);
  m_painted = true;
  m_paintedW = img->width(), m_paintedH = img->height();
  m_covers = img->is_opaque();
  m_coverX = left, m_coverY = top, m_coverW = right - left, m_coverH = bottom - top;
  return m_covers;
}

bool zero_video_ctl::opaque_cover(int& x, int& y, int& width, int& height) const {
  // Once streaming has stopped, the cover of the last draw no longer counts. On false the
  // arguments are left as they were.
  if (!m_covers || !streaming(state())) return false;
  x = m_coverX, y = m_coverY, width = m_coverW, height = m_coverH;
  return true;
}

void zero_video_ctl::refresh() {
  // The element may be in no window; then there is nothing to redraw.
  if (m_element && m_element->window) m_element->window->refreshElement(m_element);
}

namespace {
gboolean onStep(gpointer p) {
  auto* c = static_cast<zero_video_ctl*>(p);
  return c->step() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}
void forgetAnimated(zero_video_ctl* c) {
  std::vector<zero_video_ctl*>& controls = animated();
  controls.erase(std::remove(controls.begin(), controls.end(), c), controls.end());
}
void onStepGone(gpointer p) {
  auto* c = static_cast<zero_video_ctl*>(p);
  forgetAnimated(c); // however the timeout went, before its reference
  c->release();
}
} // namespace

void zero_video_ctl::startAnimation() {
  if (m_timer) return;
  add_ref();
  // At the posted calls' priority, below the redraw's: with many videos on
  // a slow machine a draw outlasts the period, a step is then due at every
  // turn, and a step above them would hold the posted calls (the streams'
  // first pictures, the session's events) for as long as the videos run.
  m_timer = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, g_stepMs, onStep, this, onStepGone);
  animated().push_back(this);
}

void zero_video_ctl::stopAnimation() {
  if (!m_timer) return;
  const unsigned t = m_timer;
  m_timer = 0;
  forgetAnimated(this);
  g_source_remove(t);
}

} // namespace behavior
} // namespace html

namespace sciter {

const char* video_event_name(unsigned code) {
  switch (code) {
  case VIDEO_CURSOR_POSITION:
    return "cursorposition";
  case VIDEO_CURSOR_IMAGE:
    return "cursorimage";
  default:
    return nullptr;
  }
}

bool post_video_event(HELEMENT he, unsigned code, const value& data) {
  UIEvent ev;
  ev.code = code;
  // Codes other than the two cursor ones go out with a null name.
  ev.name = video_event_name(code);
  ev.data = &data;
  return SciterPostEvent(he, ev);
}

video_factory::video_factory() : behavior_factory("video") {}

event_handler* video_factory::create(HELEMENT) {
  // The new control's first reference is the element's; detached() gives it back.
  return new html::behavior::zero_video_ctl;
}

video_factory video_instance;

} // namespace sciter
