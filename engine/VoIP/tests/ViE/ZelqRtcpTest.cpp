// The video channel's RTCP dialect: byte goldens written from the message
// layouts, the revision rule, the parse errors, incoming flow control and
// picture loss indications, the peer-to-peer rules, and the same messages
// over UDP with the scripted bridge, which decodes them on its own.

#include "ViE/RtcpObserver.h"

#include "Exception/Exception.h"
#include "Log/LogLines.h"
#include "MTE/MTEFixture.h"
#include "VoIPException.h"
#include "support/DPServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using kvx::ViE::RtcpObserver;
using Bytes = std::vector<uint8_t>;
using Packet = RtcpObserver::Packet;

// The goldens are compared as lowercase text without spaces, so a mismatch prints both packets in
// readable form.
std::string hexOf(const Bytes& b) {
  return testsupport::DPServer::hex(b.data(), b.size());
}

// Reads two digits at a time and skips a space only where a pair would begin, so bytes may be
// grouped freely: "13 19" gives 0x13 and 0x19. The loop header has no increment because a space
// moves one character on and a byte two. An odd last digit is dropped without an error.
Bytes fromHex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Takes the place of the network. A sent RTCP packet is copied, one element per call, so the tests
// can read it after the sender's buffer is gone.
class RecordingTransport : public webrtc::Transport {
public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return false; }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    sent.emplace_back(p, p + n);
    return true;
  }
  std::vector<Bytes> sent;
};

// Keeps the callbacks in order of arrival, so a test can tell a status of zero flows (an element
// 0) from no status at all (an empty vector).
class Observer : public RtcpObserver {
public:
  void onKeyFrameRequested(unsigned ssrc) override { keyFrames.push_back(ssrc); }
  void onFlowControlStatus(int flows) override { this->flows.push_back(flows); }
  void onStreamsNumberStatus(unsigned) override {}
  void feed(const Bytes& b) { onIncomingData(b.data(), b.size()); }

  std::vector<unsigned> keyFrames;
  std::vector<int> flows;
};

// Leaves the revision at its default, since the observer counts that itself. In tx, -1 stands for
// not sending and 0, 1 and 2 for a quality, 0 being the largest picture.
RtcpObserver::ClientConfig config(uint32_t mask, int tx, std::map<uint32_t, int> slots = {},
                                  std::map<uint32_t, uint32_t> locks = {}) {
  RtcpObserver::ClientConfig c;
  c.mask = mask;
  c.tx_quality = tx;
  c.slots = std::move(slots);
  c.locks = std::move(locks);
  return c;
}

// An empty receiver report that precedes the messages: 0x80 is version 2 with no report blocks,
// 0xc9 is type 201, and length 1 means two words less one, so 8 bytes. The local SSRC 0x1234
// appears as 34120000, low byte first.
const char* kRR = "80c90001 34120000";

