/*
 * Checks which blocks an encoder picks from successive images, in what order and with which
 * version it hands them out, and how it describes the stream. putImage compares blocks with the
 * stored picture, codes the changed ones and queues them; getBlock takes them out until it returns
 * false. In light mode nothing is queued, and the caller walks the changed blocks and codes them.
 * Tests that depend on what counts as a change hold a CompareMode object. Between images they
 * drain the queue, since blocks still waiting would mix with the next result.
 */
#include "BlockCompare.h"
#include "CodecTestSupport.h"
#include "Exception/Exception.h"
#include "Rect.h"
#include "ScreenEncoderImpl.h"
#include "StreamInfo.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kvx;
using kvxtest::CompareMode;
using testsupport::rgb;
using testsupport::Screen;

namespace {

// Empties the queue as a side effect and drops the coded bytes. Many tests call it just for that,
// so that the next image starts with nothing waiting.
std::vector<int> drainIds(ScreenEncoder& enc) {
  std::vector<int> ids;
  int id;
  std::vector<uint8_t> data;
  while (enc.getBlock(id, data))
    ids.push_back(id);
  return ids;
}

// The ids come in index order, so a comparison with drained ids checks the queue order as well as
// the set.
std::vector<int> range(int n, int version = 0) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i)
    v.push_back(blockId(static_cast<uint64_t>(version), i));
  return v;
}

} // namespace

// Rects that touch keep a zero-width intersection with its position and height, while disjoint
// ones give the empty rect. An empty operand must not stretch a union: counting {3, 4, 0, 7} with
// {1, 1, 2, 2} would give {1, 1, 2, 10}. The union is checked in both orders.
TEST(Rect, IntersectionAndUnion) {
  struct Case {
    Rect a, b, both, either;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, {0, 0, 15, 15}},
      {{0, 0, 10, 10}, {20, 0, 5, 5}, {}, {0, 0, 25, 10}},
      {{0, 0, 10, 10}, {10, 2, 5, 5}, {10, 2, 0, 5}, {0, 0, 15, 10}}, // touching: zero width
      {{3, 4, 0, 7}, {1, 1, 2, 2}, {}, {1, 1, 2, 2}},                 // empty does not count
      {{-5, -5, 10, 10}, {0, 0, 2, 2}, {0, 0, 2, 2}, {-5, -5, 10, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a & c.b, c.both);
    EXPECT_EQ(c.a | c.b, c.either);
    EXPECT_EQ(c.b | c.a, c.either);
  }
}

TEST(StreamInfo, MetaRecordBytes) {
  auto enc = createScreenEncoder();
  enc->setLightMode();
  enc->setResolution(1366, 768);
  enc->enableLossyCodec(false, 0);
  std::vector<uint8_t> meta;
  enc->getInfoBlock(meta);
  EXPECT_EQ(meta, (std::vector<uint8_t>{0, 0, 0x00, 0x01, 1, 0, 0x56, 0x05, 2, 0, 0x00, 0x03,
                                        3, 0, 32,   0,    4, 0, 0xFF, 0xFF, 5, 0, 5,    0}));
  enc->enableLossyCodec(true, 0);
  enc->getInfoBlock(meta);
  // The quality record is the fifth, so it starts at byte 16 and its value is in bytes 18 and 19.
  // Quality 0 with lossy coding on is sent as 3.
  EXPECT_EQ(meta[18], 3);
  EXPECT_EQ(meta[19], 0);
}

// 1366 / 32 rounds up to 43 columns, the last one 1366 - 1344 = 22 pixels wide, and 768 / 32 is 24
// rows. Index 1031 is 23 x 43 + 42, the bottom right block. Versions keep 16 bits, so 70000
// becomes 4464.
TEST(StreamInfo, GridOf1366x768) {
  auto enc = createScreenEncoder();
  enc->setLightMode();
  enc->setResolution(1366, 768);
  EXPECT_EQ(enc->calcBlocksCount(), 43 * 24);
  StreamInfo si;
  si.width = 1366;
  si.height = 768;
  si.blockSize = 32;
  EXPECT_EQ(si.blockRect(42), Rect(1344, 0, 22, 32));
  EXPECT_EQ(si.blockRect(43), Rect(0, 32, 32, 32));
  EXPECT_EQ(si.blockRect(1031), Rect(1344, 736, 22, 32));
  EXPECT_EQ(blockVersionFromId(blockId(70000, 5)), 70000u % 65536);
}

