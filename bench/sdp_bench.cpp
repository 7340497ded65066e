// SDP reading and writing of the VoIP engine against Debian's sofia-sip SDP
// parser and printer, on the same texts in the same run: ours parses the
// answer (SDPParser), reads every section's crypto lines (CryptoSuite) and
// writes an offer (MediaParams::sdpOffer); sofia-sip parses the answer
// (sdp_parse) and prints it (sdp_print). The ratio printed at the end is
// ours / sofia-sip in texts per second (target >= 0.8).
//
// Scale: our parser reads a 10 KiB text and a 1 MiB text of the same shape
// (50,000 media sections in the large one, each named differently);
// the time per byte of the large one over that of the small one is printed
// (target <= 10: reading grows with the size, not with its square).

#include "CryptoSuite.h"
#include "MediaEngine.h"
#include "MediaParams.h"
#include "SDPParser.h"
#include "VoIPService.h"

#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The bridge's answer to an audio, video and data offer, with the session
// lines the RFC requires (ours skips them).
const std::string& answer() {
  static const std::string text =
      "v=0\r\n"
      "o=bridge 2890844526 2890844527 IN IP4 192.0.2.10\r\n"
      "s=-\r\n"
      "i=connectionId:73421\r\n"
      "c=IN IP4 192.0.2.10\r\n"
      "t=0 0\r\n"
      "a=x-ActiveSpeaker=on\r\n"
      "m=audio 50000 RTP/SAVP 120 103 9 0 101\r\n"
      "a=rtpmap:120 opus/48000/2\r\n"
      "a=rtpmap:103 ISAC/16000\r\n"
      "a=rtpmap:9 G722/8000\r\n"
      "a=rtpmap:0 PCMU/8000\r\n"
      "a=rtpmap:101 telephone-event/8000\r\n"
      "a=fmtp:101 0-11\r\n"
      "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n"
      "a=crypto:3 AES_CM_128_HMAC_SHA1_32 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj\r\n"
      "a=intaddr:10.1.2.3:50000\r\n"
      "a=sendrecv\r\n"
      "m=video 50002 RTP/SAVP 120\r\n"
      "a=rtpmap:120 VP8/90000\r\n"
      "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj\r\n"
      "a=recvonly\r\n"
      "m=vistrel 50004 RTP/AVP 125\r\n"
      "a=rtpmap:125 VISTREL/8000\r\n"
      "a=crypto:1 SSL_CRT_SHA1 inline:0123456789abcdef0123456789abcdef01234567\r\n"
      "a=crypto:2 SSL_CRT_CNAME inline:dp.example.com\r\n"
      "a=sendrecv\r\n";
  return text;
}

class BenchEngine : public kvx::MediaEngine {
public:
  BenchEngine(uint32_t type, unsigned port) : kvx::MediaEngine(type), m_port(port) {}
  unsigned localReceivePort() const override { return m_port; }

private:
  unsigned m_port;
};

// What writing an offer reads of the service: the codec table and engines.
class BenchService : public kvx::VoIPService {
public:
  void setProxyAddress(const std::string&) override {}
  bool running() const override { return true; }
  boost::asio::io_context* ioService() override { return nullptr; }
  std::vector<kvx::VoE::Codec> codecs() const override {
    return {{103, 16000, "ISAC", 1},
            {120, 48000, "opus", 2},
            {9, 16000, "G722", 1},
            {0, 8000, "PCMU", 1},
            {8, 8000, "PCMA", 1}};
  }
  std::string getAppName() const override { return "bench"; }
  std::string getAppVersion() const override { return "1"; }
  std::string getOSName() const override { return "linux"; }
  bool directTCPEnabled() const override { return false; }
  bool proxyUsageEnabled() const override { return false; }
  std::string proxyAddress() const override { return ""; }
  kvx::ResourcesManager* resourcesManager() override { return nullptr; }
  void onSIPEngineStarted() override {}
  void onSIPEngineStopped() override {}
  boost::shared_ptr<kvx::VoIPSession> createSession() override { return nullptr; }
  boost::shared_ptr<kvx::MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>&) override {
    return nullptr;
  }
  boost::shared_ptr<kvx::MediaEngine> createVoiceChannel() override { return engine(1); }
  boost::shared_ptr<kvx::MediaEngine> createEchoEngine() override { return engine(1); }
  boost::shared_ptr<kvx::ViE::Channel> createVideoChannel() override { return nullptr; }
  boost::shared_ptr<kvx::MediaEngine> createMediaEngine(uint32_t type,
                                                        const std::string&) override {
    return engine(type);
  }
  boost::shared_ptr<kvx::MediaEncryption> createMediaEncryption(const kvx::CryptoSuite&,
                                                                const kvx::CryptoSuite&) override {
    return nullptr;
  }

private:
  boost::shared_ptr<kvx::MediaEngine> engine(uint32_t type) {
    return boost::shared_ptr<kvx::MediaEngine>(new BenchEngine(type, m_port += 2));
  }
  unsigned m_port = 40000;
};

