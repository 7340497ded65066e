// Byte-for-byte tables of every packet type: each packet built from its
// fields must give the hand-written bytes, the hand-written bytes received
// through the factory of its link kind must give the same fields back, and
// decoding what was encoded must give the packet again.

#include "DP/BasePackets.h"
#include "DP/ControlPackets.h"
#include "DP/P2PPackets.h"
#include "DP/PacketFactory.h"
#include "DP/SessionPackets.h"
#include "PacketTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace DP::Packets;
using DPTest::Bytes;
using DPTest::hex;

namespace {

// The link kind a packet belongs to, which decides the factory that must be able to build it.
enum Family { BASE, CONTROL, P2P };

// Maps a family to the factory under test. The null after the switch is reached for a value
// outside the enum only.
DPTest::Factory factoryOf(Family f) {
  switch (f) {
  case BASE:
    return &createBasePacket;
  case CONTROL:
    return &createControlPacket;
  case P2P:
    return &createP2PPacket;
  }
  return nullptr;
}

// Checks the class at run time. A factory that returns the wrong class raises an exception, which
// gtest reports as a failure of that case, where a static cast would read foreign fields.
template <class T> const T& as(const BasePacket& p) {
  const T* t = dynamic_cast<const T*>(&p);
  if (!t) throw std::logic_error("packet has the wrong class");
  return *t;
}

// Pairs keep their wire order and repeated keys stay visible, so one string comparison covers
// order, keys, types and values. Two entries under key 9 give "9:...;9:...;".
std::string kvDump(const KVPacket& p) {
  // name:type:value per pair, to compare key/value areas field by field.
  std::string s;
  KVPacket::Iterator it = p.iterator();
  char buf[64];
  // next() has to succeed before the first pair may be read, and its false result ends the loop,
  // so an area without pairs gives an empty string.
  while (it.next()) {
    std::snprintf(buf, sizeof buf, "%u:", it.name());
    s += buf;
    switch (it.type()) {
    case KVPacket::KVT_CSTRING:
      s += std::string("s=") + it.getCStr();
      break;
    case KVPacket::KVT_UINT32:
      std::snprintf(buf, sizeof buf, "u32=%u", it.getUInt32());
      s += buf;
      break;
    case KVPacket::KVT_UINT16:
      std::snprintf(buf, sizeof buf, "u16=%u", it.getUInt16());
      s += buf;
      break;
    case KVPacket::KVT_SNM_ENTRY: {
      const DP::SNMEntry e = it.getSNMEntry();
      // level is printed signed, the other three unsigned. Even the longest result, 48 characters
      // with 32-bit values, fits into buf.
      std::snprintf(buf, sizeof buf, "snm=%u/%u/%d/%u", e.ln, e.sn, e.level, e.delay);
      s += buf;
      break;
    }
    case KVPacket::KVT_HWADDR:
      // A hardware address has a fixed size of 6 bytes, so no length is asked for.
      s += "hw=" + DPTest::toHex(Bytes(it.getHWAddr(), it.getHWAddr() + 6));
      break;
    case KVPacket::KVT_BIN: {
      // The length comes from the packet, as binary data may contain zero bytes and can't be
      // measured like text.
      unsigned n = 0;
      const void* d = nullptr;
      it.getBinary(n, d);
      s += "bin=" +
           DPTest::toHex(Bytes(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n));
      break;
    }
    }
    // Closes the pair even when its type matched no case, so such a pair shows as a key without a
    // value rather than vanishing.
    s += ";";
  }
  return s;
}

// One packet type with what is needed to test both directions: how to build it, its bytes, and how
// to check it once received.
struct CatalogueCase {
  const char* name;
  Family family;
  // Written as a plain number in the table rather than taken from the class, so a changed TYPE
  // constant is noticed.
  unsigned type;
  std::function<BasePacket*()> build;
  // Hex text, low byte first within a number; the bars just separate fields for the reader.
  const char* wire;
  unsigned flags; // send flags the packet carries
  // Runs on a received packet. It is null for Connect, which the tests handle in a branch of their
  // own before they would call it.
  std::function<void(const BasePacket&)> check;
};

const uint8_t kHw[6] = {1, 2, 3, 4, 5, 6};

// Returns a fresh list on each call. In the rows the first four bytes are the total length
// including the 8-byte header, and the next four the type: StartTLS has 08 00 00 00 for 8 bytes
// and 03 0A 00 00 for 0xA03. A new packet type needs a row here, and the three parameterized tests
// then cover it.
std::vector<CatalogueCase> catalogue() {
  return {
      {"StartTLS", BASE, 0xA03, [] { return new StartTLS(); }, "08 00 00 00 03 0A 00 00", 0,
       [](const BasePacket& p) { as<StartTLS>(p); }},
      {"Connect", CONTROL, 0xA02,
       [] {
         // The length is 8 + 4 + 2 = 14, or 0x0E. Address and port go out low byte first, so 443 =
         // 0x01BB becomes BB 01.
         auto* c = new Connect();
         c->setAddress(0x0A010203); // 10.1.2.3
         c->setPort(443);
         return c;
       },
       "0E 00 00 00 02 0A 00 00 | 03 02 01 0A | BB 01", 0, nullptr},
      {"KeepAlive", BASE, 0x1, [] { return KeepAlive::instance(); }, "08 00 00 00 01 00 00 00", 0,
       [](const BasePacket& p) { EXPECT_EQ(&p, KeepAlive::instance()); }},
      {"Ready", BASE, 0x9, [] { return Ready::instance(); }, "08 00 00 00 09 00 00 00", 0,
       [](const BasePacket& p) { EXPECT_EQ(&p, Ready::instance()); }},
      {"Bye", BASE, 0xA, [] { return Bye::instance(); }, "08 00 00 00 0A 00 00 00",
       Utils::IBuffer::CloseAfterSend, [](const BasePacket& p) { EXPECT_EQ(&p, Bye::instance()); }},
      {"Ping", BASE, 0xB, [] { return new Ping(0x12345678); },
       "0C 00 00 00 0B 00 00 00 | 78 56 34 12", Utils::IBuffer::NoDelay,
       [](const BasePacket& p) { EXPECT_EQ(as<Ping>(p).time(), 0x12345678u); }},
      {"Pong", BASE, 0xC, [] { return new Pong(0xA0B0C0D0); },
       "0C 00 00 00 0C 00 00 00 | D0 C0 B0 A0", Utils::IBuffer::NoDelay,
       [](const BasePacket& p) { EXPECT_EQ(as<Pong>(p).time(), 0xA0B0C0D0u); }},

      // ---- server link ----
      {"Hello", CONTROL, 0x2,
       [] {
         // The version is not set here: the constructor supplies 0x00010002, seen as 02 00 01 00
         // right after the header. Fixed fields end at byte 32, and the pairs add 9 and 6 bytes,
         // which gives 47 = 0x2F.
         auto* h = new Hello();
         h->setSessionValue(0xDEADBEEF);
         h->setLocalIP(0x0A000001);
         h->setP2PPort(5040);
         h->setHelloValue1(0x11223344);
         h->setHelloValue2(0x55667788);
         h->setHelloValue3(0x99AA);
         // A pair is a four-byte tag followed by the value. The first tag byte here is the key and
         // the last one the kind of value, 01 for text, which is stored with its ending zero: 4 +
         // 5 bytes for "node".
         h->addCString(KVPacket::KEY_NAME, "node");
         // The std::string overload must encode like the C string one, ending zero included.
         h->addCString(KVPacket::KEY_SESSION_STRING, std::string("s"));
         return h;
       },
       "2F 00 00 00 02 00 00 00 | 02 00 01 00 | EF BE AD DE | 01 00 00 0A | B0 13 |"
       "44 33 22 11 | 88 77 66 55 | AA 99 | 01 00 00 01 6E 6F 64 65 00 | 08 00 00 01 73 00",
       0,
       [](const BasePacket& p) {
         const Hello& h = as<Hello>(p);
         EXPECT_EQ(h.version(), 0x00010002u);
         EXPECT_EQ(h.sessionValue(), 0xDEADBEEFu);
         EXPECT_EQ(h.localIP(), 0x0A000001u);
         EXPECT_EQ(h.p2pPort(), 5040);
         EXPECT_EQ(h.helloValue1(), 0x11223344u);
         EXPECT_EQ(h.helloValue2(), 0x55667788u);
         EXPECT_EQ(h.helloValue3(), 0x99AA);
         EXPECT_EQ(kvDump(h), "1:s=node;8:s=s;");
       }},
      {"CnfJoin", CONTROL, 0x3, [] { return new CnfJoin("conf"); },
       "0D 00 00 00 03 00 00 00 | 63 6F 6E 66 00", 0,
       [](const BasePacket& p) { EXPECT_STREQ(as<CnfJoin>(p).conferenceName(), "conf"); }},
      {"NodeInfo", CONTROL, 0x4,
       [] {
         // Mixes four kinds of value to show that pairs follow each other without padding: after
         // 16 fixed bytes come 7 + 8 + 8 + 6 + 10 + 8, in total 63 = 0x3F.
         auto* n = new NodeInfo();
         n->setDid(7);
         n->setCnfId(0x100);
         n->addCString(KVPacket::KEY_NAME, "n1");
         n->addUint32(KVPacket::KEY_NODE_FLAGS, 2);
         n->addUint32(KVPacket::KEY_NODE_KEY, 0xCAFEBABE);
         // A 16-bit value takes two bytes, B1 13 for 5041 = 0x13B1, and the next tag starts right
         // behind it.
         n->addUint16(KVPacket::KEY_LOCAL_PORT, 5041);
         n->addHWAddr(KVPacket::KEY_HWADDR, kHw);
         n->addUint32(KVPacket::KEY_SEED_PRIORITY, 3);
         return n;
       },
       "3F 00 00 00 04 00 00 00 | 07 00 00 00 | 00 01 00 00 | 01 00 00 01 6E 31 00 |"
       "02 00 00 02 02 00 00 00 | 03 00 00 02 BE BA FE CA | 07 00 00 03 B1 13 |"
       "0B 00 00 05 01 02 03 04 05 06 | 0C 00 00 02 03 00 00 00",
       0,
       [](const BasePacket& p) {
         const NodeInfo& n = as<NodeInfo>(p);
         EXPECT_EQ(n.did(), 7u);
         EXPECT_EQ(n.cnfId(), 0x100u);
         // The dump prints numbers in decimal, so the key 0xCAFEBABE appears as 3405691582.
         EXPECT_EQ(kvDump(n), "1:s=n1;2:u32=2;3:u32=3405691582;7:u16=5041;"
                              "11:hw=01 02 03 04 05 06;12:u32=3;");
         // Looks a pair up by key instead of walking the area. The default 0 differs from the
         // stored 3, so a failed lookup can't pass.
         EXPECT_EQ(n.getUint32(KVPacket::KEY_SEED_PRIORITY, 0), 3u);
       }},
      {"Welcome", CONTROL, 0x5,
       [] {
         auto* w = new Welcome();
         // Three different values, so two fields swapped in the layout would change the bytes.
         w->setDid(5);
         w->setKey(0x01020304);
         w->setNet(0x0A0B0C0D);
         return w;
       },
       "14 00 00 00 05 00 00 00 | 05 00 00 00 | 04 03 02 01 | 0D 0C 0B 0A", 0,
       [](const BasePacket& p) {
         const Welcome& w = as<Welcome>(p);
         EXPECT_EQ(w.did(), 5u);
         EXPECT_EQ(w.key(), 0x01020304u);
         EXPECT_EQ(w.net(), 0x0A0B0C0Du);
       }},
      {"CnfJoined", CONTROL, 0x6, [] { return new CnfJoined(9, 0x77, "VOIP_1"); },
       "17 00 00 00 06 00 00 00 | 09 00 00 00 | 77 00 00 00 | 56 4F 49 50 5F 31 00", 0,
       [](const BasePacket& p) {
         const CnfJoined& c = as<CnfJoined>(p);
         EXPECT_EQ(c.cnfId(), 9u);
         EXPECT_EQ(c.value(), 0x77u);
         // The name follows the two numbers and keeps its ending zero: 8 + 8 + 7 bytes make 23 =
         // 0x17.
         EXPECT_STREQ(c.conferenceName(), "VOIP_1");
       }},
      {"CnfLeave", CONTROL, 0x7, [] { return new CnfLeave(3, 4); },
       "10 00 00 00 07 00 00 00 | 03 00 00 00 | 04 00 00 00", 0,
       [](const BasePacket& p) {
         EXPECT_EQ(as<CnfLeave>(p).cnfId(), 3u);
         EXPECT_EQ(as<CnfLeave>(p).did(), 4u);
       }},
      {"CnfKicked", CONTROL, 0x8, [] { return new CnfKicked(0x12); },
       "0C 00 00 00 08 00 00 00 | 12 00 00 00", 0,
       [](const BasePacket& p) { EXPECT_EQ(as<CnfKicked>(p).cnfId(), 0x12u); }},
      {"HelloDeclined", CONTROL, 0xD,
       [] {
         // Carries CloseAfterSend, as Bye does: the link is to close once this packet has gone
         // out. CnfDeclined below refuses a single conference and has no such flag.
         auto* h = new HelloDeclined();
         h->addCString(KVPacket::KEY_REASON, "bad");
         return h;
       },
       "10 00 00 00 0D 00 00 00 | 0D 00 00 01 62 61 64 00", Utils::IBuffer::CloseAfterSend,
       [](const BasePacket& p) {
         EXPECT_STREQ(as<HelloDeclined>(p).getCString(KVPacket::KEY_REASON, "UNKNOWN"), "bad");
       }},
      {"CnfDeclined", CONTROL, 0xE,
       [] {
         auto* c = new CnfDeclined();
         c->addCString(KVPacket::KEY_NAME, "c");
         c->addCString(KVPacket::KEY_REASON, "no");
         return c;
       },
       "15 00 00 00 0E 00 00 00 | 01 00 00 01 63 00 | 0D 00 00 01 6E 6F 00", 0,
       [](const BasePacket& p) { EXPECT_EQ(kvDump(as<CnfDeclined>(p)), "1:s=c;13:s=no;"); }},
      {"StrmStart", CONTROL, 0x101,
       [] {
         // The name is given to the constructor but sits last on the wire, behind the fixed fields
         // that are set afterwards.
         auto* s = new StrmStart("scr");
         s->setCnfId(2);
         s->setStrmType(2);
         return s;
       },
       "14 00 00 00 01 01 00 00 | 02 00 00 00 | 02 00 00 00 | 73 63 72 00", 0,
       [](const BasePacket& p) {
         const StrmStart& s = as<StrmStart>(p);
         EXPECT_EQ(s.cnfId(), 2u);
         EXPECT_EQ(s.strmType(), 2u);
         EXPECT_STREQ(s.streamName(), "scr");
       }},
      {"StrmStarted", CONTROL, 0x102, [] { return new StrmStarted(0x21, 2, 1, 0x33, "t"); },
       "1A 00 00 00 02 01 00 00 | 21 00 00 00 | 02 00 00 00 | 01 00 00 00 | 33 00 00 00 | 74 00", 0,
       [](const BasePacket& p) {
         const StrmStarted& s = as<StrmStarted>(p);
         // The stream id comes before the conference id here, both in the constructor and on the
         // wire. StrmInfo and StrmStoped put the conference first, so 0x21 and 2 must not be mixed
         // up.
         EXPECT_EQ(s.strmId(), 0x21u);
         EXPECT_EQ(s.cnfId(), 2u);
         EXPECT_EQ(s.strmType(), 1u);
         EXPECT_EQ(s.originId(), 0x33u);
         EXPECT_STREQ(s.streamName(), "t");
       }},
      {"StrmJoined", CONTROL, 0x103,
       [] {
         // ln is left unset on purpose of the row's check: it must go out as four zero bytes
         // between sn and level and read back as 0.
         auto* j = new StrmJoined();
         j->setStrmId(1);
         j->setCnfId(2);
         j->setSn(3);
         // A negative level travels as a 32-bit two's complement number, FF FF FF FF for -1, and
         // must come back signed.
         j->setLevel(-1);
         j->setDelay(100);
         return j;
       },
       "20 00 00 00 03 01 00 00 | 01 00 00 00 | 02 00 00 00 | 03 00 00 00 | 00 00 00 00 |"
       "FF FF FF FF | 64 00 00 00",
       0,
       [](const BasePacket& p) {
         const StrmJoined& j = as<StrmJoined>(p);
         EXPECT_EQ(j.strmId(), 1u);
         EXPECT_EQ(j.cnfId(), 2u);
         EXPECT_EQ(j.sn(), 3u);
         EXPECT_EQ(j.ln(), 0u);
         EXPECT_EQ(j.level(), -1);
         EXPECT_EQ(j.delay(), 100u);
       }},
      {"StrmStoped", CONTROL, 0x104, [] { return new StrmStoped(2, 0x21); },
       "10 00 00 00 04 01 00 00 | 02 00 00 00 | 21 00 00 00", 0,
       [](const BasePacket& p) {
         // Conference first, then stream, the reverse of StrmStarted.
         EXPECT_EQ(as<StrmStoped>(p).cnfId(), 2u);
         EXPECT_EQ(as<StrmStoped>(p).strmId(), 0x21u);
       }},
      {"StrmInfo", CONTROL, 0x105,
       [] {
         auto* s = new StrmInfo();
         s->setCnfId(2);
         s->setStrmId(0x21);
         s->setStrmType(2);
         s->setOriginId(0x33);
         s->addCString(KVPacket::KEY_NAME, "s");
         // The same key is added twice, and both entries must survive in this order. An entry is
         // four 32-bit numbers behind the tag, so it takes 20 bytes.
         s->addSNMEntry(KVPacket::KEY_SNM_ENTRY, DP::SNMEntry(0x33, 0, 0, 0));
         s->addSNMEntry(KVPacket::KEY_SNM_ENTRY, DP::SNMEntry(0x44, 0x33, 1, 10));
         return s;
       },
       "46 00 00 00 05 01 00 00 | 02 00 00 00 | 21 00 00 00 | 02 00 00 00 | 33 00 00 00 |"
       "01 00 00 01 73 00 |"
       "09 00 00 04 33 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |"
       "09 00 00 04 44 00 00 00 33 00 00 00 01 00 00 00 0A 00 00 00",
       0,
       [](const BasePacket& p) {
         const StrmInfo& s = as<StrmInfo>(p);
         EXPECT_EQ(s.cnfId(), 2u);
         EXPECT_EQ(s.strmId(), 0x21u);
         EXPECT_EQ(s.strmType(), 2u);
         EXPECT_EQ(s.originId(), 0x33u);
         // The dump is decimal: 0x33 is 51 and 0x44 is 68. The second entry therefore reads
         // 68/51/1/10.
         EXPECT_EQ(kvDump(s), "1:s=s;9:snm=51/0/0/0;9:snm=68/51/1/10;");
       }},
      {"StrmDeclined", CONTROL, 0x106,
       [] {
         auto* s = new StrmDeclined();
         // This packet has no fixed fields. The conference id is a pair like the texts, so it is
         // read by key and not through a cnfId() accessor.
         s->addUint32(KVPacket::KEY_CNF_ID, 2);
         s->addCString(KVPacket::KEY_NAME, "s");
         s->addCString(KVPacket::KEY_REASON, "x");
         return s;
       },
       "1C 00 00 00 06 01 00 00 | 0E 00 00 02 02 00 00 00 | 01 00 00 01 73 00 |"
       "0D 00 00 01 78 00",
       0,
       [](const BasePacket& p) {
         const StrmDeclined& s = as<StrmDeclined>(p);
         EXPECT_EQ(s.getUint32(KVPacket::KEY_CNF_ID, 0), 2u);
         // The default text differs from the stored one, so a missing key would show up.
         EXPECT_STREQ(s.getCString(KVPacket::KEY_NAME, "UNKNOWN"), "s");
         EXPECT_STREQ(s.getCString(KVPacket::KEY_REASON, "UNKNOWN"), "x");
       }},
      {"N2NInfo", CONTROL, 0x801,
       [] {
         // Three ids and numbers, a flag and three ping values: 8 + 12 + 2 + 12 = 34 = 0x22.
         auto* n = new N2NInfo();
         n->setReporterId(1);
         n->setPeerId(2);
         n->setBalance(-5);
         // The flag takes two bytes on the wire, 01 00, so the ping values start at byte 22, which
         // is not a multiple of four.
         n->setConnected(true);
         n->setPingMin(10);
         n->setPingAvg(20);
         // -1 must come back as a signed value, like the negative balance.
         n->setPingMax(-1);
         return n;
       },
       "22 00 00 00 01 08 00 00 | 01 00 00 00 | 02 00 00 00 | FB FF FF FF | 01 00 |"
       "0A 00 00 00 | 14 00 00 00 | FF FF FF FF",
       0,
       [](const BasePacket& p) {
         const N2NInfo& n = as<N2NInfo>(p);
         EXPECT_EQ(n.reporterId(), 1u);
         EXPECT_EQ(n.peerId(), 2u);
         EXPECT_EQ(n.balance(), -5);
         EXPECT_TRUE(n.connected());
         EXPECT_EQ(n.pingMin(), 10);
         EXPECT_EQ(n.pingAvg(), 20);
         EXPECT_EQ(n.pingMax(), -1);
       }},
      {"ClientIP", CONTROL, 0xA01,
       [] {
         auto* c = new ClientIP();
         c->setIp(0xC0A80001);
         return c;
       },
       "0C 00 00 00 01 0A 00 00 | 01 00 A8 C0", 0,
       [](const BasePacket& p) { EXPECT_EQ(as<ClientIP>(p).ip(), 0xC0A80001u); }},

      // ---- peer links ----
      {"P2PHello", P2P, 0x1001,
       [] {
         // The version again comes from the constructor. Different ids and keys for the two ends
         // expose a mix-up of destination and source.
         auto* h = new P2PHello();
         h->setDstDid(2);
         h->setDstKey(0x11111111);
         h->setSrcDid(3);
         h->setSrcKey(0x22222222);
         return h;
       },
       "1C 00 00 00 01 10 00 00 | 02 00 01 00 | 02 00 00 00 | 11 11 11 11 | 03 00 00 00 |"
       "22 22 22 22",
       0,
       [](const BasePacket& p) {
         const P2PHello& h = as<P2PHello>(p);
         EXPECT_EQ(h.version(), 0x10002u);
         EXPECT_EQ(h.dstDid(), 2u);
         EXPECT_EQ(h.dstKey(), 0x11111111u);
         EXPECT_EQ(h.srcDid(), 3u);
         EXPECT_EQ(h.srcKey(), 0x22222222u);
       }},
      {"P2PWelcome", P2P, 0x1002,
       [] {
         // Answers the hello above, so the two ends change places: the destination is node 3 and
         // the source node 2, with their keys.
         auto* w = new P2PWelcome();
         w->setDstDid(3);
         w->setDstKey(0x22222222);
         w->setSrcDid(2);
         w->setSrcKey(0x11111111);
         return w;
       },
       "1C 00 00 00 02 10 00 00 | 02 00 01 00 | 03 00 00 00 | 22 22 22 22 | 02 00 00 00 |"
       "11 11 11 11",
       0,
       [](const BasePacket& p) {
         const P2PWelcome& w = as<P2PWelcome>(p);
         EXPECT_EQ(w.version(), 0x10002u);
         EXPECT_EQ(w.dstDid(), 3u);
         EXPECT_EQ(w.srcKey(), 0x11111111u);
       }},
      {"P2PStrmData", P2P, 0x1003,
       [] {
         // The size passed in is the exact payload length, and no ending zero is added: 24 bytes
         // of header and fields plus 3 make 27 = 0x1B.
         auto* d = new P2PStrmData(3, "abc");
         d->setCnfId(2);
         d->setStrmId(0x21);
         // kind and blockCount are 16-bit fields sharing four bytes, 09 00 and 01 00, ahead of the
         // 32-bit index.
         d->setKind(9);
         d->setBlockCount(1);
         d->setIndex(5);
         return d;
       },
       "1B 00 00 00 03 10 00 00 | 02 00 00 00 | 21 00 00 00 | 09 00 | 01 00 | 05 00 00 00 |"
       "61 62 63",
       0,
       [](const BasePacket& p) {
         const P2PStrmData& d = as<P2PStrmData>(p);
         EXPECT_EQ(d.cnfId(), 2u);
         EXPECT_EQ(d.strmId(), 0x21u);
         EXPECT_EQ(d.kind(), 9);
         EXPECT_EQ(d.blockCount(), 1);
         EXPECT_EQ(d.index(), 5u);
         // The packet has no length field of its own for the payload; 27 - 24 gives 3. The ASSERT
         // stops the check before memcmp could read past a shorter payload.
         ASSERT_EQ(d.payloadSize(), 3u);
         EXPECT_EQ(std::memcmp(d.payload(), "abc", 3), 0);
       }},
      {"P2PStrmSubscribe", P2P, 0x1004, [] { return new P2PStrmSubscribe(2, 0x21, 7); },
       "14 00 00 00 04 10 00 00 | 02 00 00 00 | 21 00 00 00 | 07 00 00 00", Utils::IBuffer::NoDelay,
       [](const BasePacket& p) {
         const P2PStrmSubscribe& s = as<P2PStrmSubscribe>(p);
         EXPECT_EQ(s.cnfId(), 2u);
         EXPECT_EQ(s.strmId(), 0x21u);
         EXPECT_EQ(s.fromIdx(), 7u);
       }},
      {"P2PStrmUnSubscribe", P2P, 0x1005, [] { return new P2PStrmUnSubscribe(2, 0x21); },
       "10 00 00 00 05 10 00 00 | 02 00 00 00 | 21 00 00 00", Utils::IBuffer::NoDelay,
       [](const BasePacket& p) {
         EXPECT_EQ(as<P2PStrmUnSubscribe>(p).cnfId(), 2u);
         EXPECT_EQ(as<P2PStrmUnSubscribe>(p).strmId(), 0x21u);
       }},
      {"P2PStrmSubscribed", P2P, 0x1006,
       [] { return new P2PStrmSubscribed(2, 0x21, P2PStrmSubscribed::NO_INDEX, 3, 1000); },
       "1C 00 00 00 06 10 00 00 | 02 00 00 00 | 21 00 00 00 | FF FF FF FF | 03 00 00 00 |"
       "E8 03 00 00",
       Utils::IBuffer::NoDelay,
       [](const BasePacket& p) {
         const P2PStrmSubscribed& s = as<P2PStrmSubscribed>(p);
         // NO_INDEX is the largest 32-bit value, so it can't serve as an ordinary index.
         EXPECT_EQ(s.firstIdx(), 0xFFFFFFFFu);
         EXPECT_EQ(s.level(), 3);
         EXPECT_EQ(s.delay(), 1000u);
       }},
      {"P2PStrmDataAck", P2P, 0x1007, [] { return new P2PStrmDataAck(2, 0x21, 9); },
       "14 00 00 00 07 10 00 00 | 02 00 00 00 | 21 00 00 00 | 09 00 00 00", Utils::IBuffer::NoDelay,
       [](const BasePacket& p) { EXPECT_EQ(as<P2PStrmDataAck>(p).index(), 9u); }},
      {"P2PStrmDecline", P2P, 0x1008,
       [] { return new P2PStrmDecline(2, 0x21, P2PStrmDecline::STREAM_CLOSING); },
       "14 00 00 00 08 10 00 00 | 02 00 00 00 | 21 00 00 00 | 03 00 00 00", 0,
       [](const BasePacket& p) { EXPECT_EQ(as<P2PStrmDecline>(p).reason(), 3u); }},
      {"P2PStrmPing", P2P, 0x1009, [] { return new P2PStrmPing(2, 0x21, 0x01020304); },
       "14 00 00 00 09 10 00 00 | 02 00 00 00 | 21 00 00 00 | 04 03 02 01", Utils::IBuffer::NoDelay,
       [](const BasePacket& p) { EXPECT_EQ(as<P2PStrmPing>(p).time(), 0x01020304u); }},
      {"P2PStrmPong", P2P, 0x100A, [] { return new P2PStrmPong(2, 0x21, 0x01020304); },
       "14 00 00 00 0A 10 00 00 | 02 00 00 00 | 21 00 00 00 | 04 03 02 01", Utils::IBuffer::NoDelay,
       [](const BasePacket& p) {
         EXPECT_EQ(as<P2PStrmPong>(p).cnfId(), 2u);
         EXPECT_EQ(as<P2PStrmPong>(p).time(), 0x01020304u);
       }},
      {"P2PStrmStat", P2P, 0x100B,
       [] {
         auto* s = new P2PStrmStat(2, 0x21, 15);
         // This key needs more than the first tag byte: its tag is 01 00 01 02, where the final 02
         // still marks a 32-bit value. Comparing the first byte alone would confuse it with
         // KEY_NAME.
         s->addUint32(KVPacket::KEY_FRAMES_DROPPED, 4);
         return s;
       },
       "1C 00 00 00 0B 10 00 00 | 02 00 00 00 | 21 00 00 00 | 0F 00 00 00 | 01 00 01 02 04 00 00 "
       "00",
       Utils::IBuffer::NoDelay,
       [](const BasePacket& p) {
         const P2PStrmStat& s = as<P2PStrmStat>(p);
         EXPECT_EQ(s.rtt(), 15u);
         EXPECT_EQ(s.getUint32(KVPacket::KEY_FRAMES_DROPPED, 0), 4u);
       }},
      {"P2PLimitsInfo", P2P, 0x100C, [] { return new P2PLimitsInfo(-3); },
       "0C 00 00 00 0C 10 00 00 | FD FF FF FF", 0,
       [](const BasePacket& p) { EXPECT_EQ(as<P2PLimitsInfo>(p).limit(), -3); }},
      {"P2PNodeData", P2P, 0x100D,
       [] {
         // Binary payload behind 16 bytes of fields, 8 + 16 + 2 = 26 = 0x1A. The reserved field
         // can't be left out, or the payload would move forward by four bytes.
         auto* d = new P2PNodeData(2, "hi");
         d->setCnfId(2);
         d->setSenderId(3);
         d->setTargetId(4);
         return d;
       },
       "1A 00 00 00 0D 10 00 00 | 02 00 00 00 | 03 00 00 00 | 04 00 00 00 | 00 00 00 00 | 68 69",
       Utils::IBuffer::NoDelay,
       [](const BasePacket& p) {
         const P2PNodeData& d = as<P2PNodeData>(p);
         EXPECT_EQ(d.senderId(), 3u);
         EXPECT_EQ(d.targetId(), 4u);
         // Not set by the builder, so it must go out and come back as zero.
         EXPECT_EQ(d.reserved(), 0u);
         ASSERT_EQ(d.payloadSize(), 2u);
         EXPECT_EQ(std::memcmp(d.payload(), "hi", 2), 0);
       }},
      {"P2PDCNodeData", P2P, 0x100E,
       [] {
         auto* d = new P2PDCNodeData();
         d->setCnfId(2);
         d->addCString(KVPacket::KEY_SRC_NODE_NAME, "a");
         d->addCString(KVPacket::KEY_DST_NODE_NAME, "b");
         // The array is gone when the builder returns, so the packet has to hold its own copy. Its
         // zero byte proves that the data isn't cut as text would be.
         const uint8_t payload[2] = {0xFF, 0x00};
         // A binary value has its own 32-bit length between tag and data: 4 + 4 + 2 = 10 bytes for
         // this pair.
         d->addBinary(KVPacket::KEY_PAYLOAD, 2, payload);
         return d;
       },
       "22 00 00 00 0E 10 00 00 | 02 00 00 00 | 10 00 00 01 61 00 | 11 00 00 01 62 00 |"
       "12 00 00 06 02 00 00 00 FF 00",
       Utils::IBuffer::NoDelay,
       [](const BasePacket& p) {
         const P2PDCNodeData& d = as<P2PDCNodeData>(p);
         EXPECT_EQ(d.cnfId(), 2u);
         EXPECT_EQ(kvDump(d), "16:s=a;17:s=b;18:bin=FF 00;");
       }},
      {"P2PStrmRData", P2P, 0x100F,
       [] {
         auto* r = new P2PStrmRData(1, "z");
         r->setCnfId(2);
         r->setStrmId(0x21);
         r->setSenderId(3);
         r->setDataType(7);
         // The sid and the ack request share one 32-bit field. 0x0ABCDEF with the top bit set is
         // 0x80ABCDEF, on the wire EF CD AB 80.
         r->setSid(0x0ABCDEF);
         r->setAckRequest(true);
         r->setIndex(1);
         return r;
       },
       "21 00 00 00 0F 10 00 00 | 02 00 00 00 | 21 00 00 00 | 03 00 00 00 | 07 00 00 00 |"
       "EF CD AB 80 | 01 00 00 00 | 7A",
       Utils::IBuffer::NoDelay,
       [](const BasePacket& p) {
         const P2PStrmRData& r = as<P2PStrmRData>(p);
         EXPECT_EQ(r.senderId(), 3u);
         EXPECT_EQ(r.dataType(), 7u);
         // The sid must come back without the ack bit, and setting the request after the sid must
         // not have damaged it.
         EXPECT_EQ(r.sid(), 0x0ABCDEFu);
         EXPECT_TRUE(r.isAckRequested());
         EXPECT_EQ(r.index(), 1u);
         ASSERT_EQ(r.payloadSize(), 1u);
         EXPECT_EQ(r.payload()[0], 'z');
       }},
      {"P2PStrmRDataAck", P2P, 0x1010, [] { return new P2PStrmRDataAck(2, 0x21, 3, 8); },
       "1C 00 00 00 10 10 00 00 | 02 00 00 00 | 21 00 00 00 | 03 00 00 00 | 00 00 00 00 |"
       "08 00 00 00",
       0,
       [](const BasePacket& p) {
         const P2PStrmRDataAck& a = as<P2PStrmRDataAck>(p);
         EXPECT_EQ(a.senderId(), 3u);
         // The reserved word lies between sender and index, so without it the index would be read
         // from the wrong place.
         EXPECT_EQ(a.reserved(), 0u);
         EXPECT_EQ(a.index(), 8u);
       }},
  };
}

// gtest finds this overload by argument lookup and prints the case name in messages instead of the
// raw bytes of the struct.
void PrintTo(const CatalogueCase& c, std::ostream* os) {
  *os << c.name;
}

class PacketCatalogue : public ::testing::TestWithParam<CatalogueCase> {};

// Encoding direction: the built packet is compared with bytes that no encoder code produced, so an
// error made alike in writing and reading can't cancel itself out.
TEST_P(PacketCatalogue, EncodesToHandWrittenBytes) {
  const CatalogueCase& c = GetParam();
  // Adopt takes over the reference that build() returns, so no second one is added.
  DP::PacketPtr<BasePacket> p(c.build(), RefCounting::Adopt);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type(), c.type);
  // The length stored in the header must agree with the buffer that would be sent.
  EXPECT_EQ(p->packetLength(), p->bufferSize());
  // Compared as hex text, so a mismatch prints both byte strings in readable form.
  EXPECT_EQ(DPTest::toHex(DPTest::bytesOf(*p)), DPTest::toHex(hex(c.wire)));
  EXPECT_EQ(p->bufferFlags(), c.flags);
  EXPECT_NO_THROW(p->verifyPacket());
}