// Quality 0 selects the default of 3 and other values are held to 1 to 10. With lossy coding off
// the number given is ignored and 0xFFFF is sent.
TEST(ScreenEncoder, LossyQualitySettings) {
  struct Case {
    bool on;
    int q, meta;
  };
  for (Case c : {Case{true, 0, 3}, Case{true, 15, 10}, Case{true, -2, 1}, Case{true, 7, 7},
                 Case{false, 5, 0xFFFF}}) {
    auto enc = createScreenEncoder();
    enc->setResolution(64, 64);
    enc->enableLossyCodec(c.on, c.q);
    std::vector<uint8_t> meta;
    enc->getInfoBlock(meta);
    EXPECT_EQ(meta[18] | meta[19] << 8, c.meta) << c.q;
  }
}

TEST(ScreenEncoder, RefusesGeometryItCannotCode) {
  auto enc = createScreenEncoder();
  EXPECT_THROW(enc->setResolution(-1, 10), Exception);
  EXPECT_THROW(enc->setResolution(70000, 10), Exception);
  EXPECT_THROW(enc->setBlockSize(0), Exception);
  EXPECT_THROW(enc->setBlockSize(81), Exception);
  EXPECT_THROW(enc->setBitsPerChannel(4), Exception);
  EXPECT_THROW(enc->setBitsPerChannel(9), Exception);
  auto light = createScreenEncoder();
  light->setLightMode(); // no slots to allocate
  light->setResolution(2048, 1200);
  EXPECT_THROW(light->setBlockSize(4), Exception); // 512 x 300 blocks
  // The refused block size must not stick: the count still follows from blocks of 32, with 1200 /
  // 32 = 37.5 rounded up to 38 rows.
  EXPECT_EQ(light->calcBlocksCount(), 64 * 38);
  EXPECT_NO_THROW(light->setBlockSize(80));
  auto big = createScreenEncoder();
  EXPECT_THROW(big->setResolution(65535, 65535), Exception);  // above the screen-size cap
  EXPECT_THROW(big->putImage(nullptr, 0, Rect()), Exception); // no resolution yet
}

// 100 x 70 pixels round up to 4 x 3 = 12 blocks. There is no earlier picture to compare with, so
// all of them go out.
TEST(ScreenEncoder, FirstImageQueuesEveryBlockWithVersionZero) {
  auto enc = createScreenEncoder();
  enc->setResolution(100, 70);
  Screen s(100, 70); // all transparent: still every block
  enc->putImage(s.bytes(), s.stride(), Rect());
  EXPECT_EQ(drainIds(*enc), range(12));
  EXPECT_EQ(enc->getScreenVersion(), 0u);
}

TEST(ScreenEncoder, IdenticalImageQueuesNothing) {
  CompareMode mode(1);
  auto enc = createScreenEncoder();
  enc->setResolution(100, 70);
  Screen s = testsupport::desktop(100, 70, 1);
  enc->putImage(s.bytes(), s.stride(), Rect());
  drainIds(*enc);
  // Comparing finds no change, and then the version must not advance either.
  enc->putImage(s.bytes(), s.stride(), Rect());
  EXPECT_TRUE(drainIds(*enc).empty());
  EXPECT_EQ(enc->getScreenVersion(), 0u);
}

TEST(ScreenEncoder, BlockChangedTwiceGoesOnceWithTheSecondVersionInItsFirstPlace) {
  CompareMode mode(1);
  auto enc = createScreenEncoder();
  enc->setResolution(96, 32);
  Screen s(96, 32, rgb(10, 10, 10));
  enc->putImage(s.bytes(), s.stride(), Rect());
  drainIds(*enc);
  // This change stays in the queue on purpose, so the next image meets a block that is already
  // waiting.
  testsupport::fillRect(s, 40, 0, 4, 4, rgb(200, 0, 0)); // block 1
  enc->putImage(s.bytes(), s.stride(), Rect());
  testsupport::fillRect(s, 0, 0, 4, 4, rgb(0, 200, 0));  // block 0
  testsupport::fillRect(s, 40, 0, 4, 4, rgb(0, 0, 200)); // block 1 again
  enc->putImage(s.bytes(), s.stride(), Rect());
  int id;
  std::vector<uint8_t> data;
  ASSERT_TRUE(enc->getBlock(id, data));
  // Block 1 was queued by the second image and keeps that place, ahead of block 0, but its id now
  // carries version 2 from the third image.
  EXPECT_EQ(id, blockId(2, 1));
  // Its bytes are the second coding: it decodes to the blue square.
  kvxtest::Receiver rx(*enc);
  Rect r;
  rx.dec->putBlock(id, data, r);
  ASSERT_TRUE(enc->getBlock(id, data));
  EXPECT_EQ(id, blockId(2, 0));
  EXPECT_FALSE(enc->getBlock(id, data));
  // The receiver gets version 2 as its first block, so it holds the pixels back until this frame
  // end. Blue 200 is 0xC8.
  rx.dec->putBlock(0, nullptr, 0, r);
  EXPECT_EQ(rx.screen().at(41, 1), 0xFF0000C8u);
}

