// The send-transport interface as the engines use it through the media
// library's names.

#include "MediaLayer/WebRTCNames.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace {

// Keeps the bytes of the last packet of each kind and reports an empty one as failed, so a caller
// can see both the data and the result come through.
class Collecting : public webrtc::Transport {
public:
  bool SendRtp(const uint8_t* p, size_t n, const webrtc::PacketOptions& o) override {
    rtp.assign(p, p + n);
    lastId = o.packetId;
    return n > 0;
  }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    rtcp.assign(p, p + n);
    return n > 0;
  }
  std::vector<uint8_t> rtp, rtcp;
  int64_t lastId = 0;
};

TEST(MediaLayerTransport, AliasesNameTheLayerTypes) {
  static_assert(std::is_same<webrtc::Transport, vxmedia::Transport>::value, "alias");
  static_assert(std::is_same<webrtc::PacketOptions, vxmedia::PacketOptions>::value, "alias");
  Collecting c;
  // The overrides are written against one set of names and called through the other, so this line
  // needs both to be the same type.
  vxmedia::Transport& t = c;
  const uint8_t pkt[] = {0x80, 0x00, 0x00, 0x01};
  webrtc::PacketOptions opts;
  EXPECT_EQ(opts.packetId, -1);
  opts.packetId = 7;
  EXPECT_TRUE(t.SendRtp(pkt, sizeof pkt, opts));
  EXPECT_EQ(c.rtp, std::vector<uint8_t>(pkt, pkt + 4));
  EXPECT_EQ(c.lastId, 7);
  // The zero length also empties rtcp, so the size of 2 checked below can only come from the next
  // call.
  EXPECT_FALSE(t.SendRtcp(pkt, 0));
  EXPECT_TRUE(t.SendRtcp(pkt, 2));
  EXPECT_EQ(c.rtcp.size(), 2u);
}

} // namespace
