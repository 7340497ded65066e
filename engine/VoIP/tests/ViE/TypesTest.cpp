// The video engine's value types: conversion tables, string forms,
// equality rules, stream sources from RTP identities, frame buffers, the
// rate meter on an injected clock, statistics and the peer-to-peer codec
// override.

#include "ViE/Types.h"
#include "Log/LogLines.h"
#include "VoIPException.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace {

using namespace kvx::ViE;
using testsupport::ScopedEnv;

// Each row goes through the name, the native code and the bit depth. The values 15, 99 and -1 have
// to share one result, so a value outside the enum must fall back to Unknown rather than index
// past a table.
TEST(ViETypes, RawFormatTable) {
  struct Row {
    int type;
    const char* name;
    int native;
    int bits;
  } rows[] = {{0, "I420", 1, 12},      {1, "YV12", 10, 12},   {2, "YUY2", 9, 16},
              {3, "UYVY", 11, 16},     {4, "IYUV", 2, 12},    {5, "NV12", 14, 12},
              {6, "NV21", 13, 12},     {7, "ARGB", 5, 32},    {8, "ABGR", 4, 32},
              {9, "RGB24", 3, 24},     {10, "RGB565", 7, 16}, {11, "ARGB4444", 6, 16},
              {12, "ARGB1555", 8, 16}, {13, "BGRA", 15, 32},  {14, "MJPEG", 12, 0},
              {15, "Unknown", 0, 0},   {99, "Unknown", 0, 0}, {-1, "Unknown", 0, 0}};
  for (const Row& r : rows) {
    const auto t = static_cast<RawFormat::Type>(r.type);
    EXPECT_STREQ(r.name, RawFormat::toString(t)) << r.type;
    EXPECT_EQ(r.native, RawFormat::convertToNative(t)) << r.type;
    EXPECT_EQ(r.bits, RawFormat::bitsPerPixel(t)) << r.type;
    // Only types 0 to 14 can make the round trip. The rows for 99 and -1 give native code 0, which
    // comes back as Unknown (15) and not as the value that went in.
    if (r.type >= 0 && r.type < 15) EXPECT_EQ(t, RawFormat::convertFromNative(r.native));
  }
  // The table uses native codes 1 to 15, so 0 and 16 are the nearest values on either side of the
  // range.
  for (int n : {0, 16, -1, 1000})
    EXPECT_EQ(RawFormat::Unknown, RawFormat::convertFromNative(n)) << n;
}

TEST(ViETypes, RotationAndQualityConversions) {
  struct Rot {
    int in;
    const char* name;
    int native;
  } rots[] = {
      {0, "0", 0}, {90, "90", 90}, {180, "180", 180}, {270, "270", 270}, {45, "Unknown", 0}};
  for (const Rot& r : rots) {
    const auto t = static_cast<CaptureRotation::Type>(r.in);
    EXPECT_STREQ(r.name, CaptureRotation::toString(t));
    EXPECT_EQ(r.native, CaptureRotation::convertToNative(t));
    // The way back is fed the degrees of the row. For 45 it yields 0, the same fallback as the way
    // out, so an odd angle ends as no rotation in both directions.
    EXPECT_EQ(r.native, static_cast<int>(CaptureRotation::convertFromNative(r.in)));
  }
  struct Q {
    int q;
    const char* name;
    int code;
    int streams;
  } qs[] = {{0, "720p", 3, 3}, {1, "360p", 9, 2}, {2, "180p", 12, 1}, {3, "Unknown", 0, 0}};
  for (const Q& q : qs) {
    const auto t = static_cast<FlowQuality::Type>(q.q);
    EXPECT_STREQ(q.name, FlowQuality::toString(t));
    EXPECT_EQ(q.code, FlowQuality::typeToImageSize(t));
    EXPECT_EQ(q.streams, FlowQuality::typeToNumOfStreams(q.q));
  }
  EXPECT_EQ(FlowQuality::Q720p, FlowQuality::imageSizeToType(3));
  EXPECT_EQ(FlowQuality::Q360p, FlowQuality::imageSizeToType(9));
  // Code 12 is the proper 180p code; the others are in no row and fall back to 180p as well. The
  // image size mapping is therefore not reversible for Unknown: it gives code 0, and 0 comes back
  // as Q180p.
  for (int code : {5, 12, 0, -3, 100})
    EXPECT_EQ(FlowQuality::Q180p, FlowQuality::imageSizeToType(code)) << code;
  // The rows fit a split by pixel count, not by height. 960x540 and 720x720 both have 518400
  // pixels and are 360p, while 960x541 has 519360 and is 720p. At the lower border 500x288
  // (144000) is 180p and 500x289 (144500) is 360p.
  struct S {
    uint32_t w, h;
    FlowQuality::Type q;
  } sizes[] = {{1280, 720, FlowQuality::Q720p},  {640, 480, FlowQuality::Q360p},
               {640, 360, FlowQuality::Q360p},   {320, 240, FlowQuality::Q180p},
               {320, 180, FlowQuality::Q180p},   {720, 720, FlowQuality::Q360p},
               {1080, 1080, FlowQuality::Q720p}, {359, 359, FlowQuality::Q180p},
               {960, 541, FlowQuality::Q720p},   {960, 540, FlowQuality::Q360p},
               {500, 289, FlowQuality::Q360p},   {500, 288, FlowQuality::Q180p}};
  for (const S& s : sizes)
    EXPECT_EQ(s.q, FlowQuality::sizeToType(Size(s.w, s.h))) << s.w << "x" << s.h;
}

