/*
 * Joins the own and the peer's half of a direct path: their two keys become one media encryption,
 * and the peer's candidates go to the LAN and STUN channels. start creates the own key, hands the
 * own info to the plug-in and begins probing; the peer's half arrives as text through setPeerInfo
 * and addPeerICECandidate. Peer info that comes before start is stored and applied by it.
 * m_started gates channel selection and the probe timeout, and stop clears both halves, so the
 * next start works with a new key.
 */
#include "MTE/P2P/DirectRTPTransport.h"

#include "CryptoSuite.h"
#include "Log/Log.h"
#include "MTE/Clock.h"
#include "MTE/MTEDebugPlugin.h"
#include "MTE/P2P/LANSTUNChannels.h"
#include "MTE/RTFilterPlugin.h"
#include "MTE/RTPAgent.h"
#include "MediaEncryption.h"
#include "SBCInfo.h"
#include "Utils/EngineText.h"
#include "Utils/strutils.h"
#include "VoIPSession.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace kvx {
namespace MTE {
namespace P2P {

std::atomic<uint32_t> DirectRTPTransport::s_strm{0};

// ---- PeerInfo -----------------------------------------------------------

void DirectRTPTransport::PeerInfo::reset() {
  id = key = strm = 0;
  sec.clear();
  // load and an empty text in setPeerInfo leave the candidates in place; a reset drops them too.
  candidates.removeAll();
}

void DirectRTPTransport::PeerInfo::load(const PeerInfo& o) {
  id = o.id;
  key = o.key;
  strm = o.strm;
  sec = o.sec;
}

// The result carries the key in clear text, so start logs it only through withoutSec.
std::string DirectRTPTransport::PeerInfo::toString() const {
  std::string out;
  Utils::strcatf(out, "id:%u,key:%u,strm:%u,sec:%s", id, key, strm, sec.c_str());
  return out;
}

// A non-empty sec is enough here because setPeerInfo clears a key that does not decode to the
// right length. key may be 0 and does not count.
bool DirectRTPTransport::PeerInfo::complete() const {
  return id != 0 && strm != 0 && !sec.empty();
}

std::string DirectRTPTransport::withoutSec(const std::string& text) {
  // Splits at commas and joins what is left: id:1,key:2,strm:3,sec:abc becomes id:1,key:2,strm:3.
  // Base64 has no comma, so a key is one piece and goes whole.
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.compare(0, 4, "sec:") == 0) continue;
    if (!out.empty()) out += ',';
    out += piece;
  }
  return out;
}

// ---- DirectRTPTransport -------------------------------------------------

DirectRTPTransport::DirectRTPTransport(boost::asio::io_context& io,
                                       const boost::shared_ptr<VoIPSession>& session,
                                       RTPAgent* agent, int media)
    : ARTPTransport(io, session, agent, media, TypeDirect) {
  requireEncryption();
  VXLOG(Log::DBG, "MTE::P2P:: DirectRTPTransport[%p] create transport for media %i", this, media);
  std::string stun;
  if (session)
    if (RefObj::Ptr<SBCInfo> sbc = session->sbcInfo()) stun = sbc->stun();
  // Leading colons are skipped and the next one splits host from port: for ::host:3478 start is 2
  // and colon is 6, which gives host and 3478. A port of 0 or above 65535 leaves m_stunPort at 0.
  const size_t start = stun.find_first_not_of(':');
  const size_t colon = start == std::string::npos ? std::string::npos : stun.find(':', start);
  if (colon == std::string::npos || colon + 1 >= stun.size()) {
    VXLOG(Log::PNC, "MTE::P2P invalid STUN address [%s]", stun.c_str());
  } else {
    m_stunHost = stun.substr(start, colon - start);
    const unsigned long port = std::strtoul(stun.c_str() + colon + 1, nullptr, 10);
    if (port == 0 || port > 65535)
      VXLOG(Log::PNC, "MTE::P2P invalid STUN address [%s]", stun.c_str());
    else
      m_stunPort = static_cast<unsigned>(port);
  }
  addChannel(new LANRTPChannel(this));
  addChannel(new STUNRTPChannel(this));
  m_lastStateChange = Clock::nowMs();
}

