// The key/value area: walking, typed getters, lookups, appends, and every
// malformed pair refused with its message without reading past the area.

#include "DP/KVPacket.h"
#include "DP/ControlPackets.h"
#include "DP/PacketFactory.h"
#include "Exception/Exception.h"
#include "PacketTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

using namespace DP::Packets;
using DPTest::Bytes;
using DPTest::hex;

namespace {

// A received CnfDeclined (fixed part 0) whose key/value area is `area`.
Bytes cnfDeclinedWire(const Bytes& area) {
  // The length word starts as zero and is filled in once the area has been appended. With a 7-byte
  // area the packet is 15 bytes long, and the first word becomes 0F 00 00 00.
  Bytes w = hex("00 00 00 00 0E 00 00 00");
  w.insert(w.end(), area.begin(), area.end());
  DP::putLE32(w.data(), static_cast<uint32_t>(w.size()));
  return w;
}

// Turns the thrown message into a value that can be compared. If nothing is thrown, the substitute
// text differs from the expected messages, so a missing refusal fails the comparison. Exceptions
// of other types pass through to GoogleTest.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// An iterator over a heap copy of exactly the area, so that AddressSanitizer
// sees any read past its end.
struct Area {
  // An empty area still gets one byte of storage, but size stays 0 and the iterator is told that
  // length.
  explicit Area(const Bytes& b) : bytes(new uint8_t[b.size() ? b.size() : 1]), size(b.size()) {
    std::copy(b.begin(), b.end(), bytes.get());
  }
  KVPacket::Iterator it() const { return KVPacket::Iterator(bytes.get(), unsigned(size)); }
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
};

// One broken area and the exact message it must cause. The bars in the hex text only separate
// pairs for the reader and add no bytes.
struct MalformedCase {
  const char* name;
  const char* area;
  const char* message;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class MalformedArea : public ::testing::TestWithParam<MalformedCase> {};

// The area arrives inside a complete packet with a correct length word, so the refusal comes from
// the check of the pairs and not from the packet size.
TEST_P(MalformedArea, VerificationRefusesIt) {
  const MalformedCase& c = GetParam();
  EXPECT_EQ(messageOf([&] { DPTest::receive(&createControlPacket, cnfDeclinedWire(hex(c.area))); }),
            c.message);
}

// The loop body is empty because next() does the checking. A first call succeeds as long as there
// are bytes at all; the following call has to measure the current pair to step over it, and throws
// if that pair is cut or unknown. Verification gives the same message for the same area.
TEST_P(MalformedArea, WalkingRefusesItWithoutReadingPastTheArea) {
  const MalformedCase& c = GetParam();
  Area a(hex(c.area));
  EXPECT_EQ(messageOf([&] {
              KVPacket::Iterator it = a.it();
              while (it.next()) {
              }
            }),
            c.message);
}

// A pair starts with a little-endian word whose top byte is the value type and whose lower 24 bits
// are the key number: 05 00 00 02 is 0x02000005, type 2 (UINT32) with key 5. Values follow without
// padding. In BinLengthHuge the length 0xFFFFFFFF plus the 8 bytes before the data would wrap to 7
// in 32 bits, so a check made on that sum would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Pairs, MalformedArea,
    ::testing::Values(
        MalformedCase{
            "CStringWithoutZero", "01 00 00 01 61 62",
            "KVPacket::Iterator::testCString() can't found end of CString for 0x01000001"},
        MalformedCase{"ThreeBytesLeft", "02 00 00 02 05 00 00 00 | 07 00 00",
                      "KVPacket::Iterator::nextPair() remain size is 3 (less then 4 bytes)"},
        MalformedCase{"OneByteOnly", "07",
                      "KVPacket::Iterator::nextPair() remain size is 1 (less then 4 bytes)"},
        MalformedCase{"Uint32Cut", "05 00 00 02 01 02",
                      "KVPacket::Iterator::nextPair() data for 0x02000005 (UINT32) less then 4 "
                      "bytes 2"},
        MalformedCase{"Uint16Cut", "07 00 00 03 01",
                      "KVPacket::Iterator::nextPair() data for 0x03000007 (UINT16) less then 2 "
                      "bytes 1"},
        MalformedCase{"SNMEntryCut", "09 00 00 04 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                      "KVPacket::Iterator::nextPair() data for 0x04000009 (SNM_ENTRY) less then 16 "
                      "bytes 15"},
        MalformedCase{"HWAddrCut", "0B 00 00 05 01 02 03 04 05",
                      "KVPacket::Iterator::nextPair() data for 0x0500000B (HWADDR) less then 6 "
                      "bytes 5"},
        MalformedCase{"BinLengthMissing", "12 00 00 06 02 00 00",
                      "KVPacket::Iterator::nextPair() data for 0x06000012 (BIN) less then size "
                      "prefix length (4 bytes) - 3"},
        MalformedCase{"BinDataCut", "12 00 00 06 05 00 00 00 01 02",
                      "KVPacket::Iterator::nextPair() data for 0x06000012 (BIN) less then 5 bytes "
                      "- 2"},
        MalformedCase{"BinLengthHuge", "12 00 00 06 FF FF FF FF",
                      "KVPacket::Iterator::nextPair() data for 0x06000012 (BIN) less then "
                      "4294967295 bytes - 0"},
        MalformedCase{"UnknownType7", "01 00 00 07 00 00 00 00",
                      "KVPacket::Iterator::nextPair() unknown KV Type 0x07000000"},
        MalformedCase{"TypeZero", "01 00 00 00",
                      "KVPacket::Iterator::nextPair() unknown KV Type 0x00000000"},
        MalformedCase{"BadPairAfterGoodOnes", "01 00 00 01 61 00 | 02 00 00 02 01 00 00 00 | 03 00",
                      "KVPacket::Iterator::nextPair() remain size is 2 (less then 4 bytes)"}),
    [](const ::testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

TEST(KVIterator, EmptyAreaHasNoPair) {
  DP::PacketPtr<BasePacket> p = DPTest::receive(&createControlPacket, cnfDeclinedWire({}));
  KVPacket::Iterator it = static_cast<KVPacket&>(*p).iterator();
  EXPECT_FALSE(it.next());
  // Asked again at the end, next() keeps answering false and does not throw.
  EXPECT_FALSE(it.next());
}

// The closing zero is the very last byte of the area, the boundary at which a search for it may
// still succeed. 0D is key 13.
TEST(KVIterator, CStringEndingAtTheLastByteIsValid) {
  DP::PacketPtr<BasePacket> p =
      DPTest::receive(&createControlPacket, cnfDeclinedWire(hex("0D 00 00 01 6F 6B 00")));
  EXPECT_STREQ(static_cast<KVPacket&>(*p).getCString(13, "UNKNOWN"), "ok");
}

TEST(KVIterator, EmptyBinaryTakesEightBytes) {
  // The empty binary is a key word and a zero length, 8 bytes together. The UINT32 pair behind it
  // shows that the step over it has the right size.
  Area a(hex("12 00 00 06 00 00 00 00 | 02 00 00 02 01 00 00 00"));
  KVPacket::Iterator it = a.it();
  ASSERT_TRUE(it.next());
  // Starts at 99 so that a getter which left it untouched would be noticed.
  unsigned n = 99;
  const void* d = nullptr;
  it.getBinary(n, d);
  EXPECT_EQ(n, 0u);
  // remaining() includes the current pair: 16 bytes while standing on the first, 8 on the second.
  EXPECT_EQ(it.remaining(), 16u);
  ASSERT_TRUE(it.next());
  EXPECT_EQ(it.remaining(), 8u);
  EXPECT_EQ(it.name(), 2u);
  EXPECT_EQ(it.getUInt32(), 1u);
  EXPECT_FALSE(it.next());
}

// Appending a key again adds a pair and replaces nothing. A lookup stops at the first match, so
// code that needs the later values has to walk the area.
TEST(KVIterator, RepeatedKeysAllVisibleLookupsTakeTheFirst) {
  CnfDeclined p;
  p.addCString(13, "first");
  p.addUint32(14, 10);
  p.addCString(13, "second");
  p.addUint32(14, 20);
  EXPECT_STREQ(p.getCString(13, "none"), "first");
  EXPECT_EQ(p.getUint32(14, 0), 10u);
  int seen13 = 0;
  KVPacket::Iterator it = p.iterator();
  while (it.next())
    seen13 += it.name() == 13;
  EXPECT_EQ(seen13, 2);
}

// A lookup needs both the number and the type to match. Key 13 exists as a UINT32, so asking for a
// string under 13 gives the caller's default instead of an error.
TEST(KVIterator, LookupSkipsPairsOfAnotherType) {
  CnfDeclined p;
  p.addUint32(13, 5);
  p.addCString(14, "x");
  EXPECT_STREQ(p.getCString(13, "UNKNOWN"), "UNKNOWN");
  EXPECT_EQ(p.getUint32(14, 77), 77u);
  EXPECT_EQ(p.getUint32(13, 0), 5u);
}

// Unlike the lookups, which fall back to a default, a getter on the current pair throws when the
// type differs. Its message contains the whole key word, type byte included.
TEST(KVIterator, GetterOfTheWrongTypeIsRefused) {
  struct Case {
    const char* area;
    std::function<void(KVPacket::Iterator&)> get;
    const char* message;
  };
  const Case cases[] = {
      {"05 00 00 02 01 00 00 00", [](KVPacket::Iterator& i) { i.getCStr(); },
       "KVPacket::Iterator::getCStr() - current element (0x02000005) is not a CString"},
      {"05 00 00 01 00", [](KVPacket::Iterator& i) { i.getUInt32(); },
       "KVPacket::Iterator::getUInt32() - current element (0x01000005) is not a UINT32"},
      {"05 00 00 02 01 00 00 00", [](KVPacket::Iterator& i) { i.getUInt16(); },
       "KVPacket::Iterator::getUInt16() - current element (0x02000005) is not a UINT16"},
      {"05 00 00 03 01 00", [](KVPacket::Iterator& i) { i.getSNMEntry(); },
       "KVPacket::Iterator::getSNMEntry() - current element (0x03000005) is not a SNM_ENTRY"},
      {"05 00 00 03 01 00", [](KVPacket::Iterator& i) { i.getHWAddr(); },
       "KVPacket::Iterator::getHWAddr() - current element (0x03000005) is not a KVT_HWADDR"},
      {"05 00 00 05 01 02 03 04 05 06",
       [](KVPacket::Iterator& i) {
         unsigned n;
         const void* d;
         i.getBinary(n, d);
       },
       "KVPacket::Iterator::getBinary() - current element (0x05000005) is not a KVT_BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Area a(hex(c.area));
    KVPacket::Iterator it = a.it();
    // The iterator starts in front of the first pair, so one step is needed before a getter has a
    // current element.
    ASSERT_TRUE(it.next());
    EXPECT_EQ(messageOf([&] { c.get(it); }), c.message);
  }
}

TEST(KVIterator, AccessBeyondTheLastPairIsRefused) {
  Area a(hex("01 02"));
  KVPacket::Iterator it = a.it();
  ASSERT_TRUE(it.next()); // bytes remain, but not a whole key word
  EXPECT_EQ(messageOf([&] { it.name(); }),
            "KVPacket::Iterator::name() - try access to out of range element (m_size=2)");
  EXPECT_EQ(messageOf([&] { it.type(); }),
            "KVPacket::Iterator::type() - try access to out of range element (m_size=2)");
  // The message names type() because the getter looks at the type before it reads the value.
  EXPECT_EQ(messageOf([&] { it.getUInt32(); }),
            "KVPacket::Iterator::type() - try access to out of range element (m_size=2)");
}

// Getters read only what lies inside the area, even on an unverified one.
TEST(KVIterator, GetterOnACutValueIsRefused) {
  Area a(hex("05 00 00 02 01 02"));
  KVPacket::Iterator it = a.it();
  ASSERT_TRUE(it.next());
  // The key word is complete, so the type can be read. Only the value is cut, with 2 of its 4
  // bytes present, and the getter refuses it with the message the walk would give.
  EXPECT_EQ(it.type(), unsigned(KVPacket::KVT_UINT32));
  EXPECT_EQ(messageOf([&] { it.getUInt32(); }),
            "KVPacket::Iterator::nextPair() data for 0x02000005 (UINT32) less then 4 bytes 2");
  Area s(hex("01 00 00 01 61 62"));
  KVPacket::Iterator sit = s.it();
  ASSERT_TRUE(sit.next());
  EXPECT_EQ(messageOf([&] { sit.getCStr(); }),
            "KVPacket::Iterator::testCString() can't found end of CString for 0x01000001");
}

TEST(KVPacketAppend, GrowsPastItsReserveAndKeepsTheHeaderLength) {
  HelloDeclined p; // 64 bytes reserved
  const unsigned before = p.bufferSize();
  EXPECT_EQ(before, 8u);
  EXPECT_EQ(p.packetLength(), 8u);
  // Each pair takes 8 bytes, 4 for the key word and 4 for the value, so 50 of them lead to 408
  // bytes and far past the reserve. The length is compared after every append because the header
  // has to be right at each size, not just at the end.
  for (unsigned i = 0; i < 50; ++i) {
    p.addUint32(100 + i, i);
    ASSERT_EQ(p.packetLength(), p.bufferSize());
  }
  EXPECT_EQ(p.bufferSize(), 8u + 50 * 8);
  EXPECT_GE(p.capacity(), p.bufferSize());
  unsigned n = 0;
  // Made after the last append, since growing may move the buffer.
  KVPacket::Iterator it = p.iterator();
  while (it.next()) {
    // Keys and values are checked against the order of insertion, which also shows that growing
    // kept the earlier pairs.
    EXPECT_EQ(it.name(), 100 + n);
    EXPECT_EQ(it.getUInt32(), n);
    ++n;
  }
  EXPECT_EQ(n, 50u);
  EXPECT_NO_THROW(p.verifyPacket());
}

// The name adds 4 key bytes and 5 string bytes, which makes 33. The reset goes back to 24, the
// header and the fixed part, and fixed fields such as cnfId survive.
TEST(KVPacketAppend, ResetDropsEveryPairAndRewritesTheHeader) {
  DP::Packets::StrmInfo p;
  p.setCnfId(3);
  p.addCString(1, "name");
  p.resetKVData();
  EXPECT_EQ(p.bufferSize(), 24u);
  EXPECT_EQ(p.packetLength(), 24u);
  EXPECT_EQ(p.cnfId(), 3u);
  EXPECT_FALSE(p.iterator().next());
}

TEST(KVPacketAppend, KeyNumbersAreCutTo24BitsAndStringsEndAtTheirZero) {
  CnfDeclined p;
  p.addUint32(0xFF000001, 9); // a stray top byte must not change the value type
  // The length 5 is given so that the string really contains the inner zero. Were all five
  // characters written, the walk would end the value at that zero and take "cd" for the start of
  // another pair.
  p.addCString(2, std::string("ab\0cd", 5));
  KVPacket::Iterator it = p.iterator();
  ASSERT_TRUE(it.next());
  EXPECT_EQ(it.type(), unsigned(KVPacket::KVT_UINT32));
  // 0xFF000001 is cut to 0x000001 before the type byte is added, so the key reads back as 1 and
  // the type as UINT32.
  EXPECT_EQ(it.name(), 1u);
  ASSERT_TRUE(it.next());
  EXPECT_STREQ(it.getCStr(), "ab");
  EXPECT_FALSE(it.next());
  EXPECT_NO_THROW(p.verifyPacket());
}

} // namespace
