// The VP8 payload descriptor and packetiser, bytes written by hand from
// RFC 7741 section 4.2 and RFC 6386 section 9.1 (frame tag, start code,
// sizes), and the fuzz seeds of the payload and assembler targets.

#include "MediaLayer/Vp8Rtp.h"
#include "fuzz/VideoRtpFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace vxmedia;

// Each row is parsed and its fields are compared. The descriptor is then written again and must
// give the same bytes, so an accepted row tests the reader and the writer together.
TEST(Vp8RtpPayload, ReadsDescriptors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    // Index of the first byte after the descriptor. It is therefore also the descriptor's length,
    // which the write-back below must return.
    size_t offset;
    // -1 means the field is absent from the packet. It differs from 0, which is a valid value for
    // each of them.
    int pictureId, tl0, tid, keyIdx;
    bool start, nonRef;
    uint8_t partition;
  };
  // In "all fields", 0x90 sets X and S, and 0xf0 sets I, L, T and K. 0xff 0xff is the M bit plus
  // picture id 0x7fff, and 0x07 is TL0PICIDX. 0xa3 is 10 1 00011: TID 2, the Y bit, KEYIDX 3. No
  // column holds Y, so only the write-back checks it. In the 15-bit row, 0x81 0x02 without the M
  // bit gives 0x102.
  const std::vector<Case> cases = {
      {"no extension", {0x10, 0xaa}, true, 1, -1, -1, -1, -1, true, false, 0},
      {"continuation, partition 3", {0x03, 0xaa}, true, 1, -1, -1, -1, -1, false, false, 3},
      {"non-reference", {0x20, 0xaa}, true, 1, -1, -1, -1, -1, false, true, 0},
      {"7-bit picture id", {0x90, 0x80, 0x05, 0xaa}, true, 3, 5, -1, -1, -1, true, false, 0},
      {"15-bit picture id",
       {0x90, 0x80, 0x81, 0x02, 0xaa},
       true,
       4,
       0x102,
       -1,
       -1,
       -1,
       true,
       false,
       0},
      {"all fields",
       {0x90, 0xf0, 0xff, 0xff, 0x07, 0xa3, 0xaa},
       true,
       6,
       0x7fff,
       7,
       2,
       3,
       true,
       false,
       0},
      {"K without T", {0x80, 0x10, 0x1f, 0xaa}, true, 3, -1, -1, -1, 31, false, false, 0},
      {"empty", {}, false, 0, 0, 0, 0, 0, false, false, 0},
      {"descriptor only", {0x10}, false, 0, 0, 0, 0, 0, false, false, 0},
      {"X without its byte", {0x80}, false, 0, 0, 0, 0, 0, false, false, 0},
      {"I without picture id", {0x80, 0x80}, false, 0, 0, 0, 0, 0, false, false, 0},
      {"M without second byte", {0x80, 0x80, 0x80}, false, 0, 0, 0, 0, 0, false, false, 0},
      {"L without TL0PICIDX", {0x80, 0x40}, false, 0, 0, 0, 0, 0, false, false, 0},
      {"T without TID", {0x80, 0x20}, false, 0, 0, 0, 0, 0, false, false, 0},
      {"extension and no data", {0x90, 0x80, 0x81, 0x02}, false, 0, 0, 0, 0, 0, false, false, 0},
  };
  for (const auto& c : cases) {
    Vp8Descriptor d;
    // No row expects 99, so a parser that succeeds without setting the offset fails the
    // comparison.
    size_t offset = 99;
    ASSERT_EQ(c.ok, ParseVp8Descriptor(c.bytes.data(), c.bytes.size(), &d, &offset)) << c.name;
    // The field values of rejected rows are only fillers and are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(c.offset, offset) << c.name;
    EXPECT_EQ(c.pictureId, d.pictureId) << c.name;
    EXPECT_EQ(c.tl0, d.tl0PicIdx) << c.name;
    EXPECT_EQ(c.tid, d.temporalId) << c.name;
    EXPECT_EQ(c.keyIdx, d.keyIdx) << c.name;
    EXPECT_EQ(c.start, d.startOfPartition) << c.name;
    EXPECT_EQ(c.nonRef, d.nonReference) << c.name;
    EXPECT_EQ(c.partition, d.partitionId) << c.name;
    // What is read is written back the same.
    uint8_t again[kVp8MaxDescriptorSize];
    // This also fixes the width of the picture id: 5 has to go back into one byte, while 0x102
    // needs two.
    ASSERT_EQ(offset, WriteVp8Descriptor(d, again)) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + static_cast<long>(offset)),
              std::vector<uint8_t>(again, again + offset))
        << c.name;
  }
}

