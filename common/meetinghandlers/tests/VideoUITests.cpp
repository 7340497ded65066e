// The video handler on the fake session: its script methods, the camera
// switch and the peer-stream rule over the real streams, the video,
// session, attendee, headset and upload notifications, the stream views
// posted from the streams' threads, and dump uploads with their own storage
// (the handlers' bridge program sends one to the scripted storage service
// through the application's wiring).

#include "HandlerFixture.h"

#include "FileStorage/FileStorageClient.h"
#include "UI/handlers/VideoUI.h"
#include "UIEngine/SharedVideo.h"
#include "ViE/Types.h"
#include "VideoLib/VideoCaptureManager.h"
#include "VideoLib/video-source.h"

#include <boost/make_shared.hpp>

namespace handlertest {
namespace {

using video::video_stream;

class VideoUITest : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    VideoLib::VideoCaptureManager::release();
    VideoDumpStorage::settings() = VideoDumpStorage();
    ui.reset(new CVideoUI(&host));
    ui->attached();
    session->clientId = 5;
  }
  void TearDown() override {
    ui.reset();
    for (unsigned id = 0; id <= video_stream::kSelf; ++id)
      if (video_stream* s = video_stream::instance(id, false)) s->stop();
    for (unsigned id : {0u, 3u, 256u})
      sciter::shared_video_source_destroy(id);
    VideoLib::VideoCaptureManager::release();
    VideoDumpStorage::settings() = VideoDumpStorage();
    HandlerTest::TearDown();
  }
  meetingdoubles::FakeVideo& video() { return session->fakeVideo(); }
  std::vector<std::string> videoCalls() {
    std::vector<std::string> out;
    for (const std::string& c : session->calls)
      if (c.compare(0, 6, "video ") == 0) out.push_back(c.substr(6));
    session->calls.clear();
    return out;
  }
  // Which peer streams run.
  std::string running() {
    std::string out;
    for (unsigned id = 0; id < video_stream::kMaxPeerStreams; ++id)
      if (video_stream* s = video_stream::instance(id, false))
        if (s->is_alive()) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
  }
  bool selfRunning() { return video_stream::instance(video_stream::kSelf, true)->is_alive(); }

  RecordingHost host;
  std::unique_ptr<CVideoUI> ui;
};

TEST_F(VideoUITest, AnswersItsMethodsOnlyWithTheirArgumentCounts) {
  struct Row {
    const char* name;
    unsigned argc;
  } rows[] = {{"startVideo", 0},
              {"stopVideo", 0},
              {"enableVideo", 0},
              {"disableVideo", 0},
              {"rejectVideo", 0},
              {"enableLocalStream", 1},
              {"startPeerPrimaryStream", 0},
              {"startVideoStreams", 1},
              {"stopVideoStreams", 2},
              {"enableVideoPeersStreams", 0},
              {"disableVideoPeersStreams", 0},
              {"videoPeersStreamsEnabled", 0},
              {"enableBlackVideoFrames", 1},
              {"blackVideoFramesEnabled", 0},
              {"selectPresenter", 2},
              {"lockVideoPresenter", 2},
              {"videoPresenter", 1},
              {"isVideoPresenter", 1},
              {"setVideoDumpPath", 1},
              {"setVideoDumpMetadata", 1},
              {"startVideoDump", 0},
              {"stopVideoDump", 0},
              {"uploadZipDump", 1}};
  for (const Row& r : rows) {
    bool handled = false;
    callv(*ui, r.name, std::vector<value>(r.argc, value(0)), &handled);
    EXPECT_TRUE(handled) << r.name;
    callv(*ui, r.name, std::vector<value>(r.argc + 1, value(0)), &handled);
    EXPECT_FALSE(handled) << r.name;
  }
  bool handled = true;
  call(*ui, "StartVideo", {}, &handled);
  EXPECT_FALSE(handled);
}

