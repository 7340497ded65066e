// Size and bounds checks of received packets, the factories' size rules,
// reference counting and send flags.

#include "DP/BasePackets.h"
#include "DP/ControlPackets.h"
#include "DP/P2PPackets.h"
#include "DP/PacketFactory.h"
#include "DP/SessionPackets.h"
#include "Exception/Exception.h"
#include "PacketTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace DP::Packets;
using DPTest::Bytes;
using DPTest::hex;

namespace {

// Turns the outcome of a call into text, so one comparison covers both a wrong message and a
// packet that was accepted by mistake. Only Exception is caught: the std::invalid_argument that
// hex() raises for a malformed literal passes through and shows up as an error in the test data.
std::string checkMessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// One wire image and the full text of its refusal. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct RefusedPacketCase {
  const char* name;
  DPTest::Factory factory;
  const char* wire;
  const char* message;
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be printed as the raw bytes of the struct.
void PrintTo(const RefusedPacketCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedPacket : public ::testing::TestWithParam<RefusedPacketCase> {};

TEST_P(RefusedPacket, IsRefusedWithItsMessage) {
  const RefusedPacketCase& c = GetParam();
  // The factory call, the size comparison and verifyPacket() all happen inside receive(), so the
  // message shows which of these stages turned the packet down. Comparing it whole pins the
  // reported numbers as well.
  EXPECT_EQ(checkMessageOf([&] { DPTest::receive(c.factory, hex(c.wire)); }), c.message);
}

// The first four bytes, little-endian, must equal the length of the whole image, or receive()
// stops before it calls the factory. NodeInfoBodyOfSeven announces 0F = 15, which is 8 header
// bytes and 7 of body, one short of the minimum of 8. NodeInfoPairPastTheEnd has a body of 15 and
// so passes that minimum; it fails later, when the pairs are walked and 3 bytes are left for a
// 4-byte value.
INSTANTIATE_TEST_SUITE_P(
    Receive, RefusedPacket,
    ::testing::Values(
        // Minimal body sizes.
        RefusedPacketCase{
            "NodeInfoBodyOfSeven", &createControlPacket,
            "0F 00 00 00 04 00 00 00 | 07 00 00 00 01 00 00",
            "BasePacket verification failed for packet 4. Packet body size is 7, but must "
            "be 8 or more."},
        RefusedPacketCase{
            "HelloShortFixedPart", &createControlPacket, "0A 00 00 00 02 00 00 00 | 02 00",
            "BasePacket verification failed for packet 2. Packet body size is 2, but must "
            "be 24 or more."},
        RefusedPacketCase{
            "StrmInfoShortFixedPart", &createControlPacket, "0C 00 00 00 05 01 00 00 | 01 00 00 00",
            "BasePacket verification failed for packet 261. Packet body size is 4, but "
            "must be 16 or more."},
        RefusedPacketCase{
            "P2PStrmStatShortFixedPart", &createP2PPacket, "0C 00 00 00 0B 10 00 00 | 01 00 00 00",
            "BasePacket verification failed for packet 4107. Packet body size is 4, but "
            "must be 12 or more."},
        RefusedPacketCase{
            "CnfJoinEmpty", &createControlPacket, "08 00 00 00 03 00 00 00",
            "BasePacket verification failed for packet 3. Packet body size is 0, but must "
            "be 1 or more."},
        RefusedPacketCase{
            "StrmStartedNoName", &createControlPacket,
            "18 00 00 00 02 01 00 00 | 01 00 00 00 02 00 00 00 01 00 00 00 03 00 00 00",
            "BasePacket verification failed for packet 258. Packet body size is 16, but "
            "must be 17 or more."},
        // Names must end with their zero byte.
        RefusedPacketCase{"CnfJoinUnterminated", &createControlPacket,
                          "0C 00 00 00 03 00 00 00 | 61 62 63 64",
                          "CnfJoin::verifyPacket() - last byte must be 0x00"},
        RefusedPacketCase{"CnfJoinedUnterminated", &createControlPacket,
                          "11 00 00 00 06 00 00 00 | 01 00 00 00 02 00 00 00 41",
                          "CnfJoined::verifyPacket() - last byte must be 0x00"},
        RefusedPacketCase{"StrmStartUnterminated", &createControlPacket,
                          "12 00 00 00 01 01 00 00 | 01 00 00 00 02 00 00 00 41 42",
                          "StrmStart::verifyPacket() - last byte must be 0x00"},
        RefusedPacketCase{
            "StrmStartedUnterminated", &createControlPacket,
            "19 00 00 00 02 01 00 00 | 01 00 00 00 02 00 00 00 01 00 00 00 03 00 00 00 41",
            "StrmStarted::verifyPacket() - last byte must be 0x00"},
        // Fixed packets keep their own size; the link refuses the mismatch.
        RefusedPacketCase{"KeepAliveAnnouncingTwelve", &createBasePacket,
                          "0C 00 00 00 01 00 00 00 | 00 00 00 00",
                          "Size of created packet is 8 (type 0x00000001) but requested 12"},
        RefusedPacketCase{"WelcomeTooShort", &createControlPacket,
                          "10 00 00 00 05 00 00 00 | 01 00 00 00 02 00 00 00",
                          "Size of created packet is 20 (type 0x00000005) but requested 16"},
        RefusedPacketCase{
            "N2NInfoTooLong", &createControlPacket,
            "26 00 00 00 01 08 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00",
            "Size of created packet is 34 (type 0x00000801) but requested 38"},
        // Unknown types.
        RefusedPacketCase{"UnknownType", &createP2PPacket, "08 00 00 00 00 20 00 00",
                          "Can't create packet with size 8 and type 8192 (0x00002000)"},
        RefusedPacketCase{"ControlTypeOnPeerLink", &createP2PPacket,
                          "10 00 00 00 07 00 00 00 | 00 00 00 00 00 00 00 00",
                          "Can't create packet with size 16 and type 7 (0x00000007)"},
        // Short data packets.
        RefusedPacketCase{"P2PStrmDataOf23", &createP2PPacket,
                          "17 00 00 00 03 10 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                          "Incorrect size (23) for P2PStrmData packet"},
        RefusedPacketCase{"P2PNodeDataOf23", &createP2PPacket,
                          "17 00 00 00 0D 10 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                          "Incorrect size (23) for P2PNodeData packet"},
        RefusedPacketCase{"P2PDCNodeDataOf11", &createP2PPacket,
                          "0B 00 00 00 0E 10 00 00 | 00 00 00",
                          "Incorrect size (11) for P2PDCNodeData packet"},
        RefusedPacketCase{
            "P2PStrmRDataOf31", &createP2PPacket,
            "1F 00 00 00 0F 10 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00",
            "Incorrect size (31) for P2PStrmRData packet"},
        // A key/value pair running past the packet.
        RefusedPacketCase{
            "NodeInfoPairPastTheEnd", &createControlPacket,
            "17 00 00 00 04 00 00 00 | 07 00 00 00 01 00 00 00 | 03 00 00 02 BE BA FE",
            "KVPacket::Iterator::nextPair() data for 0x02000003 (UINT32) less then 4 bytes "
            "3"}),
    [](const ::testing::TestParamInfo<RefusedPacketCase>& i) { return std::string(i.param.name); });

// The accepting side of the limits above: NodeInfo passes with 8 body bytes where 7 were refused,
// and P2PStrmData with 24 bytes in total where 23 were refused. Together the two tests catch a
// limit that moves by one in either direction.
TEST(PacketChecks, ExactMinimalBodiesPass) {
  struct Case {
    DPTest::Factory factory;
    const char* wire;
  };
  const Case cases[] = {
      {&createControlPacket, "10 00 00 00 04 00 00 00 | 07 00 00 00 01 00 00 00"},
      {&createControlPacket, "09 00 00 00 03 00 00 00 | 00"},
      {&createControlPacket, "11 00 00 00 01 01 00 00 | 01 00 00 00 02 00 00 00 00"},
      {&createP2PPacket,
       "18 00 00 00 03 10 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {&createP2PPacket,
       "18 00 00 00 0D 10 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {&createP2PPacket, "0C 00 00 00 0E 10 00 00 | 05 00 00 00"},
      {&createP2PPacket,
       "20 00 00 00 0F 10 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    // All cases share the same lines, so the wire text is the only thing that tells which one
    // failed.
    SCOPED_TRACE(c.wire);
    // A refusal leaves receive() as an exception and ends the whole test, so the cases after it
    // are not tried.
    DP::PacketPtr<BasePacket> p = DPTest::receive(c.factory, hex(c.wire));
    EXPECT_EQ(p->bufferSize(), hex(c.wire).size());
  }
}

// The sizes 24, 32 and 12 are the smallest these three types accept, so nothing is left behind the
// fixed fields. A payload size worked out by subtraction must come to 0 here and not wrap.
TEST(PacketChecks, EmptyDataPayloadsAndAreas) {
  DP::PacketPtr<BasePacket> d(createP2PPacket(P2PStrmData::TYPE, 24), RefCounting::Adopt);
  EXPECT_EQ(static_cast<P2PStrmData&>(*d).payloadSize(), 0u);
  DP::PacketPtr<BasePacket> r(createP2PPacket(P2PStrmRData::TYPE, 32), RefCounting::Adopt);
  EXPECT_EQ(static_cast<P2PStrmRData&>(*r).payloadSize(), 0u);
  DP::PacketPtr<BasePacket> k(createP2PPacket(P2PDCNodeData::TYPE, 12), RefCounting::Adopt);
  // With an area of zero length the iterator has to report the end at once, without reading a key
  // first.
  EXPECT_FALSE(static_cast<P2PDCNodeData&>(*k).iterator().next());
}

// Sizes 0 and 7 cannot hold the 8-byte header, one is just above the limit, and 0xFFFFFFFF would
// wrap if anything were added to it. The factories answer with null and do not throw, and
// receive() relies on that null for its "Can't create packet" message.
TEST(PacketChecks, ImpossibleSizesGiveNoPacket) {
  for (DPTest::Factory f : {&createBasePacket, &createControlPacket, &createP2PPacket})
    for (unsigned size : {0u, 7u, BasePacket::MAX_PACKET_SIZE + 1, 0xFFFFFFFFu}) {
      SCOPED_TRACE(size);
      EXPECT_EQ(f(Ping::TYPE, size), nullptr);
      EXPECT_EQ(f(P2PStrmData::TYPE, size), nullptr);
      EXPECT_EQ(f(NodeInfo::TYPE, size), nullptr);
    }
  // The largest allowed packet is built.
  DP::PacketPtr<BasePacket> big(createP2PPacket(P2PStrmData::TYPE, BasePacket::MAX_PACKET_SIZE),
                                RefCounting::Adopt);
  // Stops the test here on null, because the next line dereferences the handle.
  ASSERT_TRUE(big);
  EXPECT_EQ(big->bufferSize(), BasePacket::MAX_PACKET_SIZE);
}

// A Ping is 12 bytes long, so a 4-byte read at 8 ends exactly at the end, while one at 9 and a
// 2-byte read at 11 would both end at 13. Writing is bound by the same limit as reading.
TEST(PacketChecks, FieldAccessOutsideThePacketIsRefused) {
  Ping p(1);
  EXPECT_NO_THROW(p.readU32(8));
  EXPECT_THROW(p.readU32(9), Exception);
  EXPECT_THROW(p.readU16(11), Exception);
  EXPECT_THROW(p.writeU32(12, 0), Exception);
  // In 32-bit arithmetic 0xFFFFFFFE + 4 wraps to 2, so a check that merely adds the width to the
  // offset would let this read through.
  EXPECT_THROW(p.readU32(0xFFFFFFFE), Exception);
  // Names read from a packet that lost its final zero give nothing.
  CnfJoin j(5u);
  // Copying 5 bytes fills the body and leaves the literal's own zero behind. verifyPacket() is not
  // called here, so conferenceName() has to notice the missing end by itself.
  std::memcpy(j.bytes() + 8, "abcde", 5);
  EXPECT_STREQ(j.conferenceName(), "");
}

// A packet queued on three connections is destroyed exactly once, by the
// last release.
TEST(PacketRefCount, SentToThreeConnectionsDestroyedOnce) {
  // Static because a local class cannot use the automatic variables of the function around it.
  static int destroyed;
  struct Probe : BasePacket {
    Probe() : BasePacket(0x77, 4) {}
    ~Probe() override { ++destroyed; }
  };
  // A static keeps its value when the tests are repeated within one process, so it is set back for
  // each run.
  destroyed = 0;
  Probe* p = new Probe();
  EXPECT_EQ(p->refCount(), 1);
  // The count goes from 1 to 4 here, to 3 with the creator's release and to 1 after two
  // destroyBuffer() calls. destroyBuffer() gives back one reference and does not free the packet
  // outright.
  for (int i = 0; i < 3; ++i)
    p->addRef(); // one per send
  p->release();  // the creator's reference after the last send
  p->destroyBuffer();
  p->destroyBuffer();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(p->refCount(), 1);
  // From here on p dangles, so only the static counter may be looked at.
  p->destroyBuffer(); // the last connection wrote it
  EXPECT_EQ(destroyed, 1);
}

TEST(PacketRefCount, HandlesHoldOneReferenceEach) {
  Ping* p = new Ping(3);
  {
    // A handle made from a plain pointer adds a reference of its own, and so does a copy: 1 for
    // the creator, 1 for a and 1 for b make 3. Leaving the block returns two, and the creator
    // still has to release the last.
    DP::PacketPtr<Ping> a(p);
    DP::PacketPtr<Ping> b = a;
    EXPECT_EQ(p->refCount(), 3);
  }
  EXPECT_EQ(p->refCount(), 1);
  p->release();
}

TEST(PacketRefCount, SharedPacketsAreNeverFreedBySenders) {
  // The casts give the list one common element type, which the loop needs to deduce it. The
  // instances are set up by the global environment in PacketTestUtil.cpp before the first test
  // starts.
  for (BasePacket* s :
       {static_cast<BasePacket*>(KeepAlive::instance()),
        static_cast<BasePacket*>(Ready::instance()), static_cast<BasePacket*>(Bye::instance())}) {
    ASSERT_NE(s, nullptr);
    // The count is compared with itself and not with a fixed number. Five destroyBuffer() calls
    // and one release() would take six references from an ordinary packet; here they must change
    // nothing, as the same object is handed out again and again.
    const int32_t before = s->refCount();
    for (int i = 0; i < 5; ++i)
      s->destroyBuffer();
    s->release();
    EXPECT_EQ(s->refCount(), before);
    EXPECT_EQ(s->bufferSize(), 8u); // still alive and intact
  }
  // Closing after the send is a property of Bye alone among the two compared here; on KeepAlive it
  // would end a link that is meant to stay up.
  EXPECT_TRUE(Bye::instance()->isCloseAfterSend());
  EXPECT_FALSE(KeepAlive::instance()->isCloseAfterSend());
}

// The no-delay flag follows the acknowledgement request both when it is set and when it is
// cleared, and neither change may disturb the 28-bit sid. The raw sidWord() is compared last, so a
// bit left over above those 28 would be seen.
TEST(PacketFlags, AcknowledgementRequestGoesWithNoDelay) {
  P2PStrmRData r(0, nullptr);
  r.setSid(0xFFFFFFFF); // cut to 28 bits
  EXPECT_EQ(r.sid(), 0x0FFFFFFFu);
  EXPECT_FALSE(r.isAckRequested());
  r.setAckRequest(true);
  EXPECT_TRUE(r.isAckRequested());
  EXPECT_TRUE(r.isNoDelay());
  EXPECT_EQ(r.sid(), 0x0FFFFFFFu);
  r.setAckRequest(false);
  EXPECT_FALSE(r.isAckRequested());
  EXPECT_FALSE(r.isNoDelay());
  EXPECT_EQ(r.sidWord(), 0x0FFFFFFFu);
}

TEST(PacketBuild, SendingConstructorsCarryNoStaleBytes) {
  // Everything not written by the sender goes out as zero.
  Hello h;
  // The whole image is compared, as text, so that a failure prints readable bytes. Its size 0x20 =
  // 32 is the 8-byte header and the 24 body bytes that a received Hello needs at least.
  EXPECT_EQ(DPTest::toHex(DPTest::bytesOf(h)),
            DPTest::toHex(hex("20 00 00 00 02 00 00 00 02 00 01 00 00 00 00 00 00 00 00 00 00 00 "
                              "00 00 00 00 00 00 00 00 00 00")));
  P2PStrmData d(4, nullptr);
  // The OR is zero only if each of the five fields is zero, so one comparison covers them all.
  EXPECT_EQ(d.cnfId() | d.strmId() | d.kind() | d.blockCount() | d.index(), 0u);
  // A null name is sent as an empty one: 8 header bytes, 8 of fixed fields and the closing zero
  // make 17, the smallest StrmStart the receiving side accepts.
  StrmStart s(nullptr);
  EXPECT_EQ(s.bufferSize(), 17u);
  EXPECT_STREQ(s.streamName(), "");
}

} // namespace
