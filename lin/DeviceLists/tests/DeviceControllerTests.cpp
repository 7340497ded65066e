// The audio device lists over the recorded meeting session's voice feature,
// and the observers of device changes.

#include "Mootline/Devices.h"
#include "Mootline/Utils/DeviceController.h"
#include "RecordedApp.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using Strings = std::vector<std::string>;

// The controller and the recorded answers are shared by the whole process, so both are reset on
// either side of a test: each test begins with a new controller, empty lists and a session.
class DeviceControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    DeviceController::cleanUp();
    recorded::answers().hasSession = true;
    recorded::setVoiceHook(nullptr);
    recorded::setAudioDevices({});
  }
  void TearDown() override {
    // Drops a hook that a test left in place, such as the throwing one, before a later refresh can
    // run it.
    recorded::setVoiceHook(nullptr);
    recorded::setAudioDevices({});
    recorded::answers().hasSession = true;
    DeviceController::cleanUp();
  }
  // Fetched anew on each call: cleanUp deletes the instance, so a pointer kept across it would
  // dangle.
  DeviceController* controller() { return DeviceController::instance(); }
};

TEST_F(DeviceControllerTest, BeforeAnyRefreshEverythingIsEmpty) {
  EXPECT_TRUE(controller()->GetPlayoutAudioDevices().empty());
  EXPECT_TRUE(controller()->GetRecordAudioDevices().empty());
  EXPECT_EQ(-1, controller()->GetDefaultPlayoutDevice());
  EXPECT_EQ(-1, controller()->GetDefaultRecordDevice());
  EXPECT_EQ(u"", controller()->GetDefaultPlayoutDeviceName());
  EXPECT_EQ(u"", controller()->GetDefaultRecordDeviceName());
}

TEST_F(DeviceControllerTest, ARefreshReadsListsDefaultsAndNames) {
  // The two lists, the default playout and record indexes, and a flag; with the flag false the
  // table in the next test expects empty lists and -1 although there is a session.
  recorded::setAudioDevices({{"Speakers"}, {"Built-in Mic", "USB Mic \xC3\xA9"}, 0, 1, true});
  LogTest::ScopedCapture log(Log::INF);
  os::devices()->RefreshAudioDevices();
  EXPECT_EQ(Strings{"Speakers"}, os::devices()->GetPlayoutAudioDevices());
  EXPECT_EQ((Strings{"Built-in Mic", "USB Mic \xC3\xA9"}), os::devices()->GetRecordAudioDevices());
  EXPECT_EQ(0, os::devices()->GetDefaultPlayoutDevice());
  EXPECT_EQ(1, os::devices()->GetDefaultRecordDevice());
  EXPECT_EQ(u"Speakers", os::devices()->GetDefaultPlayoutDeviceName());
  // The controller keeps UTF-8 and converts on reading: the bytes C3 A9 become the single unit
  // U+00E9.
  EXPECT_EQ(u"USB Mic \u00E9", os::devices()->GetDefaultRecordDeviceName());
  // The captured log is compared whole, so an extra line would fail the test. The line of cleanUp
  // is not in it, as SetUp ran before the capture began.
  EXPECT_EQ((Strings{"defPalyDev: 0, defRecDev: 1",
                     "defPalyDevName: 'Speakers' defRecDevName: 'USB Mic \xC3\xA9'"}),
            log->texts());
}

