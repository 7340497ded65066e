#include "MTE/MTEDebugPlugin.h"

#include "Exception/Exception.h"
#include "MTE/ARTPTransport.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "MTE/RTPStats.h"
#include "Utils/SOM.h"
#include "Utils/ThreadAnnotations.h"
#include "Utils/strutils.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace kvx {
namespace MTE {

MTEDebugPlugin* MTEDebugPlugin::s_instance = nullptr;

namespace {

[[maybe_unused]] const bool s_registered = [] {
  Utils::SOM::instance()->addInitHandler(new Utils::StdSOMHandler<MTEDebugPlugin>(
      &MTEDebugPlugin::s_instance, MTEDebugPlugin::SOM_PRIORITY, MTEDebugPlugin::SOM_PRIORITY));
  return true;
}();

} // namespace

MTEDebugPlugin::MTEDebugPlugin() {
  Protocols::AppDebugRegistry::addPlugin(this);
}

MTEDebugPlugin::~MTEDebugPlugin() {
  Protocols::AppDebugRegistry::removePlugin(this);
}

void MTEDebugPlugin::addRTPStats(RTPStats* s) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_stats.insert(s);
}

void MTEDebugPlugin::delRTPStats(RTPStats* s) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_stats.erase(s);
}

void MTEDebugPlugin::addP2PTransport(P2P::DirectRTPTransport* t) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_p2p.insert(t);
}

void MTEDebugPlugin::delP2PTransport(P2P::DirectRTPTransport* t) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_p2p.erase(t);
}

void MTEDebugPlugin::addDualTransport(DualRTPTransport* t) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_duals.insert(t);
}

void MTEDebugPlugin::delDualTransport(DualRTPTransport* t) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_duals.erase(t);
}

std::string MTEDebugPlugin::rtpList() const {
  std::string out;
  for (RTPStats* s : m_stats) {
    Utils::strcatf(out,
                   "Stream for media %u (type: %i, state: %i, selected: %s, active channel: %i):\n",
                   static_cast<unsigned>(s->media), s->type, s->state.load(),
                   s->selected.load() ? "YES" : "NO", s->activeChannelType.load());
    s->dump(out);
    out += "\r\n";
  }
  return out;
}

std::string MTEDebugPlugin::dtList() const {
  std::string out;
  for (DualRTPTransport* t : m_duals)
    Utils::strcatf(out, "Dual transport #%u (P2P: %s, send via: %s)\r\n", 0u,
                   t->isP2PStarted() ? "started" : "stopped", t->usesP2P() ? "P2P" : "P2B");
  return out;
}

std::string MTEDebugPlugin::p2pList() const {
  std::string out;
  for (P2P::DirectRTPTransport* t : m_p2p) {
    Utils::strcatf(out, "P2P transport #%u\r\n", t->stats().id);
    const struct {
      const char* who;
      const P2P::DirectRTPTransport::PeerInfo* info;
    } sides[] = {{"My  ", &t->ownInfo()}, {"Peer", &t->peerInfo()}};
    for (const auto& side : sides) {
      // The key is never shown.
      Utils::strcatf(out, "    %s info: [%s], candidates:\r\n", side.who,
                     P2P::DirectRTPTransport::withoutSec(side.info->toString()).c_str());
      for (const auto& c : side.info->candidates.items())
        Utils::strcatf(out, "       id:%u [%s]\r\n", c->id, c->toString().c_str());
    }
    out += "    Channels:\r\n";
    t->dumpChannels("        ", out);
  }
  return out;
}

DualRTPTransport* MTEDebugPlugin::firstDual() const {
  if (m_duals.empty()) Exception::raise("Dual Transport transport not found");
  return *m_duals.begin();
}

void MTEDebugPlugin::appDbgShowSupportedCommands(ASIO::IOStream* stream) {
  sendText(stream, "  --- RTP plugin commands ---\r\n"
                   "  rtplist - list all RTP streams\r\n"
                   "  p2p_list - list all P2P transports\r\n"
                   "  p2p_set_info <info> [stream id] - set p2p peer info\r\n"
                   "  p2p_add_ice  <info> [stream id] - add p2p peer ICE candidate\r\n"
                   "  dt_list - list all Dual Transport instances\r\n"
                   "  dt_p2p_start [transport id]     - start P2P part of dual transport\r\n"
                   "  dt_p2p_stop  [transport id]     - stop P2P part of dual transport\r\n"
                   "  dt_p2p_use <0|1> [transport id] - ON/OFF usage of P2P transport for "
                   "outgoing stream\r\n");
}

bool MTEDebugPlugin::appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                                      const Utils::EVector<Utils::EString>& args) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (command == Utils::EString("rtplist")) {
    std::string text = rtpList();
    sendString(stream, text);
    return true;
  }
  if (command == Utils::EString("dt_list")) {
    std::string text = dtList();
    sendString(stream, text);
    return true;
  }
  if (command == Utils::EString("p2p_list")) {
    std::string text = p2pList();
    sendString(stream, text);
    return true;
  }
  const bool info = command == Utils::EString("p2p_set_info");
  if (info || command == Utils::EString("p2p_add_ice")) {
    if (m_p2p.empty()) Exception::raise("P2P transport not found");
    RefObj::Ptr<P2P::DirectRTPTransport> t(*m_p2p.begin());
    const std::string value = args[0].str();
    if (info)
      boost::asio::post(t->ioService(), [t, value] { t->setPeerInfo(value); });
    else
      boost::asio::post(t->ioService(), [t, value] { t->addPeerICECandidate(value); });
    return true;
  }
  const bool start = command == Utils::EString("dt_p2p_start");
  const bool stop = command == Utils::EString("dt_p2p_stop");
  const bool use = command == Utils::EString("dt_p2p_use");
  if (!start && !stop && !use) return false;
  RefObj::Ptr<DualRTPTransport> t(firstDual());
  boost::asio::io_context& io = t->ioService();
  if (start) {
    boost::asio::post(io, [t] { t->startP2P(); });
  } else if (stop) {
    boost::asio::post(io, [t] { t->stopP2P(); });
  } else {
    const bool value = args[0].toUnsigned() != 0;
    boost::asio::post(io, [t, value] { t->selectP2P(value); });
  }
  return true;
}

} // namespace MTE
} // namespace kvx
