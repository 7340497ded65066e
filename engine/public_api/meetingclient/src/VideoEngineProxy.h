#pragma once

// The video-engine facade of a meeting session, made over the session's
// meeting client. Each operation runs on the meeting client's I/O thread:
// the presenters queries wait for it (at most an hour, inline when called
// there), the rewind is handed over and returns at once; each is the
// meeting client's operation of the same name.

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace kvx {
namespace ViE {
enum ViewLayout : uint32_t;
enum RewindDirection : uint32_t;
} // namespace ViE
} // namespace kvx

namespace tvrq {

class MeetingClient;

class VideoEngineProxy : public boost::enable_shared_from_this<VideoEngineProxy> {
public:
  explicit VideoEngineProxy(boost::shared_ptr<MeetingClient> client);
  ~VideoEngineProxy();
  VideoEngineProxy(const VideoEngineProxy&) = delete;
  VideoEngineProxy& operator=(const VideoEngineProxy&) = delete;

  const boost::shared_ptr<MeetingClient>& meetingClient() const { return m_pMeetingClient; }

  // The number of presenters the layout shows; the layout may change
  // (Sidebar without a video channel).
  unsigned presentersStackSize(kvx::ViE::ViewLayout& layout);
  std::vector<unsigned> presentersStack(int layout, unsigned count);
  void rewindVideoSlots(kvx::ViE::RewindDirection direction, unsigned count);

private:
  const boost::shared_ptr<MeetingClient> m_pMeetingClient;
};

} // namespace tvrq