DirectRTPTransport::~DirectRTPTransport() = default;

// The cast holds because the constructor adds only LAN and STUN channels, both built on
// DirectRTPChannel. i must be below channels().size().
DirectRTPChannel* DirectRTPTransport::channel(size_t i) const {
  return static_cast<DirectRTPChannel*>(channels()[i].get());
}

void DirectRTPTransport::onStateChanged() {
  m_lastStateChange = Clock::nowMs();
  if (m_plugin) m_plugin->any_onStateChanged(session(), state());
}

void DirectRTPTransport::start(const RefObj::Ptr<RTFilterPlugin>& plugin) {
  m_started = true;
  m_plugin = plugin;
  setState(StateProbe);
  // AES_CM_128_HMAC_SHA1_80 takes a 16-byte master key and a 14-byte salt, 30 bytes together,
  // which base64 writes as 40 characters without padding.
  unsigned char secret[30];
  if (RAND_bytes(secret, sizeof secret) != 1) {
    VXLOG(Log::PNC, "MTE::P2P DirectRTPTransport[%p] no random source for the media key", this);
    return;
  }
  // Must be set before the onPeerInfoUpdated call below, which builds no encryption while either
  // key is empty.
  m_own.sec = base64_encode(secret, sizeof secret);
  // The optimizer may drop a plain memset of a buffer that is not read again; this wipe stays.
  OPENSSL_cleanse(secret, sizeof secret);
  if (session())
    if (RefObj::Ptr<SBCInfo> sbc = session()->sbcInfo()) {
      m_own.id = sbc->sid();
      m_own.key = sbc->rtpKey();
    }
  // The first start in the process gets 1, since 0 means a missing strm in complete. Relaxed order
  // is enough because only distinct numbers matter.
  m_own.strm = s_strm.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::string text = m_own.toString();
  if (m_plugin) {
    VXLOG(Log::DBG, "MTE::P2P Send P2P info [%s] to RT plugin", withoutSec(text).c_str());
    m_plugin->any_onMyInfo(session(), text);
  } else {
    VXLOG(Log::WRN, "MTE::P2P Fail send P2P info [%s] not RT plugin", withoutSec(text).c_str());
  }
  if (MTEDebugPlugin* p = MTEDebugPlugin::s_instance) p->addP2PTransport(this);
  startTimer();
  // A complete peer info stored before the start protects the path at once.
  if (m_peer.complete()) onPeerInfoUpdated();
  selectActiveChannel(false);
  if (RTPAgent* a = agent()) a->onTransportStarted();
}

void DirectRTPTransport::stop() {
  // Cleared first, so that a selectActiveChannel call during the teardown does nothing.
  m_started = false;
  if (RTPAgent* a = agent()) a->onTransportStoped();
  // Comes before the plug-in is released, because onStateChanged reports through m_plugin and
  // skips the report when it is null.
  setState(StateOff);
  m_plugin.reset();
  if (MTEDebugPlugin* p = MTEDebugPlugin::s_instance) p->delP2PTransport(this);
  setActiveChannel(nullptr);
  stopTimer();
  stats().activeChannelType.store(0, std::memory_order_relaxed);
  m_own.reset();
  m_peer.reset();
  // Direct media is never sent without a context of the current peers.
  setMediaEncryption(boost::shared_ptr<MediaEncryption>());
  // addPeerICECandidate offers candidates to channels whether or not they are started, so resetP2P
  // runs on each of them and stop only on the started ones.
  for (size_t i = 0; i < channels().size(); ++i) {
    DirectRTPChannel* ch = channel(i);
    if (ch->isStarted()) ch->stop();
    ch->resetP2P();
  }
}

