/*
 * Drives a manager that owns handlers and runs them in two phases. Initialisation goes through the
 * pending handlers from low to high priority and moves them to a release list; release goes from
 * high to low and deletes each handler. Handlers of equal priority keep their order in both
 * phases. Most cases register recorders that write to a shared log, then compare the log's entries
 * for one phase with the expected order. The later cases cover function and singleton handlers,
 * exceptions, and destruction without release.
 */
#include "Utils/SOM.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Utils::SOM;

namespace {

// Records "init:<name>", "release:<name>" and "delete:<name>".
struct SomRecorder : SOM::Handler {
  SomRecorder(std::vector<std::string>& log, std::string name, unsigned initPriority,
              unsigned releasePriority)
      : Handler(initPriority, releasePriority), log(log), name(std::move(name)) {}
  ~SomRecorder() override { log.push_back("delete:" + name); }
  void iniObject() override { log.push_back("init:" + name); }
  void releaseObject() override { log.push_back("release:" + name); }
  std::vector<std::string>& log;
  std::string name;
};

// Picks the entries of one phase and strips the prefix, keeping their order: with kind "init:",
// the entry "init:b5" becomes "b5" and "release:b5" is skipped.
std::vector<std::string> filtered(const std::vector<std::string>& log, const std::string& kind) {
  std::vector<std::string> out;
  for (const std::string& s : log)
    if (s.compare(0, kind.size(), kind) == 0) out.push_back(s.substr(kind.size()));
  return out;
}

// Counts its live instances, so a test can tell a real deletion from a pointer that was merely
// reset.
struct Singleton {
  Singleton() { ++alive; }
  ~Singleton() { --alive; }
  static int alive;
};
int Singleton::alive = 0;

} // namespace

TEST(SOMTest, InitialisesByPriorityKeepingRegistrationOrder) {
  std::vector<std::string> log;
  SOM som;
  som.addInitHandler(new SomRecorder(log, "a10", 10, 10));
  som.addInitHandler(new SomRecorder(log, "b5", 5, 5));
  som.addInitHandler(new SomRecorder(log, "c10", 10, 10));
  som.initAll();
  EXPECT_EQ((std::vector<std::string>{"b5", "a10", "c10"}), filtered(log, "init:"));
  // Initialised handlers have left the pending list and now wait in the release list.
  EXPECT_TRUE(som.initList().empty());
  EXPECT_EQ(3u, som.releaseList().size());
}

