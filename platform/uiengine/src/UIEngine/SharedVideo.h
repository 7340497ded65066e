#pragma once

// Shared video sources: bitmaps that native producers register under a
// 32-bit source id and video elements draw. A producer asks for a refill of
// its bitmap with a fill callback; the refill runs later, on the GTK main
// thread, when a drawer next prepares the bitmap, and only the newest
// request runs. So a frame is copied once, straight into the drawn pixels,
// and only when somebody draws it.
//
// The registry functions may be called from any thread. A bitmap's pixels
// are made on the GTK thread at its first draw (an image surface similar to
// the window's, 32-bit premultiplied ARGB, stride width x 4) and kept while
// its size holds.

#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;
typedef struct _GdkWindow GdkWindow;

namespace tool {

// A counted reference to an object with add_ref() and release().
template <class T> class handle {
public:
  handle() = default;
  handle(T* p) : m_p(p) {
    if (m_p) m_p->add_ref();
  }
  handle(const handle& o) : handle(o.m_p) {}
  handle(handle&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  ~handle() {
    if (m_p) m_p->release();
  }
  handle& operator=(const handle& o) {
    handle(o).swap(*this);
    return *this;
  }
  handle& operator=(handle&& o) noexcept {
    handle(std::move(o)).swap(*this);
    return *this;
  }
  void swap(handle& o) noexcept { std::swap(m_p, o.m_p); }
  T* ptr() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool is_null() const { return m_p == nullptr; }
  void clear() { handle().swap(*this); }

private:
  T* m_p = nullptr;
};

} // namespace tool

namespace sciter {
// Writes the newest frame into pixels (width x height, stride width x 4,
// premultiplied ARGB words); writes nothing when the size is not its
// frame's or pixels is null. True when it wrote one.
typedef bool (*shared_video_source_fill)(unsigned id, int width, int height, void* pixels,
                                         void* param);
} // namespace sciter

namespace gool {

typedef uint32_t argb;

class bitmap {
public:
  static constexpr uint32_t kNoSource = 0xFFFFFFFFu;

  // A bitmap of width x height transparent black pixels. Shared sources
  // make their pixels at the first draw; others own a buffer from the start.
  bitmap(int width, int height, bool shared);
  virtual ~bitmap();
  bitmap(const bitmap&) = delete;
  bitmap& operator=(const bitmap&) = delete;

  // Starts with one reference, its creator's.
  long add_ref() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
  long release();

  int width() const { return m_width; }
  int height() const { return m_height; }
  bool has_pixels() const { return m_width > 0 && m_height > 0; }

  uint32_t source_id() const { return m_sourceId; }
  void set_source_id(uint32_t id) { m_sourceId = id; }
  bool is_shared_source() const { return m_shared; }
  // The producer's word that every pixel it fills is opaque (alpha 255): a
  // drawer may then leave out what the picture covers.
  bool is_opaque() const { return m_opaque.load(std::memory_order_acquire); }
  void set_opaque(bool on) { m_opaque.store(on, std::memory_order_release); }
  // The producer's word that its fill also writes any smaller size it is
  // asked for, its frame scaled down to it: the pixels are then made at
  // the size the picture is drawn at (a small tile converts a small
  // picture, not the camera's whole frame).
  bool is_scalable() const { return m_scalable.load(std::memory_order_acquire); }
  void set_scalable(bool on) { m_scalable.store(on, std::memory_order_release); }
  uint64_t change_counter() const { return m_changes.load(std::memory_order_acquire); }
  // Marks the pixels changed (the ordinary, non-shared path).
  void touch() { m_changes.fetch_add(1, std::memory_order_acq_rel); }
  // The wake of the elements that show a shared source: true for the one
  // caller that is to post it (none was pending), so a source has at most one
  // wake waiting for the GTK thread however many pictures come before it
  // runs. Any thread.
  bool claim_wake() { return !m_wakePending.exchange(true, std::memory_order_acq_rel); }
  // The wake runs (GTK thread), before it reads the change counter: a change
  // counted after this posts a wake of its own.
  void wake_taken() { m_wakePending.exchange(false, std::memory_order_acq_rel); }