TEST_F(DeviceControllerTest, ADefaultOutsideTheListClearsItsName) {
  struct Case {
    recorded::AudioDevices devices;
    bool session;
    Strings playout, record;
    int defaultPlayout, defaultRecord;
    const char16_t* playoutName;
    const char16_t* recordName;
  };
  // In the third row the record index 1 is not below the list size 1, so the index is kept as
  // reported while the name becomes empty. The complete rows in between give the next refresh
  // names and indexes that it could wrongly keep.
  const Case cases[] = {
      {{{"A", "B"}, {"M"}, 1, 0, true}, true, {"A", "B"}, {"M"}, 1, 0, u"B", u"M"},
      {{{"A", "B"}, {"M"}, -1, 0, true}, true, {"A", "B"}, {"M"}, -1, 0, u"", u"M"},
      {{{"A", "B"}, {"M"}, 1, 1, true}, true, {"A", "B"}, {"M"}, 1, 1, u"B", u""},
      {{{"A", "B"}, {"M"}, 1, 0, true}, true, {"A", "B"}, {"M"}, 1, 0, u"B", u"M"},
      {{{"A"}, {"M"}, 0, 0, false}, true, {}, {}, -1, -1, u"", u""},
      {{{"A", "B"}, {"M"}, 1, 0, true}, true, {"A", "B"}, {"M"}, 1, 0, u"B", u"M"},
      {{{"A"}, {"M"}, 0, 0, true}, false, {}, {}, -1, -1, u"", u""},
  };
  // In sequence: each refresh starts from what the one before left.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    recorded::setAudioDevices(c.devices);
    recorded::answers().hasSession = c.session;
    controller()->RefreshAudioDevices();
    EXPECT_EQ(c.playout, controller()->GetPlayoutAudioDevices());
    EXPECT_EQ(c.record, controller()->GetRecordAudioDevices());
    EXPECT_EQ(c.defaultPlayout, controller()->GetDefaultPlayoutDevice());
    EXPECT_EQ(c.defaultRecord, controller()->GetDefaultRecordDevice());
    EXPECT_EQ(std::u16string(c.playoutName), controller()->GetDefaultPlayoutDeviceName());
    EXPECT_EQ(std::u16string(c.recordName), controller()->GetDefaultRecordDeviceName());
  }
}

TEST_F(DeviceControllerTest, ASessionThatThrowsStillEndsTheRefresh) {
  recorded::setAudioDevices({{"A"}, {"M"}, 0, 0, true});
  controller()->RefreshAudioDevices();
  // Runs on the worker at its first voice query. DoGetAudioDevices has to catch it there, since an
  // exception that leaves a thread's function ends the process. The lists filled by the first
  // refresh were already cleared before the worker started, so they stay empty.
  recorded::setVoiceHook([] { throw std::runtime_error("engine gone"); });
  LogTest::ScopedCapture log(Log::WRN);
  controller()->RefreshAudioDevices();
  EXPECT_TRUE(controller()->GetPlayoutAudioDevices().empty());
  EXPECT_EQ(u"", controller()->GetDefaultPlayoutDeviceName());
  EXPECT_EQ(Strings{"Audio devices query failed: engine gone"}, log->texts());
}

TEST_F(DeviceControllerTest, RefreshesFromTwoThreadsRunOneAfterTheOther) {
  recorded::setAudioDevices({{"A", "B"}, {"M", "N", "O"}, 1, 2, true});
  // The first refresh's worker starts the second refresh from another
  // thread; that one waits for the lock, so its worker's queries all come
  // after the first worker's.
  std::atomic<int> queries{0};
  std::atomic<bool> started{false};
  std::thread second;
  recorded::clearCalls();
  recorded::setVoiceHook([&] {
    ++queries;
    // The exchange lets only the first query start the thread; the hook also runs for the second
    // refresh, which must not start a third.
    if (!started.exchange(true)) second = std::thread([&] { controller()->RefreshAudioDevices(); });
  });
  controller()->RefreshAudioDevices();
  // The first refresh has joined the worker that assigned this thread object, so it is set and can
  // be joined without a further lock.
  second.join();
  // The hook refers to locals of this test and must not outlive them.
  recorded::setVoiceHook(nullptr);
  const Strings calls = recorded::calls();
  // The queries of one refresh in order; each count is asked once, before its loop, and not again
  // for each index.
  const Strings one = {"voip.playoutCount", "voip.playoutAt 0",    "voip.playoutAt 1",
                       "voip.recordCount",  "voip.recordAt 0",     "voip.recordAt 1",
                       "voip.recordAt 2",   "voip.defaultPlayout", "voip.defaultRecord"};
  Strings expected = {"SdkAPI::session"};
  expected.insert(expected.end(), one.begin(), one.end());
  expected.push_back("SdkAPI::session");
  expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(expected, calls);
  // Nine voice queries per refresh: two counts, two playout names, three record names and two
  // defaults. Fetching the session does not run the hook.
  EXPECT_EQ(18, queries.load());
  EXPECT_EQ((Strings{"M", "N", "O"}), controller()->GetRecordAudioDevices());
}

