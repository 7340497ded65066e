// The meeting client's call line: every engine callback reaches the delegate
// unchanged under its onTransport name, on the calling thread.

#include "VoIPClientProxy.h"
#include "BridgeDetails.h"
#include "Support/RTClientFixture.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Line = kvx::VoIPClient;

// Turns each callback into one line of text in arrival order, so a single comparison checks the
// operation, its arguments and the sequence.
class RecordingVoIPClientDelegate : public tvrq::VoIPClientDelegate {
public:
  void onTransportCallStarted(ErrorCode c) override { rec("started", c); }
  void onTransportCallHungUp(ErrorCode c) override { rec("hungUp", c); }
  void onTransportCallMuted(ErrorCode c) override { rec("muted", c); }
  void onTransportCallHeld(ErrorCode c) override { rec("held", c); }
  void onTransportDTMFSent(ErrorCode c) override { rec("dtmf", c); }
  void onTransportMessageSent(ErrorCode c) override { rec("messageSent", c); }
  // Appended as a string and not through rec, which casts its arguments to int; the length is
  // kept, so zero bytes in the text survive.
  void onTransportMessage(const std::string& t) override { got.push_back("message " + t); }
  void onTransportCallStateChanged(State s, bool f) override { rec("state", s, f); }
  void onTransportRetainedCallStateChanged(State s) override { rec("retained", s); }
  void onTransportMediaStateChanged(MediaType m, State s) override { rec("media", m, s); }
  void onBroadcastStateChanged(MediaType m, bool a, bool b) override { rec("broadcast", m, a, b); }
  std::vector<std::string> got;

private:
  // The cast makes enums and bools print as plain numbers, and the fold writes them left to right:
  // a broadcast change with values 2, true and false becomes "broadcast 2 1 0".
  template <class... A> void rec(const char* name, A... a) {
    std::ostringstream os;
    os << name;
    ((os << ' ' << static_cast<int>(a)), ...);
    got.push_back(os.str());
  }
};

// Only the four operations without a default.
class PureOnlyDelegate : public tvrq::VoIPClientDelegate {
public:
  void onTransportCallStateChanged(State, bool) override { ++calls; }
  void onTransportRetainedCallStateChanged(State) override { ++calls; }
  void onTransportMediaStateChanged(MediaType, State) override { ++calls; }
  void onBroadcastStateChanged(MediaType, bool, bool) override { ++calls; }
  // One counter for all four operations: it shows how many calls arrived, not which.
  int calls = 0;
};

// Each callback is fired with its own mix of values, so a swapped argument or a callback sent to
// the wrong operation changes the recorded text.
TEST(VoIPClientProxy, ForwardsEveryCallback) {
  RecordingVoIPClientDelegate d;
  auto proxy = boost::make_shared<mctest::RecordingLine>(&d);
  proxy->onCallStarted(Line::EC_Success);
  proxy->onCallHungUp(Line::EC_WrongState);
  proxy->onCallMuted(Line::EC_NoAudio);
  proxy->onCallHeld(Line::EC_HoldFailed);
  proxy->onDTMFSent(Line::EC_BadDTMF);
  proxy->onMessageSent(Line::EC_NoChannel);
  proxy->onCallStateChanged(Line::ST_Active, true);
  proxy->onCallStateChanged(Line::ST_Terminated, false);
  proxy->onRetainedCallStateChanged(Line::ST_Congested);
  proxy->onMediaStateChanged(Line::MT_Video, Line::ST_Calling);
  proxy->onBroadcastStateChanged(Line::MT_ScreenSharing, true, false);
  proxy->onCallMessage("");
  // The explicit length of 6 is needed, because a string built from the literal alone would stop
  // at the zero byte.
  proxy->onCallMessage(std::string("A\0B\r\nC", 6));
  // Through the line's own base, as the engine calls it.
  static_cast<Line*>(proxy.get())->onCallStarted(Line::EC_StartFailed);
  // The numbers are the enum values themselves, so renumbering an enum breaks this test too. The
  // length 14 is the 8 characters of "message " plus the 6 bytes sent. The last entry shows that a
  // call through the base class reaches the same override.
  const std::vector<std::string> want = {"started 1",
                                         "hungUp 4",
                                         "muted 9",
                                         "held 7",
                                         "dtmf 8",
                                         "messageSent 3",
                                         "state 4 1",
                                         "state 7 0",
                                         "retained 5",
                                         "media 4 1",
                                         "broadcast 2 1 0",
                                         "message ",
                                         std::string("message A\0B\r\nC", 14),
                                         "started 5"};
  EXPECT_EQ(want, d.got);
}

// A delegate may leave out the seven operations that have a default: calling them must be harmless
// and must not end up in one of the four it does implement.
TEST(VoIPClientProxy, PureOnlyDelegateHearsOnlyThose) {
  PureOnlyDelegate d;
  // The line is given a plain pointer, so the delegate is declared first and outlives it.
  mctest::RecordingLine proxy(&d);
  proxy.onCallStarted(Line::EC_Success);
  proxy.onCallHungUp(Line::EC_Success);
  proxy.onCallMuted(Line::EC_Success);
  proxy.onCallHeld(Line::EC_Success);
  proxy.onDTMFSent(Line::EC_Success);
  proxy.onMessageSent(Line::EC_Success);
  proxy.onCallMessage("x");
  // Checked before the other four are fired; a single total at the end could hide a stray call.
  EXPECT_EQ(0, d.calls);
  proxy.onCallStateChanged(Line::ST_Idle, false);
  proxy.onRetainedCallStateChanged(Line::ST_Idle);
  proxy.onMediaStateChanged(Line::MT_Audio, Line::ST_Idle);
  proxy.onBroadcastStateChanged(Line::MT_Audio, false, false);
  // One for each of the four calls just made.
  EXPECT_EQ(4, d.calls);
}

// The order follows from C++ destruction, where a derived destructor's body runs before those of
// its bases and members.
TEST(VoIPClientProxy, DestructionLines) {
  LogTest::ScopedCapture capture(Log::EVT);
  PureOnlyDelegate d;
  std::ostringstream proxyAddress;
  {
    mctest::RecordingLine proxy(&d);
    // Taken while the object exists, and cast to void pointer so that the stream prints an address
    // in the form the log line is expected to use.
    proxyAddress << static_cast<void*>(&proxy);
  }
  // Read while d is still alive, so the second line belongs to a delegate destroyed together with
  // the proxy and not to d.
  std::vector<std::string> texts = capture->texts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ("VoIPClientProxy::~VoIPClientProxy - " + proxyAddress.str(), texts[0]);
  // A search limited to position 0 tests for a prefix; the address after it is left open.
  EXPECT_EQ(0u, texts[1].rfind("VoIPClientDelegate::~VoIPClientDelegate - ", 0));
}

TEST(VoIPClientProxy, MeetingClientGetsTheLineMessages) {
  // Declared before the client that is given it, so it is destroyed after it.
  mctest::IoThread io;
  mctest::RTClient c(io);
  LogTest::ScopedCapture capture(Log::EVT);
  c.receive("NOTIFY-VERSION 4.0.1");
  std::string v;
  // The version is read on the I/O thread, where the client's state is used, and copied out for
  // the check. Only "4.0.1" may remain, without the NOTIFY-VERSION word.
  io.run([&] { v = c.rt()->bridgeDetails()->version(); });
  EXPECT_EQ("4.0.1", v);
}

} // namespace
