#pragma once

// Video streams: one native object per source id that receives pictures
// from a producer and hands them to the video elements showing that id,
// through the shared video source of the same id (the UI engine draws it).
// The camera and peer streams (`video::video_stream`) are the video
// engine's renderers: each frame only records what to fill and bumps the
// source; the conversion into the drawn pixels runs on the GTK thread when
// the element is drawn. Observers hear when a stream starts, stops, shows
// its first frame and changes size, on the thread that drives it.
//
// Ids: 0 to 24 peer video, 256 the own camera; 300 the shared screen, 350
// to 360 and 400 snapshots, 500 the whiteboard.
//
// A stream's lock stays recursive: its observers (the windows' handlers)
// are raised with it held and read the stream back from their calls, and
// the screen, snapshot and whiteboard streams run the base's start and stop
// under their own hold of it.

#include "Utils/Observable.h"
#include "Utils/ThreadAnnotations.h"
#include "VideoLib/video-converter.h"
#include "proxies/MeetingTypes.h"
#include "proxies/VideoRenderer.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvx {
namespace ViE {
class Frame;
}
} // namespace kvx

namespace tvrq {
namespace meeting {
class MeetingSession;
}
} // namespace tvrq

namespace video {

class video_behavior;

class istream_observer {
public:
  virtual ~istream_observer() = default;
  virtual void streamStarted(uint32_t source) { (void)source; }
  virtual void streamStopped(uint32_t source) { (void)source; }
  virtual void streamFirstFrame(uint32_t source, uint32_t width, uint32_t height) {
    (void)source, (void)width, (void)height;
  }
  virtual void streamRestarted(uint32_t source, uint32_t width, uint32_t height) {
    (void)source, (void)width, (void)height;
  }
  virtual void streamArea(uint32_t source, uint32_t width, uint32_t height,
                          const tvrq::types::Rect& area) {
    (void)source, (void)width, (void)height, (void)area;
  }
};

class istream {
public:
  virtual ~istream() = default;
  virtual bool is_alive() = 0;
  virtual bool start() = 0;
  virtual bool stop() = 0;
};

class stream : public istream, public kvx::Observable<istream_observer> {
public:
  stream();
  ~stream() override;
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;

  bool is_alive() override;
  bool start() override;
  bool stop() override;
  // Stores the fields that differ: true when width or height changed, or x
  // or y with positionCounts.
  virtual bool updateFrameDimension(const tvrq::types::Rect& rect, bool positionCounts);
  virtual uint32_t getSource() const = 0;
  // A copy taken under the stream's lock.
  virtual tvrq::types::Rect getFrameDimension() const;

  // Elements drawing the stream; each at most once. Neither starts nor
  // stops the stream here (every caller passes false).
  bool addDestination(video_behavior* behavior, bool startIfFirst);
  bool removeDestination(video_behavior* behavior, bool stopIfLast);

  // The live answers of the video element behaviour.
  int64_t lastFrameTimeNs() const;
  bool blackScreen() const;
  const std::string& name() const { return m_name; }
  size_t destinationCount() const;

protected:
  // Recursive: a start or stop runs the base's under the subclass's hold,
  // and observers are raised with it held.
  mutable Utils::RecursiveMutex m_lock;
  std::vector<video_behavior*> m_destinations VX_GUARDED_BY(m_lock);
  bool m_alive VX_GUARDED_BY(m_lock) = false;
  bool m_firstFrame VX_GUARDED_BY(m_lock) = false;
  // Set by the constructors only.
  std::string m_name;
  int64_t m_lastFrameTime VX_GUARDED_BY(m_lock);
  bool m_blackScreen VX_GUARDED_BY(m_lock) = false;
  tvrq::types::Rect m_frameDimension VX_GUARDED_BY(m_lock){};
};

// The camera (256) and peer (0 to 24) streams, owned by their registry.
class video_stream : public stream, public tvrq::VideoRenderer {
public:
  static constexpr unsigned kMaxPeerStreams = 25;
  static constexpr unsigned kSelf = 256;

  static video_stream* instance(unsigned id, bool create);
  static bool release(unsigned id);
  static void unsubscribe_from(istream_observer* observer);
  static bool isSupported(unsigned id) { return id < kMaxPeerStreams || id == kSelf; }
  // The shared source's fill: the stream of the id converts its frame.
  static bool videoFrameUpdateCb(unsigned id, int width, int height, void* pixels, void* user);

  ~video_stream() override;
  bool start() override;
  bool stop() override;
  uint32_t getSource() const override { return m_source; }
  void onFrameAvailable(boost::shared_ptr<kvx::ViE::Frame> frame) override;
  // Converts the engine's current frame of the source into pixels (GTK
  // thread, inside a draw), scaled down to a smaller size asked: false
  // for a larger one, or when there is none.
  bool completeUpdate(int width, int height, void* pixels);

  uint32_t ownerId() const;
  video_dimension dim() const;

  // The session the stream registered its renderer with: the fill uses it
  // (held weakly) and never asks the facade, which may start a client.
  void bindSession(const boost::shared_ptr<tvrq::meeting::MeetingSession>& session);

  // The wall clock of the last-frame time, in nanoseconds; tests set theirs.
  typedef int64_t (*Clock)();
  static void setClock(Clock clock);
  static int64_t now();

protected:
  video_stream(unsigned id, const char* name);
  bool startStream();
  bool stopStream();
  // The facade's session (start and stop run on the UI thread).
  boost::shared_ptr<tvrq::meeting::MeetingSession> sessionForRenderer();

private:
  const uint32_t m_source;
  uint32_t m_ownerId VX_GUARDED_BY(m_lock) = 0;
  video_dimension m_dim VX_GUARDED_BY(m_lock);
  std::unique_ptr<video_converter> m_converter VX_GUARDED_BY(m_lock);
  Utils::Mutex m_sessionLock;
  boost::weak_ptr<tvrq::meeting::MeetingSession> m_session VX_GUARDED_BY(m_sessionLock);
  std::vector<uint8_t> m_scaled; // a frame scaled down for its tile (GTK thread)
};

class local_video_stream final : public video_stream {
public:
  explicit local_video_stream(unsigned id) : video_stream(id, "LVS") {}
  bool start() override;
  bool stop() override;
};

class peer_video_stream final : public video_stream {
public:
  explicit peer_video_stream(unsigned id) : video_stream(id, "PVS") {}
  bool start() override;
  bool stop() override;
};

} // namespace video
