// The session's waiting operations from a thread other than the I/O thread:
// initialisation, start (with and without an advanced call), clean-up and
// its 5 s bound, the destructor on the I/O thread, the conference mode, the
// whiteboard painter and the external device's capability.

#include "MeetingClientSession.h"

#include "Log/LogCapture.h"
#include "MeetingClient.h"
#include "ScreenSharingController.h"
#include "Support/IOLatch.h"
#include "Support/SessionFixture.h"
#include "VideoEngineProxy.h"
#include "VoiceEngineProxy.h"
#include "WhiteBoard/Painter.h"
#include "proxies/MeetingSessionParameters.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lifecycletest {

// Tail shared by the warnings expected from calls made before init(). The tests put the full
// function signature in front of it, with namespace, parameter types and const, so changing such a
// signature changes the text they expect.
const char* const kNotConfigured = ": meeting client is not configured";

// Sets seven fields and leaves the rest at their defaults. The host PIN "4321" is not part of any
// other value set here, so a log search for it can only match the PIN.
tvrq::MeetingSessionParameters startParameters() {
  tvrq::MeetingSessionParameters p;
  p.phoneNumber = "15550100";
  p.meetingId = "987654";
  p.wsURL = "wss://sbc.test/ws/";
  p.callingName = "Me";
  p.email = "me@test";
  p.hostPin = "4321";
  p.sessionKey = 77;
  return p;
}

// Copies the entries whose level equals the given one, in capture order. A capture may record
// several levels at once, as with DBG | INF | WRN below. The test is equality, not a mask, so pass
// a single level.
std::vector<LogTest::Entry> atLevel(LogTest::ScopedCapture& cap, unsigned level) {
  std::vector<LogTest::Entry> out;
  for (const LogTest::Entry& e : cap->entries())
    if (e.level == level) out.push_back(e);
  return out;
}

TEST(SessionLifecycle, InitTwiceReplacesTheClientAndBothProxies) {
  mctest::SessionWorld w;
  ASSERT_TRUE(w.session->init());
  // Holding the first client and both proxies keeps them alive through the second init(). The
  // address comparisons below therefore can't be fooled by a new object placed where a freed one
  // was.
  const boost::shared_ptr<tvrq::MeetingClient> first = w.session->meetingClient();
  const auto voice = w.session->voiceEngineProxy();
  const auto video = w.session->videoEngineProxy();
  ASSERT_TRUE(first && voice && video);
  EXPECT_TRUE(first->getVoIPClient()) << "a configured client has its call line";

  ASSERT_TRUE(w.session->init());
  EXPECT_EQ(2, w.made.load());
  EXPECT_NE(first, w.session->meetingClient());
  EXPECT_NE(voice, w.session->voiceEngineProxy());
  EXPECT_NE(video, w.session->videoEngineProxy());
  // The old client is still referenced here, so a missing call line shows that it was cleaned up,
  // not merely released.
  w.io.run([&] { EXPECT_FALSE(first->getVoIPClient()) << "the first client was cleaned up"; });
}

TEST(SessionLifecycle, WithoutAnIOServiceNothingIsCreatedOrAsked) {
  mctest::SessionWorld w;
  // With no service there is no I/O thread to hand work to, so each call below has to return by
  // itself instead of waiting for a job.
  w.session->setIOService(nullptr);
  LogTest::ScopedCapture cap(Log::WRN);
  EXPECT_FALSE(w.session->init());
  w.session->startMeetingSession(startParameters());
  w.session->cleanUp();
  EXPECT_FALSE(w.session->getWhiteboardPainter());
  EXPECT_EQ(0, w.made.load());
  EXPECT_FALSE(w.session->isInitialized());
  // The service is put back before the fixture goes away, so the session is destroyed with the
  // same setup as in the other tests.
  w.session->setIOService(&w.io.io());
}

