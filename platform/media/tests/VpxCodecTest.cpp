// VP8 and VP9 through the layer's factories: round trips, key frames, rate
// changes, simulcast layers, refusals and bad input; the decoded pictures
// are checked against libvpx's own command-line decoder.

#include "MediaLayer/Logging.h"
#include "MediaLayer/VideoCodecs.h"
#include "MediaLayer/WebRTCNames.h"
#include "VideoPictures.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <type_traits>
#include <unistd.h>

namespace {

using namespace vxmedia;

// Keeps the encoder's output in arrival order. A test that wants the images of one picture alone
// clears the vector before the next Encode.
struct Collector : EncodedImageCallback {
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info) override {
    images.push_back(image);
    EXPECT_TRUE(info != nullptr);
    // EXPECT_TRUE above does not leave the function, so a null info has to be tested again before
    // it is read.
    if (info) EXPECT_EQ(image.SpatialIndex(), info->simulcastIdx);
    return Result();
  }
  void OnDroppedFrame(DropReason) override { ++dropped; }
  std::vector<EncodedImage> images;
  int dropped = 0;
};

// Counterpart for the decoder: one entry per picture it delivers, so the vector's length tells how
// many images really gave a picture.
struct DecodedPictures : DecodedImageCallback {
  int32_t Decoded(VideoFrame& f) override {
    frames.push_back(f);
    return 0;
  }
  std::vector<VideoFrame> frames;
};

// Common settings for a single stream. All rates are in kilobits per second, and the limits of 30
// and 4000 apply unless a test overwrites them afterwards. The simulcast tests pass a start rate
// of 0 and fill in rates per layer instead.
VideoCodec settings(VideoCodecType type, int w, int h, unsigned kbps) {
  VideoCodec c;
  c.codecType = type;
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  c.startBitrate = kbps;
  c.minBitrate = 30;
  c.maxBitrate = 4000;
  c.maxFramerate = 30;
  return c;
}

// The formats are static because callers get a reference. Any type other than VP8 is answered with
// VP9, so a third codec would need its own branch here.
const SdpVideoFormat& format(VideoCodecType t) {
  static const SdpVideoFormat vp8("VP8"), vp9("VP9");
  return t == kVideoCodecVP8 ? vp8 : vp9;
}

// Stamps picture i as if taken at 30 per second: 3000 ticks of the 90 kHz video clock and 33 whole
// milliseconds apart, so picture 10 carries 30000 and 330. Tests divide the timestamp by 3000 to
// get the picture's number back, so the two must change together.
VideoFrame frameOf(const RefPtr<I420Buffer>& b, int i) {
  VideoFrame f(b, static_cast<uint32_t>(i * 3000), i * 33, kVideoRotation_0);
  return f;
}

class VpxCodecByType : public ::testing::TestWithParam<VideoCodecType> {};

