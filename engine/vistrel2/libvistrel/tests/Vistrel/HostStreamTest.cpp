// Host streams against a recording screen-data stream (no network): painter
// ids and their announcements, attribute replay on binding, the first flush
// of a whiteboard, the resend of the last frame on a new binding.

#include "CodecAdapterSupport.h"

#include "SessionTestSupport.h"

#include "Vistrel/AClient.h"
#include "Vistrel/AHostStream.h"
#include "WhiteBoard/ItemWriter.h"
#include "WhiteBoard/LocalPainter.h"
#include "WhiteBoard/RemotePainter.h"

#include <algorithm>

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <ctime>

using adaptertest::RecordingStream;
using testsupport::onLoop;

namespace {

struct HostStream : ::testing::Test {
  void SetUp() override {
    SessionTest::initStatics();
    client = onLoop(loop, [&] {
      return RefObj::Ptr<Vistrel::AClient>(new Vistrel::AClient(loop.ioService()),
                                           RefCounting::Adopt);
    });
  }
  void TearDown() override {
    onLoop(loop, [&] {
      if (host) host->attachKVXStream(nullptr);
      host.reset();
      return 0;
    });
    loop.drain();
    onLoop(loop, [&] {
      client.reset();
      return 0;
    });
  }
  // A whiteboard host bound to a new recording stream (owned by the host).
  RecordingStream* makeHost(uint32_t painterId) {
    return onLoop(loop, [&] {
      host = RefObj::Ptr<Vistrel::AWBHostStream>(
          new Vistrel::AWBHostStream(client.get(), "recording", painterId, 64, 32),
          RefCounting::Adopt);
      return rebind();
    });
  }
  RecordingStream* rebind() {
    RecordingStream* rs = new RecordingStream();
    host->attachKVXStream(rs);
    return rs;
  }
  static std::vector<std::string> keyed(const RecordingStream& rs, const std::string& key) {
    std::vector<std::string> out;
    for (const std::string& j : rs.journal)
      if (j.compare(0, key.size() + 7, "keyed " + key + " ") == 0)
        out.push_back(j.substr(key.size() + 7));
    return out;
  }

  SessionTest::Loop loop;
  RefObj::Ptr<Vistrel::AClient> client;
  RefObj::Ptr<Vistrel::AWBHostStream> host;
};

} // namespace

TEST_F(HostStream, FreshIdsAreConsecutiveAndEachDropsThePainterAnnouncingZeroFirst) {
  RecordingStream* rs = makeHost(41);
  onLoop(loop, [&] {
    rs->journal.clear();
    host->app_requestPainter(0xFFFFFFFFu);
    host->app_requestPainter(0xFFFFFFFFu);
    host->app_requestPainter(0xFFFFFFFEu); // the current one: nothing changes
    return 0;
  });
  EXPECT_EQ((std::vector<std::string>{"00000000", "2a000000", "00000000", "2b000000"}),
            keyed(*rs, "80000000"));
  EXPECT_EQ(43u, onLoop(loop, [&] { return host->painterRef()->painterId(); }));
}

TEST_F(HostStream, WithoutPainterIdAFreshOneIsTheUnixTime) {
  RecordingStream* rs = makeHost(0);
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  onLoop(loop, [&] {
    EXPECT_FALSE(host->painterRef());
    host->app_requestPainter(0xFFFFFFFEu);
    return 0;
  });
  const uint32_t id = onLoop(loop, [&] { return host->painterRef()->painterId(); });
  EXPECT_GE(id, before);
  EXPECT_LE(id, static_cast<uint32_t>(std::time(nullptr)));
  // Announced once: there was no painter before, so no 0 first.
  EXPECT_EQ(1u, keyed(*rs, "80000000").size());
  onLoop(loop, [&] {
    host->app_requestPainter(0xFFFFFFFEu);
    return 0;
  });
  EXPECT_EQ(id, onLoop(loop, [&] { return host->painterRef()->painterId(); }));
}

TEST_F(HostStream, FirstFlushRunsForAnUnchangedBoard) {
  RecordingStream* rs = makeHost(5);
  onLoop(loop, [&] {
    rs->journal.clear();
    host->flushPaint(); // client side: no task thread, so it runs at once
    return 0;
  });
  ASSERT_FALSE(rs->journal.empty());
  EXPECT_EQ("meta", rs->journal.front());
  EXPECT_EQ("flush", rs->journal.back());
  // Nothing changed since: the next flush does not run.
  onLoop(loop, [&] {
    rs->journal.clear();
    host->flushPaint();
    return 0;
  });
  EXPECT_TRUE(rs->journal.empty());
}

TEST_F(HostStream, RebindingReplaysAttributesPainterStatesAndTheLastFrame) {
  makeHost(5);
  onLoop(loop, [&] {
    host->app_setStreamAttr(9, "nine", 4);
    host->app_setStreamAttr(3, "three", 5);
    host->app_setStreamAttr(3, "3", 1); // replaced
    // A participant's stroke, committed by the host painter.
    WhiteBoard::RemotePainter rp(5, 1002, 64, 32, 0);
    rp.onHostReady(true);
    rp.onMouseDown(5, 5);
    rp.onMouseMove(20, 9);
    rp.onMouseUp(20, 9);
    WhiteBoard::ItemBuffer item;
    EXPECT_TRUE(rp.flushChangedItem(item));
    host->localPainter()->onRemoteData(1002, item.data(), item.size());
    host->flushPaint();
    return 0;
  });
  RecordingStream* second = onLoop(loop, [&] { return rebind(); });
  const std::vector<std::string>& j = second->journal;
  ASSERT_GE(j.size(), 4u);
  EXPECT_EQ("keyed 00000003 33", j[0]);
  EXPECT_EQ("keyed 00000009 6e696e65", j[1]);
  EXPECT_EQ("keyed 80000000 05000000", j[2]);
  // Bob's commit state for his stroke (item 1, version of the stroke).
  EXPECT_EQ(0u, j[3].find("keyed 800003ea 01000000")) << j[3];
  // Then the full frame again: meta, every block of 64 x 32, the frame end.
  const auto meta = std::find(j.begin(), j.end(), "meta");
  ASSERT_NE(j.end(), meta);
  EXPECT_EQ(2, std::count_if(meta, j.end(),
                             [](const std::string& l) { return l.compare(0, 6, "block ") == 0; }));
  EXPECT_EQ("flush", j.back());
  // Attributes come before any painter record.
  EXPECT_LT(std::find(j.begin(), j.end(), "keyed 00000009 6e696e65") - j.begin(),
            std::find(j.begin(), j.end(), "keyed 80000000 05000000") - j.begin());
}
