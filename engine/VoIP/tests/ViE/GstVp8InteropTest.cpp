// VP8 over RTP with GStreamer as the peer on loopback UDP. Our send stream
// into a GStreamer receiver (rtpbin with AVPF feedback and retransmission
// requests, rtpvp8depay asking for key frames) whose RTCP comes back to us:
// what it decodes is byte for byte what libvpx's own decoder (vpxdec) makes
// of the IVF file of the frames we sent, also with first transmissions
// lost, every NACK answered; a lost packet it cannot get back brings a PLI,
// answered with a key frame. GStreamer's rtpvp8pay into our receive
// stream: the lent planes are close to the pictures it was given.

#include "Log/LogLines.h"
#include "ViE/ReceiveStream.h"
#include "ViE/SendStreamFixture.h"

#include "MediaLayer/Rtp.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace gst_interop_test {

using kvx::ViE::Frame;
using kvx::ViE::ReceiveStream;
using kvx::ViE::StreamSource;
using kvx::ViE::StreamStats;

bool haveGstreamer() {
  return testsupport::Process::run({"gst-inspect-1.0", "rtpvp8depay"}) == 0 &&
         testsupport::Process::run({"gst-inspect-1.0", "rtpbin"}) == 0 &&
         testsupport::Process::run({"gst-inspect-1.0", "vp8enc"}) == 0;
}

// A UDP socket on 127.0.0.1 with a thread that hands every datagram on.
class UdpPort {
public:
  explicit UdpPort(std::function<void(const uint8_t*, size_t)> onPacket = {})
      : m_onPacket(std::move(onPacket)) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int big = 4 << 20;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
    m_port = ntohs(a.sin_port);
    ::pipe2(m_stop, O_CLOEXEC);
    if (m_onPacket) m_thread = std::thread([this] { run(); });
  }
  ~UdpPort() {
    if (m_thread.joinable()) {
      const char c = 0;
      (void)!::write(m_stop[1], &c, 1);
      m_thread.join();
    }
    ::close(m_stop[0]);
    ::close(m_stop[1]);
    ::close(m_fd);
  }
  uint16_t port() const { return m_port; }
  void sendTo(uint16_t port, const uint8_t* p, size_t n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::sendto(m_fd, p, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // A port nobody holds now (for a peer that binds it itself).
  static uint16_t freePort() {
    UdpPort p;
    return p.port();
  }

private:
  void run() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      pollfd f[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
      if (::poll(f, 2, -1) < 0) continue;
      if (f[1].revents) return;
      const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
      if (n > 0) m_onPacket(buf.data(), static_cast<size_t>(n));
    }
  }
  int m_fd = -1;
  int m_stop[2] = {-1, -1};
  uint16_t m_port = 0;
  std::function<void(const uint8_t*, size_t)> m_onPacket;
  std::thread m_thread;
};

// The VP8 payload descriptor's length (RFC 7741), read on its own here.
size_t descriptorLength(const uint8_t* p, size_t n) {
  if (n < 1) return n;
  size_t d = 1;
  if (p[0] & 0x80) {
    if (n < 2) return n;
    const uint8_t x = p[1];
    d = 2;
    if (x & 0x80) d += (n > 2 && (p[2] & 0x80)) ? 2 : 1;
    if (x & 0x40) ++d;
    if (x & 0x30) ++d;
  }
  return std::min(d, n);
}

// Our packets on their way to GStreamer: a share of first transmissions
// (and chosen sequence numbers, every time) lost; every
// packet kept for the IVF file of what was sent.
class GstLink : public vxmedia::Transport {
public:
  GstLink(UdpPort& socket, uint16_t rtpPort, uint16_t rtcpPort, double loss, uint32_t seed)
      : m_socket(socket), m_rtpPort(rtpPort), m_rtcpPort(rtcpPort), m_loss(loss),
        m_offset(std::mt19937(seed)() % 20) {}