// Decoding direction: the packet comes from the table's bytes alone, through the factory of its
// family, without the builder taking part.
TEST_P(PacketCatalogue, DecodesHandWrittenBytes) {
  const CatalogueCase& c = GetParam();
  if (c.type == Connect::TYPE) {
    // Only ever sent: no factory builds it, and its fields read back as
    // written.
    EXPECT_EQ(createControlPacket(c.type, 14), nullptr);
    Connect conn;
    // Lays the 14 wire bytes over a packet object of the same size, which stands in for the
    // receive path.
    std::memcpy(conn.bytes(), hex(c.wire).data(), 14);
    EXPECT_EQ(conn.address(), 0x0A010203u);
    EXPECT_EQ(conn.port(), 443);
    return;
  }
  // The factory must choose the class from the type in the header; check() then confirms class and
  // fields.
  DP::PacketPtr<BasePacket> p = DPTest::receive(factoryOf(c.family), hex(c.wire));
  EXPECT_EQ(p->type(), c.type);
  c.check(*p);
}

// Round trip of the encoder's own output: the received copy must hold identical bytes and pass the
// same field check.
TEST_P(PacketCatalogue, DecodeOfEncodeGivesThePacketBack) {
  const CatalogueCase& c = GetParam();
  DP::PacketPtr<BasePacket> built(c.build(), RefCounting::Adopt);
  const Bytes wire = DPTest::bytesOf(*built);
  if (c.type == Connect::TYPE) {
    Connect back;
    // Must be an ASSERT: a size mismatch has to end the test before the copy below could overrun
    // back.
    ASSERT_EQ(wire.size(), back.bufferSize());
    std::memcpy(back.bytes(), wire.data(), wire.size());
    EXPECT_EQ(back.address(), as<Connect>(*built).address());
    EXPECT_EQ(back.port(), as<Connect>(*built).port());
    return;
  }
  DP::PacketPtr<BasePacket> back = DPTest::receive(factoryOf(c.family), wire);
  EXPECT_EQ(DPTest::bytesOf(*back), wire);
  c.check(*back);
}

