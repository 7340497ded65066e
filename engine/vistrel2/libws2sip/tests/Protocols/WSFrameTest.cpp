// Frame layout, in-place reading of frames and the upgrade header, without a
// network: the endpoint gets its bytes the way the buffered base offers them.

#include "fuzz/WsFrameFuzzEntry.h"

#include "Protocols/WEBSocket.h"
#include "Utils/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Protocols::WEBSocket;
using vxfuzz::WsFrameSink;

// With seed 7 the bytes run 7, 138, 13 and so on, repeating after 256. Neighbouring bytes differ,
// so a payload that is shifted by one byte does not compare equal.
std::string pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

std::string frameBytes(bool fin, unsigned opcode, bool mask, const std::string& payload) {
  Utils::Buffer b;
  WEBSocket::createFrame(&b, fin, opcode, mask, payload.data(),
                         static_cast<unsigned>(payload.size()));
  return std::string(b.data(), b.size());
}

// Sets the two states by hand to skip the HTTP upgrade, so the first byte fed is read as a frame
// header. The upgrade tests further down construct the sink directly instead.
std::unique_ptr<WsFrameSink> openSink(unsigned limit = 1u << 20) {
  std::unique_ptr<WsFrameSink> ws(new WsFrameSink(64, limit));
  ws->readState = WEBSocket::ReadFrameHeader;
  ws->wsState = WEBSocket::WsOpen;
  return ws;
}

struct LayoutCase {
  unsigned size;
  unsigned header; // without the key
  // Low seven bits of the second byte: the size itself up to 125, 126 when a 16-bit length
  // follows, 127 when a 64-bit one does.
  unsigned lenByte;
};

class FrameLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FrameLayout, HeaderSizeLengthAndMasking) {
  const LayoutCase c = GetParam();
  std::string payload = pattern(c.size);
  for (bool mask : {false, true}) {
    std::string f = frameBytes(true, 2, mask, payload);
    // The 4-byte key follows the length, so a masked frame of 65536 bytes has a header of 10 + 4 =
    // 14.
    const unsigned hdr = c.header + (mask ? 4 : 0);
    ASSERT_EQ(f.size(), hdr + c.size) << "mask " << mask;
    // 0x80 is the final-frame bit and 2 the binary opcode.
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x82);
    EXPECT_EQ(static_cast<uint8_t>(f[1]), (mask ? 0x80 : 0) | c.lenByte);
    if (c.lenByte == 126) EXPECT_EQ((unsigned(uint8_t(f[2])) << 8) | uint8_t(f[3]), c.size);
    if (c.lenByte == 127) {
      // The length is eight bytes, high byte first. Sizes here fit in 32 bits, so the upper four
      // are zero; 65536 leaves 00 01 00 00 in the lower four.
      EXPECT_EQ(f.substr(2, 4), std::string(4, '\0'));
      EXPECT_EQ((unsigned(uint8_t(f[6])) << 24) | (unsigned(uint8_t(f[7])) << 16) |
                    (unsigned(uint8_t(f[8])) << 8) | uint8_t(f[9]),
                c.size);
    }
    std::string body = f.substr(hdr);
    if (mask) {
      // Masking is an XOR, so applying the key again restores the payload. The key begins where
      // the unmasked header would end.
      const uint8_t* key = reinterpret_cast<const uint8_t*>(f.data() + c.header);
      for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(body[i] ^ key[i & 3]);
    }
    EXPECT_TRUE(body == payload) << "mask " << mask;

    // And it reads back whole, in one batch.
    auto ws = openSink();
    // feed() returns how many bytes it consumed; anything less than the whole would mean that part
    // of the frame was left over.
    EXPECT_EQ(ws->feed(f), f.size());
    ASSERT_EQ(ws->frames.size(), 1u);
    EXPECT_EQ(ws->frames[0].opcode, 2u);
    EXPECT_TRUE(ws->frames[0].payload == payload);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameLayout,
                         ::testing::Values(LayoutCase{0, 2, 0}, LayoutCase{1, 2, 1},
                                           LayoutCase{31, 2, 31}, LayoutCase{32, 2, 32},
                                           LayoutCase{125, 2, 125}, LayoutCase{126, 4, 126},
                                           LayoutCase{65535, 4, 126}, LayoutCase{65536, 10, 127}));

