/*
 * Checks that a session hands each event to its client, here a recording line, through handlers
 * posted to the service's thread, and what happens to events on the way. The fixture tests call
 * entry points, drain the service so the posted handlers have run, and only then compare the
 * recorded lines; without the drain they would race with the service thread. Some tests also look
 * at the dispatcher's log or the session's controller, which receive part of the same events. The
 * attribute tests at the end need no service: they use bare sessions and notices directly.
 */
#include "Session/SessionFixture.h"

#include "Log/LogLines.h"
#include "RTFilter.h"
#include "SBCInfo.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/weak_ptr.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvx::VoIPClient;

// Values are passed as text even for numbers, as in {"call_state", "4"}; an empty list gives a
// notice without attributes.
kvx::VoIPNotice notice(std::initializer_list<std::pair<const char*, std::string>> attrs) {
  kvx::VoIPNotice n;
  for (const auto& a : attrs)
    n.setAttribute(a.first, a.second);
  return n;
}

// Members are destroyed in reverse order, so the session reference goes first, then the line it
// was registered with, then the service.
class VoIPSessionImpl : public ::testing::Test {
protected:
  void SetUp() override {
    // The session is registered with the address of the fixture's line, so the line has to stay
    // alive until TearDown has cleaned up the manager.
    session = kvx::OLCManager::instance()->registerClientSession(&line);
    // The id has to be taken inside a posted handler, since only there does get_id() name the
    // service thread. The drain completes this write before a test body starts posting events.
    boost::asio::post(*service.ioService(), [this] { line.thread = std::this_thread::get_id(); });
    service.drain();
  }
  void TearDown() override {
    // Handlers still queued may use the session and the line, so they run out before the manager
    // is cleaned up.
    service.drain();
    kvx::OLCManager::cleanup();
  }
  std::vector<std::string> lines() { return line.log.lines(); }

  sessiontest::SessionService service;
  sessiontest::Line line;
  boost::shared_ptr<kvx::VoIPSession> session;
};

// The calls come from a foreign thread, so a handler run directly on the caller would show up in
// offThread, and the single expected list fixes the order across different kinds of event.
TEST_F(VoIPSessionImpl, EveryEntryPointReachesTheLineOnTheServiceThreadInPostingOrder) {
  std::thread other([&] {
    kvx::VoIPSession& s = *session;
    s.callStarted(VoIPClient::EC_Success);
    s.callHungUp(VoIPClient::EC_Success);
    s.callMuted(VoIPClient::EC_WrongState);
    s.callHeld(VoIPClient::EC_Success, true);
    s.DTMFSent(VoIPClient::EC_BadDTMF);
    s.messageSent(VoIPClient::EC_Success);
    s.chatMessageSent(VoIPClient::EC_Success);
    s.callStateChanged(notice({{"call_state", "4"}}));
    s.mediaStateChanged(notice({{"media_state", "4"}}));
    s.mediaEndpointChanged(notice({}));
    s.messageReceived(notice({{"message", "NOTIFY-X 1"}}));
    s.chatMessageReceived(notice({{"message", R"({"from":"ann","text":"hi"})"}}));
    s.callTerminateDetails(notice({}));
    s.announceSpeechLevels(3, 4);
    s.announceVolumeLevels(5, 6);
    // The second argument picks the callback and the third is passed along: (ST_Active, false,
    // true) is recorded as "callState 4 1", while (ST_Congested, true, false) becomes
    // "retainedState 5". The dispatcher hears both.
    s.propagateOnCallStateChanged(VoIPClient::ST_Active, false, true);
    s.propagateOnCallStateChanged(VoIPClient::ST_Congested, true, false);
    s.propagateOnCallMessage("HELLO 1\r\n");
    s.propagateOnMediaStateChanged(VoIPClient::MT_Video, VoIPClient::MM_SendRecv,
                                   VoIPClient::ST_Active, false);
    s.propagateOnMediaStateChanged(VoIPClient::MT_Video, VoIPClient::MM_RecvOnly,
                                   VoIPClient::ST_Active, true);
  });
  // Joining first makes sure that everything has been posted before the drain begins.
  other.join();
  service.drain();
  EXPECT_EQ((std::vector<std::string>{"started 1", "hungUp 1", "muted 4", "held 1 1", "dtmf 8",
                                      "messageSent 1", "chatSent 1", "state 4", "mediaState",
                                      "endpoint", "message NOTIFY-X 1", "chat ann hi", "terminate",
                                      "speech 3 4", "volume 1 2", "callState 4 1",
                                      "retainedState 5", "rt HELLO 1\n", "media 4 4"}),
            lines());
  EXPECT_EQ(0, line.offThread.load());
  EXPECT_EQ((std::vector<std::string>{"callState 4", "callState 5"}),
            service.dispatcher(0)->log.lines());
}

