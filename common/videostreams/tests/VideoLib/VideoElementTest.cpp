// The video element behaviour: its bind requests and "src", the scripts'
// methods with their argument counts, pausing, the live answers (video
// delay on an injected clock), the self attendee id, and the rebinding a
// restarted stream asks for.

#include "StreamDoubles.h"

#include "UIEngine/Dom.h"
#include "UIValue/Value.h"
#include "VideoLib/behavior-ucc-video.h"
#include "VideoLib/factory.h"
#include "video/screen_sharing_stream.h"
#include "video/whiteboard_stream.h"

#include <gtest/gtest.h>

namespace elementtest {
namespace {

using sciter::value;
using streamtest::RecordingDestination;
using video::video_stream;

// Wall clock in nanoseconds for the delay case, which installs it itself; the other cases run
// without it.
int64_t g_now = 0;
int64_t testClock() {
  return g_now;
}

// Comparing text checks type and value at once: the number 3 reads as 3, the string as "3" in
// quotes, and a missing answer as undefined.
std::string json(const value& v) {
  return meetingdoubles::json(v);
}

// Drives one behaviour on a real element the way the engine would: attributes, bind events and
// script calls go in, and the recording destination shows what comes out.
class VideoElement : public ::testing::Test {
protected:
  void SetUp() override {
    session = boost::make_shared<meetingdoubles::FakeSession>();
    // The old scope is ended before the new one is built; a single reset would install the new
    // session first and remove the old one after it.
    scope.reset(), scope.reset(new meetingdoubles::SessionScope(session));
    element = sciter::engine::makeElement("video");
    behaviour =
        static_cast<sciter::ucc_video_stream*>(sciter::ucc_video_factory_instance.create(element));
    behaviour->attached(element);
    destination = RecordingDestination::make();
  }
  void TearDown() override {
    // Null when a case has detached the behaviour itself. Otherwise it lets go of its stream here,
    // while element and destination are still alive.
    if (behaviour) behaviour->detached(element);
    destination->release();
    element->release();
    // Stopping the streams needs the session they started with, so the scope goes only after this.
    streamtest::resetStreams();
    video_stream::setClock(nullptr);
    scope.reset();
  }
  // Null stands for no attribute value, which is a different input from the empty string. Cases
  // set it before bind(), since the binding is what picks the stream.
  void setSrc(const char* text) {
    if (text) {
      std::string v(text);
      element->setAttr("src", &v);
    } else {
      element->setAttr("src", nullptr);
    }
  }
  // Two requests are sent: the first, with 0, only asks whether the behaviour takes part, and the
  // second carries the destination. It is cast to its base first, because an integer keeps no type
  // from which the address could be adjusted later.
  void bind() {
    EXPECT_TRUE(behaviour->on_event(element, element, sciter::VIDEO_BIND_RQ, 0));
    EXPECT_TRUE(behaviour->on_event(
        element, element, sciter::VIDEO_BIND_RQ,
        reinterpret_cast<uintptr_t>(static_cast<sciter::video_destination*>(destination))));
  }
  // The text "unhandled" comes back when the behaviour refuses the call, and also when it accepts
  // the call but leaves the result untouched.
  value call(const char* name, std::vector<value> args = {}) {
    value out(u"unhandled");
    if (!behaviour->on_script_call(element, name, static_cast<unsigned>(args.size()), args.data(),
                                   out))
      return value(u"unhandled");
    return out;
  }

