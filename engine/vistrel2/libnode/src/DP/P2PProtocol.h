#pragma once

// The protocol of every direct link between two nodes of a session: an
// outgoing link runs it in client mode, a link accepted by the peer listener
// in server mode. It performs the hello / welcome / ready handshake, hands
// the stream packets to the session's streams and node data to the user,
// measures pings and reports them to the node, and tells the peer-connection
// manager when the handshake finished or the link closed.
//
// Whom a link belongs to is settled by the handshake: the hello must be
// addressed to this node (id and key), its sender must be a node the server
// described with that very key, and on the dialling side the welcome must
// come from the node that was dialled. Keys never reach a log line.
// Runs on the session's event loop; holds one session hold while it lives.

#include "DP/P2PBaseProtocol.h"
#include "Exception/RefObj.h"

#include <cstdint>

namespace ASIO {
class IOStream;
}

namespace DP {

namespace Packets {
class BasePacket;
class P2PHello;
class P2PWelcome;
class P2PStrmData;
class P2PStrmSubscribe;
class P2PStrmUnSubscribe;
class P2PStrmSubscribed;
class P2PStrmDataAck;
class P2PStrmDecline;
class P2PLimitsInfo;
class P2PNodeData;
class P2PDCNodeData;
} // namespace Packets

class SessionImpl;
class Stream;
class Node;

class P2PProtocol : public P2PBaseProtocol {
public:
  enum Mode { Server = 1, Client = 2 };

  // A client protocol knows whom it dials (id and key from the node's
  // information); a server protocol learns it from the hello.
  P2PProtocol(SessionImpl* session, Mode mode, uint32_t remoteDid = 0, uint32_t remoteKey = 0);
  ~P2PProtocol() override;

  void onConnected(ASIO::IOStream* s) override;
  bool applyPacket(Packets::BasePacket* packet) override;
  void onPong(unsigned rtt) override;
  void onClose(ASIO::IOStream* s) override;
  void getStream(unsigned cnfId, unsigned strmId, RefObj::Ptr<BaseStream>& out) override;

  // The stream of a conference; with requireNode the handshake must be over
  // (Exception "P2PProtocol::%s - node not assigned. Missing HELLO/Welcome ?").
  // Empty (and logged) when the conference or the stream is unknown.
  RefObj::Ptr<Stream> getStream(unsigned cnfId, unsigned strmId, const char* name,
                                bool requireNode);

  // Packet handlers.
  void onHello(Packets::P2PHello* packet);
  void onWelcome(Packets::P2PWelcome* packet);
  void onStrmData(Packets::P2PStrmData* packet);
  void onStrmSubscribe(Packets::P2PStrmSubscribe* packet);
  void onStrmUnSubscribe(Packets::P2PStrmUnSubscribe* packet);
  void onStrmSubscribed(Packets::P2PStrmSubscribed* packet);
  void onStrmDataAck(Packets::P2PStrmDataAck* packet);
  void onStrmDecline(Packets::P2PStrmDecline* packet);
  void onLimitInfo(Packets::P2PLimitsInfo* packet);
  void checkSender(const char* handler, uint32_t senderId);
  void onNodeData(Packets::P2PNodeData* packet);
  void onDCNodeData(Packets::P2PDCNodeData* packet);

  // Sends the shared Bye (the link closes once it is written).
  void sayBye();

  Mode mode() const { return m_mode; }
  SessionImpl* session() const { return m_session; }
  uint32_t remoteDid() const { return m_remoteDid; }
  uint32_t remoteKey() const { return m_remoteKey; }
  // The hello / welcome exchange of this link is over.
  bool isHandshakeDone() const { return m_handshakeDone; }
  // Set on an outgoing link until its first packet arrives.
  bool isFirstPacketCheck() const { return m_firstPacketCheck; }
  // Pong outcomes: node reports sent and immediate re-pings (for the tests).
  unsigned pingReports() const { return m_pingReports; }
  unsigned pingRetries() const { return m_pingRetries; }

  // The peer protocol of a link (looked for on its highest layer); null when
  // the link carries another protocol.
  static P2PProtocol* of(ASIO::IOStream* link);

  // Round trips that improve the best one but stay above this are measured
  // again at once before the node is told.
  static constexpr unsigned GOOD_PING_MS = 20;

private:
  // The remote node as the path finder knows it (null when unknown).
  RefObj::Ptr<Node> remoteNode() const;
  // The remote node has this link as its peer connection.
  bool isNodeConnection(Node* node) const;

  SessionImpl* m_session;
  Mode m_mode;
  uint32_t m_remoteDid;
  uint32_t m_remoteKey;
  bool m_firstPacketCheck;
  bool m_handshakeDone;
  // This side said bye: the link only waits for its close.
  bool m_byeSent;
  // The client's READY arrived (server side).
  bool m_readySeen;
  unsigned m_pingReports;
  unsigned m_pingRetries;
};

} // namespace DP
