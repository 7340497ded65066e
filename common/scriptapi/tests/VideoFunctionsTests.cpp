// The video script functions against the recording video facade of the
// core's doubles, and their answers without a session. Cases with a
// session run in a process of their own: they start the SDK.

#include "Support/SessionCore.h"

#include "script-api-impl/Video.h"

#include "Log/Levels.h"

using namespace coretest;
using sciter::value;
using sessioncore::jsonText;

namespace {

std::vector<std::string> videoCalls() {
  return sessioncore::callsOf({"video."});
}

// Every function must cope with there being no session. All answer undefined except
// sapi_isAddonIdle, which answers true: with no session there is no video work to wait for.
TEST(VideoFunctionsWithoutSession, NothingIsForwarded) {
  // The recorded calls are shared by the process, so earlier ones are dropped before the list is
  // expected to stay empty.
  coredoubles::clearCalls();
  EXPECT_TRUE(sapi_enableSelfView(value(true)).is_undefined());
  EXPECT_TRUE(sapi_enableSelfMirroring(value(true)).is_undefined());
  EXPECT_TRUE(sapi_setNumberOfReceiveStreams(value(u"auto")).is_undefined());
  EXPECT_TRUE(sapi_forceCaptureOveruse(value(true)).is_undefined());
  EXPECT_TRUE(sapi_allowRenderOveruse(value(true)).is_undefined());
  EXPECT_TRUE(sapi_getVideoSource(value(5)).is_undefined());
  EXPECT_TRUE(sapi_setVideoLayout(value(u"gallery")).is_undefined());
  EXPECT_TRUE(sapi_getVideoLayout().is_undefined());
  EXPECT_TRUE(sapi_setViewLayoutFormat(value(1), value(2), value(3), value(4)).is_undefined());
  EXPECT_TRUE(sapi_setViewLayoutFlags(value(3)).is_undefined());
  EXPECT_TRUE(sapi_rewindSidebar(value(u"back"), value(3)).is_undefined());
  EXPECT_TRUE(sapi_presentersStack(value(1), value(2)).is_undefined());
  EXPECT_EQ(sapi_isAddonIdle(value(180)), value(true));
  EXPECT_TRUE(sapi_getVideoStatistics(value()).is_undefined());
  EXPECT_TRUE(videoCalls().empty());
}

using VideoFunctions = sessioncore::SessionTest;

TEST_F(VideoFunctions, EachFunctionForwardsItsReading) {
  if (!testsupport::runsInOwnProcess()) return;
  sessioncore::RecordingUI ui;

  sapi_enableSelfView(value(1));
  sapi_enableSelfMirroring(value(false));
  for (const value& mode :
       {value(u"1_less_streams"), value(u"2_less_streams"), value(u"auto"), value(3)})
    sapi_setNumberOfReceiveStreams(mode);
  sapi_forceCaptureOveruse(value(true));
  sapi_allowRenderOveruse(value(true));
  EXPECT_EQ(sapi_getVideoSource(value(42)), value(1042));
  for (const value& layout : {value(u"gallery"), value(u"Gallery"), value(7)})
    sapi_setVideoLayout(layout);
  EXPECT_EQ(jsonText(sapi_getVideoLayout()), R"({"layout":"gallery"})");
  sapi_setVideoLayout(value(u"sidebar"));
  EXPECT_EQ(jsonText(sapi_getVideoLayout()), R"({"layout":"sidebar"})");
  {
    LogTest::ScopedCapture capture(Log::INF);
    sapi_setViewLayoutFormat(value(160), value(90), value(u"x"), value(720));
    sapi_setViewLayoutFlags(value(6));
    // The capture is the process's: a thread of the core that starts late
    // on a loaded machine says "Started" into it.
    std::vector<std::string> said;
    for (const std::string& t : capture->texts())
      if (t.rfind("Set view layout", 0) == 0) said.push_back(t);
    EXPECT_EQ(said,
              (std::vector<std::string>{"Set view layout format minW=160 minH=90 maxW=0 maxH=720",
                                        "Set view layout flags 6"}))
        << testing::PrintToString(capture->texts());
  }
  sapi_rewindSidebar(value("back"), value(3));
  sapi_rewindSidebar(value("forward"), value(2));
  sapi_rewindSidebar(value(1), value(4));
  EXPECT_EQ(sapi_isAddonIdle(value(180.0)), value(true));
  EXPECT_EQ(sapi_isAddonIdle(value(59.9)), value(false));
  EXPECT_EQ(sapi_isAddonIdle(value(u"x")), value(false));

  EXPECT_EQ(videoCalls(), (std::vector<std::string>{"video.enableSelfView 1",
                                                    "video.enableSelfMirroring 0",
                                                    "video.setReceiveStreamsNumber 5",
                                                    "video.setReceiveStreamsNumber 4",
                                                    "video.setReceiveStreamsNumber 6",
                                                    "video.setReceiveStreamsNumber 6",
                                                    "video.forceCaptureOveruse 1",
                                                    "video.enableRenderOveruse 1",
                                                    "video.getVideoSource 42",
                                                    "video.setVideoLayout 1",
                                                    "video.setVideoLayout 0",
                                                    "video.setVideoLayout 1",
                                                    "video.getVideoLayout",
                                                    "video.setVideoLayout 0",
                                                    "video.getVideoLayout",
                                                    "video.setViewLayoutFormat 160x90 0x720",
                                                    "video.setViewLayoutFlags 6",
                                                    "video.rewindSecondaryStreams -3",
                                                    "video.rewindSecondaryStreams 2",
                                                    "video.rewindSecondaryStreams 4",
                                                    "video.isVideoProcessingIdle 180",
                                                    "video.isVideoProcessingIdle 59",
                                                    "video.isVideoProcessingIdle 0"}));
  EXPECT_EQ(ui.events, std::vector<std::string>{"video.conference.render_overuse.changed true"});
}

// The argument of sapi_getVideoStatistics has no influence: text and undefined are both accepted,
// and the result depends on the session and the two records alone.
TEST_F(VideoFunctions, StatisticsComeFromTheVideoAndScreenSharingRecords) {
  if (!testsupport::runsInOwnProcess()) return;
  tvrq::types::VideoStatistics v;
  v.sourceWidth = 640;
  v.sourceHeight = 480;
  v.outgoing[1].bitrate = 300000;
  v.incoming[3].transmittedBytes = 5000;
  tvrq::types::ScreenSharingStatistics ss;
  ss.sendBitrate = 2500000;
  coredoubles::setVideoStatistics(v, ss);
  const value got = sapi_getVideoStatistics(value(u"ignored"));
  // The expected side is made with the same statisticsMap, so this line shows only that both
  // records reach it unchanged. The two literal checks below guard the content itself.
  EXPECT_EQ(jsonText(got), jsonText(scriptapi::statisticsMap(v, ss)));
  // The outgoing rate is the sum of both records: 300000 of video plus 2500000 of screen sharing
  // make 2800000.
  EXPECT_EQ(jsonText(got.get_item("out_bitrate")), R"("2.8Mb/s")");
  EXPECT_EQ(jsonText(got.get_item("source_frame")), R"("640x480")");
  EXPECT_EQ(videoCalls(), (std::vector<std::string>{"video.getVideoStatistics",
                                                    "video.getScreenSharingStatistics"}));
  // This comes after the check of the calls, because from here on the session counts as inactive
  // and the same function answers undefined.
  coredoubles::answers().sessionActive = false;
  EXPECT_TRUE(sapi_getVideoStatistics(value()).is_undefined());
}

// Here a session exists but is not active, a state apart from having none: some functions then do
// nothing, while others still reach the facade.
TEST_F(VideoFunctions, AnInactiveSessionAnswersLikeNone) {
  if (!testsupport::runsInOwnProcess()) return;
  coredoubles::answers().sessionActive = false;
  EXPECT_TRUE(sapi_getVideoLayout().is_undefined());
  EXPECT_TRUE(sapi_getVideoSource(value(1)).is_undefined());
  // The result is not looked at; that the call was dropped shows in the list below, which has no
  // setReceiveStreamsNumber entry.
  sapi_setNumberOfReceiveStreams(value(u"auto"));
  // Self view and the add-on ask any session, active or not.
  sapi_enableSelfView(value(true));
  EXPECT_EQ(sapi_isAddonIdle(value(120)), value(true));
  EXPECT_EQ(videoCalls(), (std::vector<std::string>{"video.enableSelfView 1",
                                                    "video.isVideoProcessingIdle 120"}));
}

} // namespace
