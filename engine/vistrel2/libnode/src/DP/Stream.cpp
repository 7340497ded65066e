/*
 * Carries one stream's packets from the node it receives from, the seeder, to its subscribers, and
 * manages the change from one seeder to the next. On the sending side sendData queues packets and
 * sendQueuedData passes them on the event loop to the data manager and the subscribers. On the
 * receiving side selectSeeder records a candidate, updateSeeder subscribes to it at once or by
 * timer, and onSubscribed makes it current; onStreamData then accepts data from that node and
 * connection alone. Declines, joins and changes in demand lead to fixUpStream. Connection ids tell
 * a reconnected node from its old link, and m_closed turns late calls and timers away.
 */
#include "DP/Stream.h"
#include "Utils/ThreadAnnotations.h"

#include "ASIO/IOStream.h"
#include "DP/AbstractSDM.h"
#include "DP/CTestSDM.h"
#include "DP/CVistrelSDM.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/ControlPackets.h"
#include "DP/EventMgr.h"
#include "DP/Limits.h"
#include "DP/Node.h"
#include "DP/P2PProtocol.h"
#include "DP/PathFinder.h"
#include "DP/RDataReceiver.h"
#include "DP/RDataSender.h"
#include "DP/SessionImpl.h"
#include "Log/Log.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/locks.hpp>

#include <chrono>
#include <cstddef>
#include <list>

namespace DP {

using namespace Packets;

// Three separate timers, since their waits can be pending together and re-arming one must not
// cancel another.
struct Stream::Timers {
  explicit Timers(boost::asio::io_context& ioc) : hadSubscribers(ioc), seeder(ioc), decline(ioc) {}
  boost::asio::steady_timer hadSubscribers;
  boost::asio::steady_timer seeder;
  boost::asio::steady_timer decline;
};

namespace {

// (Re)arms one of a stream's timers; re-arming cancels the pending wait,
// which then completes as aborted. The wait holds the stream.
void armTimer(Stream* stream, boost::asio::steady_timer& timer, std::atomic<int64_t>& armedMs,
              uint32_t ms, void (Stream::*handler)(const boost::system::error_code&)) {
  timer.expires_after(std::chrono::milliseconds(ms));
  // Holds the delay of the pending wait; it is set to -1 when the wait fires or is cancelled.
  armedMs.store(ms);
  RefObj::Ptr<Stream> self(stream);
  timer.async_wait(
      [self, handler](const boost::system::error_code& ec) { (self.get()->*handler)(ec); });
}

// The serial of the node's present connection, 0 without one.
uint64_t serialOf(const Node* node) {
  return node && node->p2pConnection() ? node->p2pConnection()->id : 0;
}

uint64_t serialOf(const CnfNode& n) {
  return serialOf(n.node.get());
}

// Cancelling cannot recall a wait that has already expired and is queued to run: that one arrives
// without an error. The handlers therefore also check m_closed.
bool isAborted(const boost::system::error_code& ec) {
  return ec == boost::asio::error::operation_aborted;
}

} // namespace

Stream::Stream(SessionImpl* session, unsigned cnfId, unsigned strmId, unsigned type,
               const char* name, BaseNode* origin)
    : BaseStream(cnfId, strmId, type, name, origin), m_session(session),
      m_created(static_cast<uint32_t>(session->nowMs())), m_timers(new Timers(session->ioc())) {
  VXLOG(Log::MA1, "Stream::Stream(%u: %s)", strmId, m_name.c_str());
  // Given back as the last step of the destructor, because the teardown there still uses the
  // session.
  m_session->addRef();
  // The origin is the root of the distribution tree, so its level and delays are 0 from the start.
  if (isMy()) {
    m_level = 0;
    m_upDelay = 0;
    m_linkDelay = 0;
  }
}

Stream::~Stream() {
  VXLOG(Log::MA1, "Stream::~Stream(%u: %s)", m_strmId, m_name.c_str());
  // Set before the subscribers are removed, so that onUnSubscribe returns before it arms a timer.
  // A timer would take a reference to a stream already being destroyed.
  m_closed.store(true);
  {
    Utils::LockGuard<Utils::Mutex> lock(m_journalLock);
    // The journal owns one reference to each packet in it.
    for (StrmJoined* p : m_journal)
      p->release();
    m_journal.clear();
  }
  // The data managers give their budget units back to the session, so they go
  // while the session is surely alive; the base finds them gone.
  unSubscribeAll();
  if (m_sdm) m_sdm->destroySDM();
  if (m_rdm) m_rdm->destroyRDM();
  m_sdm = nullptr;
  m_rdm = nullptr;
  m_timers.reset();
  // The node references go before the session hold does.
  m_current = CnfNode();
  m_selected = CnfNode();
  m_session->release();
}

uint32_t Stream::ownDid() const {
  Client* client = m_session->client();
  return client ? client->did() : 0;
}

bool Stream::isMy() const {
  return ownDid() == m_originId;
}

// The same node is not enough: after a reconnect its serial differs from m_currentSerial, and this
// stays false until onSubscribed takes over the new one.
bool Stream::isSeeder(Node* node) const {
  return node && !m_current.empty() && m_current.node.get() == node &&
         serialOf(node) == m_currentSerial;
}

uint32_t Stream::msecOld() const {
  // Unsigned subtraction survives one wrap of the 32-bit clock: created at 4294967290 and read at
  // 10 gives 16 ms.
  return static_cast<uint32_t>(m_session->nowMs()) - m_created;
}

RefObj::Ptr<Conference> Stream::conference() const {
  CnfManager* manager = m_session->cnfManager();
  return manager ? manager->get(m_cnfId) : RefObj::Ptr<Conference>();
}

void Stream::fixUpStream() {
  if (PathFinder* pf = m_session->pathFinder()) pf->fixUpStream(this);
}

AbstractSDM* Stream::createSDM(unsigned type) {
  switch (type) {
  case 1:
    return new CTestSDM(m_session, this);
  // The type that SessionImpl::kvxStream accepts.
  case 2:
    return new CVistrelSDM(m_session, this);
  default:
    return BaseStream::createSDM(type);
  }
}

RDataManager* Stream::createRDM(unsigned) {
  // Reliable data flows towards the origin, so the origin receives and the other nodes send.
  if (isMy()) return new RDataReceiver(this);
  return new RDataSender(this);
}

// ---------------------------------------------------------------- sending

void Stream::sendData(P2PStrmData* data) {
  if (!data) return;
  // Adopts the caller's reference, so a packet refused because the stream is closed is released on
  // return.
  PacketPtr<P2PStrmData> packet(data, RefCounting::Adopt);
  if (m_closed.load()) return;
  bool post;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_sendLock);
    m_sendQueue.push_back(std::move(packet));
    // Three packets put back to back from another thread: the first finds the flag clear and
    // dispatches, the next two find it set and return, and one sendQueuedData call takes all
    // three.
    post = !m_sendPosted;
    m_sendPosted = true;
  }
  // Packets put while a post is pending ride on it: a producer that puts a
  // frame's packets back to back wakes the loop once, not once per packet.
  // On the loop itself the queue is sent at once.
  boost::asio::io_context& ioc = m_session->ioc();
  if (!post && !ioc.get_executor().running_in_this_thread()) return;
  // The reference keeps the stream alive until the handler runs. If a put on the loop has emptied
  // the queue in the meantime, the handler posted earlier finds no packets and sends nothing.
  RefObj::Ptr<Stream> self(this);
  boost::asio::dispatch(ioc, [self]() { self->sendQueuedData(); });
}

