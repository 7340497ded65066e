#pragma once

// The stream of the screen another participant shares (source 300). The
// screen-sharing engine hands each decoded snapshot over on its own thread;
// the stream does not copy it there: it keeps the engine's buffer, asks the
// UI to fill the shared video source 300 and holds the engine's thread until
// the UI has copied the shown area straight out of that buffer, or until
// 250 ms have passed (a timer on the application core's fast I/O context,
// and the wait's own deadline beside it, so that a stopped or busy context
// never holds the decoder longer). The presenter's cursor goes to the video
// elements as element events (the scripts draw it over the picture).
//
// Locks, in this order: the class lock (instance, release), the stream's
// lock (observers, destinations, cursor), the update lock (the hand-over).
// The producer never waits under the stream's lock, and the fill takes only
// the update lock: it runs inside a draw, under the element control's lock,
// while a producer may hold the stream's lock and bind elements.

#include "KVXApplication.h"
#include "Utils/ThreadAnnotations.h"
#include "VideoLib/video-source.h"
#include "proxies/MeetingTypes.h"

#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace sciter {
class value;
}

namespace video {

// The overlap of two rectangles; rectangles that only touch give an empty
// rectangle at the touching place, disjoint ones {0, 0, 0, 0}.
tvrq::types::Rect rectIntersect(const tvrq::types::Rect& a, const tvrq::types::Rect& b);

class screen_sharing_stream : public stream, public kvx::IScreenSharingView {
public:
  static constexpr unsigned kSource = 300;
  // Behaviour events of the cursor, posted to the elements showing 300.
  static constexpr unsigned kCursorPositionEvent = 1257;
  static constexpr unsigned kCursorImageEvent = 1258;
  // How long a producer is held at most.
  static constexpr std::chrono::milliseconds kHold{250};

  // The one stream for 300, made on first use; null for other ids.
  static screen_sharing_stream* instance(unsigned id);
  // Releases a waiting producer and destroys the stream; false when there
  // is none or the id is not 300. The caller makes sure no producer is
  // inside updateSnapshot.
  static bool release(unsigned id);
  // The fill of source 300 (GTK thread, inside a draw).
  static bool screenSharingFrameUpdateCb(unsigned id, int width, int height, void* pixels,
                                         void* user);

  ~screen_sharing_stream() override;

  bool stop() override;
  uint32_t getSource() const override { return kSource; }

  // kvx::IScreenSharingView, on the screen-sharing engine's thread.
  void updateSnapshot(const unsigned char* pixels, int width, int height,
                      const tvrq::types::Rect& area, unsigned char flags,
                      const std::vector<tvrq::types::Rect>& changed) override;
  void updateCursorPosition(const std::vector<std::pair<int, int>>& positions) override;
  void updateCursorImage(const std::vector<unsigned char>& image, int hotSpotX,
                         int hotSpotY) override;

  void setNeedRefresh();
  // Copies the pending area into pixels (width x height must be its size)
  // and releases the producer; (-1, -1, null) only releases it. False when
  // nothing was pending or nothing was copied.
  bool completeUpdate(int width, int height, void* pixels);
  void updateTimerExpired(const boost::system::error_code& error);

  // The events' data: the positions other than (0, 0) as {x, y} objects
  // (undefined when none is left), and the picture with its hot spot.
  static sciter::value cursorPositionsData(const std::vector<std::pair<int, int>>& positions);
  static sciter::value cursorImageData(const std::vector<unsigned char>& image, int hotSpotX,
                                       int hotSpotY);
  // The cursor picture is a peer's bytes: a PNG of at most 256 pixels a
  // side and 256 KB (video/cursor_data.h); false for anything else.
  static bool acceptableCursorImage(const std::vector<unsigned char>& image);

  bool postCursorPosition(video_behavior* behavior,
                          const std::vector<std::pair<int, int>>& positions);
  bool postCursorImage(video_behavior* behavior, const std::vector<unsigned char>& image,
                       int hotSpotX, int hotSpotY);

  // The context the 250 ms timer runs on: the application core's fast one
  // unless set (tests give theirs; null: the wait's own deadline alone).
  void setTimerContext(const boost::shared_ptr<boost::asio::io_context>& context);
  // How long a producer is held at most (kHold unless set: tests that must
  // draw while the producer waits give a longer hold, so that a loaded
  // machine never lets the deadline pass first).
  void setHold(std::chrono::milliseconds hold);
  // Whether a producer is held now, and the stored cursor (tests, tools).
  bool isWaiting();
  std::vector<std::pair<int, int>> cursorPositions();
  std::vector<unsigned char> cursorImage(int& hotSpotX, int& hotSpotY);

protected:
  screen_sharing_stream();

private:
  struct Life;
  // The shown area is the frame dimension the snapshot stored.
  void waitForUpdate(const unsigned char* pixels, int width, const tvrq::types::Rect& area);
  // Arms the 250 ms timer of one hand-over; the returned cancel is posted
  // to the same context (the timer is only touched there).
  std::function<void()> armTimer(uint64_t generation,
                                 std::chrono::steady_clock::time_point deadline);
  void timerExpired(uint64_t generation, const boost::system::error_code& error);
  // completeUpdate for the hand-over of that generation (0: whichever waits).
  bool complete(int width, int height, void* pixels, uint64_t generation);

  // Under the stream's lock.
  int32_t m_snapshotWidth = 0, m_snapshotHeight = 0;
  std::vector<unsigned char> m_cursorImage;
  int32_t m_hotSpotX = 0, m_hotSpotY = 0;
  std::vector<std::pair<int, int>> m_cursorPositions;
  bool m_refresh = false;

  // The hand-over, under the update lock.
  Utils::Mutex m_updateLock;
  Utils::ConditionVariable m_updateCondition;
  bool m_waiting VX_GUARDED_BY(m_updateLock) = false;
  const unsigned char* m_pendingPixels VX_GUARDED_BY(m_updateLock) = nullptr;
  uint32_t m_pendingRowLength VX_GUARDED_BY(m_updateLock) = 0;
  tvrq::types::Rect m_pendingArea VX_GUARDED_BY(m_updateLock){};
  uint64_t m_generation VX_GUARDED_BY(m_updateLock) =
      0; // counts hand-overs: a late timer releases only its own
  std::atomic<int64_t> m_holdMs{kHold.count()};

  Utils::Mutex m_timerLock;
  bool m_timerContextSet VX_GUARDED_BY(m_timerLock) = false;
  boost::shared_ptr<boost::asio::io_context> m_timerContext VX_GUARDED_BY(m_timerLock);
  // Shared with the queued timer handlers: emptied when the stream goes, so
  // that a handler that runs later touches nothing freed.
  std::shared_ptr<Life> m_life;
};

} // namespace video