// A writable buffer of another kind whose bytes start `offset` bytes past a
// 16-byte boundary (a heap buffer's start on one).
class OffsetBuffer : public Utils::IMutableBuffer {
public:
  explicit OffsetBuffer(size_t offset) : m_offset(offset) {}
  const void* bufferData() const override { return m_bytes.data() + m_offset; }
  unsigned bufferSize() const override { return m_size; }
  void destroyBuffer() override {}
  void* mutableBufferData() override { return m_bytes.data() + m_offset; }
  unsigned mutableBufferSize() override { return m_size; }
  void resizeMutableBuffer(unsigned n) override {
    // Words of 16 bytes keep the start on a boundary whatever the growth.
    if (m_bytes.size() < m_offset + n) m_bytes.resize((m_offset + n + 15) / 16 * 16 + 16);
    m_size = n;
  }
  std::string str() const { return std::string(m_bytes.data() + m_offset, m_size); }
  char* start() { return m_bytes.data() + m_offset; }

private:
  struct alignas(16) Word {
    char b[16];
  };
  struct Bytes {
    std::vector<Word> words;
    size_t size() const { return words.size() * 16; }
    void resize(size_t n) { words.resize(n / 16); }
    char* data() { return words.empty() ? nullptr : words[0].b; }
    const char* data() const { return words.empty() ? nullptr : words[0].b; }
  } m_bytes;
  size_t m_offset;
  unsigned m_size = 0;
};

// Checks one frame's bytes against the layout of RFC 6455 section 5.2 and
// answers its unmasked payload.
std::string payloadOf(const std::string& f, bool fin, unsigned opcode, bool mask, size_t size) {
  const unsigned header = size <= 125 ? 2 : (size <= 65535 ? 4 : 10);
  const unsigned hdr = header + (mask ? 4 : 0);
  EXPECT_EQ(f.size(), hdr + size);
  if (f.size() != hdr + size) return std::string();
  EXPECT_EQ(uint8_t(f[0]), (fin ? 0x80 : 0) | opcode);
  const unsigned lenByte = header == 2 ? unsigned(size) : (header == 4 ? 126 : 127);
  EXPECT_EQ(uint8_t(f[1]), (mask ? 0x80 : 0) | lenByte);
  uint64_t length = lenByte;
  if (header > 2) {
    length = 0;
    for (unsigned i = 2; i < header; ++i)
      length = (length << 8) | uint8_t(f[i]);
  }
  EXPECT_EQ(length, size);
  std::string body = f.substr(hdr);
  if (mask) {
    const uint8_t* key = reinterpret_cast<const uint8_t*>(f.data() + header);
    for (size_t i = 0; i < body.size(); ++i)
      body[i] = static_cast<char>(body[i] ^ key[i & 3]);
  }
  return body;
}

