/*
 * Keeps a stream's place in the distribution tree and passes payload, acknowledgements and
 * round-trip reports between links and the data managers. createDataManagers() has to succeed
 * before peers can subscribe, since subscribe() refuses without the manager in m_sdm. Data from
 * the seeder passes a sequence check on m_lastIdx before it reaches that manager, which serves the
 * StreamSubscriber objects kept per link. Reports from the seeder feed a small averaging window.
 * When the resulting delay or the seeder link changes enough, brodcastStreamInfo() tells both the
 * subscribers and the server.
 */
#include "DP/BaseStream.h"

#include "ASIO/IOStream.h"
#include "DP/AbstractSDM.h"
#include "DP/BaseNode.h"
#include "DP/BaseProtocol.h"
#include "DP/ControlPackets.h"
#include "DP/RDataManager.h"
#include "DP/TestSDM.h"
#include "DP/VistrelSDM.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/HRClock.h"

#include <boost/thread/locks.hpp>

namespace DP {

using namespace Packets;

namespace {

uint64_t hrClock() {
  return Utils::HRClock::msec64();
}

// Null for a null link, for a link without a protocol and for a protocol that does not implement
// the interface, so callers need a single check.
IStreamSubscriberLink* linkProtocol(ASIO::IOStream* link) {
  return link ? dynamic_cast<IStreamSubscriberLink*>(link->getProtocol()) : nullptr;
}

} // namespace

IStreamSubscriberLink::~IStreamSubscriberLink() = default;

std::atomic<int32_t> BaseStream::s_count{0};

BaseStream::BaseStream(uint32_t cnfId, uint32_t strmId, uint32_t type, const char* name,
                       BaseNode* origin)
    : m_cnfId(cnfId), m_strmId(strmId), m_type(type), m_name(name ? name : ""),
      m_originId(origin ? origin->did() : 0), m_origin(origin), m_clock(&hrClock) {
  // The origin keeps a raw pointer to this stream in its list, and the stream holds a reference on
  // the origin, so the destructor can still reach it to take itself off that list.
  if (m_origin) {
    m_origin->addRef();
    m_origin->addMyStream(this);
  }
  s_count.fetch_add(1, std::memory_order_relaxed);
}

BaseStream::~BaseStream() {
  // Subscribers go first because onUnSubscribe() still hands them to m_sdm. In a destructor the
  // virtual call resolves to this class, so an override in a derived stream is not run here.
  unSubscribeAll();
  if (m_sdm) m_sdm->destroySDM();
  if (m_rdm) m_rdm->destroyRDM();
  m_sdm = nullptr;
  m_rdm = nullptr;
  if (m_origin) {
    // Leave the list before dropping the reference: the release may be the last one.
    m_origin->delMyStream(this);
    m_origin->release();
  }
  s_count.fetch_sub(1, std::memory_order_relaxed);
}

void BaseStream::setClock(Clock clock) {
  m_clock = clock ? clock : &hrClock;
}

AbstractSDM* BaseStream::createSDM(unsigned type) {
  switch (type) {
  case 1:
    return new TestSDM(this);
  case 2:
    return new VistrelSDM(this);
  default:
    return nullptr;
  }
}

// Separate from the constructor because createRDM() is pure virtual and can be dispatched only
// once the derived object exists. If the second manager cannot be made, m_sdm stays set and the
// destructor destroys it.
void BaseStream::createDataManagers() {
  m_sdm = createSDM(m_type);
  if (!m_sdm)
    Exception::raisef("BaseStream::BaseStream() - can't create SDM for stream type %u", m_type);
  m_rdm = createRDM(m_type);
  if (!m_rdm)
    Exception::raisef("BaseStream::BaseStream() - can't create RDM for stream type %u", m_type);
  // The origin may have been connected before m_rdm existed, so that link is reported as a change
  // from none to the current one.
  if (m_origin && m_origin->p2pConnection())
    m_rdm->onN0ConnectionChanged(nullptr, m_origin->p2pConnection().get());
}

void BaseStream::onBadStat(int) {}
void BaseStream::onGoodStat(int) {}

StreamSubscriber* BaseStream::subscriber(ASIO::IOStream* link) const {
  auto it = m_subscribers.find(link);
  return it == m_subscribers.end() ? nullptr : it->second;
}

bool BaseStream::subscribe(ASIO::IOStream* link, unsigned fromIdx) {
  VXLOG(Log::DBG, "Subscribe connection %p to stream %u: %s fromIdx: %u", static_cast<void*>(link),
        m_strmId, m_name.c_str(), fromIdx);
  if (!link || !m_sdm) return false;
  if (m_subscribers.count(link)) {
    VXLOG(Log::WRN, "BaseStream::subscribe(%p) - connection already subscribed for stream %u: '%s'",
          static_cast<void*>(link), m_strmId, m_name.c_str());
    return false;
  }
  // Queued before the data manager learns of the subscriber, so the acceptance precedes whatever
  // onNewSubscriber() sends on this link.
  link->sendBuffer(createSubscribedPacket());
  IStreamSubscriberLink* lp = linkProtocol(link);
  const uint32_t version = lp ? lp->peerProtocolVersion() : P2PHandshake::VERSION;
  StreamSubscriber* sub = m_sdm->createSubscriber(link, version);
  // Entered in the map before the manager is called, so a lookup by link already works from inside
  // onNewSubscriber().
  m_subscribers[link] = sub;
  m_sdm->onNewSubscriber(sub, fromIdx);
  if (lp) lp->onSubscribed(this);
  return true;
}

void BaseStream::unSubscribe(ASIO::IOStream* link, bool notify) {
  auto it = m_subscribers.find(link);
  if (it == m_subscribers.end()) {
    VXLOG(Log::DBG, "BaseStream::unSubscribe(%p) - subscriber not found", static_cast<void*>(link));
    return;
  }
  StreamSubscriber* sub = it->second;
  // Erased before the callbacks, so they no longer find the link, while the object itself lives
  // until the manager and the protocol have been told.
  m_subscribers.erase(it);
  VXLOG(Log::DBG, "BaseStream::unSubscribe(%p) - subscriber removed", static_cast<void*>(link));
  onUnSubscribe(sub);
  if (notify) {
    if (IStreamSubscriberLink* lp = linkProtocol(link)) lp->onUnsubscribed(this);
  }
  delete sub;
}

void BaseStream::unSubscribeAll() {
  for (auto& kv : m_subscribers) {
    if (IStreamSubscriberLink* lp = linkProtocol(kv.first)) lp->onUnsubscribed(this);
    onUnSubscribe(kv.second);
  }
  // The map is emptied before the subscribers are deleted, so no lookup can return one that is
  // already gone.
  SubscriberMap gone;
  gone.swap(m_subscribers);
  for (auto& kv : gone)
    delete kv.second;
}

void BaseStream::onUnSubscribe(StreamSubscriber* subscriber) {
  if (m_sdm) m_sdm->onUnsubscribe(subscriber);
}

bool BaseStream::isHaveActiveSubscribers() const {
  for (const auto& kv : m_subscribers)
    if (kv.second->ready) return true;
  return false;
}

void BaseStream::onSubscribed(const P2PStrmSubscribed* packet, BaseNode* seeder) {
  // Unsigned arithmetic: a peer's level of INT32_MAX must not overflow.
  m_level = static_cast<int32_t>(static_cast<uint32_t>(packet->level()) + 1u);
  m_upDelay = packet->delay();
  m_seederId = seeder ? seeder->did() : 0;
  onSeederConnectionUpdated(seeder, true);
}

void BaseStream::resetStat() {
  for (uint32_t& s : m_statRing)
    s = 0;
  m_statSum = 0;
  m_statAvg = 0;
  m_statCount = 0;
  m_statMin = 0;
  m_statMax = 0;
  m_statLast = 0;
}

void BaseStream::onSeederConnectionUpdated(BaseNode* seeder, bool announce) {
  ASIO::IOStream* link = seeder ? seeder->p2pConnection().get() : nullptr;
  if (link) {
    // Address and serial must both match for the link to count as the same; otherwise samples of
    // the old link would be averaged into the new one.
    if (link != m_seederLink || link->id != m_seederLinkSerial) {
      m_seederLink = link;
      m_seederLinkSerial = link->id;
      resetStat();
    } else if (m_statCount > 0) {
      // Same link with samples: the measured average and link delay stay, and news goes out only
      // on request. The other paths end in a broadcast whatever announce says.
      if (announce) brodcastStreamInfo();
      return;
    }
    // No stream sample exists yet, so the link's own ping average serves as a first estimate until
    // onStat() replaces it.
    BaseProtocol* protocol = dynamic_cast<BaseProtocol*>(link->getProtocol());
    m_linkDelay = protocol ? protocol->pingAvg() : 0;
  } else {
    m_seederLink = nullptr;
    m_seederLinkSerial = 0;
    resetStat();
    m_linkDelay = 0;
    VXLOG(Log::WRN,
          "BaseStream::onSeederConnectionUpdated() - seederNode not have a connection !!!");
  }
  brodcastStreamInfo();
}

void BaseStream::onStat(P2PStrmStat* stat, ASIO::IOStream* link) {
  // A late report from a former seeder would distort the average of the current link.
  if (!link || link != m_seederLink) {
    VXLOG(Log::WRN, "BaseStream::onStat() - receive stat from %p but current seeder is %p",
          static_cast<void*>(link), static_cast<void*>(m_seederLink));
    return;
  }
  const uint32_t s = stat->rtt();
  m_statSum += s;
  ++m_statCount;
  // With a window of 5, the sixth sample gets slot 0, where the oldest one lies. That value must
  // leave the sum before the slot is overwritten below. Until the window is full the sum is
  // divided by the number of samples so far.
  const unsigned pos = (m_statCount - 1) % STAT_WINDOW;
  if (m_statCount > STAT_WINDOW) {
    m_statSum -= m_statRing[pos];
    m_statAvg = static_cast<uint32_t>(m_statSum / STAT_WINDOW);
  } else {
    m_statAvg = static_cast<uint32_t>(m_statSum / m_statCount);
  }
  m_statRing[pos] = s;
  m_statLast = s;
  const uint32_t now = nowMs();
  // The first sample is announced at once, because it replaces an estimate; it also starts the
  // announcement interval.
  if (m_statCount == 1) {
    m_statMin = m_statMax = s;
    m_announcedAvg = m_linkDelay = m_statAvg;
    m_announceTime = now;
    brodcastStreamInfo();
  } else {
    if (s < m_statMin) m_statMin = s;
    if (s > m_statMax) m_statMax = s;
    // Unsigned subtraction keeps the elapsed time right when the 32-bit clock wraps.
    if (now - m_announceTime > ANNOUNCE_INTERVAL_MS) {
      const uint64_t a = m_announcedAvg;
      const uint64_t b = m_statAvg;
      const uint64_t d = a > b ? a - b : b - a;
      // With 100 announced, an average of 120 gives 20 * 200 / 220 = 18 and stays quiet, while 125
      // gives 25 * 200 / 225 = 22 and is announced. The 64-bit operands keep the product from
      // overflowing.
      if (d > ANNOUNCE_MIN_DIFF_MS && a + b != 0 &&
          d * 200 / (a + b) > ANNOUNCE_MIN_DIFF_PERMILLE_X2) {
        m_announcedAvg = m_linkDelay = m_statAvg;
        m_announceTime = now;
        brodcastStreamInfo();
      }
    }
  }
  if (m_sdm) m_sdm->onSeederStat(stat);
}

void BaseStream::onPong(const P2PStrmPong* pong, ASIO::IOStream* link) {
  if (!link) return;
  // The pong carries the time of our ping, so the 32-bit difference is the round trip, also across
  // a clock wrap. The report is sent even if the link has no subscriber; it then goes without the
  // manager's additions.
  P2PStrmStat* stat = new P2PStrmStat(m_cnfId, m_strmId, nowMs() - pong->time());
  if (StreamSubscriber* sub = subscriber(link)) {
    if (m_sdm) m_sdm->fixUpStatPacket(sub, stat);
  } else {
    VXLOG(Log::WRN, "BaseStream::onPong() - subscriber not found for connection %p",
          static_cast<void*>(link));
  }
  link->sendBuffer(stat);
}

void BaseStream::onDataReceive(P2PStrmData* data) {
  if (!m_sdm) return;
  const uint32_t q = data->index();
  // Index 0 stands outside the sequence: it goes to its own handler and leaves m_lastIdx alone.
  if (q == 0) {
    m_sdm->onStrmZeroData(data);
    return;
  }
  if (q <= m_lastIdx) {
    m_sdm->onIgnorePacket(data, m_lastIdx);
    return;
  }
  // After index 7, index 10 reports a loss between 7 and 10 and is then delivered. If 8 or 9
  // arrives later, it counts as old and goes to onIgnorePacket().
  if (q != m_lastIdx + 1) m_sdm->onDataLost(m_lastIdx, q);
  m_lastIdx = q;
  m_sdm->onStrmData(data);
}

void BaseStream::sendDataAck(uint32_t seq) {
  send2Seeder(new P2PStrmDataAck(m_cnfId, m_strmId, seq));
}

void BaseStream::onDataAck(ASIO::IOStream* link, P2PStrmDataAck* ack) {
  StreamSubscriber* sub = subscriber(link);
  if (!sub) {
    VXLOG(Log::WRN, "BaseStream::onDataAck() - subscriber %p not found", static_cast<void*>(link));
    return;
  }
  if (m_sdm) m_sdm->onDataAck(sub, ack);
}

void BaseStream::onSubscriberAllBuffersWriten(ASIO::IOStream* link) {
  StreamSubscriber* sub = subscriber(link);
  if (!sub) {
    VXLOG(Log::PNC, "BaseStream::onSubscriberAllBuffersWriten(%p) - subscriber not found!",
          static_cast<void*>(link));
    return;
  }
  if (m_sdm) m_sdm->onAllBuffersWriten(sub);
}

void BaseStream::sendPacket2AllSubscribers(BasePacket* packet) {
  for (auto& kv : m_subscribers)
    kv.second->send(packet);
}

void BaseStream::sendData2AllSubscribers(P2PStrmData* data) {
  if (!m_sdm) return;
  for (auto& kv : m_subscribers)
    m_sdm->sendBrodcastDataTo(kv.second, data);
}

P2PStrmSubscribed* BaseStream::createSubscribedPacket() {
  P2PStrmSubscribed* p = new P2PStrmSubscribed(m_cnfId, m_strmId, P2PStrmSubscribed::NO_INDEX,
                                               m_level, m_upDelay + m_linkDelay);
  if (m_sdm) m_sdm->fixUpSubscribedPacket(p);
  return p;
}

void BaseStream::sendJoinPacket(uint32_t sn) {
  StrmJoined* p = new StrmJoined();
  p->setStrmId(m_strmId);
  p->setCnfId(m_cnfId);
  p->setSn(sn);
  p->setLn(0);
  p->setLevel(m_level);
  p->setDelay(m_upDelay + m_linkDelay);
  send2Server(p);
}

void BaseStream::brodcastStreamInfo() {
  P2PStrmSubscribed* p = createSubscribedPacket();
  sendPacket2AllSubscribers(p);
  // Subscribers took their own references, so the one from creation is dropped here.
  p->release();
  sendJoinPacket(m_seederId);
}

void BaseStream::loadInfo(const StrmInfo* info) {
  KVPacket::Iterator it = info->iterator();
  while (it.next()) {
    // Key and value type must both match before the value is read as an entry; other pairs are
    // skipped.
    if (it.name() != KVPacket::KEY_SNM_ENTRY || it.type() != KVPacket::KVT_SNM_ENTRY) continue;
    SNMEntry e = it.getSNMEntry();
    onSNMEntry(e);
  }
}

void BaseStream::onSNMEntry(SNMEntry& e) {
  VXLOG(Log::DBG, "DP:: onSNMEntry(cnf:%u, strm:%u, sn:%u, ln:%u, level:%u, delay:%u)", m_cnfId,
        m_strmId, e.sn, e.ln, static_cast<unsigned>(e.level), e.delay);
  // Locked per entry, not for the whole of loadInfo(), so readers on other threads may see a
  // partly loaded map.
  Utils::LockGuard<Utils::SharedMutex> lock(m_nodeMapMutex);
  m_nodeMap.update(e.ln, e.sn, e.level, e.delay);
}

void BaseStream::onStreamJoined(const StrmJoined* packet) {
  Utils::LockGuard<Utils::SharedMutex> lock(m_nodeMapMutex);
  m_nodeMap.update(packet->ln(), packet->sn(), packet->level(), packet->delay());
}

} // namespace DP