// After the name come two zero bytes, the flow byte and the entry count (0x33 and 3 in the first
// row), then the revision, 0xFFFF, the sizes word and a zero, low byte first. Qualities 0, 1 and 2
// give flow bytes 0x33, 0x22 and 0x11; not sending gives 0 but has the sizes word of quality 0.
// The count is the highest mask bit below 25 plus one, so mask 0x2 yields two entries, the first
// zero.
TEST(ZelqRtcpMessages, ClientConfigGoldens) {
  struct Row {
    const char* name;
    RtcpObserver::ClientConfig cfg;
    const char* app;
  } rows[] = {
      {"three slots at 720p", config(0x7, 0, {{0, 0}, {1, 1}, {2, 2}}, {{0, 77}}),
       "81cc000d 00000000 5a454c51 00003303 01000000 ffff0000 0300009c 00000000"
       " 00120000 4d000030 01120000 00000090 02120000 000000c0"},
      {"sending 360p", config(0, 1),
       "81cc0007 00000000 5a454c51 00002200 01000000 ffff0000 090000c0 00000000"},
      {"sending 180p", config(0, 2),
       "81cc0007 00000000 5a454c51 00001100 01000000 ffff0000 0c000000 00000000"},
      {"not sending", config(0, -1),
       "81cc0007 00000000 5a454c51 00000000 01000000 ffff0000 0300009c 00000000"},
      {"slot bit without quality or lock", config(0x2, -1),
       "81cc000b 00000000 5a454c51 00000002 01000000 ffff0000 0300009c 00000000"
       " 00000000 00000000 01120000 00000000"},
      {"bits above slot 24 only", config(0xFE000000u, 0, {{25, 0}}, {{30, 5}}),
       "81cc0007 00000000 5a454c51 00003300 01000000 ffff0000 0300009c 00000000"},
      {"slot 24 locked at 180p", config(1u << 24, 0, {{24, 2}}, {{24, 0x0ABCDEF}}), nullptr},
  };
  // An entry is the slot's SSRC, the base ORed with the slot number, and a word holding picture
  // code and lock id. For slot 0 of the first row that word is 3 << 28 | 77 = 0x3000004d, written
  // 4d000030. Qualities 0, 1 and 2 have the codes 3, 9 and 12; a slot without a quality gets 0.
  for (const Row& r : rows) {
    Observer o;
    RecordingTransport t;
    // The second value is the base for the slot SSRCs, 0x1200 here; its clear low byte leaves room
    // for the slot number.
    o.setLocalSSRC(0x1234, 0x1234 & 0xFF00);
    o.setTransport(&t, false);
    o.sendClientConfig(r.cfg);
    ASSERT_EQ(1u, t.sent.size()) << r.name;
    const Bytes& b = t.sent[0];
    if (r.app) {
      EXPECT_EQ(hexOf(fromHex(std::string(kRR) + r.app)), hexOf(b)) << r.name;
    } else {
      // 25 entries: 8 + 32 + 200 bytes, the last entry (24 | base, 12 << 28 | id).
      ASSERT_EQ(240u, b.size());
      // Length 0x39 is 57 words after the first, so 58 * 4 = 232 bytes: the packet without its
      // 8-byte receiver report.
      EXPECT_EQ("81cc0039", hexOf(Bytes(b.begin() + 8, b.begin() + 12)));
      EXPECT_EQ(25, b[8 + 15]);
      EXPECT_EQ("18120000efcdabc0", hexOf(Bytes(b.end() - 8, b.end())));
      // Slots 0 to 23 must be there as zeros. A gap is filled, not left out, because an entry's
      // position is its slot number.
      for (size_t i = 40; i < b.size() - 8; ++i)
        ASSERT_EQ(0, b[i]) << i;
    }
  }
}

// The early calls must be dropped, not queued: the two packets counted below come from the calls
// made once transport and SSRC are both set. 81ce0002 is payload-specific feedback (type 206) of
// format 1, picture loss, in 12 bytes. Unlike the sender's SSRC, the media SSRC goes out high byte
// first, and the first argument, 7, leaves no trace in the bytes.
TEST(ZelqRtcpMessages, KeyFrameRequestGolden) {
  Observer o;
  RecordingTransport t;
  o.sendKeyFrameRequest(0, 0xAABBCCDD); // no transport, no local SSRC
  o.setTransport(&t, false);
  o.sendKeyFrameRequest(0, 0xAABBCCDD); // no local SSRC
  EXPECT_TRUE(t.sent.empty());
  o.setLocalSSRC(0x1234, 0x1200);
  o.sendKeyFrameRequest(7, 0xAABBCCDD);
  // On the peer-to-peer transport too.
  o.setTransport(&t, true);
  o.sendKeyFrameRequest(7, 0x01020304);
  ASSERT_EQ(2u, t.sent.size());
  EXPECT_EQ("80c9000134120000"
            "81ce000234120000aabbccdd",
            hexOf(t.sent[0]));
  EXPECT_EQ("80c9000134120000"
            "81ce00023412000001020304",
            hexOf(t.sent[1]));
}

