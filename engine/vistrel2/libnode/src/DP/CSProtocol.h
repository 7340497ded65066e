#pragma once

// The protocol of a DP session's link to the data-distribution server: the
// control packet table plus the handlers that turn the server's packets into
// changes of the session (own identity, joined conferences, their nodes and
// streams) and into events for the session's user. Holds one session hold
// for its whole life. While the session is not started every packet is
// dropped unseen.

#include "DP/ControlProtocol.h"

namespace DP {

namespace Packets {
class CnfDeclined;
class CnfJoined;
class CnfKicked;
class CnfLeave;
class HelloDeclined;
class N2NInfo;
class NodeInfo;
class StrmDeclined;
class StrmInfo;
class StrmJoined;
class StrmStarted;
class StrmStoped;
class Welcome;
} // namespace Packets

class SessionImpl;

class CSProtocol : public ControlProtocol {
public:
  explicit CSProtocol(SessionImpl* session);
  ~CSProtocol() override;

  bool applyPacket(Packets::BasePacket* packet) override;
  void onConnected(ASIO::IOStream* stream) override;
  void onClose(ASIO::IOStream* stream) override;

  bool helloSent() const { return m_helloSent; }
  // Pings the server (the link's ping gate opens with the first).
  void pingServer();
  SessionImpl* session() const { return m_session; }

  void onReady();
  void onHelloDecline(Packets::HelloDeclined* packet);
  void onWelcome(Packets::Welcome* packet);
  void onCnfJoined(Packets::CnfJoined* packet);
  void onNodeInfo(Packets::NodeInfo* packet);
  void onCnfLeave(Packets::CnfLeave* packet);
  void onCnfKicked(Packets::CnfKicked* packet);
  void onCnfDeclined(Packets::CnfDeclined* packet);
  void onStrmStarted(Packets::StrmStarted* packet);
  void onStrmInfo(Packets::StrmInfo* packet);
  void onStrmJoined(Packets::StrmJoined* packet);
  void onStrmStoped(Packets::StrmStoped* packet);
  void onStrmDeclined(Packets::StrmDeclined* packet);
  void onN2NInfo(Packets::N2NInfo* packet);

private:
  SessionImpl* m_session;
  bool m_helloSent;
  bool m_pingOpened = false;
};

} // namespace DP
