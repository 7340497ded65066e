/*
 * Feeds a screen decoder hand-built stream descriptions and small coded blocks, then checks the
 * pixels, the reported rects and the version numbers. The description bytes go to init first,
 * since they set the block grid that later ids index. Blocks of one lossless colour then go to
 * putBlock, and a call with id 0, no data and length 0 ends the frame. Pixels of a newer version
 * reach the screen buffer at such a call, so the tests make it before they look at them.
 */
#include "CodecTestSupport.h"
#include "Exception/Exception.h"
#include "Hybrid.h"
#include "ScreenDecoderImpl.h"
#include "StreamInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvx;
using testsupport::rgb;
using testsupport::Screen;

namespace {

// Writes each pair as a four-byte record: the tag, a zero, then the value with its low byte first.
// The pair {1, 1366} becomes 1, 0, 0x56, 0x05. The zero is the number of further values in the
// record, and a value keeps its low 16 bits only.
std::vector<uint8_t> meta(std::vector<std::pair<int, int>> records) {
  std::vector<uint8_t> m;
  for (auto& r : records) {
    m.push_back(static_cast<uint8_t>(r.first));
    m.push_back(0);
    m.push_back(static_cast<uint8_t>(r.second));
    m.push_back(static_cast<uint8_t>(r.second >> 8));
  }
  return m;
}

// Six records of four bytes give the 24 bytes that some tests pass as a literal length. Quality
// 0xFFFF means lossy coding is off, which matches what solid() produces.
std::vector<uint8_t> stream(int w, int h, int s = 32, int bits = 8, int quality = 0xFFFF) {
  return meta({{0, 0x100}, {1, w}, {2, h}, {3, s}, {4, quality}, {5, bits}});
}

// A coded block of w x h pixels of one colour (lossless, 8 bits).
std::vector<uint8_t> solid(int w, int h, uint32_t colour) {
  Screen s(w, h, colour);
  std::vector<uint8_t> out(static_cast<size_t>(w * h * 32));
  int n = encodeHybrid(s.bytes(), w, h, out.data(), static_cast<int>(out.size()), 8, -1);
  out.resize(static_cast<size_t>(n));
  return out;
}

// With the default 96 x 64 size and blocks of 32 the grid is 3 x 2, so indexes 0 to 5 are valid
// and index 4 starts at (32, 32). The member rects is filled by screen(), so it describes the
// latest call of it and must be read afterwards.
struct Fixture {
  explicit Fixture(int w = 96, int h = 64) : dec(std::make_unique<ScreenDecoderImpl>()) {
    dec->init(stream(w, h));
  }
  Screen screen() { return kvxtest::screenOf(*dec, rects); }
  std::unique_ptr<ScreenDecoderImpl> dec;
  std::vector<Rect> rects;
};

} // namespace

struct MetaCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MetaCase. A failure then prints the case name and not the raw bytes.
void PrintTo(const MetaCase& c, std::ostream* os) {
  *os << c.name;
}

class BadMeta : public ::testing::TestWithParam<MetaCase> {};

// A refused init has to leave the running stream whole, both its picture and its grid. Point (40,
// 40) lies in block 4, coded before the bad init, and (70, 40) in block 5, coded after it.
TEST_P(BadMeta, IsRefusedAndChangesNothing) {
  Fixture f(96, 64);
  Rect r;
  f.dec->putBlock(blockId(0, 4), solid(32, 32, rgb(1, 2, 3)), r);
  Screen before = f.screen();
  EXPECT_THROW(f.dec->init(GetParam().bytes), Exception);
  // The old stream goes on.
  EXPECT_FALSE(f.dec->putBlock(blockId(0, 5), solid(32, 32, rgb(4, 5, 6)), r));
  Screen after = f.screen();
  EXPECT_EQ(after.w, 96);
  EXPECT_EQ(after.at(40, 40), before.at(40, 40));
  EXPECT_EQ(after.at(40, 40), 0xFF010203u);
  EXPECT_EQ(after.at(70, 40), 0xFF040506u);
}