// The stored revision starts at 0, so the first configuration becomes revision 1 even when it
// equals the defaults. Repeating it sends the same number again, and a receiver can tell a repeat
// from a change by that alone.
TEST(ZelqRtcpMessages, RevisionCountsChangesAndEveryCallSends) {
  Observer o;
  RecordingTransport t;
  o.setLocalSSRC(0x1234, 0x1200);
  o.setTransport(&t, false);
  const auto defaults = RtcpObserver::ClientConfig();
  o.sendClientConfig(defaults); // equal to the defaults, still revision 1
  EXPECT_EQ(1u, o.clientConfig().revision);
  o.sendClientConfig(defaults);
  EXPECT_EQ(1u, o.clientConfig().revision);
  auto c = config(0x3, 1, {{0, 1}});
  c.revision = 40; // the caller's revision is not taken over
  o.sendClientConfig(c);
  EXPECT_EQ(2u, o.clientConfig().revision);
  // Holds although the revisions are 40 and 2, because equality leaves the revision out.
  EXPECT_EQ(c, o.clientConfig());
  ASSERT_EQ(3u, t.sent.size());
  // The revision word at offset 8 + 16.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(i < 2 ? 1 : 2, t.sent[i][24]) << i;
}

// The rows lack one precondition each. Revision 0 shows that a refused configuration is not stored
// either, so the first one that does go out is still revision 1.
TEST(ZelqRtcpMessages, NothingSentOrStoredWithoutTransportSsrcOrOnPeerToPeer) {
  struct Row {
    const char* name;
    bool transport;
    uint32_t ssrc;
    bool p2p;
  } rows[] = {{"no transport", false, 0x1234, false},
              {"unknown local ssrc", true, 0, false},
              {"peer-to-peer", true, 0x1234, true}};
  for (const Row& r : rows) {
    Observer o;
    RecordingTransport t;
    o.setLocalSSRC(r.ssrc, r.ssrc & 0xFF00);
    o.setTransport(r.transport ? &t : nullptr, r.p2p);
    o.sendClientConfig(config(0x1, 0, {{0, 0}}));
    EXPECT_TRUE(t.sent.empty()) << r.name;
    EXPECT_EQ(0u, o.clientConfig().revision) << r.name;
  }
}

// Mask 0x5 has bit 2 as its highest, hence three slots, with the unused slot 1 logged as zeros.
// Slot 2 gets SSRC 0x1200 | 2 and, from quality 1, picture code 9.
TEST(ZelqRtcpMessages, ConfigUpdateLogLines) {
  vietest::LogLines log;
  Observer o;
  RecordingTransport t;
  o.setLocalSSRC(0x1234, 0x1200);
  o.setTransport(&t, false);
  o.sendClientConfig(config(0x5, 0, {{0, 0}, {2, 1}}, {{2, 77}}));
  EXPECT_EQ(1u, log.count("Client config is updated: tx_quality=0, mask=0x5, num_of_slots=3, "
                          "locks=[2:77] , slots=[0:0] [2:1] "));
  EXPECT_EQ(1u, log.count(" slot#0: ssrc=0x1200, sid=0, img=3"));
  EXPECT_EQ(1u, log.count(" slot#1: ssrc=0x0, sid=0, img=0"));
  EXPECT_EQ(1u, log.count(" slot#2: ssrc=0x1202, sid=77, img=9"));
  // Unchanged: sent, not logged again.
  o.sendClientConfig(config(0x5, 0, {{0, 0}, {2, 1}}, {{2, 77}}));
  EXPECT_EQ(2u, t.sent.size());
  EXPECT_EQ(1u, log.count("Client config is updated"));
  EXPECT_EQ(1u, log.count(" slot#2:"));
}

TEST(ZelqRtcpMessages, ConfigEqualityAndAssignment) {
  auto a = config(0x3, 0, {{0, 0}}, {{1, 9}});
  auto b = a;
  b.revision = 9;
  EXPECT_EQ(a, b);
  // One difference in any of these four fields must break equality by itself. The change is made
  // on a fresh copy, so no case leaks into the next.
  for (auto change : std::vector<std::function<void(RtcpObserver::ClientConfig&)>>{
           [](RtcpObserver::ClientConfig& c) { c.mask = 1; },
           [](RtcpObserver::ClientConfig& c) { c.tx_quality = 2; },
           [](RtcpObserver::ClientConfig& c) { c.slots[0] = 1; },
           [](RtcpObserver::ClientConfig& c) { c.locks[1] = 8; }}) {
    auto c = a;
    change(c);
    EXPECT_NE(a, c);
  }
  RtcpObserver::ClientConfig target;
  target = a;
  target = b;
  // Assignment raises the target's own count, 0 to 1 to 2, even though b equals a, and ignores the
  // 9 in b. Keeping the old revision for an unchanged configuration is therefore up to
  // sendClientConfig, which must not assign in that case.
  EXPECT_EQ(2u, target.revision);
  EXPECT_EQ(a, target);
}

