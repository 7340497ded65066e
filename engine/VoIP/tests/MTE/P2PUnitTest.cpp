// The direct path's pieces without a network: candidate texts, the ping and
// address-discovery bytes, peer-info parsing, the STUN address, the channel
// selection and round-trip rules, and the RT filter plug-in's line table
// with its replay order on attach.

#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/MTEFixture.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "MTE/P2P/ICECandidate.h"
#include "MTE/P2P/LANSTUNChannels.h"
#include "MTE/P2P/Packets.h"
#include "MTE/RTFilterPlugin.h"
#include "MTE/RTPStats.h"
#include "Utils/EngineText.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

using kvx::MTE::RTFilterPlugin;
using kvx::MTE::P2P::DirectRTPTransport;
using kvx::MTE::P2P::ICECandidate;
using kvx::MTE::P2P::PingPacket;
using kvx::MTE::P2P::STUNPacket;
using testsupport::waitFor;

// Checks the peer-to-peer media path from its texts and packet layouts up to the plug-in that
// drives a transport. The candidate, packet and counter tests are plain and run on the test
// thread. The fixture tests build their transports, and pass peer info and text lines, as tasks on
// the service's loop through onLoop, then read results from getters, counters, captured log lines
// or a recording transport. Transports are closed and released on that loop too. Several tables
// feed one object row after row, so the order of their rows is part of the test.
std::string hexOf(const void* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<const unsigned char*>(p)[i];
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Covers both ways to make a candidate. The text form takes its fields in any order, skips empty
// pieces between commas and leaves absent fields at 0. An unknown field costs one warning and does
// not stop the parse: type:2 after zone:x is still read.
TEST(P2PCandidate, TextTable) {
  // The capture must exist before the candidates are built, because the warning is logged while
  // the text is parsed.
  LogTest::ScopedCapture cap(Log::WRN);
  const ICECandidate c("type:1,id:5,priority:80000,ip4:0A000001,port:4000");
  EXPECT_EQ(c.type, 1u);
  EXPECT_EQ(c.id, 5u);
  EXPECT_EQ(c.ip4, 0x0A000001u);
  EXPECT_EQ(c.port, 4000u);
  EXPECT_EQ(c.toString(), "type:1,id:5,priority:80000,ip4:0A000001,port:4000");
  const ICECandidate d(",port:9,,zone:x,type:2");
  EXPECT_EQ(d.type, 2u);
  EXPECT_EQ(d.port, 9u);
  EXPECT_EQ(d.id, 0u);
  EXPECT_EQ(d.ip4, 0u);
  ASSERT_EQ(cap->texts().size(), 1u);
  EXPECT_EQ(cap->texts()[0], "MTE::P2P ignore ICE candidate parameter [zone:x]");
  // Candidates made from an address draw their ids from a running counter, so the two must be
  // built one after the other with no other candidate between them. The type alone sets the
  // priority here, and LAN at 80000 ranks above STUN at 60000.
  const ICECandidate own(ICECandidate::TypeSTUN, 0xC0A80001u, 5000);
  const ICECandidate next(ICECandidate::TypeLAN, 1, 2);
  EXPECT_EQ(next.id, own.id + 1);
  EXPECT_EQ(own.priority, 60000u);
  EXPECT_EQ(next.priority, 80000u);
}

// Pins the byte layout that both peers must share. The packets are compared as raw memory, so a
// reordered field, added padding or another byte order fails the test. The expected text is
// little-endian: sendTime 0x01020304 shows as 04030201.
TEST(P2PPackets, PingAndDiscoveryBytes) {
  PingPacket p;
  // Clearing the whole struct first makes the words that are not set below, such as the leading
  // one, compare as zeros.
  std::memset(&p, 0, sizeof p);
  p.type = 1;
  p.const1 = p.const2 = 1;
  p.flags = 3;
  p.senderId = 0x11;
  p.senderKey = 0x12;
  p.senderStrm = 0x13;
  p.senderCandidate = 0x14;
  p.receiverId = 0x21;
  p.receiverKey = 0x22;
  p.receiverStrm = 0x23;
  p.receiverCandidate = 0x24;
  p.sendTime = 0x01020304;
  for (uint32_t i = 0; i < 10; ++i)
    p.stats[i] = 0x30 + i;
  // Fourteen words stand before the counters and ten counters follow, so the packet is 24 words or
  // 96 bytes, which hexOf turns into 192 digits.
  std::string want = "00000000"
                     "01000000"
                     "01000000"
                     "01000000"
                     "03000000"
                     "11000000"
                     "12000000"
                     "13000000"
                     "14000000"
                     "21000000"
                     "22000000"
                     "23000000"
                     "24000000"
                     "04030201";
  for (int i = 0; i < 10; ++i) {
    // Eight hex digits and the closing zero byte fill the nine characters exactly.
    char b[9];
    std::snprintf(b, sizeof b, "%02x000000", 0x30 + i);
    want += b;
  }
  EXPECT_EQ(hexOf(&p, sizeof p), want);
  STUNPacket s;
  std::memset(&s, 0, sizeof s);
  s.type = 2;
  s.const1 = 1;
  s.mappedIp4 = 0x0A000001;
  // 5004 is 0x138c, so the port word reads 8c130000. Address and port are held as plain numbers in
  // host order, not in network order.
  s.mappedPort = 5004;
  s.id = 7;
  s.key = 8;
  s.strm = 9;
  EXPECT_EQ(hexOf(&s, sizeof s), "00000000"
                                 "02000000"
                                 "01000000"
                                 "0100000a"
                                 "8c130000"
                                 "07000000"
                                 "08000000"
                                 "09000000"
                                 "00000000");
}

// Takes the counters through a ping and back: saveLocalStats fills the ten slots, and onP2PPing
// stores them as the peer's counters. The values 1 to 10 all differ, so two swapped slots would
// show. RTP takes the first five slots and RTCP the last five, in the order sent, sentFail, recv,
// recvFail, lost.
TEST(P2PStats, PingCounterBlock) {
  kvx::MTE::RTPStats s(1, 2);
  s.rtp.sent = 1;
  s.rtp.sentFail = 2;
  s.rtp.recv = 3;
  s.rtp.recvFail = 4;
  s.rtp.lost = 5;
  s.rtcp.sent = 6;
  s.rtcp.sentFail = 7;
  s.rtcp.recv = 8;
  s.rtcp.recvFail = 9;
  s.rtcp.lost = 10;
  PingPacket p{};
  s.saveLocalStats(&p);
  for (uint32_t i = 0; i < 10; ++i)
    EXPECT_EQ(p.stats[i], i + 1);
  kvx::MTE::RTPStats t(1, 2);
  // A round trip of -1 means there is no sample: the peer's counters are taken over, but the
  // round-trip count stays 0. The second ping below, with 12, does record one.
  t.onP2PPing(&p, -1);
  EXPECT_EQ(t.rttCount(), 0u);
  EXPECT_EQ(kvx::MTE::RTPStats::get(t.peerRTP.recvFail), 4u);
  EXPECT_EQ(kvx::MTE::RTPStats::get(t.peerRTCP.lost), 10u);
  EXPECT_FALSE(t.peerRTP.valid.load());
  t.onP2PPing(&p, 12);
  EXPECT_EQ(t.rttLast(), 12u);
}

class DirectTransportTest : public mtetest::MTETest {
protected:
  // The transport is built on the loop because it belongs to that thread; the other tests here
  // also call its methods there, apart from plain getters and SendRtp.
  RefObj::Ptr<DirectRTPTransport> make() {
    return onLoop([&] {
      return RefObj::Ptr<DirectRTPTransport>(
          new DirectRTPTransport(*service->ioService(), session, &agent, 1), RefCounting::Adopt);
    });
  }
  // Closes the transport before dropping the reference, both in one loop task. The pointer is
  // taken by reference, so the caller's own pointer is empty afterwards.
  void done(RefObj::Ptr<DirectRTPTransport>& t) {
    onLoop([&] {
      t->close();
      t.reset();
    });
  }
};

TEST_F(DirectTransportTest, StunAddressTable) {
  struct Case {
    const char* text;
    const char* host;
    unsigned port;
  };
  const Case cases[] = {{"198.51.100.9:3478", "198.51.100.9", 3478},
                        {"::198.51.100.9:3478", "198.51.100.9", 3478},
                        {"198.51.100.9:", "", 0},
                        {":3478", "", 0},
                        {"198.51.100.9", "", 0},
                        {"", "", 0}};
  for (const Case& c : cases) {
    // The address must be in the session before make(), since the transport reads it while it is
    // built. The capture also starts before make() to catch the error logged there.
    session->sbcInfo()->setStun(c.text);
    LogTest::ScopedCapture cap(Log::PNC);
    auto t = make();
    EXPECT_EQ(t->stunPort(), c.port) << c.text;
    if (c.port) EXPECT_EQ(t->stunHost(), c.host);
    // Port 0 marks a bad address in the table: such a row must log exactly one message, and a good
    // row none.
    EXPECT_EQ(cap->texts().size(), c.port ? 0u : 1u) << c.text;
    if (!c.port)
      EXPECT_EQ(cap->texts()[0], std::string("MTE::P2P invalid STUN address [") + c.text + "]");
    done(t);
  }
}

// All rows go to the same transport, so each is judged against the peer info accepted before it.
// The second row repeats the first in another field order and is ignored as unchanged; the last is
// accepted although it has an unknown field.
TEST_F(DirectTransportTest, PeerInfoTable) {
  auto t = make();
  // Thirty bytes encode to 40 base64 characters with no padding. Twenty-nine bytes also give 40
  // characters, the last being "=", so the length of the text alone cannot tell the short key from
  // the good one.
  const std::string sec = kvx::base64_encode(std::vector<unsigned char>(30, 9));
  const std::string shortSec = kvx::base64_encode(std::vector<unsigned char>(29, 9));
  // A "=" inside the key is no zero bits: that would be another key.
  std::string padInside = sec;
  padInside[10] = '=';
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"sec:" + sec + ",strm:3,key:2,id:1", true},
      {"id:1,key:2,strm:3,sec:" + sec, false}, // the same: ignored
      {"id:1,key:2,sec:" + sec, false},        // no strm
      {"id:1,key:2,strm:0,sec:" + sec, false}, // strm 0
      {"id:1,key:2,strm:4,sec:" + shortSec, false},
      {"id:4294967296,key:2,strm:4,sec:" + sec, false}, // over 32 bits
      {"id:5,key:2,strm:4,sec:" + padInside, false},
      {"id:7,key:2,strm:4,sec:" + sec + ",extra:1", true},
  };
  for (const Case& c : cases) {
    // The capture takes in three levels so that the search for the key below covers the
    // information lines as well as the warnings and errors.
    LogTest::ScopedCapture cap(Log::INF | Log::PNC | Log::WRN);
    onLoop([&] { t->setPeerInfo(c.text); });
    bool accepted = false;
    // Acceptance is read from the log text, so rewording "accept new peer info" in the transport
    // would break this table.
    for (const auto& text : cap->texts()) {
      if (text.find("accept new peer info") != std::string::npos) accepted = true;
      EXPECT_EQ(text.find(sec), std::string::npos) << text; // never the key
    }
    EXPECT_EQ(accepted, c.accepted) << c.text;
  }
  // Id 7 and strm 4 come from the last row, which shows that a rejected row before it does not
  // block later valid info.
  onLoop([&] {
    EXPECT_EQ(t->peerInfo().id, 7u);
    EXPECT_EQ(t->peerInfo().strm, 4u);
  });
  done(t);
}

