#pragma once

// The protocol on top of the chat connection: UCP framing plus the
// connection-level steps (upgrade request, StartTLS, idle pings, error and
// close reports, answers routed to the transport) and the handlers of the
// packets the server sends on its own.
//
// Where the members are defined:
//   Protocol.cpp  framing and the connection-level steps
//   Handlers.cpp  the handlers of the packets the server sends on its own

#include "UCC/ClientImpl.h"
#include "UCP/BaseProtocol.h"
#include "Utils/Buffer.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace UCC {

class Protocol : public UCP::BaseProtocol {
public:
  // Largest packet accepted.
  static constexpr unsigned MAX_PACKET_SIZE = 0x800000;
  // Room for the upgrade answer's header.
  static constexpr unsigned HANDSHAKE_CAPACITY = 4096;

  Protocol(ClientImpl* client, bool unused);
  ~Protocol() override;

  // Adds the client side's processors and factories (start-up, once).
  static void initSPPacketsMaps();

  void onConnected(ASIO::IOStream* stream) override;
  bool onDataReceived(ASIO::IOStream* stream, void*& data, unsigned long& size) override;
  bool onIOIdle(int readTicksLeft, int writeTicksLeft) override;
  void onError(ASIO::IOStream* stream, unsigned op, const ASIO::Error& error) override;
  void onClose(ASIO::IOStream* stream) override;
  bool onGetPacket(Protocols::LPPacket* packet) override;

  // Posted after the upgrade: starts UCP reading and the login on a stream
  // that is still up.
  static void startUCCProtocol(const boost::shared_ptr<ASIO::IOStream>& stream);

  // The transport lets go of this protocol: later events reach nobody.
  void detach() { m_attached = false; }
  ClientImpl* client() const { return m_client.get(); }

  // Handlers of the packets the server sends on its own.
  void onPing(UCP::PKT::BasePacket* packet);
  void onClientStatus(UCP::PKT::BasePacket* packet);
  void onClientOff(UCP::PKT::BasePacket* packet);
  void onRosterItems(UCP::PKT::BasePacket* packet);
  void onRoomLaunch(UCP::PKT::BasePacket* packet);
  void onRoomJoin(UCP::PKT::BasePacket* packet);
  void onRoomKick(UCP::PKT::BasePacket* packet);
  void onRoomLeave(UCP::PKT::BasePacket* packet);
  void onRoomUpdate(UCP::PKT::BasePacket* packet);
  void onChatMessage(UCP::PKT::BasePacket* packet);
  void onNotifyMessage(UCP::PKT::BasePacket* packet);
  void onCnfInvite(UCP::PKT::BasePacket* packet);
  void onGuestJoined(UCP::PKT::BasePacket* packet);
  void onMRS(UCP::PKT::BasePacket* packet);
  void onUserData(UCP::PKT::BasePacket* packet);
  void onMessageUserData(UCP::PKT::BasePacket* packet);
  void onPersonalNotification(UCP::PKT::BasePacket* packet);
  void onChatConfig(UCP::PKT::BasePacket* packet);
  void onChatInfo(UCP::PKT::BasePacket* packet);
  void onMDS(UCP::PKT::BasePacket* packet);
  void onLookupResponse(UCP::PKT::BasePacket* packet);

  // Also used for history answers (requestNumber: the history request's id).
  static void s_onRoomJoin(ClientImpl* client, UCP::PKT::BasePacket* packet);
  static void s_onRoomKick(ClientImpl* client, UCP::PKT::BasePacket* packet);
  static void s_onRoomLeave(ClientImpl* client, UCP::PKT::BasePacket* packet);
  static void s_onChatMessage(ClientImpl* client, UCP::PKT::BasePacket* packet,
                              uint32_t requestNumber);

  bool startTLSDone;
  bool wsHandshakePending;
  std::string wsHost;
  std::string wsPath;
  Utils::Buffer handshake;

private:
  void sendUpgradeRequest(ASIO::IOStream* stream);
  bool onHandshakeData(ASIO::IOStream* stream, unsigned long size);
  void startTLS(ASIO::IOStream* stream);

  ClientImpl::Ptr m_client;
  bool m_attached;
};

} // namespace UCC
