/*
 * Checks that the writer packs blocks into a data packet and that the reader takes them apart
 * again. A record is a 16-bit id and a 16-bit size, both little-endian, then the data; records
 * start right after the 24-byte packet header. Writer tests go from addBlock to closePacket and
 * compare the wire bytes or read the packet back through readAll. Reader tests build their packets
 * with packetOf, so cut input can be tried too. Both closePacket and packetOf hand over a packet
 * that the test must release.
 */
#include "DP/KVXBlocks.h"
#include "Exception/Exception.h"
#include "Log/LogCapture.h"
#include "PacketTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using DP::KVXBlocksReader;
using DP::KVXBlocksWriter;
using DP::Packets::P2PStrmData;
using DPTest::Bytes;
using DPTest::hex;

namespace {

struct Block {
  unsigned id;
  std::string bytes;
  bool operator==(const Block& o) const { return id == o.id && bytes == o.bytes; }
};

// Opening already lands on the first block, so the body runs before the first next(). The
// remainder is taken after the call that failed, since that value tells a clean end from a cut
// packet.
std::vector<Block> readAll(const P2PStrmData* p, int* endRemain = nullptr) {
  std::vector<Block> out;
  KVXBlocksReader r;
  for (bool ok = r.openDataPacket(p); ok; ok = r.next())
    out.push_back({r.id(), std::string(reinterpret_cast<const char*>(r.data()), r.size())});
  if (endRemain) *endRemain = r.remaining();
  return out;
}

// The wire must hold at least the 24 header bytes, because the payload size is an unsigned
// subtraction.
P2PStrmData* packetOf(const Bytes& wire) {
  // A received packet: header and body exactly as on the wire.
  auto* p = new P2PStrmData(static_cast<unsigned>(wire.size() - 24), nullptr);
  std::copy(wire.begin(), wire.end(), p->bytes());
  return p;
}

} // namespace

TEST(KVXBlocksWriter, WritesRecordsBackToBack) {
  KVXBlocksWriter w;
  EXPECT_EQ(0u, w.heldSize());
  w.addBlock(5, 3, "abc");
  w.addBlock(0x0102, 0, nullptr);
  w.addBlock(7, 2, "\x10\x20");
  // Each record costs 4 bytes plus its data, so the three make 17. With the 24-byte header that is
  // 41, the 0x29 that starts the expected packet.
  EXPECT_EQ(7u + 4u + 6u, w.heldSize());
  P2PStrmData* p = w.closePacket(true);
  EXPECT_EQ(hex("29 00 00 00 | 03 10 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 | 03 00 |"
                "00 00 00 00 | 05 00 03 00 61 62 63 | 02 01 00 00 | 07 00 02 00 10 20"),
            DPTest::bytesOf(*p));
  // A fresh, empty packet is open again.
  EXPECT_EQ(0u, w.heldSize());
  ASSERT_NE(nullptr, w.packet());
  EXPECT_EQ(24u, w.packet()->bufferSize());
  EXPECT_EQ(0u, w.blockCount());
  p->release();
}

