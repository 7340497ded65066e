// The scripted bridge's video side at packet level, before any channel uses
// it: two clients on UDP with the engine's own SRTP context (libsrtp) and
// RTCP dialect, and the media layer's RTP, RTCP and VP8 writers. The bridge
// ends SRTP per pair (it opens with the client's key and seals with its own,
// RTP and RTCP, both suites), forwards a sender's layer into the slot the
// receiver's configuration asks for (slot SSRC, the sender's id as CSRC,
// the black-screen flag on command), follows the configurations with flow
// control, switches layers on a key frame, and turns a receiver's PLI and
// NACK to the sender's layer.

#include "ViE/BridgePeerClient.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace bridgepeertest {

struct SuiteRow {
  const char* name;
  kvx::CryptoSuite::Type type;
  size_t tag;
};

class VideoBridgePeer : public ::testing::TestWithParam<SuiteRow> {
protected:
  void SetUp() override {
    const std::string missing = mtetest::nodeMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_EQ(0, kvx::MediaEncryption::initLibrary());
    port2 = startBridgeWithTwoPairs(bridge);
    ASSERT_NE(0u, port2) << bridge->log();
    mark = bridge->eventCount();
    a.reset(new PeerClient(0x00AB1234, 0x11, 0x33, GetParam().type));
    b.reset(new PeerClient(0x00CD5678, 0x22, 0x44, GetParam().type));
    ASSERT_TRUE(a->open(bridge->port()));
    ASSERT_TRUE(b->open(port2));
    setPair(1, *a);
    setPair(2, *b);
  }
  void setPair(int pair, const PeerClient& c) {
    ASSERT_TRUE(bridge->commandOk(videoPairCommand(pair, c, GetParam().type))) << bridge->log();
  }
  std::string waitEvent(const std::string& needle) {
    const std::string e = bridge->waitEvent(needle, std::chrono::seconds(10), mark);
    if (!e.empty()) mark = bridge->eventCount();
    return e;
  }
  uint64_t stat(int pair, const std::string& name) {
    const std::string e = bridge->command(R"({"cmd":"stats","pair":)" + std::to_string(pair) + "}");
    return DPServer::uintField(e, name, 999999);
  }

  std::unique_ptr<DPServer> bridge;
  std::unique_ptr<PeerClient> a, b;
  unsigned port2 = 0;
  size_t mark = 0;
};

// What B reads of a packet the bridge forwarded from A into B's slot.
struct Forwarded {
  vxmedia::RtpHeader h;
  Bytes payload;
};

Forwarded readForwarded(const Bytes& p) {
  Forwarded f;
  EXPECT_TRUE(vxmedia::ParseRtp(p.data(), p.size(), &f.h));
  f.payload.assign(p.begin() + static_cast<long>(f.h.headerLength), p.end());
  return f;
}

Bytes payloadOf(const Bytes& p) {
  vxmedia::RtpHeader h;
  EXPECT_TRUE(vxmedia::ParseRtp(p.data(), p.size(), &h));
  return Bytes(p.begin() + static_cast<long>(h.headerLength), p.end());
}

