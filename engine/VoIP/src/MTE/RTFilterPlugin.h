#pragma once

// The client end of the peer-to-peer dialogue with the bridge for one media
// type of one session: it consumes the bridge's P2P lines of its media and
// the responses to its own commands, keeps the announced state (and replays
// it to each dual transport that attaches), drives the attached transport,
// and sends the direct transport's info, candidates and state changes as RT
// lines. Its fields live on the VoIP service's io_context; the any_ entry
// points may be called from any thread.

#include "RTFilter.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kvx {

class VoIPSession;

namespace MTE {

class DualRTPTransport;

class RTFilterPlugin : public RTFilter::IPlugin {
public:
  // At most this many pending command ids and peer candidates are kept
  // (the oldest ids go first; further candidates are refused).
  static constexpr size_t MaxPendingCommands = 256;
  static constexpr size_t MaxPeerCandidates = 64;

  explicit RTFilterPlugin(int media);
  ~RTFilterPlugin() override;

  bool processRTLine(const RTFilter::Tokens& tokens) override;
  // The same line given as words.
  bool processRTLine(const std::vector<std::string>& words);
  void resetRTState() override;
  // RESPONSE, the P2P- commands and the NOTIFY-P2P- notices.
  bool mayConsume(const Utils::EString& firstToken) const override;
  // Whether "RESPONSE" or "P2P-" occurs anywhere in the text.
  bool mayConsumeIn(const Utils::EString& text) const override;

  void any_addTransport(DualRTPTransport* transport);
  void any_delTransport(DualRTPTransport* transport);
  void any_onMyInfo(const boost::shared_ptr<VoIPSession>& session, const std::string& info);
  void any_onMyCandidate(const boost::shared_ptr<VoIPSession>& session,
                         const std::string& candidate);
  void any_onStateChanged(const boost::shared_ptr<VoIPSession>& session, int state);

  int media() const { return m_media; }
  bool isOn() const { return m_on; }
  bool isStarted() const { return m_started; }
  uint32_t peerId() const { return m_peerId; }
  const std::string& peerInfo() const { return m_peerInfo; }
  const std::map<uint32_t, std::string>& peerCandidates() const { return m_candidates; }
  size_t pendingCount() const { return m_pending.size(); }
  DualRTPTransport* transport() const { return m_transport.get(); }

  // "audio", "video" or "unknown"; and back (0 for another word).
  static const char* mediaWord(int media);
  static int mediaOfWord(const std::string& word);
  // The P2P-STATUS word of a transport state.
  static const char* stateWord(int state);

private:
  void addTransport(const RefObj::Ptr<DualRTPTransport>& transport);
  void delTransport(DualRTPTransport* transport);
  void send(const boost::shared_ptr<VoIPSession>& session, const char* command,
            const std::string& value, const char* dropText);
  void syncPeerInfo();
  void syncICE(const std::string& candidate);
  void syncIsOn();
  void syncIsStarted();
  void rememberPending(uint32_t id);

  std::set<uint32_t> m_pending;
  std::vector<uint32_t> m_pendingOrder;
  const int m_media;
  bool m_on = false;
  bool m_started = false;
  uint32_t m_peerId = 0;
  std::string m_peerInfo;
  std::map<uint32_t, std::string> m_candidates;
  RefObj::Ptr<DualRTPTransport> m_transport;
};

} // namespace MTE
} // namespace kvx
