/*
 * Takes a connection from link-up to a running UCP session and passes its events on. A new link
 * goes through a WebSocket upgrade, through StartTLS or straight to UCP, and the transport is told
 * it is connected only once that step is over. From then on answers go to the transport, and other
 * packets reach their handlers through tables filled at start-up. m_attached gates what the
 * transport hears: after detach() events are no longer forwarded.
 */
#include "UCC/Protocol.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Response.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "UCP/PKT/Packets.h"
#include "Utils/SOM.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace UCC {

using namespace UCP;
using namespace UCP::PKT;

namespace {
// After the wire tables (order 10).
const bool s_registered =
    Utils::SOM::instance()->addStaticConstructor(&Protocol::initSPPacketsMaps, 11);

// Casts a Protocol member pointer down to the base type the table stores. Calling it is valid only
// on an object that really is a Protocol.
BaseProtocol::PacketProcessor handler(void (Protocol::*fn)(BasePacket*)) {
  return static_cast<BaseProtocol::PacketProcessor>(fn);
}
} // namespace

// A factory creates the packet object for a type and a processor handles it. The handlers cast to
// a concrete packet class without checking, so the factory and the handler of a type must agree on
// that class.
void Protocol::initSPPacketsMaps() {
  s_packetFactory[PT_CLIENT_OFF] = &ClientOff::create;
  s_packetFactory[PT_ROSTER_ITEMS] = &RosterItems::create;
  s_packetFactory[PT_GUEST_JOINED] = &GuestJoined::create;
  s_packetFactory[PT_CHAT_INFO] = &ChatInfo::create;
  s_packetProcessor[PT_PING] = handler(&Protocol::onPing);
  s_packetProcessor[PT_CLIENT_STATUS] = handler(&Protocol::onClientStatus);
  s_packetProcessor[PT_CLIENT_OFF] = handler(&Protocol::onClientOff);
  s_packetProcessor[PT_ROSTER_ITEMS] = handler(&Protocol::onRosterItems);
  s_packetProcessor[PT_ROOM_LAUNCH] = handler(&Protocol::onRoomLaunch);
  s_packetProcessor[PT_ROOM_JOIN] = handler(&Protocol::onRoomJoin);
  s_packetProcessor[PT_ROOM_KICK] = handler(&Protocol::onRoomKick);
  s_packetProcessor[PT_ROOM_LEAVE] = handler(&Protocol::onRoomLeave);
  s_packetProcessor[PT_ROOM_UPDATE] = handler(&Protocol::onRoomUpdate);
  s_packetProcessor[PT_CHAT_MESSAGE] = handler(&Protocol::onChatMessage);
  s_packetProcessor[PT_NOTIFY_MESSAGE] = handler(&Protocol::onNotifyMessage);
  s_packetProcessor[PT_CNF_INVITE] = handler(&Protocol::onCnfInvite);
  s_packetProcessor[PT_GUEST_JOINED] = handler(&Protocol::onGuestJoined);
  s_packetProcessor[PT_MESSAGE_READ_STATUS] = handler(&Protocol::onMRS);
  s_packetProcessor[PT_USER_DATA] = handler(&Protocol::onUserData);
  s_packetProcessor[PT_MESSAGE_USER_DATA] = handler(&Protocol::onMessageUserData);
  s_packetProcessor[PT_PERSONAL_NOTIFICATION] = handler(&Protocol::onPersonalNotification);
  s_packetProcessor[PT_CHAT_CONFIG] = handler(&Protocol::onChatConfig);
  s_packetProcessor[PT_CHAT_INFO] = handler(&Protocol::onChatInfo);
  s_packetProcessor[PT_MESSAGE_DELIVERY_STATUS] = handler(&Protocol::onMDS);
  s_packetProcessor[PT_LOOKUP_REQUEST] = handler(&Protocol::onLookupResponse);
}

Protocol::Protocol(ClientImpl* client, bool)
    : startTLSDone(false), wsHandshakePending(false), m_client(client), m_attached(true) {
  (void)s_registered;
  setMaxPacketSize(MAX_PACKET_SIZE);
}

Protocol::~Protocol() = default;