TEST(SessionLifecycle, StartConfiguresFirstAndLogsTheMaskedParametersAtInfo) {
  mctest::SessionWorld w;
  const tvrq::MeetingSessionParameters p = startParameters();
  LogTest::ScopedCapture cap(Log::INF);
  w.session->startMeetingSession(p);
  EXPECT_EQ(1, w.made.load()) << "a session never initialised is configured by its start";
  const boost::shared_ptr<tvrq::MeetingClient> c = w.session->meetingClient();
  ASSERT_TRUE(c);
  tvrq::MeetingSessionParameters kept;
  w.io.run([&] { kept = c->getMeetingSessionParameters(); });
  EXPECT_EQ(p, kept) << "the client gets the parameters as passed";

  // The expected text comes from the same printOn() the parameters offer, so it follows changes in
  // their format. That comparison alone would also accept a PIN printed in clear, which is why the
  // loop searches for the PIN separately.
  std::ostringstream expected;
  expected << "MeetingClientSession::startMeetingSession ";
  p.printOn(expected);
  int found = 0;
  for (const LogTest::Entry& e : atLevel(cap, Log::INF)) {
    // rfind with position 0 matches only at the start of the text, so it works as a prefix test
    // and other INF entries are skipped.
    if (e.text.rfind("MeetingClientSession::startMeetingSession ", 0) != 0) continue;
    ++found;
    EXPECT_EQ(expected.str(), e.text);
    // The source position stored with the entry is checked too. Moving that log statement within
    // its file, even by adding code above it, means updating this value.
    EXPECT_EQ(132, e.line);
    EXPECT_NE(std::string::npos, e.file.find("meetingclient/src/MeetingClientSession"));
    EXPECT_EQ(std::string::npos, e.text.find("4321")) << "the host PIN is masked";
  }
  EXPECT_EQ(1, found);
}

TEST(SessionLifecycle, TheBorderControllerAddressGoesOnAsGiven) {
  // The call line appends the "/" an address lacks; the session adds none.
  const struct {
    const char* given;
  } rows[] = {{"wss://sbc.test/ws/"}, {"wss://sbc.test/ws"}, {"/ws"}, {""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.given);
    // A new world for each row means every start configures its own client, and no address carries
    // over from the row before.
    mctest::SessionWorld w;
    tvrq::MeetingSessionParameters p = startParameters();
    p.wsURL = r.given;
    w.session->startMeetingSession(p);
    const auto c = w.session->meetingClient();
    ASSERT_TRUE(c);
    std::string kept;
    w.io.run([&] { kept = c->getMeetingSessionParameters().wsURL; });
    EXPECT_EQ(r.given, kept);
  }
}

TEST(SessionLifecycle, StartWithAnAdvancedCallKeepsClientAndProxies) {
  mctest::SessionWorld w;
  ASSERT_TRUE(w.session->init());
  const auto c = w.session->meetingClient();
  const auto voice = w.session->voiceEngineProxy();
  const auto video = w.session->videoEngineProxy();
  // The call is retained before the session is reported as terminated, both in one job so nothing
  // runs in between. The assertion after it confirms the state that the next start depends on.
  w.io.run([&] {
    c->retainCall();
    c->onSessionTerminated();
  });
  ASSERT_TRUE(w.session->hasRetainedCall());
  w.session->startMeetingSession(startParameters());
  EXPECT_EQ(1, w.made.load());
  EXPECT_EQ(c, w.session->meetingClient());
  EXPECT_EQ(voice, w.session->voiceEngineProxy());
  EXPECT_EQ(video, w.session->videoEngineProxy());
  std::string number;
  w.io.run([&] { number = c->getMeetingSessionParameters().phoneNumber; });
  EXPECT_EQ("15550100", number) << "the kept client was started";

  // Without the advanced call a start makes a fresh client.
  mctest::SessionWorld plain;
  // Same steps without retaining a call: init() makes the first client and the start makes the
  // second, hence a count of 2.
  ASSERT_TRUE(plain.session->init());
  const auto old = plain.session->meetingClient();
  plain.session->startMeetingSession(startParameters());
  EXPECT_EQ(2, plain.made.load());
  EXPECT_NE(old, plain.session->meetingClient());
}

