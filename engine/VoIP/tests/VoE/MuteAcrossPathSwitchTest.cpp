// The user's mute across a re-made send stream: switching to or from the
// peer-to-peer path makes the send stream again, and that must never open
// a microphone the user has turned off, nor mute one the user has on. The
// scripted device module's microphone carries a tone; the bridge sees the
// PCMU payload, all 0xFF (silence) while muted.

#include "VoE/ChannelFixture.h"

#include "MTE/ARTPTransport.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "VoE/DeviceManager.h"
#include "VoE/FakeAdm.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kvx::VoE::Channel;
using testsupport::waitFor;

class MuteAcrossPathSwitchTest : public voetest::ChannelTest {
protected:
  void SetUp() override {
    if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
    voetest::ChannelTest::SetUp();
    port = startBridge();
    channel = makeChannel(nullptr);
    cfg = config(port, "PCMU");
    channel->setup(cfg);
    onEngine([&] { ASSERT_TRUE(channel->hasSendStream()); });
    // Media leaves once the bridge path has answered its probes.
    ASSERT_TRUE(waitFor([&] {
      return onEngine([&] { return bool(channel->transport()->bridge()->activeChannel()); });
    }));
    ASSERT_NE(nullptr, adm->transport);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * double(i) / 48000));
  }

  std::shared_ptr<kvx::VoE::DeviceManager> makeDeviceManager() override {
    adm = rtc::scoped_refptr<voetest::FakeAdm>(new rtc::RefCountedObject<voetest::FakeAdm>());
    adm->playout = {"Default: Speakers", "Speakers"};
    adm->record = {"Default: Microphone", "Microphone", "Headset"};
    return std::make_shared<kvx::VoE::DeviceManager>(adm);
  }

  // The path switch as the transport reports it, on the engine thread.
  void selectDirect(bool on) {
    onEngine([&] { channel->onTransportSelected(kvx::MTE::ARTPTransport::TypeDirect, on); });
    ASSERT_EQ(on, onEngine([&] { return channel->isPeerToPeer(); }));
    ASSERT_TRUE(onEngine([&] { return channel->hasSendStream(); }));
  }

  // Speaks the tone into the microphone for 100 ms; true when the bridge
  // heard it, false when every packet of that time was silence.
  bool heard() {
    onEngine([] {}); // posted controls have run
    const size_t mark = bridge->eventCount();
    for (int i = 0; i < 10; ++i) {
      uint32_t level = 0;
      EXPECT_EQ(0, adm->transport->RecordedDataIsAvailable(tone.data(), 480, 2, 1, 48000, 10, 0, 0,
                                                           false, level));
    }
    // PCMU sends 20 ms a packet: five of them.
    EXPECT_TRUE(bridge->waitForEvents({"\"ev\":\"media\"", "\"path\":\"rtp\""}, 5, mark));
    const std::vector<std::string> media =
        bridge->findEvents({"\"ev\":\"media\"", "\"path\":\"rtp\""}, mark);
    size_t loud = 0;
    for (const std::string& e : media) {
      const std::string hex = e.substr(e.find("\"hex\":\"") + 7);
      const std::string payload = hex.substr(24, hex.find('"') - 24);
      loud += payload.find_first_not_of('f') != std::string::npos;
    }
    EXPECT_TRUE(loud == 0 || loud == media.size()) << loud << " of " << media.size();
    return loud > 0;
  }

  unsigned port = 0;
  boost::shared_ptr<Channel> channel;
  Channel::Config cfg;
  rtc::scoped_refptr<voetest::FakeAdm> adm;
  std::vector<int16_t> tone = std::vector<int16_t>(480);
};

// To the direct path and back: the stream is made twice, and the one that
// sends to the bridge again is as muted (or as open) as before.
TEST_F(MuteAcrossPathSwitchTest, MutedStaysMutedThroughBothSwitches) {
  ASSERT_TRUE(heard());
  channel->mute(true);
  EXPECT_FALSE(heard());
  selectDirect(true);
  selectDirect(false);
  EXPECT_FALSE(heard()) << "a path switch opened the microphone";
  channel->mute(false);
  EXPECT_TRUE(heard());
}

TEST_F(MuteAcrossPathSwitchTest, UnmutedStaysOpenThroughBothSwitches) {
  selectDirect(true);
  selectDirect(false);
  EXPECT_TRUE(heard());
}

// The media dispatcher's configurations never carry the user's mute: a
// set-up after the user muted (here a new microphone) leaves the stream
// muted, and so must the streams the next path switches make.
TEST_F(MuteAcrossPathSwitchTest, SetupAfterMuteKeepsTheNextStreamsMuted) {
  channel->mute(true);
  cfg.recordDevice = 2;
  channel->setup(cfg);
  EXPECT_FALSE(heard());
  selectDirect(true);
  selectDirect(false);
  EXPECT_FALSE(heard()) << "a path switch opened the microphone";
}

// The bridge's mute, applied here on the direct path only, and the user's
// do not undo each other; back on the bridge path only the user's holds.
TEST_F(MuteAcrossPathSwitchTest, ServerMuteOnTheDirectPathLeavesTheUsersMute) {
  selectDirect(true);
  channel->mute(true);
  channel->serverMuteChanged(true);
  channel->serverMuteChanged(false);
  selectDirect(false);
  EXPECT_FALSE(heard());
  channel->mute(false);
  EXPECT_TRUE(heard());
}

} // namespace
