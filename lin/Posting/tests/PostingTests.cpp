#include "MainLoopWait.h"
#include "Mootline/PostCallbackProcessor.h"
#include "Mootline/Posting.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Widgets are keys only: any distinct addresses serve.
int widgetStorage[4];
GtkWidget* const w1 = reinterpret_cast<GtkWidget*>(&widgetStorage[1]);
GtkWidget* const w2 = reinterpret_cast<GtkWidget*>(&widgetStorage[2]);
GtkWidget* const w3 = reinterpret_cast<GtkWidget*>(&widgetStorage[3]);

class PostingTest : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    // clear() drops the functions and their sources but leaves the receivers registered, so the
    // widgets are also marked destroyed one by one.
    postCallbackProcessor.clear();
    for (GtkWidget* w : {w1, w2, w3})
      os::mark_wnd_as_destroyed(w);
    // Sources of an earlier test must not leak into this one.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // One turn of the default context; our idle sources are its only sources.
  static bool turn() { return g_main_context_iteration(nullptr, FALSE); }

  // One call of the source function, as one of its sources makes it.
  static void idleCall() { PostCallbackProcessor::onIdle(&postCallbackProcessor); }

  // The returned function points at the fixture and must not outlive it; the reset() in TearDown
  // discards those still queued.
  std::function<void()> record(const std::string& name) {
    return [this, name] { ran.push_back(name); };
  }

  std::vector<std::string> ran;
};

TEST_F(PostingTest, NullWidgetFunctionsRunInPostingOrderOnePerIdleCall) {
  for (const char* name : {"a", "b", "c"})
    EXPECT_TRUE(os::post_to_main_thread(record(name), nullptr));
  EXPECT_TRUE(ran.empty()) << "posting from the main thread never runs inline";
  EXPECT_EQ(3u, postCallbackProcessor.idleSourceCount());
  // Called outside a dispatch there is no current source, so onIdle has none of its own to forget
  // and trims the youngest instead: once "a" has run, two functions wait and the third source is
  // removed.
  idleCall();
  EXPECT_EQ((std::vector<std::string>{"a"}), ran);
  EXPECT_EQ(2u, postCallbackProcessor.idleSourceCount()) << "never more sources than functions";
  idleCall();
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), ran);
  idleCall();
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), ran);
  EXPECT_EQ(0u, postCallbackProcessor.idleSource());
  EXPECT_FALSE(turn()) << "the last call removed the last idle source";
}

// Each turn of the loop runs one function per pending source, at most
// MaxIdleSources, in posting order; a source that finds nothing left to run
// is removed in the same turn.
TEST_F(PostingTest, ATurnRunsAtMostMaxIdleSourcesFunctionsInOrder) {
  constexpr size_t max = PostCallbackProcessor::MaxIdleSources;
  // With four sources, 11 functions run as 4, 4 and 3. The last call of the second turn leaves
  // three waiting and so removes its own source; in the third turn each call removes its own.
  const size_t total = 2 * max + 3;
  std::vector<std::string> posted;
  for (size_t i = 0; i < total; ++i) {
    posted.push_back(std::to_string(i));
    os::post_to_main_thread(record(posted.back()), nullptr);
  }
  EXPECT_EQ(max, postCallbackProcessor.idleSourceCount());
  for (size_t expected : {max, 2 * max, total}) {
    ASSERT_TRUE(turn());
    EXPECT_EQ(std::vector<std::string>(posted.begin(), posted.begin() + expected), ran);
  }
  EXPECT_EQ(0u, postCallbackProcessor.queued());
  EXPECT_EQ(0u, postCallbackProcessor.idleSourceCount());
  EXPECT_FALSE(turn());
}

// Work of a higher priority than idle (input, drawing) that becomes ready
// while functions run waits for at most MaxIdleSources of them, however many
// are queued.
TEST_F(PostingTest, HigherPriorityWorkRunsBetweenTurnsOfPostedFunctions) {
  constexpr size_t max = PostCallbackProcessor::MaxIdleSources;
  std::vector<std::string>* out = &ran;
  os::post_to_main_thread(
      [out] {
        out->push_back("0");
        // GLib has already chosen the sources due in this turn, so the three other posted
        // functions of the turn still run before this one. The next turn finds it ready at a
        // higher priority and leaves the idle sources waiting.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
              static_cast<std::vector<std::string>*>(data)->push_back("input");
              return G_SOURCE_REMOVE;
            },
            out, nullptr);
      },
      nullptr);
  for (size_t i = 1; i < 4 * max; ++i)
    os::post_to_main_thread(record(std::to_string(i)), nullptr);
  while (turn()) {
  }
  ASSERT_EQ(4 * max + 1, ran.size());
  EXPECT_EQ("input", ran[max]) << "after the first turn's functions, before any other";
  // Names after "input" sit one place further on: with a maximum of 4, ran[4] is "input" and
  // ran[5] is "4".
  for (size_t i = 0; i < ran.size(); ++i)
    if (i != max) EXPECT_EQ(std::to_string(i < max ? i : i - 1), ran[i]);
}