TEST_P(VideoBridgePeer, ForwardsTheAskedLayerIntoTheSlotWithFlowControlAndFeedback) {
  const size_t tag = GetParam().tag;
  // A sends up to 720p and wants nothing yet: the bridge asks it for no flow.
  a->observer.sendClientConfig(clientConfig(0, 0));
  EXPECT_EQ(0, a->nextFlows());
  // The bridge's RTCP carries the suite's tag behind the SRTCP index.
  size_t wire = 0;
  a->observer.sendClientConfig(clientConfig(0, 0));
  const Bytes answer = a->receive(true, nullptr, &wire);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.size() + 4 + tag, wire);

  // B wants A at 720p in slot 0: A is asked for its 720p flow.
  b->observer.sendClientConfig(clientConfig(0x1, -1, {{0, 0}}, {{0, a->sid}}));
  std::string route = waitEvent("\"ev\":\"route\"");
  ASSERT_FALSE(route.empty()) << bridge->log();
  EXPECT_EQ(slotSsrc(b->sid, 0), DPServer::uintField(route, "ssrc"));
  EXPECT_EQ(layerSsrc(a->sid, 3), DPServer::uintField(route, "layer"));
  EXPECT_EQ(1, a->nextFlows());
  EXPECT_EQ(0, b->nextFlows()); // B itself sends nothing anyone wants

  // A sends 720p and 360p; B gets the 720p packets only, in its slot 0.
  std::vector<Bytes> sent;
  for (uint16_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 9), 7000 + i, 9000 * i, i == 0)));
    sent.push_back(vp8Packet(layerSsrc(a->sid, 3), 100 + i, 9000 * i, i == 0, uint8_t(i)));
    ASSERT_TRUE(a->sendRtp(sent.back()));
    EXPECT_EQ(sent.back().size() + tag, a->lastSentWire);
  }
  for (uint16_t i = 0; i < 5; ++i) {
    const Bytes got = b->receive(false, nullptr, &wire);
    ASSERT_FALSE(got.empty()) << i;
    EXPECT_EQ(got.size() + tag, wire);
    const Forwarded f = readForwarded(got);
    EXPECT_EQ(slotSsrc(b->sid, 0), f.h.ssrc);
    EXPECT_EQ(0u, f.h.ssrc >> 24);                              // slot 0
    EXPECT_EQ((b->sid & 0xFF00) >> 8, (f.h.ssrc >> 16) & 0xFF); // B's SSRC base
    EXPECT_EQ(std::vector<uint32_t>{a->sid}, f.h.csrcs);
    EXPECT_EQ(100 + i, f.h.sequence);
    EXPECT_EQ(9000u * i, f.h.timestamp);
    EXPECT_EQ(100, f.h.payloadType);
    EXPECT_TRUE(f.h.marker);
    EXPECT_EQ(payloadOf(sent[i]), f.payload) << i;
  }
  EXPECT_EQ(5u, stat(2, "videoIn"));
  EXPECT_EQ(0u, stat(1, "srtpFailRtp"));
  EXPECT_EQ(0, b->unopened);

  // B's picture loss indication and NACK reach A for its 720p layer.
  b->observer.sendKeyFrameRequest(0, slotSsrc(b->sid, 0));
  vxmedia::RtcpPacket fb;
  Bytes got = a->receive(true, [&](const Bytes& p) {
    fb = vxmedia::RtcpPacket();
    return vxmedia::ParseRtcp(p.data(), p.size(), &fb) && !fb.plis.empty();
  });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::vector<uint32_t>{layerSsrc(a->sid, 3)}, fb.plis);
  a->observer.onIncomingData(got.data(), got.size());
  EXPECT_EQ(std::vector<unsigned>{layerSsrc(a->sid, 3)}, a->observer.keyFrames);

  vxmedia::RtcpPacket nack;
  nack.senderSsrc = swap32(b->sid);
  nack.nacks.push_back({slotSsrc(b->sid, 0), {101, 103}});
  ASSERT_TRUE(b->sendRtcp(vxmedia::WriteRtcp(nack)));
  got = a->receive(true, [&](const Bytes& p) {
    fb = vxmedia::RtcpPacket();
    return vxmedia::ParseRtcp(p.data(), p.size(), &fb) && !fb.nacks.empty();
  });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(layerSsrc(a->sid, 3), fb.nacks[0].mediaSsrc);
  EXPECT_EQ((std::vector<uint16_t>{101, 103}), fb.nacks[0].sequences);
  // B's estimate for the slot reaches A for the layer that feeds it (the
  // exponent and mantissa as B wrote them: 2^3 x 40000), once B's pair
  // forwards estimates.
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":2,"remb":true})"));
  vxmedia::RtcpPacket remb;
  remb.senderSsrc = swap32(b->sid);
  remb.hasRemb = true;
  remb.remb.bitrateBps = 320000;
  remb.remb.ssrcs = {slotSsrc(b->sid, 0)};
  ASSERT_TRUE(b->sendRtcp(vxmedia::WriteRtcp(remb)));
  got = a->receive(true, [&](const Bytes& p) {
    fb = vxmedia::RtcpPacket();
    return vxmedia::ParseRtcp(p.data(), p.size(), &fb) && fb.hasRemb;
  });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(320000u, fb.remb.bitrateBps);
  EXPECT_EQ(std::vector<uint32_t>{layerSsrc(a->sid, 3)}, fb.remb.ssrcs);
  EXPECT_FALSE(waitEvent("\"ev\":\"feedback\",\"kind\":\"remb\",\"from\":2,\"to\":1,\"layer\":" +
                         std::to_string(layerSsrc(a->sid, 3)) + ",\"bps\":320000")
                   .empty());
  // Feedback about a slot nobody feeds goes nowhere.
  b->observer.sendKeyFrameRequest(0, slotSsrc(b->sid, 5));
  EXPECT_FALSE(waitEvent("\"ev\":\"feedback\",\"kind\":\"pli\",\"from\":2,\"media\":" +
                         std::to_string(slotSsrc(b->sid, 5)) + ",\"to\":0")
                   .empty());

  // The black-screen flag on command: the CSRC's bit 31.
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"bss":true})"));
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 3), 105, 45000, false)));
  got = b->receive(false);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::vector<uint32_t>{a->sid | 0x80000000u}, readForwarded(got).h.csrcs);
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"bss":false})"));

  // B asks for 360p: the bridge wants both flows and a 360p key frame, and
  // keeps forwarding 720p until that key frame comes.
  b->observer.sendClientConfig(clientConfig(0x1, -1, {{0, 1}}, {{0, a->sid}}));
  const std::string key = waitEvent("\"ev\":\"keyRequest\"");
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(layerSsrc(a->sid, 9), DPServer::uintField(key, "layer"));
  EXPECT_EQ(3, a->nextFlows());
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 9), 7005, 54000, false)));
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 3), 106, 54000, false, 0x66)));
  got = b->receive(false);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(106, readForwarded(got).h.sequence);
  EXPECT_EQ(0x66, got.back());
  const Bytes key360 = vp8Packet(layerSsrc(a->sid, 9), 7006, 63000, true, 0x77);
  ASSERT_TRUE(a->sendRtp(key360));
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 3), 107, 63000, false)));
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 9), 7007, 72000, false, 0x78)));
  got = b->receive(false);
  ASSERT_FALSE(got.empty());
  Forwarded f = readForwarded(got);
  EXPECT_EQ(107, f.h.sequence); // the slot's numbering goes on
  EXPECT_EQ(payloadOf(key360), f.payload);
  EXPECT_EQ(slotSsrc(b->sid, 0), f.h.ssrc);
  got = b->receive(false);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(108, readForwarded(got).h.sequence);
  EXPECT_EQ(0x78, got.back());
  EXPECT_EQ(2, a->nextFlows()); // 360p only now
  // A NACK of the slot's numbers reaches A in the 360p layer's own.
  nack.nacks[0].sequences = {108};
  ASSERT_TRUE(b->sendRtcp(vxmedia::WriteRtcp(nack)));
  got = a->receive(true, [&](const Bytes& p) {
    fb = vxmedia::RtcpPacket();
    return vxmedia::ParseRtcp(p.data(), p.size(), &fb) && !fb.nacks.empty();
  });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(layerSsrc(a->sid, 9), fb.nacks[0].mediaSsrc);
  EXPECT_EQ(std::vector<uint16_t>{7007}, fb.nacks[0].sequences);

  // B wants nothing: A's flows go off and nothing more is forwarded.
  b->observer.sendClientConfig(clientConfig(0, -1));
  EXPECT_EQ(0, a->nextFlows());
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 9), 7008, 81000, true)));
  EXPECT_FALSE(b->rtpWaiting(300));
  EXPECT_EQ(0, b->unopened);
}

