#pragma once

// Base of every per-session media engine (voice channel, video channel, echo
// test engine, the plain engines of the no-voice audio and vistrel data
// lines): its media type, session and SRTP context, the RTP agent of its
// dual transport (incoming RTP parsed for active speakers), a one-shot
// engine timer, and the start, stop and suspend protocol the dispatcher, the
// media parameters and the detached workers use. The base itself is the
// plain engine.

#include "Exception/RefObj.h"
#include "MTE/RTPAgent.h"
#include "UdpEndpoint.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kvx {

class VoIPSession;
class MediaEncryption;
class RTPPacket;
namespace MTE {
class DualRTPTransport;
}

class MediaEngine : public MTE::RTPAgent, public boost::enable_shared_from_this<MediaEngine> {
public:
  // type: a MediaParams::Type value (1, 2, 4 or 8).
  explicit MediaEngine(int type);
  // The text (a local address) is accepted and not used.
  MediaEngine(int type, const std::string& localAddress);
  ~MediaEngine() override;
  MediaEngine(const MediaEngine&) = delete;
  MediaEngine& operator=(const MediaEngine&) = delete;

  uint32_t type() const { return m_type; }

  void setSession(const boost::shared_ptr<VoIPSession>& session);
  boost::shared_ptr<VoIPSession> session() const;

  // Stores the context; when its presence differs from what was last
  // reported, calls onEncryptionEnabled(present).
  void setEncryption(const boost::shared_ptr<MediaEncryption>& encryption);
  // The next setEncryption reports again.
  void resetEncryption();
  boost::shared_ptr<MediaEncryption> encryption() const;

  // Parses and reports active speakers (dropped while stopped or suspended).
  void onIncomingRTP(const void* data, int size) override;
  void onIncomingRTCP(const void* data, int size) override;
  virtual void start() {}
  // Creates and aims the bridge transport, unless stopped.
  virtual void start(const UdpEndpoint& endpoint);
  // Once: marks the engine stopped, cancels the timer and drops the
  // session; the transport stays open. May block in subclasses (so it runs
  // on a detached worker, not on the signalling thread).
  virtual void stop();
  virtual void suspend(bool suspended);
  // The port advertised for the engine's media line; the plain engines
  // (no-voice audio and vistrel data lines) advertise 1.
  virtual unsigned localReceivePort() const { return 1; }
  virtual void onTimerTick() {}

  bool isStopped() const { return m_stopped.load(std::memory_order_acquire); }
  bool isSuspended() const { return m_suspended.load(std::memory_order_acquire); }
  std::string sendHost() const;
  void setSendHost(const std::string& host);
  int sendPort() const;
  void setSendPort(int port);

  // Aims the bridge transport at sendHost/sendPort; raises VoIPException
  // without a transport.
  void setupRTPTransport();
  // The bridge-only transport, created on first use, aimed at the endpoint.
  void createTransport(const UdpEndpoint& endpoint);
  // Arms the engine timer once (a pending wait is cancelled).
  void engageTimer(unsigned milliseconds);
  // The session's active-speaker report from a packet's CSRC list.
  void onActiveSpeaker(const RTPPacket& packet);

  RefObj::Ptr<MTE::DualRTPTransport> transport() const;

protected:
  virtual void onEncryptionEnabled(bool enabled);
  // For subclasses that build their own dual transports.
  void setTransport(const RefObj::Ptr<MTE::DualRTPTransport>& transport);
  // Drops the engine timer's pending wait (from any thread).
  void cancelTimer();

private:
  struct Timer;

  const uint32_t m_type;
  UdpEndpoint m_destination;
  // The timer is armed by its ticks on the io thread and cancelled by stop()
  // and the subclasses from other threads: every use holds m_timerMutex.
  std::unique_ptr<Timer> m_timer VX_GUARDED_BY(m_timerMutex);
  Utils::Mutex m_timerMutex;
  mutable Utils::Mutex m_mutex;
  boost::shared_ptr<VoIPSession> m_session VX_GUARDED_BY(m_mutex);
  boost::shared_ptr<MediaEncryption> m_encryption VX_GUARDED_BY(m_mutex);
  RefObj::Ptr<MTE::DualRTPTransport> m_transport VX_GUARDED_BY(m_mutex);
  std::string m_sendHost VX_GUARDED_BY(m_mutex);
  int m_sendPort VX_GUARDED_BY(m_mutex) = -1;
  bool m_encryptionEnabled VX_GUARDED_BY(m_mutex) = false;
  std::atomic<bool> m_suspended{false};
  std::atomic<bool> m_stopped{false};
};

} // namespace kvx