// One scenario: what is posted, which windows are then destroyed, and what each later idle call
// must do.
struct DropCase {
  const char* name;
  // Posts as (label, widget index: 0 none, 1..3 widgets).
  std::vector<std::pair<const char*, int>> posts;
  // Widget indexes marked destroyed after all the posts and before the first idle call.
  std::vector<int> marked;
  // What each idle call runs, "" for a call that only drops.
  std::vector<std::string> calls;
};

class PostingDropTest : public PostingTest, public ::testing::WithParamInterface<DropCase> {};

// Index 0 gives the null widget, whose functions belong to no window and are not dropped by a
// mark.
GtkWidget* widgetAt(int i) {
  static GtkWidget* const all[] = {nullptr, w1, w2, w3};
  return all[i];
}

TEST_P(PostingDropTest, DropsFunctionsOfDestroyedWindows) {
  const DropCase& c = GetParam();
  for (const auto& p : c.posts)
    os::post_to_main_thread(record(p.first), widgetAt(p.second));
  for (int m : c.marked)
    os::mark_wnd_as_destroyed(widgetAt(m));
  for (size_t i = 0; i < c.calls.size(); ++i) {
    const size_t before = ran.size();
    // A direct call would work without any source, so a pending one is required first: without it
    // the real loop would not make this call.
    ASSERT_NE(0u, postCallbackProcessor.idleSource()) << "call " << i;
    idleCall();
    if (c.calls[i].empty()) {
      EXPECT_EQ(before, ran.size()) << "call " << i;
    } else {
      ASSERT_EQ(before + 1, ran.size()) << "call " << i;
      EXPECT_EQ(c.calls[i], ran.back()) << "call " << i;
    }
  }
  EXPECT_EQ(0u, postCallbackProcessor.queued());
  EXPECT_EQ(0u, postCallbackProcessor.idleSource());
  EXPECT_FALSE(turn());
}

// The same through the running loop, whatever number of calls a turn makes.
TEST_P(PostingDropTest, DropsFunctionsOfDestroyedWindowsInTheLoop) {
  const DropCase& c = GetParam();
  for (const auto& p : c.posts)
    os::post_to_main_thread(record(p.first), widgetAt(p.second));
  for (int m : c.marked)
    os::mark_wnd_as_destroyed(widgetAt(m));
  std::vector<std::string> expected;
  // A call that only drops leaves no trace in ran, so its empty entry is left out.
  for (const std::string& r : c.calls)
    if (!r.empty()) expected.push_back(r);
  while (turn()) {
  }
  EXPECT_EQ(expected, ran);
  EXPECT_EQ(0u, postCallbackProcessor.queued());
  EXPECT_EQ(0u, postCallbackProcessor.idleSource());
}

// In MarkedWidgetDropsAllItsFunctions the first call drops "a" and runs "b", the second drops "c"
// and runs "d", and the third finds only "e", drops it and runs nothing, hence the closing "".
// Where the last function posted is a live one, as in OneTurnDropsAnyNumberOfStale, the queue is
// empty after it and no such call follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostingDropTest,
    ::testing::Values(
        DropCase{"MixedReceiversKeepOrder",
                 {{"a", 1}, {"b", 0}, {"c", 2}, {"d", 1}},
                 {},
                 {"a", "b", "c", "d"}},
        DropCase{"MarkedWidgetDropsAllItsFunctions",
                 {{"a", 1}, {"b", 0}, {"c", 1}, {"d", 2}, {"e", 1}},
                 {1},
                 {"b", "d", ""}},
        DropCase{
            "OneTurnDropsAnyNumberOfStale", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 0}}, {1}, {"d"}},
        DropCase{"OnlyStaleFunctions", {{"a", 3}, {"b", 3}}, {3}, {""}},
        DropCase{"TwoWindowsMarked", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 2}}, {1, 2}, {"c", ""}}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