// Without peer keys media is dropped in both directions: sending returns false, and a received
// packet does not reach the agent. Both drops are counted as failures, so they can be seen in the
// statistics.
TEST_F(DirectTransportTest, NoMediaInClearWithoutPeerKeys) {
  auto t = make();
  const uint8_t pkt[20] = {0x80, 0x00, 0, 1};
  EXPECT_FALSE(t->webrtcTransport()->SendRtp(pkt, sizeof pkt, webrtc::PacketOptions()));
  onLoop([&] { t->onIncommingRTP(pkt, sizeof pkt); });
  EXPECT_EQ(agent.rtp.load(), 0);
  EXPECT_EQ(kvx::MTE::RTPStats::get(t->stats().rtp.sentFail), 1u);
  EXPECT_EQ(kvx::MTE::RTPStats::get(t->stats().rtp.recvFail), 1u);
  done(t);
}

// Tests when a STUN channel may take over from the active LAN channel. The whole table runs inside
// one loop task, with statuses, averages and change times set by hand so that no real waiting is
// needed.
TEST_F(DirectTransportTest, SelectionAndRoundTripTables) {
  auto t = make();
  onLoop([&] {
    // The channel order is fixed: LAN is at index 0 and STUN at index 1.
    auto* lan = static_cast<kvx::MTE::P2P::DirectRTPChannel*>(t->channels()[0].get());
    auto* stun = static_cast<kvx::MTE::P2P::DirectRTPChannel*>(t->channels()[1].get());
    struct Storer : kvx::MTE::P2P::DirectRTPChannel {
      using DirectRTPChannel::DirectRTPChannel;
    };
    (void)sizeof(Storer);
    // Both ESTABLISHED and stable for over 5 s; LAN active at 60 ms.
    for (auto* ch : {lan, stun})
      static_cast<kvx::MTE::ARTPChannel*>(ch)->start(0);
    t->setActiveChannel(lan);
    struct Case {
      uint32_t stunAvg;
      bool switches;
    };
    // The active channel averages 60 ms. A candidate at 45 ms, 15 ms faster, wins, but one at 50
    // ms, only 10 ms faster, does not, so small gains do not cause a switch.
    for (const Case c : {Case{40, true}, Case{45, true}, Case{50, false}}) {
      lan->setRTTAverageForTest(60);
      stun->setRTTAverageForTest(c.stunAvg);
      lan->forceStatusForTest(kvx::MTE::ARTPChannel::ESTABLISHED);
      stun->forceStatusForTest(kvx::MTE::ARTPChannel::ESTABLISHED);
      // The change times are set after the statuses, so the age that the comparison sees is the
      // one given here. 6000 ms lies past the 5 s limit for both channels.
      lan->setLastChangeForTest(kvx::MTE::Clock::nowMs() - 6000);
      stun->setLastChangeForTest(kvx::MTE::Clock::nowMs() - 6000);
      EXPECT_EQ(stun->compareActiveChannelCandidate(lan), c.switches) << c.stunAvg;
      // Within 5 s of a change only the active channel wins.
      stun->setLastChangeForTest(kvx::MTE::Clock::nowMs() - 100);
      // This holds for the rows at 40 and 45 ms too: a change 100 ms ago outweighs the better
      // round trip.
      EXPECT_FALSE(stun->compareActiveChannelCandidate(lan));
    }
    // Clears the selection before done() closes the transport and its channels.
    t->setActiveChannel(nullptr);
  });
  done(t);
}

