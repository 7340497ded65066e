// The shared video-source registry and the engine bitmap's refill.

#include "UIEngine/SharedVideo.h"

#include "Mootline/Posting.h"
#include "UIEngine/EngineWindow.h"
#include "UIEngine/VideoControl.h"
#include "Utils/ThreadAnnotations.h"

#include <cairo.h>
#include <gdk/gdk.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace gool {

// Negative sides become 0, which leaves the bitmap without pixels. A non-shared one gets its
// zeroed buffer here, 921600 bytes for 640 x 360; a shared one waits for prepare_surface().
bitmap::bitmap(int width, int height, bool shared)
    : m_width(width < 0 ? 0 : width), m_height(height < 0 ? 0 : height), m_shared(shared) {
  if (!m_shared && has_pixels())
    m_own.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4u, 0);
}

bitmap::~bitmap() {
  if (!m_surface) return;
  cairo_surface_t* s = m_surface;
  // A surface made like the window's holds X resources of the GTK thread.
  if (m_similar && !sciter::engine::EngineWindow::onEngineThread()) {
    // The callback captures the surface and not the bitmap, which is gone by then. If posting
    // fails, the surface is destroyed on this thread instead.
    if (os::post_to_main_thread([s] { cairo_surface_destroy(s); })) return;
  }
  cairo_surface_destroy(s);
}

long bitmap::release() {
  // The count is taken from the atomic's own result, so exactly one caller sees 0 and deletes. The
  // local also keeps the return value usable after the delete.
  long left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

void bitmap::shared_video_source_request_update(sciter::shared_video_source_fill fill,
                                                void* param) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    m_fill = fill;
    m_param = param;
  }
  m_changes.fetch_add(1, std::memory_order_acq_rel);
}

bool bitmap::do_shared_video_source_update(int width, int height, void* pixels) {
  sciter::shared_video_source_fill fill;
  void* param;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    fill = m_fill;
    param = m_param;
    m_fill = nullptr;
    m_param = nullptr;
  }
  if (!fill) return false;
  const uint32_t id = m_sourceId >= 0xFFFFFFFEu ? 0 : m_sourceId;
  return fill(id, width, height, pixels, param);
}

namespace {
// A surface a fill can write: an image of width x height whose rows are
// width x 4 bytes, transparent black; like the window's when it can be
// (similar: true then).
cairo_surface_t* fillableSurface(GdkWindow* window, int width, int height, bool& similar) {
  similar = false;
  if (window) {
    cairo_surface_t* s =
        gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, width, height, 1);
    if (s && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE &&
        cairo_image_surface_get_stride(s) == width * 4 && cairo_image_surface_get_data(s)) {
      cairo_surface_flush(s);
      std::memset(cairo_image_surface_get_data(s), 0,
                  static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
      cairo_surface_mark_dirty(s);
      similar = true;
      return s;
    }
    if (s) cairo_surface_destroy(s);
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_stride(s) != width * 4) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}
} // namespace

cairo_surface_t* bitmap::prepare_surface(GdkWindow* similar, int width, int height) {
  if (m_shared && is_scalable() && width > 0 && height > 0)
    m_askW = std::max(m_askW, std::min(width, m_width)),
    m_askH = std::max(m_askH, std::min(height, m_height));
  const uint64_t changes = change_counter();
  if (m_surface && m_surfaceChanges == changes) return m_surface;
  m_surfaceChanges = changes;
  if (!has_pixels()) {
    // Nothing to draw; the fill still runs (and lets go of its frame).
    if (m_shared) do_shared_video_source_update(m_width, m_height, nullptr);
    return m_surface;
  }
  if (!m_shared) {
    // An opaque picture's fourth byte is not alpha (pushed 32-bit frames).
    if (!m_surface)
      m_surface = cairo_image_surface_create_for_data(
          m_own.data(), is_opaque() ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, m_width, m_height,
          m_width * 4);
    cairo_surface_mark_dirty(m_surface);
    return m_surface;
  }
  int w = m_width, h = m_height;
  if (is_scalable() && m_askW > 0 && m_askH > 0) w = m_askW, h = m_askH;
  // What this drawer asks counts for the next fill; a larger one asked by
  // another drawer after it adds to that.
  m_askW = m_askH = 0;
  if (is_scalable() && width > 0 && height > 0)
    m_askW = std::min(width, m_width), m_askH = std::min(height, m_height);
  cairo_surface_t* target = m_surface;
  bool targetSimilar = m_similar;
  const bool remake = !m_surface || cairo_image_surface_get_width(m_surface) != w ||
                      cairo_image_surface_get_height(m_surface) != h;
  if (remake) target = fillableSurface(similar, w, h, targetSimilar);
  if (target) cairo_surface_flush(target);
  unsigned char* px = target ? cairo_image_surface_get_data(target) : nullptr;
  const bool filled = do_shared_video_source_update(w, h, px);
  if (target) cairo_surface_mark_dirty(target);
  if (remake && target) {
    // A picture of the new size replaces the last one once there is one.
    if (filled || !m_surface) {
      if (m_surface) cairo_surface_destroy(m_surface);
      m_surface = target;
      m_similar = targetSimilar;
    } else {
      cairo_surface_destroy(target);
    }
  }
  return m_surface;
}

