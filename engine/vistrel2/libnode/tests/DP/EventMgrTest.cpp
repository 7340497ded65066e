/*
 * Tests how DP::EventMgr forwards events to a listener, and what it does when the listener throws,
 * is missing, or is being detached while a delivery runs. A recording listener turns its callbacks
 * into short texts, which the tests compare with what they raised on the manager. The listener is
 * created with new and handed over through setListener(); the manager's reset() ends its life, so
 * its pointer must not be used afterwards. The last test runs two extra threads to hold a delivery
 * open while reset() is called.
 */
#include "DP/EventMgr.h"
#include "DP/IEventListener.h"
#include "Log/LogCapture.h"
#include "Utils/EString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class RecordingListener : public DP::IEventListener {
public:
  explicit RecordingListener(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
  // Counts the call and then deletes the object, so a listener must come from new and the counter
  // must live outside it to be readable afterwards. No member may be touched after the delete.
  void detstroyEventListener() override {
    ++*m_destroyed;
    delete this;
  }
  void onSrvConnectionChanged(unsigned s) override { add("srv " + std::to_string(s)); }
  void onCnfJoined(unsigned c) override { add("joined " + std::to_string(c)); }
  void onCnfKicked(unsigned c) override { add("kicked " + std::to_string(c)); }
  void onCnfDeclined(const char* n, const char* r) override {
    add(std::string("cnf declined ") + n + " " + r);
  }
  void onAddNewNode(unsigned d, unsigned c) override { add(pair("new node", d, c)); }
  void onGetNodeInfo(unsigned d, unsigned c) override { add(pair("node info", d, c)); }
  void onNodeLeave(unsigned d, unsigned c) override { add(pair("node leave", d, c)); }
  // DP::Data has no definition in this library yet, so no test can hold one.
  void onNodeData(unsigned d, RefObj::Ptr<DP::Data>&) override {
    add("node data " + std::to_string(d));
  }
  void onDCNodeData(const Utils::EString& n, const void* data, unsigned size) override {
    add("dc data " + n.str() + " " + std::string(static_cast<const char*>(data), size));
  }
  void onStrmStarted(unsigned c, unsigned s) override { add(pair("started", c, s)); }
  void onStrmJoined(unsigned c, unsigned s) override { add(pair("strm joined", c, s)); }
  void onStrmData(unsigned c, unsigned s) override {
    // The throw and the block both come before add(), so a delivery that throws leaves no text in
    // events, and one that blocks does not hold m_mutex meanwhile.
    if (throwOnData) throw std::runtime_error("x");
    if (blockOnData) blockOnData();
    add(pair("data", c, s));
  }
  void onStrmRData(unsigned c, unsigned s) override { add(pair("rdata", c, s)); }
  void onStrmStoped(unsigned c, unsigned s) override { add(pair("stoped", c, s)); }
  void onStrmDeclined(unsigned c, const char* n, const char* r) override {
    add("strm declined " + std::to_string(c) + " " + n + " " + r);
  }

  std::vector<std::string> events;
  bool throwOnData = false;
  std::function<void()> blockOnData;

private:
  static std::string pair(const char* what, unsigned a, unsigned b) {
    return std::string(what) + " " + std::to_string(a) + " " + std::to_string(b);
  }
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    events.push_back(e);
  }
  std::mutex m_mutex;
  std::atomic<int>* m_destroyed;
};

} // namespace

