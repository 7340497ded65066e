#include "MTE/RTFilterPlugin.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "MTE/ARTPTransport.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "VoIPClient.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include <boost/asio/io_context.hpp>

#include <boost/asio/post.hpp>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kvx {
namespace MTE {

namespace {

using Tokens = RTFilter::Tokens;

// Checked: raises the vector's own error past the end.
const Utils::EString& word(const Tokens& words, unsigned i) {
  return words.at(i);
}

uint32_t number(const std::string& w) {
  return static_cast<uint32_t>(std::strtoul(w.c_str(), nullptr, 10));
}

uint32_t number(const Utils::EString& w) {
  return number(w.str());
}

// Runs fn on the VoIP service's io_context (inline without a service).
template <class Fn> void onService(Fn fn) {
  VoIPService* s = VoIPService::current();
  boost::asio::io_context* io = s ? s->ioService() : nullptr;
  if (io)
    boost::asio::post(*io, std::move(fn));
  else
    fn();
}

} // namespace

RTFilterPlugin::RTFilterPlugin(int media) : m_media(media) {}

RTFilterPlugin::~RTFilterPlugin() = default;

const char* RTFilterPlugin::mediaWord(int media) {
  return media == 1 ? "audio" : media == 8 ? "video" : "unknown";
}

int RTFilterPlugin::mediaOfWord(const std::string& w) {
  return mediaFromWord(w);
}

const char* RTFilterPlugin::stateWord(int state) {
  switch (state) {
  case StateOff:
  case StateProbe:
  case StateEstablished:
  case StateActive:
  case StateFail:
    return transportStateName(state);
  }
  return "UNKNOWN";
}

bool RTFilterPlugin::processRTLine(const std::vector<std::string>& words) {
  Tokens tokens;
  for (const std::string& w : words)
    tokens.push_back(Utils::EString(w));
  return processRTLine(tokens);
}

bool RTFilterPlugin::processRTLine(const Tokens& words) {
  if (words.empty()) return false;
  const Utils::EString& cmd = words[0];
  if (cmd == "RESPONSE") {
    const uint32_t id = number(word(words, 1));
    if (!m_pending.erase(id)) return false;
    m_pendingOrder.erase(std::remove(m_pendingOrder.begin(), m_pendingOrder.end(), id),
                         m_pendingOrder.end());
    if (words.size() > 2)
      VXLOG(Log::EVT, "MTE:: receive response on RT command %u, status %u", id, number(words[2]));
    return true;
  }
  if (cmd == "P2P-PROBE" || cmd == "P2P-START" || cmd == "P2P-STOP" || cmd == "P2P-CLOSE") {
    if (mediaOfWord(word(words, 1).str()) != m_media) return false;
    if (cmd == "P2P-PROBE") {
      m_on = true;
      syncIsOn();
    } else if (cmd == "P2P-START") {
      m_started = true;
      syncIsStarted();
    } else if (cmd == "P2P-STOP") {
      m_started = false;
      syncIsStarted();
    } else {
      m_started = m_on = false;
      m_peerId = 0;
      m_peerInfo.clear();
      m_candidates.clear();
      syncIsStarted();
      syncIsOn();
    }
    return true;
  }
  if (cmd == "NOTIFY-P2P-INFO" || cmd == "NOTIFY-P2P-ICE") {
    const Utils::EString& peer = word(words, 1);
    if (mediaOfWord(word(words, 2).str()) != m_media) return false;
    const std::string text = word(words, 3).str();
    if (cmd == "NOTIFY-P2P-INFO") {
      m_peerId = number(peer);
      m_peerInfo = text;
      syncPeerInfo();
      return true;
    }
    const uint32_t from = number(peer);
    if (from != m_peerId)
      Exception::raisef("MTE:: receive ICE for peer %u, expected %u", from, m_peerId);
    const size_t at = text.find("id:");
    const uint32_t id = at == std::string::npos ? 0 : number(text.substr(at + 3));
    if (!m_candidates.count(id) && m_candidates.size() >= MaxPeerCandidates)
      Exception::raisef("MTE:: too many ICE candidates for peer %u", from);
    m_candidates[id] = text;
    syncICE(text);
    return true;
  }
  return false;
}

bool RTFilterPlugin::mayConsume(const Utils::EString& word) const {
  // Every word processRTLine acts on starts with one of these.
  auto startsWith = [&word](const char* prefix, unsigned n) {
    return word.length() >= n && std::memcmp(word.data(), prefix, n) == 0;
  };
  return word == "RESPONSE" || startsWith("P2P-", 4) || startsWith("NOTIFY-P2P-", 11);
}

bool RTFilterPlugin::mayConsumeIn(const Utils::EString& text) const {
  // Each word mayConsume takes holds one of these.
  // The first byte found by memchr, then the rest compared: the library's
  // memmem costs tens of instructions per byte of a long text.
  auto holds = [&text](const char* needle, size_t n) {
    const char* p = text.data();
    const char* const e = p + text.length();
    while (static_cast<size_t>(e - p) >= n) {
      p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<size_t>(e - p) - n + 1));
      if (!p) return false;
      if (std::memcmp(p, needle, n) == 0) return true;
      ++p;
    }
    return false;
  };
  return holds("P2P-", 4) || holds("RESPONSE", 8);
}

void RTFilterPlugin::resetRTState() {
  m_on = m_started = false;
  m_peerId = 0;
  m_peerInfo.clear();
  m_candidates.clear();
  m_pending.clear();
  m_pendingOrder.clear();
}