void Stream::sendQueuedData() {
  std::vector<PacketPtr<P2PStrmData>> batch;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_sendLock);
    // The queue is taken whole and replaced by the empty spare vector, so producers wait only for
    // the swaps and not for the sending. The flag is cleared under the same lock: a packet put
    // after this point posts a new run and cannot be left behind.
    batch.swap(m_sendQueue);
    m_sendQueue.swap(m_sendSpare);
    m_sendPosted = false;
  }
  // The packets were filled on the producer's thread, so each one's first
  // read here misses the cache: fetching the next ones early lets those
  // misses overlap with the work on the packet before.
  const std::size_t n = batch.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 2 < n) __builtin_prefetch(batch[i + 2].get());
    if (i + 1 < n && batch[i + 1]) __builtin_prefetch(batch[i + 1]->bufferData());
    doSendData(batch[i]);
  }
  // Releases the packets before the lock is taken and keeps the vector's capacity.
  batch.clear();
  Utils::LockGuard<Utils::Mutex> lock(m_sendLock);
  // The larger buffer becomes the spare. With a batch of capacity 64 and a spare of 0, the 64
  // slots are kept and serve as the queue after the next swap, which saves growing it again.
  if (batch.capacity() > m_sendSpare.capacity()) m_sendSpare.swap(batch);
}

void Stream::doSendData(PacketPtr<P2PStrmData>& data) {
  // Checked for each packet, so a close in the middle of a batch drops the rest of it.
  if (m_closed.load() || !data) return;
  if (m_sdm) m_sdm->onN0DataSend(data.get(), true);
  sendData2AllSubscribers(data.get());
}