// Whether a widget is a receiver is looked up when its function reaches the front, not when it is
// posted or marked. The second post registers w1 again before any call, so "a", queued before the
// mark, runs too.
TEST_F(PostingTest, PostAfterMarkMakesWidgetReceiverAgain) {
  os::post_to_main_thread(record("a"), w1);
  os::mark_wnd_as_destroyed(w1);
  EXPECT_FALSE(postCallbackProcessor.isReceiver(w1));
  os::post_to_main_thread(record("b"), w1);
  EXPECT_TRUE(postCallbackProcessor.isReceiver(w1));
  while (turn()) {
  }
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), ran);
}

TEST_F(PostingTest, PostFromInsideRunsAfterEverythingQueuedBefore) {
  os::post_to_main_thread(
      [this] {
        ran.push_back("a");
        os::post_to_main_thread(record("inner"), nullptr);
      },
      nullptr);
  os::post_to_main_thread(record("b"), nullptr);
  while (turn()) {
  }
  EXPECT_EQ((std::vector<std::string>{"a", "b", "inner"}), ran);
}

// A source counts as pending until its call has ended. The post from inside therefore finds one
// source for one waiting function and adds none, and the call returns G_SOURCE_CONTINUE.
TEST_F(PostingTest, PostFromInsideLastFunctionKeepsTheSameSource) {
  uint64_t during = 0;
  os::post_to_main_thread(
      [&] {
        os::post_to_main_thread(record("again"), nullptr);
        during = postCallbackProcessor.idleSource();
      },
      nullptr);
  const uint64_t source = postCallbackProcessor.idleSource();
  ASSERT_NE(0u, source);
  ASSERT_TRUE(turn());
  EXPECT_EQ(source, during) << "no second idle source";
  EXPECT_EQ(source, postCallbackProcessor.idleSource());
  ASSERT_TRUE(turn());
  EXPECT_EQ((std::vector<std::string>{"again"}), ran);
  EXPECT_EQ(0u, postCallbackProcessor.idleSource());
}

// The second call drops "dropped" and goes on to run "kept", using up two functions at once. The
// third source, already due in the same turn, is then trimmed and GLib skips it.
TEST_F(PostingTest, MarkFromInsidePostedFunctionDropsLaterOnes) {
  os::post_to_main_thread([] { os::mark_wnd_as_destroyed(w2); }, nullptr);
  os::post_to_main_thread(record("dropped"), w2);
  os::post_to_main_thread(record("kept"), nullptr);
  while (turn()) {
  }
  EXPECT_EQ((std::vector<std::string>{"kept"}), ran);
}

TEST_F(PostingTest, ClearDiscardsUnrunAndKeepsReceivers) {
  os::post_to_main_thread(record("a"), w1);
  os::post_to_main_thread(record("b"), nullptr);
  postCallbackProcessor.clear();
  EXPECT_EQ(0u, postCallbackProcessor.queued());
  EXPECT_EQ(0u, postCallbackProcessor.idleSource());
  EXPECT_TRUE(postCallbackProcessor.isReceiver(w1));
  // No source is left in GLib either, not just in the processor's own list.
  EXPECT_FALSE(turn());
  EXPECT_TRUE(ran.empty());
  // Posting goes on working after a clear.
  os::post_to_main_thread(record("c"), w1);
  while (turn()) {
  }
  EXPECT_EQ((std::vector<std::string>{"c"}), ran);
}

TEST_F(PostingTest, ClearInsidePostedFunctionThenPostLosesNothing) {
  os::post_to_main_thread(
      [this] {
        // This removes the calling source as well, so the post after it has to add a new one. The
        // new source is not part of the current turn, which is why "after-clear" is still waiting
        // when that turn ends.
        postCallbackProcessor.clear();
        os::post_to_main_thread(record("after-clear"), nullptr);
      },
      nullptr);
  os::post_to_main_thread(record("cleared"), nullptr);
  ASSERT_TRUE(turn());
  EXPECT_NE(0u, postCallbackProcessor.idleSource());
  while (turn()) {
  }
  EXPECT_EQ((std::vector<std::string>{"after-clear"}), ran);
  EXPECT_EQ(0u, postCallbackProcessor.idleSource());
  os::post_to_main_thread(record("later"), nullptr);
  while (turn()) {
  }
  EXPECT_EQ((std::vector<std::string>{"after-clear", "later"}), ran);
}

TEST_F(PostingTest, ThrowingFunctionDoesNotStopTheQueue) {
  os::post_to_main_thread([] { throw std::runtime_error("boom"); }, nullptr);
  // Calling an empty boost::function throws bad_function_call, so this entry takes the same path
  // through onIdle's handlers as the one before it.
  os::post_to_main_thread(boost::function<void()>(), nullptr);
  os::post_to_main_thread(record("next"), nullptr);
  while (turn()) {
  }
  EXPECT_EQ((std::vector<std::string>{"next"}), ran);
  EXPECT_EQ(0u, postCallbackProcessor.idleSource());
}