TEST(ScreenEncoder, ExaminesThisAndThePreviousRect) {
  CompareMode mode(1);
  auto enc = createScreenEncoder();
  enc->setResolution(128, 128);
  Screen s(128, 128, rgb(1, 2, 3));
  enc->putImage(s.bytes(), s.stride(), Rect());
  drainIds(*enc);
  enc->putImage(s.bytes(), s.stride(), Rect(0, 0, 10, 10)); // examines all, changes none
  EXPECT_TRUE(drainIds(*enc).empty());
  // Three blocks change at once, but only block 0 lies in the rects of this image and the one
  // before. The other two changes stay unnoticed until a later rect reaches them, which is how the
  // test sees the area examined.
  testsupport::fillRect(s, 0, 0, 2, 2, 0xFFFFFFFFu);     // block 0
  testsupport::fillRect(s, 100, 0, 2, 2, 0xFFFFFFFFu);   // block 3
  testsupport::fillRect(s, 100, 100, 2, 2, 0xFFFFFFFFu); // block 15
  enc->putImage(s.bytes(), s.stride(), Rect(0, 0, 10, 10));
  EXPECT_EQ(drainIds(*enc), (std::vector<int>{blockId(1, 0)}));
  // (0, 0, 10, 10) united with (100, 0, 10, 10): the first block row.
  enc->putImage(s.bytes(), s.stride(), Rect(100, 0, 10, 10));
  EXPECT_EQ(drainIds(*enc), (std::vector<int>{blockId(2, 3)}));
  // An empty rect examines the whole screen.
  enc->putImage(s.bytes(), s.stride(), Rect(0, 0, 0, 0));
  EXPECT_EQ(drainIds(*enc), (std::vector<int>{blockId(3, 15)}));
  // A rect reaching outside the screen is cut to it.
  testsupport::fillRect(s, 127, 127, 1, 1, 0xFF000000u);
  // Only (120, 120) to (127, 127) is on the screen, which is block 15. Without the cut the block
  // indexes would run past the 4 x 4 grid.
  enc->putImage(s.bytes(), s.stride(), Rect(120, 120, 500, 500));
  EXPECT_EQ(drainIds(*enc), (std::vector<int>{blockId(4, 15)}));
}

// While blocks are waiting the call adds nothing, so exactly the four from the image come out. On
// an empty queue it adds block 0 and leaves the version at 0.
TEST(ScreenEncoder, InvalidateOneBlockOnlyOnAnEmptyQueue) {
  auto enc = createScreenEncoder();
  enc->setResolution(64, 64);
  Screen s(64, 64, rgb(5, 5, 5));
  enc->putImage(s.bytes(), s.stride(), Rect());
  enc->invalidateOneBlock();
  EXPECT_EQ(drainIds(*enc), range(4));
  enc->invalidateOneBlock();
  EXPECT_EQ(drainIds(*enc), range(1));
}

TEST(ScreenEncoder, BitsPerChannelEmptiesTheQueueRestartQueuesAll) {
  CompareMode mode(1);
  auto enc = createScreenEncoder();
  enc->setResolution(64, 64);
  Screen s(64, 64, rgb(5, 5, 5));
  enc->putImage(s.bytes(), s.stride(), Rect());
  // Blocks coded with the old bit depth do not fit the new stream description, so they are dropped
  // and not sent.
  enc->setBitsPerChannel(6);
  EXPECT_TRUE(drainIds(*enc).empty());
  testsupport::fillRect(s, 40, 40, 1, 1, rgb(99, 99, 99));
  enc->putImage(s.bytes(), s.stride(), Rect());
  // The image with the changed pixel takes version 1. The restart then queues all four blocks
  // under that version and does not raise it further.
  enc->restartStream();
  EXPECT_EQ(drainIds(*enc), range(4, 1));
}