// A slot whose numbering the bridge rewrote (a layer switch) keeps it
// through a restarted bridge given the old one's set-up and reports, as the
// demo service restarts it: the receiver's numbers go on a little further
// on, and every packet opens. (Started again from the sender's, they would
// jump back, and the receiver's context would drop them as replayed.)
TEST_P(VideoBridgePeer, ASlotsNumberingGoesOnThroughARestartedBridge) {
  a->observer.sendClientConfig(clientConfig(0, 0));
  b->observer.sendClientConfig(clientConfig(0x1, -1, {{0, 0}}, {{0, a->sid}}));
  ASSERT_FALSE(waitEvent("\"ev\":\"route\"").empty()) << bridge->log();
  auto next = [&] {
    const Bytes got = b->receive(false);
    return got.empty() ? -1 : int(readForwarded(got).h.sequence);
  };
  // 720p numbered from 20000, 360p from 100.
  for (uint16_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 3), 20000 + i, 9000 * i, i == 0)));
    ASSERT_EQ(20000 + i, next());
  }
  // B asks for 360p: from its key frame on, the slot numbers on from 20003.
  b->observer.sendClientConfig(clientConfig(0x1, -1, {{0, 1}}, {{0, a->sid}}));
  ASSERT_FALSE(waitEvent("\"ev\":\"keyRequest\"").empty());
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 9), 100, 27000, true)));
  ASSERT_EQ(20003, next());
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 9), 101, 36000, false)));
  ASSERT_EQ(20004, next());

  // The restart: the old bridge's reports, in order.
  std::vector<std::string> reports;
  for (const std::string& e : bridge->events())
    if (e.find("\"ev\":\"srtpState\"") != std::string::npos ||
        e.find("\"ev\":\"slotSeq\"") != std::string::npos)
      reports.push_back(e);
  const unsigned port1 = bridge->port();
  bridge->stop();
  ::setenv("VX_PEER_PORT", std::to_string(port1).c_str(), 1);
  bridge.reset(new DPServer(mtetest::peerScript("bridge.js")));
  bridge->start();
  ::unsetenv("VX_PEER_PORT");
  ASSERT_EQ(port1, bridge->port());
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open","port":)" + std::to_string(port2) + "}"));
  ASSERT_FALSE(bridge->waitEvent("\"ev\":\"opened\"").empty()) << bridge->log();
  setPair(1, *a);
  setPair(2, *b);
  for (std::string r : reports) {
    r.replace(r.find("\"ev\":"), 5, "\"cmd\":");
    ASSERT_TRUE(bridge->commandOk(r)) << r << bridge->log();
  }
  mark = 0;
  ASSERT_TRUE(a->ping() && b->ping());
  a->observer.sendClientConfig(clientConfig(0, 0));
  b->observer.sendClientConfig(clientConfig(0x1, -1, {{0, 1}}, {{0, a->sid}}));
  ASSERT_FALSE(waitEvent("\"ev\":\"route\"").empty()) << bridge->log();
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 9), 102, 45000, true)));
  const int first = next();
  EXPECT_GT(first, 20004) << "the slot's numbering started again";
  EXPECT_LE(first, 20004 + 257);
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 9), 103, 54000, false)));
  EXPECT_EQ(first + 1, next());
  EXPECT_EQ(0, b->unopened);
}

