// The call line's notice queue: requests wait while the call is not active,
// media additions within 100 ms merge into one, everything else keeps its
// order behind them; a start folds what waits into itself.

#include "CallLineFixture.h"

#include "SIPNotice.h"
#include "VoIPSession.h"

#include <gtest/gtest.h>

namespace calltest {
namespace {

using Line = kvx::VoIPClient;
using MI = kvx::VoIPClient::MediaInfo;

class CallLineNotices : public CallLineTest {
protected:
  // Makes the call active on session 77 and drops the notices sent so far, so that the lists
  // compared later begin with the test's own requests.
  void activate() {
    callState(Line::ST_Calling, 77);
    callState(Line::ST_Active, 77);
    clearNotices();
  }
};

// The window opens with the first addition and is not extended by the second: audio at 0 ms and
// video at 10 ms leave together at 100 ms. The hold was requested before the video but goes out
// after the merged notice.
TEST_F(CallLineNotices, TwoAdditionsTenMillisecondsApartGiveOneNoticeWithTheHoldBehind) {
  activate();
  onLoop([this] {
    line->addMedia({MI(Line::MT_Audio, 5)});
    return 0;
  });
  advance(10);
  onLoop([this] {
    line->holdCall(true);
    line->addMedia({MI(Line::MT_Video, -1)});
    return 0;
  });
  advance(89);
  EXPECT_TRUE(notices().empty()) << "the window is still open";
  advance(1);
  EXPECT_EQ((std::vector<std::string>{"4 [1/0/5,4/0/-1] set_media=1 audio_codec=5", "5 enable=1"}),
            noticeLines({"set_media", "audio_codec", "enable"}));
  // The timer must not stay armed once the queue is empty.
  EXPECT_EQ(0u, clock.armed());
}

// Each row is looked at three times without clearing in between, so the columns add up: a notice
// that went at once is listed in all three.
TEST_F(CallLineNotices, QueueRulesAsATable) {
  struct Case {
    const char* name;
    bool active;
    std::function<void(Line&)> requests;
    std::vector<std::string> atOnce;      // before the window ends
    std::vector<std::string> afterWindow; // once 100 ms passed
    std::vector<std::string> afterActive; // once the call became active
  };
  const std::vector<Case> cases = {
      {"request while active goes at once",
       true,
       [](Line& l) { l.sendDTMF("12#"); },
       {"6 dtmf=12#"},
       {"6 dtmf=12#"},
       {"6 dtmf=12#"}},
      {"request while calling waits",
       false,
       [](Line& l) { l.sendDTMF("1"); },
       {},
       {},
       {"6 dtmf=1"}},
      {"an addition then a removal of the type: both, in order",
       true,
       [](Line& l) {
         l.addMedia({MI(Line::MT_Video, -1)});
         l.delMedia({MI(Line::MT_Video, -1)});
       },
       {},
       {"4 [4/0/-1] set_media=1", "4 [4/0/-1] set_media=0"},
       {"4 [4/0/-1] set_media=1", "4 [4/0/-1] set_media=0"}},
      {"an addition while calling waits past the window",
       false,
       [](Line& l) { l.addMedia({MI(Line::MT_Video, -1)}); },
       {},
       {},
       {"4 [4/0/-1] set_media=1"}},
      {"a removal alone goes at once",
       true,
       [](Line& l) { l.delMedia({MI(Line::MT_Video, -1)}); },
       {"4 [4/0/-1] set_media=0"},
       {"4 [4/0/-1] set_media=0"},
       {"4 [4/0/-1] set_media=0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    onLoop([this] {
      line.reset(new TestLine());
      return 0;
    });
    clearNotices();
    // Rows that are not active leave the line before its call, so their requests have to wait
    // whatever the clock does.
    if (c.active) activate();
    onLoop([&] {
      c.requests(*line);
      return 0;
    });
    const std::vector<std::string> attrs{"set_media", "dtmf"};
    EXPECT_EQ(c.atOnce, noticeLines(attrs));
    // Ends the window for an active line. On an inactive one the additions stay queued even after
    // it.
    advance(100);
    EXPECT_EQ(c.afterWindow, noticeLines(attrs));
    if (!c.active) {
      callState(Line::ST_Calling, 77);
      callState(Line::ST_Active, 77);
    }
    std::vector<std::string> sent;
    // Start notices are left out, so only the queued requests are compared.
    for (const auto& n : notices())
      if (n.type() != kvx::SIPNotice::TypeStart) sent.push_back(describe(n, attrs));
    EXPECT_EQ(c.afterActive, sent);
  }
}

// What waits before a start is folded into the start notice if it describes the call's media or
// hold. The chat message cannot be folded and waits for the active state.
TEST_F(CallLineNotices, StartFoldsQueuedMediaAndHoldAndLeavesChatQueued) {
  onLoop([this] {
    line->setSBCURL("https://sbc.test");
    line->setCallingNumber("me@x");
    line->holdCall(true);
    // The screen sharing is added here and removed right after, so the two cancel out and only
    // audio with codec 3 reaches the start notice.
    line->addMedia({MI(Line::MT_Audio, 3), MI(Line::MT_ScreenSharing, -1)});
    line->delMedia({MI(Line::MT_ScreenSharing, -1)});
    Line::ChatMessage m{"a", "b", "hi", ""};
    line->sendChatMessage(m);
    Line::CallInfo info;
    info.toNumber = "900";
    line->startCall(info);
    return 0;
  });
  auto sent = notices();
  ASSERT_EQ(1u, sent.size());
  // Attributes that a notice lacks are not printed. The list asks for retained_start and audio_key
  // as well, so their absence here is part of the check.
  EXPECT_EQ("1 [1/0/3] audio_codec=3 hold=1 secure_media=1 set_media=1 welcome_prompt=1 "
            "all_prompts=1",
            describe(sent[0], {"audio_codec", "hold", "retained_start", "secure_media", "set_media",
                               "welcome_prompt", "all_prompts", "audio_key"}));
  Line::CallInfo info;
  info.deserialize(sent[0].attribute("info"));
  EXPECT_EQ("https://sbc.test/", info.sbcURL);
  EXPECT_EQ("me@x", info.userEmail) << "an empty e-mail takes the calling number";
  EXPECT_EQ("900", info.toNumber);
  clearNotices();
  // The folded addition must not be sent again when its window would have ended.
  advance(100);
  EXPECT_TRUE(notices().empty());
  callState(Line::ST_Calling, 5);
  callState(Line::ST_Active, 5);
  // The chat message is the only thing left, and it leaves when the call becomes active.
  EXPECT_EQ((std::vector<std::string>{"8"}), noticeLines());
}

TEST_F(CallLineNotices, EndedCallDropsTheQueueAndTheTimer) {
  callState(Line::ST_Calling, 9);
  onLoop([this] {
    line->addMedia({MI(Line::MT_Video, -1)});
    line->sendDTMF("5");
    return 0;
  });
  // Both requests wait because the call is still only calling.
  EXPECT_EQ(2u, onLoop([this] { return impl().queued.size(); }));
  callState(Line::ST_Terminated, 9);
  EXPECT_EQ(0u, onLoop([this] { return impl().queued.size(); }));
  // A timer left behind would still fire for a queue that is gone.
  EXPECT_FALSE(onLoop([this] { return static_cast<bool>(impl().noticeTimer); }));
  advance(200);
  // Neither the elapsed time nor a late active report may bring the dropped requests back.
  callState(Line::ST_Active, 9);
  EXPECT_TRUE(notices().empty());
}

TEST_F(CallLineNotices, ALineGoneBeforeItsWindowEndsIsNotCalled) {
  activate();
  onLoop([this] {
    line->addMedia({MI(Line::MT_Video, -1)});
    // The line is destroyed while its timer is pending. If the timer still reached it, the
    // callback would run on a freed object.
    line.reset();
    return 0;
  });
  advance(100);
  EXPECT_EQ((std::vector<std::string>{"2"}), noticeLines())
      << "only the stop of the line's session, no media request";
}

// Retaining parks the session and gives the line another one. A later start for the same number
// takes the parked session back, and the two change places.
TEST_F(CallLineNotices, StartOfARetainedNumberResumesWithASetMediaNotice) {
  onLoop([this] {
    Line::CallInfo info;
    info.toNumber = "900";
    line->startCall(info);
    return 0;
  });
  callState(Line::ST_Calling, 7);
  callState(Line::ST_Active, 7);
  // Keeps hold of the session so that it can be compared after the line has moved on.
  const auto parked = onLoop([this] { return impl().session; });
  clearNotices();
  onLoop([this] {
    line->retainCall();
    return 0;
  });
  // This call has no media to remove first, so the stop with the retain mark goes out at once.
  EXPECT_EQ((std::vector<std::string>{"2 retain=1"}), noticeLines({"retain"}));
  callState(Line::ST_Disconnecting);
  callState(Line::ST_Terminated);
  const auto fresh = onLoop([this] { return impl().session; });
  EXPECT_NE(parked, fresh) << "the line moved away from the parked session";
  EXPECT_TRUE(parked->isRetained());
  EXPECT_EQ(1u, line->log.count("state 7"));
  clearNotices();
  line->log.clear();
  onLoop([this] {
    Line::CallInfo info;
    // The same number as before is what makes this start find the parked session.
    info.toNumber = "900";
    line->startCall(info);
    return 0;
  });
  auto sent = notices();
  ASSERT_EQ(1u, sent.size());
  // The resumption is a media notice of type 4, where a new call would send a start notice of type
  // 1. It still carries the call info.
  EXPECT_EQ("4 retained_start=1 set_media=1", describe(sent[0], {"retained_start", "set_media"}));
  EXPECT_TRUE(sent[0].hasAttribute("info"));
  EXPECT_EQ(parked, sent[0].session());
  EXPECT_FALSE(parked->isRetained());
  // The session the line has just left is now the retained one.
  EXPECT_TRUE(fresh->isRetained());
  onLoop([this] {
    line->onCallStartedHandler(Line::EC_Success);
    return 0;
  });
  callState(Line::ST_Active, 7);
  EXPECT_TRUE(line->log.waitFor("started 1"));
  EXPECT_TRUE(line->log.waitFor("state 4 resumed"));
}

TEST_F(CallLineNotices, HangUpOfTheRetainedCallStopsTheParkedSession) {
  callState(Line::ST_Calling, 7);
  callState(Line::ST_Active, 7);
  const auto parked = onLoop([this] { return impl().session; });
  onLoop([this] {
    line->retainCall();
    return 0;
  });
  callState(Line::ST_Terminated);
  clearNotices();
  onLoop([this] {
    // With these arguments the hang-up is aimed at the retained call: the stop goes to the parked
    // session and not to the line's current one.
    line->hangUpCall(false, true);
    return 0;
  });
  auto sent = notices();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kvx::SIPNotice::TypeStop, sent[0].type());
  EXPECT_EQ(parked, sent[0].session());
  line->log.clear();
  onLoop([&] {
    kvx::VoIPNotice n;
    n.setAttribute("call_state", Line::ST_Terminated);
    // The parked session is passed along with the state, which is how the line tells its end from
    // the end of the current call. The owner hears "retained 7" instead of "state 7".
    line->onCallStateChangedHandler(n, parked);
    return 0;
  });
  drain();
  drain();
  EXPECT_TRUE(line->log.waitFor("retained 7"));
  EXPECT_EQ(0u, line->log.count("state 7")) << "the current session is not affected";
  EXPECT_FALSE(parked->isRetained());
  // The ended session also leaves the list, so a later start could not resume it.
  EXPECT_EQ(0u, onLoop([this] { return impl().retained.size(); }));
}

} // namespace
} // namespace calltest