// Skips the queue, so the packet overtakes those that sendData has queued and the loop has not
// sent yet. The caller's reference is used up in each case, also when the stream is closed.
void Stream::sendDataSync(P2PStrmData* data, bool isNew) {
  if (!data) return;
  if (!m_closed.load()) {
    if (m_sdm) m_sdm->onN0DataSend(data, isNew);
    sendData2AllSubscribers(data);
  }
  data->release();
}

void Stream::send2Server(BasePacket* packet) {
  if (!packet) return;
  Client* client = m_session->client();
  // The caller's reference is taken over, so a packet that cannot be sent has to be released here.
  if (!client) {
    packet->release();
    return;
  }
  client->send2Server(packet);
}

void Stream::send2Seeder(BasePacket* packet) {
  if (!packet) return;
  if (m_current.empty()) {
    packet->release();
    VXLOG(Log::FLT,
          "Stream::send2Seeder() - can't send packet to seeder because no seeder for this stream!");
    return;
  }
  // The local copy of the pointer keeps the connection alive during the send.
  const boost::shared_ptr<ASIO::IOStream> link = m_current.node->p2pConnection();
  if (!link) {
    packet->release();
    VXLOG(Log::FLT, "Stream::send2Seeder() - can't send packet to seeder because seeder not have "
                    "a connection!");
    return;
  }
  link->sendBuffer(packet);
}

void Stream::sendUnSubscribe(ASIO::IOStream* connection) {
  if (!connection) return;
  // A connection with a peer protocol goes through it; a bare one gets the packet directly.
  if (P2PProtocol* protocol = P2PProtocol::of(connection)) {
    protocol->unSubscribe(m_cnfId, m_strmId);
    return;
  }
  P2PStrmUnSubscribe* p = new P2PStrmUnSubscribe(m_cnfId, m_strmId);
  p->setNoDelay(true);
  connection->sendBuffer(p);
}

void Stream::sendDecline(ASIO::IOStream* connection, unsigned reason) {
  if (!connection) return;
  connection->sendBuffer(new P2PStrmDecline(m_cnfId, m_strmId, reason));
}

// ------------------------------------------------------ serving subscribers

void Stream::subscribeCon(ASIO::IOStream* connection, unsigned fromIdx) {
  if (!connection) return;
  if (m_closed.load()) {
    sendDecline(connection, DECLINE_CLOSED);
    return;
  }
  Limits* limits = m_session->limits();
  // With less than one unit of upload budget left, ordinary nodes are declined but system proxies
  // are still served. A peer whose node cannot be found counts as ordinary.
  if (limits && limits->budget() < 1) {
    RefObj::Ptr<Node> node;
    P2PProtocol* protocol = P2PProtocol::of(connection);
    PathFinder* pf = m_session->pathFinder();
    if (protocol && pf) node = pf->getNode(protocol->remoteDid(), false);
    if (!node || !node->isSystemProxy()) {
      sendDecline(connection, DECLINE_NO_UPLOAD);
      return;
    }
  }
  if (!subscribe(connection, fromIdx)) return;
  m_subscriberCount.store(subscriberCount());
  // A subscriber has arrived, so the pending step to "no subscribers" is called off.
  m_timers->hadSubscribers.cancel();
  m_hadSubscribersTimerMs.store(-1);
  // exchange returns the old value, so the path is reconsidered for the first subscriber and not
  // again for those that follow.
  if (!m_isHadSubscribers.exchange(true)) fixUpStream();
}

void Stream::onUnSubscribe(StreamSubscriber* subscriber) {
  // The base goes first, so that the count and the empty test below see the set without this
  // subscriber.
  BaseStream::onUnSubscribe(subscriber);
  m_subscriberCount.store(subscriberCount());
  if (m_closed.load()) return;
  if (m_subscribers.empty()) resetHadSubscribersWithDelay();
}

void Stream::resetHadSubscribersWithDelay() {
  if (!m_subscribers.empty()) {
    VXLOG(Log::DBG, "Stream::resetHadSubscribersWithDelay() - have active subscribers - ignore");
    return;
  }
  VXLOG(Log::DBG, "Stream::resetHadSubscribersWithDelay() - set timer ...");
  // m_isHadSubscribers stays true during the delay. A subscriber that comes before it ends cancels
  // the timer, and the path is not reconsidered for the short gap.
  armTimer(this, m_timers->hadSubscribers, m_hadSubscribersTimerMs, HAD_SUBSCRIBERS_DELAY_MS,
           &Stream::iosTimerExpired);
}