// Every length from empty to past the short frames' aligned form and the
// boundaries of the length fields, into buffers of both kinds, fresh and
// reused (a reused heap buffer has its room already: the short path), at
// every start past a 16-byte boundary, with the wide masking on and off.
TEST(WSFrame, EveryLengthIntoEveryBufferHasTheLayoutAndReadsBack) {
  std::vector<unsigned> lengths;
  for (unsigned n = 0; n <= 530; ++n)
    lengths.push_back(n);
  for (unsigned n : {1000u, 4099u, 65535u, 65536u, 70001u})
    lengths.push_back(n);
  const std::string src = pattern(70001, 5);
  const bool wideBefore = WEBSocket::useWideMask(true);
  for (bool wide : {true, false}) {
    WEBSocket::useWideMask(wide);
    Utils::Buffer reused;
    reused.reserve(80000);
    std::vector<std::unique_ptr<OffsetBuffer>> others;
    for (size_t offset = 0; offset < 16; ++offset)
      others.emplace_back(new OffsetBuffer(offset));
    for (unsigned n : lengths) {
      const std::string payload = src.substr(0, n);
      for (bool mask : {true, false}) {
        const bool fin = n % 3 != 0;
        const unsigned opcode = n % 2 ? 2 : 1;
        const std::string where = " length " + std::to_string(n) + " mask " + std::to_string(mask) +
                                  " wide " + std::to_string(wide);
        {
          Utils::Buffer fresh;
          WEBSocket::createFrame(&fresh, fin, opcode, mask, payload.data(), n);
          ASSERT_TRUE(payloadOf(std::string(fresh.data(), fresh.size()), fin, opcode, mask, n) ==
                      payload)
              << "fresh" << where;
        }
        // Bytes left from a longer frame must not show through.
        memset(reused.data(), 0x5A, std::min<size_t>(reused.capacity(), n + 32));
        WEBSocket::createFrame(&reused, fin, opcode, mask, payload.data(), n);
        std::string f(reused.data(), reused.size());
        ASSERT_TRUE(payloadOf(f, fin, opcode, mask, n) == payload) << "reused" << where;
        for (auto& other : others) {
          other->resizeMutableBuffer(n + 20);
          memset(other->start(), 0x5A, n + 20);
          WEBSocket::createFrame(other.get(), fin, opcode, mask, payload.data(), n);
          ASSERT_TRUE(payloadOf(other->str(), fin, opcode, mask, n) == payload)
              << "offset buffer" << where;
        }
        if (n % 64 == 13 || n == 65536) {
          auto ws = openSink(1u << 17);
          EXPECT_EQ(ws->feed(f), f.size()) << where;
          ASSERT_EQ(ws->frames.size(), 1u) << where;
          EXPECT_TRUE(ws->frames[0].payload == payload) << where;
        }
      }
    }
  }
  WEBSocket::useWideMask(wideBefore);
}

TEST(WSFrame, MaskKeysDifferPerFrame) {
  std::string a = frameBytes(true, 1, true, "hello");
  std::string b = frameBytes(true, 1, true, "hello");
  std::string c = frameBytes(true, 1, true, "hello");
  // The key is at offset 2, as five bytes of payload need only the two-byte header. The test fails
  // only when all three keys are equal, so a single chance match is tolerated.
  EXPECT_FALSE(a.substr(2, 4) == b.substr(2, 4) && b.substr(2, 4) == c.substr(2, 4));
}

// Keys are drawn in batches: frames across several batches still each get a
// key of their own, never a used (cleared) one.
// Short frames into a reused buffer take their keys on a path of their own:
// frames of both kinds, interleaved, over more than two batches.
TEST(WSFrame, MaskKeysStayFreshAcrossKeyBatches) {
  std::set<std::string> keys;
  unsigned zero = 0;
  const unsigned frames = 40000;
  const std::string payload = pattern(20);
  Utils::Buffer reused;
  reused.reserve(64);
  for (unsigned i = 0; i < frames; ++i) {
    std::string key;
    if (i % 2) {
      key = frameBytes(true, 2, true, "x").substr(2, 4);
    } else {
      WEBSocket::createFrame(&reused, true, 2, true, payload.data(), 20);
      key.assign(reused.data() + 2, 4);
    }
    keys.insert(key);
    if (key == std::string(4, '\0')) ++zero;
  }
  // Random 32-bit keys: a repeat among 40,000 is rare (about one run in
  // five has one), ten are not seen.
  EXPECT_GE(keys.size(), frames - 10);
  EXPECT_LE(zero, 1u);
}

// Each thread has its own batch, freed when it ends (the leak check sees a
// batch that is not), and threads draw different keys.
TEST(WSFrame, ThreadsDrawKeysOfTheirOwn) {
  std::vector<std::string> firstKeys(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < firstKeys.size(); ++t)
    threads.emplace_back(
        [&firstKeys, t] { firstKeys[t] = frameBytes(true, 2, true, "x").substr(2, 4); });
  for (auto& th : threads)
    th.join();
  std::set<std::string> distinct(firstKeys.begin(), firstKeys.end());
  EXPECT_GE(distinct.size(), firstKeys.size() - 1);
}