TEST(SessionLifecycle, TheFourteenArgumentStartFillsTheRecordAndKeepsTheRest) {
  mctest::SessionWorld w;
  // Arguments are matched by position: the first true is isModerator, the second isPresenter, and
  // the false after it enableWelcomePrompt.
  w.session->startMeetingSession("15550100", "987654", "host", "10.0.0.1", 12345u, "wss://sbc/ws",
                                 true, "Name", "e@x", tvrq::types::SessionId(42), 9u, true, false,
                                 "en-US");
  const auto c = w.session->meetingClient();
  ASSERT_TRUE(c);
  tvrq::MeetingSessionParameters k;
  w.io.run([&] { k = c->getMeetingSessionParameters(); });
  tvrq::MeetingSessionParameters e;
  e.phoneNumber = "15550100";
  e.meetingId = "987654";
  e.hostPin = "host";
  e.remoteAddress = "10.0.0.1";
  e.wsURL = "wss://sbc/ws";
  e.isModerator = true;
  e.callingName = "Name";
  e.email = "e@x";
  e.sessionId = 42;
  e.sessionKey = 9;
  e.isPresenter = true;
  e.enableWelcomePrompt = false;
  e.locale = "en-US";
  EXPECT_EQ(e, k) << "the fifth argument has no effect; the other fields keep their defaults";
  // The comparison above takes unset fields from a default-constructed record, so it would still
  // pass if a default changed. These checks pin the defaults themselves.
  EXPECT_FALSE(k.enableRingingTone);
  EXPECT_EQ(0u, k.ringingTimeoutSec);
  EXPECT_FALSE(k.enableBusyTone);
  EXPECT_EQ(0u, k.busyTimeoutSec);
  EXPECT_EQ("", k.userPhoneNumber);
}

TEST(SessionLifecycle, CleanUpOfAnUnconfiguredSessionFindsNothing) {
  mctest::SessionWorld w;
  w.session->cleanUp();
  EXPECT_FALSE(w.session->isInitialized());
  EXPECT_EQ(0, w.made.load());
  // An early clean-up must not spoil the session: it can still be initialised, and then cleaned up
  // for real.
  ASSERT_TRUE(w.session->init());
  w.session->cleanUp();
  EXPECT_FALSE(w.session->isInitialized());
  EXPECT_FALSE(w.session->voiceEngineProxy());
  EXPECT_FALSE(w.session->videoEngineProxy());
}

TEST(SessionLifecycle, CleanUpReturnsAfterFiveSecondsAndTheJobRunsLater) {
  mctest::SessionWorld w;
  ASSERT_TRUE(w.session->init());
  // Occupies the I/O thread until open(), so the clean-up job stays queued and cleanUp() can only
  // return through its time limit.
  mctest::IOLatch hold(w.io.io());
  const auto t0 = std::chrono::steady_clock::now();
  w.session->cleanUp();
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound sits 100 ms under the 5 s limit to allow for timer inaccuracy; the upper one
  // is wide so that a slow machine doesn't fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(60));
  EXPECT_TRUE(w.session->isInitialized()) << "the job has not run yet";
  // Open first, then drain: draining while the latch still holds the thread would wait for a queue
  // that can't move.
  hold.open();
  w.io.drain();
  EXPECT_FALSE(w.session->isInitialized()) << "the late job still cleaned up";
}