void Stream::iosTimerExpired(const boost::system::error_code& ec) {
  if (isAborted(ec) || m_closed.load()) return;
  m_hadSubscribersTimerMs.store(-1);
  // Looks at the set again, as a subscriber may have arrived after the timer expired but before
  // this handler ran.
  const bool have = !m_subscribers.empty();
  m_isHadSubscribers.store(have);
  VXLOG(Log::DBG, "Stream::iosTimerExpired() - set m_isHadSubscribers to %i", have ? 1 : 0);
  fixUpStream();
}

void Stream::close() {
  // The exchange lets the first caller through, so subscribers and listener hear of the end once.
  if (m_closed.exchange(true)) return;
  P2PStrmDecline* decline = new P2PStrmDecline(m_cnfId, m_strmId, DECLINE_CLOSED);
  // Has to precede unSubscribeAll, after which nobody would be left to tell. The release that
  // follows drops the reference this method got from new.
  sendPacket2AllSubscribers(decline);
  decline->release();
  m_timers->hadSubscribers.cancel();
  m_timers->seeder.cancel();
  m_timers->decline.cancel();
  m_hadSubscribersTimerMs.store(-1);
  m_seederTimerMs.store(-1);
  m_declineTimerMs.store(-1);
  unSubscribeAll();
  m_subscriberCount.store(0);
  if (PathFinder* pf = m_session->pathFinder()) pf->onStreamStoped(m_cnfId, m_strmId);
  m_session->eventMgr().onStrmStoped(m_cnfId, m_strmId);
}

// ---------------------------------------------------------------- receiving

bool Stream::selectSeeder(CnfNode& node) {
  // An empty node clears the selection but keeps its priority and decline details. Returns true
  // when the selection was changed and false when the request was ignored.
  if (node.empty()) {
    m_selected = CnfNode();
    m_selected.seedPriority = node.seedPriority;
    m_selected.declineReason = node.declineReason;
    m_selected.declineExpiry = node.declineExpiry;
    m_selectedSerial = 0;
    return true;
  }
  const uint64_t serial = serialOf(node);
  // The current seeder over the same connection is no change. With a new connection its serial
  // differs, so it passes and is subscribed to again.
  if (!m_current.empty() && m_current.did() == node.did() && serial == m_currentSerial) {
    VXLOG(Log::DBG, "Stream::selectSeeder() - Try ReSelect CURRENT seeder - IGNORED.");
    return false;
  }
  // A selected serial of 0 means no subscribe packet has gone out yet, so the same node is already
  // waiting for its turn. Otherwise only a new connection makes it a new choice.
  if (!m_selected.empty() && m_selected.did() == node.did() &&
      (m_selectedSerial == 0 || serial == m_selectedSerial)) {
    VXLOG(Log::DBG, "Stream::selectSeeder() - Same node and connection - IGNORED.");
    return false;
  }
  m_selected = node;
  // Stays 0 until doUpdateSeeder has sent the subscribe packet.
  m_selectedSerial = 0;
  return true;
}

void Stream::armSeederTimer(uint32_t ms) {
  armTimer(this, m_timers->seeder, m_seederTimerMs, ms, &Stream::iosUpdateSeeder);
}

void Stream::updateSeeder(bool preferred) {
  if (m_selected.empty() || m_closed.load()) return;
  const uint32_t age = msecOld();
  const bool immediate =
      preferred || !m_selected.node->isSystemProxy() || age > SYSPROXY_IMMEDIATE_AGE_MS;
  if (immediate) {
    // Without a working seeder there is nothing to lose by subscribing now. With one, the switch
    // is delayed, and a further call re-arms the timer, so that the latest selection is the one
    // tried.
    if (m_current.empty() || !m_current.node->p2pConnection()) {
      doUpdateSeeder();
    } else {
      VXLOG(Log::DBG, "Will subscribe to this seeder in 200 msec ...");
      armSeederTimer(SEEDER_SWITCH_MS);
    }
    return;
  }
  // The age is at most SYSPROXY_IMMEDIATE_AGE_MS here. SYSPROXY_WAIT_MS must not be smaller than
  // that, or the unsigned difference would wrap to a huge delay.
  const uint32_t wait = SYSPROXY_WAIT_MS - age;
  VXLOG(Log::DBG, "Will subscribe to sysProxy in %u msec ...", wait);
  armSeederTimer(wait);
}

void Stream::iosUpdateSeeder(const boost::system::error_code& ec) {
  if (isAborted(ec) || m_closed.load()) return;
  m_seederTimerMs.store(-1);
  doUpdateSeeder();
}