// Both forms: the processor's wide steps (where it has them) and the portable
// one that other processors run.
TEST(WSFrame, ApplyMaskMatchesBytewiseAtEveryLengthAndOffset) {
  const uint8_t key[4] = {0x11, 0xA2, 0x3C, 0xF4};
  const std::string src = pattern(5000, 3);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 70; ++n)
    lengths.push_back(n);
  // Several wide steps at once, then what is left.
  for (size_t n : {125, 128, 129, 160})
    lengths.push_back(n);
  // Long runs start with a byte-wise part up to the destination's alignment.
  for (size_t n : {511, 512, 513, 600, 1000, 4099})
    lengths.push_back(n);
  const bool wideBefore = WEBSocket::useWideMask(true);
  for (bool wide : {true, false}) {
    WEBSocket::useWideMask(wide);
    for (size_t n : lengths) {
      for (size_t offset = 0; offset < 32; ++offset) {
        // Into another buffer, as a frame is built.
        std::string dst(n + 32, '\0');
        WEBSocket::applyMask(&dst[offset], src.data(), n, key);
        // In place, as a received payload is unmasked.
        std::string inPlace = std::string(offset, '\0') + src.substr(0, n);
        WEBSocket::applyMask(&inPlace[offset], &inPlace[offset], n, key);
        for (size_t i = 0; i < n; ++i) {
          const uint8_t want = uint8_t(src[i]) ^ key[i & 3];
          ASSERT_EQ(uint8_t(dst[offset + i]), want)
              << n << " @" << offset << " byte " << i << " wide " << wide;
          ASSERT_EQ(uint8_t(inPlace[offset + i]), want)
              << n << " @" << offset << " in place " << i << " wide " << wide;
        }
      }
    }
  }
  WEBSocket::useWideMask(wideBefore);
}

TEST(WSFrame, ManyFramesInOneBatchAndSplitReads) {
  std::string bytes;
  std::vector<std::string> payloads = {"", "a", pattern(125), pattern(126), pattern(1000)};
  // Even entries are final and unmasked, odd ones are masked and not final, so both kinds of
  // header alternate within one batch.
  for (size_t i = 0; i < payloads.size(); ++i)
    bytes += frameBytes(i % 2 == 0, 1, i % 2 == 1, payloads[i]);
  {
    auto ws = openSink();
    EXPECT_EQ(ws->feed(bytes), bytes.size());
    ASSERT_EQ(ws->frames.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
      EXPECT_TRUE(ws->frames[i].payload == payloads[i]) << i;
      EXPECT_EQ(ws->frames[i].fin, i % 2 == 0);
    }
  }
  // One byte per read.
  auto ws = openSink();
  std::string held;
  for (char c : bytes) {
    held += c;
    // Bytes that feed() did not consume stay in `held` and are offered again together with the
    // next one, as a buffered reader would do.
    held.erase(0, ws->feed(held));
  }
  EXPECT_TRUE(held.empty());
  ASSERT_EQ(ws->frames.size(), payloads.size());
  EXPECT_TRUE(ws->frames[4].payload == payloads[4]);
}

TEST(WSFrame, EmptyFramesAndControlPayloads) {
  auto ws = openSink();
  std::string bytes = frameBytes(true, 1, false, "") + frameBytes(true, 1, true, "") +
                      frameBytes(true, 9, false, "ping!");
  EXPECT_EQ(ws->feed(bytes), bytes.size());
  ASSERT_EQ(ws->frames.size(), 3u);
  EXPECT_TRUE(ws->frames[0].payload.empty());
  EXPECT_TRUE(ws->frames[1].payload.empty());
  EXPECT_EQ(ws->frames[2].opcode, 9u);
  EXPECT_EQ(ws->frames[2].payload, "ping!");
  // The empty unmasked frame is dispatched right after its two bytes.
  auto ws2 = openSink();
  std::string two = frameBytes(true, 1, false, "");
  EXPECT_EQ(ws2->feed(two), 2u);
  EXPECT_EQ(ws2->frames.size(), 1u);
}