TEST_F(VideoUITest, WithoutASessionTheCameraButtonIsRecordedAndNothingElse) {
  noSession();
  call(*ui, "startVideo", {});
  EXPECT_TRUE(ui->isVideoButtonPressed());
  EXPECT_FALSE(selfRunning());
  EXPECT_EQ("false", meetingdoubles::json(call(*ui, "videoPresenter", {value(0)})));
  EXPECT_EQ("false", meetingdoubles::json(call(*ui, "isVideoPresenter", {value(5)})));
  EXPECT_EQ("false", meetingdoubles::json(call(*ui, "blackVideoFramesEnabled", {})));
  EXPECT_EQ("true", meetingdoubles::json(call(*ui, "enableBlackVideoFrames", {value(1)})));
  call(*ui, "setVideoDumpPath", {text("/tmp/d")});
  call(*ui, "startVideoDump", {});
  EXPECT_TRUE(videoCalls().empty());

  // Later, with a session whose video is enabled, the video start runs the
  // masked peer streams only while peer streams are enabled.
  scope.reset(), scope.reset(new meetingdoubles::SessionScope(session));
  ui->OnvideoPresentingChanged(0x9); // sources 0 and 3
  ui->OnvideoStarted();
  EXPECT_EQ("", running());
  ui->OnvideoStopped();
  call(*ui, "enableVideoPeersStreams", {});
  ui->OnvideoStarted();
  EXPECT_EQ("0 3", running());
}

TEST_F(VideoUITest, TheCameraSwitchRunsTheOwnStreamWhileAUserOfTheCameraIsLeft) {
  ui->OnvideoPresentingChanged(0x2);
  call(*ui, "startVideo", {});
  EXPECT_TRUE(selfRunning());
  EXPECT_TRUE(ui->peersStreamsEnabled());
  EXPECT_EQ("1", running());
  EXPECT_EQ((std::vector<std::string>{"startVideoCapturing  640x480 1", "start 1 1"}),
            videoCalls());
  // Another user of the camera (a preview) keeps it when the button goes off.
  VideoLib::VideoCaptureManager::instance()->StartCapturing(false);
  call(*ui, "stopVideo", {});
  EXPECT_TRUE(selfRunning());
  EXPECT_EQ((std::vector<std::string>{"start 0 1"}), videoCalls());
  VideoLib::VideoCaptureManager::instance()->StopCapturing(false);
  call(*ui, "startVideo", {});
  call(*ui, "stopVideo", {});
  EXPECT_FALSE(selfRunning());
  EXPECT_FALSE(ui->isVideoButtonPressed());
}

TEST_F(VideoUITest, ThePresentingMaskRaisesOncePerChangeAndDrivesThePeerStreams) {
  call(*ui, "enableVideoPeersStreams", {});
  ui->OnvideoPresentingChanged(0x5);
  EXPECT_EQ("0 2", running());
  EXPECT_EQ(
      std::vector<std::string>{
          "video.presenting.changed {\"streams_mask\":5,\"streams_mask_orig\":5}"},
      host.events);
  host.clear();
  ui->OnvideoPresentingChanged(0x5);
  EXPECT_TRUE(host.events.empty());
  // Peer streams disabled: every existing one stops, none starts.
  call(*ui, "disableVideoPeersStreams", {});
  EXPECT_EQ("", running());
  ui->OnvideoPresentingChanged(0x7);
  EXPECT_EQ("", running());
  // Enabled again: the existing ones start whatever the mask.
  EXPECT_EQ("true", meetingdoubles::json(call(*ui, "enableVideoPeersStreams", {})));
  EXPECT_NE("", running());
  video().enabled = false; // video disabled: the rule stops them
  ui->OnvideoPresentingChanged(0x1);
  EXPECT_EQ("", running());
}

