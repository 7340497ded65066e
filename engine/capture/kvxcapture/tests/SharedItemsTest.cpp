// Shareable items and capture configurations over canned windows.

#include "Fakes.h"

#include "Log/LogCapture.h"

#include "Log/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using fakes::CannedWindow;

namespace {

// Gives each test a fresh fake front end, already refreshed once over three canned windows. Tests
// edit f.items->windows and call refresh() to play windows opening and closing.
class SharedItems : public ::testing::Test {
protected:
  void SetUp() override {
    // Two windows share pid 11 and a path, the third has its own, which makes two groups, two
    // processes and three windows.
    f.items->windows = {{0x100, 11, "editor one", "/usr/bin/edit"},
                        {0x101, 11, "editor two", "/usr/bin/edit"},
                        {0x200, 22, "term", "/usr/bin/term"}};
    f.fe->refresh();
  }
  SILConfig* main() { return f.fe->mainConfig; }
  // Looks in the current tree and gives null for an unlisted handle. Tests carry ids across a
  // refresh and look the item up again, not the pointer.
  SharedItemInfo* window(long w) {
    for (SharedItemInfo* i : f.items->current.windows)
      if (i->window == w) return i;
    return nullptr;
  }
  SharedItemInfo* process(uint32_t pid) {
    for (SharedItemInfo* i : f.items->current.processes)
      if (i->pid == pid) return i;
    return nullptr;
  }
  int32_t state(SILConfig* c, SharedItemInfo* i) { return c->getItemState(i->id); }