TEST(ScreenEncoder, FindChangedRegionUnitesFullSquaresCutAtTheScreen) {
  CompareMode mode(1);
  auto enc = createScreenEncoder();
  enc->setResolution(100, 70);
  Screen s(100, 70, rgb(5, 5, 5));
  enc->putImage(s.bytes(), s.stride(), Rect());
  // The rect starts non-empty to show that a search without a find overwrites it with the empty
  // rect.
  Rect r(1, 1, 1, 1);
  EXPECT_EQ(enc->findChangedRegion(s.bytes(), s.stride(), &r), 0);
  EXPECT_EQ(r, Rect());
  testsupport::fillRect(s, 99, 69, 1, 1, rgb(0, 0, 0));
  testsupport::fillRect(s, 33, 0, 1, 1, rgb(0, 0, 0));
  EXPECT_EQ(enc->findChangedRegion(s.bytes(), s.stride(), &r), 2);
  // Pixel (33, 0) is in the block starting at x = 32 and (99, 69) in the last block, which is cut
  // to 4 x 6 pixels. Their union runs from (32, 0) to (100, 70).
  EXPECT_EQ(r, Rect(32, 0, 68, 70));
  EXPECT_TRUE(drainIds(*enc).size() == 12u); // nothing coded by the search
}

// The grid is 2 x 2, and only block 3 holds opaque pixels. The transparent blocks are not
// reported, unlike the first image in normal mode, which queues even those.
TEST(ScreenEncoder, LightModeWalksChangedBlocksAndCodesThemForTheCaller) {
  CompareMode mode(1);
  auto enc = createScreenEncoder();
  enc->setLightMode();
  enc->setResolution(64, 40);
  Screen s(64, 40);
  testsupport::fillRect(s, 35, 35, 3, 3, rgb(7, 7, 7)); // block 3 only
  ScreenEncoder::ImageInfo info;
  info.pixels = s.bytes();
  info.stride = s.stride();
  info.end = enc->calcBlocksCount();
  std::vector<int> walked;
  std::vector<uint8_t> coded;
  while (enc->nextChangedBlock(info)) {
    walked.push_back(info.current);
    enc->encodeBlock(info.current, coded);
    EXPECT_FALSE(coded.empty());
  }
  EXPECT_EQ(walked, std::vector<int>{3});
  // A finished walk keeps returning false, and getBlock below finds nothing because the coded
  // bytes went straight to the caller.
  EXPECT_FALSE(enc->nextChangedBlock(info));
  int id;
  EXPECT_FALSE(enc->getBlock(id, coded));
}

// Entry m - 1 of changed is the expected answer of mode m.
struct CompareCase {
  const char* name;
  uint32_t stored, now;
  bool changed[5]; // modes 1..5
};

// Mode 1 sees any colour difference, even under transparent pixels, but no mode reacts to a mere
// alpha value. For the opaque steps, mode 2 first reacts at 32, mode 3 at 16 and mode 4 at 8. Mode
// 5 compares the top five bits, so 7 to 8 counts though the distance is 1.
TEST(BlockCompare, ModesTable) {
  const CompareCase cases[] = {
      {"same", 0xFF102030u, 0xFF102030u, {false, false, false, false, false}},
      {"alpha value only", 0xFF102030u, 0x80102030u, {false, false, false, false, false}},
      {"both transparent, colour differs",
       0x00102030u,
       0x00FFFFFFu,
       {true, false, false, false, false}},
      {"one transparent", 0x00102030u, 0xFF102030u, {true, true, true, true, true}},
      {"blue +1 in the same 8-step", 0xFF102030u, 0xFF102031u, {true, false, false, false, false}},
      {"blue +8", 0xFF102030u, 0xFF102038u, {true, false, false, true, true}},
      {"green +16", 0xFF102030u, 0xFF103030u, {true, false, true, true, true}},
      {"red -32", 0xFF302030u, 0xFF102030u, {true, true, true, true, true}},
      {"blue 7 to 8 (top bits differ, distance 1)",
       0xFF000007u,
       0xFF000008u,
       {true, false, false, false, true}},
  };
  for (const CompareCase& c : cases) {
    Screen a(3, 2, 0xFF000000u), b(3, 2, 0xFF000000u);
    // The differing pixel is the last of the last row, so a comparison that stops a column or a
    // row early fails.
    a.at(2, 1) = c.stored;
    b.at(2, 1) = c.now;
    for (int m = 1; m <= 5; ++m)
      EXPECT_EQ(isBlockChanged(b.bytes(), b.stride(), a.bytes(), a.stride(), 3, 2, m),
                c.changed[m - 1])
          << c.name << " mode " << m;
  }
  // Mode 6 is the dynamic one and uses the current type plus one. Modes outside the known range,
  // here 0 and 9, fall back to mode 5.
  EXPECT_EQ(effectiveCompareMode(6, 2), 3);
  EXPECT_EQ(effectiveCompareMode(6, 3), 4);
  EXPECT_EQ(effectiveCompareMode(6, 4), 5);
  EXPECT_EQ(effectiveCompareMode(0, 2), 5);
  EXPECT_EQ(effectiveCompareMode(9, 2), 5);
}

