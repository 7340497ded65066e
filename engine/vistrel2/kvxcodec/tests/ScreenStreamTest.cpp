// Encoder and decoder together over generated screen sequences.

#include "CodecTestSupport.h"
#include "Hybrid.h"
#include "ScreenEncoderImpl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kvx;
using kvxtest::CompareMode;
using kvxtest::Receiver;
using kvxtest::sameScreen;
using testsupport::DesktopState;
using testsupport::Screen;

namespace {

// One named run of desktop states. The states go through a single encoder in order, so each frame
// after the first is coded against what was already sent; the name only labels failures.
struct Sequence {
  const char* name;
  std::vector<DesktopState> states;
};

// Builds three runs of six frames, each varying one aspect while the rest keeps its defaults:
// typed goes 10, 17 up to 45, scroll goes 0 to 5, and the window moves from (20, 10) to (135, 55).
std::vector<Sequence> sequences() {
  Sequence typing{"typing", {}}, scrolling{"scrolling", {}}, moving{"moving", {}};
  for (int i = 0; i < 6; ++i) {
    DesktopState t;
    t.typed = 10 + 7 * i;
    typing.states.push_back(t);
    DesktopState s;
    s.scroll = i;
    scrolling.states.push_back(s);
    DesktopState m;
    m.winX = 20 + 23 * i;
    m.winY = 10 + 9 * i;
    moving.states.push_back(m);
  }
  return {typing, scrolling, moving};
}

// Screen width and height in pixels, then the block size handed to setBlockSize.
struct Geometry {
  int w, h, s;
};

} // namespace

// The parameter is the number of bits per channel, given both to the encoder and to the reference.
class LosslessStream : public ::testing::TestWithParam<int> {};

// Screens whose edge blocks are 1 pixel wide and 1 x 1 in the corner, and
// a block size whose edge blocks are narrow.
TEST_P(LosslessStream, EveryFrameDecodesToTheReference) {
  const int b = GetParam();
  CompareMode mode(1);
  // 321 x 193 at 32 leaves a remainder of 1 both ways (10 * 32 + 1, 6 * 32 + 1). 250 x 170 at 48
  // leaves edge blocks 10 wide and 26 high.
  for (Geometry g : {Geometry{321, 193, 32}, Geometry{250, 170, 48}}) {
    for (const Sequence& seq : sequences()) {
      auto enc = createScreenEncoder();
      enc->setResolution(g.w, g.h);
      enc->setBlockSize(g.s);
      enc->setBitsPerChannel(b);
      enc->enableLossyCodec(false, 0);
      Receiver rx(*enc);
      int frame = 0;
      for (const DesktopState& st : seq.states) {
        Screen src = testsupport::desktop(g.w, g.h, 5, st);
        enc->putImage(src.bytes(), src.stride(), kvx::Rect());
        int sent = rx.drain(*enc);
        // The first frame is exempt because nothing was sent before it, so all its blocks may go
        // out.
        if (frame > 0) EXPECT_LT(sent, enc->calcBlocksCount()) << seq.name; // only changes go out
        // The expected picture is the reference at b bits, not the source itself, so it varies
        // with the parameter. A mismatch ends the test at once, as later frames build on this
        // receiver's state.
        ASSERT_TRUE(sameScreen(rx.screen(), testsupport::referenceDecode(src, b)))
            << seq.name << " frame " << frame << " " << g.w << "x" << g.h;
        ++frame;
      }
    }
  }
}

// Each depth runs 2 geometries with 3 sequences of 6 frames, 36 frames in all.
INSTANTIATE_TEST_SUITE_P(Bits, LosslessStream, ::testing::Values(5, 6, 7, 8));