  fakes::FrontEnd f;
};

TEST_F(SharedItems, TreeGroupsByPathAndPid) {
  ASSERT_EQ(2u, f.items->current.groups.size());
  ASSERT_EQ(2u, f.items->current.processes.size());
  ASSERT_EQ(3u, f.items->current.windows.size());
  SharedItemInfo* p = process(11);
  // The process takes its name from the last part of the path.
  EXPECT_EQ("edit", p->name);
  EXPECT_EQ(2u, p->children.size());
  EXPECT_EQ(SharedItemInfo::PGROUP, p->parent->type);
  EXPECT_EQ(p, window(0x101)->parent);
  EXPECT_EQ("editor two", window(0x101)->name);
}

TEST_F(SharedItems, RefreshingTwiceWithTheSameWindowsKeepsIdsAndStates) {
  const uint32_t w = window(0x100)->id, p = process(11)->id, g = process(11)->parent->id;
  // One of the two windows of pid 11 goes unshared, so the process and the group above it must
  // both read as partly shared, before and after the refreshes.
  main()->selectItem(w, false);
  f.fe->refresh();
  f.fe->refresh();
  EXPECT_EQ(w, window(0x100)->id);
  EXPECT_EQ(p, process(11)->id);
  EXPECT_EQ(g, process(11)->parent->id);
  EXPECT_EQ(SharedItemCfg::NOT_SHARED, state(main(), window(0x100)));
  EXPECT_EQ(SharedItemCfg::PARTLY, state(main(), process(11)));
  EXPECT_EQ(SharedItemCfg::PARTLY, state(main(), process(11)->parent));
}

TEST_F(SharedItems, AClosedWindowLosesItsStateInEveryConfigurationAndANewOneGetsANewId) {
  SILConfig* other = f.fe->createNewConfig();
  const uint32_t gone = window(0x200)->id;
  main()->selectItem(gone, false);
  other->selectItem(gone, false);
  // The replacement belongs to the same pid 22, so only the window is new, not its process.
  f.items->windows.pop_back();
  f.items->windows.push_back({0x201, 22, "term 2", "/usr/bin/term"});
  f.fe->refresh();
  EXPECT_EQ(nullptr, f.items->findById(gone));
  {
    // itemStates is read directly because getItemState answers for an unknown id with the default
    // and could not show that the entry is gone. That direct read needs the front end's lock.
    Utils::LockGuard<Utils::Mutex> lock(f.fe->frontLock);
    main()->assertLockHeld();
    other->assertLockHeld();
    EXPECT_EQ(0u, main()->itemStates.count(gone));
    EXPECT_EQ(0u, other->itemStates.count(gone));
  }
  EXPECT_NE(gone, window(0x201)->id);
  other->release();
}

TEST_F(SharedItems, ARestartedProcessGetsANewIdButKeepsItsGroup) {
  const uint32_t p = process(22)->id, g = process(22)->parent->id;
  // Same window handle and path but another pid: the process is a new item, while the group is
  // matched by its path.
  f.items->windows[2].pid = 23;
  f.fe->refresh();
  EXPECT_NE(p, process(23)->id);
  EXPECT_EQ(g, process(23)->parent->id);
}

TEST_F(SharedItems, NewWindowsFollowAWhollySharedOrUnsharedProcessElseTheDefault) {
  // In the last row the process is first wholly shared and then loses window 0x100. It is then
  // neither shared nor unshared, so the new window takes the default.
  const struct {
    bool unselectFirst; // process goes partly shared
    bool selectProcess;
    int32_t want;
  } cases[] = {{false, false, SharedItemCfg::NOT_SHARED},
               {false, true, SharedItemCfg::SHARED},
               {true, false, SharedItemCfg::SHARED}}; // partly: shareNew (true)
  long next = 0x300;
  for (const auto& c : cases) {
    main()->selectItem(process(11)->id, c.selectProcess);
    if (c.unselectFirst) {
      main()->selectItem(process(11)->id, true);
      main()->selectItem(window(0x100)->id, false);
    }
    // Windows pile up over the cases, so each needs its own handle. Selecting the process at the
    // top of the loop resets those left by earlier cases.
    f.items->windows.push_back({next, 11, "new", "/usr/bin/edit"});
    f.fe->refresh();
    EXPECT_EQ(c.want, state(main(), window(next))) << next;
    ++next;
  }
}

TEST_F(SharedItems, SelectingBothWindowsOfATwoWindowProcessWalksPartlyToShared) {
  // Unsharing the process reaches down to both windows and up to its group, which has no other
  // process. The selections that follow then climb back one window at a time.
  main()->selectItem(process(11)->id, false);
  EXPECT_EQ(SharedItemCfg::NOT_SHARED, state(main(), process(11)->parent));
  main()->selectItem(window(0x100)->id, true);
  EXPECT_EQ(SharedItemCfg::PARTLY, state(main(), process(11)));
  EXPECT_EQ(SharedItemCfg::PARTLY, state(main(), process(11)->parent));
  main()->selectItem(window(0x101)->id, true);
  EXPECT_EQ(SharedItemCfg::SHARED, state(main(), process(11)));
  EXPECT_EQ(SharedItemCfg::SHARED, state(main(), process(11)->parent));
  // A group selection reaches every process and window under it.
  main()->selectItem(process(11)->parent->id, false);
  EXPECT_EQ(SharedItemCfg::NOT_SHARED, state(main(), window(0x101)));
}

TEST_F(SharedItems, UnknownIdsFollowShareNewAndSaySo) {
  LogTest::ScopedCapture log(Log::PNC);
  for (bool shareNew : {true, false}) {
    main()->shareNew = shareNew;
    // A different id for each setting keeps the two messages apart in the log.
    const uint32_t id = shareNew ? 998 : 999;
    EXPECT_EQ(shareNew ? SharedItemCfg::SHARED : SharedItemCfg::NOT_SHARED,
              main()->getItemState(id));
    // The id is asked for a second time here, yet its message is expected exactly once below.
    EXPECT_EQ(shareNew, main()->isItemSelected(id));
  }
  main()->selectItem(999, true);
  const std::vector<std::string> texts = log->texts();
  EXPECT_EQ(
      1, std::count(texts.begin(), texts.end(), "SILConfig::getItemState(998) - item not found"));
  EXPECT_EQ(
      1, std::count(texts.begin(), texts.end(), "SILConfig::getItemState(999) - item not found"));
  EXPECT_EQ(
      1, std::count(texts.begin(), texts.end(), "SILConfig::setState(999, 1) - item not found!"));
}

TEST_F(SharedItems, SelectMonitorFixesAnIndexBeyondTheList) {
  // The left edges 0 and 100 and the right edges 100 and 300 tell the two monitors apart in the
  // checks below.
  f.monitors->next = {fakes::monitor(0, 0, 0, 100, 100), fakes::monitor(1, 100, 0, 300, 200)};
  // Copies activeMonitor under the configuration's lock, so the checks work on a value and hold no
  // lock.
  auto active = [&] {
    Utils::LockGuard<Utils::Mutex> lock(*main()->lock);
    return main()->activeMonitor;
  };
  EXPECT_EQ(1, main()->selectMonitor(1));
  EXPECT_EQ(100, active().left);
  EXPECT_EQ(100, f.fe->area().left);
  // Index 5 is past the end of a two-entry list and falls back to 0, which is also what
  // selectedMonitorIdx reports afterwards.
  EXPECT_EQ(0, main()->selectMonitor(5));
  EXPECT_EQ(0, active().left);
  EXPECT_EQ(0, main()->selectedMonitorIdx());
  // An empty list keeps the previous monitor.
  f.monitors->next.clear();
  main()->selectMonitor(1);
  {
    // il_fixSelectedMonitor is called with the configuration's lock already held. With no monitors
    // to choose from it returns false.
    Utils::LockGuard<Utils::Mutex> lock(*main()->lock);
    EXPECT_FALSE(main()->il_fixSelectedMonitor());
  }
  // The right edge 100 belongs to the first monitor, chosen by the fallback above; the second
  // would give 300.
  EXPECT_EQ(100, active().right);
}

TEST_F(SharedItems, LoadFromCopiesStatesByIdIndependently) {
  SILConfig* copy = f.fe->createNewConfig();
  main()->selectItem(window(0x200)->id, false);
  main()->shareDesktop = false;
  copy->il_loadFrom(*main());
  EXPECT_FALSE(copy->shareDesktop);
  EXPECT_EQ(SharedItemCfg::NOT_SHARED, state(copy, window(0x200)));
  // Changing the copy after loading shows that it has states of its own and does not share the map
  // with main.
  copy->selectItem(window(0x200)->id, true);
  EXPECT_EQ(SharedItemCfg::NOT_SHARED, state(main(), window(0x200)));
  EXPECT_EQ(SharedItemCfg::SHARED, state(copy, window(0x200)));
  copy->release();
}

TEST_F(SharedItems, APopUpOfAProcessThatGetsAWindowIsDroppedOthersAreOffered) {
  // Pid 55 has a pop-up and an ordinary window, so its pop-up is dropped. Pid 66 has nothing but
  // its pop-up, which is therefore offered and accepted.
  f.items->windows = {{0x500, 55, "menu", "/usr/bin/menu", true},
                      {0x501, 55, "main", "/usr/bin/menu"},
                      {0x600, 66, "splash", "/usr/bin/splash", true}};
  f.fe->refresh();
  EXPECT_EQ(std::vector<std::string>{"splash"}, f.items->accepted);
  // No pop-up may stay queued once the refresh has decided on it.
  EXPECT_TRUE(f.items->popups.empty());
}

TEST_F(SharedItems, NewConfigurationHoldsTheFrontEndUntilReleased) {
  const int32_t refs = f.fe->refCount();
  SILConfig* c = f.fe->createNewConfig();
  // The count includes main, hence two. The new configuration adds one reference to the front end
  // and gives it back when released.
  EXPECT_EQ(2u, f.fe->configCount());
  EXPECT_EQ(refs + 1, f.fe->refCount());
  c->release();
  EXPECT_EQ(1u, f.fe->configCount());
  EXPECT_EQ(refs, f.fe->refCount());
}

TEST_F(SharedItems, NewWindowOfAKnownPidFollowsItsProcess) {
  // Without inherit the process's state is ignored and shareNew decides. With it, a wholly shared
  // or unshared process wins, and shareNew decides only for a partly shared or unknown one.
  const struct {
    bool inherit;
    int32_t processState; // 0: no such process
    bool shareNew;
    bool want;
  } cases[] = {{false, SharedItemCfg::NOT_SHARED, true, true},
               {true, SharedItemCfg::NOT_SHARED, true, false},
               {true, SharedItemCfg::SHARED, false, true},
               {true, SharedItemCfg::PARTLY, false, false},
               {true, 0, true, true},
               {true, 0, false, false}};
  for (const auto& c : cases) {
    f.items->inheritProcessState = c.inherit;
    main()->shareNew = c.shareNew;
    // 77 belongs to no canned window, so it stands for a pid without a process item.
    uint32_t pid = c.processState ? 11 : 77;
    // Sets the process's state directly, so PARTLY needs no mixture of window selections. It runs
    // before the lock below is taken.
    if (c.processState) main()->setItemState(process(11)->id, c.processState);
    Utils::LockGuard<Utils::Mutex> lock(*main()->lock);
    EXPECT_EQ(c.want, main()->isNewWindowSelected4PID(pid))
        << c.inherit << " " << c.processState << " " << c.shareNew;
  }
}

TEST_F(SharedItems, OurAppSelectionGoesToOurProcess) {
  // s_ourPID is static, not part of the fixture. 22 is the process that owns window 0x200.
  SharedItemsList::s_ourPID = 22;
  main()->setOurAppSelected(false);
  EXPECT_FALSE(main()->isOurAppSelected());
  EXPECT_EQ(SharedItemCfg::NOT_SHARED, state(main(), window(0x200)));
  SharedItemsList::s_ourPID = 999;
  // Capturing starts only now, so the log holds just the message for the pid without a process.
  LogTest::ScopedCapture log(Log::PNC);
  main()->setOurAppSelected(false);
  EXPECT_EQ(std::vector<std::string>{"Ignore setOurAppSelected - process not found"}, log->texts());
  EXPECT_EQ(main()->shareNew.load(), main()->isOurAppSelected());
}

// The application's thread selects and reads while the capture side
// refreshes: both go through the front end's lock.
TEST_F(SharedItems, SelectionFromAnotherThreadDuringRefreshes) {
  std::atomic<bool> done{false};
  // The id is fetched before the thread starts, so the second thread never walks the tree that
  // refresh() rebuilds.
  const uint32_t id = window(0x100)->id;
  std::thread ui([&] {
    for (int i = 0; !done; ++i) {
      // The periods of 2 and 3 make the selection and the two flags change in varying combinations
      // between refreshes.
      main()->selectItem(id, i % 2 == 0);
      main()->getItemState(id);
      main()->shareNew = i % 3 != 0;
      main()->shareDesktop = i % 2 != 0;
    }
  });
  for (int i = 0; i < 300; ++i)
    f.fe->refresh();
  done = true;
  // Joined before the tree is read again; the window must have kept its id through all 300
  // refreshes.
  ui.join();
  EXPECT_EQ(id, window(0x100)->id);
}

} // namespace