// Encodes all the pictures first, then decodes all the images, and only then compares. The inputs
// are kept so that each decoded picture can be measured against the one it came from.
TEST_P(VpxCodecByType, RoundTripKeepsThePictureAndStartsWithAKeyFrame) {
  auto enc = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(format(GetParam()));
  auto dec = CreateBuiltinVideoDecoderFactory()->CreateVideoDecoder(format(GetParam()));
  ASSERT_TRUE(enc && dec);
  Collector out;
  DecodedPictures pics;
  const VideoCodec c = settings(GetParam(), 320, 180, 600);
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, enc->InitEncode(&c, VideoEncoder::Settings(1, 1200)));
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, enc->RegisterEncodeCompleteCallback(&out));
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, dec->InitDecode(&c, 1));
  ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, dec->RegisterDecodeCompleteCallback(&pics));
  std::vector<RefPtr<I420Buffer>> inputs;
  for (int i = 0; i < 30; ++i) {
    inputs.push_back(mediatest::movingPicture(320, 180, i));
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, enc->Encode(frameOf(inputs.back(), i), nullptr));
  }
  // Up to five of the 30 pictures may be missing, which leaves the rate control room to drop some.
  // The checks below therefore never assume that image i came from input i.
  ASSERT_GE(out.images.size(), 25u);
  EXPECT_EQ(VideoFrameType::kVideoFrameKey, out.images[0]._frameType);
  for (size_t i = 1; i < out.images.size(); ++i)
    EXPECT_EQ(VideoFrameType::kVideoFrameDelta, out.images[i]._frameType) << i;
  for (const auto& img : out.images) {
    EXPECT_EQ(320u, img._encodedWidth);
    EXPECT_EQ(180u, img._encodedHeight);
    EXPECT_GE(img.qp_, 2);
    EXPECT_LE(img.qp_, 56);
    // Stops at the first failure: the delta frames after it build on this picture, so their errors
    // would say nothing new.
    ASSERT_EQ(WEBRTC_VIDEO_CODEC_OK, dec->Decode(img, false, img.capture_time_ms_));
  }
  // One picture for each image, in the same order. The loop below relies on this when it uses i
  // for both vectors.
  ASSERT_EQ(out.images.size(), pics.frames.size());
  for (size_t i = 0; i < pics.frames.size(); ++i) {
    const VideoFrame& f = pics.frames[i];
    // The timestamp finds the input even after a dropped picture: 21000 / 3000 = 7 means
    // inputs[7], whatever its position in the output.
    const int index = static_cast<int>(f.timestamp() / 3000);
    ASSERT_LT(index, 30);
    EXPECT_EQ(out.images[i].Timestamp(), f.timestamp());
    const double p = mediatest::psnr(*inputs[index], *f.video_frame_buffer());
    // The key frame has no earlier picture to predict from and is held to 28 dB, the delta frames
    // to 30.
    EXPECT_GT(p, i == 0 ? 28.0 : 30.0) << "frame " << index;
  }
}

// Picture 0 has to be a key frame although a delta is asked for, since nothing precedes it.
// Picture 7 is the only one requested as a key frame, and the pictures after it must go back to
// delta.
TEST_P(VpxCodecByType, KeyFrameOnRequestOnly) {
  auto enc = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(format(GetParam()));
  Collector out;
  const VideoCodec c = settings(GetParam(), 160, 90, 300);
  ASSERT_EQ(0, enc->InitEncode(&c, VideoEncoder::Settings(1, 1200)));
  enc->RegisterEncodeCompleteCallback(&out);
  const std::vector<VideoFrameType> key{VideoFrameType::kVideoFrameKey};
  const std::vector<VideoFrameType> delta{VideoFrameType::kVideoFrameDelta};
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(
        0, enc->Encode(frameOf(mediatest::movingPicture(160, 90, i), i), i == 7 ? &key : &delta));
  // Here no picture may be dropped: the loop below takes image i for picture i, and a missing one
  // would shift the key frame away from 7.
  ASSERT_EQ(12u, out.images.size());
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(i == 0 || i == 7 ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta,
              out.images[i]._frameType)
        << i;
}

// A picture with fine detail that changes every time: the rate control,
// not the content, decides the size of its frames.
RefPtr<I420Buffer> noisyPicture(int w, int h, int index) {
  auto b = mediatest::movingPicture(w, h, index);
  // The seed depends only on the index, so each picture has its own noise but every run gets the
  // same. The xorshift steps below need a state other than zero, as zero would stay zero.
  uint32_t x = 2463534242u + static_cast<uint32_t>(index) * 7919u;
  for (int i = 0; i < b->height() * b->StrideY(); ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Half the brightness (0 to 127) plus seven noise bits (0 to 127) makes at most 254, so the
    // cast never wraps. A pixel of 200 with noise 100 becomes 100 + 100 = 200.
    b->MutableDataY()[i] = static_cast<uint8_t>(b->DataY()[i] / 2 + (x & 0x7F));
  }
  return b;
}