// The plug-in's line table against a dual transport that records what the
// plug-in drives.
class RecordingDual : public kvx::MTE::DualRTPTransport {
public:
  using DualRTPTransport::DualRTPTransport;
  // The overrides write a line and do not call the base class, so no real peer-to-peer work
  // starts. The log then holds the exact order of the plug-in's calls.
  void startP2P() override { log.add("startP2P"); }
  void stopP2P() override { log.add("stopP2P"); }
  void selectP2P(bool use) override { log.add(use ? "selectP2P 1" : "selectP2P 0"); }
  void setP2PPeerInfo(unsigned id, const std::string& info) override {
    log.add("info " + std::to_string(id) + " " + info);
  }
  void addP2PICE(const std::string& c) override { log.add("ice " + c); }
  voiptest::CallLog log;
};

class PluginTest : public mtetest::MTETest {
protected:
  // Splits the text into words and hands them to the plug-in on the loop. The result says whether
  // the plug-in took the line; an exception thrown on the loop comes back to the caller, which the
  // tests rely on.
  bool line(RTFilterPlugin& p, const std::string& text) {
    return onLoop([&] { return p.processRTLine(mtetest::split(text)); });
  }
  RefObj::Ptr<RecordingDual> dual() {
    return onLoop([&] {
      return RefObj::Ptr<RecordingDual>(
          new RecordingDual(*service->ioService(), session, &agent, nullptr, 1),
          RefCounting::Adopt);
    });
  }
};

