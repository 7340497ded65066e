// Request trackers: registration by cookie, the final states that end a
// tracker, messages offered by cookie, disconnection and replacement.

#include "UCC/UI/RequestTracker.h"
#include "UCC/UI/MessageInfo.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/bind/bind.hpp>

#include <string>
#include <vector>

namespace {

using UCC::ProgressStatus;
using UCC::UI::F1RequestTracker;
using UCC::UI::F2RequestTracker;
using UCC::UI::MessageInfo;
using UCC::UI::RequestTracker;
using UCC::UI::RequestTrackersMap;

// What the requester sees, and whether it is still alive: trackers keep
// their requester through the bound counted pointer.
class Requester : public RefObj {
public:
  explicit Requester(std::vector<std::string>* log, bool* alive) : m_log(log), m_alive(alive) {
    *m_alive = true;
  }
  ~Requester() override { *m_alive = false; }
  void onStatus(const ProgressStatus& s) {
    m_log->push_back("status " + std::to_string(s.state) + " " + std::to_string(s.errorCode));
  }
  void onMessage(const MessageInfo& m) { m_log->push_back("message " + std::to_string(m.ts)); }

private:
  std::vector<std::string>* m_log;
  bool* m_alive;
};

// A tracker that records its disconnect call and its destruction.
class Probe : public RequestTracker {
public:
  Probe(uint32_t cookie, std::vector<std::string>* log) : RequestTracker(cookie), m_log(log) {}
  ~Probe() override { m_log->push_back("gone " + std::to_string(cookie)); }
  void onStatus(const ProgressStatus& s) override {
    m_log->push_back("status " + std::to_string(cookie) + " " + std::to_string(s.state));
  }
  void onClientDisconnected() override { m_log->push_back("disc " + std::to_string(cookie)); }

private:
  std::vector<std::string>* m_log;
};

F1RequestTracker* f1(uint32_t cookie, Requester* r) {
  RefObj::Ptr<Requester> keep(r);
  return new F1RequestTracker(cookie,
                              boost::bind(&Requester::onStatus, keep, boost::placeholders::_1));
}

F2RequestTracker* f2(uint32_t cookie, Requester* r) {
  RefObj::Ptr<Requester> keep(r);
  return new F2RequestTracker(cookie,
                              boost::bind(&Requester::onStatus, keep, boost::placeholders::_1),
                              boost::bind(&Requester::onMessage, keep, boost::placeholders::_1));
}

TEST(RequestTracker, IntermediateStatesKeepTheTrackerFinalOnesEndIt) {
  struct Case {
    std::vector<uint32_t> states;
    size_t calls;    // how many statuses reached the requester
    bool registered; // still in the map afterwards
  };
  const Case cases[] = {
      {{1}, 1, true},        {{2}, 1, true},        {{3}, 1, false},      {{4}, 1, false},
      {{1, 2, 3}, 3, false}, {{2, 4, 3}, 2, false}, {{0, 5, 2}, 3, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    bool alive = false;
    {
      RequestTrackersMap map;
      Requester* r = new Requester(&log, &alive);
      map.putRequestTracker(f1(7, r));
      r->release();
      for (uint32_t s : c.states)
        map.onStatus(7, ProgressStatus(s));
      EXPECT_EQ(c.calls, log.size());
      EXPECT_EQ(c.registered, map.has(7));
      // The tracker held the requester exactly as long as it was stored.
      EXPECT_EQ(c.registered, alive);
    }
    EXPECT_FALSE(alive);
  }
}

TEST(RequestTracker, StatusReachesTheTrackerOfItsCookieOnly) {
  std::vector<std::string> log;
  RequestTrackersMap map;
  map.putRequestTracker(new Probe(1, &log));
  map.putRequestTracker(new Probe(2, &log));
  map.onStatus(2, ProgressStatus(3));
  EXPECT_EQ((std::vector<std::string>{"status 2 3", "gone 2"}), log);
  EXPECT_TRUE(map.has(1));
  EXPECT_EQ(1u, map.size());
}

TEST(RequestTracker, UnknownCookieIsOnlyLogged) {
  LogTest::ScopedCapture cap(Log::WRN);
  std::vector<std::string> log;
  RequestTrackersMap map;
  map.putRequestTracker(new Probe(5, &log));
  map.onStatus(6, ProgressStatus(3));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(map.has(5));
  auto texts = cap->texts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ("UCC::UI RequestTracker for cookie 6 not found", texts[0]);
}

TEST(RequestTracker, DisconnectTellsEveryTrackerInCookieOrderAndDropsThemUncalled) {
  LogTest::ScopedCapture cap(Log::WRN);
  std::vector<std::string> log;
  RequestTrackersMap map;
  for (uint32_t c : {9u, 3u, 6u})
    map.putRequestTracker(new Probe(c, &log));
  map.onClientDisconnected();
  EXPECT_EQ((std::vector<std::string>{"disc 3", "disc 6", "disc 9", "gone 3", "gone 6", "gone 9"}),
            log);
  EXPECT_EQ(0u, map.size());
  // A late status of a dropped request is only logged.
  map.onStatus(6, ProgressStatus(3));
  EXPECT_EQ(6u, log.size());
  EXPECT_EQ(1u, cap->texts().size());
}

TEST(RequestTracker, ASecondTrackerUnderOneCookieReplacesTheFirstUncalled) {
  LogTest::ScopedCapture cap(Log::PNC);
  std::vector<std::string> log;
  RequestTrackersMap map;
  map.putRequestTracker(new Probe(4, &log));
  Probe* second = new Probe(4, &log);
  map.putRequestTracker(second);
  // The first one was released without a call.
  EXPECT_EQ((std::vector<std::string>{"gone 4"}), log);
  map.onStatus(4, ProgressStatus(3));
  EXPECT_EQ((std::vector<std::string>{"gone 4", "status 4 3", "gone 4"}), log);
  auto texts = cap->texts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ("UCC::UI Request Tracker for cookie 4 was replaced", texts[0]);
}

TEST(RequestTracker, MessagesAreTakenOnlyByMessageTrackers) {
  struct Case {
    bool search; // F2 (search) or F1 (history)
    uint32_t cookie;
    bool taken;
  };
  const Case cases[] = {{false, 11, false}, {true, 11, true}, {true, 12, false}};
  for (const Case& c : cases) {
    std::vector<std::string> log;
    bool alive = false;
    RequestTrackersMap map;
    Requester* r = new Requester(&log, &alive);
    map.putRequestTracker(c.search ? static_cast<RequestTracker*>(f2(11, r)) : f1(11, r));
    r->release();
    MessageInfo m(nullptr, MessageInfo::TEXT, 0x500000001ull);
    EXPECT_EQ(c.taken, map.onMessage(c.cookie, m));
    EXPECT_EQ(c.taken ? 1u : 0u, log.size());
    if (c.taken) EXPECT_EQ("message " + std::to_string(0x500000001ull), log[0]);
    // A message never ends a tracker.
    EXPECT_TRUE(map.has(11));
  }
}

TEST(RequestTracker, DestroyingTheMapReleasesTrackersUncalled) {
  std::vector<std::string> log;
  {
    RequestTrackersMap map;
    map.putRequestTracker(new Probe(1, &log));
    map.putRequestTracker(new Probe(2, &log));
  }
  EXPECT_EQ((std::vector<std::string>{"gone 1", "gone 2"}), log);
}

TEST(RequestTracker, AFunctionThatRegistersANewRequestKeepsIt) {
  // A requester that repeats its request from the status function under a
  // new cookie: the map must survive the insertion during the call.
  RequestTrackersMap map;
  std::vector<std::string> log;
  int calls = 0;
  std::function<void(const ProgressStatus&)> again;
  again = [&](const ProgressStatus& s) {
    log.push_back("status " + std::to_string(s.state));
    if (++calls == 1)
      map.putRequestTracker(
          new F1RequestTracker(100 + calls, [&](const ProgressStatus& st) { again(st); }));
  };
  map.putRequestTracker(new F1RequestTracker(100, [&](const ProgressStatus& st) { again(st); }));
  map.onStatus(100, ProgressStatus(4));
  EXPECT_FALSE(map.has(100));
  EXPECT_TRUE(map.has(101));
  map.onStatus(101, ProgressStatus(3));
  EXPECT_EQ((std::vector<std::string>{"status 4", "status 3"}), log);
  EXPECT_EQ(0u, map.size());
}

} // namespace