TEST_F(VideoUITest, AProposalCountsOnlyForTheLocalClient) {
  call(*ui, "startVideo", {});
  host.clear();
  ui->OnvideoProposal(9, false);
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(ui->isVideoButtonPressed());
  ui->OnvideoProposal(5, true);
  EXPECT_EQ(std::vector<std::string>{"video.proposal {\"proposal\":true}"}, host.events);
  EXPECT_TRUE(ui->isVideoButtonPressed());
  video().callActive = true;
  ui->OnvideoProposal(5, false); // the stored proposal was true: off
  EXPECT_FALSE(ui->isVideoButtonPressed());
  call(*ui, "startVideo", {});
  ui->OnvideoProposal(5, false); // call carries video, stored false: stays on
  EXPECT_TRUE(ui->isVideoButtonPressed());
}

TEST_F(VideoUITest, StreamViewsArePostedAndFollowTheRoomAndLayout) {
  session->attendee(5).local = true;
  // Alone in the room, sidebar: a peer restart raises nothing.
  ui->streamFirstFrame(0, 0, 480);
  ui->streamFirstFrame(3, 640, 360);
  EXPECT_TRUE(host.events.empty()); // posted, not yet run
  drain();
  EXPECT_EQ(
      std::vector<std::string>{"video.view_started {\"width\":640,\"height\":360,\"source\":3}"},
      host.events);
  host.clear();
  fromSdk([this] { ui->streamRestarted(3, 320, 180); });
  EXPECT_TRUE(host.events.empty());
  video().layout = 1;
  fromSdk([this] { ui->streamRestarted(3, 320, 180); });
  EXPECT_EQ(
      std::vector<std::string>{"video.view_restarted {\"width\":320,\"height\":180,\"source\":3}"},
      host.events);
  host.clear();
  video().layout = 0;
  fromSdk([this] { ui->streamRestarted(256, 1280, 720); });
  EXPECT_EQ(1u, host.events.size());
  host.clear();
  fromSdk([this] { ui->streamStopped(256); });
  EXPECT_EQ(std::vector<std::string>{"video.view_stopped {\"source\":256}"}, host.events);
  host.clear();
  ui->streamStopped(3);
  ui->detached(); // the stop arrives after the window went
  drain();
  EXPECT_TRUE(host.events.empty());
}

TEST_F(VideoUITest, ARoomGrowingFromOneReplaysTheFirstPeerView) {
  session->attendee(5).local = true;
  ui->OnvideoStarted();
  call(*ui, "enableVideoPeersStreams", {});
  ASSERT_TRUE(video_stream::instance(0, true)->is_alive()); // existing streams started
  ui->streamFirstFrame(0, 640, 360);
  drain();
  host.clear();
  ui->onAttendeeJoined(5);
  EXPECT_EQ(1, ui->attendeesCount());
  session->attendee(8);
  ui->onAttendeeJoined(8);
  EXPECT_EQ(
      std::vector<std::string>{"video.view_restarted {\"width\":640,\"height\":360,\"source\":0}"},
      host.events);
  host.clear();
  session->attendee(9);
  ui->onAttendeeJoined(9); // a third: no replay
  EXPECT_TRUE(host.events.empty());
  ui->onAttendeeSubConferenceEnter(9, 1); // no presenter counted
  EXPECT_TRUE(host.events.empty());
  session->attendee(9).videoPresenter = true;
  ui->onAttendeeSubConferenceLeave(9, 1);
  EXPECT_EQ(1u, host.events.size());
}

TEST_F(VideoUITest, TheEndOfASessionStopsEverythingAndStartsAfresh) {
  call(*ui, "startVideo", {});
  ui->OnvideoStarted();
  ui->OnvideoPresentingChanged(0x3);
  ASSERT_EQ("0 1", running());
  session->calls.clear();
  ui->OnSessionDropped();
  EXPECT_EQ("", running());
  EXPECT_FALSE(ui->isVideoCallStarted() || ui->isVideoButtonPressed() || ui->peersStreamsEnabled());
  EXPECT_EQ(0u, ui->streamsMask());
  EXPECT_EQ(std::vector<std::string>{"stopVideoCapturing 0"}, videoCalls());
}