// An unknown codec type has -1 as payload type and as native code, unlike the raw formats, whose
// unknown native code is 0.
TEST(ViETypes, CodecForms) {
  struct C {
    int type;
    int pt;
    const char* name;
    int native;
  } cs[] = {{0, 120, "VP8", 1}, {1, 121, "VP9", 2}, {2, 122, "H264", 3}, {3, -1, "UNKNOWN", -1}};
  for (const C& c : cs) {
    Codec k;
    k.type = static_cast<Codec::Type>(c.type);
    EXPECT_EQ(c.pt, k.plType());
    EXPECT_STREQ(c.name, k.plName());
    EXPECT_EQ(c.native, Codec::convertTypeToNative(k.type));
  }
  // A new codec starts as VP8 with an unknown raw format; the peer-to-peer tests below build on
  // such a VP8 start value.
  Codec k;
  EXPECT_EQ(Codec::VP8, k.type);
  EXPECT_EQ(RawFormat::Unknown, k.rawFormat);
  k.width = 640, k.height = 360, k.minKbps = 180, k.maxKbps = 240, k.fps = 30;
  k.rawFormat = RawFormat::I420;
  k.rotation = CaptureRotation::R90;
  EXPECT_EQ("(type=VP8, w=640, h=360, min_kbps=180, max_kbps=240, fps=30, fmt=I420, rt=90)",
            k.toString());
  DevCapability d(1280, 720);
  d.fps = 30;
  d.rawFormat = RawFormat::MJPEG;
  EXPECT_EQ("(w=1280, h=720, fps=30, fmt=MJPEG, rot=0)", d.toString());
  DevCapability e = d;
  EXPECT_EQ(d, e);
  // Rotation takes part in the comparison: the copy was equal until this one field changed.
  e.rotation = CaptureRotation::R180;
  EXPECT_NE(d, e);
  EXPECT_EQ("640,480", Size(640, 480).toString());
  EXPECT_EQ(Size(1, 2), Size(1, 2));
  EXPECT_NE(Size(1, 2), Size(2, 1));
}

// Identity rests on the product id alone, for equality and for ordering, while validity needs both
// an id and a name.
TEST(ViETypes, DeviceEqualityAndValidity) {
  Device a("id1", "Cam"), b("id1", "Other");
  EXPECT_EQ(a, b) << "same id";
  EXPECT_EQ(a.productId(), "id1");
  EXPECT_TRUE(a.valid());
  EXPECT_FALSE(Device().valid());
  EXPECT_FALSE(Device("", "Cam").valid());
  EXPECT_FALSE(Device("x", "").valid());
  EXPECT_NE(Device("id1", "Cam"), Device("id2", "Cam")) << "product ids differ";
  EXPECT_EQ(Device(), Device());
  Device c = a;
  // The flag belongs to the one copy; setting it must not reach the device it was copied from.
  c.setMaxQuality(true);
  EXPECT_TRUE(c.useMaxQuality());
  EXPECT_FALSE(a.useMaxQuality());
  // Ordered by id, byte-wise, a prefix first.
  EXPECT_LT(Device("ab", "z"), Device("abc", "a"));
  // 'B' (0x42) sorts before 'a' (0x61) by byte value; an order that ignored case would put them
  // the other way round.
  EXPECT_LT(Device("B", "z"), Device("a", "a"));
  // Names are no tie-breaker. If they were, two devices that compare equal could also be ordered,
  // and a sorted container would keep both.
  EXPECT_FALSE(Device("a", "x") < Device("a", "y"));
}

