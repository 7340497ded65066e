// Replays the seed corpora of the HTTP fuzz targets (response header, URL,
// loader response path) through the same entry functions the targets call.

#include "fuzz/HttpBodyFuzzEntry.h"
#include "fuzz/HttpHeaderFuzzEntry.h"
#include "fuzz/HttpUrlFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The corpus name picks the seed folder and also gives the test its name.
struct Target {
  const char* corpus;
  bool (*entry)(const uint8_t*, size_t);
};

// gtest finds this by argument lookup and prints the corpus name in place of the struct's raw
// bytes.
void PrintTo(const Target& t, std::ostream* os) {
  *os << t.corpus;
}

class HttpFuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(HttpFuzzReplay, SeedCorpus) {
  const Target& t = GetParam();
  // The path starts at the source folder, so the test does not depend on the working directory. A
  // missing folder makes the iterator throw, which fails the test.
  fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus" / t.corpus;
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(t.entry(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        << e.path().filename();
    ++n;
  }
  // Without a minimum, an empty folder would pass with nothing replayed.
  EXPECT_GE(n, 10u);
}

// 131 is odd, so (i * 131 + 7) % 256 goes through all 256 byte values before repeating: 7, 138, 13
// and so on, 16 rounds in 4096 bytes. The input is the same on each run. The second call covers
// empty input with a null pointer.
TEST_P(HttpFuzzReplay, EntrySurvivesNoise) {
  std::string noise;
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  EXPECT_TRUE(GetParam().entry(reinterpret_cast<const uint8_t*>(noise.data()), noise.size()));
  EXPECT_TRUE(GetParam().entry(nullptr, 0));
}

INSTANTIATE_TEST_SUITE_P(Http, HttpFuzzReplay,
                         ::testing::Values(Target{"http_header_fuzz", vxfuzz::httpHeaderFuzzOne},
                                           Target{"http_url_fuzz", vxfuzz::httpUrlFuzzOne},
                                           Target{"http_body_fuzz", vxfuzz::httpBodyFuzzOne}),
                         [](const ::testing::TestParamInfo<Target>& i) {
                           // Cuts "http_" in front and "_fuzz" behind, 5 characters each:
                           // "http_url_fuzz" has 13, so 3 are kept from position 5. gtest needs
                           // these names to be unique and free of punctuation.
                           std::string n = i.param.corpus;
                           return n.substr(5, n.size() - 10); // header, url, body
                         });

// The loader's outcomes for a few corpus inputs, so that the replay above
// also shows the decoding is right and not only that it survives.
TEST(HttpBodyFuzzEntry, DecodesWhatTheSeedsSay) {
  using ASIO::BaseHTTPLoader;
  struct Case {
    const char* name;
    std::string bytes;
    bool consume;
    unsigned state;
    std::string body;
  };
  // In "length" the body stops after the 5 announced bytes and the rest is left out. In "chunked"
  // the extension after "6;" is skipped and the 6 bytes are " world" with its space. With neither
  // header the body runs to the end of the input. "toolarge" must fail on its announced length, as
  // no body byte follows.
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", false,
       BaseHTTPLoader::Completed, "hello"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n "
       "world\r\n0\r\n\r\n",
       true, BaseHTTPLoader::Completed, "hello world"},
      {"close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, BaseHTTPLoader::Completed,
       "until the end"},
      {"badchunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       BaseHTTPLoader::Failed, ""},
      {"toolarge", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n", false,
       BaseHTTPLoader::Failed, ""},
  };
  // The outcome must be the same for each cut value. The body is compared only for completed
  // loads, so a failed case says nothing about what was gathered before the failure.
  for (const Case& c : cases)
    for (unsigned cut : {1u, 3u, 1000u}) {
      vxfuzz::HttpBodyOutcome o = vxfuzz::httpBodyRun(c.bytes, cut, c.consume, false);
      EXPECT_EQ(o.state, c.state) << c.name << " cut " << cut;
      if (c.state == BaseHTTPLoader::Completed) EXPECT_EQ(o.body, c.body) << c.name << cut;
    }
  // The scheme and the port must both survive in the redirect target.
  vxfuzz::HttpBodyOutcome r = vxfuzz::httpBodyRun(
      "HTTP/1.1 302 Found\r\nLocation: https://h:8443/x\r\n\r\n", 7, false, false);
  EXPECT_EQ(r.redirectedTo, "https://h:8443/x");
}

} // namespace
