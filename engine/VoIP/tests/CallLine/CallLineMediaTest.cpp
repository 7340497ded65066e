// The call line's media table and settings: reported states under the
// bridge's hold, mode-only changes, the screen-sharing engine that follows
// its media, the audio codec, the retained call's stop once its media are
// gone; the border controller URL, the connected method, the termination
// details.

#include "CallLineFixture.h"

#include "AudioEngine.h"
#include "Log/LogCapture.h"
#include "SIPNotice.h"
#include "VoIPSession.h"

#include <gtest/gtest.h>

#include <array>

namespace calltest {
namespace {

using Line = kvx::VoIPClient;
using MI = kvx::VoIPClient::MediaInfo;

class CallLineMedia : public CallLineTest {
protected:
  // Brings the line to an active call on session 77, then empties the notices and the owner's log
  // so that a test sees only what it causes itself.
  void activate() {
    callState(Line::ST_Calling, 77);
    callState(Line::ST_Active, 77);
    clearNotices();
    line->log.clear();
  }
  // Drains first so that reports still on their way to the owner are in the log, then keeps only
  // the media lines, in their order.
  std::vector<std::string> mediaLog() {
    drain();
    std::vector<std::string> out;
    for (const auto& l : line->log.lines())
      if (l.rfind("media ", 0) == 0) out.push_back(l);
    return out;
  }
};

TEST_F(CallLineMedia, ReportsAsATable) {
  struct Case {
    const char* name;
    bool held;
    // Type 1 is audio and 4 is video; state 4 is active, 3 held and 7 terminated. Mode 0 is the
    // send and receive mode.
    std::vector<std::array<int, 3>> reports; // type, mode, state
    std::vector<std::string> owner;
    // Size of the media table after the last report. It is checked apart from the owner's lines
    // because a report can create an entry and still stay silent.
    size_t entries;
  };
  const std::vector<Case> cases = {
      {"a first report creates the entry", false, {{1, 0, 4}}, {"media 1 4"}, 1},
      {"held: a first report, then held", true, {{4, 0, 4}}, {"media 4 4", "media 4 3"}, 1},
      {"not held: a held report of a new media stays silent", false, {{4, 0, 3}}, {}, 1},
      {"not held: a held report of a known media changes nothing",
       false,
       {{4, 0, 4}, {4, 0, 3}},
       {"media 4 4"},
       1},
      {"held: a held report of a known media reports held",
       true,
       {{4, 0, 4}, {4, 0, 3}},
       {"media 4 4", "media 4 3"},
       1},
      {"a new mode alone does not reach the owner",
       false,
       {{4, 0, 4}, {4, 2, 4}},
       {"media 4 4"},
       1},
      {"an ended media leaves the table",
       false,
       {{1, 0, 4}, {1, 0, 7}},
       {"media 1 4", "media 1 7"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    onLoop([this] {
      // A new line for each case, so the table and the owner's log start out empty.
      line.reset(new TestLine());
      return 0;
    });
    activate();
    onLoop([&] {
      // Set directly, without a line from the bridge, and before the reports, because what the
      // owner hears depends on the hold at the time a report is handled. Under the hold an active
      // report of type 4 gives "media 4 4" followed by "media 4 3".
      impl().held = c.held;
      return 0;
    });
    for (const auto& r : c.reports)
      mediaState(r[0], r[1], r[2]);
    EXPECT_EQ(c.owner, mediaLog());
    EXPECT_EQ(c.entries, onLoop([this] { return impl().media.size(); }));
  }
}

TEST_F(CallLineMedia, ActiveAudioCodecGoesToTheFacade) {
  activate();
  // The codec arrives as text in the attributes of an active audio report and is kept as the
  // number 2.
  mediaState(Line::MT_Audio, Line::MM_SendRecv, Line::ST_Active, {{"audio_codec", "2"}});
  EXPECT_EQ(2, onLoop([this] { return impl().activeAudioCodec; }));
  EXPECT_EQ((std::vector<std::string>{"media 1 4"}), mediaLog());
  onLoop([this] {
    // Asks for codec 9 on purpose, so that the notice shows which of the two numbers is used
    // where.
    line->addMedia({MI(Line::MT_Audio, 9)});
    return 0;
  });
  // Additions are held back for 100 ms, so the notice exists only after this.
  advance(100);
  // The media list keeps the requested 9, while the audio_codec attribute carries the active 2.
  EXPECT_EQ((std::vector<std::string>{"4 [1/0/9] audio_codec=2"}), noticeLines({"audio_codec"}))
      << "the active codec wins over the entry's";
  // The end of the call resets the codec to -1 and empties the table, though no report ended the
  // audio itself.
  callState(Line::ST_Terminated);
  EXPECT_EQ(-1, onLoop([this] { return impl().activeAudioCodec; }));
  EXPECT_EQ(0u, onLoop([this] { return impl().media.size(); }));
}

TEST_F(CallLineMedia, ScreenSharingEndpointsAreKeptAndOnlyChangesGoOn) {
  activate();
  // Repeats the same addresses and ports with a different fingerprint, so the fingerprint is the
  // only thing that can differ between two calls.
  const auto endpoint = [this](const char* fp) {
    onLoop([&] {
      kvx::VoIPNotice n;
      n.setAttribute("media_type", Line::MT_ScreenSharing);
      n.setAttribute("endpoint_address", "127.0.0.5");
      n.setAttribute("endpoint_port", 4000);
      n.setAttribute("internal_address", "10.0.0.5");
      n.setAttribute("internal_port", 4001);
      n.setAttribute("crt_fingerprint", fp);
      n.setAttribute("crt_cname", "dp");
      line->onMediaEndpointChangedHandler(n);
      return 0;
    });
  };
  endpoint("AA");
  EXPECT_EQ("AA", onLoop([this] { return impl().crtFingerprint; }));
  EXPECT_EQ(4001, onLoop([this] { return impl().ssInternalEndpoint.port(); }));
  // Changes are detected by the endpoints alone. As these are equal the whole notice is skipped,
  // and "AA" stays.
  endpoint("BB");
  EXPECT_EQ("AA", onLoop([this] { return impl().crtFingerprint; }))
      << "same endpoints: nothing, even with another fingerprint";
  // Both endpoints differ from the stored ones here, so it is the media type that keeps port 4000
  // in place.
  onLoop([&] {
    kvx::VoIPNotice n;
    n.setAttribute("media_type", Line::MT_Video);
    n.setAttribute("endpoint_address", "127.0.0.9");
    n.setAttribute("endpoint_port", 1);
    n.setAttribute("internal_address", "127.0.0.9");
    n.setAttribute("internal_port", 1);
    line->onMediaEndpointChangedHandler(n);
    return 0;
  });
  EXPECT_EQ(4000, onLoop([this] { return impl().ssEndpoint.port(); })) << "video is ignored";
}

TEST_F(CallLineMedia, ScreenSharingOnATestSessionIsNotStartedAndStopsWhenItEnds) {
  activate();
  onLoop([this] {
    // Has to come before the media report, since that report is what would start the engine.
    impl().session->markAsTestSession();
    return 0;
  });
  mediaState(Line::MT_ScreenSharing, Line::MM_SendRecv, Line::ST_Active,
             {{"endpoint_address", "127.0.0.1"}, {"endpoint_port", "9"}});
  EXPECT_TRUE(onLoop([this] { return impl().screenSharingPending; }))
      << "a test session never starts the engine";
  // The endpoint is stored even though the engine is not started.
  EXPECT_EQ(9, onLoop([this] { return impl().ssEndpoint.port(); }));
  mediaState(Line::MT_ScreenSharing, Line::MM_SendRecv, Line::ST_Terminated);
  EXPECT_TRUE(onLoop([this] { return impl().screenSharingPending; }));
  EXPECT_EQ(0u, onLoop([this] { return impl().media.size(); }));
  EXPECT_EQ((std::vector<std::string>{"media 2 4", "media 2 7"}), mediaLog());
}

// A call with media is retained in two steps: one notice removes all its media, and the stop with
// the retain mark follows when the table has become empty.
TEST_F(CallLineMedia, RetainingWithAudioAndVideoStopsOnceTheLastMediaIsGone) {
  activate();
  mediaState(Line::MT_Audio, Line::MM_SendRecv, Line::ST_Active);
  mediaState(Line::MT_Video, Line::MM_SendRecv, Line::ST_Active);
  clearNotices();
  onLoop([this] {
    line->retainCall();
    return 0;
  });
  advance(100);
  // Audio and video are removed by a single notice, and no retain notice goes out with it.
  EXPECT_EQ((std::vector<std::string>{"4 [1/0/-1,4/0/-1] set_media=0"}),
            noticeLines({"set_media", "retain"}));
  EXPECT_EQ(1u, dispatcherOfCurrent()->log.count("videoSettings")) << "the camera stops";
  clearNotices();
  // Video is still in the table after this, so nothing may be sent yet.
  mediaState(Line::MT_Audio, Line::MM_SendRecv, Line::ST_Terminated);
  EXPECT_TRUE(notices().empty());
  mediaState(Line::MT_Video, Line::MM_SendRecv, Line::ST_Terminated);
  // The repeated report finds the table already empty and must not send a second stop.
  mediaState(Line::MT_Video, Line::MM_SendRecv, Line::ST_Terminated);
  EXPECT_EQ((std::vector<std::string>{"2 retain=1"}), noticeLines({"retain"}));
}

TEST_F(CallLineMedia, SettingsAndTerminationDetails) {
  onLoop([this] {
    // A missing final slash is added and an existing one is not doubled, while an empty URL stays
    // empty.
    line->setSBCURL("https://a");
    EXPECT_EQ("https://a/", line->sbcURL());
    line->setSBCURL("https://b/");
    EXPECT_EQ("https://b/", line->sbcURL());
    line->setSBCURL("");
    EXPECT_EQ("", line->sbcURL());
    LogTest::ScopedCapture cap(Log::WRN);
    // The first URL wins. It is stored with the slash, but the warning quotes it as it was passed
    // in.
    line->setSBCURLs({"https://1", "https://2", "https://3"});
    EXPECT_EQ("https://1/", line->sbcURL());
    bool warned = false;
    for (const auto& t : cap->texts())
      warned =
          warned ||
          t == "Try set few (3) BaseURLs, in current implementation use only first [https://1]";
    EXPECT_TRUE(warned);
    // An empty list throws and leaves the URL set before in place.
    EXPECT_ANY_THROW(line->setSBCURLs({}));
    EXPECT_EQ("https://1/", line->sbcURL());
    return 0;
  });
  callState(Line::ST_Calling, 3);
  // The flag in the last argument decides the connected method: true gives 2 and false gives 1. A
  // second active report on the same session updates it.
  callState(Line::ST_Active, 3, true);
  EXPECT_EQ(2, line->callConnectedMethod());
  EXPECT_EQ(3u, line->sessionID());
  EXPECT_EQ(3u, onLoop([this] { return impl().session->attrUnsigned("SESSION_ID"); }));
  callState(Line::ST_Active, 3, false);
  EXPECT_EQ(1, line->callConnectedMethod());
  LogTest::ScopedCapture cap(Log::FLT);
  onLoop([this] {
    kvx::VoIPNotice n;
    n.setAttribute("cause_code", "486");
    n.setAttribute("cause_desc", "Busy Here");
    n.setAttribute("status_code", "3");
    line->onCallTerminateDetailsHandler(n);
    // The same notice is reused with only the code changed. "4x" does not parse as a whole number,
    // so 486 stays and an error is logged.
    n.setAttribute("cause_code", "4x");
    line->onCallTerminateDetailsHandler(n);
    return 0;
  });
  EXPECT_EQ(486u, line->disconnectCauseCode()) << "a malformed code keeps the previous one";
  EXPECT_EQ("Busy Here", line->disconnectCauseDesc());
  EXPECT_EQ(3u, line->terminateStatusCode());
  bool logged = false;
  for (const auto& t : cap->texts())
    logged = logged || t.rfind("Malformed disconnect cause code: [4x]: ", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST_F(CallLineMedia, FacadesMoveWithTheSessionAndKeepTheirAgents) {
  // Empty callbacks are enough, because the test compares only the agent's address.
  struct Agent : kvx::AudioEngine::Agent {
    void onActiveSpeakerUpdated(unsigned, unsigned) override {}
    void onSpeechLevelsUpdated(unsigned, unsigned) override {}
    void onVolumeLevelsUpdated(int, int) override {}
    void onPlayoutDeviceChecked(int, unsigned, bool) override {}
    void onRecordDeviceChecked(int, unsigned) override {}
  } agent;
  onLoop([&] {
    line->audioEngine()->setAgent(&agent);
    return 0;
  });
  callState(Line::ST_Calling, 7);
  callState(Line::ST_Active, 7);
  onLoop([this] {
    // Retaining and then ending the call moves the line to another session. The agent was set
    // before that and is never set again, so finding it afterwards means it was carried over.
    line->retainCall();
    return 0;
  });
  callState(Line::ST_Terminated);
  onLoop([&] {
    EXPECT_EQ(&agent, line->audioEngine()->agent());
    // Detached on the loop while the agent still exists.
    line->audioEngine()->setAgent(nullptr);
    return 0;
  });
}

} // namespace
} // namespace calltest