  // Records the fill to run at the next preparation (replacing a pending
  // one) and counts a change. Any thread.
  virtual void shared_video_source_request_update(sciter::shared_video_source_fill fill,
                                                  void* param);
  // Takes the pending fill and runs it on pixels (outside the bitmap's
  // lock); false when none was pending.
  virtual bool do_shared_video_source_update(int width, int height, void* pixels);

  // Own buffer of a non-shared bitmap (null for shared ones and empty
  // bitmaps); its writers hold the lock of whoever draws the bitmap.
  uint8_t* own_pixels() { return m_own.empty() ? nullptr : m_own.data(); }

  // The drawing surface, made or refilled as the change counter says (GTK
  // thread; `similar` may be null: a plain image surface). Null for an
  // empty bitmap. width x height: the size a drawer paints it at; a
  // scalable source's pixels are made at the largest size asked since its
  // last fill (at most its own), others' at their own. Until a picture of
  // a new size is filled the last one stays.
  cairo_surface_t* prepare_surface(GdkWindow* similar, int width = 0, int height = 0);
  // The surface's pixels (after prepare_surface), for tests and tools.
  const uint8_t* surface_pixels() const;

private:
  std::atomic<long> m_refs{1};
  const int m_width, m_height;
  const bool m_shared;
  std::atomic<bool> m_opaque{false};
  std::atomic<bool> m_scalable{false};
  uint32_t m_sourceId = kNoSource;
  std::atomic<uint64_t> m_changes{0};
  std::atomic<bool> m_wakePending{false};
  Utils::Mutex m_lock; // the pending fill
  sciter::shared_video_source_fill m_fill VX_GUARDED_BY(m_lock) = nullptr;
  void* m_param VX_GUARDED_BY(m_lock) = nullptr;
  std::vector<uint8_t> m_own;
  cairo_surface_t* m_surface = nullptr;
  bool m_similar = false; // made like the window's (X resources): freed on the GTK thread
  uint64_t m_surfaceChanges = 0;
  int m_askW = 0, m_askH = 0; // the largest drawn size asked since the last fill (GTK thread)
};

} // namespace gool

namespace sciter {

// The registry (process-wide). Create refuses negative sizes, sizes above
// 8192 in either direction and ids that are registered already (whatever
// their size: a producer whose size changed destroys first).
bool shared_video_source_create(unsigned id, int width, int height);
// Nothing for an unknown id; the pixels are not touched now. The elements
// bound to the id are woken on the GTK thread (one wake pending per source),
// so a picture is drawn as soon as that thread is free.
void shared_video_source_request_update(unsigned id, shared_video_source_fill fill, void* param);
bool shared_video_source_find(unsigned id, tool::handle<gool::bitmap>& out);
// Marks the source's pixels opaque (see gool::bitmap::set_opaque); false for
// an unknown id.
bool shared_video_source_set_opaque(unsigned id, bool opaque);
// Marks the source's fill as one that scales (see gool::bitmap::set_scalable);
// false for an unknown id.
bool shared_video_source_set_scalable(unsigned id, bool scalable);
// What a scalable fill of I420 frames does: the frame (frameWidth x
// frameHeight, its planes with their strides) written into pixels of width
// x height (stride width x 4, ARGB words, opaque), converted at its own size
// or, for a smaller one, scaled down first and the small picture converted.
// scratch keeps the scaled planes from call to call. False for a size
// larger than the frame's, a stride shorter than its row, null planes.
bool shared_video_fill_i420(const uint8_t* y, int strideY, const uint8_t* u, int strideU,
                            const uint8_t* v, int strideV, int frameWidth, int frameHeight,
                            int width, int height, void* pixels, std::vector<uint8_t>& scratch);
// Drops the registry's reference: drawers holding one keep the bitmap.
bool shared_video_source_destroy(unsigned id);

// The largest side of a shared source.
constexpr int kMaxSharedVideoSide = 8192;

} // namespace sciter