void Stream::doUpdateSeeder() {
  VXLOG(Log::DBG, "DP::Stream::doUpdateSeeder() ...");
  PathFinder* pf = m_session->pathFinder();
  // Compared again because the timer may have let time pass since the selection was made. False
  // means the current seeder is to be kept.
  if (!pf || !pf->compareSeeders(this, m_current, m_selected)) {
    VXLOG(Log::DBG, "Stream::doUpdateSeeder() - current seeder is better now");
    resetSelectedSeeder();
    return;
  }
  if (!m_current.empty() && m_current.did() == m_selected.did() &&
      serialOf(m_selected) == m_currentSerial) {
    resetSelectedSeeder();
    VXLOG(Log::DBG, "DP::Stream::doUpdateSeeder() - same node and connection - IGNORE");
    return;
  }
  VXLOG(Log::DBG, "Send Subscribe packet to %u with lastDataIdx=%u", m_selected.did(), m_lastIdx);
  const boost::shared_ptr<ASIO::IOStream> link = m_selected.node->p2pConnection();
  // The candidate stays selected but is marked as not subscribed.
  if (!link) {
    m_selectedSerial = 0;
    return;
  }
  // m_lastIdx tells the new seeder where this node stands in the data.
  if (P2PProtocol* protocol = P2PProtocol::of(link.get()))
    protocol->subscribe(m_cnfId, m_strmId, m_lastIdx);
  else
    link->sendBuffer(new P2PStrmSubscribe(m_cnfId, m_strmId, m_lastIdx));
  // Lets onStrmDecline match an answer to this very request; a decline over an older connection
  // has another id.
  m_selectedSerial = link->id;
}

void Stream::takeCurrentSeeder(const CnfNode& node, uint64_t serial) {
  m_current = node;
  m_currentSerial = serial;
}

// Handles a seeder's confirmation. It counts only if it came over the connection the node has now;
// on a stale connection the subscription is cancelled, and requested again on the present one if
// there is one. A confirmation on the right connection refreshes the current seeder, replaces it,
// or is turned down when the current one compares better.
void Stream::onSubscribed(P2PStrmSubscribed* packet, unsigned nodeId, ASIO::IOStream* connection) {
  if (!packet || !connection) return;
  if (m_closed.load()) {
    sendUnSubscribe(connection);
    return;
  }
  RefObj::Ptr<Conference> cnf = conference();
  if (!cnf) {
    VXLOG(Log::PNC, "Stream::onSubscribed() - conference %u not found !", m_cnfId);
    sendUnSubscribe(connection);
    return;
  }
  bool create = false;
  // create is false: a confirmation is matched against nodes already listed in the conference.
  CnfNode node = cnf->nodeList().node(nodeId, create);
  if (node.empty()) {
    VXLOG(Log::WRN, "Stream::onSubscribed() - conference node %u not found !", nodeId);
    sendUnSubscribe(connection);
    return;
  }
  const boost::shared_ptr<ASIO::IOStream> present = node.node->p2pConnection();
  if (present.get() == connection) {
    PathFinder* pf = m_session->pathFinder();
    if (!m_current.empty() && m_current.did() == nodeId) {
      VXLOG(Log::DBG, "Stream::onSubscribed() - receive subscribe for current seeder, update our "
                      "stream info ...");
      // The same seeder may confirm over a new connection; without this update its data would be
      // refused by onStreamData.
      m_currentSerial = connection->id;
      BaseStream::onSubscribed(packet, node.node.get());
    } else if (pf && pf->compareSeeders(this, m_current, node)) {
      VXLOG(Log::DBG, "Stream::onSubscribed() - assign new seeder");
      // The old seeder is told to stop before m_current is overwritten, while it can still be
      // reached.
      if (!m_current.empty()) m_current.node->unSubscribe(m_cnfId, m_strmId);
      takeCurrentSeeder(node, connection->id);
      BaseStream::onSubscribed(packet, node.node.get());
    } else {
      VXLOG(Log::WRN, "Stream::onSubscribed() - current seeder is better, ignore this seeder (%u).",
            nodeId);
      node.node->unSubscribe(m_cnfId, m_strmId);
    }
    // The request has been answered, whether the node was taken or turned down, so the selection
    // is finished.
    if (!m_selected.empty() && m_selected.did() == nodeId) {
      VXLOG(Log::DBG, "Stream::onSubscribed() - Reset selected seeder");
      resetSelectedSeeder();
    }
    return;
  }
  if (present) {
    VXLOG(Log::WRN, "Stream::onSubscribed() - receive subscribe from connection which not "
                    "assigned to node. Send resubscribe to new connection ...");
    if (P2PProtocol* protocol = P2PProtocol::of(present.get()))
      protocol->subscribe(m_cnfId, m_strmId, m_lastIdx);
    else
      present->sendBuffer(new P2PStrmSubscribe(m_cnfId, m_strmId, m_lastIdx));
    sendUnSubscribe(connection);
    return;
  }
  VXLOG(Log::WRN, "Stream::onSubscribed() - receive subscribe from connection which not assigned "
                  "to node. Send unsubscribe to this connection ...");
  sendUnSubscribe(connection);
}

