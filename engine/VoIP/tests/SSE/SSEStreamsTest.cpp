// The in-call screen-sharing streams on their own: the agent's hand-over
// and take-away on the codec thread, cursor records, data and properties
// with and without an agent, host requests before the DP stream is bound,
// the whiteboard size and the participant painter's colour.

#include "SSEFixture.h"

#include "DP/KVXStream.h"
#include "Log/LogLines.h"

#include <cstring>

using namespace ssetest;
using kvx::SSE::ParticipantStream;
using kvx::SSE::WBHostStream;

namespace {

// Streams are created, handed agents and released through side->run, while the agent hears of them
// from the codec thread. A test therefore waits with agent.waitFor for an event it expects, or
// drains the codec thread with doSync before it checks that nothing came.
struct SSEStreams : ::testing::Test {
  void SetUp() override {
    initSSEStatics();
    side.reset(new EngineSide("SSESTRM"));
  }
  void TearDown() override {
    // The stream references go inside run and before side is reset, because both streams were
    // built with a raw pointer to the engine that side holds.
    side->run([&] {
      participant.reset();
      whiteboard.reset();
      return 0;
    });
    side.reset();
  }
  RefObj::Ptr<ParticipantStream> makeParticipant(uint32_t id) {
    return side->run([&] {
      auto* p = new ParticipantStream(side->engine.get(), std::to_string(id), id);
      side->engine->startStream(p);
      return RefObj::Ptr<ParticipantStream>(p, RefCounting::Adopt);
    });
  }
  RefObj::Ptr<WBHostStream> makeWhiteboard(uint32_t w, uint32_t h) {
    return side->run([&] {
      auto* s = new WBHostStream(side->engine.get(), 1001, w, h);
      side->engine->startStream(s);
      return RefObj::Ptr<WBHostStream>(s, RefCounting::Adopt);
    });
  }
  // Runs fn on the stream's app side and waits.
  template <class S, class Fn> void onApp(S& s, Fn fn) {
    // runOnApp only hands fn over, and doSync then waits for the codec thread. The lambdas capture
    // the test's locals by reference, so without the wait they could run after those are gone, and
    // the checks that follow could read too early.
    s->runOnApp(fn);
    kvx::SSE::KVXCodecThread::s_instance->doSync();
  }

