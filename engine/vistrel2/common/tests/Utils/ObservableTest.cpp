#include "Utils/Observable.h"

#include <gtest/gtest.h>

#include <boost/bind/bind.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ObsListener {
  virtual ~ObsListener() = default;
  virtual void onEvent(int value, const std::string& text) = 0;
};

struct ObsSubject : kvx::Observable<ObsListener> {};

// Records every call into a log shared by the listeners of one case.
struct ObsRecorder : ObsListener {
  ObsRecorder(std::vector<const ObsRecorder*>* log, int id) : log(log), id(id) {}
  void onEvent(int value, const std::string& text) override {
    log->push_back(this);
    lastValue = value;
    lastText = text;
    if (action) action();
  }
  std::vector<const ObsRecorder*>* log;
  int id;
  int lastValue = 0;
  std::string lastText;
  std::function<void()> action;
};

void raiseEvent(ObsSubject& s, int value, const std::string& text) {
  using boost::placeholders::_1;
  s.raise(boost::bind(&ObsListener::onEvent, _1, value, text));
}

} // namespace

TEST(Observable, RaisesInAscendingAddressOrderWhateverTheAddOrder) {
  std::vector<const ObsRecorder*> log;
  std::vector<ObsRecorder> listeners;
  for (int i = 0; i < 5; ++i)
    listeners.emplace_back(&log, i);
  ObsSubject s;
  for (int i : {3, 0, 4, 1, 2})
    s.add(&listeners[i]);
  raiseEvent(s, 7, "seven");
  ASSERT_EQ(log.size(), 5u);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i], &listeners[i]);
    EXPECT_EQ(listeners[i].lastValue, 7);
    EXPECT_EQ(listeners[i].lastText, "seven");
  }
}

TEST(Observable, SecondAddChangesNothingAndRemoveStopsDelivery) {
  std::vector<const ObsRecorder*> log;
  ObsRecorder a(&log, 1), b(&log, 2);
  ObsSubject s;
  s.add(&a);
  s.add(&a);
  s.add(&b);
  EXPECT_EQ(s.observerCount(), 2u);
  raiseEvent(s, 1, "");
  EXPECT_EQ(log.size(), 2u);
  s.remove(&a);
  s.remove(&a); // not there any more: nothing happens
  log.clear();
  raiseEvent(s, 2, "");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], &b);
  s.remove(&b);
  log.clear();
  raiseEvent(s, 3, "");
  EXPECT_TRUE(log.empty());
}

// A listener that takes another one out during a raise: the removed one is
// not called afterwards, in this raise or a later one, whichever side of the
// remover it sits on; the rest of the walk goes on.
TEST(Observable, ListenerRemovedDuringARaiseIsNotCalledAfterwards) {
  for (int removed : {0, 2}) {
    std::vector<const ObsRecorder*> log;
    std::vector<ObsRecorder> l;
    for (int i = 0; i < 4; ++i)
      l.emplace_back(&log, i);
    ObsSubject s;
    for (auto& r : l)
      s.add(&r);
    // The remover sits at index 1; index 0 was called already when it runs.
    l[1].action = [&s, &l, removed] { s.remove(&l[removed]); };
    raiseEvent(s, 1, "");
    std::vector<const ObsRecorder*> expected;
    if (removed == 0)
      expected = {&l[0], &l[1], &l[2], &l[3]};
    else
      expected = {&l[0], &l[1], &l[3]};
    EXPECT_EQ(log, expected) << "removed " << removed;
    log.clear();
    l[1].action = nullptr;
    raiseEvent(s, 2, "");
    expected.clear();
    for (int i = 0; i < 4; ++i)
      if (i != removed) expected.push_back(&l[i]);
    EXPECT_EQ(log, expected) << "removed " << removed;
  }
}

TEST(Observable, ListenerRemovingItselfAndAddingAnotherDuringARaise) {
  std::vector<const ObsRecorder*> log;
  std::vector<ObsRecorder> l;
  for (int i = 0; i < 3; ++i)
    l.emplace_back(&log, i);
  ObsSubject s;
  s.add(&l[0]);
  s.add(&l[1]);
  // Same thread: the recursive mutex lets it in; the new listener joins from
  // the next raise on.
  l[0].action = [&] {
    s.remove(&l[0]);
    s.add(&l[2]);
  };
  raiseEvent(s, 1, "");
  EXPECT_EQ(log, (std::vector<const ObsRecorder*>{&l[0], &l[1]}));
  log.clear();
  raiseEvent(s, 2, "");
  EXPECT_EQ(log, (std::vector<const ObsRecorder*>{&l[1], &l[2]}));
}

// Raises, adds and removes from several threads at once: each raise sees a
// consistent set and a listener is never called after its remove returned.
TEST(Observable, AddRemoveAndRaiseFromSeveralThreads) {
  struct Counting : ObsListener {
    void onEvent(int, const std::string&) override {
      if (gone.load()) late.fetch_add(1);
      calls.fetch_add(1);
    }
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};
  };
  ObsSubject s;
  Counting stay;
  s.add(&stay);
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Counting>> churn(2);
  for (auto& c : churn)
    c.reset(new Counting);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&s] {
      for (int i = 0; i < kRounds; ++i)
        raiseEvent(s, i, "x");
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&s, &churn, t] {
      Counting* c = churn[t].get();
      for (int i = 0; i < kRounds / 4; ++i) {
        s.add(c);
        s.remove(c);
      }
      c->gone = true;
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(stay.calls.load(), 2 * kRounds);
  for (auto& c : churn)
    EXPECT_EQ(c->late.load(), 0);
}
