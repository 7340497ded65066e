// The VP8 payload reader the channel runs over every incoming video packet:
// descriptor lengths, the key-frame test and size fields, malformed
// payloads.

#include "ViE/ReceiveStream.h"
#include "VoIPException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvx::ViE::Payload;

// A key frame's first bytes after a descriptor: frame tag (P = 0), start
// code, 640 (with scaling bits 0b11 set) by 360, one byte more.
std::vector<unsigned char> keyFrame(std::vector<unsigned char> descriptor) {
  const unsigned char body[] = {0x50, 0x12, 0x00, 0x9D, 0x01, 0x2A, 0x80, 0xC2, 0x68, 0x01, 0x00};
  descriptor.insert(descriptor.end(), body, body + sizeof(body));
  return descriptor;
}

struct ReadCase {
  const char* name;
  std::vector<unsigned char> payload;
  bool key;
  bool start;
  unsigned width, height;
};

class ViEPayloadRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ViEPayloadRead, Reads) {
  const ReadCase& c = GetParam();
  Payload p(c.payload.data(), static_cast<unsigned>(c.payload.size()));
  EXPECT_EQ(c.key, p.isKeyFrame());
  EXPECT_EQ(c.start, p.isStartOfPartition());
  EXPECT_EQ(c.width, p.frameWidth());
  EXPECT_EQ(c.height, p.frameHeight());
}

std::vector<unsigned char> withTag(std::vector<unsigned char> p, size_t at, unsigned char tag) {
  p[at] = tag;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViEPayloadRead,
    ::testing::Values(
        ReadCase{"NoExtensionDelta", {0x10, 0x31, 0x02, 0x00, 0x00, 0x00, 0x00}, false, true, 0, 0},
        ReadCase{"NoExtensionKey", keyFrame({0x10}), true, true, 640, 360},
        // X, I with a 15-bit picture id: d = 4.
        ReadCase{"LongPictureIdKey", keyFrame({0x90, 0x80, 0x81, 0x23}), true, true, 640, 360},
        ReadCase{"ShortPictureIdKey", keyFrame({0x90, 0x80, 0x05}), true, true, 640, 360},
        ReadCase{"AllExtensionsKey", keyFrame({0x90, 0xF0, 0x81, 0x23, 0x07, 0x40}), true, true,
                 640, 360},
        // The start code's bytes in a continuation packet (S = 0), in a
        // later partition, or behind an inter frame's tag (P = 1).
        ReadCase{"ContinuationWithStartCodeBytes", keyFrame({0x00}), false, false, 0, 0},
        ReadCase{"LaterPartition", keyFrame({0x11}), false, true, 0, 0},
        ReadCase{"InterFrameTag", withTag(keyFrame({0x10}), 1, 0x51), false, true, 0, 0}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

struct BadCase {
  const char* name;
  std::vector<unsigned char> payload;
  const char* message;
};

class ViEPayloadMalformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(ViEPayloadMalformed, Throws) {
  const BadCase& c = GetParam();
  try {
    Payload(c.payload.data(), static_cast<unsigned>(c.payload.size()));
    FAIL() << "no exception";
  } catch (const kvx::VoIPException& e) {
    EXPECT_STREQ(c.message, e.what());
  }
}

std::vector<unsigned char> cut(std::vector<unsigned char> p, size_t size) {
  p.resize(size);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViEPayloadMalformed,
    ::testing::Values(
        BadCase{"Empty", {}, "Malformed payload size: empty"},
        // Without extension at least 7 bytes, key frame or not.
        BadCase{"ShortDelta", {0x10, 0x31, 0x02, 0x00, 0x00, 0x00}, "Malformed VP8 packet"},
        BadCase{"NoExtensionByte", {0x80}, "Malformed VP8 packet"},
        BadCase{"NoPictureId", {0x90, 0x80}, "Malformed VP8 packet"},
        BadCase{"HalfLongPictureId", {0x90, 0x80, 0x81}, "Malformed VP8 packet"},
        BadCase{"NoTl0PicIdx", {0x90, 0x40}, "Malformed VP8 packet"},
        BadCase{"NoTidByte", {0x90, 0x20}, "Malformed VP8 packet"},
        // A key frame needs d + 11 bytes: d + 10 fail.
        BadCase{"KeyFrameOneByteShort", cut(keyFrame({0x90, 0x80, 0x81, 0x23}), 14),
                "Malformed VP8 packet"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST(ViEPayload, KeyFrameOfExactlyElevenBytesAfterTheDescriptorIsRead) {
  const auto p = keyFrame({0x90, 0x80, 0x81, 0x23});
  ASSERT_EQ(15u, p.size());
  EXPECT_TRUE(Payload(p.data(), 15).isKeyFrame());
}

} // namespace
