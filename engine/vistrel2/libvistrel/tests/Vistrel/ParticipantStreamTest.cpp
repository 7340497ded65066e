// The participant stream fed record by record (no network): keyed records,
// commits for this user and others, malformed records, a record that throws,
// read-task coalescing, the unbound delay, and the life of a released but
// still bound stream.

#include "CodecAdapterSupport.h"

#include "SessionTestSupport.h"

#include "Vistrel/AClient.h"
#include "Vistrel/AParticipantStream.h"
#include "Vistrel/Encoder.h"
#include "Vistrel/TaskThread.h"
#include "WhiteBoard/RemotePainter.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <cstring>
#include <deque>

using adaptertest::Record;
using adaptertest::RecordData;
using adaptertest::RecordingStream;
using testsupport::onLoop;
using testsupport::waitFor;

namespace {

// A received stream whose records the test queues.
class FeedStream : public RecordingStream {
public:
  // Null means the queue is empty. Otherwise the front record is copied into a new RecordData and
  // removed, so each pushed record is handed out once.
  DP::Data* nextData() override {
    std::lock_guard<std::mutex> lock(m);
    if (queue.empty()) return nullptr;
    DP::Data* d = new RecordData(queue.front());
    queue.pop_front();
    ++reads;
    return d;
  }
  void push(const Record& r) {
    std::lock_guard<std::mutex> lock(m);
    queue.push_back(r);
  }
  // Guards queue and reads, since the test thread pushes while another thread may be in nextData.
  std::mutex m;
  std::deque<Record> queue;
  int reads = 0;
};

class Viewer : public Vistrel::AParticipantStream {
public:
  Viewer(Vistrel::AClient* c, std::atomic<bool>* gone) : AParticipantStream(c), m_gone(gone) {}
  // The flag outlives the object, so a test can watch for deletion without touching the viewer. It
  // may be null, as for the unbound viewer in the last test.
  ~Viewer() override {
    if (m_gone) m_gone->store(true);
  }
  void app_onNewImageReceived() override { ++images; }
  void app_onStreamProperty(uint32_t key, const void* data, uint32_t size) override {
    properties.push_back(std::to_string(key) + "=" +
                         std::string(static_cast<const char*>(data), size));
  }
  // Notes the id and then passes it on: the base class must still see it, or painterRef would not
  // follow the host.
  void app_onRemotePainterID(uint32_t id) override {
    painterIds.push_back(id);
    AParticipantStream::app_onRemotePainterID(id);
  }
  int images = 0;
  std::vector<std::string> properties;
  std::vector<uint32_t> painterIds;

private:
  std::atomic<bool>* m_gone;
};

// Builds a keyed record with the key as the last four bytes, in native byte order. On a
// little-endian machine keyed("v", 7) holds 76 07 00 00 00, which the viewer reports as "7=v".
Record keyed(const std::string& payload, uint32_t key) {
  Record r;
  r.kind = 6;
  r.bytes = payload;
  r.bytes.append(reinterpret_cast<const char*>(&key), 4);
  return r;
}

std::string u32s(std::initializer_list<uint32_t> v) {
  std::string out;
  for (uint32_t x : v)
    out.append(reinterpret_cast<const char*>(&x), 4);
  return out;
}

struct ParticipantStream : ::testing::Test {
  void SetUp() override {
    SessionTest::initStatics();
    client = onLoop(loop, [&] {
      RefObj::Ptr<Vistrel::AClient> c(new Vistrel::AClient(loop.ioService()), RefCounting::Adopt);
      // Commit records carry the user's id in the low bits of the key, so 0x80000000 | 1002 is the
      // one meant for this client.
      c->mySessionId = 1002;
      return c;
    });
    viewer = onLoop(loop, [&] {
      RefObj::Ptr<Viewer> v(new Viewer(client.get(), &gone), RefCounting::Adopt);
      feed = new FeedStream();
      v->attachKVXStream(feed);
      return v;
    });
    // A screen of 64 x 32 from the encoder: meta, then blocks ending a frame.
    RecordingStream rs;
    Vistrel::Encoder e;
    e.stream = &rs;
    testsupport::Screen s(64, 32, 0xFF336699u);
    e.putImage(adaptertest::viewOf(s), true, false);
    // The records are copied out because the encoder and its stream are locals of SetUp. One
    // changed pixel then gives the second putImage something to send, and its last record serves
    // as a later frame.
    frame = rs.records;
    s.at(1, 1) = 0xFFFF0000u;
    e.putImage(adaptertest::viewOf(s), true, false);
    nextFrame = rs.records.back();
  }
  // The stream is detached before the reference is dropped, because a bound stream stays alive
  // without its owner. The drain lets queued work finish while the client still exists. The viewer
  // may already be null when a test released it itself.
  void TearDown() override {
    onLoop(loop, [&] {
      if (viewer) viewer->attachKVXStream(nullptr);
      viewer.reset();
      return 0;
    });
    loop.drain();
    onLoop(loop, [&] {
      client.reset();
      return 0;
    });
  }
  // Queues one record and signals it on the loop. Without an app thread the reading happens inside
  // onData, so its effects can be checked as soon as this returns.
  void deliver(const Record& r) {
    feed->push(r);
    onLoop(loop, [&] {
      viewer->onData();
      return 0;
    });
  }
  void makeReady() {
    deliver(frame[0]);
    deliver(frame[1]);
    ASSERT_TRUE(onLoop(loop, [&] { return viewer->isReady(); }));
  }