// A local description with encrypted audio and data media: the offer that
// goes with the answer above.
kvx::MediaParams& localDescription() {
  static BenchService service;
  static kvx::MediaParams* params = [] {
    kvx::VoIPService::install(&service);
    auto* p = new kvx::MediaParams(nullptr);
    p->setLocalAddress("198.51.100.20");
    p->enableEncryption(true);
    p->addMediaType(kvx::VoIPClient::MediaInfo(kvx::VoIPClient::MT_Audio, -1));
    p->addMediaType(kvx::VoIPClient::MediaInfo(kvx::VoIPClient::MT_ScreenSharing, -1));
    p->setAudioKey("k");
    return p;
  }();
  return *params;
}

size_t ours(const std::string& text) {
  kvx::SDPParser parser;
  parser.loadData(text.data(), static_cast<unsigned>(text.size()));
  size_t n = 0;
  for (const auto& m : parser.media)
    n += kvx::CryptoSuite(*m).entries().size();
  return n + localDescription().sdpOffer().size();
}

size_t sofia(su_home_t* home, const std::string& text) {
  sdp_parser_t* parser = sdp_parse(home, text.data(), static_cast<issize_t>(text.size()), 0);
  sdp_session_t* session = sdp_session(parser);
  size_t n = 0;
  if (session) {
    sdp_printer_t* printer = sdp_print(home, session, nullptr, 0, 0);
    const char* out = sdp_message(printer);
    n = out ? sdp_message_size(printer) : 0;
    sdp_printer_free(printer);
  }
  sdp_parser_free(parser);
  return n;
}

// Media sections "m=<name> 9 RTP/AVP 0", the names all different (three
// characters of their own, then padding so that the text has exactly
// `bytes`). 50,000 of them fill 1 MiB.
std::string manySections(unsigned sections, size_t bytes) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text = "v=0\nc=IN IP4 192.0.2.10\n";
  const size_t base = text.size() + sections * (std::strlen("m= 9 RTP/AVP 0\n") + 3);
  const size_t pad = bytes > base ? bytes - base : 0;
  text.reserve(bytes);
  for (unsigned i = 0; i < sections; ++i) {
    const size_t extra = pad / sections + (i < pad % sections ? 1 : 0);
    text += "m=";
    text += digits[i / (62 * 62) % 62];
    text += digits[i / 62 % 62];
    text += digits[i % 62];
    text.append(extra, 'x');
    text += " 9 RTP/AVP 0\n";
  }
  return text;
}

const std::string& smallText() {
  static const std::string t = manySections(480, 10 * 1024);
  return t;
}

const std::string& largeText() {
  static const std::string t = manySections(50000, 1024 * 1024);
  return t;
}

size_t parseOnly(const std::string& text) {
  kvx::SDPParser parser;
  parser.loadData(text.data(), static_cast<unsigned>(text.size()));
  return parser.media.size();
}

std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

template <class Fn> void run(benchmark::State& state, const char* side, Fn&& once) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(once());
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
  rates()[side] = static_cast<double>(state.iterations()) / secs;
}

void BM_SdpOurs(benchmark::State& state) {
  localDescription();
  run(state, "ours", [] { return ours(answer()); });
}

void BM_SdpSofia(benchmark::State& state) {
  su_home_t* home = static_cast<su_home_t*>(su_home_new(sizeof(su_home_t)));
  run(state, "sofia", [home] { return sofia(home, answer()); });
  su_home_unref(home);
}

// Seconds per byte, by text.
std::map<std::string, double>& perByte() {
  static std::map<std::string, double> r;
  return r;
}

void scale(benchmark::State& state, const char* which, const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(parseOnly(text));
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  perByte()[which] = secs / static_cast<double>(state.iterations() * text.size());
}

void BM_SdpScaleSmall(benchmark::State& state) {
  scale(state, "small", smallText());
}

void BM_SdpScaleLarge(benchmark::State& state) {
  scale(state, "large", largeText());
}

BENCHMARK(BM_SdpOurs);
BENCHMARK(BM_SdpSofia);
BENCHMARK(BM_SdpScaleSmall);
BENCHMARK(BM_SdpScaleLarge)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both sides must read the text.
  su_home_t* home = static_cast<su_home_t*>(su_home_new(sizeof(su_home_t)));
  const size_t printed = sofia(home, answer());
  su_home_unref(home);
  if (printed == 0 || ours(answer()) < 7 + 100) {
    std::fprintf(stderr, "the answer is not read by both sides\n");
    return 1;
  }
  if (smallText().size() != 10 * 1024 || largeText().size() != 1024 * 1024 ||
      parseOnly(smallText()) != 480 || parseOnly(largeText()) != 50000) {
    std::fprintf(stderr, "the scale texts are not what they should be\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  auto o = rates().find("ours"), s = rates().find("sofia");
  if (o != rates().end() && s != rates().end())
    std::printf("SDP parse + write: ours %.0f/s, sofia-sip %.0f/s, ratio %.2f (target >= 0.8)\n",
                o->second, s->second, o->second / s->second);
  auto small = perByte().find("small"), large = perByte().find("large");
  if (small != perByte().end() && large != perByte().end())
    std::printf("SDP scale: 10 KiB %.2f ns/byte, 1 MiB (50,000 sections) %.2f ns/byte, ratio %.2f "
                "(target <= 10)\n",
                small->second * 1e9, large->second * 1e9, large->second / small->second);
  benchmark::Shutdown();
  return 0;
}