  std::unique_ptr<EngineSide> side;
  RefObj::Ptr<ParticipantStream> participant;
  RefObj::Ptr<WBHostStream> whiteboard;
  RecordingAgent agent;
};

// With no DP stream bound, the agent is told "painter none" and hears no start. Taking it away
// still yields "stopped 5", so a stop does not depend on an earlier start.
TEST_F(SSEStreams, AnAgentGetsThePainterAtOnceAndTheStopOfThePresenterEvenUnbound) {
  participant = makeParticipant(5);
  side->run([&] {
    participant->postAgent(&agent);
    return 0;
  });
  ASSERT_TRUE(agent.waitFor("painter "));
  EXPECT_EQ(0u, agent.count("started"));
  side->run([&] {
    participant->postAgent(nullptr);
    return 0;
  });
  ASSERT_TRUE(agent.waitFor("stopped "));
  EXPECT_EQ((std::vector<std::string>{"painter none", "stopped 5"}), agent.lines());
  // No agent: a second take-away tells nobody.
  side->run([&] {
    participant->postAgent(nullptr);
    return 0;
  });
  // No event is expected here, so there is nothing to wait for by name. Draining the codec thread
  // gives an unwanted third line the chance to appear before the count is read.
  kvx::SSE::KVXCodecThread::s_instance->doSync();
  EXPECT_EQ(2u, agent.lines().size());
}

// A bound data-distribution stream that carries nothing.
class QuietStream : public DP::KVXStream {
public:
  // Apart from the name, the overrides return zero, false or null and discard what they are given,
  // so the agent's events in a test come from binding and unbinding alone.
  QuietStream() : DP::KVXStream(1, 1, 1) {}
  const char* name() override { return "quiet"; }
  unsigned delay() override { return 0; }
  unsigned flushedImageCount() override { return 0; }
  bool isHaveActiveSubscribers() override { return false; }
  bool isHaveMeta() override { return false; }
  void putMeta(const void*, unsigned) override {}
  void putBlock(int, const void*, unsigned) override {}
  bool flushScreen() override { return false; }
  void putRaw(const void*, unsigned) override {}
  void putSingleRaw(const void*, unsigned, unsigned) override {}
  void setCursors(const void*, unsigned) override {}
  void sendRData(unsigned, unsigned, const void*, unsigned, bool) override {}
  void rewindData() override {}
  DP::Data* nextData() override { return nullptr; }
  DP::Data* nextRData() override { return nullptr; }
};

// The presenter's data stream goes while its screen is shown (its link was
// lost) and comes back: the agent hears the stop and the start again, each
// once; taking the agent away afterwards tells it nothing more.
TEST_F(SSEStreams, AParticipantWhoseDataStreamGoesIsStoppedAndStartedAgainWhenItBinds) {
  participant = makeParticipant(5);
  // Binds a stream on the engine's side, or unbinds the current one when given nullptr.
  auto attach = [&](DP::KVXStream* kvx) {
    side->run([&] {
      participant->attachKVXStream(kvx);
      return 0;
    });
  };
  side->run([&] {
    participant->postAgent(&agent);
    return 0;
  });
  ASSERT_TRUE(agent.waitFor("painter "));
  attach(new QuietStream);
  ASSERT_TRUE(agent.waitFor("started 5"));
  attach(nullptr);
  ASSERT_TRUE(agent.waitFor("stopped 5"));
  // Unbound twice: told once.
  attach(nullptr);
  attach(new QuietStream);
  // The second argument is how many matching lines must have arrived. The first "started 5" is
  // already recorded, so waiting for one would return at once and prove nothing about the second
  // binding.
  ASSERT_TRUE(agent.waitFor("started 5", 2));
  attach(nullptr);
  ASSERT_TRUE(agent.waitFor("stopped 5", 2));
  side->run([&] {
    participant->postAgent(nullptr);
    return 0;
  });
  kvx::SSE::KVXCodecThread::s_instance->doSync();
  EXPECT_EQ((std::vector<std::string>{"painter none", "started 5", "stopped 5", "started 5",
                                      "stopped 5"}),
            agent.lines());
}

// One record as it would arrive: the words in memory order, then extraBytes of filler that form no
// complete pair, and the line the agent should note.
struct CursorCase {
  std::vector<int32_t> words;
  size_t extraBytes;
  std::string want;
};

TEST_F(SSEStreams, CursorRecordsArePairsOfWordsAndAShortTailIsIgnored) {
  participant = makeParticipant(5);
  side->run([&] {
    participant->postAgent(&agent);
    return 0;
  });
  // A point takes two 4-byte words. In the first row 2 * 4 + 4 = 12 bytes hold one whole point and
  // 4 left over, which are dropped. The 7 bytes of the second row hold no point at all, yet the
  // agent still gets an empty list.
  const CursorCase cases[] = {
      {{10, 20}, 4, "cursor 1 10,20"}, // 12 bytes
      {{}, 7, "cursor 0"},             // 7 bytes
      {{1, -2, 300, 4}, 0, "cursor 2 1,-2 300,4"},
      {{}, 0, "cursor 0"},
  };
  for (const CursorCase& c : cases) {
    // The whole buffer starts as 0x7f, so a tail read by mistake would show up as a coordinate
    // such as 2139062143 instead of passing for zero.
    std::string bytes(c.words.size() * 4 + c.extraBytes, '\x7f');
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!c.words.empty()) std::memcpy(&bytes[0], c.words.data(), c.words.size() * 4);
    onApp(participant,
          [&] { participant->app_onCursorPos(bytes.data(), static_cast<uint32_t>(bytes.size())); });
    EXPECT_EQ(c.want, agent.lines().back()) << bytes.size() << " bytes";
  }
  // The reverse direction: two points are packed into 4 words, 16 bytes, and read back unchanged,
  // negative value included.
  EXPECT_EQ(kvx::SSE::cursorPoints(kvx::SSE::cursorBytes({{7, 8}, {-9, 10}}).data(), 16),
            (kvx::ScreenSharingEngine::Points{{7, 8}, {-9, 10}}));
}

