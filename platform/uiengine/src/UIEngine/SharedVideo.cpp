// The shared video-source registry and the engine bitmap's refill.

#include "UIEngine/SharedVideo.h"

#include "Mootline/Posting.h"
#include "UIEngine/EngineWindow.h"
#include "UIEngine/VideoControl.h"
#include "Utils/ThreadAnnotations.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <cstring>
#include <unordered_map>

namespace gool {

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
    if (os::post_to_main_thread([s] { cairo_surface_destroy(s); })) return;
  }
  cairo_surface_destroy(s);
}

long bitmap::release() {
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

cairo_surface_t* bitmap::prepare_surface(GdkWindow* similar) {
  const uint64_t changes = change_counter();
  if (m_surface && m_surfaceChanges == changes) return m_surface;
  const bool first = !m_surface;
  m_surfaceChanges = changes;
  if (first && has_pixels()) {
    if (m_shared) {
      if (similar) {
        cairo_surface_t* s = gdk_window_create_similar_image_surface(similar, CAIRO_FORMAT_ARGB32,
                                                                     m_width, m_height, 1);
        // The fills write rows of width x 4 bytes: only such a surface will do.
        if (s && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
            cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE &&
            cairo_image_surface_get_stride(s) == m_width * 4 && cairo_image_surface_get_data(s)) {
          m_surface = s;
          m_similar = true;
          cairo_surface_flush(s);
          std::memset(cairo_image_surface_get_data(s), 0,
                      static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4u);
          cairo_surface_mark_dirty(s);
        } else if (s) {
          cairo_surface_destroy(s);
        }
      }
      if (!m_surface) {
        m_own.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4u, 0);
        m_surface = cairo_image_surface_create_for_data(m_own.data(), CAIRO_FORMAT_ARGB32, m_width,
                                                        m_height, m_width * 4);
      }
    } else {
      // An opaque picture's fourth byte is not alpha (pushed 32-bit frames).
      m_surface = cairo_image_surface_create_for_data(
          m_own.data(), is_opaque() ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, m_width, m_height,
          m_width * 4);
    }
  }
  if (m_shared) {
    if (m_surface) cairo_surface_flush(m_surface);
    unsigned char* px = m_surface ? cairo_image_surface_get_data(m_surface) : nullptr;
    do_shared_video_source_update(m_width, m_height, px);
  }
  if (m_surface) cairo_surface_mark_dirty(m_surface);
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
  std::unordered_map<unsigned, tool::handle<gool::bitmap>>
      shared_video_sources VX_GUARDED_BY(shared_video_sources_guard){36};
};

Registry& registry() {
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