// Follows one audio plug-in through its life: lines before any transport exists, attach with
// replay, close and detach. The plug-in has to remember what it was told, because the lines come
// before the transport.
TEST_F(PluginTest, LineTable) {
  RefObj::Ptr<RTFilterPlugin> audio(new RTFilterPlugin(1), RefCounting::Adopt);
  RefObj::Ptr<RTFilterPlugin> video(new RTFilterPlugin(8), RefCounting::Adopt);
  struct Case {
    std::string line;
    bool audioTakes;
  };
  const Case cases[] = {
      {"P2P-PROBE video", false},
      {"P2P-PROBE audio", true},
      {"NOTIFY-P2P-INFO 42 audio id:42,key:1,strm:2,sec:x", true},
      {"NOTIFY-P2P-ICE 42 audio type:1,id:6,priority:80000,ip4:7F000001,port:5", true},
      {"NOTIFY-P2P-ICE 42 audio type:1,id:5,priority:80000,ip4:7F000001,port:6", true},
      {"NOTIFY-P2P-ICE 42 audio type:1,id:5,priority:80000,ip4:7F000001,port:7", true},
      {"P2P-START audio", true},
      {"RESPONSE 99 200", false}, // pending nowhere
      {"MUTE audio", false},
      {"p2p-probe audio", false}, // case counts
  };
  // The rows build up state. The info line sets peer 42, which the ICE lines after it must name,
  // and the second candidate with id 5 replaces the first, so two candidates remain and id 5 has
  // port 7.
  for (const Case& c : cases) {
    EXPECT_EQ(line(*audio, c.line), c.audioTakes) << c.line;
  }
  EXPECT_TRUE(line(*video, "P2P-PROBE video"));
  onLoop([&] {
    EXPECT_TRUE(audio->isOn());
    EXPECT_TRUE(audio->isStarted());
    EXPECT_EQ(audio->peerId(), 42u);
    ASSERT_EQ(audio->peerCandidates().size(), 2u);
    EXPECT_EQ(audio->peerCandidates().at(5), "type:1,id:5,priority:80000,ip4:7F000001,port:7");
  });
  // An ICE line for another peer, and a missing word, raise.
  EXPECT_THROW(line(*audio, "NOTIFY-P2P-ICE 43 audio type:1,id:1"), std::exception);
  // The message is checked as well as the throw. The line has one word, so asking for the medium
  // at index 1 fails with size 1.
  try {
    line(*audio, "P2P-START");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Requested vector element 1 but size is 1");
  }

  // Attach: the replay order.
  auto t = dual();
  // The plug-in's calls may reach the transport after this returns, so the test waits for the last
  // expected one before it compares the list. Candidates are replayed by id, 5 before 6, although
  // 6 arrived first, and selection comes after all of them.
  onLoop([&] { audio->any_addTransport(t.get()); });
  ASSERT_TRUE(t->log.waitFor("selectP2P 1"));
  EXPECT_EQ(t->log.lines(),
            (std::vector<std::string>{"startP2P", "info 42 id:42,key:1,strm:2,sec:x",
                                      "ice type:1,id:5,priority:80000,ip4:7F000001,port:7",
                                      "ice type:1,id:6,priority:80000,ip4:7F000001,port:5",
                                      "selectP2P 1"}));
  // P2P-CLOSE, then a candidate before new info: only peer id 0 passes.
  t->log.clear();
  // Closing undoes the start in reverse: the path is deselected before it is stopped. It also
  // forgets the peer, so id 42 is refused afterwards and 0 matches.
  EXPECT_TRUE(line(*audio, "P2P-CLOSE audio"));
  ASSERT_TRUE(t->log.waitFor("stopP2P"));
  EXPECT_EQ(t->log.lines(), (std::vector<std::string>{"selectP2P 0", "stopP2P"}));
  EXPECT_THROW(line(*audio, "NOTIFY-P2P-ICE 42 audio type:1,id:1"), std::exception);
  EXPECT_TRUE(line(*audio, "NOTIFY-P2P-ICE 0 audio type:1,id:1"));
  onLoop([&] { audio->any_delTransport(t.get()); });
  // An empty task gives work queued by the detach its turn on the loop before the transport is
  // closed and released.
  onLoop([] {});
  onLoop([&] {
    t->close();
    t.reset();
  });

  // A transport attached while off gets stopP2P only.
  RefObj::Ptr<RTFilterPlugin> fresh(new RTFilterPlugin(1), RefCounting::Adopt);
  auto u = dual();
  onLoop([&] { fresh->any_addTransport(u.get()); });
  ASSERT_TRUE(u->log.waitFor("stopP2P"));
  // Lets queued loop work finish, so that an unwanted further call would be in the log before the
  // exact comparison.
  onLoop([] {});
  EXPECT_EQ(u->log.lines(), (std::vector<std::string>{"stopP2P"}));
  onLoop([&] { fresh->any_delTransport(u.get()); });
  onLoop([&] {
    u->close();
    u.reset();
  });
}