TEST_P(VideoBridgePeer, PacketsThatDoNotOpenAreDropped) {
  b->observer.sendClientConfig(clientConfig(0x1, -1, {{0, 0}}, {{0, a->sid}}));
  a->observer.sendClientConfig(clientConfig(0, 0));
  ASSERT_EQ(1, a->nextFlows());
  // Sealed with another key, or with a tag changed: dropped and counted.
  PeerClient stranger(a->sid, 0x55, 0x33, GetParam().type);
  Bytes plain = vp8Packet(layerSsrc(a->sid, 3), 1, 0, true);
  Bytes sealed(plain.size() + kvx::MediaEncryption::MaxTrailer);
  int n = 0;
  ASSERT_TRUE(stranger.srtp->encrypt(plain.data(), sealed.data(), int(plain.size()), &n, false));
  sealed.resize(size_t(n));
  ASSERT_EQ(sealed.size(), size_t(::send(a->rtp, sealed.data(), sealed.size(), 0)));
  Bytes mine(plain.size() + kvx::MediaEncryption::MaxTrailer);
  ASSERT_TRUE(a->srtp->encrypt(plain.data(), mine.data(), int(plain.size()), &n, false));
  mine.resize(size_t(n));
  mine.back() ^= 1;
  ASSERT_EQ(mine.size(), size_t(::send(a->rtp, mine.data(), mine.size(), 0)));
  const Bytes rtcp = {0x80, 201, 0, 1, 0, 0, 0, 0};
  Bytes rtcpSealed(rtcp.size() + kvx::MediaEncryption::MaxTrailer);
  ASSERT_TRUE(stranger.srtp->encrypt(rtcp.data(), rtcpSealed.data(), int(rtcp.size()), &n, true));
  rtcpSealed.resize(size_t(n));
  ASSERT_EQ(rtcpSealed.size(), size_t(::send(a->rtcp, rtcpSealed.data(), rtcpSealed.size(), 0)));
  // Then a good one: only that one reaches B.
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 3), 2, 3000, true, 0x42)));
  const Bytes got = b->receive(false);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(2, readForwarded(got).h.sequence);
  EXPECT_EQ(2u, stat(1, "srtpFailRtp"));
  EXPECT_EQ(1u, stat(1, "srtpFailRtcp"));
  EXPECT_EQ(1u, stat(2, "videoIn"));
  EXPECT_EQ(3u, bridge->findEvents({"\"ev\":\"srtpError\",\"pair\":1"}).size());
}