// A leave closes the meeting window before the session's end reaches its
// handler: the window's peer streams stop with it, and the next meeting's
// window is told of its peer's first picture again (it shows the tile on
// that), of the same size as before.
TEST_F(VideoUITest, TheNextMeetingsWindowIsToldOfThePeersFirstPictureAgain) {
  session->attendee(5).local = true;
  auto picture = boost::make_shared<kvx::ViE::Frame>();
  picture->setSize(640, 360);
  const std::vector<std::string> started{
      "video.view_started {\"width\":640,\"height\":360,\"source\":0}"};
  call(*ui, "enableVideoPeersStreams", {});
  video_stream* peer = video_stream::instance(0, true);
  ASSERT_TRUE(peer->is_alive());
  fromSdk([&] { peer->onFrameAvailable(picture); });
  EXPECT_EQ(started, host.events);

  ui->detached(); // the window goes; the session's end has not come
  EXPECT_EQ("", running());

  RecordingHost next;
  CVideoUI second(&next);
  second.attached();
  call(second, "enableVideoPeersStreams", {});
  ASSERT_TRUE(peer->is_alive());
  fromSdk([&] { peer->onFrameAvailable(picture); });
  EXPECT_EQ(started, next.events);
  second.detached();
}

// The own camera, switched on in one meeting, goes off with its window (a
// leave closes it before the session's end comes): the capture is stopped
// and no user of it is left, so the camera is free and the next meeting's
// switch-on starts the capture again, its own tile told of its first
// picture. A session end coming after the window went stops nothing twice,
// nor the next meeting's camera.
TEST_F(VideoUITest, TheCameraGoesOffWithItsWindowAndTheNextMeetingStartsItAgain) {
  VideoLib::VideoCaptureManager* capture = VideoLib::VideoCaptureManager::instance();
  auto picture = boost::make_shared<kvx::ViE::Frame>();
  picture->setSize(640, 480);
  const std::vector<std::string> started{
      "video.view_started {\"width\":640,\"height\":480,\"source\":256}"};
  const std::vector<std::string> switchedOn{"startVideoCapturing  640x480 1", "start 1 1"};
  video_stream* self = video_stream::instance(video_stream::kSelf, true);

  call(*ui, "startVideo", {});
  EXPECT_EQ(switchedOn, videoCalls());
  call(*ui, "startVideo", {}); // switched on again: still one user
  EXPECT_EQ(std::vector<std::string>{"start 1 1"}, videoCalls());
  EXPECT_EQ(1, capture->capturingCount());
  drain();
  host.clear(); // each switch-on restarted the own stream
  fromSdk([&] { self->onFrameAvailable(picture); });
  EXPECT_EQ(started, host.events);

  ui->detached(); // the window goes; the session's end has not come
  EXPECT_EQ(std::vector<std::string>{"stopVideoCapturing 1"}, videoCalls());
  EXPECT_EQ(0, capture->capturingCount());
  EXPECT_FALSE(selfRunning());
  EXPECT_FALSE(ui->isVideoButtonPressed() || ui->holdsCamera());
  ui->OnSessionDropped(); // the end, later
  EXPECT_TRUE(videoCalls().empty());
  EXPECT_EQ(0, capture->capturingCount());

  RecordingHost next;
  CVideoUI second(&next);
  second.attached();
  call(second, "startVideo", {});
  EXPECT_EQ(switchedOn, videoCalls());
  EXPECT_EQ(1, capture->capturingCount());
  ASSERT_TRUE(selfRunning());
  drain();
  next.clear();
  fromSdk([&] { self->onFrameAvailable(picture); });
  EXPECT_EQ(started, next.events);
  ui->OnSessionDropped(); // the first window's handler hears a late end again
  EXPECT_TRUE(videoCalls().empty());
  EXPECT_TRUE(second.holdsCamera());

  // This time the session's end comes first, then the window goes.
  second.OnSessionDropped();
  EXPECT_EQ(std::vector<std::string>{"stopVideoCapturing 0"}, videoCalls());
  EXPECT_EQ(0, capture->capturingCount());
  second.detached();
  EXPECT_TRUE(videoCalls().empty());
  EXPECT_EQ(0, capture->capturingCount());
}