// A receiver that joins after four frames must get the whole picture from a restart alone, with no
// new image put in, and one that was there from the start must survive the repeats.
TEST(ScreenStream, LateReceiverIsServedByRestart) {
  CompareMode mode(1);
  auto enc = createScreenEncoder();
  enc->setResolution(200, 120);
  enc->enableLossyCodec(false, 0);
  Receiver early(*enc);
  Screen src;
  for (int i = 0; i < 4; ++i) {
    DesktopState st;
    st.typed = 5 * i;
    // Declared outside the loop so that the last image, with typed at 15, remains as the reference
    // for both receivers.
    src = testsupport::desktop(200, 120, 8, st);
    enc->putImage(src.bytes(), src.stride(), kvx::Rect());
    early.drain(*enc);
  }
  Receiver late(*enc);
  enc->restartStream();
  int id;
  std::vector<uint8_t> data;
  kvx::Rect r;
  int n = 0;
  while (enc->getBlock(id, data)) {
    late.dec->putBlock(id, data, r);
    early.dec->putBlock(id, data, r); // the early one takes the repeats too
    // The low 16 bits of an id are the block index. Matching them to a running count demands index
    // order from 0 without gaps or repeats; the later check of n demands that the last block was
    // reached.
    EXPECT_EQ(id % 65536, n++);
  }
  // Both decoders get an empty block after the last real one and before their screens are read, as
  // in the other tests that drive the decoder by hand.
  late.dec->putBlock(0, nullptr, 0, r);
  early.dec->putBlock(0, nullptr, 0, r);
  EXPECT_EQ(n, enc->calcBlocksCount());
  // No bits per channel were set on this encoder, so comparing at 5 relies on its default.
  EXPECT_TRUE(sameScreen(late.screen(), testsupport::referenceDecode(src, 5)));
  EXPECT_TRUE(sameScreen(early.screen(), testsupport::referenceDecode(src, 5)));
}

TEST(ScreenStream, VersionsWrapAt65535) {
  CompareMode mode(1);
  auto enc = createScreenEncoder();
  // One 8 x 8 block covers the screen, so each image yields a single block and 65538 rounds stay
  // cheap.
  enc->setResolution(8, 8);
  enc->setBlockSize(8);
  enc->enableLossyCodec(false, 0);
  Receiver rx(*enc);
  Screen a(8, 8, testsupport::rgb(8, 16, 24)), b(8, 8, testsupport::rgb(200, 16, 24));
  int id = -1;
  std::vector<uint8_t> data;
  kvx::Rect r;
  for (uint32_t i = 0; i <= 65537; ++i) {
    // Alternating two colours makes every image differ from the one before, so there is a block to
    // send each time. The last round, 65537, is odd and leaves b on the screen.
    const Screen& s = i % 2 ? b : a;
    enc->putImage(s.bytes(), s.stride(), kvx::Rect());
    ASSERT_TRUE(enc->getBlock(id, data));
    // The id carries the version modulo 65536: round 65535 gives 65535, round 65536 gives 0 and
    // round 65537 gives 1.
    ASSERT_EQ(blockVersionFromId(id), i % 65536);
    bool newFrame = rx.dec->putBlock(id, data, r);
    ASSERT_EQ(newFrame, i > 0) << i; // every version is newer than the last, across the wrap
  }
  // The encoder's own counter is not cut to 16 bits, unlike the version inside the id.
  EXPECT_EQ(enc->getScreenVersion(), 65537u);
  rx.dec->putBlock(0, nullptr, 0, r);
  EXPECT_EQ(rx.screen().at(3, 3), testsupport::referenceDecode(b, 5).at(3, 3));
}

