// The conference manager and the stream list: creation, lookups, closing in
// ascending order and the debug listings.

#include "SessionTestSupport.h"

#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/Node.h"
#include "DP/Stream.h"
#include "DP/StrmList.h"
#include "Exception/Exception.h"

#include "Log/LogCapture.h"

using namespace SessionTest;

namespace {

// A started client without any server: starting it attaches the listener, and the tests then drive
// the conference manager directly, as incoming packets otherwise would.
class CnfManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    initStatics();
    ASSERT_EQ(0, m_client->start(&m_client.listener()));
  }
  // Runs the function on the client's loop and hands back its result. It expects a value, which is
  // why the longer blocks in the tests end with return 0.
  template <class Fn> auto loop(Fn fn) { return onLoop(m_client.loop(), std::move(fn)); }
  DP::CnfManager& mgr() { return *m_client->cnfManager(); }

  Client m_client;
};

// The second call reuses id 5 with another name and priority. The first conference must stay as it
// was, with "alpha" and priority 1, and the attempt leaves a log line but no second event.
TEST_F(CnfManagerTest, CreatingAConferenceTwiceRaisesOnCnfJoinedOnce) {
  LogTest::ScopedCapture capture(Log::PNC);
  loop([&] {
    mgr().createConference(5, "alpha", 1);
    mgr().createConference(5, "beta", 2);
    return 0;
  });
  EXPECT_EQ((std::vector<std::string>{"cnfJoined 5"}), m_client.listener().matching("cnfJoined"));
  EXPECT_EQ(1u, loop([&] { return mgr().size(); }));
  EXPECT_EQ("alpha", loop([&] { return mgr().get(5)->name(); }));
  EXPECT_EQ(1u, loop([&] { return mgr().get(5)->seedPriority(); }));
  bool logged = false;
  for (const std::string& t : capture->texts())
    logged |= t == "CnfManager::createConference() - conference 5 already exist";
  EXPECT_TRUE(logged);
}

TEST_F(CnfManagerTest, LookupsAndClosing) {
  LogTest::ScopedCapture capture(Log::WRN);
  loop([&] {
    // Closing an empty manager does nothing.
    mgr().close();
    EXPECT_EQ(0u, mgr().size());
    mgr().createConference(1, "a", 0);
    mgr().createConference(2, "b", 0);
    EXPECT_FALSE(mgr().get(3));
    EXPECT_FALSE(mgr().getStream(1, 99)); // known conference, unknown stream
    // Conference 3 doesn't exist, so the lookup has to stop there with an empty result instead of
    // going on to a stream list.
    EXPECT_FALSE(mgr().getStream(3, 1));
    // Closing an unknown id only logs a warning. Conferences 1 and 2 are still there afterwards,
    // as the next steps rely on.
    mgr().closeConference(3);
    mgr().closeConference(1);
    EXPECT_FALSE(mgr().get(1));
    EXPECT_TRUE(mgr().get(2));
    mgr().close();
    EXPECT_FALSE(mgr().get(2));
    EXPECT_EQ(0u, mgr().size());
    return 0;
  });
  bool logged = false;
  for (const std::string& t : capture->texts())
    logged |= t == "CnfManager::closeConference(3) - conference not found";
  EXPECT_TRUE(logged);
}

// Conferences are created as 20 then 10, and streams as 7, 3 and 5, 1, so the ascending result
// can't come from the order of creation.
TEST_F(CnfManagerTest, StreamsOfAllConferencesInAscendingOrder) {
  loop([&] {
    mgr().createConference(20, "late", 0);
    mgr().createConference(10, "early", 0);
    // Adopt takes over the reference that new brings with it, so the pointer releases the node at
    // the end of the block without a further release.
    RefObj::Ptr<DP::Node> origin(new DP::Node(m_client.session(), 9), RefCounting::Adopt);
    for (unsigned id : {7u, 3u})
      mgr().get(20)->strmList().create(20, id, 1, "s", origin.get());
    for (unsigned id : {5u, 1u})
      mgr().get(10)->strmList().create(10, id, 1, "s", origin.get());
    std::list<RefObj::Ptr<DP::Stream>> all;
    mgr().getAllStreams(all);
    std::vector<std::pair<unsigned, unsigned>> order;
    for (auto& s : all)
      order.emplace_back(s->cnfId(), s->strmId());
    EXPECT_EQ((std::vector<std::pair<unsigned, unsigned>>{{10, 1}, {10, 5}, {20, 3}, {20, 7}}),
              order);
    // The list holds a reference to each stream. They are dropped first, so that close works on
    // streams this test no longer holds.
    all.clear();
    mgr().close();
    return 0;
  });
  // Closing the manager closed the conferences in ascending id, each one's
  // streams in ascending id.
  EXPECT_EQ((std::vector<std::string>{"strmStoped 10 1", "strmStoped 10 5", "strmStoped 20 3",
                                      "strmStoped 20 7"}),
            m_client.listener().matching("strmStoped"));
}

