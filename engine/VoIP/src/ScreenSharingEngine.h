#pragma once

// The screen-sharing object of one call session. The call line starts,
// moves and stops its connection; the meeting client's screen-sharing
// controller registers as its agent and sends data, properties, cursors and
// painter requests through it. All logic is in kvx::SSE::Engine and its
// streams; this facade only forwards.
//
// Runs on the VoIP service's io_context; the agent's events come from the
// streams' task threads (the codec thread, the desktop-capture thread).

#include "Exception/RefObj.h"
#include "Vistrel/Decoder.h"
#include "WhiteBoard/Painter.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace boost {
namespace asio {
class io_context;
namespace ip {
class tcp;
template <typename Protocol> class basic_endpoint;
} // namespace ip
} // namespace asio
} // namespace boost

namespace kvx {

class VoIPSession;
namespace MTE {
class TCPStats;
}
namespace SSE {
class Engine;
class EngineTimer;
} // namespace SSE

class ScreenSharingEngine {
public:
  using Points = std::vector<std::pair<int, int>>;
  using Endpoint = boost::asio::ip::basic_endpoint<boost::asio::ip::tcp>;

  // Receives the screen-sharing events, on the streams' task threads.
  class Agent {
  public:
    virtual ~Agent();
    // The session id is the broadcaster's: this client's own for host
    // streams, the presenter's for a participant stream.
    virtual void onKVXStreamStarted(uint32_t sessionId) = 0;
    virtual void onRemotePainterID(uint32_t painterId) = 0;
    virtual void onKVXStreamStopped(uint32_t sessionId) = 0;
    virtual void onKVXDataAvailable(const char* data, int length, uint32_t from) = 0;
    virtual void onKVXPropertyChanged(uint32_t id, const char* data, int length) = 0;
    virtual void onCursor(const Points& points) = 0;
    virtual void onNewScreenDecoded(Vistrel::Decoder::Image& image) = 0;
    virtual void onPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter) = 0;
    virtual void onWhiteBoardImageChanged() = 0;
    virtual void onDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info);
    // The shown screen's data stopped arriving (false: the link to the
    // data-distribution server is silent) or flow again.
    virtual void onKVXDataFlowChanged(uint32_t /*sessionId*/, bool /*flowing*/) {}

    // The facade this agent is registered with; set and cleared by it.
    ScreenSharingEngine* screenSharingEngine = nullptr;
  };

  // The engine runs on the current VoIP service's io_context (raises
  // VoIPException when there is none).
  explicit ScreenSharingEngine(const boost::shared_ptr<VoIPSession>& session);
  // On a given io_context (the VoIP service's, or a test's).
  ScreenSharingEngine(boost::asio::io_context& io, const boost::shared_ptr<VoIPSession>& session);
  // With the engine's timer given (tests drive the tick and restart).
  ScreenSharingEngine(boost::asio::io_context& io, const boost::shared_ptr<VoIPSession>& session,
                      std::unique_ptr<SSE::EngineTimer> timer);
  virtual ~ScreenSharingEngine();
  ScreenSharingEngine(const ScreenSharingEngine&) = delete;
  ScreenSharingEngine& operator=(const ScreenSharingEngine&) = delete;

  // The meeting's conference number is 64-bit, as the engine names its
  // conference by it.
  void setAgent(Agent* agent, uint64_t conferenceNumber);
  bool start(uint32_t mySessionId, const Endpoint& server, const Endpoint& internal,
             const std::string& certFingerprint, const std::string& certCname);
  void onEndpointChanged(const Endpoint& server, const Endpoint& internal,
                         const std::string& certFingerprint, const std::string& certCname);
  void stop();
  // What the agent asks of the engine; virtual for the doubles of tests
  // that route it between agents themselves.
  virtual void setBroadcastSource(uint32_t kind, uint32_t width, uint32_t height);
  void onBroadcasterChanged(uint32_t participantId, uint64_t subConference);
  virtual bool sendKVXData(const char* data, int length, uint32_t to);
  virtual bool setKVXStreamProperty(uint32_t id, const char* data, int length);
  virtual void setCursor(const Points& points);
  virtual void suspendCapture();
  virtual void resumeCapture();
  virtual void requestPainter(uint32_t painterId);
  long getKVXDelay();
  MTE::TCPStats* ioStats();

  Agent* agent() const { return m_agent; }
  SSE::Engine* engine() const { return m_engine.get(); }

protected:
  // Without an engine behind it: a test double overrides what its agent
  // calls; setAgent only records the agent.
  struct Unbound {};
  explicit ScreenSharingEngine(Unbound);

private:
  void setServer(const Endpoint& server, const Endpoint& internal, const std::string& fingerprint,
                 const std::string& cname);

  RefObj::Ptr<SSE::Engine> m_engine;
  Agent* m_agent = nullptr;
};

} // namespace kvx
