// Conversions to and from I420 equal libyuv called directly, for every raw
// type and MJPEG (full range made limited); sizes and bytes that do not fit are refused; the buffer
// pool recycles.

#include "MediaLayer/VideoConvert.h"
#include "VideoPictures.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/video_common.h>

namespace {

using namespace vxmedia;

// Checks the converters against references made from the same bytes: libyuv's own call for raw
// samples, a helper's decode or a table of levels for JPEG. The raw test fills a sample with a
// fixed pattern, converts it to I420 and converts that result back, so its second half rests on
// the first. Refusals show in return values: -1 from the converters, 0 from the size calculation,
// null from the buffer functions. The pool test instead follows the order in which references are
// taken and dropped. No changing state is shared, so the tests can run in any order.
struct RawCase {
  VideoType type;
  uint32_t fourcc;
  // Doubled so that it stays a whole number beside the planar 3/2. For 64x36, a 4 gives 64 * 36 *
  // 4 / 2 = 4608 bytes, and the 0 rows give 64 * 36 * 3 / 2 = 3456.
  size_t bytesPerPixelTimes2; // 0: planar 4:2:0
};

// Each row ties a layer type to the libyuv code for the same byte layout. A wrong pairing shows as
// differing pixels even where the sizes agree, as with YUY2 and UYVY.
const RawCase kRaw[] = {
    {VideoType::kI420, libyuv::FOURCC_I420, 0},     {VideoType::kIYUV, libyuv::FOURCC_IYUV, 0},
    {VideoType::kYV12, libyuv::FOURCC_YV12, 0},     {VideoType::kNV12, libyuv::FOURCC_NV12, 0},
    {VideoType::kNV21, libyuv::FOURCC_NV21, 0},     {VideoType::kYUY2, libyuv::FOURCC_YUY2, 4},
    {VideoType::kUYVY, libyuv::FOURCC_UYVY, 4},     {VideoType::kRGB24, libyuv::FOURCC_24BG, 6},
    {VideoType::kARGB, libyuv::FOURCC_ARGB, 8},     {VideoType::kABGR, libyuv::FOURCC_ABGR, 8},
    {VideoType::kBGRA, libyuv::FOURCC_BGRA, 8},     {VideoType::kRGB565, libyuv::FOURCC_RGBP, 4},
    {VideoType::kARGB1555, libyuv::FOURCC_RGBO, 4}, {VideoType::kARGB4444, libyuv::FOURCC_R444, 4},
};

// The same n and seed give the same bytes, so failures repeat. The i / 97 term keeps the pattern
// from repeating every 256 bytes: with seed 1, byte 97 is (679 + 13 + 1) & 0xFF = 181.
std::vector<uint8_t> pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>((i * 7 + seed * 13 + i / 97) & 0xFF);
  return v;
}

TEST(VideoConvert, EveryRawTypeEqualsLibyuvDirectly) {
  const int w = 64, h = 36;
  for (const RawCase& c : kRaw) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // Both conversions below use this size, so it is checked first, against a figure worked out
    // independently.
    const size_t size = CalcBufferSize(c.type, w, h);
    ASSERT_EQ(c.bytesPerPixelTimes2 ? size_t(w) * h * c.bytesPerPixelTimes2 / 2
                                    : size_t(w) * h * 3 / 2,
              size);
    const auto raw = pattern(size, static_cast<int>(c.type));
    auto ours = I420Buffer::Create(w, h), theirs = I420Buffer::Create(w, h);
    ASSERT_EQ(
        0, ConvertToI420(c.type, raw.data(), 0, 0, w, h, raw.size(), kVideoRotation_0, ours.get()));
    ASSERT_EQ(0, libyuv::ConvertToI420(raw.data(), raw.size(), theirs->MutableDataY(),
                                       theirs->StrideY(), theirs->MutableDataU(), theirs->StrideU(),
                                       theirs->MutableDataV(), theirs->StrideV(), 0, 0, w, h, w, h,
                                       libyuv::kRotate0, c.fourcc));
    EXPECT_TRUE(mediatest::samePixels(*ours, *theirs));
    // And back: the bytes libyuv writes.
    std::vector<uint8_t> back(size), ref(size);
    // Success returns the number of bytes written, not 0 as in the other direction.
    ASSERT_EQ(static_cast<int>(size), ConvertFromI420(*ours, c.type, back.data(), back.size()));
    // Starts from ours, not theirs, so a difference here can come only from the way back. The 0
    // stride lets libyuv derive a tightly packed row from the width.
    ASSERT_EQ(0, libyuv::ConvertFromI420(ours->DataY(), ours->StrideY(), ours->DataU(),
                                         ours->StrideU(), ours->DataV(), ours->StrideV(),
                                         ref.data(), 0, w, h, c.fourcc));
    EXPECT_EQ(ref, back);
    // One byte too few is refused outright, not filled as far as it goes.
    EXPECT_EQ(-1, ConvertFromI420(*ours, c.type, back.data(), size - 1));
  }
}