TEST_F(PluginTest, StatusWordsAndResponses) {
  EXPECT_STREQ(RTFilterPlugin::stateWord(0), "OFF");
  EXPECT_STREQ(RTFilterPlugin::stateWord(100), "PROBE");
  EXPECT_STREQ(RTFilterPlugin::stateWord(200), "ESTABLISHED");
  EXPECT_STREQ(RTFilterPlugin::stateWord(201), "ACTIVE");
  EXPECT_STREQ(RTFilterPlugin::stateWord(400), "FAIL");
  // A number that is no known state gets a word of its own instead of an error.
  EXPECT_STREQ(RTFilterPlugin::stateWord(300), "UNKNOWN");
  RefObj::Ptr<RTFilterPlugin> audio(new RTFilterPlugin(1), RefCounting::Adopt);
  // Without a call line the line is dropped, its id not kept.
  LogTest::ScopedCapture cap(Log::WRN);
  // This is called from the test thread; the empty loop task after it gives the plug-in's work
  // time to run before the results are read.
  audio->any_onStateChanged(session, 100);
  onLoop([] {});
  EXPECT_EQ(audio->pendingCount(), 0u);
  ASSERT_FALSE(cap->texts().empty());
  EXPECT_EQ(cap->texts()[0], "MTE:: drop P2P state, client not found for session");
}

} // namespace
