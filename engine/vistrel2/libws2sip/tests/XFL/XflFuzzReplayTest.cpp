// Replays the seed corpus of the XFL frame-parser fuzz target through the
// same entry function the target calls (fuzz/XflFrameFuzzEntry.h).

#include "fuzz/XflFrameFuzzEntry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

bool run(const std::string& data) {
  return vxfuzz::xflFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(XflFuzzReplay, SeedCorpus) {
  fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/xfl_frame_fuzz";
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(run(data)) << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 15u);
}

// The entry's invariants hold on what the envelope must accept and on noise,
// and the session it builds really moves: acknowledgements release queued
// frames, frames advance the received number.
TEST(XflFuzzReplay, EntryKeepsTheEnvelopeInvariants) {
  const std::string q5(1, char(2 * 5)); // server session, five frames queued
  EXPECT_TRUE(run(q5 + "<ack lrfId=\"3\"/>"));
  EXPECT_TRUE(run(q5 + "<frame id=\"1\" ack=\"5\"><m/></frame>"));
  EXPECT_TRUE(run(std::string(1, '\1') + "<frame id=\"2\" ack=\"0\"/>" + std::string(1, '\0') +
                  "<frame id=\"1\" ack=\"0\"/>"));
  std::string noise(1, '\x0e');
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  EXPECT_TRUE(run(noise));

  vxfuzz::XflFuzzSession s(false);
  for (int i = 0; i < 3; ++i) {
    s.writer->text += "<m/>";
    s.writer->doFlush();
  }
  ASSERT_EQ(3u, s.outFrames);
  std::string ack = "<ack lrfId=\"2\"/>";
  s.getParser()->parseFrame(&ack[0], static_cast<unsigned>(ack.size()));
  EXPECT_EQ(1u, s.outFrames);
  std::string frame = "<frame id=\"1\" ack=\"0\"><m v=\"a\"/></frame>";
  s.getParser()->parseFrame(&frame[0], static_cast<unsigned>(frame.size()));
  EXPECT_EQ(1u, s.lastInId);
  EXPECT_EQ(1u, s.fuzzParser().kept);
  EXPECT_EQ(1u, s.fuzzParser().closed);
}

} // namespace