// Several cases sit just outside a limit: block sizes run from 1 to 80, bits from 5 to 8 and
// quality from 1 to 10. TooManyBlocks asks for 1024 x 512 = 524288 blocks.
INSTANTIATE_TEST_SUITE_P(Cases, BadMeta,
                         ::testing::Values(MetaCase{"Empty", {}},
                                           MetaCase{"NoWidth", meta({{2, 10}, {3, 32}})},
                                           MetaCase{"ZeroHeight", stream(10, 0)},
                                           MetaCase{"ZeroBlock", stream(10, 10, 0)},
                                           MetaCase{"BlockAbove80", stream(100, 100, 81)},
                                           MetaCase{"TooManyBlocks", stream(4096, 2048, 4)},
                                           MetaCase{"TooLarge", stream(65535, 65535, 80)},
                                           MetaCase{"FourBits", stream(10, 10, 32, 4)},
                                           MetaCase{"NineBits", stream(10, 10, 32, 9)},
                                           MetaCase{"QualityZero", stream(10, 10, 32, 8, 0)},
                                           MetaCase{"QualityEleven", stream(10, 10, 32, 8, 11)}),
                         [](const ::testing::TestParamInfo<MetaCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(ScreenDecoder, MetaSkipsTagZeroUnknownTagsAndExtraValues) {
  // The second byte says two values follow the first, so the record is 2 + 3 x 2 = 8 bytes long. A
  // parser that stepped four bytes regardless would take the rest for a record with tag 2.
  std::vector<uint8_t> m = {9, 2, 1, 1, 2, 2, 3, 3}; // tag 9 with three values
  auto rest = meta({{0, 0x100}, {1, 40}, {2, 30}, {3, 16}, {5, 6}});
  m.insert(m.end(), rest.begin(), rest.end());
  // One byte is too short for a record header and must end the parse without an exception.
  m.push_back(1); // a stray byte
  ScreenDecoderImpl dec;
  dec.init(m.data(), static_cast<int>(m.size()), true);
  uint8_t* buf;
  int stride, w, h;
  std::vector<Rect> rects;
  dec.getScreenBuffer(buf, stride, w, h, rects);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(stride, 160);
  Rect r;
  // Width 40 and height 30 in blocks of 16 round up to 3 columns and 2 rows, so the last index is
  // 5 and 9 is refused.
  EXPECT_THROW(dec.putBlock(blockId(0, 9), solid(8, 14, 0), r), Exception); // 3 x 2 blocks
}

// The first rect covers the whole screen though one block came, because nothing had been shown
// before. The optional second rect is the block's own area. The pixels are visible without a frame
// end.
TEST(ScreenDecoder, FirstBlockOfVersionZeroIsFlushedAtOnce) {
  Fixture f;
  Rect r, br;
  EXPECT_FALSE(f.dec->putBlock(blockId(0, 1), solid(32, 32, rgb(9, 9, 9)), r, &br));
  EXPECT_EQ(r, Rect(0, 0, 96, 64));
  EXPECT_EQ(br, Rect(32, 0, 32, 32));
  EXPECT_EQ(f.screen().at(40, 10), 0xFF090909u);
}

TEST(ScreenDecoder, NewerVersionStartsAFrameAndIsCopiedAtTheNextCall) {
  Fixture f;
  Rect r;
  f.dec->putBlock(blockId(0, 0), solid(32, 32, rgb(1, 1, 1)), r);
  f.dec->putBlock(0, nullptr, 0, r); // frame end: dirty rect handed out
  EXPECT_EQ(r, Rect(0, 0, 96, 64));
  f.dec->putBlock(blockId(0, 2), solid(32, 32, rgb(2, 2, 2)), r);
  EXPECT_EQ(r, Rect(64, 0, 32, 32));
  // A newer version closes the running frame: the call returns true and hands out the dirty rect
  // of the old frame, not of the block just passed in. That block waits until the next call.
  EXPECT_TRUE(f.dec->putBlock(blockId(1, 3), solid(32, 32, rgb(3, 3, 3)), r));
  EXPECT_EQ(r, Rect(64, 0, 32, 32)); // the frame that ended
  EXPECT_EQ(f.dec->getScreenVersion(), 1);
  EXPECT_NE(f.screen().at(5, 40), 0xFF030303u); // still pending
  Rect br;
  EXPECT_TRUE(f.dec->putBlock(0, nullptr, 0, r, &br));
  EXPECT_EQ(r, Rect(0, 32, 32, 32));
  EXPECT_EQ(br, Rect(0, 32, 32, 32));
  EXPECT_EQ(f.screen().at(5, 40), 0xFF030303u);
  EXPECT_FALSE(f.dec->putBlock(0, nullptr, 0, r)); // nothing more
  EXPECT_EQ(r, Rect());
}

TEST(ScreenDecoder, VersionsWrapAndStaleBlocksAreDropped) {
  Fixture f;
  Rect r;
  f.dec->putBlock(blockId(7, 0), solid(32, 32, rgb(7, 7, 7)), r);
  // A marker value shows that a stale block leaves the caller's rect as it was, whereas a frame
  // end with nothing to show sets it to empty.
  r = Rect(1, 2, 3, 4);
  EXPECT_FALSE(f.dec->putBlock(blockId(5, 0), solid(32, 32, rgb(5, 5, 5)), r));
  EXPECT_EQ(r, Rect(1, 2, 3, 4));                                 // not written
  f.dec->putBlock(blockId(7, 0), solid(32, 32, rgb(8, 8, 8)), r); // same version: decoded again
  f.dec->putBlock(0, nullptr, 0, r);
  EXPECT_EQ(f.screen().at(0, 0), 0xFF080808u);

  Fixture g;
  // Versions are compared modulo 65536, where less than 32768 ahead counts as newer. The steps
  // here are 30000, 30000 and 5535; a direct jump from 0 to 60000 would count as 5536 behind.
  for (int v : {30000, 60000, 65535}) // each less than half the range ahead
    EXPECT_TRUE(
        g.dec->putBlock(blockId(static_cast<uint64_t>(v), 1), solid(32, 32, rgb(1, 1, 1)), r))
        << v;
  g.dec->putBlock(0, nullptr, 0, r);
  EXPECT_EQ(g.dec->getScreenVersion(), 65535);
  EXPECT_TRUE(g.dec->putBlock(blockId(0, 1), solid(32, 32, rgb(2, 2, 2)), r)); // D = 65535: newer
  EXPECT_EQ(g.dec->getScreenVersion(), 0);
  // From version 0, 65000 is 536 behind, so the block is dropped and the colour of version 0
  // stays.
  EXPECT_FALSE(g.dec->putBlock(blockId(65000, 1), solid(32, 32, rgb(3, 3, 3)), r)); // older
  g.dec->putBlock(0, nullptr, 0, r);
  EXPECT_EQ(g.screen().at(40, 0), 0xFF020202u);
}

TEST(ScreenDecoder, OutOfRangeIndexAndDamagedDataChangeNothing) {
  Fixture f;
  Rect r;
  f.dec->putBlock(blockId(3, 0), solid(32, 32, rgb(3, 3, 3)), r);
  f.dec->putBlock(0, nullptr, 0, r);
  Screen before = f.screen();
  // The grid ends at index 5. This call and the next two carry version 4, and each must throw
  // before that version is recorded; otherwise the version 3 block at the end would be dropped as
  // stale.
  EXPECT_THROW(f.dec->putBlock(blockId(4, 6), solid(32, 32, 0), r), Exception);
  auto good = solid(32, 32, rgb(4, 4, 4));
  std::vector<uint8_t> cut(good.begin(), good.begin() + 2);
  EXPECT_THROW(f.dec->putBlock(blockId(4, 0), cut, r), Exception);
  const uint8_t lossy[] = {0x80, 0x00};
  EXPECT_THROW(f.dec->putBlock(blockId(4, 0), lossy, 2, r), Exception); // lossy under "off"
  EXPECT_EQ(f.dec->getScreenVersion(), 3);
  EXPECT_TRUE(kvxtest::sameScreen(f.screen(), before));
  // The block's version did not move: version 3 is still accepted.
  EXPECT_FALSE(f.dec->putBlock(blockId(3, 0), good, r));
  EXPECT_EQ(f.screen().at(0, 0), 0xFF040404u);
}

TEST(ScreenDecoder, TransparentPixelsShowTheRowGradientAndVisibleAreaIsTheOpaqueBox) {
  Fixture f(640, 480);
  f.dec->setBgGradient(0xCCD1CC, 0x666B66);
  // The stream is set up again after the colours, so the screen is built with the new gradient.
  f.dec->init(stream(640, 480));
  // A window at (100, 50) of 400 x 300 on an unshared screen.
  Screen src(640, 480);
  testsupport::fillRect(src, 100, 50, 400, 300, rgb(20, 30, 40));
  auto enc = createScreenEncoder();
  enc->setResolution(640, 480);
  enc->setBitsPerChannel(8);
  // Bits and lossless coding have to agree with the stream description above, as the decoder
  // refuses lossy blocks when quality is 0xFFFF.
  enc->enableLossyCodec(false, 0);
  enc->putImage(src.bytes(), src.stride(), Rect());
  int id;
  std::vector<uint8_t> data;
  Rect r;
  while (enc->getBlock(id, data))
    f.dec->putBlock(id, data, r);
  f.dec->putBlock(0, nullptr, 0, r);
  Screen s = f.screen();
  // The window edges do not lie on block borders, so the rect comes from the opaque pixels and not
  // from whole blocks. Gradient pixels keep alpha 0, which tells them from the window.
  EXPECT_EQ(f.rects, std::vector<Rect>{Rect(100, 50, 400, 300)});
  EXPECT_EQ(s.at(0, 0), 0x00CCD1CCu);
  EXPECT_EQ(s.at(639, 479), 0x00666B66u);
  EXPECT_EQ(s.at(5, 240), testsupport::gradientRow(240, 480, 0xCCD1CC, 0x666B66));
  EXPECT_EQ(s.at(100, 50), 0xFF141E28u);
  // Again from the block states alone.
  f.screen();
  EXPECT_EQ(f.rects, std::vector<Rect>{Rect(100, 50, 400, 300)});

  Fixture none(64, 1);
  Screen one = none.screen();
  EXPECT_EQ(one.at(3, 0), 0u); // one row: colour 0
  // With no opaque pixel the list still holds one entry, an empty rect.
  EXPECT_EQ(none.rects, std::vector<Rect>{Rect()});
}

TEST(ScreenDecoder, ClearScreenRequestFillsOnceAndClears) {
  Fixture f(40, 20);
  // The value is stored before the flag, so whoever sees the flag also sees the value. Both are
  // global: a flag left set would paint over the screen of a later test.
  KVXC_ClearScreenBufferVal.store(0x11223344u);
  KVXC_ClearScreenBuffer.store(true);
  Screen s = f.screen();
  EXPECT_EQ(s.px, std::vector<uint32_t>(800, 0x11223344u));
  EXPECT_FALSE(KVXC_ClearScreenBuffer.load());
}

// With false as the last argument init makes no buffer, so putBlock throws until one is attached
// or created. A row of 40 pixels needs 160 bytes, hence stride 100 is refused and 200, a buffer 50
// pixels wide, is accepted.
TEST(ScreenDecoder, DrawsIntoAnAttachedBufferOrNeedsOne) {
  ScreenDecoderImpl dec;
  dec.init(stream(40, 20).data(), 24, false);
  Rect r;
  EXPECT_THROW(dec.putBlock(blockId(0, 0), solid(32, 20, rgb(1, 1, 1)), r), Exception);
  EXPECT_THROW(dec.attachExternalBuffer(nullptr, 400), Exception);
  std::vector<uint32_t> mine(50 * 20, 0xDEADBEEFu);
  EXPECT_THROW(dec.attachExternalBuffer(reinterpret_cast<uint8_t*>(mine.data()), 100), Exception);
  dec.attachExternalBuffer(reinterpret_cast<uint8_t*>(mine.data()), 200);
  // Block 1 is what remains of the 40 columns after the first 32, so it is 8 wide, and its first
  // pixel is element 32 of the buffer.
  dec.putBlock(blockId(0, 1), solid(8, 20, rgb(1, 2, 3)), r);
  EXPECT_EQ(mine[32], 0xFF010203u);
  EXPECT_EQ(mine[45], 0xDEADBEEFu); // beyond the screen's width
  EXPECT_EQ(mine[0], 0xDEADBEEFu);  // block 0 never came

  ScreenDecoderImpl made;
  made.init(stream(40, 20).data(), 24, false);
  EXPECT_THROW(made.createScreenBuffer(50, 20), Exception); // not the stream's size
  made.createScreenBuffer(40, 20);
  EXPECT_FALSE(made.putBlock(blockId(0, 1), solid(8, 20, rgb(1, 2, 3)), r));
  EXPECT_EQ(made.getScreenBufferHandle(), 0);
}
