#pragma once

// The engine's "video" behaviour: the element control that shows video in
// an element, either frames pushed through its video destination (the
// ordinary path) or a shared video source it is bound to by id. Native code
// gets the destination with the element's video-bind request (sent twice
// when the control is made: without and then with the destination as the
// event's reason). While streaming the control steps every 32 ms (a GLib
// timeout) and asks for a redraw of its element when its picture changed;
// a shared source's new picture also wakes the controls bound to it at
// once (see shared_video_source_request_update), the step staying for the
// pushed pictures and as the fallback. The element's drawing paints the
// picture as its foreground, under its children.
//
// The control's lock guards its own picture and is held while a producer
// writes it and while the GTK thread draws it (a shared source's pending
// fill runs under it). Nothing under it calls back into the control: events
// are posted, redraws queued.

#include "UIEngine/Behavior.h"
#include "UIEngine/SharedVideo.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace aux {
// A counted interface.
class iasset {
public:
  virtual long add_ref() = 0;
  virtual long release() = 0;
  virtual bool get_interface(const char* name, iasset** out) = 0;

protected:
  virtual ~iasset() = default;
};
} // namespace aux

namespace sciter {

// Behaviour events of the video path.
enum : unsigned {
  VIDEO_STARTED = 0xD2,
  VIDEO_STOPPED = 0xD3,
  VIDEO_BIND_RQ = 0xD4, // reason: null, then the video_destination*
};

// Element events of a shared screen's cursor, posted by its producer from
// its own thread with their data: the positions (1257) and the picture
// (1258). The scripts hear them as "cursorposition" and "cursorimage".
enum : unsigned {
  VIDEO_CURSOR_POSITION = 1257,
  VIDEO_CURSOR_IMAGE = 1258,
};
// The script name of a video event code (null for other codes).
const char* video_event_name(unsigned code);
// Queues the event with a copy of its data for the element; any thread.
bool post_video_event(HELEMENT he, unsigned code, const value& data);

enum COLOR_SPACE : unsigned {
  COLOR_SPACE_UNKNOWN = 0,
  COLOR_SPACE_I420 = 2,
  COLOR_SPACE_RGB32 = 8, // 32-bit words, bytes B G R x: drawn opaque (x is not read)
};

// What native code drives an element's video through. Any thread.
class video_destination : public aux::iasset {
public:
  virtual bool is_alive() = 0;
  virtual bool start_streaming(int width, int height, int color_space,
                               video_destination* source = nullptr) = 0;
  virtual bool stop_streaming() = 0;
  virtual bool render_frame(const uint8_t* data, unsigned size) = 0;
  // Binds the element to the shared video source of that id.
  virtual bool start_streaming(unsigned id) = 0;
};

class fragmented_video_destination : public video_destination {
public:
  // Part of an RGB32 frame: rows of width x 4 bytes placed at (x, y).
  virtual bool render_frame_part(const uint8_t* data, unsigned size, int x, int y, int width,
                                 int height) = 0;
};

} // namespace sciter

namespace sciter {
namespace engine {
class EngineWindow;
}
} // namespace sciter