// No order is promised between threads, only within each one, so the check keeps a separate
// counter per thread.
TEST_F(VoIPSessionImpl, ThreadsPostingAtOnceKeepEachThreadsOrder) {
  constexpr int Threads = 4, Each = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < Each; ++i)
        session->messageReceived(
            notice({{"message", std::to_string(t) + " " + std::to_string(i)}}));
    });
  for (auto& t : threads)
    t.join();
  service.drain();
  std::vector<int> next(Threads, 0);
  const auto all = lines();
  ASSERT_EQ(size_t(Threads * Each), all.size());
  for (const std::string& l : all) {
    int t = 0, i = 0;
    ASSERT_EQ(2, std::sscanf(l.c_str(), "message %d %d", &t, &i)) << l;
    // For thread 2, "message 2 0" must come before "message 2 1", whatever lies between them; a
    // lost, repeated or swapped message breaks the count.
    EXPECT_EQ(next[t]++, i);
  }
  EXPECT_EQ(0, line.offThread.load());
}

TEST_F(VoIPSessionImpl, APostedEventHoldsTheSessionAndALinelessSessionDropsIt) {
  auto lineless = boost::shared_ptr<kvx::VoIPSession>(new kvx::VoIPSession());
  boost::weak_ptr<kvx::VoIPSession> weak = lineless;
  // The latch holds up the service thread, so both events are still queued when the last outside
  // reference is dropped. The handler shares ownership of the latch.
  auto gate = std::make_shared<voiptest::Latch>();
  boost::asio::post(*service.ioService(), [gate] { gate->wait(); });
  lineless->callStarted(VoIPClient::EC_Success);
  lineless->callStateChanged(notice({{"call_state", "4"}}));
  lineless.reset();
  // Only the queued handlers can be keeping the session alive here; once they have run, the weak
  // pointer expires.
  EXPECT_FALSE(weak.expired());
  gate->open();
  service.drain();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(lines().empty());
}

TEST_F(VoIPSessionImpl, ARetainedSessionPassesOnlyCallStates) {
  vietest::LogLines log(0x10);
  session->retain(true);
  // Repeating the call changes nothing and is not logged again, hence the count of one.
  session->retain(true);
  EXPECT_EQ(1u, log.count(") is retained"));
  session->callStarted(VoIPClient::EC_Success);
  session->mediaStateChanged(notice({{"media_state", "4"}}));
  session->messageReceived(
      notice({{"message", "NOTIFY-JOIN 3 audio Foreign 0 Listener False False False"}}));
  session->chatMessageReceived(notice({{"message", "{}"}}));
  session->propagateOnCallMessage("HELLO\n");
  session->propagateOnMediaStateChanged(VoIPClient::MT_Video, VoIPClient::MM_SendRecv,
                                        VoIPClient::ST_Active, false);
  session->callStateChanged(notice({{"call_state", "5"}}));
  session->propagateOnCallStateChanged(VoIPClient::ST_Congested, false, false);
  service.drain();
  EXPECT_EQ((std::vector<std::string>{"state 5", "callState 5 0"}), lines());
  // The dispatcher still follows the call state of a retained session.
  EXPECT_EQ((std::vector<std::string>{"callState 5"}), service.dispatcher(0)->log.lines());
  // The join text was dropped before it reached the controller, so participant 3 is unknown there.
  kvx::SessionController::Participant p;
  EXPECT_FALSE(session->controller().participant(3, p));
  session->retain(false);
  EXPECT_EQ(1u, log.count(") is resumed"));
}