  bool SendRtp(const uint8_t* p, size_t n, const vxmedia::PacketOptions& o) override {
    vxmedia::RtpHeader h;
    if (!vxmedia::ParseRtp(p, n, &h)) return true;
    bool drop;
    {
      std::lock_guard<std::mutex> l(mutex);
      if (!m_frameIndex.count(h.timestamp)) m_frameIndex[h.timestamp] = m_frameIndex.size();
      const size_t frame = m_frameIndex[h.timestamp];
      // Every n-th first transmission (n = 1 / loss), from a seeded start:
      // the share is exact whatever number of packets the encoder makes.
      drop = false;
      if (!o.isRetransmit && m_loss > 0 && frame < lossFrames) {
        const uint64_t every = static_cast<uint64_t>(1 / m_loss + 0.5);
        drop = (m_firstSent++ + m_offset) % every == 0;
      }
      if (alwaysLost.count(h.sequence)) drop = true;
      if (!o.isRetransmit) lastSequence = h.sequence;
      sent.insert(h.sequence);
      if (drop && !o.isRetransmit) lostFirst.insert(h.sequence);
      if (o.isRetransmit) resent.insert(h.sequence);
      const uint8_t* payload = p + h.headerLength;
      frames[h.timestamp][h.sequence] = std::vector<uint8_t>(payload, payload + h.payloadLength);
      if (std::find(order.begin(), order.end(), h.timestamp) == order.end())
        order.push_back(h.timestamp);
      if (h.marker && !o.isRetransmit) ++completeFrames;
      // The first packet of a frame: key frame when S, partition 0 and the
      // frame tag's P bit 0.
      const size_t d = descriptorLength(payload, h.payloadLength);
      if (h.payloadLength > d && (payload[0] & 0x10) && (payload[0] & 0x07) == 0 && !o.isRetransmit)
        frameStarts.push_back({h.timestamp, (payload[d] & 0x01) == 0, plis});
    }
    changed.notify_all();
    if (!drop) m_socket.sendTo(m_rtpPort, p, n);
    return true;
  }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    m_socket.sendTo(m_rtcpPort, p, n);
    return true;
  }
  // RTCP from GStreamer, before it goes to the call.
  void onRtcp(const uint8_t* p, size_t n, uint32_t ourSsrc) {
    vxmedia::RtcpPacket r;
    if (!vxmedia::ParseRtcp(p, n, &r)) return;
    std::lock_guard<std::mutex> l(mutex);
    // The jitter buffer also asks for the next number it expects when that
    // is late; a request for a packet not sent yet has nothing to answer.
    for (const auto& k : r.nacks)
      if (k.mediaSsrc == ourSsrc)
        for (uint16_t s : k.sequences)
          if (sent.count(s)) nacked.insert(s);
    for (uint32_t s : r.plis)
      if (s == ourSsrc) ++plis;
    changed.notify_all();
  }
  template <class Pred> bool waitUntil(Pred pred, int seconds = 60) {
    std::unique_lock<std::mutex> l(mutex);
    return changed.wait_for(l, std::chrono::seconds(seconds), pred);
  }

  // The frames sent, in order, as an IVF file (each frame's packets in
  // sequence order, descriptors stripped). Returns the count written.
  size_t writeIvf(const std::string& path, int w, int h, size_t maxFrames) {
    std::lock_guard<std::mutex> l(mutex);
    std::ofstream f(path, std::ios::binary);
    auto le16 = [&](uint16_t v) { f.put(char(v & 0xFF)).put(char(v >> 8)); };
    auto le32 = [&](uint32_t v) { le16(uint16_t(v)), le16(uint16_t(v >> 16)); };
    const size_t count = std::min(maxFrames, order.size());
    f.write("DKIF", 4);
    le16(0), le16(32);
    f.write("VP80", 4);
    le16(uint16_t(w)), le16(uint16_t(h));
    le32(90000), le32(1), le32(uint32_t(count)), le32(0);
    for (size_t i = 0; i < count; ++i) {
      std::vector<uint8_t> frame;
      // Sequence order across a wrap: the numbers of one frame are close.
      const auto& packets = frames[order[i]];
      std::vector<uint16_t> seqs;
      for (const auto& p : packets)
        seqs.push_back(p.first);
      std::sort(seqs.begin(), seqs.end(),
                [](uint16_t a, uint16_t b) { return int16_t(uint16_t(a - b)) < 0; });
      for (uint16_t s : seqs) {
        const auto& p = packets.at(s);
        const size_t d = descriptorLength(p.data(), p.size());
        frame.insert(frame.end(), p.begin() + long(d), p.end());
      }
      le32(uint32_t(frame.size()));
      le32(order[i]), le32(0);
      f.write(reinterpret_cast<const char*>(frame.data()), long(frame.size()));
    }
    return count;
  }

  struct Start {
    uint32_t timestamp;
    bool key;
    uint64_t plisBefore;
  };
  std::mutex mutex;
  std::condition_variable changed;
  // Under the mutex.
  size_t lossFrames = 0; // frames whose first transmissions may be lost
  std::set<uint16_t> alwaysLost;
  std::set<uint16_t> lostFirst, resent, nacked, sent;
  uint64_t plis = 0;
  uint64_t completeFrames = 0;
  uint16_t lastSequence = 0;
  std::map<uint32_t, std::map<uint16_t, std::vector<uint8_t>>> frames;
  std::vector<uint32_t> order;
  std::vector<Start> frameStarts;