// Each refresh's worker has ended (its thread-local objects destroyed,
// which happens only as the thread exits) by the time the refresh returns:
// no worker is left running or unjoined, not even the last one.
std::atomic<int> g_workersEnded{0};
struct WorkerEndMark {
  ~WorkerEndMark() { ++g_workersEnded; }
};

TEST_F(DeviceControllerTest, EveryWorkerHasEndedWhenItsRefreshReturns) {
  recorded::setAudioDevices({{"A"}, {"M"}, 0, 0, true});
  g_workersEnded = 0;
  recorded::setVoiceHook([] {
    // Made once per thread, on the first of the worker's queries, so the later queries of the same
    // refresh add no second mark.
    thread_local WorkerEndMark mark;
    (void)mark;
  });
  for (int i = 1; i <= 20; ++i) {
    controller()->RefreshAudioDevices();
    // Checked at once, without a grace period: a worker still on its way out would leave the count
    // at i - 1.
    ASSERT_EQ(i, g_workersEnded.load()) << "refresh " << i;
  }
  recorded::setVoiceHook(nullptr);
}

TEST_F(DeviceControllerTest, ReadersNeverSeeAHalfFilledList) {
  recorded::setAudioDevices({{"A", "B"}, {"M", "N", "O"}, 0, 2, true});
  // Fills the lists before the reader starts, which would otherwise find the empty ones of a new
  // controller.
  controller()->RefreshAudioDevices();
  std::atomic<bool> done{false};
  std::thread refresher([&] {
    for (int i = 0; i < 40; ++i)
      controller()->RefreshAudioDevices();
    done = true;
  });
  size_t reads = 0;
  while (!done) {
    const Strings record = controller()->GetRecordAudioDevices();
    ASSERT_EQ(3u, record.size());
    // List and name are read under separate holds of the lock and may come from different
    // refreshes; they still agree, because each refresh reads the same devices and index 2 is
    // always "O".
    ASSERT_EQ(u"O", controller()->GetDefaultRecordDeviceName());
    ++reads;
  }
  refresher.join();
  EXPECT_GT(reads, 0u);
}

TEST_F(DeviceControllerTest, ObserverCallsAreOnlyLogged) {
  LogTest::ScopedCapture log(Log::INF);
  // Only its address is passed; the controller ignores both arguments, so it needs no value.
  int observer;
  controller()->AddDeviceObserver(&observer, nullptr);
  controller()->RemoveDeviceObserver(&observer, nullptr);
  controller()->RemoveObservers();
  EXPECT_EQ((Strings{"-----AddDeviceObserver", "-----RemoveDeviceObserver"}), log->texts());
  LogTest::ScopedCapture cleanup(Log::INF);
  // Logs its line before it looks for an instance; the second call, from TearDown, then finds none
  // to delete.
  DeviceController::cleanUp();
  EXPECT_EQ(Strings{"DeviceController cleanUp"}, cleanup->texts());
}

// ---- observers of device changes ----

struct Observer : os::Devices::Notifications {
  // Optional, and run after the type is recorded; without it the observer only records.
  std::function<void(Observer*)> onChange;
  std::vector<os::DeviceChangedType> types;
  void OnDevicesChanged(os::DeviceChangedType type) override {
    types.push_back(type);
    if (onChange) onChange(this);
  }
};

// The registry holds plain pointers and outlives the test, so TearDown takes out all four
// observers before they are destroyed; removing one that was not added does nothing.
class DeviceControllerObservers : public ::testing::Test {
protected:
  void TearDown() override {
    for (Observer& o : observers)
      os::devices()->RemoveDeviceObserver(&o, nullptr);
  }
  // An array, so that pointer order, in which the walk goes, is index order.
  Observer observers[4];
};