TEST_F(VoIPSessionImpl, ActiveSpeakerMapsArePostedOnlyWhileAnnouncingAndOnlyWhenChanged) {
  // Given straight to the controller, so participant 3 exists to collect speech activity while the
  // line records nothing.
  session->controller().onCallMessage(
      "NOTIFY-JOIN 3 audio Foreign 0 Listener False False False\nNOTIFY-ENDOFJOINING");
  session->announceActiveSpeaker({{3, 4}});
  service.drain();
  EXPECT_TRUE(lines().empty());
  session->enableActiveSpeakerAnnounce(true);
  session->announceActiveSpeaker({{3, 4}});
  session->announceActiveSpeaker({{3, 4}});
  session->announceActiveSpeaker({{3, 5}});
  service.drain();
  EXPECT_EQ((std::vector<std::string>{"speakers 3=4", "speakers 3=5"}), lines());
  kvx::SessionController::Participant p;
  ASSERT_TRUE(session->controller().participant(3, p));
  // Activity adds up over the accepted maps: 4 + 5 = 9. Had the map sent before enabling, or the
  // repeated one, been counted, the sum would be 13.
  EXPECT_EQ(9u, p.speechActivity);
  // Retained: neither passed on nor stored.
  session->retain(true);
  session->announceActiveSpeaker({{3, 6}});
  service.drain();
  session->retain(false);
  // The last stored map is still 3=5, so 3=6 counts as a change and gives the third line. If the
  // retained session had stored it, this call would be dropped as a repeat.
  session->announceActiveSpeaker({{3, 6}});
  service.drain();
  EXPECT_EQ(3u, lines().size());
}

TEST_F(VoIPSessionImpl, RTTextIsFilteredAndReceivedTextParsedByTheController) {
  // Both lines are filtered out, and a message with nothing left produces no "rt" entry at all. In
  // the next message only NOTIFY-DROP survives, with its CRLF turned into a single LF.
  session->propagateOnCallMessage("NOTIFY-P2P-INFO 7 audio id:7,sec:K\r\n"
                                  "NOTIFY-P2P-INFO 7 video id:7,sec:K\r\n");
  session->propagateOnCallMessage("NOTIFY-P2P-INFO 7 audio id:7,sec:K\r\nNOTIFY-DROP 3\r\n");
  session->messageReceived(
      notice({{"message", "NOTIFY-JOIN 3 audio Foreign 0 Listener False False False"}}));
  service.drain();
  EXPECT_EQ((std::vector<std::string>{"rt NOTIFY-DROP 3\n",
                                      "message NOTIFY-JOIN 3 audio Foreign 0 Listener False "
                                      "False False"}),
            lines());
  kvx::SessionController::Participant p;
  EXPECT_TRUE(session->controller().participant(3, p));
}

TEST_F(VoIPSessionImpl, ATestSessionRecordsTheEndpointOfAnActiveMedia) {
  EXPECT_EQ("", session->testMediaEndpoint(VoIPClient::MT_Audio));
  const auto active = notice({{"media_state", "4"},
                              {"media_type", "1"},
                              {"endpoint_address", "10.0.0.1"},
                              {"endpoint_port", "5004"}});
  session->mediaStateChanged(active); // not a test session yet
  service.drain();
  EXPECT_EQ("", session->testMediaEndpoint(VoIPClient::MT_Audio));
  session->markAsTestSession();
  session->mediaStateChanged(active);
  // A different media type in a state other than 4: the line hears of it, but no video endpoint is
  // recorded.
  auto other = active;
  other.setAttribute("media_state", "3");
  other.setAttribute("media_type", "4");
  session->mediaStateChanged(other);
  // A broken notice throws out of its handler; the line hears nothing of it.
  auto broken = active;
  broken.erase("endpoint_port");
  session->mediaStateChanged(broken);
  service.drain();
  EXPECT_EQ("10.0.0.1:5004", session->testMediaEndpoint(VoIPClient::MT_Audio));
  EXPECT_EQ("", session->testMediaEndpoint(VoIPClient::MT_Video));
  // One notice before marking, one after it and the one for the other media make three; the broken
  // one adds none. The drain returning shows that the service outlives the exception.
  EXPECT_EQ(3u, line.log.count("mediaState"));
}