TEST(ViETypes, StreamSourceFromRtpIdentity) {
  // The type is the top byte of the SSRC, 0x18 = 24, the highest one accepted. In the CSRC, bit 31
  // is the bss flag and the low 28 bits are the owner, so 0x80000005 gives owner 5 with bss set.
  StreamSource s(0x18FFFFFFu, std::vector<uint32_t>{0x80000005u});
  EXPECT_EQ(24u, s.type);
  EXPECT_EQ(5u, s.owner);
  EXPECT_TRUE(s.bss);
  EXPECT_EQ("(type=24, ssrc=0x18ffffff, owner=5, bss=1)", s.toString());
  // Two CSRCs are accepted and the first one counts. 0x7FFFFFFF has bit 31 clear, so bss is false,
  // and masking to 28 bits leaves 0x0FFFFFFF.
  StreamSource t(0x01000000u, std::vector<uint32_t>{0x7FFFFFFFu, 9});
  EXPECT_EQ(0x0FFFFFFFu, t.owner);
  EXPECT_FALSE(t.bss);
  EXPECT_EQ(1u, t.type);
  // 25 is the first type refused. A list of three CSRCs is refused with the same text as an empty
  // one, so the message does not tell the two apart.
  struct Bad {
    uint32_t ssrc;
    std::vector<uint32_t> csrcs;
    const char* text;
  } bad[] = {{0x19000000u, {1}, "Unknown stream's source type [25]"},
             {0xFF000000u, {1}, "Unknown stream's source type [255]"},
             {0x01000000u, {}, "Empty CSRC list"},
             {0x01000000u, {1, 2, 3}, "Empty CSRC list"}};
  for (const Bad& b : bad) {
    try {
      StreamSource x(b.ssrc, b.csrcs);
      // Reached only if the constructor did not throw; without it a row that is wrongly accepted
      // would pass unnoticed.
      ADD_FAILURE() << b.text;
    } catch (const kvx::VoIPException& e) {
      EXPECT_STREQ(b.text, e.what());
    }
  }
  // A type given by the caller wins over the top byte of the SSRC, which would be 5 here. Passing
  // -1, as below, asks for the one from the SSRC, and a given type is held to the same limit of
  // 24.
  StreamSource given(0x05000001u, 0x90000007u, 3);
  EXPECT_EQ(3u, given.type);
  EXPECT_EQ(7u, given.owner) << "bits 28-30 ignored";
  EXPECT_TRUE(given.bss);
  EXPECT_EQ(5u, StreamSource(0x05000001u, 1u, -1).type);
  EXPECT_THROW(StreamSource(1u, 1u, 25), kvx::VoIPException);
  StreamSource d;
  // 256 cannot come from an SSRC, whose top byte ends at 255, so a default source is distinct from
  // a parsed one.
  EXPECT_EQ(256u, d.type);
  EXPECT_EQ(StreamSource(1, 2u, 3), StreamSource(1, 2u, 3));
  // The two owners are the same 2; only bit 31 differs, so the bss flag is part of equality.
  EXPECT_NE(StreamSource(1, 2u, 3), StreamSource(1, 0x80000002u, 3));
}

