#pragma once

// The optional peer-to-peer half of a media engine's dual transport: it
// publishes this client's peer information and address candidates through
// the bridge, takes the other client's, probes the direct paths with its
// LAN and STUN channels, protects the direct media with the SRTP keys of
// the exchanged peer information, and reports its state back through the
// RT filter plug-in. Runs on its engine's io_context.

#include "MTE/ARTPTransport.h"
#include "MTE/P2P/ICECandidate.h"

#include <string>

namespace kvx {
namespace MTE {

class RTFilterPlugin;

namespace P2P {

class DirectRTPChannel;

class DirectRTPTransport : public ARTPTransport {
public:
  struct PeerInfo {
    PeerInfo() = default;
    // A copy starts without candidates.
    PeerInfo(const PeerInfo& o) : id(o.id), key(o.key), strm(o.strm), sec(o.sec) {}
    PeerInfo& operator=(const PeerInfo&) = delete;
    void reset();
    // id, key, strm and sec of another record; the candidates stay.
    void load(const PeerInfo& o);
    // "id:%u,key:%u,strm:%u,sec:%s".
    std::string toString() const;
    // id and strm set and a sec that decodes to a full SRTP key.
    bool complete() const;

    uint32_t id = 0;
    uint32_t key = 0;
    uint32_t strm = 0;
    std::string sec;
    ICECandidateList candidates;
  };

  DirectRTPTransport(boost::asio::io_context& io, const boost::shared_ptr<VoIPSession>& session,
                     RTPAgent* agent, int media);
  ~DirectRTPTransport() override;

  void onStateChanged() override;
  void onTimer() override;
  void selectActiveChannel(bool quiet) override;
  void close() override;

  void start(const RefObj::Ptr<RTFilterPlugin>& plugin);
  void stop();
  bool isStarted() const { return m_started; }
  void setPeerInfo(const std::string& text);
  void addPeerICECandidate(const std::string& text);
  void addMyICECandidate(const ICECandidatePtr& candidate);
  void delMyICECandidate(const ICECandidatePtr& candidate);
  void delPeerICECandidate(const ICECandidatePtr& candidate);
  // Per channel: the prefix, its dump line and CR LF.
  void dumpChannels(const std::string& prefix, std::string& out) const;

  const PeerInfo& ownInfo() const { return m_own; }
  const PeerInfo& peerInfo() const { return m_peer; }
  const std::string& stunHost() const { return m_stunHost; }
  unsigned stunPort() const { return m_stunPort; }
  uint32_t lastStateChange() const { return m_lastStateChange; }

  // The text without its sec item (for logs and listings).
  static std::string withoutSec(const std::string& text);
  // Process-wide counter of direct transport starts.
  static std::atomic<uint32_t> s_strm;

private:
  void onPeerInfoUpdated();
  DirectRTPChannel* channel(size_t i) const;

  bool m_started = false;
  uint32_t m_lastStateChange = 0;
  RefObj::Ptr<RTFilterPlugin> m_plugin;
  PeerInfo m_own;
  PeerInfo m_peer;
  std::string m_stunHost;
  unsigned m_stunPort = 0;
};

} // namespace P2P
} // namespace MTE
} // namespace kvx