// Four streams are created out of order. Stream 9 is removed by hand and so stops first; stopAll
// then ends the remaining 3, 5 and 7, which gives the event order 9, 3, 5, 7.
TEST_F(CnfManagerTest, StreamListCreatesRemovesAndStopsInAscendingOrder) {
  loop([&] {
    DP::StrmList list(m_client.session());
    RefObj::Ptr<DP::Node> origin(new DP::Node(m_client.session(), 9), RefCounting::Adopt);
    for (unsigned id : {7u, 3u, 5u, 9u}) {
      RefObj::Ptr<DP::Stream> s =
          list.create(4, id, 1, ("s" + std::to_string(id)).c_str(), origin.get());
      EXPECT_TRUE(s);
      EXPECT_EQ(id, s->strmId());
    }
    // A duplicate id throws here, unlike a duplicate conference, which is only logged. The message
    // names the stream id, the name asked for and the origin's node id 9.
    try {
      list.create(4, 3, 1, "again", origin.get());
      ADD_FAILURE() << "a second stream 3 was made";
    } catch (const Exception& e) {
      EXPECT_STREQ("StrmList::create(3, again, 9) - stream already exists", e.what());
    }
    EXPECT_EQ("s3", list.get(3)->name());
    EXPECT_FALSE(list.get(4));
    // Removing an id that isn't listed returns false and raises no event, which the event list at
    // the end confirms by having no stream 4.
    EXPECT_FALSE(list.removeStream(4));
    EXPECT_TRUE(list.removeStream(9));
    EXPECT_FALSE(list.get(9));
    EXPECT_EQ(3u, list.size());
    list.stopAll();
    EXPECT_EQ(0u, list.size());
    return 0;
  });
  EXPECT_EQ((std::vector<std::string>{"strmStoped 4 9", "strmStoped 4 3", "strmStoped 4 5",
                                      "strmStoped 4 7"}),
            m_client.listener().matching("strmStoped"));
}

TEST_F(CnfManagerTest, DebugListings) {
  loop([&] {
    std::string out;
    mgr().dbgList(out);
    EXPECT_EQ("Found 0 conference(s):\r\n", out);

    mgr().createConference(3, "beta", 0);
    mgr().createConference(1, "alpha", 0);
    RefObj::Ptr<DP::Node> origin(new DP::Node(m_client.session(), 9), RefCounting::Adopt);
    // The origin node is only attached to the streams and never entered in the conference, so the
    // listing shows 2 streams but still 0 nodes. The streams are made as 6, 2 and listed as 2, 6.
    mgr().get(3)->strmList().create(3, 6, 1, "six", origin.get());
    mgr().get(3)->strmList().create(3, 2, 1, "two", origin.get());
    // The string is cleared before each listing so that a comparison sees one listing alone.
    out.clear();
    mgr().dbgList(out);
    EXPECT_EQ("Found 2 conference(s):\r\n"
              "  #1 'alpha' (nodes: 0, streams: 0)\r\n"
              "  #3 'beta' (nodes: 0, streams: 2)\r\n",
              out);
    out.clear();
    mgr().get(3)->strmList().dbgList(out);
    EXPECT_EQ("  Stream 2 'two' (node0: 9, leeches (hav/had): NO/NO)\r\n"
              "  Stream 6 'six' (node0: 9, leeches (hav/had): NO/NO)\r\n",
              out);
    mgr().close();
    return 0;
  });
}

} // namespace