TEST_F(DeviceControllerObservers, AddedTwiceRemovedOnceLeavesNone) {
  os::devices()->AddDeviceObserver(&observers[0], nullptr);
  os::devices()->AddDeviceObserver(&observers[0], nullptr);
  os::devices()->notifyObservers(0);
  EXPECT_EQ(std::vector<os::DeviceChangedType>{0}, observers[0].types);
  os::devices()->RemoveDeviceObserver(&observers[0], nullptr);
  os::devices()->RemoveDeviceObserver(&observers[1], nullptr); // absent: no effect
  // Another type than before, so that a stray call would show as {0, 3}.
  os::devices()->notifyObservers(3);
  EXPECT_EQ(std::vector<os::DeviceChangedType>{0}, observers[0].types);
}

TEST_F(DeviceControllerObservers, EveryObserverInPointerOrderAndChangesDuringTheWalk) {
  std::vector<int> order;
  for (int i = 0; i < 4; ++i)
    observers[i].onChange = [&order, i](Observer*) { order.push_back(i); };
  // The first removes the third and adds the fourth: this walk calls
  // neither (a removed observer may be gone already); the next walk calls
  // the fourth.
  observers[0].onChange = [&](Observer*) {
    order.push_back(0);
    os::devices()->RemoveDeviceObserver(&observers[2], nullptr);
    os::devices()->AddDeviceObserver(&observers[3], nullptr);
  };
  for (int i : {2, 0, 1})
    os::devices()->AddDeviceObserver(&observers[i], nullptr);
  os::devices()->notifyObservers(0);
  EXPECT_EQ((std::vector<int>{0, 1}), order);
  EXPECT_TRUE(observers[2].types.empty()) << "called after its removal";
  order.clear();
  os::devices()->notifyObservers(0);
  EXPECT_EQ((std::vector<int>{0, 1, 3}), order);
}

TEST_F(DeviceControllerObservers, ARemovalWaitsForTheWalkAndNoCallFollowsIt) {
  std::atomic<bool> removing{false}, removed{false};
  std::thread remover;
  // Called inside the walk, with the mutex held by the monitor thread. The remover is another
  // thread, so the recursive mutex does not let it in, and its removal has to wait until the walk
  // is over.
  observers[0].onChange = [&](Observer*) {
    remover = std::thread([&] {
      removing = true;
      os::devices()->RemoveDeviceObserver(&observers[1], nullptr);
      removed = true;
    });
    // Waits only until the remover is about to call. Waiting for the removal itself would
    // deadlock, as it needs the mutex that this walk holds; hence the bounded loop below.
    while (!removing)
      std::this_thread::yield();
    // Give the removal every chance to overtake the walk.
    for (int i = 0; i < 1000 && !removed; ++i)
      std::this_thread::yield();
  };
  std::atomic<int> callsAfterRemoval{0};
  observers[1].onChange = [&](Observer*) {
    if (removed) ++callsAfterRemoval;
  };
  os::devices()->AddDeviceObserver(&observers[0], nullptr);
  os::devices()->AddDeviceObserver(&observers[1], nullptr);
  std::thread monitor([] { os::devices()->notifyObservers(0); });
  // The monitor comes first: the remover's thread object is assigned during the walk and may be
  // joined only after that.
  monitor.join();
  remover.join();
  EXPECT_TRUE(removed);
  EXPECT_EQ(0, callsAfterRemoval.load());
  EXPECT_EQ(std::vector<os::DeviceChangedType>{0}, observers[1].types) << "called inside the walk";
  // With the callback left in, this walk would start another remover that nothing joins, and
  // destroying a joinable thread object ends the process.
  observers[0].onChange = nullptr;
  os::devices()->notifyObservers(0);
  EXPECT_EQ(1u, observers[1].types.size()) << "no call after the removal";
}

} // namespace