TEST(ViETypes, FrameBufferCopiesAndCompares) {
  // Four pixels at 12 bits each make the 6 bytes of a 2x2 I420 picture.
  uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
  FrameBuffer a(pixels, 6, RawFormat::I420, 2, 2);
  EXPECT_NE(pixels, a.data()) << "an own copy";
  EXPECT_EQ(0, memcmp(pixels, a.data(), 6));
  FrameBuffer shared = a;
  EXPECT_EQ(a.data(), shared.data()) << "copies share the pixels";
  // Changing the source after the copy makes the contents of a and b differ (1 against 99) while
  // the source pointer stays the same, which sets up the comparison below.
  pixels[0] = 99;
  FrameBuffer b(pixels, 6, RawFormat::I420, 2, 2);
  EXPECT_EQ(a, b) << "same source, format and size: pixels not compared";
  EXPECT_NE(a, FrameBuffer(pixels, 6, RawFormat::YUY2, 2, 2));
  uint8_t other[8] = {};
  // Unlike the constructor, this takes over the pointer without copying, so the array has to
  // outlive its use through this buffer. Only this object moves to the new data; the format stays
  // as it was.
  shared.assignData(other, 8);
  EXPECT_EQ(other, shared.data());
  EXPECT_EQ(8u, shared.size());
  EXPECT_EQ(RawFormat::I420, shared.rawFormat());
  EXPECT_EQ(1, a.data()[0]) << "the other copy keeps its pixels";
  FrameBuffer none;
  EXPECT_EQ(nullptr, none.data());
  EXPECT_EQ(RawFormat::Unknown, none.rawFormat());
}

// Microseconds. The clock is a plain function without arguments, so its time has to live outside
// it; each test sets or advances it by hand.
int64_t g_typesNowUs = 0;
int64_t fakeClock() {
  return g_typesNowUs;
}

TEST(ViETypes, ValueRateOnAnInjectedClock) {
  g_typesNowUs = 1000000;
  ValueRate r(2, &fakeClock);
  EXPECT_EQ(0, r.rate());
  // Ten per 100 ms: samples spanning 1000 ms or less read 0.
  for (int i = 0; i < 11; ++i) {
    r.update(10);
    if (i < 10) EXPECT_EQ(0, r.rate()) << i;
    g_typesNowUs += 100000;
  }
  // 1100 ms of steps: 12 samples... the sum over the span.
  r.update(10);
  EXPECT_EQ(static_cast<int>(120 / 1.1), r.rate());
  // Far past the window: the next update drops every older sample.
  g_typesNowUs += 10000000;
  r.update(7);
  EXPECT_EQ(0, r.rate());
  g_typesNowUs += 1500000;
  r.update(3);
  EXPECT_EQ(static_cast<int>(10 / 1.5), r.rate()) << "both samples inside the window";
  r.reset();
  EXPECT_EQ(0, r.rate());
  // Steady 30 per second, window 2 s: about 30.
  ValueRate fps(2, &fakeClock);
  for (int i = 0; i < 90; ++i) {
    fps.update(1);
    g_typesNowUs += 33333;
  }
  EXPECT_NEAR(30, fps.rate(), 1);
  // No update for a second: the rate as of the last update stands, the
  // rate over the window ending now counts the second without samples.
  g_typesNowUs += 1000000;
  EXPECT_NEAR(30, fps.rate(), 1);
  EXPECT_NEAR(15, fps.rateNow(), 1);
  g_typesNowUs += 1000000;
  EXPECT_EQ(0, fps.rateNow()) << "a window without samples";
  EXPECT_NEAR(30, fps.rate(), 1);
}

// The fractional rates are the whole ones before truncation: a picture
// every 71 ms is 14.83 a second, which the whole rate reads as 14.
TEST(ViETypes, ValueRateFractional) {
  struct Row {
    int64_t stepUs;
    int value;
    int updates;
    int64_t idleUs; // after the last update, for the rate over the window ending now
    double rate, rateNow;
  };
  const Row rows[] = {
      {71000, 1, 20, 0, 20 / 1.349, 20 / 1.349},
      {71000, 1, 20, 300000, 20 / 1.349, 20 / 1.649},
      {100000, 10, 12, 0, 120 / 1.1, 120 / 1.1},
      {100000, 1, 10, 0, 0, 0}, // 900 ms of steps: too short to read
  };
  for (const Row& row : rows) {
    g_typesNowUs = 5000000;
    ValueRate r(2, &fakeClock);
    for (int i = 0; i < row.updates; ++i) {
      if (i) g_typesNowUs += row.stepUs;
      r.update(row.value);
    }
    g_typesNowUs += row.idleUs;
    EXPECT_NEAR(row.rate, r.fractionalRate(), 1e-9) << row.stepUs << " " << row.idleUs;
    EXPECT_NEAR(row.rateNow, r.fractionalRateNow(), 1e-9) << row.stepUs << " " << row.idleUs;
    EXPECT_EQ(static_cast<int>(row.rate), r.rate());
    EXPECT_EQ(static_cast<int>(row.rateNow), r.rateNow());
  }
}