TEST(Vp8RtpPayload, WritesFifteenBitPictureIds) {
  Vp8Descriptor d;
  d.startOfPartition = true;
  d.pictureId = 0x1234;
  uint8_t out[kVp8MaxDescriptorSize];
  // One flags byte, one extension byte and two bytes of picture id. 0x1234 is sent as 0x92 0x34
  // because the M bit, 0x80, is added to the high byte 0x12.
  ASSERT_EQ(4u, WriteVp8Descriptor(d, out));
  EXPECT_EQ((std::vector<uint8_t>{0x90, 0x80, 0x92, 0x34}), std::vector<uint8_t>(out, out + 4));
  d = Vp8Descriptor();
  // With no optional field set there is no extension byte, so a single zero byte remains.
  EXPECT_EQ(1u, WriteVp8Descriptor(d, out));
  EXPECT_EQ(0x00, out[0]);
}

// A key frame's first bytes: frame tag (bit 0 clear: key frame; show
// frame set), start code, 14-bit width and height with scaling bits.
std::vector<uint8_t> keyFrameData(uint16_t widthField, uint16_t heightField) {
  return {0x50,
          0x02,
          0x00,
          0x9d,
          0x01,
          0x2a,
          static_cast<uint8_t>(widthField),
          static_cast<uint8_t>(widthField >> 8),
          static_cast<uint8_t>(heightField),
          static_cast<uint8_t>(heightField >> 8),
          0x00,
          0x11};
}

TEST(Vp8RtpPayload, KeyFrameNeedsStartOfPartitionZeroAndTheFrameTag) {
  Vp8Descriptor start;
  start.startOfPartition = true;
  // 0xc280 has both scaling bits set above the 14-bit width 0x0280, which is 640. The height
  // 0x01e0 has none set.
  const auto key = keyFrameData(0xc280, 0x01e0);
  int w = 0, h = 0;
  ASSERT_TRUE(Vp8KeyFrameSize(key.data(), key.size(), &w, &h));
  EXPECT_EQ(640, w); // scaling bits dropped
  EXPECT_EQ(480, h);
  EXPECT_TRUE(Vp8StartsKeyFrame(start, key.data(), key.size()));

  struct Case {
    const char* name;
    bool s;
    uint8_t partition;
    uint8_t tag0;
    // The length told to the check, not that of the buffer. With 9, the header lacks the high byte
    // of the height, its tenth byte.
    size_t size;
  };
  // Each one fails on one condition only.
  const std::vector<Case> cases = {
      {"continuation packet holding the start code", false, 0, 0x50, key.size()},
      {"start of partition 1", true, 1, 0x50, key.size()},
      {"inter frame tag", true, 0, 0x51, key.size()},
      {"sizes cut off", true, 0, 0x50, 9},
  };
  for (const auto& c : cases) {
    Vp8Descriptor d;
    d.startOfPartition = c.s;
    d.partitionId = c.partition;
    auto data = key;
    // Rows about another condition write 0x50 again, which leaves the good key frame as it was.
    data[0] = c.tag0;
    EXPECT_FALSE(Vp8StartsKeyFrame(d, data.data(), c.size)) << c.name;
  }
  auto noCode = key;
  // Index 4 is the middle byte of the start code, after the three-byte frame tag and 0x9d.
  noCode[4] = 0x02;
  EXPECT_FALSE(Vp8StartsKeyFrame(start, noCode.data(), noCode.size()));
}