private:
  UdpPort& m_socket;
  const uint16_t m_rtpPort, m_rtcpPort;
  const double m_loss;
  const uint64_t m_offset;
  uint64_t m_firstSent = 0;
  std::map<uint32_t, size_t> m_frameIndex;
};

// Runs its function when it goes (early returns of failed assertions too).
class Finally {
public:
  explicit Finally(std::function<void()> f) : m_f(std::move(f)) {}
  ~Finally() { m_f(); }

private:
  std::function<void()> m_f;
};

std::string md5Of(const std::string& path) {
  std::string out;
  testsupport::Process::run({"md5sum", path}, &out);
  return out.substr(0, out.find(' '));
}

long fileSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? static_cast<long>(f.tellg()) : -1;
}

class GstVp8Interop : public vietest::SendStreamFixture {
protected:
  void SetUp() override {
    if (!haveGstreamer())
      GTEST_SKIP() << "GStreamer with rtpbin, rtpvp8depay and vp8enc is not installed "
                      "(gstreamer1.0-plugins-good, gstreamer1.0-tools)";
    vietest::SendStreamFixture::SetUp();
  }
  void TearDown() override {
    if (stream) onEngine([&] { stream->stop(); });
    if (receiver) gst.stop(2);
    vietest::SendStreamFixture::TearDown();
  }

  // A GStreamer receiver of VP8 on rtpPort, its RTCP on rtcpPort, sending
  // its own RTCP to ourRtcp; decoded I420 frames into `out`.
  void startReceiver(uint16_t rtpPort, uint16_t rtcpPort, uint16_t ourRtcp,
                     const std::string& out) {
    const std::string caps = "caps=application/x-rtp,media=video,clock-rate=90000,"
                             "encoding-name=VP8,payload=120,rtcp-fb-nack=(boolean)true,"
                             "rtcp-fb-nack-pli=(boolean)true";
    gst.start({"gst-launch-1.0",
               "-e",
               "rtpbin",
               "name=rb",
               "rtp-profile=avpf",
               "do-retransmission=true",
               "do-lost=true",
               "latency=3000",
               "udpsrc",
               "port=" + std::to_string(rtpPort),
               caps,
               "!",
               "rb.recv_rtp_sink_0",
               "udpsrc",
               "port=" + std::to_string(rtcpPort),
               "!",
               "rb.recv_rtcp_sink_0",
               "rb.send_rtcp_src_0",
               "!",
               "udpsink",
               "host=127.0.0.1",
               "port=" + std::to_string(ourRtcp),
               "sync=false",
               "async=false",
               "rb.",
               "!",
               "rtpvp8depay",
               "request-keyframe=true",
               "!",
               "vp8dec",
               "!",
               "video/x-raw,format=I420",
               "!",
               "filesink",
               "location=" + out,
               "sync=false",
               "buffer-mode=unbuffered"});
    receiver = true;
    ASSERT_NE("", gst.waitForLine("PLAYING", std::chrono::seconds(60)))
        << gst.output() << gst.output(testsupport::Process::Stderr);
  }
  // Feeds picture i and waits until its frame has left whole.
  void sendPicture(GstLink& l, int i) {
    uint64_t before;
    {
      std::lock_guard<std::mutex> g(l.mutex);
      before = l.completeFrames;
    }
    ASSERT_TRUE(feed(kW, kH, i));
    ASSERT_TRUE(l.waitUntil([&] { return l.completeFrames > before; })) << "picture " << i;
  }

  static constexpr int kW = 320, kH = 180;
  static constexpr uint32_t kSsrc = 0x56341230u; // session 0x123456, 720p
  testsupport::TempDir dir;
  testsupport::Process gst;
  bool receiver = false;
};