// Eight threads post in bursts on a running GMainLoop, so that the queue
// empties and the idle source is reset again and again while posts arrive.
TEST_F(PostingTest, EightPostingThreadsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 4000;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<int> done{0};
  // Last number run for each posting thread; -1 makes 0 the expected first one.
  std::vector<int> lastSeen(kThreads, -1); // main thread only
  std::atomic<int> outOfOrder{0};
  bool timedOut = false;

  // The timeout gets a plain pointer to this pair, which stays alive on the stack until after the
  // timeout has fired or been removed.
  std::pair<GMainLoop*, bool*> guardData(loop, &timedOut);
  const guint guard = g_timeout_add_seconds(
      120,
      [](gpointer data) -> gboolean {
        auto* ctx = static_cast<std::pair<GMainLoop*, bool*>*>(data);
        *ctx->second = true;
        g_main_loop_quit(ctx->first);
        return G_SOURCE_REMOVE;
      },
      &guardData);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        os::post_to_main_thread(
            [&, t, i] {
              // Order is promised only among one thread's posts; those of different threads may
              // interleave in any way.
              if (i != lastSeen[t] + 1) ++outOfOrder;
              lastSeen[t] = i;
              if (++done == kThreads * kPerThread) g_main_loop_quit(loop);
            },
            (i % 3 == 0) ? w3 : nullptr);
        // Each thread yields once in 64 posts, at its own offset: thread 3 at 3, 67, 131 and so
        // on.
        if (i % 64 == t) std::this_thread::yield();
      }
    });
  // Posted functions run only inside this loop, so the quit from the last of them cannot come
  // before the loop starts, although the threads are already posting.
  g_main_loop_run(loop);
  for (auto& t : threads)
    t.join();
  // When the timeout fires it removes itself by its return value, so its id is valid here only if
  // it has not.
  if (!timedOut) g_source_remove(guard);
  g_main_loop_unref(loop);

  EXPECT_FALSE(timedOut) << done.load() << " of " << kThreads * kPerThread << " ran";
  EXPECT_EQ(kThreads * kPerThread, done.load());
  EXPECT_EQ(0, outOfOrder.load());
  while (turn()) {
  }
  EXPECT_EQ(0u, postCallbackProcessor.queued());
  EXPECT_EQ(0u, postCallbackProcessor.idleSource());
}

// The suites' main-loop wait: the loop sleeps until a function posted from
// another thread wakes it, and the wait ends at its limit when nothing comes,
// leaving no source of its own behind.
TEST_F(PostingTest, RunMainLoopUntilWakesForAPostFromAnotherThread) {
  // The thread posts once the loop ran its first turn (this idle source):
  // the loop has nothing else to run and blocks until the post.
  std::promise<void> turned;
  std::future<void> first = turned.get_future();
  g_idle_add(
      [](gpointer p) -> gboolean {
        static_cast<std::promise<void>*>(p)->set_value();
        return G_SOURCE_REMOVE;
      },
      &turned);
  bool posted = false;
  std::thread poster([&] {
    first.wait();
    os::post_to_main_thread([&posted] { posted = true; }, nullptr);
  });
  EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return posted; }));
  poster.join();
}

TEST_F(PostingTest, RunMainLoopUntilEndsAtItsLimit) {
  int asked = 0;
  EXPECT_FALSE(testsupport::runMainLoopUntil(
      [&] {
        ++asked;
        return false;
      },
      std::chrono::milliseconds(20)));
  EXPECT_GE(asked, 2) << "asked before and after the deadline's turn";
  EXPECT_FALSE(turn()) << "the deadline's source went with it";
}

// The wait for what another thread sees: the main loop runs while the wait
// blocks (the wait here needs a function it posts to have run), and the
// wait's own answer comes back, a false one too.
TEST_F(PostingTest, RunMainLoopWhileTurnsTheLoopAndGivesTheWaitsAnswer) {
  for (const bool answer : {true, false}) {
    std::thread::id ranOn;
    EXPECT_EQ(answer, testsupport::runMainLoopWhile([&] {
                std::promise<void> ran;
                std::future<void> done = ran.get_future();
                os::post_to_main_thread(
                    [&] {
                      ranOn = std::this_thread::get_id();
                      ran.set_value();
                    },
                    nullptr);
                return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                       answer;
              }));
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << answer;
    EXPECT_FALSE(turn()) << "nothing of the wait's left on the loop";
  }
}

} // namespace
