#pragma once

// A client of the scripted media bridge at packet level: an RTP and an RTCP
// socket towards its pair, the engine's own SRTP context (libsrtp; it
// protects with the client's key and opens with the bridge's) and RTCP
// dialect, and the media layer's RTP, RTCP and VP8 writers. Suites that
// play one side of a video call through the bridge themselves (a hostile
// sender or receiver, a sender on a clock of the test's own) use it.

#include "CryptoSuite.h"
#include "MTE/MTEFixture.h"
#include "MediaEncryption.h"
#include "MediaLayer/Rtp.h"
#include "MediaLayer/Vp8Rtp.h"
#include "Utils/EngineText.h"
#include "ViE/RtcpObserver.h"
#include "support/DPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bridgepeertest {

using Bytes = std::vector<uint8_t>;
using kvx::ViE::RtcpObserver;
using testsupport::DPServer;

inline uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// A layer's SSRC as the media library holds it: (code << 28 | sid) with its
// bytes reversed.
inline uint32_t layerSsrc(uint32_t sid, uint32_t code) {
  return swap32((code << 28) | sid);
}

// The SSRC of slot `slot` of a receiver whose session id is `sid`: the slot
// entry's word (slot | sid & 0xFF00) as the configuration writes it.
inline uint32_t slotSsrc(uint32_t sid, uint32_t slot) {
  return swap32(slot | (sid & 0xFF00));
}

inline std::string hexOf(const Bytes& b) {
  return DPServer::hex(b.data(), b.size());
}

class PeerObserver : public RtcpObserver {
public:
  void onKeyFrameRequested(unsigned ssrc) override { keyFrames.push_back(ssrc); }
  void onFlowControlStatus(int f) override { flows.push_back(f); }
  void onStreamsNumberStatus(unsigned) override {}
  std::vector<unsigned> keyFrames;
  std::vector<int> flows;
};