void Stream::onStreamData(P2PStrmData* data, unsigned nodeId, ASIO::IOStream* connection) {
  if (!data || !connection) return;
  // Both the node and the connection must match, so packets still arriving over a replaced link
  // are not mixed in.
  if (!m_current.empty() && m_current.did() == nodeId && connection->id == m_currentSerial) {
    // The count of refused packets is logged with the next good one: three strays followed by a
    // good packet give one line saying 3, and the count starts again at 0.
    const uint32_t bad = m_badDataCount.exchange(0);
    if (bad)
      VXLOG(Log::WRN,
            "Stream::onStreamData() - Receive %u packets from incorrect node or "
            "connection",
            bad);
    onDataReceive(data);
    return;
  }
  // The sender evidently believes it is subscribed to, so it is told to stop.
  sendUnSubscribe(connection);
  m_badDataCount.fetch_add(1);
}

void Stream::onStrmDecline(ASIO::IOStream* connection, unsigned reason) {
  if (!connection) return;
  P2PProtocol* protocol = P2PProtocol::of(connection);
  // Without a peer protocol the id is 0, and the node lookup below decides what becomes of it.
  const unsigned nodeId = protocol ? protocol->remoteDid() : 0;
  VXLOG(Log::DBG, "Stream::onStrmDecline(%u, %u)", nodeId, reason);
  if (m_closed.load()) {
    VXLOG(Log::DBG, "Stream::onStrmDecline() for closed stream - ignore");
    return;
  }
  RefObj::Ptr<Conference> cnf = conference();
  if (!cnf) {
    VXLOG(Log::PNC, "Stream::onStrmDecline() - conference %u not found !", m_cnfId);
    return;
  }
  bool create = false;
  CnfNode node = cnf->nodeList().node(nodeId, create);
  if (node.empty()) {
    VXLOG(Log::WRN, "Stream::onStrmDecline() - conference node %u not found !", nodeId);
    return;
  }
  const uint64_t serial = connection->id;
  if (!m_current.empty() && m_current.did() == nodeId) {
    if (serial == m_currentSerial) {
      VXLOG(Log::WRN, "Stream::onStrmDecline() - Receive decline (%u) from current seeder %u.",
            reason, nodeId);
      // The bar is recorded before the seeder is dropped, so that fixUpStream chooses with the
      // decline already in the node list.
      onStrmDecline(cnf.get(), node, reason);
      resetCurrentSeeder();
      fixUpStream();
    } else {
      VXLOG(Log::DBG,
            "Stream::onStrmDecline() - receive decline from OLD seeder connection, ignore it.");
    }
    return;
  }
  if (!m_selected.empty() && m_selected.did() == nodeId) {
    // A request not sent yet has serial 0, so a decline left over from an earlier connection does
    // not end it.
    if (serial == m_selectedSerial) {
      VXLOG(Log::WRN, "Stream::onStrmDecline() - receive decline(%u) from selected seeder %u.",
            reason, nodeId);
      onStrmDecline(cnf.get(), node, reason);
      resetSelectedSeeder();
      fixUpStream();
    } else {
      VXLOG(Log::DBG, "Stream::onStrmDecline() - receive decline from OLD SELECTED seeder "
                      "connection, ignore it.");
    }
    return;
  }
  VXLOG(Log::DBG, "Stream::onStrmDecline() - Receive decline from unknown node (not current and "
                  "not selected seeders).");
  // The node plays no part in this stream now, so the current choice stands. Its refusal is still
  // recorded, provided it came over its present connection.
  if (node.node->p2pConnection().get() == connection) onStrmDecline(cnf.get(), node, reason);
}