TEST_P(VideoBridgePeer, UnlockedSlotZeroShowsThePrimaryAndASenderThatLeavesFreesIt) {
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open"})"));
  const std::string opened = waitEvent("\"ev\":\"opened\"");
  PeerClient c(0x00EF9ABC, 0x66, 0x77, GetParam().type);
  ASSERT_TRUE(c.open(static_cast<unsigned>(DPServer::uintField(opened, "port"))));
  setPair(3, c);
  a->observer.sendClientConfig(clientConfig(0, 0));
  c.observer.sendClientConfig(clientConfig(0, 1)); // up to 360p
  ASSERT_EQ(0, a->nextFlows());
  ASSERT_EQ(0, c.nextFlows());
  // Slot 0 without a lock: the first other video client (A), or the
  // primary B chose (C), whose best layer is 360p.
  b->observer.sendClientConfig(clientConfig(0x1, -1, {{0, 0}}));
  std::string route = waitEvent("\"ev\":\"route\"");
  EXPECT_EQ(1u, DPServer::uintField(route, "from"));
  EXPECT_EQ(1, a->nextFlows());
  ASSERT_TRUE(
      bridge->commandOk(R"({"cmd":"set","pair":2,"primary":)" + std::to_string(c.sid) + "}"));
  // The switch waits for C's key frame: A goes on meanwhile.
  EXPECT_EQ(2, c.nextFlows());
  ASSERT_TRUE(c.sendRtp(vp8Packet(layerSsrc(c.sid, 9), 500, 0, false)));
  ASSERT_TRUE(a->sendRtp(vp8Packet(layerSsrc(a->sid, 3), 40, 0, true)));
  Bytes got = b->receive(false);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::vector<uint32_t>{a->sid}, readForwarded(got).h.csrcs);
  ASSERT_TRUE(c.sendRtp(vp8Packet(layerSsrc(c.sid, 9), 501, 3000, true)));
  got = b->receive(false);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::vector<uint32_t>{c.sid}, readForwarded(got).h.csrcs);
  EXPECT_EQ(41, readForwarded(got).h.sequence);
  route = waitEvent("\"ev\":\"route\"");
  EXPECT_EQ(3u, DPServer::uintField(route, "from"));
  EXPECT_EQ(9u, DPServer::uintField(route, "code"));
  EXPECT_EQ(0, a->nextFlows());

  // C leaves: slot 0 falls back to A at once (nothing was forwarded from C
  // since, so no key frame is awaited).
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"close","pair":3})"));
  route = waitEvent("\"ev\":\"route\"");
  EXPECT_EQ(1u, DPServer::uintField(route, "from"));
  EXPECT_EQ(1, a->nextFlows());
}

INSTANTIATE_TEST_SUITE_P(
    Suites, VideoBridgePeer,
    ::testing::Values(SuiteRow{"sha1_80", kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80, 10},
                      SuiteRow{"sha1_32", kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32, 4}),
    [](const ::testing::TestParamInfo<SuiteRow>& i) { return std::string(i.param.name); });

} // namespace bridgepeertest
