#pragma once

// The machinery every RTP transport shares: an ordered list of channels, the
// election of the active channel, the transport state, the traffic record,
// SRTP on both paths, and the adapter through which the media library sends
// on the active channel from its own threads. Everything but the adapter
// runs on the transport's io_context (its engine's).

#include "Exception/RefObj.h"
#include "MTE/ARTPChannel.h"
#include "MTE/RTPStats.h"
#include "MediaLayer/WebRTCNames.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace ASIO {
class Timer;
}

namespace kvx {

class MediaEncryption;
class VoIPSession;

namespace MTE {

class RTPAgent;

enum TransportState {
  StateOff = 0,
  StateProbe = 100,
  StateEstablished = 200,
  StateActive = 201,
  StateFail = 400,
};
// "OFF", "PROBE", "ESTABLISHED", "ACTIVE", "FAIL".
const char* transportStateName(int state);
// "audio" 1, "video" 8, any other word 0.
int mediaFromWord(const std::string& word);

class ARTPTransport : public RefObj {
public:
  enum TransportType { TypeBridge = 1, TypeDirect = 2 };
  // The largest packet the send and receive paths take (the packet and the
  // SRTP trailer must fit their per-call buffer); larger ones are refused
  // and counted as failures.
  static constexpr int MaxPacket = 2048;

  // The media library's send transport: forwards to the active channel.
  class WEBRTCTransport : public webrtc::Transport {
  public:
    explicit WEBRTCTransport(ARTPTransport& transport) : m_transport(transport) {}
    ~WEBRTCTransport() override;
    bool SendRtp(const uint8_t* packet, size_t length,
                 const webrtc::PacketOptions& options) override;
    bool SendRtcp(const uint8_t* packet, size_t length) override;

  private:
    bool send(const uint8_t* packet, size_t length, bool rtcp);
    ARTPTransport& m_transport;
  };

  ARTPTransport(boost::asio::io_context& io, const boost::shared_ptr<VoIPSession>& session,
                RTPAgent* agent, int media, int transportType);
  ~ARTPTransport() override;

  virtual void onStateChanged() {}
  // One tick of the transport timer: every started channel's onTimer.
  virtual void onTimer();
  virtual void onActiveChannelChanged() {}
  virtual void selectActiveChannel(bool quiet);
  virtual void close();

  void setState(TransportState state);
  int state() const { return m_stats->state.load(std::memory_order_relaxed); }
  void setSelected(bool selected);
  bool isSelected() const { return m_stats->selected.load(std::memory_order_relaxed); }
  // A channel reports a new status: a new election unless closed.
  void onChannelStatusChanged(ARTPChannel* channel);
  void setActiveChannel(ARTPChannel* channel);
  RefObj::Ptr<ARTPChannel> activeChannel() const;

  // The channels' receive entry: count, decrypt, deliver; `arrivalUs`:
  // when the packet reached this machine (steady clock, microseconds), -1
  // when the path does not say.
  void onIncommingRTP(const void* data, int length, int64_t arrivalUs = -1);
  void onIncommingRTCP(const void* data, int length, int64_t arrivalUs = -1);
  // Sends on the active channel from the transport's thread (counted).
  bool sendRTP(const void* data, int length);
  bool sendRTCP(const void* data, int length);

  // Protection of every packet of both paths; empty: none.
  void setMediaEncryption(const boost::shared_ptr<MediaEncryption>& encryption);
  boost::shared_ptr<MediaEncryption> mediaEncryption() const;

  // Incoming packets reach the agent only while set (true at construction).
  void setDeliver(bool deliver) { m_deliver.store(deliver, std::memory_order_relaxed); }
  bool deliver() const { return m_deliver.load(std::memory_order_relaxed); }
  // Closed once the agent is gone.
  bool isClosed() const { return m_agent.load(std::memory_order_acquire) == nullptr; }

  WEBRTCTransport* webrtcTransport() { return m_webrtc.get(); }
  RTPStats& stats() { return *m_stats; }
  const RefObj::Ptr<RTPStats>& statsPtr() const { return m_stats; }
  boost::asio::io_context& ioService() { return m_io; }
  const boost::shared_ptr<VoIPSession>& session() const { return m_session; }
  int media() const { return m_media; }
  int transportType() const { return m_transportType; }
  const std::vector<RefObj::Ptr<ARTPChannel>>& channels() const { return m_channels; }

protected:
  // Appends a channel (the transport takes the creator's reference).
  void addChannel(ARTPChannel* channel);
  // Starts the periodic tick (Settings::tickMs; 0 leaves it to the caller).
  void startTimer();
  bool isTimerRunning() const;
  void stopTimer();
  // Packets are never sent or delivered in clear: without a context a send
  // fails and a received packet is dropped (both counted).
  void requireEncryption() { m_requireEncryption = true; }
  RTPAgent* agent() const { return m_agent.load(std::memory_order_acquire); }

private:
  void receive(const void* data, int length, bool rtcp, int64_t arrivalUs);

  const int m_media;
  const int m_transportType;
  boost::shared_ptr<VoIPSession> m_session;
  std::atomic<RTPAgent*> m_agent;
  std::atomic<bool> m_deliver{true};
  boost::asio::io_context& m_io;
  std::unique_ptr<WEBRTCTransport> m_webrtc;
  RefObj::Ptr<RTPStats> m_stats;
  RefObj::Ptr<ASIO::Timer> m_timer;
  bool m_timerRunning = false;
  boost::shared_ptr<MediaEncryption> m_encryption VX_GUARDED_BY(m_mutex);
  RefObj::Ptr<ARTPChannel> m_active VX_GUARDED_BY(m_mutex);
  mutable Utils::Mutex m_mutex;
  bool m_electionRunning = false;
  bool m_requireEncryption = false;
  std::vector<RefObj::Ptr<ARTPChannel>> m_channels;
};

} // namespace MTE
} // namespace kvx