  SessionTest::Loop loop;
  RefObj::Ptr<Vistrel::AClient> client;
  RefObj::Ptr<Viewer> viewer;
  FeedStream* feed = nullptr; // owned by the viewer
  std::vector<Record> frame;
  Record nextFrame;
  std::atomic<bool> gone{false};
};

} // namespace

TEST_F(ParticipantStream, PainterFollowsTheHostAndPainterZeroRemovesIt) {
  makeReady();
  viewer->post_requestPainter(1);
  deliver(keyed(u32s({77}), 0x80000000u));
  ASSERT_TRUE(viewer->painterRef());
  EXPECT_EQ(77u, viewer->painterRef()->painterId());
  // The painter's picture takes its size from the received screen, which is 64 pixels wide.
  EXPECT_EQ(64, viewer->painterRef()->picture().pixels().width);
  deliver(keyed(u32s({0}), 0x80000000u));
  EXPECT_FALSE(viewer->painterRef());
  EXPECT_EQ((std::vector<uint32_t>{77, 0}), viewer->painterIds);
}

TEST_F(ParticipantStream, CommitsForThisUserTakeEffectWithTheNextImage) {
  makeReady();
  viewer->post_requestPainter(1);
  deliver(keyed(u32s({5}), 0x80000000u));
  auto* painter = static_cast<WhiteBoard::RemotePainter*>(viewer->painterRef().get());
  ASSERT_NE(nullptr, painter);
  // The payload is two numbers, item then version, so {3, 9} would become the state (3, 9) if it
  // were taken for this user.
  deliver(keyed(u32s({3, 9}), 0x80000000u | 1003)); // another user's: ignored
  deliver(keyed(u32s({4, 2}), 0x80000000u | 1002));
  EXPECT_EQ(WhiteBoard::PainterDrawState(4, 2),
            onLoop(loop, [&] { return viewer->commitState(); }));
  // The commit is only remembered by the stream so far. The painter gets it with the next image,
  // so that the state changes together with the pixels that show it.
  EXPECT_EQ(WhiteBoard::PainterDrawState(0, 0), painter->hostState()); // not yet
  deliver(nextFrame);
  EXPECT_EQ(WhiteBoard::PainterDrawState(4, 2), painter->hostState());
}

TEST_F(ParticipantStream, MalformedAndFailingRecordsAreDroppedAndReadingGoesOn) {
  makeReady();
  Record tiny;
  tiny.kind = 6;
  // Two bytes cannot hold the four-byte key.
  tiny.bytes = "ab"; // no key
  deliver(tiny);
  deliver(keyed("", 0x80000000u));          // painter record without its id
  deliver(keyed("xy", 0x80000000u | 1002)); // commit record too short: ignored
  Record damaged = nextFrame;
  damaged.blocks[0].second = std::string(3, '\xff'); // the decoder throws
  const int imagesBefore = viewer->images;
  // Both records are queued before a single onData, so the property can only arrive if the same
  // read pass goes on after the decoder has thrown.
  feed->push(damaged);
  feed->push(keyed("v", 7));
  onLoop(loop, [&] {
    viewer->onData();
    return 0;
  });
  EXPECT_EQ(imagesBefore, viewer->images);
  EXPECT_EQ((std::vector<std::string>{"7=v"}), viewer->properties);
  EXPECT_TRUE(viewer->painterIds.empty());
  EXPECT_EQ(WhiteBoard::PainterDrawState(0, 0),
            onLoop(loop, [&] { return viewer->commitState(); }));
}

TEST_F(ParticipantStream, ABurstOfDataSignalsQueuesOneReadTask) {
  RefObj::Ptr<Vistrel::StdTaskThread> app(new Vistrel::StdTaskThread("APP"), RefCounting::Adopt);
  app->start();
  viewer->setAppThread(app.get());
  std::mutex m;
  std::condition_variable c;
  bool open = false;
  // The gate keeps the app thread busy, so whatever the signals post stays countable in the queue.
  // It captures m, c and open by reference and must therefore finish before this test returns.
  app->postTask([&] {
    std::unique_lock<std::mutex> l(m);
    c.wait(l, [&] { return open; });
  });
  feed->push(frame[0]);
  onLoop(loop, [&] {
    for (int i = 0; i < 5; ++i)
      viewer->onData();
    return 0;
  });
  EXPECT_EQ(2u, app->queuedCount()); // the gate and one read task
  // Queued without a signal of its own: the waiting read task has to pick it up by reading until
  // nextData returns null.
  feed->push(frame[1]);
  {
    std::lock_guard<std::mutex> l(m);
    open = true;
  }
  c.notify_all();
  app->doSync();
  // Both records were read by the one task.
  EXPECT_TRUE(onLoop(loop, [&] { return viewer->isReady(); }));
  app->stop(true);
}

TEST_F(ParticipantStream, UnboundDelayAndTheLifeOfAReleasedBoundStream) {
  EXPECT_EQ(0u, onLoop(loop, [&] { return viewer->delay(); })); // the bound stream's
  // Released by its owner while bound: it stays until its DP stream stops.
  Viewer* raw = viewer.get();
  onLoop(loop, [&] {
    viewer.reset();
    return 0;
  });
  loop.drain();
  EXPECT_FALSE(gone.load());
  onLoop(loop, [&] {
    raw->attachKVXStream(nullptr);
    return 0;
  });
  // Polled, since the deletion may follow the detaching a little later.
  EXPECT_TRUE(waitFor([&] { return gone.load(); }));
  EXPECT_EQ(1000000u, onLoop(loop, [&] {
              RefObj::Ptr<Viewer> unbound(new Viewer(client.get(), nullptr), RefCounting::Adopt);
              return unbound->delay();
            }));
}