// Fewer than 8 bytes is a header error, and the top two bits must be 2: 0x40 gives 1, 0xc0 gives
// 3. The length counts words after the first, so length 2 needs 12 bytes where 8 are given. ffff
// asks for 65536 * 4 = 262144 bytes, a size that must not be computed in 16 bits.
TEST(ZelqRtcpParsing, BlockErrors) {
  struct Row {
    const char* hex;
    const char* error;
  } rows[] = {{"", "malformed header size"},
              {"80c90001 341200", "malformed header size"},
              {"40c90001 34120000", "unsupported version(1)"},
              {"00c90001 34120000", "unsupported version(0)"},
              {"c0c90001 34120000", "unsupported version(3)"},
              {"80c90002 34120000", "malformed block size"},
              {"81ccffff 00000000 5a454c51", "malformed block size"}};
  for (const Row& r : rows) {
    const Bytes b = fromHex(r.hex);
    try {
      Packet p(b.data(), b.size());
      ADD_FAILURE() << r.hex;
    } catch (const kvx::VoIPException& e) {
      EXPECT_STREQ(r.error, e.what()) << r.hex;
    }
  }
}

TEST(ZelqRtcpParsing, BlockFieldsAndWriting) {
  // Padding bit ignored, count 5 bits, payload only for APP and PSFB.
  const Bytes app = fromHex("a2cc0003 01020304 5a454c51 00000000");
  // 0xa2 is 10 1 00010 in bits: version 2, the padding bit, count 2. Length 3 makes 16 bytes, of
  // which 8 remain after header and SSRC.
  const Packet p(app.data(), app.size());
  EXPECT_EQ(Packet::APP, p.type());
  EXPECT_EQ(2u, p.count());
  EXPECT_EQ(3u, p.length());
  EXPECT_EQ(0x01020304u, p.ssrc());
  ASSERT_EQ(8u, p.payloadSize());
  // The payload points into the caller's bytes instead of a copy, so the buffer has to outlive the
  // parsed packet.
  EXPECT_EQ(app.data() + 8, p.payload());
  EXPECT_TRUE(p.isAppCustom());
  const Bytes rr = fromHex("81c90007 01020304 0000000000000000 0000000000000000 0000000000000000");
  const Packet r(rr.data(), rr.size());
  EXPECT_EQ(nullptr, r.payload());
  EXPECT_FALSE(r.isAppCustom());
  // Length 0 covers less than the SSRC and still parses, but it leaves no room for a name, so the
  // name check must not read on.
  const Bytes shortApp = fromHex("80cc0000 00000000");
  EXPECT_FALSE(Packet(shortApp.data(), shortApp.size()).isAppCustom());
  const Bytes otherName = fromHex("80cc0002 00000000 5a454c52");
  EXPECT_FALSE(Packet(otherName.data(), otherName.size()).isAppCustom());

  // A compound packet built from types: the RR's report blocks are not kept.
  Packet head(Packet::RR);
  EXPECT_EQ(1u, head.length());
  // Written high byte first, as 11223344. The reversed local SSRC in the observer's packets thus
  // comes from the value handed in, not from this class.
  head.setSSRC(0x11223344);
  Packet pli(Packet::PSFB);
  pli.setCount(1);
  const uint8_t media[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  pli.setData(media, 4);
  EXPECT_EQ(2u, pli.length());
  head.addBlock(pli);
  Packet odd(Packet::APP);
  const uint8_t five[5] = {'Z', 'E', 'L', 'Q', 9};
  odd.setData(five, 5); // padded to a word on writing
  // The 5 bytes are rounded down here, 1 + 5 / 4 = 2. The written block is padded to 16 bytes and
  // says 3, with the padding bit set (0xa0) and the pad count 3 as its last byte.
  EXPECT_EQ(2u, odd.length());
  head.addBlock(odd);
  uint8_t out[64];
  const size_t n = head.serialize(out, sizeof(out));
  EXPECT_EQ("80c9000111223344"
            "81ce000200000000aabbccdd"
            "a0cc0003000000005a454c5109000003",
            hexOf(Bytes(out, out + n)));
  try {
    // After 8 + 12 = 20 bytes, 10 are left where the third block needs 16. The message gives the
    // padded size, not 13.
    head.serialize(out, 30); // the first two blocks fit, the third not
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ("No space for RTCP entry (requested: 16 bytes, have: 30, used: 20)", e.what());
  }
}

TEST(ZelqRtcpParsing, EntryWriterPadsAndChecksRoom) {
  uint8_t area[14] = {};
  unsigned used = 0;
  kvx::ViE::RTCP::EntryWriter w(area, sizeof(area), used);
  w.put8(0x80);
  w.put8(204);
  w.put16be(0);
  w.put8(1); // five bytes: three of padding
  // Rounds 5 bytes up to 8, sets the padding bit (0x80 becomes 0xa0), writes length 8 / 4 - 1 = 1
  // over the zero put before, and ends the block with the pad count 3. It also moves used, which
  // the writer holds by reference.
  w.commit();
  EXPECT_EQ(8u, used);
  EXPECT_EQ(0u, w.size());
  EXPECT_EQ("a0cc000101000003", hexOf(Bytes(area, area + 8)));
  w.put32be(0x80C90000);
  w.put8(1);
  // 5 bytes fit in the 6 left, padded to 8 they do not.
  try {
    w.commit();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ("No space for RTCP entry (requested: 8 bytes, have: 14, used: 8)", e.what());
  }
  try {
    // The failed commit left its 5 bytes pending and used at 8, so two more bytes ask for 7 where
    // 14 - 8 = 6 remain.
    w.put16be(0);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ("No space for RTCP entry (requested: 7 bytes, have: 14, used: 8)", e.what());
  }
}

// Builds a subtype 2 block: name, count byte, entries, zeros up to a whole word. A count of -1
// means the true number; another value lets a row claim more or fewer. For "13" the payload is
// 5a454c51 01130000, so the length is 8 / 4 + 1 = 3, the extra word being the SSRC. The upper
// length byte is fixed at 0, so the payload has to stay below 1020 bytes.
Bytes flowBlock(const std::string& entriesHex, int count = -1) {
  Bytes payload = fromHex("5a454c51");
  const Bytes entries = fromHex(entriesHex);
  payload.push_back(static_cast<uint8_t>(count >= 0 ? count : entries.size()));
  payload.insert(payload.end(), entries.begin(), entries.end());
  while (payload.size() % 4)
    payload.push_back(0);
  Bytes b = {0x82, 204, 0, static_cast<uint8_t>(payload.size() / 4 + 1), 0, 0, 0, 0};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// With a high half of 0 an entry gives nothing: 0x03 yields 0, while 0x13 and 0xf3 yield 1. The
// low half sets the amount, 3 for 1, 9 for 2, c and f for 4, so 13191c comes to 7. A block without
// flows still makes one callback, with 0.
TEST(ZelqRtcpIncoming, FlowControlEntries) {
  struct Row {
    const char* entries;
    int count;
    int flows;
  } rows[] = {{"", 0, 0},
              {"03", -1, 0},
              {"13", -1, 1},
              {"1f", -1, 4},
              {"19", -1, 2},
              {"f3", -1, 1},
              {"1c", -1, 4},
              {"13191c", -1, 7},
              {"031300", -1, 1},
              {"13 19", 1, 1},
              {"1319", 0, 0},
              // n larger than the entries: the padded payload's bytes only.
              {"19", 200, 2},
              {"1f13", 3, 5}};
  for (const Row& r : rows) {
    Observer o;
    // For "19" with count 200 the bytes read are 19 00 00; the zeros of the padding have a high
    // half of 0 and change nothing.
    o.feed(flowBlock(r.entries, r.count));
    ASSERT_EQ(1u, o.flows.size()) << r.entries;
    EXPECT_EQ(r.flows, o.flows[0]) << r.entries;
    EXPECT_TRUE(o.keyFrames.empty());
  }
}

// Under subtype 2 and the right name, the payload 01130000 would report one flow, so the rows that
// carry it are stopped by subtype or name alone. Picture loss needs both format 1 and length 2.
TEST(ZelqRtcpIncoming, IgnoredBlocks) {
  struct Row {
    const char* name;
    Bytes bytes;
  } rows[] = {
      // The count needs a fifth payload byte.
      {"name only", fromHex("82cc0002 00000000 5a454c51")},
      {"subtype 1", fromHex("81cc0003 00000000 5a454c51 01130000")},
      {"subtype 3", fromHex("83cc0003 00000000 5a454c51 01130000")},
      {"other APP name", fromHex("82cc0003 00000000 5a454c52 01130000")},
      {"PLI of length 3", fromHex("81ce0003 00000000 aabbccdd 00000000")},
      {"PSFB FMT 2", fromHex("82ce0002 00000000 aabbccdd")},
      {"RTPFB", fromHex("81cd0002 00000000 aabbccdd")},
      {"empty", {}},
  };
  for (const Row& r : rows) {
    Observer o;
    o.feed(r.bytes);
    EXPECT_TRUE(o.flows.empty()) << r.name;
    EXPECT_TRUE(o.keyFrames.empty()) << r.name;
  }
}

// The receiver report in front is stepped over. Blocks are handled one by one as they parse, not
// after the whole packet has been checked.
TEST(ZelqRtcpIncoming, PictureLossAndCompounds) {
  vietest::LogLines log;
  Observer o;
  Bytes compound = fromHex("80c90001 01020304 81ce0002 00000000 aabbccdd");
  const Bytes flow = flowBlock("13");
  compound.insert(compound.end(), flow.begin(), flow.end());
  o.feed(compound);
  EXPECT_EQ(std::vector<unsigned>{0xAABBCCDD}, o.keyFrames);
  EXPECT_EQ(std::vector<int>{1}, o.flows);

  // The second block claims more than remains: the first is handled.
  o.feed(fromHex("81ce0002 00000000 01020304 81ce0009 00000000 05060708"));
  EXPECT_EQ((std::vector<unsigned>{0xAABBCCDD, 0x01020304}), o.keyFrames);
  EXPECT_EQ(1u, log.count("RTCP packet parsing error: malformed block size"));
  // The bad version comes first here, so this packet adds no request: the three at the end are the
  // two from before and one from the next packet.
  o.feed(fromHex("40ce0002 00000000 01020304"));
  EXPECT_EQ(1u, log.count("RTCP packet parsing error: unsupported version(1)"));
  o.feed(fromHex("81ce0002 00000000 01020304 8100"));
  EXPECT_EQ(1u, log.count("RTCP packet parsing error: malformed header size"));
  EXPECT_EQ(3u, o.keyFrames.size()); // the good block before the short one counted
}

TEST(ZelqRtcpIncoming, PeerToPeerIgnoresFlowControlButNotPictureLoss) {
  Observer o;
  RecordingTransport t;
  o.setTransport(&t, true);
  Bytes b = flowBlock("13");
  const Bytes pli = fromHex("81ce0002 00000000 aabbccdd");
  b.insert(b.end(), pli.begin(), pli.end());
  o.feed(b);
  EXPECT_TRUE(o.flows.empty());
  EXPECT_EQ(std::vector<unsigned>{0xAABBCCDD}, o.keyFrames);
  // The peer-to-peer flag is looked at when data comes in, so the same bytes count after the
  // switch.
  o.setTransport(&t, false);
  o.feed(b);
  EXPECT_EQ(std::vector<int>{1}, o.flows);
}

// The observer's transport as a UDP socket towards the bridge's RTCP port.
class UdpTransport : public webrtc::Transport {
public:
  // Connecting the datagram socket lets send work without an address and limits recv to datagrams
  // from that port. A failure is left in ok for the caller, since gtest's ASSERT macros cannot be
  // used in a constructor.
  explicit UdpTransport(unsigned port) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~UdpTransport() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return false; }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    ++sent;
    return ::send(m_fd, p, n, 0) == static_cast<ssize_t>(n);
  }
  // The next datagram, empty after ten seconds without one.
  Bytes receive() {
    pollfd p{m_fd, POLLIN, 0};
    // A timeout gives 0 and an error -1; both come out as an empty packet.
    if (::poll(&p, 1, 10000) != 1) return {};
    uint8_t buf[2048];
    const ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes();
  }

  bool ok = false;
  int sent = 0;

private:
  int m_fd = -1;
};