// Bytes of the second second of 60 frames at the given rate, the rate
// changed before the first frame (the encoder starts somewhere else).
size_t bytesAt(VideoCodecType type, unsigned kbps) {
  auto enc = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(format(type));
  Collector out;
  const VideoCodec c = settings(type, 320, 180, 400);
  // EXPECT rather than ASSERT: the fatal macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_EQ(0, enc->InitEncode(&c, VideoEncoder::Settings(1, 1200)));
  enc->RegisterEncodeCompleteCallback(&out);
  VideoBitrateAllocation a;
  // The allocation counts in bits per second while the settings count in kilobits, hence the
  // factor: 150 becomes 150000.
  a.SetBitrate(0, 0, kbps * 1000);
  enc->SetRates(VideoEncoder::RateControlParameters(a, 30));
  size_t bytes = 0;
  for (int i = 0; i < 60; ++i) {
    enc->Encode(frameOf(noisyPicture(320, 180, i), i), nullptr);
    // Pictures 0 to 29 give the rate control a second to settle and add nothing. Clearing the
    // images after each picture keeps any of them from being counted twice.
    for (const auto& img : out.images)
      bytes += i >= 30 ? img.size() : 0;
    out.images.clear();
  }
  return bytes;
}

// At 150 kbit/s a second holds 18750 bytes and may reach 28125 with the margin of one half; at 900
// it holds 112500 and may reach 168750. The targets are a factor of 6 apart and the outputs must
// differ by more than 3, so an encoder that stayed at its start rate of 400 would fail.
TEST_P(VpxCodecByType, BitrateChangeFollowsTheTarget) {
  const size_t low = bytesAt(GetParam(), 150), high = bytesAt(GetParam(), 900);
  // 30 frames at 30 per second: one second of output against its target.
  EXPECT_LT(low, 150 * 1000 / 8 * 3 / 2);
  EXPECT_GT(high, low * 3);
  EXPECT_LT(high, 900 * 1000 / 8 * 3 / 2);
}

INSTANTIATE_TEST_SUITE_P(VpxCodec, VpxCodecByType,
                         ::testing::Values(kVideoCodecVP8, kVideoCodecVP9),
                         [](const ::testing::TestParamInfo<VideoCodecType>& i) {
                           // Names each instance after its codec, so a failure shows which one it
                           // was. gtest needs these suffixes to be unique and made of letters,
                           // digits and underscores.
                           return std::string(CodecTypeToPayloadString(i.param));
                         });

TEST(VpxCodec, Vp8EncodesThreeSimulcastLayersFromOnePicture) {
  auto enc = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(SdpVideoFormat("VP8"));
  Collector out;
  VideoCodec c = settings(kVideoCodecVP8, 320, 180, 0);
  c.numberOfSimulcastStreams = 3;
  // Each layer doubles the one below it, and the top one equals the codec's own 320x180, which
  // InitEncode insists on.
  const int w[] = {80, 160, 320}, h[] = {45, 90, 180};
  for (int i = 0; i < 3; ++i) {
    c.simulcastStream[i].width = w[i];
    c.simulcastStream[i].height = h[i];
    c.simulcastStream[i].minBitrate = 30;
    c.simulcastStream[i].targetBitrate = 100 * (i + 1);
    c.simulcastStream[i].maxBitrate = 200 * (i + 1);
  }
  ASSERT_EQ(0, enc->InitEncode(&c, VideoEncoder::Settings(1, 1200)));
  enc->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(0, enc->Encode(frameOf(mediatest::movingPicture(320, 180, 0), 0), nullptr));
  ASSERT_EQ(3u, out.images.size());
  for (const auto& img : out.images) {
    // The layer is taken from the image itself, not from its position in the vector, so the order
    // of delivery does not matter.
    const int i = img.SpatialIndex();
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 3);
    EXPECT_EQ(unsigned(w[i]), img._encodedWidth);
    EXPECT_EQ(unsigned(h[i]), img._encodedHeight);
    EXPECT_EQ(VideoFrameType::kVideoFrameKey, img._frameType);
  }
  // Switching the top layer off: two layers per picture from then on.
  auto alloc = CreateBuiltinVideoBitrateAllocatorFactory()->CreateVideoBitrateAllocator(c);
  // The targets of the two lower layers, 100 and 200, leave 20 of the 320 kbit/s, less than the
  // top layer's minimum of 30.
  VideoBitrateAllocation a = alloc->Allocate(VideoBitrateAllocationParameters(320000, 30));
  EXPECT_EQ(0u, a.GetSpatialLayerSum(2));
  enc->SetRates(VideoEncoder::RateControlParameters(a, 30));
  // Without this the three images of the first picture would be counted again below.
  out.images.clear();
  ASSERT_EQ(0, enc->Encode(frameOf(mediatest::movingPicture(320, 180, 1), 1), nullptr));
  ASSERT_EQ(2u, out.images.size());
}