TEST(KVXBlocksWriter, EmptyPacketClosesAtHeaderLength) {
  KVXBlocksWriter w;
  P2PStrmData* p = w.closePacket(false);
  EXPECT_EQ(hex("18 00 00 00 03 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
            DPTest::bytesOf(*p));
  EXPECT_EQ(nullptr, w.packet());
  EXPECT_TRUE(readAll(p).empty());
  p->release();
}

TEST(KVXBlocksWriter, GrowsOnlyPastTheReservedBytesAndBeforeWriting) {
  LogTest::ScopedCapture log(Log::WRN);
  KVXBlocksWriter w;
  const std::string a(996, 'a'), b(996, 'b'), c(10, 'c');
  w.addBlock(1, 996, a.data());
  w.addBlock(2, 996, b.data());
  // Two records of 4 + 996 bytes make 2000; the third needs 14 more, which gives the 2014 in the
  // log text.
  EXPECT_EQ(2000u, w.heldSize());
  EXPECT_TRUE(log->texts().empty()) << "2000 record bytes fit without growth";
  w.addBlock(3, 10, c.data());
  ASSERT_EQ(1u, log->texts().size());
  EXPECT_EQ("Grow BLOCKS packet to 2014 (block size is 10 bytes)", log->texts()[0]);
  // The used length always covers every byte written (AddressSanitizer
  // checks the writes themselves).
  EXPECT_EQ(24u + 2014u, w.packet()->bufferSize());
  P2PStrmData* p = w.closePacket(false);
  EXPECT_EQ((std::vector<Block>{{1, a}, {2, b}, {3, c}}), readAll(p));
  EXPECT_EQ(3u, p->blockCount());
  EXPECT_EQ(24u + 2014u, p->packetLength());
  p->release();
}

TEST(KVXBlocksWriter, SingleLargeBlockFormsItsOwnPacket) {
  KVXBlocksWriter w;
  const std::string big(3000, 'x');
  w.addBlock(9, 3000, big.data());
  P2PStrmData* p = w.closePacket(true);
  EXPECT_EQ((std::vector<Block>{{9, big}}), readAll(p));
  p->release();
}

TEST(KVXBlocksWriter, RefusesBlocksTheRecordCannotCarry) {
  KVXBlocksWriter w;
  std::vector<char> huge(0x10000);
  // The size field has 16 bits, so 0x10000 would be stored as 0. The refusal has to leave the
  // packet untouched, hence the held size of zero.
  EXPECT_THROW(w.addBlock(1, 0x10000, huge.data()), Exception);
  EXPECT_EQ(0u, w.heldSize());
}

// The final remainder is the bytes left minus what the next record needed. After a complete last
// record that is 0 - 4 = -4, which logs nothing. With the second data cut, 13 record bytes less 7
// leave 6, and 6 - 4 - 5 = -3; two stray bytes give 2 - 4 = -2. Blocks before the cut are still
// delivered.
TEST(KVXBlocksReader, WalksHandWrittenPackets) {
  struct Case {
    const char* name;
    const char* records; // after the 24-byte header
    std::vector<Block> blocks;
    int endRemain;
    const char* log; // PNC text, or empty
  };
  const Case cases[] = {
      {"two blocks",
       "01 00 03 00 61 62 63 | 02 00 05 00 31 32 33 34 35",
       {{1, "abc"}, {2, "12345"}},
       -4,
       ""},
      {"zero-length last block",
       "05 00 03 00 61 62 63 | 09 00 00 00",
       {{5, "abc"}, {9, ""}},
       -4,
       ""},
      {"only a zero-length block", "07 00 00 00", {{7, ""}}, -4, ""},
      {"two zero-length blocks", "07 00 00 00 08 00 00 00", {{7, ""}, {8, ""}}, -4, ""},
      {"no record", "", {}, -4, ""},
      {"cut inside second data",
       "01 00 03 00 61 62 63 | 02 00 05 00 31 32",
       {{1, "abc"}},
       -3,
       "Too small bytes (-3) remain in data packet"},
      {"stray bytes after a block",
       "01 00 01 00 61 | 02 00",
       {{1, "a"}},
       -2,
       "Too small bytes (-2) remain in data packet"},
      {"first block cut",
       "01 00 09 00 61 62",
       {},
       -7,
       "Too small bytes remain (-7 of 6) in data packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogTest::ScopedCapture log(Log::PNC);
    // The block count at bytes 18 and 19 stays zero even in the cases with records, so the walk
    // has to go by the packet length.
    Bytes body = hex(std::string("00 00 00 00 | 03 10 00 00 | 01 00 00 00 02 00 00 00 08 00 00 00 "
                                 "00 00 00 00 ") +
                     c.records);
    DP::putLE32(body.data(), static_cast<uint32_t>(body.size()));
    P2PStrmData* p = packetOf(body);
    int remain = 0;
    EXPECT_EQ(c.blocks, readAll(p, &remain));
    EXPECT_EQ(c.endRemain, remain);
    if (*c.log) {
      ASSERT_EQ(1u, log->texts().size());
      EXPECT_EQ(c.log, log->texts()[0]);
    } else {
      EXPECT_TRUE(log->texts().empty());
    }
    p->release();
  }
}

TEST(KVXBlocksReader, RoundTripsWhatTheWriterWrote) {
  KVXBlocksWriter w;
  std::vector<Block> expect;
  for (unsigned i = 0; i < 40; ++i) {
    // Sizes go 0, 7, 14 up to 49, then wrap to 6, and only the first block is empty. The 40
    // records take 960 + 160 = 1120 bytes, which fits without growth.
    std::string bytes(i * 7 % 50, static_cast<char>('A' + i % 26));
    w.addBlock(i * 3, static_cast<unsigned>(bytes.size()), bytes.data());
    expect.push_back({i * 3, bytes});
  }
  P2PStrmData* p = w.closePacket(false);
  int remain = 0;
  EXPECT_EQ(expect, readAll(p, &remain));
  EXPECT_EQ(-4, remain);
  EXPECT_EQ(40u, p->blockCount());
  p->release();
}