  boost::shared_ptr<meetingdoubles::FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  HELEMENT element = nullptr;
  sciter::ucc_video_stream* behaviour = nullptr;
  // The fixture's own reference keeps it alive after the behaviour has detached, until TearDown
  // releases it.
  RecordingDestination* destination = nullptr;
};

// Leading blanks are skipped and reading stops at the first character that isn't a digit, so "7x"
// gives 7, while "abc" and "-" give 0. A missing or empty attribute gives 9999, an id with no
// stream.
TEST_F(VideoElement, TheSrcAttributeNamesTheStreamOfTheBinding) {
  struct Row {
    const char* src;
    int id;
  } rows[] = {{nullptr, 9999}, {"", 9999},   {"  -3", -3}, {"abc", 0},
              {"7x", 7},       {"256", 256}, {" 12 ", 12}, {"-", 0}};
  for (const Row& r : rows) {
    setSrc(r.src);
    EXPECT_EQ(r.id, sciter::ucc_video_stream::sourceOf(element->attr("src")))
        << (r.src ? r.src : "none");
  }
  EXPECT_EQ(nullptr, video::stream_factory::instance().accept(-3));
  EXPECT_EQ(nullptr, video::stream_factory::instance().accept(9999));
  EXPECT_EQ(video::screen_sharing_stream::instance(300),
            video::stream_factory::instance().accept(300));
  EXPECT_EQ(video::whiteboard_stream::instance(500), video::stream_factory::instance().accept(500));
  for (int id : {301, 349, 361, 399, 401, 499, 501})
    EXPECT_EQ(nullptr, video::stream_factory::instance().accept(id)) << id;

  setSrc("256");
  EXPECT_FALSE(behaviour->on_event(element, element, sciter::VIDEO_STARTED, 0));
  bind();
  EXPECT_TRUE(behaviour->isStarted());
  EXPECT_EQ(video_stream::instance(256, false), behaviour->getStream());
  EXPECT_EQ(destination, behaviour->destination().ptr());
  EXPECT_EQ(element, behaviour->target());
  EXPECT_EQ(1u, behaviour->getStream()->destinationCount());
  // The state stays on the stream it was made on (none) until unpause.
  EXPECT_EQ("undefined", json(call("getSource")));
  call("unpause");
  EXPECT_EQ("256", json(call("getSource")));
  EXPECT_EQ("256", json(call("getSourceType")));
}

// A wrong number of arguments makes a call unhandled, while a wrong type is handled and refused:
// setSource answers false to a string, and setSelfAttendeeId leaves the id at 0.
TEST_F(VideoElement, ScriptMethodsByNameAndCount) {
  EXPECT_EQ("\"unhandled\"", json(call("getSource", {value(1)})));
  EXPECT_EQ("\"unhandled\"", json(call("setSource")));
  EXPECT_EQ("\"unhandled\"", json(call("nosuch")));
  EXPECT_EQ("false", json(call("setSource", {value(u"3")})));
  EXPECT_EQ("true", json(call("setSource", {value(3)})));
  EXPECT_EQ("3", json(call("getSource")));
  EXPECT_EQ("0", json(call("getOwnerId")));
  EXPECT_EQ("false", json(call("hasBlackScreen")));
  EXPECT_EQ("true", json(call("pause")));
  EXPECT_EQ("true", json(call("unpause")));
  EXPECT_EQ("undefined", json(call("setSelfAttendeeId", {value(u"x")})));
  EXPECT_EQ("0", json(behaviour->selfAttendeeId()));
  call("setSelfAttendeeId", {value(42)});
  EXPECT_EQ("42", json(behaviour->selfAttendeeId()));
  // An id without a stream: the element leaves its stream.
  EXPECT_EQ("true", json(call("setSource", {value(-1)})));
  EXPECT_EQ(nullptr, behaviour->getStream());
  EXPECT_EQ("undefined", json(call("getSource")));
  EXPECT_EQ("false", json(call("hasVideoDelay")));
}

TEST_F(VideoElement, SettingTheSameSourceChangesNothingAndPausingFreezesTheAnswers) {
  setSrc("3");
  bind();
  call("unpause");
  video_stream* peer = video_stream::instance(3, false);
  ASSERT_TRUE(peer->start());
  // Clears what binding recorded, so a stop caused by setting the same source would stand out.
  destination->take();
  EXPECT_EQ("true", json(call("setSource", {value(3)})));
  EXPECT_TRUE(destination->take().empty()); // not removed
  EXPECT_EQ(1u, peer->destinationCount());

  peer->onFrameAvailable(streamtest::sizeOnly(640, 360, 5));
  EXPECT_EQ("{\"width\":640,\"height\":360}", json(call("getFrameDimension")));
  call("pause");
  // The stream goes on receiving while the element is paused, but the element keeps answering
  // 640x360 and owner 5 from the frame before the pause.
  peer->onFrameAvailable(streamtest::sizeOnly(320, 180, 6));
  EXPECT_EQ("{\"width\":640,\"height\":360}", json(call("getFrameDimension")));
  EXPECT_EQ("5", json(call("getOwnerId")));
  // Paused, it still moves to another stream; the answers wait for unpause.
  destination->take();
  EXPECT_EQ("true", json(call("setSource", {value(7)})));
  // The move takes effect at once, with the destination stopped and stream 3 left empty, while
  // getSource still answers 3.
  EXPECT_EQ(std::vector<std::string>{"stop"}, destination->take());
  EXPECT_EQ(0u, peer->destinationCount());
  EXPECT_EQ("3", json(call("getSource")));
  call("unpause");
  EXPECT_EQ("7", json(call("getSource")));
  EXPECT_EQ(1u, video_stream::instance(7, false)->destinationCount());
}

TEST_F(VideoElement, VideoDelayCountsWholeMillisecondsOnTheWallClock) {
  video_stream::setClock(&testClock);
  g_now = 1000000000;
  setSrc("256");
  bind();
  call("unpause");
  video_stream* self = video_stream::instance(256, false);
  ASSERT_TRUE(self->start());
  // The delay is measured from this frame, which arrives at 1000000000 ns.
  self->onFrameAvailable(streamtest::sizeOnly(0, 0, 1));
  g_now += 5000 * 1000000LL;
  // Exactly 5000 ms is not yet a delay. Fractions are cut off, so 999999 ns more still counts as
  // 5000, and one further nanosecond makes it 5001.
  EXPECT_EQ("false", json(call("hasVideoDelay")));
  g_now += 999999; // 5000.999 ms: still 5000 whole
  EXPECT_EQ("false", json(call("hasVideoDelay")));
  g_now += 1;
  EXPECT_EQ("true", json(call("hasVideoDelay")));
}

// The element is restricted when the frame's owner is the self attendee: owner 42 matches id 42
// but not 41.
TEST_F(VideoElement, RestrictionFollowsTheOwnerAndTheOwnCamera) {
  setSrc("3");
  bind();
  call("unpause");
  video_stream* peer = video_stream::instance(3, false);
  ASSERT_TRUE(peer->start());
  peer->onFrameAvailable(streamtest::sizeOnly(0, 0, 42));
  call("setSelfAttendeeId", {value(42)});
  EXPECT_TRUE(behaviour->isRestricted());
  call("setSelfAttendeeId", {value(41)});
  EXPECT_FALSE(behaviour->isRestricted());
  call("setSource", {value(256)});
  // Stream 256 has had no frame here, and a stream without one reports owner 0, so comparing ids
  // alone would call this a match.
  call("setSelfAttendeeId", {value(0)});
  EXPECT_FALSE(behaviour->isRestricted()); // the own camera never is
}

TEST_F(VideoElement, AStreamStoppedAndStartedRebindsItsElementsOnTheNextFrame) {
  setSrc("7");
  bind();
  video_stream* peer = video_stream::instance(7, false);
  ASSERT_TRUE(peer->start());
  peer->onFrameAvailable(streamtest::sizeOnly(64, 36));
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 7"}), destination->take());
  // A second frame of the same size needs no new binding.
  peer->onFrameAvailable(streamtest::sizeOnly(64, 36));
  EXPECT_TRUE(destination->take().empty());
  ASSERT_TRUE(peer->stop());
  // The stop leaves a mark that lasts until the next frame, so the elements are bound again
  // although the size is still 64x36.
  EXPECT_TRUE(behaviour->isRestartRenderNeeded());
  ASSERT_TRUE(peer->start());
  peer->onFrameAvailable(streamtest::sizeOnly(64, 36));
  EXPECT_EQ((std::vector<std::string>{"stop", "bind 7"}), destination->take());
  EXPECT_FALSE(behaviour->isRestartRenderNeeded());
  // A destination that is not alive is left alone.
  destination->alive = false;
  // The size changes here, which would rebind a destination that is alive.
  peer->onFrameAvailable(streamtest::sizeOnly(32, 18));
  EXPECT_TRUE(destination->take().empty());
  // Adding twice and removing what is not there are refused.
  EXPECT_FALSE(peer->addDestination(behaviour, false));
  behaviour->detached(element);
  // Keeps TearDown from detaching the behaviour a second time.
  behaviour = nullptr;
  EXPECT_EQ(0u, peer->destinationCount());
}

} // namespace
} // namespace elementtest
