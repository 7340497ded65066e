#pragma once

// The data-distribution client of one call session's screen sharing. Joins
// the conference "VOIP_" + number on the server the media negotiation gave
// and keeps exactly one current stream matching who broadcasts and what: a
// capture host stream while this participant shares its screen, a
// whiteboard host stream while it shares a whiteboard, a participant stream
// while another participant broadcasts. Every change of its data ends in a
// re-evaluation of the whole state, so the order in which session data,
// agent, broadcaster and server arrive does not matter.
//
// Runs on the VoIP service's io_context: every operation, the timer and the
// client's callbacks; no lock of its own.

#include "ReceiveFlow.h"
#include "ScreenSharingEngine.h"
#include "Vistrel/AClient.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Vistrel {
class ADPStream;
class DCTaskThread;
} // namespace Vistrel

namespace kvx {

class DPTransportStat;
class VoIPSession;

namespace SSE {

// The engine's timer: the restart delay and the 2.5 s tick. The default
// runs on the engine's io_context; tests drive one of their own.
class EngineTimer {
public:
  virtual ~EngineTimer();
  virtual void start(unsigned periodMs, const boost::function<void()>& fn) = 0;
  virtual void oneShot(unsigned delayMs, const boost::function<void()>& fn) = 0;
  virtual void stop() = 0;
};

class Engine : public Vistrel::AClient {
public:
  enum Kind : uint32_t { None = 0, Capture = 1, Participant = 2, Whiteboard = 3 };
  static constexpr unsigned kTickMs = 2500;
  static constexpr unsigned kRestartMs = 500;
  static constexpr unsigned kNoDelay = 1000000;
  // While another participant's screen is shown, the server link is read
  // each second; a second without data sends a ping, whose pong a live
  // server answers at once; nothing at all for this long is a stall.
  static constexpr unsigned kWatchMs = 1000;
  static constexpr unsigned kDataStallMs = 3000;

  // `watch` runs the data watch (tests drive one of their own).
  Engine(boost::asio::io_context& io, const boost::shared_ptr<VoIPSession>& session,
         std::unique_ptr<EngineTimer> timer = nullptr,
         std::unique_ptr<EngineTimer> watch = nullptr);
  ~Engine() override;

  void setServerAddr(const std::string& address, uint32_t port, const std::string& internalAddress,
                     uint32_t internalPort, const std::string& fingerprint,
                     const std::string& cname);
  void setMySessionID(uint32_t id);
  void start();
  void stop();
  void setBroadcastSource(uint32_t kind, uint32_t width, uint32_t height);
  void setBrodCaster(uint32_t participantId, uint64_t subConference);
  void setAgent(ScreenSharingEngine::Agent* agent, uint64_t conferenceNumber);
  bool setStreamProperty(uint32_t id, const char* data, int length);
  bool brodcastData(const char* data, int length);
  void setCursor(const ScreenSharingEngine::Points& points);
  void suspendCapture();
  void resumeCapture();
  void requestPainter(uint32_t painterId);
  long getDelay();

  // AClient and DP::NetworkManager.
  Vistrel::ADPStream* createParticipantStream(DP::KVXStream* kvx, uint32_t streamType) override;
  void onDataFrom(uint32_t from, const char* data, uint32_t size) override;
  uint32_t getLocalIp(ASIO::IOStream* stream) override;
  boost::shared_ptr<ASIO::IOStream>
  createConnection(const std::string& host, unsigned port, const std::string& certificate,
                   const std::string& gateway, unsigned timeoutSec, unsigned kind,
                   boost::asio::io_context& loop, Protocols::IProtocol* protocol) override;

  // Observers for the owner and tests (engine loop).
  uint32_t currentKind() const { return m_currentKind; }
  Vistrel::ADPStream* currentStream() const { return m_currentStream.get(); }
  bool isStarted() const { return m_started; }
  ScreenSharingEngine::Agent* agent() const { return m_agent; }
  DPTransportStat* transportStat() const { return m_transportStat.get(); }
  uint64_t conferenceNumber() const { return m_conferenceNumber; }
  uint32_t broadcasterId() const { return m_broadcasterId; }
  const std::string& serverAddress() const { return m_serverAddress; }
  uint32_t serverPort() const { return m_serverPort; }

  // The re-evaluation, the restart and one tick; the client's own state
  // step keeps its name.
  using Vistrel::AClient::fixUpState;
  void fixUpState();
  void doRestart();
  void onEngineTick();
  // One step of the data watch at `nowMs` (a monotonic clock's).
  void onDataWatch(uint64_t nowMs);
  bool dataStalled() const { return m_dataFlow.stopped(); }

private:
  void resetCurrentStream();
  void createStream(uint32_t kind);
  Vistrel::ADPStream* createOrGetParticipantStream(uint32_t participantId);
  void postAgentTo(Vistrel::ADPStream* stream, ScreenSharingEngine::Agent* agent);
  // Waits for the codec and desktop-capture threads to run what was queued.
  void syncTaskThreads(const char* why);
  std::string wantedConference() const;

  std::unique_ptr<EngineTimer> m_timer;
  std::unique_ptr<EngineTimer> m_watch;
  // The shown stream's data: the server link's received bytes over time.
  ReceiveFlow m_dataFlow{kDataStallMs};
  Vistrel::ADPStream* m_watched = nullptr; // identity only
  uint64_t m_watchBytes = 0;
  uint64_t m_watchQuietSince = 0;
  boost::shared_ptr<VoIPSession> m_session;
  ScreenSharingEngine::Agent* m_agent = nullptr;
  uint64_t m_conferenceNumber = 0;
  uint64_t m_subConference = 0;
  bool m_started = false;
  uint32_t m_sourceKind = 1;
  uint32_t m_whiteboardWidth = 1024;
  uint32_t m_whiteboardHeight = 1024;
  std::string m_serverAddress;
  uint32_t m_serverPort = 0;
  std::string m_internalAddress;
  uint32_t m_internalPort = 0;
  std::string m_certFingerprint;
  std::string m_certCname;
  uint32_t m_broadcasterId = 0;
  uint32_t m_currentKind = None;
  RefObj::Ptr<Vistrel::ADPStream> m_currentStream;
  RefObj::Ptr<DPTransportStat> m_transportStat;
  RefObj::Ptr<Vistrel::DCTaskThread> m_taskThread;
};

} // namespace SSE
} // namespace kvx
