// The engine-facing names resolve to the layer's own types.

#include "MediaLayer/AudioFrame.h"
#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/RefCount.h"
#include "MediaLayer/Thread.h"
#include "MediaLayer/WebRTCNames.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

class Sink : public webrtc::Transport {
public:
  bool SendRtp(const uint8_t*, size_t n, const webrtc::PacketOptions&) override {
    bytes += n;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  size_t bytes = 0;
};

class Lines : public rtc::LogSink {
public:
  void OnLogMessage(const std::string& m) override { last = m; }
  std::string last;
};

TEST(AliasHeader, NamesAreTheLayersTypes) {
  static_assert(std::is_same<webrtc::AudioFrame, vxmedia::AudioFrame>::value, "frame");
  static_assert(std::is_same<rtc::scoped_refptr<webrtc::AudioMixer>,
                             vxmedia::RefPtr<vxmedia::AudioMixer>>::value,
                "ref");
  Sink s;
  webrtc::Transport* t = &s;
  uint8_t b[3] = {};
  t->SendRtp(b, 3, webrtc::PacketOptions());
  EXPECT_EQ(3u, s.bytes);
}

TEST(AliasHeader, LogSinkGetsLinesAtItsSeverity) {
  Lines l;
  rtc::LogMessage::AddLogToStream(&l, rtc::LS_WARNING);
  VXM_LOG(LS_INFO, "quiet");
  EXPECT_EQ("", l.last);
  VXM_LOG(LS_ERROR, "loud " << 1);
  EXPECT_EQ("loud 1\n", l.last);
  rtc::LogMessage::RemoveLogToStream(&l);
  VXM_LOG(LS_ERROR, "gone");
  EXPECT_EQ("loud 1\n", l.last);
}

TEST(AliasHeader, WrappedThreadProcessesPostedWork) {
  EXPECT_EQ(nullptr, rtc::Thread::Current());
  rtc::Thread* t = rtc::ThreadManager::Instance()->WrapCurrentThread();
  ASSERT_EQ(t, rtc::Thread::Current());
  int ran = 0;
  t->Post([&] { ++ran; });
  t->Post([&] { ++ran; });
  // A budget no scheduler delay can use up: the call returns once the queue
  // is empty, so both tasks must have run (a short budget may end after one
  // on a loaded machine).
  EXPECT_TRUE(t->ProcessMessages(60000));
  EXPECT_EQ(2, ran);
  rtc::ThreadManager::Instance()->UnwrapCurrentThread();
  EXPECT_EQ(nullptr, rtc::Thread::Current());
}

} // namespace