// The layer limits are in kilobits per second, while the totals and the expected shares are in
// bits. Layers are served from the lowest up, and a layer that cannot get its minimum gets
// nothing. For 800000 the first two take 150000 and 240000, and the 410000 left is above the
// third's minimum of 350000 and below its maximum of 600000, so it takes all of that.
TEST(VpxCodec, AllocatorSplitsTheRateLowestLayerFirst) {
  VideoCodec c = settings(kVideoCodecVP8, 1280, 720, 0);
  c.numberOfSimulcastStreams = 3;
  // Target and maximum are equal in each layer, so the expected shares do not depend on which of
  // the two bounds a layer.
  const unsigned mins[] = {100, 180, 350}, targets[] = {150, 240, 600}, maxes[] = {150, 240, 600};
  for (int i = 0; i < 3; ++i) {
    c.simulcastStream[i].minBitrate = mins[i];
    c.simulcastStream[i].targetBitrate = targets[i];
    c.simulcastStream[i].maxBitrate = maxes[i];
  }
  struct Case {
    uint32_t total;
    uint32_t layers[3];
  } cases[] = {
      {50000, {100000, 0, 0}},       // the lowest layer always goes, at its minimum
      {200000, {150000, 0, 0}},      // 50 left: below the 360p minimum
      {400000, {150000, 240000, 0}}, // 10 left for 720p: off
      {800000, {150000, 240000, 410000}},
      {5000000, {150000, 240000, 600000}}, // capped at the top layer's maximum
  };
  auto alloc = CreateBuiltinVideoBitrateAllocatorFactory()->CreateVideoBitrateAllocator(c);
  for (const auto& k : cases) {
    VideoBitrateAllocation a = alloc->Allocate(VideoBitrateAllocationParameters(k.total, 30));
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(k.layers[i], a.GetSpatialLayerSum(i)) << k.total << " " << i;
  }
  // A single stream has its total clamped to the codec's own limits: 1000 rises to 100000, 300000
  // passes unchanged and 900000 falls to 500000.
  VideoCodec single = settings(kVideoCodecVP9, 640, 360, 0);
  single.minBitrate = 100;
  single.maxBitrate = 500;
  auto one = CreateBuiltinVideoBitrateAllocatorFactory()->CreateVideoBitrateAllocator(single);
  EXPECT_EQ(100000u, one->Allocate(VideoBitrateAllocationParameters(1000, 30)).get_sum_bps());
  EXPECT_EQ(300000u, one->Allocate(VideoBitrateAllocationParameters(300000, 30)).get_sum_bps());
  EXPECT_EQ(500000u, one->Allocate(VideoBitrateAllocationParameters(900000, 30)).get_sum_bps());
}

// Joins all messages into one string, so a test can search for a phrase without knowing which
// message holds it.
struct CodecLogLines : LogSink {
  void OnLogMessage(const std::string& m) override { text += m; }
  std::string text;
};

