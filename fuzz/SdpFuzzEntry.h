/*
 * Puts one input through two stages: the parser alone, with port limits, key lengths and a
 * write-and-read round trip of each section's crypto entries, then the whole negotiation in
 * MediaParams. The second stage needs an installed VoIP service, so a stub takes the current one's
 * place and the earlier one is put back before the result is returned. A VoIPException counts as a
 * refusal of the text in the second stage only; from the first it leaves the function.
 */
#pragma once

// The work of the SDP fuzz target, shared with the test that replays its
// seed corpus: the SDP parser, the crypto lines of every section, and the
// reading of a whole answer into media parameters against the usual codec
// table. sdpFuzzOne() returns false when an invariant broke.

#include "CryptoSuite.h"
#include "MediaParams.h"
#include "SDPParser.h"
#include "VoIPException.h"
#include "VoIPService.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace vxfuzz {

// Only the codec table is read while an answer is read.
class SdpFuzzService : public kvx::VoIPService {
public:
  void setProxyAddress(const std::string&) override {}
  bool running() const override { return false; }
  boost::asio::io_context* ioService() override { return nullptr; }
  // G722, PCMU and PCMA carry their static RTP payload types 9, 0 and 8; 103 and 120 lie in the
  // dynamic range, 96 to 127.
  std::vector<kvx::VoE::Codec> codecs() const override {
    return {{103, 16000, "ISAC", 1},
            {120, 48000, "opus", 2},
            {9, 16000, "G722", 1},
            {0, 8000, "PCMU", 1},
            {8, 8000, "PCMA", 1}};
  }
  std::string getAppName() const override { return ""; }
  std::string getAppVersion() const override { return ""; }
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
  boost::shared_ptr<kvx::MediaEngine> createVoiceChannel() override { return nullptr; }
  boost::shared_ptr<kvx::MediaEngine> createEchoEngine() override { return nullptr; }
  boost::shared_ptr<kvx::ViE::Channel> createVideoChannel() override { return nullptr; }
  boost::shared_ptr<kvx::MediaEngine> createMediaEngine(uint32_t, const std::string&) override {
    return nullptr;
  }
  boost::shared_ptr<kvx::MediaEncryption> createMediaEncryption(const kvx::CryptoSuite&,
                                                                const kvx::CryptoSuite&) override {
    return nullptr;
  }
};

inline bool sdpFuzzOne(const uint8_t* data, size_t size) {
  // Longer inputs pass unread, which also keeps the narrowing of the length to unsigned lossless.
  if (size > (1u << 16)) return true;
  const std::string text(reinterpret_cast<const char*>(data), size);

  kvx::SDPParser parser;
  parser.loadData(text.data(), static_cast<unsigned>(text.size()));
  for (const auto& m : parser.media) {
    if (m->port > 65535 || m->internalPort > 65535) return false;
    const kvx::CryptoSuite suite(*m);
    for (const auto& e : suite.entries()) {
      // Entries of other types are exempt from the length check.
      const bool srtp = e.type == kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80 ||
                        e.type == kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32;
      if (srtp && e.key.size() != kvx::CryptoSuite::SRTPKeyLength) return false;
    }
    // What a suite writes, it reads back the same.
    if (!suite.isEmpty()) {
      // The crypto lines need a media section to belong to, so one is put in front; exactly one
      // must come back. Only the number of entries is compared, not their keys.
      const std::string again = "m=audio 1 RTP/SAVP 0\n" + suite.toSDPFormat();
      kvx::SDPParser p2;
      p2.loadData(again.data(), static_cast<unsigned>(again.size()));
      if (p2.media.size() != 1 ||
          kvx::CryptoSuite(*p2.media[0]).entries().size() != suite.entries().size())
        return false;
    }
  }
  if (parser.global.mediaPort > 65535) return false;

  static SdpFuzzService service;
  kvx::VoIPService* before = kvx::VoIPService::current();
  kvx::VoIPService::install(&service);
  bool ok = true;
  try {
    auto local = kvx::MediaParams::Ptr(new kvx::MediaParams(nullptr));
    // The first byte is also the text's first character: "v" (0x76) is even and leaves the session
    // ordinary, "m" (0x6D) is odd and marks it as a test.
    if (size && (data[0] & 1)) local->markAsTestSession(true);
    auto remote = kvx::MediaParams::paramsFromSDPOffer(text, local);
    // Only the four low type bits may be set, so 15 passes and 16 fails. Failures here set ok
    // instead of returning, so that the earlier service is still restored.
    if (remote->isEmpty() || (remote->type() & ~15u) != 0) ok = false;
    if ((remote->type() & 1) && remote->audioCodecs().size() != 1) ok = false;
  } catch (const kvx::VoIPException&) {
  }
  kvx::VoIPService::install(before);
  return ok;
}

} // namespace vxfuzz