// Runs the observer against a bridge in its own script, skipped where node is missing. Members are
// destroyed in reverse order, so the observer goes before the socket it has a raw pointer to, and
// the socket before the bridge.
class ZelqRtcpBridge : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = mtetest::nodeMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    bridge.reset(new testsupport::DPServer(mtetest::peerScript("bridge.js")));
    bridge->start();
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"mode":"sink"})"));
    udp.reset(new UdpTransport(bridge->port() + 1));
    ASSERT_TRUE(udp->ok);
    observer.setLocalSSRC(0x00ABCDEF, 0x00ABCDEF & 0xFF00);
    observer.setTransport(udp.get(), false);
  }

  // The mark moves past what has arrived by now, not just past the event found. A test that needs
  // two events in turn should send, wait, and then send again, or the second may be skipped.
  std::string waitEvent(const std::string& needle) {
    const std::string e = bridge->waitEvent(needle, std::chrono::seconds(10), mark);
    mark = bridge->eventCount();
    return e;
  }

  std::unique_ptr<testsupport::DPServer> bridge;
  std::unique_ptr<UdpTransport> udp;
  Observer observer;
  size_t mark = 0;
};

TEST_F(ZelqRtcpBridge, BridgeDecodesClientConfigurationsAndKeyFrameRequests) {
  using testsupport::DPServer;
  // Mask 0x15 has bits 0, 2 and 4, hence five entries, of which the bridge lists the three in use.
  // In that list 52480 is 0xCD00, the base from SetUp, and 291 is 0x123.
  observer.sendClientConfig(config(0x15, 1, {{0, 0}, {2, 1}, {4, 2}}, {{0, 0x123}, {4, 99}}));
  std::string e = waitEvent("\"ev\":\"zelq\"");
  ASSERT_FALSE(e.empty()) << bridge->log();
  EXPECT_EQ(0x00ABCDEFu, DPServer::uintField(e, "sid"));
  EXPECT_EQ(1u, DPServer::uintField(e, "subtype"));
  EXPECT_EQ(1u, DPServer::uintField(e, "revision"));
  EXPECT_EQ(0x22u, DPServer::uintField(e, "flows"));
  EXPECT_EQ(5u, DPServer::uintField(e, "n"));
  EXPECT_EQ(0x15u, DPServer::uintField(e, "mask"));
  EXPECT_EQ(0xFFFFu, DPServer::uintField(e, "constant"));
  EXPECT_EQ(0xC0000009u, DPServer::uintField(e, "sizes"));
  EXPECT_EQ(0u, DPServer::uintField(e, "zero", 1));
  EXPECT_EQ(0u, DPServer::uintField(e, "zero12", 1));
  EXPECT_NE(std::string::npos,
            e.find("\"slots\":[{\"slot\":0,\"ssrc\":52480,\"img\":3,\"sid\":291},"
                   "{\"slot\":2,\"ssrc\":52482,\"img\":9,\"sid\":0},"
                   "{\"slot\":4,\"ssrc\":52484,\"img\":12,\"sid\":99}]"))
      << e;

  // Again unchanged, then changed: the revision tells the bridge.
  observer.sendClientConfig(config(0x15, 1, {{0, 0}, {2, 1}, {4, 2}}, {{0, 0x123}, {4, 99}}));
  e = waitEvent("\"ev\":\"zelq\"");
  EXPECT_EQ(1u, DPServer::uintField(e, "revision"));
  observer.sendClientConfig(config(0, -1));
  e = waitEvent("\"ev\":\"zelq\"");
  EXPECT_EQ(2u, DPServer::uintField(e, "revision"));
  EXPECT_EQ(0u, DPServer::uintField(e, "n", 1));
  EXPECT_EQ(0u, DPServer::uintField(e, "flows", 1));
  EXPECT_EQ(0x9C000003u, DPServer::uintField(e, "sizes"));

  observer.sendKeyFrameRequest(0, 0x5A5A0102);
  e = waitEvent("\"ev\":\"pli\"");
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(0x5A5A0102u, DPServer::uintField(e, "media"));
  // The local SSRC 0x00ABCDEF again, here read high byte first; the configuration event above
  // reads it low byte first.
  EXPECT_EQ(0xEFCDAB00u, DPServer::uintField(e, "sender"));
  EXPECT_EQ(12u, DPServer::uintField(e, "len"));
  EXPECT_TRUE(bridge->findEvents({"rtcpError"}).empty());
}