TEST(SOMTest, ReleasesHigherPrioritiesFirstAndEqualOnesInInitOrder) {
  struct Case {
    std::vector<std::pair<std::string, unsigned>> handlers; // name, priority (init = release)
    std::vector<std::string> initOrder;
    std::vector<std::string> releaseOrder;
  };
  // The last row uses the smallest and largest unsigned priorities, which a comparison by signed
  // value or by subtraction would put in the wrong order.
  const Case cases[] = {
      {{{"a10", 10}, {"b5", 5}, {"c10", 10}}, {"b5", "a10", "c10"}, {"a10", "c10", "b5"}},
      {{{"p25", 25}, {"s99", 99}, {"q5", 5}, {"r75", 75}},
       {"q5", "p25", "r75", "s99"},
       {"s99", "r75", "p25", "q5"}},
      {{{"x", 1}, {"y", 1}, {"z", 1}}, {"x", "y", "z"}, {"x", "y", "z"}},
      {{{"big", 0xFFFFFFFFu}, {"zero", 0}}, {"zero", "big"}, {"big", "zero"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    {
      // The manager is destroyed before the log is compared, so a second deletion by its
      // destructor would appear as an extra "delete:" entry.
      SOM som;
      for (const auto& h : c.handlers)
        som.addInitHandler(new SomRecorder(log, h.first, h.second, h.second));
      som.initAll();
      som.releaseAll();
      EXPECT_TRUE(som.releaseList().empty());
    }
    EXPECT_EQ(c.initOrder, filtered(log, "init:"));
    EXPECT_EQ(c.releaseOrder, filtered(log, "release:"));
    // Each handler is deleted right after its release, and only once.
    EXPECT_EQ(c.releaseOrder, filtered(log, "delete:"));
  }
}

TEST(SOMTest, DifferentInitAndReleasePriorities) {
  std::vector<std::string> log;
  SOM som;
  som.addInitHandler(new SomRecorder(log, "early-last", 1, 1));
  // Initialised last because 50 is the highest init priority, and released first because 90 is the
  // highest release priority.
  som.addInitHandler(new SomRecorder(log, "late-first", 50, 90));
  som.addInitHandler(new SomRecorder(log, "mid", 20, 20));
  som.initAll();
  som.releaseAll();
  EXPECT_EQ((std::vector<std::string>{"early-last", "mid", "late-first"}), filtered(log, "init:"));
  EXPECT_EQ((std::vector<std::string>{"late-first", "mid", "early-last"}),
            filtered(log, "release:"));
}

TEST(SOMTest, LaterInitAllInitialisesOnlyNewHandlers) {
  std::vector<std::string> log;
  SOM som;
  som.addInitHandler(new SomRecorder(log, "first", 10, 10));
  som.initAll();
  som.addInitHandler(new SomRecorder(log, "second", 10, 10));
  som.addInitHandler(new SomRecorder(log, "zeroth", 1, 1));
  som.initAll();
  // The second run sorts just the two new handlers: "zeroth" with 1 goes before "second" with 10,
  // and "first" is not initialised again.
  EXPECT_EQ((std::vector<std::string>{"first", "zeroth", "second"}), filtered(log, "init:"));
  som.releaseAll();
  // Equal release priorities go in the order they were initialised.
  EXPECT_EQ((std::vector<std::string>{"first", "second", "zeroth"}), filtered(log, "release:"));
}

TEST(SOMTest, StaticConstructorsAndFunctionHandlers) {
  std::vector<std::string> log;
  SOM som;
  // Static constructors are sorted together with the handlers by priority, but have no release
  // step: after releaseAll the log holds nothing but "release5".
  EXPECT_TRUE(som.addStaticConstructor([&] { log.push_back("ctor7"); }, 7));
  EXPECT_TRUE(som.addStaticConstructor([&] { log.push_back("ctor3"); }, 3));
  som.addInitHandler(new Utils::FunctionSOMHandler([&] { log.push_back("init5"); },
                                                   [&] { log.push_back("release5"); }, 5, 5));
  som.addInitHandler(new Utils::FunctionSOMHandler({}, {}, 4, 4)); // empty functions are skipped
  som.initAll();
  EXPECT_EQ((std::vector<std::string>{"ctor3", "init5", "ctor7"}), log);
  log.clear();
  som.releaseAll();
  EXPECT_EQ((std::vector<std::string>{"release5"}), log);
}

TEST(SOMTest, StdHandlerOwnsTheSingleton) {
  static Singleton* slot = nullptr;
  {
    SOM som;
    // The handler gets the address of the pointer, fills it during initialisation and sets it back
    // to null on release.
    som.addInitHandler(new Utils::StdSOMHandler<Singleton>(&slot, 25, 25));
    EXPECT_EQ(nullptr, slot);
    som.initAll();
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(1, Singleton::alive);
    som.releaseAll();
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(0, Singleton::alive);
  }
  EXPECT_EQ(0, Singleton::alive);
}

TEST(SOMTest, ThrowingInitLeavesTheRestForLater) {
  struct Throwing : SOM::Handler {
    Throwing() : Handler(5, 5) {}
    void iniObject() override { throw std::runtime_error("boom"); }
    void releaseObject() override {}
  };
  std::vector<std::string> log;
  {
    SOM som;
    som.addInitHandler(new SomRecorder(log, "before", 1, 1));
    som.addInitHandler(new Throwing());
    som.addInitHandler(new SomRecorder(log, "after", 9, 9));
    EXPECT_THROW(som.initAll(), std::runtime_error);
    // "before" is done and the throwing handler has left the pending list too, so only "after"
    // remains. The next initAll therefore neither throws nor repeats anything.
    EXPECT_EQ(1u, som.initList().size());
    som.initAll();
    som.releaseAll();
  }
  EXPECT_EQ((std::vector<std::string>{"before", "after"}), filtered(log, "init:"));
  EXPECT_EQ((std::vector<std::string>{"after", "before"}), filtered(log, "release:"));
}

TEST(SOMTest, ReleaseGoesOnAfterAThrowingHandler) {
  struct Throwing : SOM::Handler {
    Throwing() : Handler(5, 5) {}
    void iniObject() override {}
    void releaseObject() override { throw std::runtime_error("boom"); }
  };
  std::vector<std::string> log;
  SOM som;
  som.addInitHandler(new SomRecorder(log, "low", 1, 1));
  som.addInitHandler(new Throwing());
  som.addInitHandler(new SomRecorder(log, "high", 9, 9));
  som.initAll();
  // The order is 9, 5, 1, so the exception comes in the middle: it must neither reach the caller
  // nor keep "low" from being released.
  EXPECT_NO_THROW(som.releaseAll());
  EXPECT_EQ((std::vector<std::string>{"high", "low"}), filtered(log, "release:"));
  EXPECT_TRUE(som.releaseList().empty());
}

TEST(SOMTest, DestructorDeletesHandlersWithoutReleasing) {
  std::vector<std::string> log;
  {
    SOM som;
    som.addInitHandler(new SomRecorder(log, "inited", 1, 1));
    som.initAll();
    // Added after initAll and so still pending, while "inited" is in the release list: the
    // destructor has to delete the handlers of both lists.
    som.addInitHandler(new SomRecorder(log, "pending", 1, 1));
  }
  EXPECT_TRUE(filtered(log, "release:").empty());
  EXPECT_EQ(2u, filtered(log, "delete:").size());
}

TEST(SOMTest, ProcessManagerStartsWithItsSelfHandler) {
  // This is the process-wide instance, which other tests may have used already, so its list can't
  // be assumed to be in its initial state.
  SOM* som = SOM::instance();
  ASSERT_NE(nullptr, som);
  EXPECT_EQ(som, SOM::instance());
  // Priority 0, registered at creation: nothing can be ahead of it unless
  // the process already initialised its handlers.
  if (!som->initList().empty()) {
    const SOM::Handler* first = som->initList().front();
    EXPECT_NE(nullptr, dynamic_cast<const Utils::SOMSelfHandler*>(first));
    EXPECT_EQ(0u, first->initPriority());
    EXPECT_EQ(0u, first->releasePriority());
  }
}