// One client of the bridge: an RTP and an RTCP socket towards its pair,
// protecting with its key and opening with the bridge's.
class PeerClient : public webrtc::Transport {
public:
  PeerClient(uint32_t sid, uint8_t key, uint8_t bridgeKey, kvx::CryptoSuite::Type suite)
      : sid(sid), key(30, key), bridgeKey(30, bridgeKey) {
    srtp.reset(
        new kvx::MediaEncryption(kvx::CryptoSuite(kvx::base64_encode(this->key), suite),
                                 kvx::CryptoSuite(kvx::base64_encode(this->bridgeKey), suite)));
    observer.setLocalSSRC(sid, sid & 0xFF00);
    observer.setTransport(this, false);
  }
  ~PeerClient() override {
    for (int fd : {rtp, rtcp})
      if (fd >= 0) ::close(fd);
  }
  // Connects both paths and pings each as the bridge transport does, so
  // that the bridge knows where this client is before it sends media.
  bool open(unsigned port) {
    rtp = connectTo(port);
    rtcp = connectTo(port + 1);
    if (rtp < 0 || rtcp < 0) return false;
    return ping();
  }
  // Pings both paths and reads the answers (a restarted bridge learns
  // where the client is again).
  bool ping() {
    for (int fd : {rtp, rtcp}) {
      bool answered = false;
      // A path whose datagram met no bridge (one restarting) reports that
      // once, on the next call: the ping goes again. Media still queued on
      // the path is passed over.
      for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
        uint8_t ping[52] = {};
        if (::send(fd, ping, sizeof ping, 0) != sizeof ping) continue;
        for (;;) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 10000) != 1) break;
          uint8_t in[2048];
          const ssize_t n = ::recv(fd, in, sizeof in, 0);
          if (n < 0) break;
          if (n == sizeof ping && in[0] == 0 && in[1] == 0 && in[2] == 0 && in[3] == 0) {
            answered = true;
            break;
          }
        }
      }
      if (!answered) return false;
    }
    return true;
  }
  bool SendRtp(const uint8_t* p, size_t n, const webrtc::PacketOptions&) override {
    return send(rtp, p, n, false);
  }
  bool SendRtcp(const uint8_t* p, size_t n) override { return send(rtcp, p, n, true); }
  bool sendRtp(const Bytes& b) { return send(rtp, b.data(), b.size(), false); }
  bool sendRtcp(const Bytes& b) { return send(rtcp, b.data(), b.size(), true); }

  // The next datagram on the RTP or RTCP socket that opens and that `want`
  // accepts, within ten seconds; empty when none. `wire` gets its size as
  // it arrived.
  Bytes receive(bool onRtcp, const std::function<bool(const Bytes&)>& want = nullptr,
                size_t* wire = nullptr) {
    const int fd = onRtcp ? rtcp : rtp;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return {};
      uint8_t buf[2048];
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) continue;
      // A ping answer (never protected) is not media.
      if (n == 52 && buf[0] == 0 && buf[1] == 0 && buf[2] == 0 && buf[3] == 0) continue;
      Bytes plain(static_cast<size_t>(n) + kvx::MediaEncryption::MaxTrailer);
      int out = 0;
      if (!srtp->decrypt(buf, plain.data(), static_cast<int>(n), &out, onRtcp)) {
        ++unopened;
        continue;
      }
      plain.resize(static_cast<size_t>(out));
      if (want && !want(plain)) continue;
      if (wire) *wire = static_cast<size_t>(n);
      return plain;
    }
  }
  // The next RTCP packet that the observer reads as flow control.
  int nextFlows() {
    const size_t before = observer.flows.size();
    const Bytes b = receive(true, [&](const Bytes& p) {
      observer.onIncomingData(p.data(), p.size());
      return observer.flows.size() > before;
    });
    return b.empty() ? -100 : observer.flows.back();
  }
  // Whether a datagram is waiting on the RTP socket within `ms`.
  bool rtpWaiting(int ms) {
    pollfd p{rtp, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }

  uint32_t sid;
  Bytes key, bridgeKey;
  std::unique_ptr<kvx::MediaEncryption> srtp;
  PeerObserver observer;
  int rtp = -1, rtcp = -1;
  int unopened = 0;
  size_t lastSentWire = 0;

private:
  static int connectTo(unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
  bool send(int fd, const uint8_t* p, size_t n, bool isRtcp) {
    Bytes out(n + kvx::MediaEncryption::MaxTrailer);
    int size = 0;
    if (!srtp->encrypt(p, out.data(), static_cast<int>(n), &size, isRtcp)) return false;
    lastSentWire = static_cast<size_t>(size);
    return ::send(fd, out.data(), static_cast<size_t>(size), 0) == size;
  }
};

// A VP8 packet of a layer: a key frame's first packet (frame tag with the
// key-frame bit clear, the start code and the size its header declares) or
// a delta frame's, with `fillBytes` bytes of `fill` after the header.
inline Bytes vp8Packet(uint32_t ssrc, uint16_t seq, uint32_t ts, bool key, uint8_t fill = 0x5A,
                       uint16_t width = 320, uint16_t height = 240, size_t fillBytes = 40) {
  vxmedia::Vp8Descriptor d;
  d.startOfPartition = true;
  d.pictureId = seq & 0x7FFF;
  Bytes payload(vxmedia::kVp8MaxDescriptorSize);
  payload.resize(vxmedia::WriteVp8Descriptor(d, payload.data()));
  const Bytes frame = key ? Bytes{0x50,
                                  0x01,
                                  0x00,
                                  0x9d,
                                  0x01,
                                  0x2a,
                                  static_cast<uint8_t>(width),
                                  static_cast<uint8_t>(width >> 8),
                                  static_cast<uint8_t>(height),
                                  static_cast<uint8_t>(height >> 8)}
                          : Bytes{0x51, 0x01, 0x00};
  payload.insert(payload.end(), frame.begin(), frame.end());
  payload.insert(payload.end(), fillBytes, fill);
  vxmedia::RtpHeader h;
  h.payloadType = 100;
  h.sequence = seq;
  h.timestamp = ts;
  h.ssrc = ssrc;
  h.marker = true;
  Bytes out;
  vxmedia::WriteRtp(h, payload.data(), payload.size(), &out);
  return out;
}

inline RtcpObserver::ClientConfig clientConfig(uint32_t mask, int tx,
                                               std::map<uint32_t, int> slots = {},
                                               std::map<uint32_t, uint32_t> locks = {}) {
  RtcpObserver::ClientConfig c;
  c.mask = mask;
  c.tx_quality = tx;
  c.slots = std::move(slots);
  c.locks = std::move(locks);
  return c;
}

// Starts the scripted bridge (pair 1 opens with it) and opens pair 2;
// pair 2's RTP port, 0 when it did not open.
inline unsigned startBridgeWithTwoPairs(std::unique_ptr<DPServer>& bridge) {
  bridge.reset(new DPServer(mtetest::peerScript("bridge.js")));
  bridge->start();
  if (!bridge->commandOk(R"({"cmd":"open"})")) return 0;
  return static_cast<unsigned>(DPServer::uintField(
      bridge->waitEvent("\"ev\":\"opened\"", std::chrono::seconds(10)), "port"));
}

// The command that makes a pair a video client's whose SRTP ends at the
// bridge: opened with the client's key, sealed with the bridge's.
inline std::string videoPairCommand(int pair, const PeerClient& c, kvx::CryptoSuite::Type suite) {
  return R"({"cmd":"set","pair":)" + std::to_string(pair) + R"(,"mode":"video","srtpKey":")" +
         hexOf(c.key) + R"(","bridgeKey":")" + hexOf(c.bridgeKey) + R"(","suite":")" +
         (suite == kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32 ? "AES_CM_128_HMAC_SHA1_32"
                                                             : "AES_CM_128_HMAC_SHA1_80") +
         "\"}";
}

} // namespace bridgepeertest
