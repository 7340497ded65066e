/*
 * Keeps a client connected to a DP server, joined to one conference and publishing its own
 * streams. fixUpState picks the next step from the current state and lets one operation be pending
 * at a time; session callbacks record what happened and post back to it, and a periodic tick
 * retries whatever failed. Streams sit on a linked list, and those bound to a DP stream are also
 * found by id in m_activeStreams. Two maps under one mutex translate between node ids and session
 * ids. While m_active is set, a loss or refusal leads to another attempt; otherwise it ends in
 * teardown.
 */
#include "Vistrel/AClient.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/Connection.h"
#include "ASIO/Timer.h"
#include "DP/DataImpl.h"
#include "DP/KVXStream.h"
#include "DP/NodeInfo.h"
#include "DP/SessionImpl.h"
#include "Log/Log.h"
#include "Utils/EString.h"
#include "Utils/HRClock.h"
#include "Vistrel/ADPStream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>

namespace Vistrel {

namespace {

uint64_t defaultClock() {
  return Utils::HRClock::msec64();
}

// Leading decimal digits (0 without any); at most 32 bits.
uint32_t leadingNumber(const char* p, size_t n) {
  // The limit is checked after every digit, so the 64-bit value cannot wrap. "42abc" gives 42,
  // while 4294967296 is too large and gives 0, the same as no number at all.
  uint64_t v = 0;
  for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
    v = v * 10 + static_cast<unsigned>(p[i] - '0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(v);
}

} // namespace

// The connect timeout reads the time through this pointer, so another clock can be put in its
// place.
uint64_t (*AClient::s_msecClock)() = defaultClock;

AClient::AClient(boost::asio::io_context& ioc)
    : m_ioc(ioc), m_tickTimer(new ASIO::Timer(ioc), RefCounting::Adopt) {
  VXLOG(Log::MA1, "Vistrel::AClient[%p]::Client()", static_cast<void*>(this));
}

AClient::~AClient() {
  VXLOG(Log::MA1, "Vistrel::AClient[%p]::~AClient()", static_cast<void*>(this));
  // Streams are deleted here whatever their reference count, so a holder must not use one after
  // the client is gone.
  while (ADPStream* s = m_firstStream) {
    unlinkStream(s);
    delete s;
  }
  // Has to come before resetDPSession, which would otherwise detach streams that were just
  // deleted.
  m_activeStreams.clear();
  resetDPSession();
  m_tickTimer->stop();
  m_tickTimer.reset();
}

// Owner hooks

void AClient::configureDPSession(DP::Session*) {}

// Owns kvx from the moment it is called, since the caller does not delete it when null comes back.
// An override that returns a stream must have its streamId set and a reference to spare:
// onStrmStarted files the stream under that id and then releases it once.
ADPStream* AClient::createParticipantStream(DP::KVXStream* kvx, uint32_t) {
  delete kvx;
  return nullptr;
}

void AClient::onError(uint32_t kind, int32_t code, const char* text) {
  VXLOG(Log::FLT, "Vistrel::AClient::onError(%u, %i, %s)", kind, code, text ? text : "");
}

void AClient::onConferenceJoined() {}

void AClient::onDisconnected() {}

// An override should expect sessionId 0, which stands for a sender that could not be mapped to a
// session.
void AClient::onDataFrom(uint32_t sessionId, const char*, uint32_t size) {
  VXLOG(Log::WRN, "Vistrel:: ignore %u bytes from %u", size, sessionId);
}

// Public operations

void AClient::connect(const std::string& host, uint32_t port, const std::string& conference) {
  // The old session goes first, then the state returns to disconnected, so that the fixUpState
  // call at the end begins with a fresh connect.
  resetDPSession();
  resetState();
  m_active = true;
  VXLOG(Log::EVT, "Connect to dp server: [%s:%u], conference: [%s] ...", host.c_str(), port,
        conference.c_str());
  m_serverHost = host;
  m_serverPort = port;
  m_conferenceName = conference;
  // A very long host is cut to fit this buffer, but only in the URL: connectToServer is given the
  // full m_serverHost.
  char url[300];
  std::snprintf(url, sizeof(url), "dp://%s:%u/", host.c_str(), port);
  m_dpSession = DP::Session::retainSession(url, m_ioc, this);
  // Runs before start, so the owner's settings are in place when the session begins to work.
  configureDPSession(m_dpSession);
  addRef(); // the session's, given back through detstroyEventListener
  if (m_dpSession->start(this) != DP::Session::R_Accepted) {
    // Not started with us as its listener: it will not give the reference back.
    release();
  }
  fixUpState(OpNone);
  RefObj::Ptr<AClient> self(this);
  // The callback holds a counted reference, so the client cannot be destroyed for as long as the
  // timer keeps it.
  m_tickTimer->start(kTickMs, [self] { self->onTick(); });
}

void AClient::disconnect() {
  // Cleared first, so a callback that arrives during the teardown does not count the client as
  // wanting to reconnect.
  m_active = false;
  m_tickTimer->stop();
  resetDPSession();
}

// Leaves m_active and the tick as they are. Without a session each tick returns early from
// fixUpState, until connect is called again.
void AClient::reset() {
  resetDPSession();
  resetState();
}

void AClient::resetState() {
  m_conferenceId = 0;
  m_serverState = SCS_Disconnected;
  m_pendingOperation = OpNone;
}

// The start is requested at once only if the conference is joined and nothing is pending;
// otherwise a later fixUpState picks the stream up from the list.
void AClient::startStream(ADPStream* stream) {
  appendStream(stream);
  fixUpState(OpNone);
}

// If several streams share a name, the one added first is returned.
ADPStream* AClient::searchStreamByName(const std::string& name) const {
  for (ADPStream* s = m_firstStream; s; s = s->nextStream)
    if (s->name == name) return s;
  return nullptr;
}

// Returns true only if the session accepted the data with result 0. A session id with a known node
// is addressed by node id. Any other is sent by name, the id in decimal digits, so 42 goes to
// "42"; onDCNodeData reads such names back the same way.
bool AClient::sendDataTo(const char* data, int32_t size, uint32_t sessionId) {
  if (!m_dpSession || m_conferenceId == 0) {
    VXLOG(Log::FLT, "Vistrel:: fail send data to %u, client not ready", sessionId);
    return false;
  }
  if (size < 0) {
    VXLOG(Log::FLT, "Vistrel:: fail send data to %u, size %i", sessionId, size);
    return false;
  }
  const uint32_t node = nodeIdForSession(sessionId);
  if (node != 0) {
    const int r =
        m_dpSession->sendNodeData(m_conferenceId, node, data, static_cast<unsigned>(size));
    if (r == 0) return true;
    VXLOG(Log::FLT, "Vistrel:: fail send data to node %u, error: %u", node,
          static_cast<unsigned>(r));
    return false;
  }
  char name[65];
  std::snprintf(name, sizeof(name), "%u", sessionId);
  const int r =
      m_dpSession->sendDCNodeData(m_conferenceId, name, data, static_cast<unsigned>(size));
  if (r == 0) return true;
  VXLOG(Log::FLT, "Vistrel:: fail send data to DC node '%s', error: %u", name,
        static_cast<unsigned>(r));
  return false;
}

// 0 means that no node is known for the session, which sendDataTo takes as its cue to send by
// name.
uint32_t AClient::nodeIdForSession(uint32_t sessionId) const {
  Utils::LockGuard<Utils::Mutex> lock(m_nodeMapMutex);
  auto it = m_sessionToNode.find(sessionId);
  return it == m_sessionToNode.end() ? 0 : it->second;
}

uint32_t AClient::sessionIdForNode(uint32_t nodeId) const {
  const uint32_t sid = nodeToSessionShared(nodeId);
  if (sid == 0) VXLOG(Log::WRN, "Vistrel:: session not found for node id %u", nodeId);
  return sid;
}

uint32_t AClient::nodeToSessionShared(uint32_t nodeId) const {
  Utils::LockGuard<Utils::Mutex> lock(m_nodeMapMutex);
  auto it = m_nodeToSession.find(nodeId);
  return it == m_nodeToSession.end() ? 0 : it->second;
}

void AClient::onUnusedStream(ADPStream* stream) {
  // The result is compared with 1 because it is the count before the decrement: 1 means the last
  // reference has just gone.
  if (stream->adjustRefCount(-1) != 1) {
    VXLOG(Log::DBG, "Vistrel::AClient[%p]::onUnusedStream(%p) is not zero stream",
          static_cast<void*>(this), static_cast<void*>(stream));
    return;
  }
  VXLOG(Log::DBG, "Vistrel::AClient[%p]::onUnusedStream(%p)", static_cast<void*>(this),
        static_cast<void*>(stream));
  // A non-zero id means the stream is bound to a DP stream. For a host stream that DP stream is
  // ours to stop; a participant's belongs to somebody else.
  if (stream->streamId != 0) {
    if (!stream->isHost) return; // stays until its DP stream stops
    m_activeStreams.erase(stream->streamId);
    if (m_dpSession) m_dpSession->stopStream(m_conferenceId, stream->streamId);
  }
  // A host stream can be deleted here while its start is still unanswered. onStrmStarted then
  // finds no match, stops the DP stream and completes the pending operation.
  unlinkStream(stream);
  delete stream;
}

// Completes op if one is given, then starts at most one next step, in fixed order: connect, join
// the conference, start a host stream. Calling it too often does no harm, because a pending
// operation makes it return.
void AClient::fixUpState(OperationCode op) {
  if (op != OpNone) finishOperation(op);
  if (!m_dpSession) return;
  // Only the connect step has a deadline here. The seconds are widened to 64 bits before the
  // multiplication, so the product cannot overflow.
  if (m_pendingOperation == OpConnect &&
      s_msecClock() - m_connectStartMs >= uint64_t(kConnectTimeoutSec) * 1000) {
    // Refused, or never answered: give the connect up and start again.
    VXLOG(Log::WRN, "Vistrel::AClient[%p] no answer from dp server [%s:%u] in %u s",
          static_cast<void*>(this), m_serverHost.c_str(), m_serverPort, kConnectTimeoutSec);
    finishOperation(OpConnect);
    // The server may have reported ready while the posted completion is still waiting to run. The
    // link is then kept and only the pending mark is cleared.
    if (m_serverState != SCS_Ready) {
      if (m_dpSession->isConnected()) m_dpSession->disconnect();
      m_serverState = SCS_Disconnected;
    }
  }
  if (m_pendingOperation != OpNone) return;
  if (m_serverState == SCS_Disconnected) {
    // The mark and the start time are set before the call, so a callback made from within it
    // already finds them.
    m_pendingOperation = OpConnect;
    m_connectStartMs = s_msecClock();
    m_dpSession->connectToServer(m_serverHost, static_cast<int>(m_serverPort), myNodeName.c_str(),
                                 kConnectTimeoutSec);
    return;
  }
  if (m_conferenceId == 0) {
    m_pendingOperation = OpJoinConference;
    VXLOG(Log::DBG, "Try join to conference [%s] ...", m_conferenceName.c_str());
    m_dpSession->join2Conference(m_conferenceName.c_str());
    return;
  }
  // Requests one stream per pass. Its completion posts another fixUpState, which moves on to the
  // next stream not yet requested.
  for (ADPStream* s = m_firstStream; s; s = s->nextStream) {
    if (s->isHost && !s->startRequested) {
      m_pendingOperation = OpStartStream;
      m_dpSession->startStream(m_conferenceId, s->streamType, s->name.c_str());
      s->startRequested = true;
      return;
    }
  }
}

// Posting lets the session callback return before the next step calls into the session again. The
// captured reference keeps the client alive until the posted call has run.
void AClient::postFixUpState(OperationCode op) {
  RefObj::Ptr<AClient> self(this);
  boost::asio::post(m_ioc, [self, op] { self->fixUpState(op); });
}

// A mismatch is logged and changes nothing, so a late connect completion cannot clear a join that
// is pending by then.
void AClient::finishOperation(OperationCode op) {
  if (op == m_pendingOperation) {
    VXLOG(Log::DBG, "Operation %u completed", static_cast<unsigned>(op));
    m_pendingOperation = OpNone;
  } else {
    VXLOG(Log::PNC, "Finished operation is %u but pending is %u", static_cast<unsigned>(op),
          m_pendingOperation);
  }
}

void AClient::onTick() {
  fixUpState(OpNone);
}

// Lets go of the session at once but stops it later. The member is cleared first, so a nested
// call, or a callback that checks for a session, finds none.
void AClient::resetDPSession() {
  DP::Session* session = m_dpSession;
  if (!session) return;
  m_dpSession = nullptr;
  // The bindings belong to this session: unbind them while it still lives,
  // so participant streams that nobody uses any more can go.
  detachAllActive();
  clearNodeMaps();
  // Lets the host streams be requested again in the next session.
  for (ADPStream* s = m_firstStream; s; s = s->nextStream)
    s->startRequested = false;
  // Not inline: this may run inside one of the session's own callbacks (a
  // hook that disconnects, a loss or refusal while inactive), and the
  // session's stop waits for its callbacks to return.
  const bool destroy = !keepSessionCached;
  // The lambda carries its own copies and no reference to the client, which may be gone by the
  // time it runs. The session is released only after stop has returned.
  boost::asio::post(m_ioc, [session, destroy] {
    if (session->isConnected()) session->disconnect();
    session->stop();
    DP::Session::releaseSession(session, destroy);
  });
}

ADPStream* AClient::activeStream(uint32_t streamId) const {
  auto it = m_activeStreams.find(streamId);
  return it == m_activeStreams.end() ? nullptr : it->second;
}

bool AClient::isTickRunning() const {
  return m_tickTimer && m_tickTimer->isActive();
}

// DP::IEventListener

void AClient::detstroyEventListener() {
  VXLOG(Log::EVT, "Vistrel::AClient[%p]::detstroyEventListener()", static_cast<void*>(this));
  release();
}

// Ready moves the state machine on, Disconnected unbinds everything, and other states are only
// recorded. On a loss onDisconnected is called whether or not the client is active, onError only
// while it is.
void AClient::onSrvConnectionChanged(unsigned state) {
  VXLOG(Log::EVT, "Vistrel::AClient::onSrvConnectionChanged(%u)", state);
  m_serverState = state;
  if (state == SCS_Ready) {
    postFixUpState(OpConnect);
    return;
  }
  if (state != SCS_Disconnected) return;
  RefObj::Ptr<AClient> self(this); // the hooks may drop the owner's reference
  clearNodeMaps();
  detachAllActive();
  for (ADPStream* s = m_firstStream; s; s = s->nextStream)
    s->startRequested = false;
  if (m_active) onError(1, -1, "Fail connect to server");
  onDisconnected();
  // Tested again because a hook may have called disconnect(). If still active, the state is put
  // back to the start and the next tick connects, which spaces the attempts out instead of looping
  // here.
  if (m_active) {
    m_conferenceId = 0;
    m_serverState = SCS_Disconnected;
    m_pendingOperation = OpNone;
  } else {
    m_tickTimer->stop();
    resetDPSession();
  }
}

void AClient::onCnfJoined(unsigned cnfId) {
  VXLOG(Log::EVT, "Vistrel::AClient::onCnfJoined(%u)", cnfId);
  // Set before the hook, so onConferenceJoined can already send data.
  m_conferenceId = cnfId;
  postFixUpState(OpJoinConference);
  onConferenceJoined();
}

void AClient::stopAfterRefusal() {
  m_tickTimer->stop();
  resetDPSession();
}

void AClient::onCnfKicked(unsigned cnfId) {
  VXLOG(Log::WRN, "Vistrel::AClient::onCnfKicked(%u)", cnfId);
  RefObj::Ptr<AClient> self(this);
  if (m_active) {
    onError(2, -1, "Kicked");
    // onError may have called disconnect(), so the flag is read again. If it is still set, only
    // the link is dropped: the session stays, and its Disconnected report resets the state for a
    // new connect. The calls in stopAfterRefusal can be repeated once the session is gone.
    if (m_active) {
      if (m_dpSession) m_dpSession->disconnect();
      return;
    }
  }
  stopAfterRefusal();
}

void AClient::onCnfDeclined(const char* reason, const char* message) {
  VXLOG(Log::WRN, "Vistrel::AClient::onCnfDeclined(%s, %s)", reason ? reason : "",
        message ? message : "");
  RefObj::Ptr<AClient> self(this);
  if (m_active) {
    onError(2, -1, message ? message : "");
    if (m_active) {
      // The conference id is still 0, so with nothing pending the next tick tries to join again.
      finishOperation(OpJoinConference);
      return;
    }
  }
  stopAfterRefusal();
}

void AClient::onStrmDeclined(unsigned cnfId, const char* streamName, const char* message) {
  VXLOG(Log::WRN, "KVX::Client::onStrmDeclined(%u, %s, %s)", cnfId, streamName ? streamName : "",
        message ? message : "");
  RefObj::Ptr<AClient> self(this);
  if (m_active) {
    onError(2, -1, message ? message : "");
    if (m_active) {
      const std::string wanted = streamName ? streamName : "";
      for (ADPStream* s = m_firstStream; s; s = s->nextStream) {
        // The refusal carries only a name, so it is matched to a host stream whose start was
        // requested. Clearing startRequested makes a later tick ask again.
        if (s->isHost && s->startRequested && s->name == wanted) {
          s->startRequested = false;
          finishOperation(OpStartStream);
          break;
        }
      }
      return;
    }
  }
  stopAfterRefusal();
}

// Learns which user is behind a node from the leading digits of the node's name: "42abc" belongs
// to session 42. Nodes of another conference, or without such a number, are not entered.
void AClient::onAddNewNode(unsigned nodeId, unsigned cnfId) {
  VXLOG(Log::DBG, "Vistrel::AClient::onAddNewNode(%u, %u)", nodeId, cnfId);
  if (cnfId != m_conferenceId || !m_dpSession) return;
  RefObj::Ptr<DP::NodeInfo> info = m_dpSession->getNodeInfo(nodeId);
  if (!info) return;
  const char* name = info->name();
  const uint32_t sid = name ? leadingNumber(name, std::char_traits<char>::length(name)) : 0;
  if (sid == 0) return;
  Utils::LockGuard<Utils::Mutex> lock(m_nodeMapMutex);
  // Both maps change under one lock. If session 42 moves from node 7 to node 9, it now maps to 9,
  // while node 7 keeps its own entry until it leaves.
  m_nodeToSession[nodeId] = sid;
  m_sessionToNode[sid] = nodeId;
}

void AClient::onGetNodeInfo(unsigned nodeId, unsigned cnfId) {
  VXLOG(Log::DBG, "Vistrel::AClient::onGetNodeInfo(%u, %u)", nodeId, cnfId);
}

// With session 42 moved from node 7 to node 9, the leave of node 7 removes only 7's entry, and
// data for 42 still goes to node 9.
void AClient::onNodeLeave(unsigned nodeId, unsigned cnfId) {
  VXLOG(Log::DBG, "Vistrel::AClient::onNodeLeave(%u, %u)", nodeId, cnfId);
  Utils::LockGuard<Utils::Mutex> lock(m_nodeMapMutex);
  auto it = m_nodeToSession.find(nodeId);
  if (it == m_nodeToSession.end()) {
    VXLOG(Log::FLT, "Vistrel::AClinet[%p] leave node %u not found", static_cast<void*>(this),
          nodeId);
    return;
  }
  // Only the user's own entry: another node may have taken the user over.
  auto back = m_sessionToNode.find(it->second);
  if (back != m_sessionToNode.end() && back->second == nodeId) m_sessionToNode.erase(back);
  m_nodeToSession.erase(it);
}

// Data from an unknown node is still delivered, with session id 0.
void AClient::onNodeData(unsigned nodeId, RefObj::Ptr<DP::Data>& data) {
  if (!data) return;
  onDataFrom(sessionIdForNode(nodeId), static_cast<const char*>(data->data()), data->size());
}

void AClient::onDCNodeData(const Utils::EString& nodeName, const void* data, unsigned size) {
  onDataFrom(leadingNumber(nodeName.data(), nodeName.size()), static_cast<const char*>(data), size);
}

// Binds a started DP stream to a listed stream of the same origin, name and type. The kvx object
// changes hands on each path: to the matching stream, to createParticipantStream, or to the delete
// below when it is ours but no longer wanted.
void AClient::onStrmStarted(unsigned cnfId, unsigned strmId) {
  VXLOG(Log::EVT, "Vistrel::AClient::onStrmStarted(%u, %u)", cnfId, strmId);
  if (!m_dpSession) return;
  DP::KVXStream* kvx = m_dpSession->kvxStream(cnfId, strmId);
  if (!kvx) {
    VXLOG(Log::PNC, "Stream %u:%u not found", cnfId, strmId);
    return;
  }
  const std::string kvxName = kvx->name() ? kvx->name() : "";
  VXLOG(Log::EVT, "DP stream name [%s]", kvxName.c_str());
  const bool mine = kvx->originDid() == m_dpSession->myNodeDid();
  // The session hands out screen-data streams of the screen-sharing type only.
  const uint32_t dpType = 2;
  for (ADPStream* s = m_firstStream; s; s = s->nextStream) {
    if (s->isHost != mine) continue;
    // A host stream matches only while its start is requested and unbound. A participant stream
    // may still be bound, in which case its old id is dropped before the new one is entered.
    if (mine && (!s->startRequested || s->streamId != 0)) continue;
    if (s->name != kvxName || s->streamType != dpType) continue;
    if (s->streamId != 0) m_activeStreams.erase(s->streamId);
    // Must come before the map entry, which is filed under the streamId the stream has after
    // attaching.
    s->attachKVXStream(kvx);
    m_activeStreams[s->streamId] = s;
    if (mine) postFixUpState(OpStartStream);
    return;
  }
  if (mine) {
    VXLOG(Log::EVT, "My stream started, but APP close it. Stop stream now");
    m_dpSession->stopStream(cnfId, strmId);
    // The start was answered even though nobody wants the stream, so the operation must be
    // completed or no further step would begin.
    postFixUpState(OpStartStream);
    delete kvx;
    return;
  }
  ADPStream* created = createParticipantStream(kvx, dpType);
  if (!created) return;
  appendStream(created);
  m_activeStreams[created->streamId] = created;
  // Gives back the reference that came with the new stream; the list and the map hold plain
  // pointers.
  created->release();
}

void AClient::onStrmJoined(unsigned cnfId, unsigned strmId) {
  VXLOG(Log::DBG, "Vistrel::AClient::onStrmJoined(%u, %u)", cnfId, strmId);
}

// A session let go (a leave, a reset) still delivers what it had read while
// its stop is on its way: its streams were unbound with it, so that data has
// nobody to go to and is no fault.
void AClient::onStrmData(unsigned, unsigned strmId) {
  if (!m_dpSession) return;
  if (ADPStream* s = activeStream(strmId))
    s->onData();
  else
    VXLOG(Log::FLT, "Active stream %u not found", strmId);
}

void AClient::onStrmRData(unsigned, unsigned strmId) {
  if (!m_dpSession) return;
  if (ADPStream* s = activeStream(strmId))
    s->onRData();
  else
    VXLOG(Log::FLT, "Active stream %u not found", strmId);
}

void AClient::onStrmStoped(unsigned cnfId, unsigned strmId) {
  VXLOG(Log::EVT, "Vistrel::AClient::onStrmStoped(%u, %u)", cnfId, strmId);
  auto it = m_activeStreams.find(strmId);
  if (it == m_activeStreams.end()) {
    VXLOG(Log::WRN, "Stream %u, %u not found in active map", cnfId, strmId);
    return;
  }
  ADPStream* s = it->second;
  // The entry goes before the detach, because detaching may delete a participant stream that
  // nobody uses. For the same reason s is not touched afterwards.
  m_activeStreams.erase(it);
  s->attachKVXStream(nullptr);
}

// DP::NetworkManager

uint32_t AClient::getLocalIp(ASIO::IOStream* stream) {
  if (!stream) return 0;
  ASIO::Connection* connection = dynamic_cast<ASIO::Connection*>(stream->llIOStream());
  if (!connection) return 0;
  try {
    return connection->localIp4();
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "Vistrel::AClient::getLocalIp() - %s", e.what());
    return 0;
  }
}

boost::shared_ptr<ASIO::IOStream> AClient::createConnection(const std::string& host, unsigned port,
                                                            const std::string&, const std::string&,
                                                            unsigned timeoutSec, unsigned,
                                                            boost::asio::io_context&,
                                                            Protocols::IProtocol* protocol) {
  // Runs on the client's own io_context; the one passed in is ignored. The connect is already
  // under way when the connection is returned.
  boost::shared_ptr<ASIO::ClientConnection> connection(
      new ASIO::ClientConnection(m_ioc, protocol, "ClientConnection"));
  connection->connect(host, static_cast<int>(port), timeoutSec);
  return connection;
}

// Stream list

void AClient::appendStream(ADPStream* stream) {
  // The list takes no reference, so a stream must be unlinked before it is deleted.
  stream->prevStream = m_lastStream;
  stream->nextStream = nullptr;
  if (m_lastStream)
    m_lastStream->nextStream = stream;
  else
    m_firstStream = stream;
  m_lastStream = stream;
}

// The head and tail move only if they point at this stream, so unlinking one that is not on the
// list changes nothing. Removing the sole stream leaves both null.
void AClient::unlinkStream(ADPStream* stream) {
  if (stream->prevStream)
    stream->prevStream->nextStream = stream->nextStream;
  else if (m_firstStream == stream)
    m_firstStream = stream->nextStream;
  if (stream->nextStream)
    stream->nextStream->prevStream = stream->prevStream;
  else if (m_lastStream == stream)
    m_lastStream = stream->prevStream;
  stream->prevStream = stream->nextStream = nullptr;
}

void AClient::detachAllActive() {
  std::map<uint32_t, ADPStream*> active;
  // Walks a private copy, because a detached stream may be deleted and a change to m_activeStreams
  // must not upset the loop.
  active.swap(m_activeStreams);
  for (auto& entry : active)
    entry.second->attachKVXStream(nullptr);
}

void AClient::clearNodeMaps() {
  Utils::LockGuard<Utils::Mutex> lock(m_nodeMapMutex);
  m_nodeToSession.clear();
  m_sessionToNode.clear();
}

} // namespace Vistrel