TEST(WSFrame, CloseFrameReachesHandlerAndStartsClose) {
  auto ws = openSink();
  // Close status 1000 is 0x03E9 minus one; these two bytes, high byte first, are 3 * 256 + 233 =
  // 1001.
  std::string bytes = frameBytes(true, 8, false, std::string("\x03\xE9", 2));
  ws->feed(bytes);
  ASSERT_EQ(ws->frames.size(), 1u);
  EXPECT_EQ(ws->frames[0].opcode, 8u);
  EXPECT_EQ(ws->frames[0].payload, std::string("\x03\xE9", 2));
  EXPECT_TRUE(ws->flags & WEBSocket::CloseReceived);
  // The state has moved on from WsOpen after a single feed(), with no further call from the test.
  EXPECT_EQ(ws->wsState, unsigned(WEBSocket::WsCloseSent));
}

struct BadLength {
  const char* name;
  std::string bytes;
  const char* error;
};

TEST(WSFrame, HostileLengthsAreRefusedBeforeSizingAnything) {
  // The explicit counts are needed because the literals contain zero bytes. 2^32 and 2^63 set bits
  // in the upper half of the 64-bit length; 4G-1 fits in 32 bits and so has to fail on the limit
  // instead. 0x1001 is 4097, one above the 4096 given to the sink. No payload follows, apart from
  // the four key bytes of the masked case, so the refusal must come from the header alone.
  std::vector<BadLength> cases = {
      {"2^32", std::string("\x82\x7F\x00\x00\x00\x01\x00\x00\x00\x00", 10),
       "frame large then 4G not supported"},
      {"2^63", std::string("\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x00", 10),
       "frame large then 4G not supported"},
      {"4G-1 masked", std::string("\x82\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 10) + "abcd",
       "max allowed"},
      {"above limit", std::string("\x82\x7E\x10\x01", 4), "max allowed"},
  };
  for (auto& c : cases) {
    auto ws = openSink(4096);
    try {
      ws->feed(c.bytes);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_TRUE(ws->frames.empty()) << c.name;
  }
}

TEST(WSUpgradeHeader, ServerReadsRequestAndFramesOfTheSameRead) {
  // The states are left as constructed here, so the sink starts with the HTTP request. Both masked
  // frames follow the blank line directly and must be read in the same feed() call.
  WsFrameSink ws(64, 1u << 16);
  std::string bytes = "GET /x HTTP/1.1\r\nHost: h\r\nUser-Agent: UA/1\r\nSec-WebSocket-Key: "
                      "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
                      frameBytes(true, 1, true, "first") + frameBytes(true, 1, true, "second");
  EXPECT_EQ(ws.feed(bytes), bytes.size());
  EXPECT_EQ(ws.wsState, unsigned(WEBSocket::WsOpen));
  EXPECT_EQ(ws.userAgent, "UA/1");
  ASSERT_EQ(ws.frames.size(), 2u);
  EXPECT_EQ(ws.frames[0].payload, "first");
  EXPECT_EQ(ws.frames[1].payload, "second");
}

TEST(WSUpgradeHeader, EndlessHeaderIsRefused) {
  WsFrameSink ws(64, 1u << 20);
  // The blank line that would end the header never comes. The request line and "X: " add 19 bytes
  // to the filler, so the total is MaxHttpHeader + 19.
  std::string bytes = "GET / HTTP/1.1\r\nX: " + std::string(WEBSocket::MaxHttpHeader, 'a');
  EXPECT_THROW(ws.feed(bytes), Exception);
}

TEST(WSFuzzEntry, SurvivesNoise) {
  std::string noise;
  for (int i = 0; i < 2048; ++i)
    noise += static_cast<char>((i * 167 + 13) % 256);
  for (int mode = 0; mode < 16; ++mode) {
    // Only the first byte changes between rounds. The noise is computed and not random, so a
    // failing round can be repeated exactly.
    noise[0] = static_cast<char>(mode);
    EXPECT_TRUE(vxfuzz::wsFuzzOne(reinterpret_cast<const uint8_t*>(noise.data()), noise.size()));
  }
}

} // namespace