TEST(VpxCodec, H264IsRefusedWithALogLine) {
  CodecLogLines l;
  // The sink is registered by address and l lives on the stack, so it has to be removed before the
  // test ends. Only EXPECT checks stand in between, because a failed ASSERT would return with the
  // sink still registered.
  LogMessage::AddLogToStream(&l, LS_WARNING);
  EXPECT_EQ(nullptr,
            CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(SdpVideoFormat("H264")));
  EXPECT_EQ(nullptr,
            CreateBuiltinVideoDecoderFactory()->CreateVideoDecoder(SdpVideoFormat("H264")));
  EXPECT_EQ(nullptr, CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(SdpVideoFormat("AV1")));
  LogMessage::RemoveLogToStream(&l);
  EXPECT_NE(std::string::npos, l.text.find("H264 encoder refused")) << l.text;
  EXPECT_NE(std::string::npos, l.text.find("H264 decoder refused")) << l.text;
  EXPECT_NE(std::string::npos, l.text.find("\"AV1\"")) << l.text;
  const auto formats = CreateBuiltinVideoEncoderFactory()->GetSupportedFormats();
  // Must stay an ASSERT, as the two lines below index the list.
  ASSERT_EQ(2u, formats.size());
  EXPECT_EQ("VP8", formats[0].name);
  EXPECT_EQ("VP9", formats[1].name);
}

// Each group changes one thing about otherwise valid settings. The order counts: the first Encode
// has to come before any successful InitEncode, or it would not report an uninitialized encoder.
TEST(VpxCodec, BadSettingsAndInputAreRefused) {
  auto factory = CreateBuiltinVideoEncoderFactory();
  auto enc = factory->CreateVideoEncoder(SdpVideoFormat("VP9"));
  Collector out;
  const VideoEncoder::Settings s(1, 1200);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED,
            enc->Encode(frameOf(mediatest::movingPicture(64, 64, 0), 0), nullptr));
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, enc->InitEncode(nullptr, s));
  VideoCodec c = settings(kVideoCodecVP8, 64, 64, 100);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, enc->InitEncode(&c, s)); // a VP8 setting
  c = settings(kVideoCodecVP9, 0, 64, 100);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, enc->InitEncode(&c, s));
  c = settings(kVideoCodecVP9, 64, 64, 100);
  // The VP9 encoder turns simulcast down altogether; for VP8, further down, it depends on the
  // layers.
  c.numberOfSimulcastStreams = 2;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED, enc->InitEncode(&c, s));
  auto vp8 = factory->CreateVideoEncoder(SdpVideoFormat("VP8"));
  c = settings(kVideoCodecVP8, 64, 64, 100);
  c.numberOfSimulcastStreams = 2;
  c.simulcastStream[0] = {32, 32};
  c.simulcastStream[1] = {48, 48}; // top layer must be the codec's size
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED, vp8->InitEncode(&c, s));
  c.numberOfSimulcastStreams = 4;
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED, vp8->InitEncode(&c, s));
  // A null picture.
  c = settings(kVideoCodecVP8, 64, 64, 100);
  // The same encoder that refused the two settings above must still accept good ones.
  ASSERT_EQ(0, vp8->InitEncode(&c, s));
  vp8->RegisterEncodeCompleteCallback(&out);
  EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER,
            vp8->Encode(VideoFrame(nullptr, kVideoRotation_0, 0), nullptr));
  // A picture of another size is scaled to the configured one.
  ASSERT_EQ(0, vp8->Encode(frameOf(mediatest::movingPicture(100, 30, 0), 0), nullptr));
  // Exactly one image also shows that the refused null picture delivered nothing to the callback.
  ASSERT_EQ(1u, out.images.size());
  EXPECT_EQ(64u, out.images[0]._encodedWidth);
}