TEST(SessionLifecycle, TheLastReferenceDroppedByAJobCleansUpInlineOnTheIOThread) {
  mctest::SessionWorld w;
  ASSERT_TRUE(w.session->init());
  // A weak pointer, so the test itself doesn't keep the client alive.
  boost::weak_ptr<tvrq::MeetingClient> client = w.session->meetingClient();
  // Moving out of the fixture leaves it without a reference, so the reset inside the job below is
  // what destroys the session.
  boost::shared_ptr<tvrq::MeetingClientSession> last = std::move(w.session);
  bool cleanedInline = false;
  std::chrono::steady_clock::duration took{};
  w.io.run([&] {
    const auto t0 = std::chrono::steady_clock::now();
    last.reset(); // the destructor runs here, on the I/O thread
    took = std::chrono::steady_clock::now() - t0;
    const auto c = client.lock();
    // Either outcome counts as cleaned up: the client is already gone, or something still holds it
    // but its call line has been dropped.
    cleanedInline = !c || !c->getVoIPClient();
  });
  EXPECT_TRUE(cleanedInline);
  // Four seconds is below the 5 s clean-up limit, so a destructor that waited for a job on its own
  // thread until the timeout would fail here.
  EXPECT_LT(took, std::chrono::seconds(4)) << "no wait on its own thread";
}

TEST(SessionLifecycle, ConferenceModeWithAndWithoutAClient) {
  mctest::SessionWorld w;
  tvrq::types::ConferenceMode mode;
  mode.streams = 4;
  {
    LogTest::ScopedCapture cap(Log::WRN);
    w.session->setConferenceMode(mode);
    const auto warned = atLevel(cap, Log::WRN);
    ASSERT_EQ(1u, warned.size());
    EXPECT_EQ(std::string("void tvrq::MeetingClientSession::setConferenceMode(const "
                          "tvrq::types::ConferenceMode&)") +
                  kNotConfigured,
              warned[0].text);
    EXPECT_EQ(284, warned[0].line);
    EXPECT_NE(std::string::npos, warned[0].file.find("meetingclient/src/MeetingClientSession"));
  }
  ASSERT_TRUE(w.session->init());
  // The mode is read back without draining the loop in between.
  w.session->setConferenceMode(mode);
  EXPECT_EQ(4u, static_cast<unsigned>(w.session->getConferenceMode().streams))
      << "the client keeps the mode when the call returns";
}

TEST(SessionLifecycle, WhiteboardPainterAndExternalCapability) {
  mctest::SessionWorld w;
  {
    LogTest::ScopedCapture cap(Log::DBG | Log::INF | Log::WRN);
    EXPECT_FALSE(w.session->getWhiteboardPainter());
    EXPECT_TRUE(atLevel(cap, Log::WRN).empty()) << "the painter has no calling-side test";
    const kvx::ViE::DevCapability none = w.session->externalDevCapability();
    EXPECT_EQ(0u, none.width);
    EXPECT_EQ(0u, none.height);
    // The capture has been open since before the painter call, so a single warning here covers
    // both calls and belongs to the capability query.
    const auto warned = atLevel(cap, Log::WRN);
    ASSERT_EQ(1u, warned.size());
    EXPECT_EQ(std::string("const kvx::ViE::DevCapability "
                          "tvrq::MeetingClientSession::externalDevCapability() const") +
                  kNotConfigured,
              warned[0].text);
    EXPECT_EQ(2347, warned[0].line);
  }
  ASSERT_TRUE(w.session->init());
  const auto c = w.session->meetingClient();
  kvx::ViE::DevCapability own;
  RefObj::Ptr<WhiteBoard::Painter> painter;
  // Reference values are taken straight from the client in one job on the I/O thread, then
  // compared with what the session returns to this thread.
  w.io.run([&] {
    own = c->externalDevCapability();
    painter = c->getScreenSharingController()->currentPainter();
  });
  const kvx::ViE::DevCapability got = w.session->externalDevCapability();
  EXPECT_EQ(own.width, got.width);
  EXPECT_EQ(own.height, got.height);
  EXPECT_EQ(painter.get(), w.session->getWhiteboardPainter().get());
}

} // namespace lifecycletest