// Bars the node for a time that depends on the reason and sets a retry 2 seconds after the bar
// ends. For reason 2 at second 1000 the expiry is 1120 and the timer fires at about 1122, when the
// bar is over. Unknown reasons get 30 and 32 seconds.
void Stream::onStrmDecline(Conference* conference, CnfNode& node, unsigned reason) {
  unsigned barSec = 30;
  unsigned retrySec = 32;
  switch (reason) {
  case 1:
  case 3:
    barSec = 5;
    retrySec = 7;
    break;
  case 2:
    barSec = 120;
    retrySec = 122;
    break;
  default:
    VXLOG(Log::PNC, "Stream::onStrmDecline() - unknowdn reason %u", reason);
    break;
  }
  const uint32_t expiry = m_session->nowSec() + barSec;
  // Stored in the conference's list for later lookups; the lines below update the caller's copy of
  // the entry to match.
  if (conference) conference->nodeList().setDecline4(node.did(), reason, expiry);
  node.declineReason = reason;
  node.declineExpiry = expiry;
  const uint32_t ms = retrySec * 1000;
  // The stream has a single retry timer, so a later decline replaces the wait set by an earlier
  // one.
  armTimer(this, m_timers->decline, m_declineTimerMs, ms, &Stream::iosFixUpStream);
}

void Stream::iosFixUpStream(const boost::system::error_code& ec) {
  if (isAborted(ec) || m_closed.load()) return;
  m_declineTimerMs.store(-1);
  fixUpStream();
}

void Stream::resetCurrentSeeder() {
  m_current = CnfNode();
  m_currentSerial = 0;
}

void Stream::resetSelectedSeeder() {
  m_selected = CnfNode();
  m_selectedSerial = 0;
}

void Stream::onBadStat(int amount) {
  // System proxies are not rated, so their statistics are left alone whatever happens on the link.
  if (!m_current.empty() && !m_current.node->isSystemProxy()) m_current.node->onBadStat(amount);
}

void Stream::onGoodStat(int amount) {
  if (!m_current.empty() && !m_current.node->isSystemProxy()) m_current.node->onGoodStat(amount);
}

// -------------------------------------------------------- distribution tree

void Stream::tellProxyConnection(Conference* cnf, uint32_t did) {
  bool create = false;
  CnfNode node = cnf->nodeList().node(did, create);
  if (node.empty()) {
    VXLOG(Log::DBG, "Node %u not found", did);
    return;
  }
  if (!node.node->isSystemProxy()) return;
  const boost::shared_ptr<ASIO::IOStream> link = node.node->p2pConnection();
  // Passing null as the old connection means RDataSender takes this link only if it has no
  // destination yet; an existing one is kept.
  if (link) onSystemProxyConnectionChanged(did, nullptr, link.get());
}

void Stream::onSystemProxyConnectionChanged(unsigned proxyDid, ASIO::IOStream* oldConnection,
                                            ASIO::IOStream* newConnection) {
  // The cast gives null on the origin, whose manager is an RDataReceiver, and before a manager
  // exists; the news is then dropped.
  if (RDataSender* sender = dynamic_cast<RDataSender*>(m_rdm))
    sender->onSystemProxyConnectionChanged(proxyDid, oldConnection, newConnection);
}

void Stream::loadInfo(StrmInfo* info) {
  if (!info) return;
  // The base takes in the info first, since the proxy step at the end leads to a level lookup in
  // the node map.
  BaseStream::loadInfo(info);
  m_session->eventMgr().onStrmJoined(m_cnfId, m_strmId);
  fixUpStream();
  // The origin has no sender that would need a proxy.
  if (isMy()) return;
  RefObj::Ptr<Conference> cnf = conference();
  if (!cnf) {
    VXLOG(Log::PNC, "Conference not found %u", m_cnfId);
    return;
  }
  KVPacket::Iterator it = info->iterator();
  while (it.next()) {
    // Name and type are both checked before the value is read as an entry.
    if (it.name() != KVPacket::KEY_SNM_ENTRY || it.type() != KVPacket::KVT_SNM_ENTRY) continue;
    tellProxyConnection(cnf.get(), it.getSNMEntry().ln);
  }
}

void Stream::onSNMEntry(SNMEntry& entry) {
  // The entry is rewritten as a StrmJoined packet, so the journal holds one kind of record whether
  // the news came in the stream info or in a separate packet.
  StrmJoined* p = new StrmJoined();
  p->setStrmId(m_strmId);
  p->setCnfId(m_cnfId);
  p->setSn(entry.sn);
  p->setLn(entry.ln);
  p->setLevel(entry.level);
  p->setDelay(entry.delay);
  // Held across the base call and the append, so a reader of the journal cannot get in between the
  // two.
  Utils::LockGuard<Utils::Mutex> lock(m_journalLock);
  BaseStream::onSNMEntry(entry);
  m_journal.push_back(p);
  // Bounded like pushJP: a server that repeats entries must not grow it.
  while (m_journal.size() > JOURNAL_LIMIT) {
    m_journal.front()->release();
    m_journal.pop_front();
  }
}

