// The self view: without a camera the preview does not start and raises
// nothing; the camera stream's notifications, raised on a thread of their
// own, reach the scripts from the main thread, for source 256 only, and
// never after the handler is gone.

#include "PresenceHandlerFixture.h"

#include "VideoLib/video-source.h"

#include <boost/bind/bind.hpp>

#include <thread>

namespace {

using namespace presencetest;

class PresenceSelfView : public PresenceHandler {
protected:
  // Raises on the stream's observers from another thread, as the video
  // engine does, and waits for that thread.
  void raiseOffMain(const boost::function<void(video::istream_observer*)>& call) {
    video::video_stream* self = video::video_stream::instance(video::video_stream::kSelf, true);
    ASSERT_NE(nullptr, self);
    std::thread engine([&] { self->raise(call); });
    engine.join();
  }
};

TEST_F(PresenceSelfView, NoCameraGivesFalseAndNoEvent) {
  EXPECT_EQ("false", json(callPresence("presenceStartVideoPreview", {})));
  EXPECT_EQ("true", json(callPresence("presenceStopVideoPreview", {})));
  // Not watching: a picture of the stream reaches nobody.
  raiseOffMain(boost::bind(&video::istream_observer::streamFirstFrame, boost::placeholders::_1,
                           256u, 640u, 480u));
  teamtest::drainMain();
  EXPECT_TRUE(host.events.empty()) << host.events.front();
}

TEST_F(PresenceSelfView, TheFirstPictureOfTheCameraStreamIsRaisedOnTheMainThread) {
  video::video_stream* self = video::video_stream::instance(video::video_stream::kSelf, true);
  self->add(presence.get());
  raiseOffMain(boost::bind(&video::istream_observer::streamFirstFrame, boost::placeholders::_1,
                           256u, 640u, 480u));
  // Posted, not raised on the engine's thread.
  EXPECT_TRUE(host.events.empty());
  ASSERT_TRUE(teamtest::pumpUntil([&] { return !host.events.empty(); }));
  EXPECT_EQ((std::vector<std::string>{R"(presence.video.self.started {"width":640,"height":480})"}),
            host.events);
  // Another source is logged only; a stop of the camera stream is raised.
  presence->streamFirstFrame(7, 320, 240);
  raiseOffMain(boost::bind(&video::istream_observer::streamStopped, boost::placeholders::_1, 256u));
  ASSERT_TRUE(teamtest::pumpUntil([&] { return host.events.size() == 2; }));
  teamtest::drainMain();
  EXPECT_EQ("presence.video.self.stopped undefined", host.events.back());
  EXPECT_EQ(2u, host.events.size());
  // A picture posted just before the handler goes is dropped; the handler
  // is no observer any more.
  presence->streamFirstFrame(256, 1, 1);
  presence.reset();
  const size_t observers = [&] {
    size_t n = 0;
    self->raise([&n](video::istream_observer*) { ++n; });
    return n;
  }();
  EXPECT_EQ(0u, observers);
  teamtest::drainMain();
  EXPECT_EQ(2u, host.events.size()) << host.events.back();
}

} // namespace