// With StartTLS this runs twice: first for the plain link, then for the TLS transport that
// startTLS() gives this same protocol; startTLSDone tells the second call apart. A set wsHost is
// checked first, so such a link takes the upgrade path and not StartTLS.
void Protocol::onConnected(ASIO::IOStream* s) {
  if (!m_attached) return;
  Transport& transport = m_client->transport;
  transport.setStream(s);
  s->setIOTimeOut(Transport::SESSION_TIMEOUT, Transport::TIMEOUT_TICKS);
  if (!wsHost.empty()) {
    sendUpgradeRequest(s);
    return;
  }
  if (!transport.settings().useTLS || startTLSDone) {
    if (startTLSDone) transport.setSecureLink();
    BaseProtocol::onConnected(s);
    transport.onConnected();
    return;
  }
  startTLS(s);
}

// BaseProtocol::onConnected is put off until the upgrade is answered, so stream is set by hand
// here. The pending flag sends incoming bytes to the handshake buffer and not to the packet
// reader.
void Protocol::sendUpgradeRequest(ASIO::IOStream* s) {
  wsHandshakePending = true;
  stream = s;
  std::string request =
      "GET " + wsPath +
      " HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHost: " + wsHost +
      "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nSec-WebSocket-Key: ";
  request += Transport::s_webSocketKey;
  request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  VXLOG(Log::IO1, "%s[%p] send TALK WS request:\r\n%s", s->name, static_cast<void*>(s),
        request.c_str());
  s->sendRaw(request.data(), static_cast<unsigned>(request.size()), 0);
  handshake.reserve(HANDSHAKE_CAPACITY);
  handshake.clear();
  // The length of the answer is not known beforehand, so the read takes whatever arrives, up to
  // the buffer's capacity.
  s->readMode = ASIO::IOStream::ReadSome;
  s->requestData(handshake.data(), handshake.capacity());
}

void Protocol::startTLS(ASIO::IOStream* s) {
  startTLSDone = true;
  Transport& transport = m_client->transport;
  s->sendBuffer(new StartTLS());
  // An empty TLS domain checks the certificate against the host we dialled,
  // never against no name at all.
  const ConnectionInfo& info = transport.settings();
  const std::string& name = info.tlsDomain.empty() ? info.host : info.tlsDomain;
  SSLTransport* tls =
      SSLEngine::instance()->createClientTransport(s->ioService(), this, name.c_str());
  // The transport switches to the TLS stream before the TLS handshake starts, so it already holds
  // the new stream when events arrive.
  transport.replaceConnection(tls);
  tls->startSSLOn(s);
}

// True asks for more bytes, placed behind those already held: with 1000 of 4096 bytes filled, the
// next read goes to offset 1000 with room for 3096. After false, data and size are left alone, as
// the buffer may have been freed.
bool Protocol::onDataReceived(ASIO::IOStream* s, void*& data, unsigned long& size) {
  if (!wsHandshakePending) return BaseProtocol::onDataReceived(s, data, size);
  if (!onHandshakeData(s, size)) return false;
  data = handshake.data() + handshake.size();
  size = handshake.capacity() - handshake.size();
  return true;
}

