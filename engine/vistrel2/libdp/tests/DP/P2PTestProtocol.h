#pragma once

// A concrete peer protocol for the tests of the peer-link base: it records
// what it applies, errors, closes and round trips, serves the streams a test
// registers, and runs a small hello / welcome / ready handshake (the
// session's peer protocol does the same over the same base) so that two
// SDK ends can be tested over a real loopback link.

#include "DP/LinkTestSupport.h"
#include "DP/P2PBaseProtocol.h"
#include "DP/P2PPackets.h"
#include "DP/StreamTestSupport.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace DPTest {

struct PeerIdentity {
  uint32_t did;
  uint32_t key;
};

struct P2PEvents : DPLinkTest::LinkEvents {
  std::vector<std::pair<unsigned, unsigned>> lookups; // getStream calls
  size_t subscribedAtClose = 0;
  bool handshakeDone = false;
  uint32_t peerVersion = 0;
};

class P2PTestProtocol : public DP::P2PBaseProtocol {
public:
  enum Mode { Passive = 0, Server = 1, Client = 2 };

  // A client sends its hello to remote on connect; a server checks that
  // hellos are addressed to own.
  P2PTestProtocol(std::shared_ptr<P2PEvents> ev, Mode mode = Passive, PeerIdentity own = {},
                  PeerIdentity remote = {});
  ~P2PTestProtocol() override;

  void onConnected(ASIO::IOStream* s) override;
  bool applyPacket(DP::Packets::BasePacket* packet) override;
  void onPong(unsigned rtt) override;
  void onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) override;
  void onClose(ASIO::IOStream* s) override;
  void getStream(unsigned cnfId, unsigned strmId, RefObj::Ptr<DP::BaseStream>& out) override;

  // Loop thread only.
  void addStream(DP::BaseStream* s);

  std::shared_ptr<P2PEvents> events;

private:
  Mode m_mode;
  PeerIdentity m_own;
  PeerIdentity m_remote;
  std::map<std::pair<unsigned, unsigned>, RefObj::Ptr<DP::BaseStream>> m_streamsById;
};

// Records what the reliable-data path hands to the stream's manager.
class RecordingRDM : public DP::RDataManager {
public:
  RecordingRDM() : DP::RDataManager("RecordingRDM") {}
  void onNewDataReceived(DP::Packets::P2PStrmRData* p, ASIO::IOStream* link) override {
    received.push_back(p->index());
    links.push_back(link);
  }
  void onDataAckReceived(DP::Packets::P2PStrmRDataAck* ack) override {
    acks.push_back(ack->index());
  }
  std::vector<uint32_t> received;
  std::vector<ASIO::IOStream*> links;
  std::vector<uint32_t> acks;
};

class RDataStream : public TestStream {
public:
  using TestStream::TestStream;
  DP::RDataManager* createRDM(unsigned) override { return new RecordingRDM(); }
  RecordingRDM* recorder() const { return static_cast<RecordingRDM*>(rdm()); }
};

} // namespace DPTest
