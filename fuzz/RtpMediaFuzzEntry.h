#pragma once

// The work of the media-transport fuzz target, shared with the test that
// replays its seed corpus. The first byte picks the path of the rest:
//   0: a datagram on the bridge UDP channel's RTP path (ping or media; media
//      goes to a plain media engine, which parses it for active speakers);
//   1: the same on the RTCP path;
//   2: the RTP path of a transport with SRTP (every packet unprotected);
//   3: the RTP header reader, then the writer on what it read.
// rtpMediaFuzzOne() returns false when an invariant broke.

#include "CryptoSuite.h"
#include "MTE/P2B/BridgePing.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2B/UDPRTPChannel.h"
#include "MediaEncryption.h"
#include "MediaEngine.h"
#include "RTPPacket.h"
#include "Utils/EngineText.h"
#include "VoIPException.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxfuzz {

struct RtpMediaFuzzState {
  RtpMediaFuzzState()
      : engine(new kvx::MediaEngine(1)),
        plain(new kvx::MTE::P2B::BridgeRTPTransport(io, nullptr, engine.get(), 1),
              RefCounting::Adopt),
        secure(new kvx::MTE::P2B::BridgeRTPTransport(io, nullptr, engine.get(), 1),
               RefCounting::Adopt) {
    kvx::MediaEncryption::initLibrary();
    const kvx::CryptoSuite suite(kvx::base64_encode(std::vector<unsigned char>(30, 0x3C)),
                                 kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    secure->setMediaEncryption(boost::make_shared<kvx::MediaEncryption>(suite, suite));
  }
  static kvx::MTE::P2B::BridgeRTPChannel* udp(kvx::MTE::P2B::BridgeRTPTransport& t) {
    return static_cast<kvx::MTE::P2B::BridgeRTPChannel*>(t.channels()[0].get());
  }
  // Never run: nothing here waits on it.
  boost::asio::io_context io;
  boost::shared_ptr<kvx::MediaEngine> engine;
  RefObj::Ptr<kvx::MTE::P2B::BridgeRTPTransport> plain;
  RefObj::Ptr<kvx::MTE::P2B::BridgeRTPTransport> secure;
};

inline bool rtpMediaFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return true;
  static RtpMediaFuzzState* state = new RtpMediaFuzzState;
  const unsigned mode = data[0] & 3;
  const uint8_t* p = data + 1;
  const int n = static_cast<int>(size - 1);
  // A copy the size of the input: reading past it is caught.
  std::vector<uint8_t> packet(p, p + n);
  switch (mode) {
  case 0:
  case 1: {
    auto& stats = state->plain->stats();
    const uint32_t before = kvx::MTE::RTPStats::get(mode ? stats.rtcp.recv : stats.rtp.recv);
    RtpMediaFuzzState::udp(*state->plain)->onPacket(packet.data(), n, mode == 1);
    // Pings and media alike count as one received packet.
    if (kvx::MTE::RTPStats::get(mode ? stats.rtcp.recv : stats.rtp.recv) != before + 1)
      return false;
    break;
  }
  case 2: {
    auto& stats = state->secure->stats();
    const bool ping = kvx::MTE::isBridgePing(packet.data(), n);
    const uint32_t fails = kvx::MTE::RTPStats::get(stats.rtp.recvFail);
    RtpMediaFuzzState::udp(*state->secure)->onPacket(packet.data(), n, false);
    // A packet that is not a ping either decrypts or is counted as failed;
    // random bytes never pass the 80-bit tag.
    if (!ping && n >= 12 && kvx::MTE::RTPStats::get(stats.rtp.recvFail) != fails + 1) return false;
    break;
  }
  case 3: {
    try {
      const kvx::RTPPacket h(packet.data(), static_cast<unsigned>(n));
      const unsigned headerSize = 12 + 4 * static_cast<unsigned>(h.CSRCs().size());
      if (h.CSRCs().size() != (packet[0] & 0x0Fu)) return false;
      if (h.payloadSize() != (headerSize < static_cast<unsigned>(n) ? n - headerSize : 0))
        return false;
      if (h.payloadSize() && h.payloadData() != packet.data() + headerSize) return false;
      std::vector<char> out(headerSize);
      if (h.serialize(out.data(), headerSize) != headerSize) return false;
      const kvx::RTPPacket again(reinterpret_cast<const unsigned char*>(out.data()), headerSize);
      if (again.CSRCs() != h.CSRCs() || again.SSRC() != h.SSRC() ||
          again.sequence() != h.sequence() || again.timestamp() != h.timestamp() ||
          again.payloadType() != h.payloadType())
        return false;
    } catch (const kvx::VoIPException&) {
    }
    break;
  }
  }
  return true;
}

} // namespace vxfuzz