TEST_F(SSEStreams, DataAndPropertiesReachTheAgentAndAreDroppedWithoutOne) {
  participant = makeParticipant(5);
  vietest::LogLines log;
  // Without an agent each of the four calls leaves one log line and goes no further.
  onApp(participant, [&] {
    participant->app_onStreamAppData("abc", 3);
    participant->app_onStreamProperty(9, "pq", 2);
    participant->app_onDataFrom(44, "xy", 2);
    participant->app_onNewImageReceived();
  });
  EXPECT_EQ(1u, log.count("ignore stream app data 3 bytes, agent is NULL"));
  EXPECT_EQ(1u, log.count("ignore stream property 9, agent is NULL"));
  EXPECT_EQ(1u, log.count("ignore 2 bytes from 44, agent is NULL"));
  EXPECT_EQ(1u, log.count("screen decoded, but agent is NULL"));
  side->run([&] {
    participant->postAgent(&agent);
    return 0;
  });
  onApp(participant, [&] {
    participant->app_onStreamAppData("abc", 3);
    participant->app_onStreamProperty(9, "pq", 2);
    participant->app_onDataFrom(44, "xy", 2);
    participant->app_onRemotePainterID(12);
  });
  // The exact list also shows that the calls made before the agent came were not kept for it: its
  // first line is "painter none" and each item appears once. Stream data is labelled with the
  // stream's own id 5, data from a participant with the sender's id 44.
  const std::vector<std::string> want = {"painter none", "data 5 abc", "property 9 pq",
                                         "data 44 xy", "painterId 12"};
  EXPECT_EQ(want, agent.lines());
  // The engine hands data from a participant to the current stream only;
  // without one the client's own handling logs it.
  side->run([&] {
    side->engine->onDataFrom(44, "zz", 2);
    return 0;
  });
  EXPECT_EQ(1u, log.count("Vistrel:: ignore 2 bytes from 44"));
}

TEST_F(SSEStreams, HostRequestsBeforeTheDPStreamIsBoundAreRefused) {
  whiteboard = makeWhiteboard(640, 480);
  vietest::LogLines log;
  // Nothing binds a DP stream to the whiteboard in this test, so both requests return false at
  // once and log the reason instead of queueing the data.
  side->run([&] {
    EXPECT_FALSE(whiteboard->setStreamProperty(3, "v", 1));
    EXPECT_FALSE(whiteboard->sendApplicationRawData("v", 1));
    return 0;
  });
  EXPECT_EQ(1u, log.count("ignore stream property 3, KVX stream is NULL"));
  EXPECT_EQ(1u, log.count("ignore application raw data 1 bytes, KVX stream is NULL"));
}

TEST_F(SSEStreams, TheWhiteboardTakesANewSizeOnlyWhenItDiffers) {
  whiteboard = makeWhiteboard(640, 480);
  side->run([&] {
    whiteboard->postAgent(&agent);
    return 0;
  });
  vietest::LogLines log;
  side->run([&] {
    whiteboard->syncWBSize(640, 480);
    return 0;
  });
  // The count of zero means something only once the codec thread has run whatever the call may
  // have queued. The same drain comes before the size is read below.
  kvx::SSE::KVXCodecThread::s_instance->doSync();
  EXPECT_EQ(0u, log.count("change image size"));
  side->run([&] {
    whiteboard->syncWBSize(800, 600);
    return 0;
  });
  kvx::SSE::KVXCodecThread::s_instance->doSync();
  EXPECT_EQ(1u, log.count("change image size from 640x480 to 800x600"));
  EXPECT_EQ(800, whiteboard->wbWidth);
  EXPECT_EQ(600, whiteboard->wbHeight);
}

TEST_F(SSEStreams, AReplacedParticipantPainterKeepsItsDrawingColour) {
  participant = makeParticipant(5);
  side->run([&] {
    participant->postAgent(&agent);
    return 0;
  });
  uint32_t first = 0, second = 0;
  onApp(participant, [&] {
    // Both painters are made within one call on the app side, so the colour is set on painter 21
    // before 22 replaces it.
    participant->app_createPainter(21, 320, 200, 0);
    first = participant->painterRef()->color();
    // This must differ from the default colour, or the second reading could not tell a colour
    // carried over from a fresh painter's own.
    participant->painterRef()->setColor(0xFF00FF00u);
    participant->app_createPainter(22, 320, 200, 0);
    second = participant->painterRef()->color();
  });
  EXPECT_EQ(ParticipantStream::kDefaultColour, first);
  EXPECT_EQ(0xFF00FF00u, second);
  // The agent is handed the replacement too, although its size is the same as the first one's.
  EXPECT_EQ(2u, agent.count("painter 320x200"));
}

} // namespace