TEST(Vp8RtpPayload, PacketiserSplitsEvenlyWithinTheLimit) {
  struct Case {
    size_t frame, maxPayload, packets;
  };
  // The descriptor takes 4 bytes here, so a limit of 1188 leaves 1184 for data: 1184 bytes fit in
  // one packet and 1185 need two. A limit of 5 leaves one byte a packet, and a limit of 4 leaves
  // none, so nothing is sent.
  const std::vector<Case> cases = {
      {1, 1188, 1},     {1184, 1188, 1}, {1185, 1188, 2}, {2400, 1188, 3},
      {10000, 1188, 9}, {5, 5, 5},       {0, 1188, 0},    {10, 4, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> frame(c.frame);
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] = static_cast<uint8_t>(i * 7);
    Vp8Descriptor d;
    // An id above 127 takes the two-byte form, and the packet counts above depend on that length.
    d.pictureId = 0x7ffe;
    Vp8Packetizer p(frame.data(), frame.size(), d, c.maxPayload);
    ASSERT_EQ(c.packets, p.packets()) << c.frame << "/" << c.maxPayload;
    std::vector<uint8_t> joined, out(c.maxPayload);
    size_t smallest = SIZE_MAX, largest = 0;
    for (size_t i = 0; i < c.packets; ++i) {
      const size_t n = p.Next(out.data());
      ASSERT_LE(n, c.maxPayload);
      Vp8Descriptor r;
      size_t offset = 0;
      ASSERT_TRUE(ParseVp8Descriptor(out.data(), n, &r, &offset));
      // The descriptor passed in leaves the start flag clear, so the packetiser has to set it on
      // the first packet itself.
      EXPECT_EQ(i == 0, r.startOfPartition);
      EXPECT_EQ(0, r.partitionId);
      EXPECT_EQ(0x7ffe, r.pictureId);
      joined.insert(joined.end(), out.begin() + static_cast<long>(offset),
                    out.begin() + static_cast<long>(n));
      smallest = std::min(smallest, n);
      largest = std::max(largest, n);
    }
    EXPECT_TRUE(p.done());
    // Calling on after the end is allowed and returns 0. For the rows with no packets this is the
    // first call.
    EXPECT_EQ(0u, p.Next(out.data()));
    // The row with limit 4 has a frame but no packets, so the joined bytes could not equal it.
    if (c.packets) {
      EXPECT_EQ(frame, joined);
      // For example, 1185 bytes must be split into 592 and 593, not 1184 and 1.
      EXPECT_LE(largest - smallest, 1u);
    }
  }
}

TEST(Vp8RtpPayload, FuzzSeeds) {
  for (const char* corpus : {"vp8_payload", "video_assembler", "video_feedback"}) {
    auto files = testsupport::fuzzCorpus(corpus);
    // Without a minimum, an empty corpus would pass because the loop below would not run.
    EXPECT_GE(files.size(), 6u) << corpus;
    for (auto& f : files) {
      const auto* d = reinterpret_cast<const uint8_t*>(f.second.data());
      // Any name other than the first two goes to the feedback target, so a new corpus in the list
      // needs its own branch here.
      const bool ok = std::string(corpus) == "vp8_payload"
                          ? vxfuzz::vp8PayloadFuzzOne(d, f.second.size())
                      : std::string(corpus) == "video_assembler"
                          ? vxfuzz::videoAssemblerFuzzOne(d, f.second.size())
                          : vxfuzz::videoFeedbackFuzzOne(d, f.second.size());
      EXPECT_TRUE(ok) << corpus << "/" << f.first;
    }
  }
}

} // namespace