TEST(VpxCodec, DecoderRefusesWhatItCannotDecode) {
  for (const char* name : {"VP8", "VP9"}) {
    SCOPED_TRACE(name);
    auto dec = CreateBuiltinVideoDecoderFactory()->CreateVideoDecoder(SdpVideoFormat(name));
    DecodedPictures pics;
    EncodedImage img;
    img.SetData({1, 2, 3});
    img._frameType = VideoFrameType::kVideoFrameKey;
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_UNINITIALIZED, dec->Decode(img, false, 0));
    // The decoder starts without any codec settings; a null pointer is accepted here, unlike in
    // the encoder's InitEncode.
    ASSERT_EQ(0, dec->InitDecode(nullptr, 1));
    dec->RegisterDecodeCompleteCallback(&pics);
    EncodedImage empty;
    // An image without data is a wrong argument, while data that does not decode, as below, is a
    // codec error. The two codes are kept apart.
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERR_PARAMETER, dec->Decode(empty, false, 0));
    // Garbage in a key frame, random bytes of several lengths.
    std::vector<uint8_t> junk(4000);
    // A fixed pattern, the same on each run: 7, 138, then 269 cut to 13. As 131 is odd, all 256
    // byte values occur before it repeats.
    for (size_t i = 0; i < junk.size(); ++i)
      junk[i] = static_cast<uint8_t>(i * 131 + 7);
    for (size_t n : {1, 3, 10, 100, 4000}) {
      img.SetData(std::vector<uint8_t>(junk.begin(), junk.begin() + n));
      EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERROR, dec->Decode(img, false, 0)) << n;
    }
    EXPECT_TRUE(pics.frames.empty());
    // A delta picture before any key frame.
    auto enc = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(SdpVideoFormat(name));
    Collector out;
    VideoCodec c =
        settings(std::string(name) == "VP8" ? kVideoCodecVP8 : kVideoCodecVP9, 64, 64, 200);
    ASSERT_EQ(0, enc->InitEncode(&c, VideoEncoder::Settings(1, 1200)));
    enc->RegisterEncodeCompleteCallback(&out);
    for (int i = 0; i < 3; ++i)
      enc->Encode(frameOf(mediatest::movingPicture(64, 64, i), i), nullptr);
    // The steps below need all three: image 0 is the key frame, 1 and 2 are deltas that build on
    // what came before.
    ASSERT_EQ(3u, out.images.size());
    // So far this decoder has been given nothing but junk, so there is no picture for the delta to
    // build on.
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERROR, dec->Decode(out.images[1], false, 0));
    // A truncated key frame, then the whole one, then a gap.
    EncodedImage cut = out.images[0];
    cut.SetData(std::vector<uint8_t>(out.images[0].data(),
                                     out.images[0].data() + out.images[0].size() / 3));
    dec->Decode(cut, false, 0); // may or may not conceal; must not crash
    // A key frame needs no earlier picture, so it has to decode whatever the cut one left behind.
    EXPECT_EQ(0, dec->Decode(out.images[0], false, 0));
    // Image 1 is left out, and the second argument reports the loss. The decoder must refuse image
    // 2 rather than build it on the wrong picture.
    EXPECT_EQ(WEBRTC_VIDEO_CODEC_ERROR, dec->Decode(out.images[2], true, 0));
  }
}

// IVF container (the libvpx tools' own): 32-byte file header, then a
// 12-byte header per frame.
void writeIvf(const std::string& path, const char* fourcc, int w, int h,
              const std::vector<EncodedImage>& images) {
  std::ofstream f(path, std::ios::binary);
  // Low byte first whatever the machine's own order: 0x1234 is written as 34 12. The 32-bit
  // version writes its low half first in the same way.
  auto le16 = [&](uint16_t v) { f.put(char(v & 0xFF)).put(char(v >> 8)); };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  f.write("DKIF", 4);
  le16(0);
  le16(32);
  f.write(fourcc, 4);
  le16(uint16_t(w));
  le16(uint16_t(h));
  le32(30);
  le32(1);
  le32(uint32_t(images.size()));
  le32(0);
  uint32_t pts = 0;
  for (const auto& img : images) {
    // The size takes 4 bytes and the time 8, written as two halves. The time simply counts images,
    // so a dropped picture leaves no gap.
    le32(uint32_t(img.size()));
    le32(pts++);
    le32(0);
    f.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
  }
}

