// RTP headers read and written against byte tables laid out by hand from
// RFC 3550's fixed header (section 5.1) and the parser's error texts.

#include "RTPPacket.h"
#include "VoIPException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Checks the RTP packet class in both directions: reading a header from bytes and writing one into
// a buffer. This helper turns a parse failure into its message and gives an empty text when the
// packet is accepted, so a wrongly accepted packet fails the comparison with the expected error.
// The header builder leaves the first two bytes to the caller and fixes the rest, so the reading
// tests share one sequence number, timestamp and SSRC. The later tests serialize packets, compare
// the bytes and read one packet back.
std::string parseError(const Bytes& b) {
  try {
    kvx::RTPPacket p(b.data(), static_cast<unsigned>(b.size()));
    return "";
  } catch (const kvx::VoIPException& e) {
    return e.what();
  }
}

// V=2 P X CC | M PT | sequence | timestamp | SSRC | CSRCs...
Bytes header(unsigned char b0, unsigned char b1) {
  // The first byte carries the version in its top two bits and the CSRC count in its low four:
  // 0x80 is version 2 with no CSRC, and 0x8F announces 15 that the caller must append.
  return {b0,   b1,   0x12, 0x34,  // sequence 0x1234
          0xDE, 0xAD, 0xBE, 0xEF,  // timestamp
          0x01, 0x02, 0x03, 0x04}; // SSRC
}

// Three checks are told apart by their text: fewer than 12 bytes, a version other than 2, and a
// packet too short for the CSRC list it announces.
TEST(RTPPacket, MalformedHeadersTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
  };
  Bytes v2 = header(0x80, 0x00);
  Bytes cc1_15 = header(0x81, 0x00);
  // One CSRC needs 12 + 4 = 16 bytes, so 15 is one too few. Resizing adds zero bytes after the
  // fixed header.
  cc1_15.resize(15);
  Bytes cc2_16 = header(0x82, 0x00);
  cc2_16.resize(16);
  Bytes cc15_short = header(0x8F, 0x00);
  // 12 + 56 + 3 gives 71 bytes, while 15 CSRCs need 72.
  cc15_short.resize(12 + 4 * 14 + 3);
  const Case cases[] = {
      {"11 bytes", Bytes(v2.begin(), v2.begin() + 11), "wrong RTP header size"},
      {"empty", Bytes(), "wrong RTP header size"},
      {"version 1", header(0x40, 0x00), "wrong RTP header version"},
      {"version 3", header(0xC0, 0x00), "wrong RTP header version"},
      {"version 0", header(0x00, 0x00), "wrong RTP header version"},
      {"CC 1, 15 bytes", cc1_15, "wrong RTP packet size"},
      {"CC 2, 16 bytes", cc2_16, "wrong RTP packet size"},
      {"CC 15, one byte short of the list", cc15_short, "wrong RTP packet size"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseError(c.bytes), c.error) << c.name;
}

TEST(RTPPacket, FixedHeaderFieldsTable) {
  struct Case {
    const char* name;
    unsigned char b0, b1;
    unsigned pt;
  };
  // The marker shares its byte with the payload type and must be masked off: 0xE0 without its top
  // bit is 0x60, or 96. Padding and extension bits in the first byte must not disturb the other
  // fields.
  const Case cases[] = {
      {"plain", 0x80, 0x00, 0},
      {"marker, type 96", 0x80, 0xE0, 96},
      {"marker, type 0", 0x80, 0x80, 0},
      {"type 127", 0x80, 0x7F, 127},
      {"padding bit ignored", 0xA0, 0x08, 8},
      {"extension bit ignored", 0x90, 0x09, 9},
  };
  for (const Case& c : cases) {
    Bytes b = header(c.b0, c.b1);
    kvx::RTPPacket p(b.data(), static_cast<unsigned>(b.size()));
    EXPECT_EQ(p.payloadType(), c.pt) << c.name;
    EXPECT_EQ(p.sequence(), 0x1234u) << c.name;
    EXPECT_EQ(p.timestamp(), 0xDEADBEEFu) << c.name;
    EXPECT_EQ(p.SSRC(), 0x01020304u) << c.name;
    EXPECT_TRUE(p.CSRCs().empty()) << c.name;
    // A packet that ends with its header has a null payload pointer, not one just past the data.
    EXPECT_EQ(p.payloadData(), nullptr) << c.name;
    EXPECT_EQ(p.payloadSize(), 0u) << c.name;
  }
}

TEST(RTPPacket, CsrcListAndPayloadTable) {
  // CC 0, 1 and 15, with and without payload bytes after the list.
  struct Case {
    unsigned cc;
    unsigned payload;
  };
  const Case cases[] = {{0, 0}, {0, 5}, {1, 0}, {1, 1}, {15, 0}, {15, 160}};
  for (const Case& c : cases) {
    Bytes b = header(static_cast<unsigned char>(0x80 | c.cc), 0x6F);
    for (unsigned i = 0; i < c.cc; ++i) {
      // CSRC i = 0xA0B0C000 + i, big-endian.
      b.insert(b.end(), {0xA0, 0xB0, 0xC0, static_cast<unsigned char>(i)});
    }
    for (unsigned i = 0; i < c.payload; ++i)
      b.push_back(static_cast<unsigned char>(i));
    kvx::RTPPacket p(b.data(), static_cast<unsigned>(b.size()));
    // The size is asserted first because the loop below indexes the list.
    ASSERT_EQ(p.CSRCs().size(), c.cc);
    for (unsigned i = 0; i < c.cc; ++i)
      EXPECT_EQ(p.CSRCs()[i], 0xA0B0C000u + i);
    EXPECT_EQ(p.payloadSize(), c.payload);
    // The payload is not copied: the pointer lies in the caller's buffer, at offset 16 for one
    // CSRC and 72 for fifteen. The buffer must therefore outlive any use of that pointer.
    if (c.payload)
      EXPECT_EQ(p.payloadData(), b.data() + 12 + 4 * c.cc);
    else
      EXPECT_EQ(p.payloadData(), nullptr);
  }
}