// The bytes are already in the buffer; only its size has to grow. A header size of 0 means the
// header is not complete yet.
bool Protocol::onHandshakeData(ASIO::IOStream* s, unsigned long received) {
  handshake.resizeMutableBuffer(handshake.size() + static_cast<unsigned>(received));
  const unsigned used = handshake.size();
  const unsigned headerSize = Protocols::HTTP::Header::getHeaderSize(handshake.data(), used);
  if (headerSize) {
    VXLOG(Log::IO1, "UCC:: %s[%p] receive WS response (%u of %u bytes):\r\n%.*s", s->name,
          static_cast<void*>(s), headerSize, used, static_cast<int>(headerSize), handshake.data());
    Protocols::HTTP::Response response;
    response.loadData(handshake.data(), headerSize);
    if (response.status == 101) {
      // Bytes after the header are the first UCP bytes.
      if (used > headerSize) s->returnData(handshake.data() + headerSize, used - headerSize);
      handshake.freeData();
      VXLOG(Log::INF, "UCC:: %s[%p] WS handshake completed, start UCC protocol", s->name,
            static_cast<void*>(s));
      wsHandshakePending = false;
      // The shared pointer keeps the stream alive until the posted call runs. Posting lets this
      // read callback return before UCP takes over the stream.
      boost::shared_ptr<ASIO::IOStream> sp = s->selfPtr();
      boost::asio::post(s->ioService(), [sp] { startUCCProtocol(sp); });
      return false;
    }
    VXLOG(Log::FLT, "UCC:: %s[%p] bad WS response status %u", s->name, static_cast<void*>(s),
          response.status);
    if (m_attached)
      m_client->transport.raiseError(EL_CONNECTION, ERR_NOT_SET, "Bad WS response code");
    s->close();
    return false;
  }
  if (used < handshake.capacity()) {
    VXLOG(Log::IO1, "UCC:: %s[%p] WS response not completed (%u bytes), continue reading ...",
          s->name, static_cast<void*>(s), used);
    return true;
  }
  // Reached when the buffer is full and still holds no complete header, so reading on could not
  // help.
  VXLOG(Log::FLT, "UCC:: %s[%p] WS response too large (%u bytes):\r\n%.*s", s->name,
        static_cast<void*>(s), used, static_cast<int>(used), handshake.data());
  s->close();
  return false;
}

// The stream may have closed or changed its protocol between the post and this call, so both are
// checked again. A stream that is still flushing counts as up.
void Protocol::startUCCProtocol(const boost::shared_ptr<ASIO::IOStream>& s) {
  const unsigned state = s->getState();
  Protocol* p = dynamic_cast<Protocol*>(s->getProtocol());
  if ((state != ASIO::IOStream::Connected && state != ASIO::IOStream::Flushing) || !p) {
    VXLOG(Log::FLT, "UCC:: %s[%p] fail start UCC protocol on closed connection", s->name,
          static_cast<void*>(s.get()));
    return;
  }
  if (!p->m_attached) return;
  // Calls the base version by name: the override would see wsHost still set and send the upgrade
  // request again.
  p->BaseProtocol::onConnected(s.get());
  p->m_client->transport.onConnected();
}

bool Protocol::onIOIdle(int, int) {
  // Quiet while the link is still being set up; otherwise a ping per idle
  // tick. Only received bytes reset the idle count.
  if (m_attached && !wsHandshakePending && reading) m_client->transport.ping();
  return false;
}

// The base class handles the error even after detach(); only the report to the transport is held
// back.
void Protocol::onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) {
  BaseProtocol::onError(s, op, error);
  if (m_attached)
    m_client->transport.raiseError(EL_CONNECTION, static_cast<uint32_t>(error.code()),
                                   error.message());
}

void Protocol::onClose(ASIO::IOStream* s) {
  BaseProtocol::onClose(s);
  if (m_attached) m_client->transport.onClosed();
}

// Packets with PF_RESPONSE answer one of our requests and go to the transport; the rest are
// dispatched by the base class. After detach() packets are dropped.
bool Protocol::onGetPacket(Protocols::LPPacket* lp) {
  if (!m_attached) return true;
  BasePacket* packet = static_cast<BasePacket*>(lp);
  if (packet->hasFlag(PF_RESPONSE)) {
    m_client->transport.onResponse(packet);
    return true;
  }
  return BaseProtocol::onGetPacket(lp);
}

void Protocol::onPing(BasePacket* packet) {
  Ping* ping = static_cast<Ping*>(packet);
  if (!ping->complete()) {
    VXLOG(Log::WRN, "UCC:: Ignore short ping (%u bytes)", ping->packetSize());
    return;
  }
  const Timestamp t = ping->serverTime();
  // The timestamp has seconds in the upper 32 bits and the rest in the lower: 0x0000000500000007
  // is logged as 5.7.
  VXLOG(Log::DBG, "Ping time: %u.%u", static_cast<unsigned>(t >> 32), static_cast<unsigned>(t));
  m_client->setServerTime(t);
  // The received packet itself is sent back with its flags changed. The extra reference is for the
  // stream, which may still be sending after this handler returns.
  if ((ping->pingFlags() & Ping::ASK) && stream) {
    ping->setPingFlags(Ping::ANSWER);
    ping->addRef();
    stream->sendBuffer(ping);
  }
}

} // namespace UCC