// Hashes the planes in the order Y, U, V and row by row, taking only the visible width. The
// padding up to the stride must stay out, since the raw I420 output of vpxdec has none and the
// digests would differ.
std::string md5OfPictures(const std::vector<VideoFrame>& frames) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  for (const auto& f : frames) {
    const I420Buffer& b = *f.video_frame_buffer();
    for (int y = 0; y < b.height(); ++y)
      EVP_DigestUpdate(ctx, b.DataY() + y * b.StrideY(), b.width());
    for (int y = 0; y < b.ChromaHeight(); ++y)
      EVP_DigestUpdate(ctx, b.DataU() + y * b.StrideU(), b.ChromaWidth());
    for (int y = 0; y < b.ChromaHeight(); ++y)
      EVP_DigestUpdate(ctx, b.DataV() + y * b.StrideV(), b.ChromaWidth());
  }
  unsigned char md[16];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  char hex[33];
  // Each call writes two digits and a terminator, which the next call overwrites. The last
  // terminator lands in hex[32], hence the 33 bytes.
  for (int i = 0; i < 16; ++i)
    std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  return hex;
}

TEST(VpxCodec, DecodedPicturesMatchTheReferenceDecoder) {
  if (access("/usr/bin/vpxdec", X_OK) != 0) GTEST_SKIP() << "vpxdec (vpx-tools) is not installed";
  testsupport::TempDir dir;
  for (VideoCodecType t : {kVideoCodecVP8, kVideoCodecVP9}) {
    SCOPED_TRACE(CodecTypeToPayloadString(t));
    auto enc = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(format(t));
    auto dec = CreateBuiltinVideoDecoderFactory()->CreateVideoDecoder(format(t));
    Collector out;
    DecodedPictures pics;
    // An odd size: the chroma planes round up.
    const VideoCodec c = settings(t, 175, 97, 300);
    ASSERT_EQ(0, enc->InitEncode(&c, VideoEncoder::Settings(1, 1200)));
    enc->RegisterEncodeCompleteCallback(&out);
    ASSERT_EQ(0, dec->InitDecode(&c, 1));
    dec->RegisterDecodeCompleteCallback(&pics);
    for (int i = 0; i < 20; ++i)
      enc->Encode(frameOf(mediatest::movingPicture(175, 97, i), i), nullptr);
    for (const auto& img : out.images)
      ASSERT_EQ(0, dec->Decode(img, false, 0));
    // The reference decoder hashes all pictures of the file, so a single one missing here would
    // change the digest.
    ASSERT_EQ(out.images.size(), pics.frames.size());
    const std::string ivf = dir.file(std::string(CodecTypeToPayloadString(t)) + ".ivf");
    writeIvf(ivf, t == kVideoCodecVP8 ? "VP80" : "VP90", 175, 97, out.images);
    std::string text;
    ASSERT_EQ(0, testsupport::Process::run({"vpxdec", "--i420", "--md5", ivf}, &text)) << text;
    // vpxdec prints the digest first and the file's name after it; an MD5 is 32 hex digits.
    EXPECT_EQ(md5OfPictures(pics.frames), text.substr(0, 32)) << text;
  }
}

// The type checks happen at compile time. What runs is only the creation of an encoder through the
// webrtc names.
TEST(VpxCodec, AliasesNameTheLayersTypes) {
  static_assert(std::is_same<webrtc::VideoFrame, vxmedia::VideoFrame>::value, "frame");
  static_assert(std::is_same<rtc::VideoSinkInterface<webrtc::VideoFrame>,
                             vxmedia::VideoSinkInterface<vxmedia::VideoFrame>>::value,
                "sink");
  auto f = webrtc::CreateBuiltinVideoEncoderFactory();
  EXPECT_TRUE(f->CreateVideoEncoder(webrtc::SdpVideoFormat("VP8")) != nullptr);
}

} // namespace
