#pragma once

// The transport of one media engine: the bridge transport, which always
// runs, plus an optional direct peer-to-peer part, and the switch that
// decides which of the two carries the outgoing stream. The dual adapter is
// the one send transport the engine hands to the media library. Runs on the
// engine's io_context; the adapter is called from media-library threads.

#include "Exception/RefObj.h"
#include "MediaLayer/WebRTCNames.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace kvx {

class VoIPSession;

namespace MTE {

class RTPAgent;
class RTFilterPlugin;
namespace P2B {
class BridgeRTPTransport;
}
namespace P2P {
class DirectRTPTransport;
}

class DualRTPTransport : public RefObj {
public:
  class WEBRTCTransport : public webrtc::Transport {
  public:
    WEBRTCTransport(webrtc::Transport* bridge, webrtc::Transport* direct)
        : m_bridge(bridge), m_direct(direct) {}
    ~WEBRTCTransport() override;
    bool SendRtp(const uint8_t* packet, size_t length,
                 const webrtc::PacketOptions& options) override;
    bool SendRtcp(const uint8_t* packet, size_t length) override;
    void setUsePeer(bool use) { m_usePeer.store(use, std::memory_order_release); }
    bool usePeer() const { return m_usePeer.load(std::memory_order_acquire); }

  private:
    // Written on the engine's thread, read on the media library's.
    std::atomic<bool> m_usePeer{false};
    webrtc::Transport* const m_bridge;
    webrtc::Transport* const m_direct;
  };

  // b2pAgent receives the bridge's packets; a p2pAgent asks for a direct
  // part (audio and video only).
  DualRTPTransport(boost::asio::io_context& io, const boost::shared_ptr<VoIPSession>& session,
                   RTPAgent* b2pAgent, RTPAgent* p2pAgent, int media);
  ~DualRTPTransport() override;

  // The peer-to-peer operations (virtual so that tests can record what the
  // RT filter plug-in drives).
  virtual void startP2P();
  virtual void stopP2P();
  virtual void selectP2P(bool usePeer);
  virtual void setP2PPeerInfo(unsigned peerId, const std::string& info);
  virtual void addP2PICE(const std::string& candidate);
  void close();

  // The session's RT filter plug-in for audio (1) or video (8), or null.
  static RTFilterPlugin* rtFilterPlugin(int media, VoIPSession* session);

  P2B::BridgeRTPTransport* bridge() const { return m_bridge.get(); }
  // The direct part, or null.
  P2P::DirectRTPTransport* direct() const { return m_direct.get(); }
  WEBRTCTransport* webrtcTransport() const { return m_webrtc.get(); }
  bool isP2PStarted() const;
  bool usesP2P() const { return m_webrtc->usePeer(); }
  boost::asio::io_context& ioService() const { return m_io; }

private:
  bool closed() const;

  boost::asio::io_context& m_io;
  RefObj::Ptr<P2B::BridgeRTPTransport> m_bridge;
  RefObj::Ptr<P2P::DirectRTPTransport> m_direct;
  boost::shared_ptr<VoIPSession> m_session;
  RefObj::Ptr<RTFilterPlugin> m_plugin;
  std::unique_ptr<WEBRTCTransport> m_webrtc;
};

} // namespace MTE
} // namespace kvx