TEST_F(VideoUITest, PresenterMethodsAndEvents) {
  call(*ui, "selectPresenter", {text("2"), value(44)});
  call(*ui, "lockVideoPresenter", {value(3), value(1)});
  call(*ui, "lockVideoPresenter", {value(3), value(false)});
  call(*ui, "lockVideoPresenter", {value(true), value(1)}); // no integer source: nothing
  EXPECT_EQ((std::vector<std::string>{"selectVideoPresenter 0 44", "lockVideoPresenter 3",
                                      "unlockVideoPresenter 3"}),
            videoCalls());
  video().presenters[2] = 17;
  EXPECT_EQ("17", meetingdoubles::json(call(*ui, "videoPresenter", {value(2)})));
  session->attendee(5).videoPresenter = true;
  EXPECT_EQ("true", meetingdoubles::json(call(*ui, "isVideoPresenter", {text("any")})));
  ui->OnvideoPresentersChainUpdated({}, 0);
  ui->OnvideoPresentersChainUpdated({7, 3}, 2);
  ui->OnvideoPresenterChanged(1, 7, true);
  ui->OnvideoSelectPresenterModeChanged(0, 7, false);
  EXPECT_EQ((std::vector<std::string>{
                "video.presenters.chain.updated {\"presenters\":[]}",
                "video.presenters.chain.updated {\"presenters\":[7,3]}",
                "video.presenter.changed {\"source\":1,\"sessionId\":7,\"blackScreen\":true}",
                "video.lock_to_source_changed {\"source\":0,\"sessionId\":7,\"enabled\":false}"}),
            host.events);
}

TEST_F(VideoUITest, NotificationsBecomeTheirEvents) {
  ui->OnvideoStartFailed();
  ui->OnvideoRejected();
  ui->OnvideoStopFailed();
  ui->OnvideoPresenterStarted(4);
  ui->OnvideoStartCaptureDeviceFailure(true);
  ui->OnvideoPresentersStackUpdated(3);
  ui->OnvideoStreamingStatusChanged(false);
  ui->OnvideoMediaOnHold(true, static_cast<tvrq::types::MediaHoldType>(2));
  ui->OnvideoOveruseDetected(5);
  ui->OnvideoRewindingEnded();
  ui->OnvideoEffectsStarted();
  ui->OnvideoEffectsStartFailed(-7);
  ui->OnvideoDumpStarted();
  ui->OnvideoDumpStopped();
  EXPECT_EQ(
      (std::vector<std::string>{"video.start_failed {}", "video.rejected {}",
                                "video.stop_failed {}", "video.presenter.started {\"sessionId\":4}",
                                "video.device_start_failed {\"no_picture\":true}",
                                "video.presenters.count.updated {\"count\":3}",
                                "video.streaming_status {\"enabled\":false}",
                                "video.media_on_hold {\"onHold\":true,\"holdType\":2}",
                                "video.overuse_detected {\"overuseSources\":5}",
                                "video.rewind_ended {}", "addons.video_effects.started {}",
                                "addons.video_effects.start_failed {\"code\":-7}",
                                "video.dump.started {}", "video.dump.stopped {}"}),
      host.events);
}