void RTFilterPlugin::syncIsOn() {
  VXLOG(Log::EVT, "MTE:: P2P is %s for media %i", m_on ? "ON" : "OFF", m_media);
  if (!m_transport) return;
  RefObj::Ptr<DualRTPTransport> t = m_transport;
  if (m_on)
    boost::asio::post(t->ioService(), [t] { t->startP2P(); });
  else
    boost::asio::post(t->ioService(), [t] { t->stopP2P(); });
}

void RTFilterPlugin::syncIsStarted() {
  VXLOG(Log::EVT, "MTE:: P2P media %i is %s", m_media, m_started ? "started" : "stoped");
  if (!m_transport) return;
  RefObj::Ptr<DualRTPTransport> t = m_transport;
  const bool use = m_started;
  boost::asio::post(t->ioService(), [t, use] { t->selectP2P(use); });
}

void RTFilterPlugin::syncPeerInfo() {
  const std::string shown = P2P::DirectRTPTransport::withoutSec(m_peerInfo);
  VXLOG(Log::EVT, "MTE:: new peer info for media %i [%s]", m_media, shown.c_str());
  if (!m_transport) return;
  RefObj::Ptr<DualRTPTransport> t = m_transport;
  const uint32_t id = m_peerId;
  const std::string info = m_peerInfo;
  boost::asio::post(t->ioService(), [t, id, info] { t->setP2PPeerInfo(id, info); });
}

void RTFilterPlugin::syncICE(const std::string& candidate) {
  VXLOG(Log::EVT, "MTE:: P2P ICE [%s] for media %i", candidate.c_str(), m_media);
  if (!m_transport) return;
  RefObj::Ptr<DualRTPTransport> t = m_transport;
  boost::asio::post(t->ioService(), [t, candidate] { t->addP2PICE(candidate); });
}

void RTFilterPlugin::any_addTransport(DualRTPTransport* transport) {
  RefObj::Ptr<RTFilterPlugin> self(this);
  RefObj::Ptr<DualRTPTransport> t(transport);
  onService([self, t] { self->addTransport(t); });
}

// The transport's timers wait on its own loop (the engine's). The reference
// this hand-over holds may be its last: it goes back to that loop, moved and
// not copied, so that the transport is never destroyed on the service thread
// while one of its waits completes on the engine thread.
void RTFilterPlugin::any_delTransport(DualRTPTransport* transport) {
  RefObj::Ptr<RTFilterPlugin> self(this);
  RefObj::Ptr<DualRTPTransport> t(transport);
  onService([self, t]() mutable {
    self->delTransport(t.get());
    boost::asio::io_context& own = t->ioService();
    boost::asio::post(own, [last = std::move(t)] {});
  });
}

void RTFilterPlugin::addTransport(const RefObj::Ptr<DualRTPTransport>& t) {
  if (m_transport)
    VXLOG(Log::PNC, "MTE:: RTFilterPlugin replace transport %p with %p for media %i",
          static_cast<void*>(m_transport.get()), static_cast<void*>(t.get()), m_media);
  else
    VXLOG(Log::DBG, "MTE:: RTFilterPlugin attach transport %p for media %i",
          static_cast<void*>(t.get()), m_media);
  m_transport = t;
  syncIsOn();
  if (!m_on) return;
  syncPeerInfo();
  for (const auto& c : m_candidates)
    syncICE(c.second);
  syncIsStarted();
}

void RTFilterPlugin::delTransport(DualRTPTransport* t) {
  if (t == m_transport.get()) {
    VXLOG(Log::DBG, "MTE:: RTFilterPlugin detach transport %p from media %i", static_cast<void*>(t),
          m_media);
    m_transport.reset();
  } else {
    VXLOG(Log::PNC, "MTE:: RTFilterPlugin try remove transport %p but current transport %p",
          static_cast<void*>(t), static_cast<void*>(m_transport.get()));
  }
}

void RTFilterPlugin::any_onMyInfo(const boost::shared_ptr<VoIPSession>& session,
                                  const std::string& info) {
  RefObj::Ptr<RTFilterPlugin> self(this);
  onService([self, session, info] {
    self->send(session, "P2P-INFO", info, "MTE:: drop P2P my info, client not found for session");
  });
}

void RTFilterPlugin::any_onMyCandidate(const boost::shared_ptr<VoIPSession>& session,
                                       const std::string& candidate) {
  RefObj::Ptr<RTFilterPlugin> self(this);
  onService([self, session, candidate] {
    self->send(session, "P2P-ICE", candidate,
               "MTE:: drop P2P ICE info, client not found for session");
  });
}

void RTFilterPlugin::any_onStateChanged(const boost::shared_ptr<VoIPSession>& session, int state) {
  RefObj::Ptr<RTFilterPlugin> self(this);
  onService([self, session, state] {
    self->send(session, "P2P-STATUS", stateWord(state),
               "MTE:: drop P2P state, client not found for session");
  });
}

void RTFilterPlugin::rememberPending(uint32_t id) {
  if (!m_pending.insert(id).second) return;
  m_pendingOrder.push_back(id);
  // Answers that never come do not pile up: the oldest id goes.
  while (m_pendingOrder.size() > MaxPendingCommands) {
    m_pending.erase(m_pendingOrder.front());
    m_pendingOrder.erase(m_pendingOrder.begin());
  }
}

void RTFilterPlugin::send(const boost::shared_ptr<VoIPSession>& session, const char* command,
                          const std::string& value, const char* dropText) {
  VoIPClient* client = session ? session->client() : nullptr;
  if (!client) {
    VXLOG(Log::WRN, "%s", dropText);
    return;
  }
  const uint32_t id = client->nextRTCommandId();
  const std::string line =
      std::string(command) + " " + std::to_string(id) + " " + mediaWord(m_media) + " " + value;
  rememberPending(id);
  client->sendMessage(line);
}

} // namespace MTE
} // namespace kvx