// The dynamic compare type on an injected clock.
TEST(ScreenEncoder, DynamicCompareFollowsTheBalanceAndTheTimers) {
  CompareMode mode(6);
  ScreenEncoderImpl enc;
  uint64_t now = 1000;
  // The encoder reads the time from this variable, so the test moves the clock simply by adding to
  // it, with no waiting.
  enc.setClock([&now]() { return now; });
  enc.setResolution(256, 128);
  enc.setBitsPerChannel(8); // lossless noise of 8 bits: far more output than the drain
  enc.enableLossyCodec(false, 0);
  std::vector<int> types;
  // Image i is put at t = 1000 + 500 x i. Each has its own noise seed, so every one brings a flood
  // of changed blocks.
  for (int i = 0; i <= 22; ++i, now += 500) {
    Screen s = testsupport::photoScreen(256, 128, static_cast<uint64_t>(i), 60);
    enc.putImage(s.bytes(), s.stride(), Rect());
    drainIds(enc);
    types.push_back(enc.dynamicType());
    EXPECT_EQ(KVXC_BCMType.load(), enc.dynamicType());
  }
  // First image: type 4; large output: type 2; the image after 5 s of the
  // five-second stamp: 3; after 10 s: 4.
  std::vector<int> want(23, 2);
  want[0] = 4;
  want[11] = 3; // t = 6500
  want[21] = 4; // t = 11500
  EXPECT_EQ(types, want);

  // Type 2 compares as mode 3: a change of 8 is not seen.
  now += 40;
  Screen last = testsupport::photoScreen(256, 128, 22, 60);
  Screen nudged = last;
  // Seed 22 repeats the last image put, so the blue step is the only difference. Values from 0xF0
  // up stay as they are, which keeps the sum within the byte and out of green.
  for (auto& p : nudged.px)
    p = (p & 0xFFFFFF00u) | ((p & 0xFF) < 0xF0 ? (p & 0xFF) + 8 : (p & 0xFF));
  enc.putImage(nudged.bytes(), nudged.stride(), Rect());
  ASSERT_EQ(enc.dynamicType(), 2);
  EXPECT_EQ(enc.queued(), 0);

  // A long pause: the balance falls to its floor; the five-bit compare
  // (mode 5) then sees the same change.
  now += 200000;
  // The same image can still be found changed because the unseen difference was never taken into
  // the stored picture. Type 4 compares as mode 5, and adding 8 always changes the top five bits.
  enc.putImage(nudged.bytes(), nudged.stride(), Rect());
  EXPECT_EQ(enc.dynamicType(), 4);
  EXPECT_EQ(KVXC_BWBalance.load(), -60000);
  EXPECT_GT(enc.queued(), 0);
}

TEST(ScreenEncoder, ABlockThatDoesNotFitFailsLoudly) {
  ScreenEncoderImpl enc;
  enc.setResolution(64, 64);
  // Noise cannot be coded into 16 bytes, so every attempt under this limit has to throw, with
  // neither a queue entry nor partial output left behind.
  enc.setCodingCapacity(16);
  Screen s = testsupport::photoScreen(64, 64, 3, 20);
  EXPECT_THROW(enc.putImage(s.bytes(), s.stride(), Rect()), Exception);
  EXPECT_EQ(enc.queued(), 0);
  std::vector<uint8_t> out;
  EXPECT_THROW(enc.encodeBlock(0, out), Exception);
  EXPECT_TRUE(out.empty());
  // Zero lifts the test limit. The length checked at the end is above 16, which shows that the
  // limit caused the earlier failures.
  enc.setCodingCapacity(0);
  EXPECT_NO_THROW(enc.encodeBlock(0, out));
  EXPECT_GT(enc.codedLength(0), 16);
}