// Makes one test per row out of each TEST_P above.
INSTANTIATE_TEST_SUITE_P(AllTypes, PacketCatalogue, ::testing::ValuesIn(catalogue()),
                         [](const ::testing::TestParamInfo<CatalogueCase>& i) {
                           // The row name becomes part of the test name, so it has to be unique
                           // and made of letters, digits or underscores.
                           return std::string(i.param.name);
                         });

// The server and peer factories also build every base packet, and each
// factory refuses the types of the other link kind.
TEST(PacketFactories, WiderFactoriesFallBackToTheBaseOne) {
  int baseCases = 0;
  for (const CatalogueCase& c : catalogue()) {
    // Adds the row name to a failure inside the loop, which otherwise wouldn't tell which packet
    // it concerns.
    SCOPED_TRACE(c.name);
    if (c.family == BASE) {
      ++baseCases;
      for (Family f : {CONTROL, P2P})
        EXPECT_EQ(DPTest::receive(factoryOf(f), hex(c.wire))->type(), c.type);
    } else if (c.type != Connect::TYPE) {
      // The size passed is the true one of the packet, so a null result is due to the type and not
      // to a bad length.
      const Bytes w = hex(c.wire);
      const Family other = c.family == CONTROL ? P2P : CONTROL;
      EXPECT_EQ(factoryOf(other)(c.type, static_cast<unsigned>(w.size())), nullptr);
      EXPECT_EQ(createBasePacket(c.type, static_cast<unsigned>(w.size())), nullptr);
    }
  }
  // StartTLS, KeepAlive, Ready, Bye, Ping and Pong. The count fails if a base row is added, lost
  // or filed under another family, and keeps the loop from passing without having tested one.
  EXPECT_EQ(baseCases, 6);
}

} // namespace