namespace html {
namespace behavior {

class zero_video_ctl final : public sciter::event_handler,
                             public sciter::fragmented_video_destination {
public:
  static constexpr uint32_t kUnbound = 0xFFFFFFFFu;
  enum : unsigned { StateStopped = 0, StateStreaming = 1, StateCreated = 255 };

  zero_video_ctl();

  // aux::iasset: starts with one reference, its element's.
  long add_ref() override;
  long release() override;
  bool get_interface(const char* name, aux::iasset** out) override;

  // sciter::event_handler
  void attached(HELEMENT he) override VX_EXCLUDES(m_lock);
  void detached(HELEMENT he) override VX_EXCLUDES(m_lock);
  bool on_event(HELEMENT he, HELEMENT target, unsigned code, uintptr_t reason) override;

  // sciter::video_destination
  bool is_alive() override { return m_attached.load(std::memory_order_acquire); }
  bool start_streaming(int width, int height, int color_space,
                       sciter::video_destination* source = nullptr) override VX_EXCLUDES(m_lock);
  bool stop_streaming() override VX_EXCLUDES(m_lock);
  bool render_frame(const uint8_t* data, unsigned size) override VX_EXCLUDES(m_lock);
  bool start_streaming(unsigned id) override VX_EXCLUDES(m_lock);
  bool render_frame_part(const uint8_t* data, unsigned size, int x, int y, int width,
                         int height) override VX_EXCLUDES(m_lock);

  void on_start_streaming();
  void on_stop_streaming(bool reason);
  // The animation's step: milliseconds to the next one, 0 for none.
  unsigned step() VX_EXCLUDES(m_lock);
  // A shared source's picture changed: the animated controls bound to it
  // step now. GTK thread.
  static void source_changed(uint32_t id);
  // The step period of animations started afterwards (32 ms by default):
  // tests lengthen it to see what happens between steps. Returns the one
  // before. GTK thread.
  static unsigned set_step_ms(unsigned ms);
  // The image drawn as the foreground (none: nothing).
  tool::handle<gool::bitmap> provide_fore_image() VX_REQUIRES(m_lock);
  void get_movie_normal_size(int& width, int& height) VX_EXCLUDES(m_lock);

  // Paints the foreground into the element's content box (x, y, width,
  // height in the cairo context's space), fitted and centred on whole
  // pixels (its edges padded out to them). True when the painted picture
  // is opaque: nothing below the pixels it painted shows. GTK thread.
  bool draw_foreground(cairo_t* cr, GdkWindow* similar, int x, int y, int width, int height)
      VX_EXCLUDES(m_lock);
  // The pixels the last draw covered with an opaque picture (false: none).
  bool opaque_cover(int& x, int& y, int& width, int& height) const;
  // The window's layout count when the picture was last drawn, and whether
  // it was drawn whole (no clip of an ancestor cut it): where it drew holds
  // until the next layout. GTK thread.
  void set_drawn_layout(unsigned layout, bool whole) {
    m_drawnLayout = layout;
    m_drawnWhole = whole;
  }
  unsigned drawn_layout() const { return m_drawnWhole ? m_drawnLayout : ~m_drawnLayout; }

  unsigned state() const { return m_state.load(std::memory_order_acquire); }
  HELEMENT element() const { return m_element; }
  uint32_t bound_id() const { return m_boundId.load(std::memory_order_acquire); }
  bool animating() const { return m_timer != 0; }
  // The control of an element, if it has one.
  static zero_video_ctl* of(HELEMENT he);
  Utils::Mutex& lock() VX_RETURN_CAPABILITY(m_lock) { return m_lock; }

private:
  ~zero_video_ctl() override;
  static bool streaming(unsigned state) {
    return state != 0 && state != 255 && state != 0xFFFFFFFFu;
  }
  void post(unsigned code, uintptr_t reason);
  void refresh();
  void startAnimation();
  void stopAnimation();

  std::atomic<long> m_refs{1};
  Utils::Mutex m_lock;
  std::atomic<unsigned> m_state{StateCreated};
  std::atomic<bool> m_attached{false};
  std::atomic<uint32_t> m_boundId{kUnbound};
  uint64_t m_lastSeen VX_GUARDED_BY(m_lock) = 0;
  HELEMENT m_element = nullptr;                             // one reference while set
  tool::handle<gool::bitmap> m_frame VX_GUARDED_BY(m_lock); // the ordinary path's picture
  int m_colorSpace VX_GUARDED_BY(m_lock) = sciter::COLOR_SPACE_UNKNOWN;
  unsigned m_timer = 0;                           // the GLib source of the animation (GTK thread)
  sciter::engine::EngineWindow* m_view = nullptr; // the window it is registered with
  // Where the last draw painted the picture, and the picture's size then
  // (GTK thread).
  bool m_covers = false;
  bool m_painted = false;
  int m_coverX = 0, m_coverY = 0, m_coverW = 0, m_coverH = 0;
  int m_paintedW = 0, m_paintedH = 0;
  unsigned m_drawnLayout = 0;
  bool m_drawnWhole = false;
};

} // namespace behavior
} // namespace html

namespace sciter {

// The "video" behaviour: one control per element.
class video_factory final : public behavior_factory {
public:
  video_factory();
  event_handler* create(HELEMENT he) override;
};

extern video_factory video_instance;

} // namespace sciter