void Stream::onStreamJoined(StrmJoined* packet) {
  if (!packet) return;
  bool same = false;
  {
    Utils::LockGuard<Utils::SharedMutex> lock(m_nodeMapMutex);
    // The old entry must be compared before update overwrites it. An entry with the same sn and
    // level has its delay refreshed, but causes no journal record, event or new path choice.
    const auto& entries = m_nodeMap.entries();
    auto it = entries.find(packet->ln());
    same =
        it != entries.end() && it->second.sn == packet->sn() && it->second.level == packet->level();
    m_nodeMap.update(packet->ln(), packet->sn(), packet->level(), packet->delay());
  }
  if (same) return;
  // pushJP keeps the reference it is given, so one is added here and the caller keeps its own.
  packet->addRef();
  pushJP(packet);
  m_session->eventMgr().onStrmJoined(m_cnfId, m_strmId);
  fixUpStream();
  if (isMy()) return;
  RefObj::Ptr<Conference> cnf = conference();
  if (!cnf) {
    VXLOG(Log::PNC, "Conference not found %u", m_cnfId);
    return;
  }
  tellProxyConnection(cnf.get(), packet->ln());
}

void Stream::pushJP(StrmJoined* packet) {
  if (!packet) return;
  Utils::LockGuard<Utils::Mutex> lock(m_journalLock);
  m_journal.push_back(packet);
  // At the limit the oldest packets give way to the new one, and their references are dropped with
  // them.
  while (m_journal.size() > JOURNAL_LIMIT) {
    m_journal.front()->release();
    m_journal.pop_front();
  }
}

StrmJoined* Stream::popJP() {
  Utils::LockGuard<Utils::Mutex> lock(m_journalLock);
  if (m_journal.empty()) return nullptr;
  // The journal's reference passes to the caller, who has to release the packet; null means the
  // journal is empty.
  StrmJoined* p = m_journal.front();
  m_journal.pop_front();
  return p;
}

std::size_t Stream::journalSize() const {
  Utils::LockGuard<Utils::Mutex> lock(m_journalLock);
  return m_journal.size();
}

// -------------------------------------------------------------------- debug

void Stream::dbgInfo(std::string& out) {
  // snprintf cuts a line that does not fit, so a long node name shortens the output and cannot
  // overrun the buffer.
  char line[512];
  snprintf(line, sizeof line, "  Last received data IDX: %u\r\n", m_lastIdx);
  out += line;
  if (!m_current.empty()) {
    snprintf(line, sizeof line, "  Current seeder %u '%s' (level: %i, delay: %u)\r\n",
             m_current.did(), m_current.node->name().c_str(), level(), delay());
    out += line;
    snprintf(line, sizeof line, "  Seeder ping statistic: Min: %u, Avg: %u, Max: %u;  Last: %u\r\n",
             m_statMin, m_statAvg, m_statMax, m_statLast);
    out += line;
  } else {
    out += "  No seeder for this stream\r\n";
  }
  for (const auto& kv : m_subscribers) {
    P2PProtocol* protocol = P2PProtocol::of(kv.first);
    snprintf(line, sizeof line, "  Subscriber %u, last sent dataIDX %u\r\n",
             protocol ? protocol->remoteDid() : 0, kv.second->lastIdx);
    out += line;
  }
  if (m_sdm) m_sdm->dbgInfo(out);
  if (m_rdm) m_rdm->dbgInfo(out);
  out += "  Nodes connections map:\r\n";
  PathFinder* pf = m_session->pathFinder();
  if (!pf) return;
  std::list<RefObj::Ptr<Node>> nodes;
  pf->addAllActiveNodes(nodes);
  for (const RefObj::Ptr<Node>& n : nodes) {
    uint32_t seeder;
    int32_t level;
    uint32_t delay;
    {
      // The three values are read under one lock so that they belong to the same state of the map;
      // the lock ends before the path finder is called.
      Utils::SharedLockGuard lock(m_nodeMapMutex);
      seeder = m_nodeMap.seeder4(n->did());
      level = m_nodeMap.level4(n->did());
      delay = m_nodeMap.delay4(n->did());
    }
    // A seeder that the path finder does not know is printed by number, without a name.
    RefObj::Ptr<Node> s = pf->getNode(seeder, false);
    if (s)
      snprintf(line, sizeof line, "    %u '%s' receive from %u '%s' with level %i, delay %u\r\n",
               n->did(), n->name().c_str(), seeder, s->name().c_str(), level, delay);
    else
      snprintf(line, sizeof line, "    %u '%s' receive from %u with level %i, delay %u\r\n",
               n->did(), n->name().c_str(), seeder, level, delay);
    out += line;
  }
}

} // namespace DP