void DirectRTPTransport::onTimer() {
  ARTPTransport::onTimer();
  if (!m_started) return;
  if (state() == StateProbe && Clock::nowMs() - m_lastStateChange >= 30000) {
    VXLOG(Log::FLT, "MTE::P2P DirectRTPTransport[%p] fail established in 30 seconds", this);
    setState(StateFail);
    return;
  }
  int running = 0;
  for (const auto& ch : channels())
    if (ch->isStarted()) ++running;
  // A new comparison needs a chosen channel and at least one other started channel that could
  // replace it.
  if (activeChannel() && running >= 2) selectActiveChannel(true);
}

void DirectRTPTransport::selectActiveChannel(bool quiet) {
  if (m_started) ARTPTransport::selectActiveChannel(quiet);
}

void DirectRTPTransport::close() {
  ARTPTransport::close();
  // start registered this transport with the debug plug-in; it is removed here too, for a
  // transport closed without stop.
  if (MTEDebugPlugin* p = MTEDebugPlugin::s_instance) p->delP2PTransport(this);
}

void DirectRTPTransport::setPeerInfo(const std::string& text) {
  // An empty text withdraws the peer's info. The channels hear of it only if the record was
  // complete before.
  if (text.empty()) {
    const bool wasComplete = m_peer.complete();
    m_peer.id = m_peer.key = m_peer.strm = 0;
    m_peer.sec.clear();
    if (wasComplete) onPeerInfoUpdated();
    return;
  }
  // Parsing fills a separate record, so a rejected text such as id:7,strm:3, which has no sec,
  // leaves m_peer as it was. Of repeated items the last one wins.
  PeerInfo got;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    auto number = [&](size_t from, bool* ok) {
      // Without leading digits strtoull gives 0, so id:x counts as a missing id.
      const unsigned long long v = std::strtoull(piece.c_str() + from, nullptr, 10);
      // A number over 32 bits invalidates its item.
      if (v > 0xFFFFFFFFull) *ok = false;
      return static_cast<uint32_t>(v);
    };
    bool ok = true;
    if (piece.compare(0, 3, "id:") == 0)
      got.id = number(3, &ok);
    else if (piece.compare(0, 4, "key:") == 0)
      got.key = number(4, &ok);
    else if (piece.compare(0, 5, "strm:") == 0)
      got.strm = number(5, &ok);
    else if (piece.compare(0, 4, "sec:") == 0) {
      got.sec = piece.substr(4);
      // The key must decode to a full SRTP master key and salt.
      try {
        // Padding is stripped from a copy for the length test only; got.sec keeps the text as
        // received.
        std::string b64 = got.sec;
        while (!b64.empty() && b64.back() == '=')
          b64.pop_back();
        if (base64_decode(b64).size() != CryptoSuite::SRTPKeyLength) got.sec.clear();
      } catch (const std::exception&) {
        got.sec.clear();
      }
    } else {
      VXLOG(Log::WRN, "MTE::P2P::DirectRTPTransport[%p] ignore peer info param [%.*s]", this,
            static_cast<int>(piece.size()), piece.data());
      continue;
    }
    // Only the numeric items can clear ok, so a first letter other than i or k means strm.
    // strm:4294967296 becomes 0 and makes the record incomplete, while a key that is too large
    // becomes 0 and does not block the record.
    if (!ok) {
      if (piece[0] == 'i')
        got.id = 0;
      else if (piece[0] == 'k')
        got.key = 0;
      else
        got.strm = 0;
    }
  }
  const std::string shown = withoutSec(text);
  if (!got.complete()) {
    VXLOG(Log::PNC, "MTE::P2P::DirectRTPTransport[%p] Uncompleted peer info [%.*s]", this,
          static_cast<int>(shown.size()), shown.data());
    return;
  }
  // A repeated text must stop here, or onPeerInfoUpdated would replace the running encryption with
  // a fresh context.
  if (got.id == m_peer.id && got.key == m_peer.key && got.strm == m_peer.strm &&
      got.sec == m_peer.sec) {
    VXLOG(Log::INF, "MTE::P2P::DirectRTPTransport[%p] Ignore same peer info [%.*s]", this,
          static_cast<int>(shown.size()), shown.data());
    return;
  }
  m_peer.load(got);
  VXLOG(Log::INF, "MTE::P2P::DirectRTPTransport[%p] accept new peer info [%.*s]", this,
        static_cast<int>(shown.size()), shown.data());
  if (m_started)
    onPeerInfoUpdated();
  else
    VXLOG(Log::WRN, "MTE::P2P::DirectRTPTransport[%p] receive peer info for not started transport",
          this);
}