TEST(VideoConvert, MjpegEqualsLibyuvDirectly) {
  for (int q : {50, 95}) {
    const auto jpeg = mediatest::jpegPicture(320, 180, q, q);
    int w = 0, h = 0;
    ASSERT_TRUE(MjpegSize(jpeg.data(), jpeg.size(), &w, &h));
    EXPECT_EQ(320, w);
    EXPECT_EQ(180, h);
    auto ours = I420Buffer::Create(320, 180);
    ASSERT_EQ(0, ConvertToI420(VideoType::kMJPEG, jpeg.data(), 0, 0, 320, 180, jpeg.size(),
                               kVideoRotation_0, ours.get()));
    const auto theirs = mediatest::limitedI420OfJpeg(jpeg, 320, 180);
    ASSERT_TRUE(theirs);
    EXPECT_TRUE(mediatest::samePixels(*ours, *theirs));
  }
}

// JPEG's YCbCr is full range: black 0 and white 255, chroma 0..255 around
// 128. The picture comes out in limited range, 16..235 and 16..240, the
// range every other source and the encoders use.
TEST(VideoConvert, MjpegFullRangeLevelsComeOutLimited) {
  // Luma is 16 + y * 219 / 255, so 64 gives 71. Chroma is 128 + (c - 128) * 224 / 255, so 64 gives
  // 72 and 192 gives 184.
  const struct Level {
    uint8_t y, cb, cr;  // in the JPEG
    uint8_t wy, wu, wv; // wanted in the I420
  } levels[] = {
      {0, 128, 128, 16, 128, 128},    {64, 128, 128, 71, 128, 128},
      {128, 128, 128, 126, 128, 128}, {191, 128, 128, 180, 128, 128},
      {255, 128, 128, 235, 128, 128}, {128, 64, 128, 126, 72, 128},
      {128, 128, 192, 126, 128, 184}, {76, 85, 255, 81, 90, 240}, // red
  };
  // 35 rows: the last band of rows is odd.
  const int w = 48, h = 35;
  for (const Level& l : levels) {
    SCOPED_TRACE(::testing::Message() << int(l.y) << "/" << int(l.cb) << "/" << int(l.cr));
    const auto jpeg = mediatest::flatJpeg(w, h, l.y, l.cb, l.cr);
    auto out = I420Buffer::Create(w, h);
    ASSERT_EQ(0, ConvertToI420(VideoType::kMJPEG, jpeg.data(), 0, 0, w, h, jpeg.size(),
                               kVideoRotation_0, out.get()));
    // Every pixel, within 2 for the round trip through RGB.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_NEAR(l.wy, out->DataY()[y * out->StrideY() + x], 2) << x << "," << y;
    for (int y = 0; y < out->ChromaHeight(); ++y)
      for (int x = 0; x < out->ChromaWidth(); ++x) {
        ASSERT_NEAR(l.wu, out->DataU()[y * out->StrideU() + x], 2) << x << "," << y;
        ASSERT_NEAR(l.wv, out->DataV()[y * out->StrideV() + x], 2) << x << "," << y;
      }
  }
  // Turned, the same levels.
  const auto grey = mediatest::flatJpeg(w, h, 64, 128, 128);
  // A quarter turn makes the target 35 wide and 48 high, while the call still gets the source's
  // 48x35. The loops below swap their limits for the same reason.
  auto turned = I420Buffer::Create(h, w);
  ASSERT_EQ(0, ConvertToI420(VideoType::kMJPEG, grey.data(), 0, 0, w, h, grey.size(),
                             kVideoRotation_90, turned.get()));
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < h; ++x)
      ASSERT_NEAR(71, turned->DataY()[y * turned->StrideY() + x], 2) << x << "," << y;
}