// The intervals between drawn pictures: percentiles at the lower edge of
// their 2 ms step, the longest exact (also past the last step), merged
// counts, and nothing after clear().
TEST(ViETypes, FrameDelaysPercentiles) {
  FrameDelays d;
  EXPECT_EQ(0u, d.percentile(0.95)) << "empty";
  for (int i = 0; i < 90; ++i)
    d.add(67);
  for (int i = 0; i < 10; ++i)
    d.add(133);
  EXPECT_EQ(100u, d.count());
  EXPECT_EQ(66u, d.percentile(0.5));
  EXPECT_EQ(66u, d.percentile(0.9));
  EXPECT_EQ(132u, d.percentile(0.91));
  EXPECT_EQ(132u, d.percentile(1.0));
  EXPECT_EQ(66u, d.percentile(-1)) << "a share below 0 is the shortest";
  FrameDelays stall;
  stall.add(4000); // past the last step
  d.merge(stall);
  EXPECT_EQ(101u, d.count());
  EXPECT_EQ(4000u, d.longest());
  EXPECT_EQ(4000u, d.percentile(1.0));
  EXPECT_EQ(132u, d.percentile(0.95));
  d.clear();
  EXPECT_EQ(0u, d.count());
  EXPECT_EQ(0u, d.longest());
  EXPECT_EQ(0u, d.percentile(0.5));
}

TEST(ViETypes, CaptureAndRenderStatistics) {
  CaptureStats c;
  EXPECT_EQ(-1, c.src_rate);
  c.pre_rate = 30;
  c.post_rate = -1;
  c.forceOveruse();
  EXPECT_EQ(14, c.pre_rate);
  EXPECT_EQ(-1, c.post_rate);
  CaptureStats d = c;
  d.overused = true;
  EXPECT_EQ(c, d) << "overused is not compared";
  d.src_frame = Size(1, 1);
  EXPECT_NE(c, d);

  RenderStats r;
  EXPECT_EQ(25u, r.streams);
  r.addStream(30, 27, 0);
  r.addStream(15, 15, 2);
  r.addStream(15, 15, 2);
  r.addStream(15, 15, 2);
  r.addStream(5, 5, -1);
  EXPECT_EQ("q=[720p/720p], s=[25/25], 720p=30/27/0.9:1, 180p=45/45/1:3", r.toString());
  try {
    r.addStream(1, 1, 3);
    ADD_FAILURE();
  } catch (const kvx::VoIPException& e) {
    EXPECT_STREQ("Quality type(3) is out of range", e.what());
  }
  // Rates with their fractions: the ratio of the sums, not of whole rates
  // (7 of 8 pictures drawn, cut to whole ones, read as 6 of 7).
  RenderStats fr;
  fr.addStream(4.9, 4.2, 1);
  fr.addStream(3.1, 2.8, 1);
  EXPECT_FLOAT_EQ(0.88f, fr.flows[1].ratio);
  EXPECT_EQ("q=[720p/720p], s=[25/25], 360p=8/7/0.88:2", fr.toString());
  RenderStats z;
  z.addStream(0, 5, 1);
  EXPECT_EQ(0.0f, z.flows[1].ratio) << "no decode sum: ratio unchanged";
  EXPECT_EQ(1u, z.flows[1].count);
  RenderStats e = r;
  e.allowedStreams = 3;
  e.overused = true;
  EXPECT_EQ(r, e);
  e.streams = 4;
  EXPECT_NE(r, e);
  r.forceOveruse();
  EXPECT_FLOAT_EQ(0.49f, r.flows[0].ratio);
  EXPECT_DOUBLE_EQ(30 * 0.49, r.flows[0].renderRate);
  EXPECT_DOUBLE_EQ(45 * 0.49, r.flows[2].renderRate);
  EXPECT_EQ(0, r.flows[1].renderRate);
  StreamStats s;
  EXPECT_EQ(0u, s.bitrate);
  EXPECT_FALSE(s.blackStream);
  EXPECT_EQ(1u, mteChannelTypeToChannelTransportType(80000));
  EXPECT_EQ(2u, mteChannelTypeToChannelTransportType(60000));
  EXPECT_EQ(3u, mteChannelTypeToChannelTransportType(40000));
  EXPECT_EQ(4u, mteChannelTypeToChannelTransportType(20000));
  EXPECT_EQ(0u, mteChannelTypeToChannelTransportType(1));
}