TEST(ScreenStream, LossyQualityPsnrFromLossyOrHybridBlocks) {
  CompareMode mode(1);
  // Photo-like content with noise, in a window on a desktop with a shaped
  // (partly transparent) area.
  Screen src = testsupport::photoScreen(256, 192, 21, 6);
  testsupport::clearAlpha(src, 0, 0, 40, 40);
  testsupport::shapeEllipse(src, 150, 100, 100, 90);
  // Holds the PSNR of the previous quality, so the loop must go from low to high quality.
  double last = 0;
  for (int q : {1, 3, 10}) {
    auto enc = createScreenEncoder();
    enc->setResolution(src.w, src.h);
    enc->setBitsPerChannel(8);
    enc->enableLossyCodec(true, q);
    Receiver rx(*enc);
    enc->putImage(src.bytes(), src.stride(), kvx::Rect());
    int id;
    std::vector<uint8_t> data;
    kvx::Rect r;
    int lossyOrHybrid = 0, withContent = 0;
    // Blocks per row, rounded up: (256 + 31) / 32 = 8. The encoder gets no block size here, so the
    // 32 must match its default.
    const int perRow = (src.w + 31) / 32;
    while (enc->getBlock(id, data)) {
      // With 8 blocks per row, index 10 is column 2 of row 1, so its corner is at (64, 32).
      const int i = id % 65536, bx = (i % perRow) * 32, by = (i / perRow) * 32;
      // One pixel with non-zero alpha is enough to count the block as content; fully transparent
      // blocks are left out of both counters.
      bool opaque = false;
      for (int y = by; y < std::min(src.h, by + 32); ++y)
        for (int x = bx; x < std::min(src.w, bx + 32); ++x)
          opaque = opaque || (src.at(x, y) >> 24) != 0;
      withContent += opaque;
      if (opaque) lossyOrHybrid += (data[0] & 0x80) != 0; // header 1x: lossy or hybrid
      rx.dec->putBlock(id, data, r);
    }
    rx.dec->putBlock(0, nullptr, 0, r);
    EXPECT_EQ(lossyOrHybrid, withContent) << q;
    Screen got = rx.screen();
    double v = testsupport::psnr(src, got);
    // Only quality 3 has a fixed floor; the others need only be no worse than the quality before.
    if (q == 3) EXPECT_GE(v, 30.0);
    EXPECT_GE(v, last) << q;
    last = v;
    // Opacity is kept exactly, in lossy and hybrid blocks alike.
    for (size_t i = 0; i < src.px.size(); ++i)
      ASSERT_EQ((got.px[i] >> 24) != 0, (src.px[i] >> 24) != 0) << q << " pixel " << i;
    RecordProperty("psnr_q" + std::to_string(q), std::to_string(v));
    std::printf("quality %d: %.2f dB\n", q, v);
  }
}

TEST(ScreenStream, LossyDesktopKeepsTextExactWhereBlocksStayLossless) {
  CompareMode mode(1);
  Screen src = testsupport::desktop(320, 200, 3);
  auto enc = createScreenEncoder();
  enc->setResolution(src.w, src.h);
  enc->enableLossyCodec(true, 3);
  Receiver rx(*enc);
  enc->putImage(src.bytes(), src.stride(), kvx::Rect());
  int id;
  std::vector<uint8_t> data;
  kvx::Rect r;
  // Indices of the blocks whose first byte has its top bit clear, the ones that must match the
  // reference exactly.
  std::vector<int> lossless;
  const int perRow = (src.w + 31) / 32;
  while (enc->getBlock(id, data)) {
    if ((data[0] & 0x80) == 0) lossless.push_back(id % 65536);
    rx.dec->putBlock(id, data, r);
  }
  rx.dec->putBlock(0, nullptr, 0, r);
  // Without a single lossless block the loop below would check nothing and the test would pass
  // emptily.
  ASSERT_FALSE(lossless.empty());
  Screen got = rx.screen(), ref = testsupport::referenceDecode(src, 5);
  for (int i : lossless) {
    // At 10 blocks per row, index 13 starts at (96, 32). The bottom row starts at 192, and the
    // limit of 200 cuts it to 8 lines.
    int bx = (i % perRow) * 32, by = (i / perRow) * 32;
    for (int y = by; y < std::min(src.h, by + 32); ++y)
      for (int x = bx; x < std::min(src.w, bx + 32); ++x)
        ASSERT_EQ(got.at(x, y), ref.at(x, y)) << i;
  }
}