TEST(EventMgr, EveryEventReachesTheListener) {
  std::atomic<int> destroyed{0};
  auto* l = new RecordingListener(&destroyed);
  DP::EventMgr mgr;
  mgr.setListener(l);
  // The array holds three bytes with its terminator, but the size passed below is 2; the listener
  // builds its text from that size, giving "hi".
  const char payload[] = "hi";
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { mgr.onSrvConnectionChanged(3); }, "srv 3"},
      {[&] { mgr.onCnfJoined(7); }, "joined 7"},
      {[&] { mgr.onCnfKicked(7); }, "kicked 7"},
      {[&] { mgr.onCnfDeclined("room", "UNKNOWN"); }, "cnf declined room UNKNOWN"},
      {[&] { mgr.onAddNewNode(5, 7); }, "new node 5 7"},
      {[&] { mgr.onGetNodeInfo(5, 7); }, "node info 5 7"},
      {[&] { mgr.onNodeLeave(5, 7); }, "node leave 5 7"},
      {[&] { mgr.onDCNodeData(Utils::EString("bob"), payload, 2); }, "dc data bob hi"},
      {[&] { mgr.onStrmStarted(7, 9); }, "started 7 9"},
      {[&] { mgr.onStrmJoined(7, 9); }, "strm joined 7 9"},
      {[&] { mgr.onStrmData(7, 9); }, "data 7 9"},
      {[&] { mgr.onStrmRData(7, 9); }, "rdata 7 9"},
      {[&] { mgr.onStrmStoped(7, 9); }, "stoped 7 9"},
      {[&] { mgr.onStrmDeclined(7, "screen", "busy"); }, "strm declined 7 screen busy"},
  };
  for (auto& c : cases) {
    c.first();
    ASSERT_FALSE(l->events.empty());
    EXPECT_EQ(c.second, l->events.back());
  }
  // One text per raised event in total, which also catches a duplicate delivery that back() alone
  // would miss.
  EXPECT_EQ(cases.size(), l->events.size());
  EXPECT_EQ(0, mgr.inDelivery());
  mgr.reset();
  EXPECT_EQ(1, destroyed.load());
  mgr.reset(); // no listener: nothing more
  EXPECT_EQ(1, destroyed.load());
}

TEST(EventMgr, ListenerExceptionIsLoggedAndTheLayerGoesOn) {
  LogTest::ScopedCapture log(Log::FLT);
  std::atomic<int> destroyed{0};
  auto* l = new RecordingListener(&destroyed);
  DP::EventMgr mgr;
  mgr.setListener(l);
  l->throwOnData = true;
  EXPECT_NO_THROW(mgr.onStrmData(1, 2));
  EXPECT_EQ((std::vector<std::string>{"Exception in DP event listener: x"}), log->texts());
  // The in-delivery count must drop back even when the callback leaves by an exception.
  EXPECT_EQ(0, mgr.inDelivery());
  l->throwOnData = false;
  mgr.onStrmData(1, 3);
  EXPECT_EQ("data 1 3", l->events.back());
  mgr.reset();
}

TEST(EventMgr, WithoutListenerEventsAreDroppedAtOnce) {
  DP::EventMgr mgr;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i)
    mgr.onStrmData(1, 2);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(100u, mgr.dropped());
  EXPECT_EQ(0, mgr.inDelivery());
  // Holding each dropped event's thread for 50 ms would take 5 s here; the
  // bound leaves a thousandfold margin for a loaded machine.
  EXPECT_LT(spent, std::chrono::seconds(2));
}

TEST(EventMgr, ResetWaitsForADeliveryInProgress) {
  std::atomic<int> destroyed{0};
  auto* l = new RecordingListener(&destroyed);
  DP::EventMgr mgr;
  mgr.setListener(l);
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  // Runs inside the delivery: it reports its arrival, then waits for release. The wait gives up m
  // while sleeping, which lets the main thread take m to read entered and later set release.
  l->blockOnData = [&] {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::atomic<bool> deliveryDone{false};
  std::thread raiser([&] {
    mgr.onStrmData(4, 5);
    deliveryDone = true;
  });
  {
    std::unique_lock<std::mutex> lock(m);
    // Without this wait the checks below could run before the raiser thread had reached the
    // callback, and the count of 1 would depend on timing.
    cv.wait(lock, [&] { return entered; });
  }
  EXPECT_EQ(1, mgr.inDelivery());
  std::atomic<bool> resetDone{false};
  std::thread resetter([&] {
    mgr.reset();
    // The listener is gone only after the delivery has returned.
    EXPECT_TRUE(deliveryDone.load());
    resetDone = true;
  });
  // reset() has detached the listener: later events are dropped.
  while (mgr.listener() != nullptr)
    std::this_thread::yield();
  // Were the listener still attached, this call would enter blockOnData on the main thread and
  // wait for a release that the same thread sets further down.
  mgr.onStrmData(4, 6);
  EXPECT_EQ(1u, mgr.dropped());
  EXPECT_FALSE(resetDone.load());
  EXPECT_EQ(0, destroyed.load());
  {
    // Changing release under m keeps the blocked thread from missing the change between testing
    // its condition and going to sleep.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  raiser.join();
  resetter.join();
  EXPECT_TRUE(resetDone.load());
  EXPECT_EQ(1, destroyed.load());
}