// The value is a codec and a format joined by an underscore, matched with regard to case. A
// refused format still leaves the codec written (H264_4K), so the outputs count only when the
// function returns true.
TEST(ViETypes, PeerToPeerCodecOverride) {
  struct Case {
    const char* value;
    bool ok;
    Codec::Type codec;
    unsigned w, h;
    // Null means that the log is not checked for this row, not that it must be empty.
    const char* log;
  } cases[] = {
      {nullptr, false, Codec::VP8, 0, 0, nullptr},
      {"VP9_HD", true, Codec::VP9, 1280, 720, nullptr},
      {"VP8_VGA", true, Codec::VP8, 640, 480, nullptr},
      {"H264_1080p", true, Codec::H264, 1920, 1080, nullptr},
      {"VP8_480p", true, Codec::VP8, 640, 480, nullptr},
      {"VP9_FHD", true, Codec::VP9, 1920, 1080, nullptr},
      {"VP8_720p", true, Codec::VP8, 1280, 720, nullptr},
      {"VP8", false, Codec::VP8, 0, 0, nullptr},
      {"VP8_", false, Codec::VP8, 0, 0, nullptr},
      {"h264_HD", false, Codec::VP8, 0, 0,
       "Wrong P2P codec(h264): supported values are VP8,VP9,H264"},
      {"H264_4K", false, Codec::H264, 0, 0,
       "Wrong P2P format(4K): supported values are VGA,HD,FHD or 480p,720p,1080p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env("VX_P2P_CODEC", c.value);
    vietest::LogLines log;
    // Fresh values for each row, so that a result left by the row before cannot pass for an
    // untouched output.
    Codec::Type codec = Codec::VP8;
    unsigned w = 0, h = 0;
    EXPECT_EQ(c.ok, p2pCodecSettings(codec, w, h));
    EXPECT_EQ(c.codec, codec);
    EXPECT_EQ(c.w, w);
    EXPECT_EQ(c.h, h);
    if (c.log) EXPECT_EQ(1u, log.count(c.log));
  }
}

} // namespace

#include "MediaLayer/VideoCodecs.h"

namespace {

// The override names a codec the engine's encoder factory makes by its
// payload name; H264 has no encoder here (licensing) and is refused.
TEST(ViETypes, PeerToPeerOverrideReachesTheCodecFactory) {
  const auto factory = vxmedia::CreateBuiltinVideoEncoderFactory();
  struct Case {
    const char* value;
    const char* implementation; // null: refused
  } cases[] = {{"VP9_HD", "libvpx VP9"}, {"VP8_VGA", "libvpx VP8"}, {"H264_HD", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testsupport::ScopedEnv env("VX_P2P_CODEC", c.value);
    Codec codec;
    unsigned w = 0, h = 0;
    // H264 passes this step too: the override parser accepts it, and the refusal comes from the
    // factory.
    ASSERT_TRUE(p2pCodecSettings(codec.type, w, h));
    auto encoder = factory->CreateVideoEncoder(vxmedia::SdpVideoFormat(codec.plName()));
    if (!c.implementation) {
      EXPECT_FALSE(encoder);
      // The rest of the loop uses the encoder, which is null for this row.
      continue;
    }
    ASSERT_TRUE(encoder);
    EXPECT_EQ(c.implementation, encoder->GetEncoderInfo().implementation_name);
    vxmedia::VideoCodec settings;
    // The cast holds only as long as the engine's native codes, 1 for VP8 and 2 for VP9, match the
    // values of the media layer's enum.
    settings.codecType =
        static_cast<vxmedia::VideoCodecType>(Codec::convertTypeToNative(codec.type));
    settings.width = static_cast<uint16_t>(w);
    settings.height = static_cast<uint16_t>(h);
    settings.startBitrate = 600;
    settings.maxFramerate = 30;
    EXPECT_EQ(0, encoder->InitEncode(&settings, vxmedia::VideoEncoder::Settings(1, 1200)));
  }
}

} // namespace