TEST(RTPPacket, ExtensionStaysInPayload) {
  // X set: a one-word extension header (profile 0xBEDE, length 1) and one
  // word of extension data come first in the payload.
  Bytes b = header(0x90, 0x60);
  // Four bytes of extension header, four of extension data and one real payload byte, 0x55, make
  // nine. All nine are reported as payload, so a caller that wants the media must skip the
  // extension itself.
  const Bytes ext = {0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x00, 0x00, 0x55};
  b.insert(b.end(), ext.begin(), ext.end());
  kvx::RTPPacket p(b.data(), static_cast<unsigned>(b.size()));
  ASSERT_EQ(p.payloadSize(), ext.size());
  EXPECT_EQ(Bytes(p.payloadData(), p.payloadData() + p.payloadSize()), ext);
}

// With no CSRC set, the writer supplies version 2 itself, giving 0x80 as the first byte. The
// return value is the number of bytes written.
TEST(RTPPacket, SerializeGolden) {
  kvx::RTPPacket p;
  p.setPayloadType(0);
  p.setSequence(1);
  p.setTimestamp(20);
  p.setSSRC(0);
  char buf[12];
  ASSERT_EQ(p.serialize(buf, sizeof buf), 12u);
  const Bytes want = {0x80, 0, 0, 1, 0, 0, 0, 0x14, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(buf, buf + 12), want);
}

TEST(RTPPacket, SerializeWithCsrcsReadsBack) {
  kvx::RTPPacket p;
  p.setPayloadType(0xE0); // low eight bits written as they stand: marker set
  p.setSequence(0x1FFFF); // only the low 16 bits fit
  p.setTimestamp(0x01020304);
  p.setSSRC(0xCAFEBABE);
  std::vector<unsigned> csrcs;
  // The values run from 5 to 0xE005 and all differ, so a list out of order would be noticed when
  // it is read back.
  for (unsigned i = 0; i < 15; ++i)
    csrcs.push_back(0x1000 * i + 5);
  p.setCSRCs(csrcs);
  // Fifteen CSRCs take 60 bytes, so the buffer fits the packet exactly.
  char buf[12 + 60];
  ASSERT_EQ(p.serialize(buf, sizeof buf), 72u);
  const Bytes head = {0x8F, 0xE0, 0xFF, 0xFF, 1, 2, 3, 4, 0xCA, 0xFE, 0xBA, 0xBE};
  EXPECT_EQ(Bytes(buf, buf + 12), head);
  EXPECT_EQ(Bytes(buf + 12, buf + 16), (Bytes{0, 0, 0, 5}));
  kvx::RTPPacket back(reinterpret_cast<unsigned char*>(buf), sizeof buf);
  // The round trip is not symmetric for the type: 0xE0 was set, but the reader masks off the
  // marker and gives 0x60.
  EXPECT_EQ(back.payloadType(), 0x60u);
  EXPECT_EQ(back.sequence(), 0xFFFFu);
  EXPECT_EQ(back.CSRCs(), csrcs);
}

TEST(RTPPacket, SerializeBufferErrors) {
  kvx::RTPPacket p;
  char small[11];
  try {
    p.serialize(small, sizeof small);
    FAIL() << "no error";
  } catch (const kvx::VoIPException& e) {
    EXPECT_STREQ(e.what(), "wrong buffer size to seraialize RTP header");
  }
  // One CSRC with a 12-byte buffer: the fixed header is written, then the
  // error.
  p.setCSRCs({7});
  p.setSSRC(0x11223344);
  // The buffer starts as zeros, so the bytes checked after the error must come from the failed
  // call. A caller cannot take the buffer as untouched when serialize throws.
  char buf[12] = {};
  try {
    p.serialize(buf, sizeof buf);
    FAIL() << "no error";
  } catch (const kvx::VoIPException& e) {
    EXPECT_STREQ(e.what(), "wrong buffer size to seraialize RTP header");
  }
  // 0x81 is version 2 with a count of 1: the header already announces the CSRC that did not fit.
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x81);
  EXPECT_EQ(Bytes(buf + 8, buf + 12), (Bytes{0x11, 0x22, 0x33, 0x44}));
  // Sixteen sources do not fit the four-bit count.
  p.setCSRCs(std::vector<unsigned>(16, 1));
  // Sixteen CSRCs would need 76 bytes, so 128 is ample and the error comes from the count, not
  // from the space.
  char big[128];
  EXPECT_THROW(p.serialize(big, sizeof big), kvx::VoIPException);
}

} // namespace