TEST(VoIPSessionAttributes, NumbersAndAbsentNames) {
  vietest::LogLines log(0x1);
  kvx::VoIPSession s;
  s.setAttr("SESSION_ID", -5);
  EXPECT_EQ("-5", s.attr("SESSION_ID"));
  // Attributes are kept as text and converted on reading; "-5" read as unsigned wraps to 2^32 - 5
  // = 4294967291.
  EXPECT_EQ(4294967291u, s.attrUnsigned("SESSION_ID"));
  EXPECT_EQ(-5, s.attrInt("SESSION_ID"));
  s.setAttr("BIG", 4294967295u);
  EXPECT_EQ("4294967295", s.attr("BIG"));
  // One above the largest 32-bit signed value: the signed read throws instead of wrapping, while
  // the unsigned read succeeds.
  s.setAttr("X", "2147483648");
  EXPECT_THROW(s.attrInt("X"), boost::bad_lexical_cast);
  EXPECT_EQ(2147483648u, s.attrUnsigned("X"));
  // lexical_cast needs the whole text to be a decimal number, so empty text, trailing letters, a
  // leading space and a hex prefix are all refused.
  for (const char* bad : {"", "12a", " 1", "0x10"}) {
    s.setAttr("B", bad);
    EXPECT_THROW(s.attrUnsigned("B"), boost::bad_lexical_cast) << bad;
  }
  EXPECT_FALSE(s.isHaveAttr("NONE"));
  EXPECT_EQ("", s.attr("NONE"));
  EXPECT_EQ(1u, log.count("VoIPSession::attr(NONE) - session attribute not found !"));
  // A missing attribute reads as empty text, which cannot be converted, so the numeric getter
  // throws where attr() only logs.
  EXPECT_THROW(s.attrUnsigned("NONE"), boost::bad_lexical_cast);
  EXPECT_EQ(1u, s.nextRTCommandId());
  EXPECT_EQ(2u, s.nextRTCommandId());
}

// Attributes and border-controller data are not carried over, and the copy owns its own SBCInfo
// and RT filter, so changing one session leaves the other's alone.
TEST(VoIPSessionAttributes, ACopyStartsAfreshButAnnouncesLikeTheOriginal) {
  kvx::VoIPSession s;
  s.setAttr("A", "1");
  s.enableActiveSpeakerAnnounce(true);
  s.sbcInfo()->setSid(7);
  kvx::VoIPSession copy(s);
  EXPECT_FALSE(copy.isHaveAttr("A"));
  EXPECT_TRUE(copy.isActiveSpeakerAnnounceEnabled());
  EXPECT_EQ(0u, copy.sbcInfo()->sid());
  EXPECT_NE(s.sbcInfo().get(), copy.sbcInfo().get());
  EXPECT_NE(&s.rtFilter(), &copy.rtFilter());
  // The flag is off by default, so the copy's true value above can only come from the original.
  EXPECT_FALSE(kvx::VoIPSession().isActiveSpeakerAnnounceEnabled());
}

TEST(VoIPSessionAttributes, TheNoticeRecordNamesAMissingAttribute) {
  kvx::VoIPNotice n;
  n.setAttribute("n", -3);
  EXPECT_EQ("-3", n.attribute("n"));
  try {
    n.attribute("gone");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ("Failed to find attribute 'gone' in notice", e.what());
  }
}

} // namespace
