#pragma once

// The video side of a meeting session for any thread (the UI's, as a rule):
// every operation but the capture flag ends in one video operation of the
// session's meeting client, of one fixed kind:
// - on the caller's thread (readings the meeting client answers under its
//   own locks, render frames, post-processing set-up, the video dump);
// - handed over to the meeting client's I/O thread (run at once when called
//   there) with a strong reference to the proxy and copies of the arguments,
//   the caller returning at once (every change of the video state);
// - waiting for the I/O thread's answer (at most an hour; inline on the I/O
//   thread itself), the row's default without one (the engine's state and
//   statistics).
// Calls handed over from one thread run in the order they were made, and a
// wait queues behind them. The proxy must be owned by a boost::shared_ptr
// (handing over throws boost::bad_weak_ptr otherwise).

#include "DumpWriter.h"
#include "ViE/PostProcessing.h"
#include "ViE/Types.h"
#include "VideoEngine.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace tvrq {

class MeetingClient;
class VideoRenderer;

class VideoEngineProxy : public boost::enable_shared_from_this<VideoEngineProxy> {
public:
  explicit VideoEngineProxy(boost::shared_ptr<MeetingClient> client);
  ~VideoEngineProxy();
  VideoEngineProxy(const VideoEngineProxy&) = delete;
  VideoEngineProxy& operator=(const VideoEngineProxy&) = delete;

  const boost::shared_ptr<MeetingClient>& meetingClient() const { return m_pMeetingClient; }

  // On the caller's thread.
  boost::asio::io_context* ioService() const;
  // What the capture operations last asked for (not what the engine did).
  bool isVideoCapturingStarted() const { return m_bCapturingStarted.load(); }
  bool isStarted() const;
  boost::shared_ptr<kvx::ViE::Frame> lockRenderFrame(unsigned slot);
  void unlockRenderFrame(const boost::shared_ptr<kvx::ViE::Frame>& frame);
  bool isVideoProcessingInitialized() const;
  bool isVideoProcessingIdle(int seconds) const;
  bool configureVideoProcessing(const std::string& name);
  void configureVideoDump(const DumpWriter::Parameters& parameters);
  void setVideoDumpLocation(const std::string& path);
  void setVideoDumpMetadata(const std::string& text);
  void startVideoDumpWrite();
  void stopVideoDumpWrite();
  std::vector<kvx::ViE::Device> getCaptureDevices() const;
  std::vector<kvx::ViE::DevCapability> getCaptureCapabilities(const kvx::ViE::Device& device) const;

  // Handed over. The capture operations set the capture flag first, on the
  // caller's thread (true for any device but the empty one).
  void startVideoCapturing(const kvx::ViE::Device& device,
                           const kvx::ViE::DevCapability& capability);
  // With the device's capability that fits the size best.
  void startVideoCapturing(const kvx::ViE::Device& device, unsigned width, unsigned height);
  void stopVideoCapturing();
  void update();
  void setRenderFormat(kvx::ViE::RawFormat::Type format);
  void startVideoRenderer(VideoRenderer* renderer);
  // The renderer's video source is read here, on the caller's thread: the
  // caller may free the renderer as soon as this returns.
  void stopVideoRenderer(VideoRenderer* renderer);
  void stopVideoRenderer(unsigned id);
  void selectPresenter(unsigned sourceType, types::SessionId id);
  void lockVideoPresenter(unsigned sourceType, bool lock);
  void enableSelfView(bool enable);
  void enableSelfMirroring(bool enable);
  void rewindVideoSlots(kvx::ViE::RewindDirection direction, unsigned count);
  void postProcessVideo(const PostProcessing::State& state);
  void forceCaptureOveruse(bool force);
  void enableRenderOveruse(bool enable);

  // Waiting; without an answer the empty device, the default capability, an
  // empty statistics record, zeros, 0 with `layout` unchanged, an empty list.
  kvx::ViE::Device getCaptureDevice();
  kvx::ViE::DevCapability getCaptureCapability();
  kvx::VideoEngine::Statistics getVideoStatistics();
  types::ScreenSharingStatistics getScreenSharingStatistics();
  // The number of presenters the layout shows; `layout` is in and out.
  unsigned presentersStackSize(kvx::ViE::ViewLayout& layout);
  std::vector<unsigned> presentersStack(int layout, unsigned count);

  // The capability chosen for a size, then the camera set with it; belongs
  // on the I/O thread (the sized start runs it there).
  void onStartVideoCapturing(const kvx::ViE::Device& device, unsigned width, unsigned height);

  // The capability of `candidates` nearest to width x height, in size
  // relative to the requested width plus height, then in frame rate (30
  // best), non-MJPEG formats losing 100 points when `preferMjpeg`; each
  // candidate scored is logged at INF. A candidate takes over only when it
  // scores below the whole part of the best score so far, and one scoring 0
  // ends the scan. The requested size itself (fps 0, format Unknown) when
  // the list is empty or the size is 0 x 0.
  static kvx::ViE::DevCapability
  chooseCapability(const std::vector<kvx::ViE::DevCapability>& candidates, unsigned width,
                   unsigned height, bool preferMjpeg);

private:
  template <class Call> void handOver(Call call);

  const boost::shared_ptr<MeetingClient> m_pMeetingClient;
  std::atomic<bool> m_bCapturingStarted{false};
  // No operation changes it: cameras give their best rates in MJPEG.
  const bool m_bPreferMjpeg = true;
};

} // namespace tvrq