const uint8_t* bitmap::surface_pixels() const {
  return m_surface ? cairo_image_surface_get_data(m_surface) : nullptr;
}

} // namespace gool

namespace sciter {
namespace {

struct Registry {
  Utils::Mutex shared_video_sources_guard;
  // Each entry holds one reference to its bitmap. The 36 is a starting bucket count, not a limit.
  std::unordered_map<unsigned, tool::handle<gool::bitmap>>
      shared_video_sources VX_GUARDED_BY(shared_video_sources_guard){36};
};

Registry& registry() {
  // Built at the first call, so a static initializer elsewhere that registers a source before this
  // file's own have run still finds a working registry.
  static Registry r;
  return r;
}
// Made before main, as the producers may start early.
[[maybe_unused]] Registry& g_registryEarly = registry();

} // namespace

bool shared_video_source_create(unsigned id, int width, int height) {
  if (width < 0 || height < 0 || width > kMaxSharedVideoSide || height > kMaxSharedVideoSide)
    return false;
  Registry& r = registry();
  Utils::LockGuard<Utils::Mutex> lock(r.shared_video_sources_guard);
  if (r.shared_video_sources.count(id)) return false;
  auto* b = new gool::bitmap(width, height, true);
  b->set_source_id(id);
  tool::handle<gool::bitmap> h(b);
  b->release(); // the handle holds the one reference
  r.shared_video_sources.emplace(id, std::move(h));
  return true;
}

void shared_video_source_request_update(unsigned id, shared_video_source_fill fill, void* param) {
  tool::handle<gool::bitmap> b;
  if (!shared_video_source_find(id, b)) return;
  b->shared_video_source_request_update(fill, param);
  // Waiting for the elements' next step (up to 32 ms, and more when the GTK
  // thread is late) let the next picture replace this one undrawn. The wake
  // carries the id only: a source destroyed meanwhile is not kept for it,
  // and an element gone meanwhile is simply not found.
  if (b->claim_wake())
    os::post_to_main_thread([id] { html::behavior::zero_video_ctl::source_changed(id); });
}

bool shared_video_source_find(unsigned id, tool::handle<gool::bitmap>& out) {
  Registry& r = registry();
  Utils::LockGuard<Utils::Mutex> lock(r.shared_video_sources_guard);
  auto it = r.shared_video_sources.find(id);
  if (it == r.shared_video_sources.end()) return false;
  out = it->second;
  return true;
}

bool shared_video_source_set_opaque(unsigned id, bool opaque) {
  tool::handle<gool::bitmap> b;
  if (!shared_video_source_find(id, b)) return false;
  b->set_opaque(opaque);
  return true;
}

bool shared_video_source_set_scalable(unsigned id, bool scalable) {
  tool::handle<gool::bitmap> b;
  if (!shared_video_source_find(id, b)) return false;
  b->set_scalable(scalable);
  return true;
}

bool shared_video_fill_i420(const uint8_t* y, int strideY, const uint8_t* u, int strideU,
                            const uint8_t* v, int strideV, int frameWidth, int frameHeight,
                            int width, int height, void* pixels, std::vector<uint8_t>& scratch) {
  const int chromaWidth = (frameWidth + 1) / 2;
  if (!y || !u || !v || !pixels || width <= 0 || height <= 0 || width > frameWidth ||
      height > frameHeight || strideY < frameWidth || strideU < chromaWidth ||
      strideV < chromaWidth)
    return false;
  auto* out = static_cast<uint8_t*>(pixels);
  if (width == frameWidth && height == frameHeight)
    return libyuv::I420ToARGB(y, strideY, u, strideU, v, strideV, out, width * 4, width, height) ==
           0;
  // Scaled first: the conversion then writes the small picture only.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t lumaSize = static_cast<size_t>(width) * height;
  const size_t chromaSize = static_cast<size_t>(cw) * ch;
  scratch.resize(lumaSize + 2 * chromaSize);
  uint8_t* sy = scratch.data();
  uint8_t* su = sy + lumaSize;
  uint8_t* sv = su + chromaSize;
  if (libyuv::I420Scale(y, strideY, u, strideU, v, strideV, frameWidth, frameHeight, sy, width, su,
                        cw, sv, cw, width, height, libyuv::kFilterBox) != 0)
    return false;
  return libyuv::I420ToARGB(sy, width, su, cw, sv, cw, out, width * 4, width, height) == 0;
}

bool shared_video_source_destroy(unsigned id) {
  tool::handle<gool::bitmap> dropped; // released after the lock
  Registry& r = registry();
  Utils::LockGuard<Utils::Mutex> lock(r.shared_video_sources_guard);
  auto it = r.shared_video_sources.find(id);
  if (it == r.shared_video_sources.end()) return false;
  dropped = std::move(it->second);
  r.shared_video_sources.erase(it);
  return true;
}

} // namespace sciter