TEST_F(VideoUITest, DumpsAndTheirUploadsWithTheirOwnStorage) {
  call(*ui, "setVideoDumpPath", {text("/tmp/dumps")});
  call(*ui, "setVideoDumpMetadata", {text("ua=x;")});
  call(*ui, "startVideoDump", {});
  call(*ui, "stopVideoDump", {});
  EXPECT_EQ(
      (std::vector<std::string>{"configureVideoDump /tmp/dumps []", "setVideoDumpMetadata ua=x;",
                                "startVideoDump", "stopVideoDump"}),
      videoCalls());

  // No storage configured: refused, the empty id still pending.
  FileStorage::FileStorageClient* storage = FileStorage::FileStorageClient::instance();
  EXPECT_EQ("\"\"", meetingdoubles::json(call(*ui, "uploadZipDump", {text("/tmp/a.gzip")})));
  EXPECT_EQ(0u, storage->ownLoaderCount());

  VideoDumpStorage::settings() = {"https://storage.test/api", "tok-0001", "cont-0001"};
  storage->initialize("https://chat.test", "chat-tok", "chat-sid");
  noSession(); // no session needed
  // The client's worker does not run here: the upload waits on its loop.
  const std::string answer =
      meetingdoubles::json(call(*ui, "uploadZipDump", {text("/tmp/b.gzip")}));
  ASSERT_EQ(38u, answer.size()) << answer; // a fresh transfer id, quoted
  const std::string id = answer.substr(1, 36);
  EXPECT_EQ(1u, storage->ownLoaderCount());
  // The shared client's own settings stay as they were.
  EXPECT_EQ("https://chat.test", storage->storageInfo().url);
  EXPECT_EQ("chat-sid", storage->storageInfo().containerSid);
  EXPECT_EQ("chat-tok", storage->storageInfo().authString);
  EXPECT_EQ((std::vector<std::string>{"", id}), ui->pendingDumpUploads());
  EXPECT_TRUE(storage->stopLoader(id));
  // What the upload left queued runs out before the client goes.
  storage->start();
  storage->stop(true);
  FileStorage::FileStorageClient::release();

  host.clear();
  ui->onUploadProgress("other", 1, 2);
  ui->onUploadProgress(id, 1, 3);
  ui->onUploadProgress(id, 3, 3);
  ui->onUploadProgress(id, 0, 0);
  ui->onUploadError(id, 3, 500, "Server said no");
  ui->onUploadFinished("other", "s", "n", "u", 1);
  ui->onUploadFinished(id, "sid-9", "b.gzip", "https://storage.test/f/9", 3);
  ui->onUploadFinished(id, "sid-9", "b.gzip", "https://storage.test/f/9", 3);
  EXPECT_EQ((std::vector<std::string>{
                "video.dump.upload.progress {\"id\":\"" + id + "\",\"percents\":33}",
                "video.dump.upload.progress {\"id\":\"" + id + "\",\"percents\":100}",
                "video.dump.upload.progress {\"id\":\"" + id + "\",\"percents\":0}",
                "video.dump.upload.error {\"id\":\"" + id + "\",\"message\":\"Server said no\"}",
                "video.dump.upload.success {\"id\":\"" + id +
                    "\",\"name\":\"b.gzip\",\"uri\":\"https://storage.test/f/9\"}"}),
            host.events);
  EXPECT_EQ(std::vector<std::string>{""}, ui->pendingDumpUploads());
}

TEST_F(VideoUITest, ASessionStartAppliesTheCameraSettingsWhenThereIsAnAudioSession) {
  VideoLib::VideoCaptureManager* manager = VideoLib::VideoCaptureManager::instance();
  manager->SetResolution(640, 480);
  ui->OnSessionStarted(); // nothing saved for the camera: HD quality
  EXPECT_EQ(1280u, manager->GetWidth());
  EXPECT_EQ(720u, manager->GetHeight());
  manager->SetResolution(640, 480);
  app.reset(new meetingdoubles::RecordingAppUI(false));
  ui->OnSessionStarted(); // none: the settings are skipped
  EXPECT_EQ(640u, manager->GetWidth());
  EXPECT_EQ(480u, manager->GetHeight());
}

} // namespace
} // namespace handlertest