TEST_F(GstVp8Interop, OurStreamDecodesInGStreamerAsLibvpxDecodesItWithLossRepaired) {
  const uint16_t rtpPort = UdpPort::freePort(), rtcpPort = UdpPort::freePort();
  UdpPort sending;
  GstLink gstLink(sending, rtpPort, rtcpPort, 0.05, 59);
  UdpPort ours([&](const uint8_t* p, size_t n) {
    gstLink.onRtcp(p, n, kSsrc);
    call.Receiver()->DeliverPacket(vxmedia::MediaType::VIDEO, p, n, -1);
  });
  Finally stopFirst([&] { onEngine([&] { stream->stop(); }); });
  const int n = 60;
  gstLink.lossFrames = n - 5; // the last frames show earlier losses
  const std::string out = dir.file("gst.i420");
  startReceiver(rtpPort, rtcpPort, ours.port(), out);

  auto c = external(kW, kH);
  c.transport = &gstLink;
  start(c);
  flows(1);
  for (int i = 0; i < n; ++i)
    sendPicture(gstLink, i);
  const long frameBytes = kW * kH * 3 / 2;
  ASSERT_TRUE(testsupport::waitFor([&] { return fileSize(out) >= n * frameBytes; },
                                   std::chrono::seconds(60)))
      << fileSize(out) / frameBytes << " of " << n << " decoded; PLIs " << gstLink.plis << ", lost "
      << gstLink.lostFirst.size() << ", resent " << gstLink.resent.size();
  EXPECT_NE(-1, gst.stop(2 /* SIGINT: end of stream */, std::chrono::seconds(20)));
  receiver = false;
  onEngine([&] { stream->stop(); });

  size_t lost, answered = 0;
  std::set<uint16_t> nacked, resent, lostFirst;
  {
    std::lock_guard<std::mutex> l(gstLink.mutex);
    lost = gstLink.lostFirst.size();
    lostFirst = gstLink.lostFirst;
    nacked = gstLink.nacked;
    resent = gstLink.resent;
  }
  for (uint16_t s : nacked)
    if (resent.count(s)) ++answered;
  EXPECT_GT(lost, 0u) << "the seed loses some first transmissions";
  EXPECT_FALSE(nacked.empty());
  EXPECT_EQ(nacked.size(), answered) << "every sequence asked for after it was sent went again";
  size_t repaired = 0;
  for (uint16_t s : lostFirst)
    if (resent.count(s)) ++repaired;
  EXPECT_EQ(lost, repaired) << "every lost first transmission was asked for and resent";

  const std::string ivf = dir.file("sent.ivf");
  ASSERT_EQ(static_cast<size_t>(n), gstLink.writeIvf(ivf, kW, kH, n));
  const std::string ref = dir.file("vpxdec.i420");
  std::string vpxOut;
  ASSERT_EQ(0, testsupport::Process::run({"vpxdec", "--i420", "-o", ref, ivf}, &vpxOut)) << vpxOut;
  ASSERT_EQ(n * frameBytes, fileSize(ref));
  // GStreamer may have decoded the frames after the n-th too.
  std::string gstFirst;
  {
    std::ifstream in(out, std::ios::binary);
    std::vector<char> bytes(static_cast<size_t>(n * frameBytes));
    in.read(bytes.data(), static_cast<long>(bytes.size()));
    std::ofstream cut(dir.file("gst-first.i420"), std::ios::binary);
    cut.write(bytes.data(), static_cast<long>(bytes.size()));
  }
  EXPECT_EQ(md5Of(ref), md5Of(dir.file("gst-first.i420")));
}

TEST_F(GstVp8Interop, APacketThatNeverArrivesBringsAPliAnsweredWithAKeyFrame) {
  const uint16_t rtpPort = UdpPort::freePort(), rtcpPort = UdpPort::freePort();
  UdpPort sending;
  GstLink gstLink(sending, rtpPort, rtcpPort, 0, 1);
  UdpPort ours([&](const uint8_t* p, size_t n) {
    gstLink.onRtcp(p, n, kSsrc);
    call.Receiver()->DeliverPacket(vxmedia::MediaType::VIDEO, p, n, -1);
  });
  Finally stopFirst([&] { onEngine([&] { stream->stop(); }); });
  startReceiver(rtpPort, rtcpPort, ours.port(), dir.file("gst.i420"));
  auto c = external(kW, kH);
  c.transport = &gstLink;
  start(c);
  flows(1);
  for (int i = 0; i < 5; ++i)
    sendPicture(gstLink, i);
  {
    // The next packet is lost, and so is every resend of it.
    std::lock_guard<std::mutex> l(gstLink.mutex);
    gstLink.alwaysLost.insert(static_cast<uint16_t>(gstLink.lastSequence + 1));
  }
  int i = 5;
  for (; i < 400; ++i) {
    sendPicture(gstLink, i);
    std::lock_guard<std::mutex> l(gstLink.mutex);
    if (gstLink.plis > 0 && gstLink.frameStarts.back().plisBefore > 0) break;
  }
  ASSERT_LT(i, 400) << "no PLI came";
  // A few more pictures: the key frame follows the request.
  for (int k = 0; k < 5; ++k)
    sendPicture(gstLink, ++i);
  std::lock_guard<std::mutex> l(gstLink.mutex);
  size_t keysAfter = 0, firstAfter = gstLink.frameStarts.size();
  for (size_t k = 0; k < gstLink.frameStarts.size(); ++k)
    if (gstLink.frameStarts[k].plisBefore > 0) {
      firstAfter = std::min(firstAfter, k);
      if (gstLink.frameStarts[k].key) ++keysAfter;
    }
  ASSERT_LT(firstAfter, gstLink.frameStarts.size());
  EXPECT_GE(keysAfter, 1u);
  bool keySoon = false;
  for (size_t k = firstAfter; k < std::min(firstAfter + 3, gstLink.frameStarts.size()); ++k)
    keySoon = keySoon || gstLink.frameStarts[k].key;
  EXPECT_TRUE(keySoon) << "a key frame within three frames of the PLI";
  EXPECT_TRUE(gstLink.frameStarts.front().key);
  EXPECT_FALSE(gstLink.frameStarts[1].key);
}

