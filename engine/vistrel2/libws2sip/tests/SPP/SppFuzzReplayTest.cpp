// Replays the seed corpus of the soft-phone frame-parser fuzz target through
// the entry function the target calls (fuzz/SppFrameFuzzEntry.h), and feeds
// it hostile inputs.

#include "fuzz/SppFrameFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

bool run(const std::string& data) {
  return vxfuzz::sppFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(SppFuzzReplay, SeedCorpus) {
  fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/spp_frame";
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(run(data)) << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 10u);
}

TEST(SppFuzzReplay, HostileInputs) {
  std::string noise;
  for (int i = 0; i < 8192; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  std::string deep = "<frame id=\"1\" ack=\"0\"><chat remote=\"1\" lastTime=\"2\">";
  for (int i = 0; i < 2000; ++i)
    deep += "<a>";
  std::string many = "<frame id=\"1\" ack=\"0\">";
  for (int i = 0; i < 3000; ++i)
    many += "<chat remote=\"" + std::to_string(i) + "\" lastTime=\"1\"/>";
  many += "</frame>";
  for (const std::string& in :
       {noise, deep, many, std::string("<frame id=\"1\" ack=\"0\"><sms"),
        std::string("<frame id=\"1\" ack=\"0\"><call id=\"1\" status=\"new\" x=\"&#0;&bogus;\"/>"),
        std::string("<frame id=\"x\"><call/></frame>"), std::string(40000, '<')})
    EXPECT_TRUE(run(in));
}

} // namespace