void DirectRTPTransport::onPeerInfoUpdated() {
  // Runs from start or from setPeerInfo, whichever completes the pair of keys. The peer's suite
  // goes first and the own second; both have the same type, so a swap would still compile.
  if (!m_peer.sec.empty() && !m_own.sec.empty()) {
    try {
      const CryptoSuite theirs(m_peer.sec, CryptoSuite::AES_CM_128_HMAC_SHA1_80);
      const CryptoSuite mine(m_own.sec, CryptoSuite::AES_CM_128_HMAC_SHA1_80);
      setMediaEncryption(boost::shared_ptr<MediaEncryption>(new MediaEncryption(theirs, mine)));
      VXLOG(Log::EVT, "MTE::P2P DirectRTPTransport[%p] media encryption created", this);
    } catch (const std::exception& e) {
      VXLOG(Log::PNC, "MTE::P2P DirectRTPTransport[%p] fail create media encryption: %s", this,
            e.what());
    }
  }
  for (size_t i = 0; i < channels().size(); ++i)
    if (channel(i)->isStarted()) channel(i)->onPeerInfoChanged();
}

void DirectRTPTransport::addPeerICECandidate(const std::string& text) {
  ICECandidatePtr fresh(new ICECandidate(text), RefCounting::Adopt);
  // A candidate with a known id replaces the earlier one. The old one leaves the list only after a
  // channel has taken the new one, and the pointer held here keeps it alive until then.
  const ICECandidatePtr old = m_peer.candidates.findById(fresh->id);
  bool taken = false;
  for (size_t i = 0; i < channels().size(); ++i)
    if (channel(i)->addCandidate(fresh, old)) taken = true;
  if (taken) {
    if (old) m_peer.candidates.remove(old.get());
    m_peer.candidates.append(fresh);
    return;
  }
  VXLOG(Log::WRN, "MTE::P2P::DirectRTPTransport[%p] ICE candidate [%.*s] not accepted [%s]", this,
        static_cast<int>(text.size()), text.data(), fresh->toString().c_str());
}

void DirectRTPTransport::addMyICECandidate(const ICECandidatePtr& c) {
  // The candidate is kept even without a plug-in to send it to.
  m_own.candidates.append(c);
  const std::string text = c->toString();
  if (m_plugin) {
    VXLOG(Log::DBG, "MTE::P2P Add ICE candidate [%s] to RT plugin", text.c_str());
    m_plugin->any_onMyCandidate(session(), text);
  } else {
    VXLOG(Log::WRN, "MTE::P2P Fail to send ICE candidate [%s] no RT plugin", text.c_str());
  }
}

void DirectRTPTransport::delMyICECandidate(const ICECandidatePtr& c) {
  m_own.candidates.remove(c.get());
}

void DirectRTPTransport::delPeerICECandidate(const ICECandidatePtr& c) {
  // Removing a candidate that is no longer listed does nothing, so a channel and
  // addPeerICECandidate may both drop the same one.
  m_peer.candidates.remove(c.get());
}

void DirectRTPTransport::dumpChannels(const std::string& prefix, std::string& out) const {
  for (size_t i = 0; i < channels().size(); ++i) {
    out += prefix;
    channel(i)->dumpInfo(out);
    out += "\r\n";
  }
}

} // namespace P2P
} // namespace MTE
} // namespace kvx