TEST_F(ZelqRtcpBridge, BridgeFlowControlAndPictureLossReachTheObserver) {
  // The bridge answers where the client's RTCP came from.
  observer.sendClientConfig(config(0x1, 0, {{0, 0}}));
  ASSERT_FALSE(waitEvent("\"ev\":\"zelq\"").empty());
  // Entries are decimal here: 19 is 0x13, 25 is 0x19, 28 is 0x1c and 31 is 0x1f. In the last row
  // count 1 stops after 25, which gives 2.
  struct Row {
    const char* command;
    int flows;
  } rows[] = {
      {R"({"cmd":"flowControl","pair":1,"entries":[]})", 0},
      {R"({"cmd":"flowControl","pair":1,"entries":[3]})", 0},
      {R"({"cmd":"flowControl","pair":1,"entries":[19]})", 1},
      {R"({"cmd":"flowControl","pair":1,"entries":[31]})", 4},
      {R"({"cmd":"flowControl","pair":1,"entries":[19,3,25,28],"rr":true})", 7},
      {R"({"cmd":"flowControl","pair":1,"entries":[25,19],"count":1})", 2},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(bridge->commandOk(r.command)) << r.command;
    const Bytes b = udp->receive();
    ASSERT_FALSE(b.empty()) << r.command;
    observer.onIncomingData(b.data(), b.size());
    ASSERT_FALSE(observer.flows.empty()) << r.command;
    EXPECT_EQ(r.flows, observer.flows.back()) << r.command;
  }
  // One callback per command, the two with 0 flows included.
  EXPECT_EQ(6u, observer.flows.size());

  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"pli","pair":1,"ssrc":3735928559})"));
  Bytes b = udp->receive();
  observer.onIncomingData(b.data(), b.size());
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"pli","pair":1,"ssrc":1,"words":3})"));
  b = udp->receive();
  observer.onIncomingData(b.data(), b.size());
  // 3735928559 is 0xDEADBEEF; the second indication, for SSRC 1 with words 3, must not show up.
  EXPECT_EQ(std::vector<unsigned>{0xDEADBEEF}, observer.keyFrames);
}

TEST_F(ZelqRtcpBridge, PeerToPeerTransportCarriesNoDialect) {
  observer.setTransport(udp.get(), true);
  observer.sendClientConfig(config(0x3, 0, {{0, 0}}));
  observer.sendKeyFrameRequest(0, 0x77);
  // The request was sent after the configuration call, so once its event is there, a configuration
  // packet should have been seen as well, which gives the absence check below its meaning. It also
  // shows the bridge where to answer.
  ASSERT_FALSE(waitEvent("\"ev\":\"pli\"").empty());
  EXPECT_EQ(1, udp->sent);
  EXPECT_TRUE(bridge->findEvents({"\"ev\":\"zelq\""}).empty());
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"flowControl","pair":1,"entries":[19]})"));
  const Bytes b = udp->receive();
  ASSERT_FALSE(b.empty());
  observer.onIncomingData(b.data(), b.size());
  EXPECT_TRUE(observer.flows.empty());
}

} // namespace