TEST_F(GstVp8Interop, GStreamerIntoOurReceiveStreamLendsPlanesCloseToItsInput) {
  const int n = 30;
  const std::string raw = dir.file("in.i420");
  {
    std::ofstream f(raw, std::ios::binary);
    for (int i = 0; i < n; ++i) {
      const auto bytes = i420Bytes(kW, kH, i);
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
  }
  const uint32_t ssrc = 0x03000007;
  vietest::StreamChannel rc(9, 0x2222);
  ReceiveStream slot(&rc, [&] {
    StreamSource s;
    s.ssrc = ssrc;
    s.owner = 7;
    s.type = 3;
    return s;
  }());
  vietest::CallLink nowhere;
  ReceiveStream::Config config;
  config.type = 3;
  config.call = &call;
  config.transport = &nowhere;
  config.localSSRC = 0x2222;
  config.remoteSSRC = ssrc;
  onEngine([&] { slot.start(config); });
  Finally stopFirst([&] { onEngine([&] { slot.stop(); }); });
  UdpPort ours([&](const uint8_t* p, size_t len) {
    call.Receiver()->DeliverPacket(vxmedia::MediaType::VIDEO, p, len, -1);
  });
  testsupport::Process sender;
  sender.start({"gst-launch-1.0",
                "filesrc",
                "location=" + raw,
                "!",
                "rawvideoparse",
                "width=" + std::to_string(kW),
                "height=" + std::to_string(kH),
                "format=i420",
                "framerate=30/1",
                "!",
                "vp8enc",
                "deadline=1",
                "target-bitrate=1000000",
                "keyframe-max-dist=1000",
                "!",
                "rtpvp8pay",
                "pt=120",
                "ssrc=" + std::to_string(ssrc),
                "picture-id-mode=15-bit",
                "mtu=1200",
                "!",
                "udpsink",
                "host=127.0.0.1",
                "port=" + std::to_string(ours.port()),
                "sync=true"});
  EXPECT_EQ(0, sender.wait(std::chrono::seconds(60)))
      << sender.output() << sender.output(testsupport::Process::Stderr);
  StreamStats stats;
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        onEngine([&] { slot.getStats(stats); });
        return stats.keyFrames + stats.deltaFrames >= static_cast<uint32_t>(n);
      },
      std::chrono::seconds(30)))
      << stats.keyFrames << "+" << stats.deltaFrames;
  EXPECT_EQ(1u, stats.keyFrames);
  EXPECT_EQ(static_cast<uint32_t>(kW), stats.width);
  auto lent = slot.lockFrame();
  ASSERT_TRUE(lent);
  ASSERT_EQ(static_cast<uint32_t>(kW), lent->width());
  auto planes = vxmedia::I420Buffer::Copy(
      kW, kH, lent->strideBuffer(Frame::PlaneY), lent->strideSize(Frame::PlaneY),
      lent->strideBuffer(Frame::PlaneU), lent->strideSize(Frame::PlaneU),
      lent->strideBuffer(Frame::PlaneV), lent->strideSize(Frame::PlaneV));
  EXPECT_GT(mediatest::psnr(*mediatest::movingPicture(kW, kH, n - 1), *planes), 30.0);
  EXPECT_TRUE(slot.unlockFrame(lent));
}

} // namespace gst_interop_test