TEST(VideoConvert, RotationSwapsTheSize) {
  const auto raw = pattern(CalcBufferSize(VideoType::kYUY2, 64, 36), 1);
  auto turned = I420Buffer::Create(36, 64), direct = I420Buffer::Create(36, 64);
  ASSERT_EQ(0, ConvertToI420(VideoType::kYUY2, raw.data(), 0, 0, 64, 36, raw.size(),
                             kVideoRotation_90, turned.get()));
  ASSERT_EQ(0, libyuv::ConvertToI420(raw.data(), raw.size(), direct->MutableDataY(),
                                     direct->StrideY(), direct->MutableDataU(), direct->StrideU(),
                                     direct->MutableDataV(), direct->StrideV(), 0, 0, 64, 36, 64,
                                     36, libyuv::kRotate90, libyuv::FOURCC_YUY2));
  EXPECT_TRUE(mediatest::samePixels(*turned, *direct));
  // Has the source's shape, not the turned one, so the 90 degree conversion must refuse it.
  auto wrong = I420Buffer::Create(64, 36);
  EXPECT_EQ(-1, ConvertToI420(VideoType::kYUY2, raw.data(), 0, 0, 64, 36, raw.size(),
                              kVideoRotation_90, wrong.get()));
}

TEST(VideoConvert, InputThatDoesNotFitIsRefused) {
  const auto yuy2 = pattern(CalcBufferSize(VideoType::kYUY2, 64, 36), 2);
  auto dst = I420Buffer::Create(64, 36);
  // A target smaller than the source picks a crop window of its own size. At crop 40 the window
  // would end at 40 + 32 = 72, past the width of 64; at 16,8 it ends at 48,26 and fits.
  auto small = I420Buffer::Create(32, 18);
  // Each row spoils one thing in a call that would otherwise fit. In "huge" the sample would need
  // 2^41 bytes, which wraps to 0 in 32 bits, so a narrow size calculation would let it pass.
  struct Case {
    const char* what;
    VideoType type;
    const uint8_t* data;
    int cropX, cropY, w, h;
    size_t size;
    I420Buffer* dst;
  } cases[] = {
      {"short sample", VideoType::kYUY2, yuy2.data(), 0, 0, 64, 36, yuy2.size() - 1, dst.get()},
      {"null sample", VideoType::kYUY2, nullptr, 0, 0, 64, 36, yuy2.size(), dst.get()},
      {"null target", VideoType::kYUY2, yuy2.data(), 0, 0, 64, 36, yuy2.size(), nullptr},
      {"unknown type", VideoType::kUnknown, yuy2.data(), 0, 0, 64, 36, yuy2.size(), dst.get()},
      {"zero width", VideoType::kYUY2, yuy2.data(), 0, 0, 0, 36, yuy2.size(), dst.get()},
      {"negative height", VideoType::kYUY2, yuy2.data(), 0, 0, 64, -36, yuy2.size(), dst.get()},
      {"huge", VideoType::kYUY2, yuy2.data(), 0, 0, 1 << 20, 1 << 20, yuy2.size(), dst.get()},
      {"target larger", VideoType::kYUY2, yuy2.data(), 0, 0, 32, 18, yuy2.size(), dst.get()},
      {"crop outside", VideoType::kYUY2, yuy2.data(), 40, 0, 64, 36, yuy2.size(), small.get()},
      {"negative crop", VideoType::kYUY2, yuy2.data(), -2, 0, 64, 36, yuy2.size(), small.get()},
      {"MJPEG garbage", VideoType::kMJPEG, yuy2.data(), 0, 0, 64, 36, yuy2.size(), dst.get()},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rest.
  for (const auto& c : cases)
    EXPECT_EQ(-1, ConvertToI420(c.type, c.data, c.cropX, c.cropY, c.w, c.h, c.size,
                                kVideoRotation_0, c.dst))
        << c.what;
  // A crop inside the picture works.
  EXPECT_EQ(0, ConvertToI420(VideoType::kYUY2, yuy2.data(), 16, 8, 64, 36, yuy2.size(),
                             kVideoRotation_0, small.get()));
  // MJPEG: the announced size must be the picture's; a cut stream fails.
  const auto jpeg = mediatest::jpegPicture(64, 36, 0);
  // With a raw type, a 64x36 target inside 64x48 would be a fitting crop, so the refusal here has
  // to come from the JPEG's own height.
  EXPECT_EQ(-1, ConvertToI420(VideoType::kMJPEG, jpeg.data(), 0, 0, 64, 48, jpeg.size(),
                              kVideoRotation_0, dst.get()));
  EXPECT_EQ(0, ConvertToI420(VideoType::kMJPEG, jpeg.data(), 0, 0, 64, 36, jpeg.size(),
                             kVideoRotation_0, dst.get()));
  for (size_t n : {size_t(0), size_t(2), size_t(3), jpeg.size() / 4}) {
    int w = 0, h = 0;
    // The quarter-length cut may still hold the header with the size, so only the tiny prefixes
    // must fail. The conversion's result is left unchecked because either outcome is accepted.
    if (n < 100) EXPECT_FALSE(MjpegSize(jpeg.data(), n, &w, &h)) << n;
    // Header intact, body cut: decoding may conceal or fail, never overrun.
    ConvertToI420(VideoType::kMJPEG, jpeg.data(), 0, 0, 64, 36, n, kVideoRotation_0, dst.get());
  }
  // The length of compressed data depends on the picture, so no size can be calculated from the
  // dimensions.
  EXPECT_EQ(0u, CalcBufferSize(VideoType::kMJPEG, 64, 36));
  EXPECT_EQ(0u, CalcBufferSize(VideoType::kI420, 0, 36));
}

TEST(VideoConvert, BufferPoolRecyclesFreeBuffers) {
  I420BufferPool pool(2);
  RefPtr<I420Buffer> a = pool.CreateBuffer(32, 32);
  // A bare pointer holds no reference, so it can remember the address without keeping the buffer
  // in use.
  const I420Buffer* first = a.get();
  RefPtr<I420Buffer> b = pool.CreateBuffer(32, 32);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_FALSE(pool.CreateBuffer(32, 32)) << "both in use and the pool is full";
  a = nullptr;
  EXPECT_EQ(first, pool.CreateBuffer(32, 32).get()) << "the freed one comes back";
  // The count includes free buffers: the one just returned was released at the end of its
  // statement, and b still holds the other.
  EXPECT_EQ(2u, pool.allocated());
  // Both 32x32 buffers are now free, so the request for another size can drop them and leave only
  // the new one.
  b = nullptr;
  RefPtr<I420Buffer> other = pool.CreateBuffer(16, 16);
  ASSERT_TRUE(other);
  EXPECT_EQ(1u, pool.allocated()) << "buffers of the old size are dropped";
  EXPECT_FALSE(pool.CreateBuffer(0, 16));
  // Only the luma stride is too small, 8 for a width of 16; the chroma strides of 8 match the
  // halved width.
  EXPECT_FALSE(I420Buffer::Create(16, 16, 8, 8, 8)) << "stride below the width";
  auto black = I420Buffer::Create(3, 3);
  I420Buffer::SetBlack(black.get());
  // With rows packed tightly, index 8 is the last of 3x3 luma samples and index 3 the last of 2x2
  // chroma samples, the odd size rounding up. A fill that rounded down would miss them.
  EXPECT_EQ(0, black->DataY()[8]);
  EXPECT_EQ(128, black->DataU()[3]);
  EXPECT_EQ(128, black->DataV()[3]);
}

} // namespace
