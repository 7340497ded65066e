/*
 * Exercises the SDK gate, the I/O controller and the thread flag. Each Gate case runs as a lambda
 * in a child process, because one release bars any later start in the same process; it gathers
 * failures in Checks and returns them as text, which decides the child's exit code. Log lines are
 * read through a scoped capture, module callbacks through a vector shared by the test modules, and
 * threads through /proc. The controller and flag cases do not use the gate and run in the test
 * process itself.
 */
#include "InitAPI.h"
#include "GateSupport.h"
#include "ThreadDescriptor.h"

#include "Log/LogCapture.h"

#include "Log/Levels.h"
#include "Utils/SOM.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/barrier.hpp>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using GateTest::Checks;
using tvrq::InitAPI;
using tvrq::InitParameters;
using tvrq::ReleaseAPI;

constexpr unsigned AllLevels = 0xFFFFFFFFu;

std::vector<std::string> texts(LogTest::ScopedCapture& cap) {
  return cap->texts();
}

// Matches whole lines only, so an expected text must include everything logged, down to the
// trailing space after the dash of a nameless module.
bool hasLine(LogTest::ScopedCapture& cap, const std::string& text) {
  const std::vector<std::string> t = texts(cap);
  return std::find(t.begin(), t.end(), text) != t.end();
}

// A module that records, in one shared list, when it is terminated.
class TestModule : public tvrq::SdkModule {
public:
  // The log vector is borrowed and must outlive the module's termination; a null name is allowed
  // and makes a nameless module.
  TestModule(const char* name, std::vector<std::string>* log, std::vector<std::string> libs)
      : m_name(name), m_log(log), m_libs(std::move(libs)) {}
  const char* moduleName() const override { return m_name; }
  void onSdkTerminate() override {
    m_log->push_back(m_name ? m_name : "(null)");
    tvrq::SdkModule::onSdkTerminate();
  }
  void onDeclare(tvrq::ModuleVersion* v) override {
    for (const std::string& lib : m_libs)
      v->addModule(lib.c_str(), Utils::Version(1, 2, 3));
  }

private:
  const char* m_name;
  std::vector<std::string>* m_log;
  std::vector<std::string> m_libs;
};

std::vector<std::string> moduleNames(const tvrq::ModuleVersion& v) {
  std::vector<std::string> out;
  for (const auto& m : v.modules())
    out.push_back(m.first);
  return out;
}

// Threads of this process named `name` (kernel names, /proc/self/task/*/comm).
int threadsNamed(const std::string& name) {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  // -1 tells an unreadable /proc apart from no matching thread.
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string comm;
    // A thread that ended since readdir leaves comm empty, which matches none of the names asked
    // for here.
    std::getline(in, comm);
    if (comm == name) ++n;
  }
  closedir(d);
  return n;
}

// Reading the version creates the SdkApp without starting it, so a later InitAPI must still be
// able to start that same object.
TEST(Gate, VersionBeforeInitListsOnlyTheGateAndInitStillSucceeds) {
  GATE_IN_OWN_PROCESS([] {
    Checks c;
    const tvrq::ModuleVersion v = tvrq::getSDKVersion();
    c.eq(v.name(), std::string("TVRQ_SDK"), "name");
    c.eq(v.majorNumber(), 0, "major");
    c.eq(v.minorNumber(), 7, "minor");
    c.eq(v.buildNumber(), 31u, "build");
    c.eq(v.modules().size(), 1u, "entries");
    if (!v.modules().empty()) {
      c.eq(v.modules()[0].first, std::string("Lib Apigate"), "entry name");
      c.that(v.modules()[0].second == Utils::Version(0, 0, 1), "entry version 0.0.1");
    }
    c.that(!tvrq::Singleton<tvrq::SdkApp>::instance()->isStarted(), "not started by the version");
    c.that(InitAPI(InitParameters()), "InitAPI after getSDKVersion");
    c.that(ReleaseAPI(), "ReleaseAPI");
    return c.failures();
  });
}

// Walks the gate through its states: started, refused while running, released, refused for good.
// The capture is cleared between the steps so that a line found belongs to the calls made since.
TEST(Gate, InitAndReleaseTwiceThenInitIsRefusedForGood) {
  GATE_IN_OWN_PROCESS([] {
    Checks c;
    LogTest::ScopedCapture cap(AllLevels);
    c.that(InitAPI(InitParameters()), "first InitAPI");
    c.that(hasLine(cap, "[TVRQ] SDK API initialization succeeded"), "success line");
    cap->clear();
    c.that(!InitAPI(InitParameters()), "second InitAPI refused");
    // Only the initializing and processor lines (the I/O thread may log
    // lines of its own meanwhile).
    size_t gateLines = 0;
    // The refusal returns before the line "SDK API initialization ...", so the count stays at two.
    // rfind with position 0 tests for a prefix.
    for (const std::string& t : texts(cap))
      gateLines += t.rfind("[TVRQ]", 0) == 0 || t.rfind("[tvrq]", 0) == 0;
    c.eq(gateLines, 2u, "gate lines of a second InitAPI");
    c.that(hasLine(cap, "[TVRQ] Launched on CPU Type: " + tvrq::InstructionSet::CPU_Rep.vendor +
                            " " + tvrq::InstructionSet::CPU_Rep.brand),
           "processor line");
    c.that(hasLine(cap, "[TVRQ] SDK API initializing..."), "initializing line");
    c.that(ReleaseAPI(), "first ReleaseAPI");
    // No module registered: nothing to terminate, nothing logged for it.
    for (const std::string& t : texts(cap))
      c.that(t.rfind("terminate sdk module", 0) != 0, "no module terminated: " + t);
    c.that(hasLine(cap, "[TVRQ] << ReleaseAPI"), "release end line");
    cap->clear();
    // cleanup() deleted the app, so this call finds none and ends with the same warning as a
    // release before InitAPI.
    c.that(!ReleaseAPI(), "second ReleaseAPI refused");
    c.that(hasLine(cap, "[TVRQ] Error: was not initialised yet"), "not initialised line");
    cap->clear();
    // Refused by the release flag before the app is looked up, so no new SdkApp is created.
    c.that(!InitAPI(InitParameters()), "InitAPI after release refused");
    c.that(hasLine(cap, "[TVRQ] Error: SDK API can be initialised once per process execution only"),
           "once per process line");
    return c.failures();
  });
}

TEST(Gate, ReleaseBeforeInitChangesNothing) {
  GATE_IN_OWN_PROCESS([] {
    Checks c;
    LogTest::ScopedCapture cap(AllLevels);
    std::vector<std::string> terminated;
    boost::shared_ptr<TestModule> m(new TestModule("meeting_client", &terminated, {}));
    m->declare();
    // Taken before the refused release, so that the comparison below can tell whether the app was
    // replaced.
    tvrq::SdkApp* app = tvrq::Singleton<tvrq::SdkApp>::instance();
    c.that(!ReleaseAPI(), "ReleaseAPI refused");
    c.that(hasLine(cap, "[TVRQ] Error: was not initialised yet"), "warning");
    c.that(terminated.empty(), "no module told anything");
    c.that(tvrq::Singleton<tvrq::SdkApp>::instance() == app, "SdkApp survives");
    c.that(InitAPI(InitParameters()), "InitAPI still works");
    c.that(ReleaseAPI(), "ReleaseAPI");
    return c.failures();
  });
}

TEST(Gate, ModulesAreTerminatedInRegistrationOrderAndListedOnce) {
  GATE_IN_OWN_PROCESS([] {
    Checks c;
    LogTest::ScopedCapture cap(AllLevels);
    c.that(InitAPI(InitParameters()), "InitAPI");
    std::vector<std::string> terminated;
    std::vector<boost::shared_ptr<TestModule>> held;
    held.emplace_back(new TestModule("screen_capture", &terminated, {}));
    held.emplace_back(new TestModule("meeting_client", &terminated, {"Lib A", "Lib B"}));
    held.emplace_back(new TestModule("webservices", &terminated, {"Lib WebServices", "Lib A"}));
    held.emplace_back(new TestModule(nullptr, &terminated, {}));
    for (auto& m : held)
      m->declare();
    // Lib A is declared by two modules, which makes five declarations with the gate's own but only
    // four distinct names.
    c.eq(moduleNames(tvrq::getSDKVersion()).size(), 4u, "entries");
    const std::vector<std::string> names = moduleNames(tvrq::getSDKVersion());
    const std::vector<std::string> expected = {"Lib Apigate", "Lib A", "Lib B", "Lib WebServices"};
    c.that(names == expected, "entries in declaration order, each once");
    c.that(hasLine(cap, "added sdk module - screen_capture"), "added line");
    // addModule logs a null name as an empty string, so the line ends after the dash and space.
    c.that(hasLine(cap, "added sdk module - "), "added line of a nameless module");
    cap->clear();
    c.that(ReleaseAPI(), "ReleaseAPI");
    // The last module has a null name, recorded as "(null)" by TestModule but logged as empty by
    // releaseModules.
    const std::vector<std::string> order = {"screen_capture", "meeting_client", "webservices",
                                            "(null)"};
    c.that(terminated == order, "terminated in registration order");
    // Filters the capture, since other lines come between the terminate lines, such as those of
    // the default onSdkTerminate.
    std::vector<std::string> lines;
    for (const std::string& t : texts(cap))
      if (t.rfind("terminate sdk module - ", 0) == 0) lines.push_back(t);
    const std::vector<std::string> expectedLines = {
        "terminate sdk module - screen_capture", "terminate sdk module - meeting_client",
        "terminate sdk module - webservices", "terminate sdk module - "};
    c.that(lines == expectedLines, "terminate lines in order");
    c.that(!hasLine(cap, "[TVRQ] Error: was not initialised yet"), "no warning");
    return c.failures();
  });
}

TEST(Gate, DeclareWithoutSharedOwnerRegistersNothing) {
  GATE_IN_OWN_PROCESS([] {
    Checks c;
    std::vector<std::string> terminated;
    // An object on the stack has no shared_ptr owner, so shared_from_this throws inside declare()
    // before addModule is reached.
    TestModule loose("loose", &terminated, {"Lib Loose"});
    bool threw = false;
    try {
      loose.declare();
    } catch (const boost::bad_weak_ptr&) {
      threw = true;
    }
    c.that(threw, "bad_weak_ptr");
    c.eq(tvrq::getSDKVersion().modules().size(), 1u, "entries");
    c.that(InitAPI(InitParameters()), "InitAPI");
    c.that(ReleaseAPI(), "ReleaseAPI");
    c.that(terminated.empty(), "nothing terminated");
    return c.failures();
  });
}

TEST(Gate, RacingThreadsGetOneAppAndStartUpHandlersRunOnce) {
  GATE_IN_OWN_PROCESS([] {
    Checks c;
    static std::atomic<int> handlerRuns(0);
    // Registered before the first instance() call, since the SdkApp constructor runs the handlers
    // through initAll.
    Utils::SOM::instance()->addStaticConstructor([] { ++handlerRuns; }, 100);
    const unsigned n = 8;
    // The barrier releases all eight threads together, so that they reach the first instance()
    // call at about the same time.
    boost::barrier go(n);
    std::vector<tvrq::SdkApp*> seen(n, nullptr);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        go.wait();
        // Each thread writes a slot of its own, and the slots are read after the joins, so no lock
        // is needed.
        seen[i] = tvrq::Singleton<tvrq::SdkApp>::instance();
      });
    for (auto& t : threads)
      t.join();
    for (unsigned i = 1; i < n; ++i)
      c.that(seen[i] == seen[0], "one object for all threads");
    c.eq(handlerRuns.load(), 1, "start-up handler runs");
    return c.failures();
  });
}

TEST(Gate, OwnIOThreadIsNamedAndGoneAfterRelease) {
  GATE_IN_OWN_PROCESS([] {
    Checks c;
    LogTest::ScopedCapture cap(AllLevels);
    c.eq(threadsNamed("TVRQIO"), 0, "TVRQIO before InitAPI");
    c.that(InitAPI(InitParameters()), "InitAPI");
    c.that(hasLine(cap, "[tvrq] Use default io_service"), "default io_service line");
    tvrq::SdkApp* app = tvrq::Singleton<tvrq::SdkApp>::instance();
    c.eq(threadsNamed("TVRQIO"), 1, "TVRQIO threads while started");
    c.that(app->getIOService() != nullptr, "io_context");
    c.that(!app->useCustomIO(), "own io");
    // The flag is set on the I/O thread, not here.
    tvrq::ThreadDescriptor* td = tvrq::Singleton<tvrq::ThreadDescriptor>::instance();
    std::promise<bool> onIO;
    // Queued after the marking task that start() dispatched to the same io_context, so it finds
    // the flag already set.
    boost::asio::post(*app->getIOService(), [&] { onIO.set_value(td->isIOServiceThread()); });
    // get() waits for the posted task, so the answer is in before the app is released.
    c.that(onIO.get_future().get(), "flag on the I/O thread");
    c.that(!td->isIOServiceThread(), "flag on the caller");
    c.that(ReleaseAPI(), "ReleaseAPI");
    c.eq(threadsNamed("TVRQIO"), 0, "TVRQIO after release");
    return c.failures();
  });
}

TEST(Gate, ApplicationIOContextIsUsedAndMarkedWhenItRuns) {
  GATE_IN_OWN_PROCESS([] {
    Checks c;
    LogTest::ScopedCapture cap(AllLevels);
    boost::asio::io_context io;
    const int before = threadsNamed("TVRQIO");
    InitParameters p;
    p.ioService = &io;
    // Nothing runs io yet, so the marking task that InitAPI dispatches only waits in the queue.
    c.that(InitAPI(p), "InitAPI");
    c.that(hasLine(cap, "[tvrq] Use io_service provided by application"), "application line");
    tvrq::SdkApp* app = tvrq::Singleton<tvrq::SdkApp>::instance();
    c.that(app->useCustomIO(), "custom io");
    c.that(app->getIOService() == &io, "the application's io_context");
    c.eq(threadsNamed("TVRQIO"), before, "no own thread");
    tvrq::ThreadDescriptor* td = tvrq::Singleton<tvrq::ThreadDescriptor>::instance();
    bool flagOnRunner = false;
    std::thread runner([&] {
      c.that(!td->isIOServiceThread(), "not marked before the queued task ran");
      // Queued behind the marking task; with one thread running io the two run in order.
      boost::asio::post(io, [&] { flagOnRunner = td->isIOServiceThread(); });
      // Returns by itself once both tasks are done, as no other work is left.
      io.run();
    });
    runner.join();
    c.that(flagOnRunner, "marked once the queued task ran");
    c.that(!td->isIOServiceThread(), "caller not marked");
    c.that(ReleaseAPI(), "ReleaseAPI");
    // The application's io_context is left to the application.
    c.that(app != nullptr && tvrq::Singleton<tvrq::SdkApp>::existing() == nullptr, "app gone");
    bool ranAfter = false;
    // A run() that ended for lack of work leaves the io_context stopped; without restart() the
    // next run() would return at once.
    io.restart();
    boost::asio::post(io, [&] { ranAfter = true; });
    io.run();
    c.that(ranAfter, "application io_context still usable");
    return c.failures();
  });
}

TEST(Gate, InitOnTheApplicationsIOThreadMarksItAtOnce) {
  GATE_IN_OWN_PROCESS([] {
    Checks c;
    boost::asio::io_context io;
    bool markedWhenInitReturned = false;
    // InitAPI runs inside a handler of io here, so its dispatch executes the marking within the
    // call instead of queueing it.
    boost::asio::post(io, [&] {
      InitParameters p;
      p.ioService = &io;
      c.that(InitAPI(p), "InitAPI on the I/O thread");
      markedWhenInitReturned =
          tvrq::Singleton<tvrq::ThreadDescriptor>::instance()->isIOServiceThread();
    });
    io.run();
    c.that(markedWhenInitReturned, "flag set before InitAPI returned");
    c.that(ReleaseAPI(), "ReleaseAPI");
    return c.failures();
  });
}

TEST(ThreadFlag, DemandThrowsOffTheIOThread) {
  tvrq::ThreadDescriptor* td = tvrq::Singleton<tvrq::ThreadDescriptor>::instance();
  // A new thread's flag starts false, whatever the test thread did before.
  std::thread other([td] {
    EXPECT_FALSE(td->isIOServiceThread());
    try {
      td->demandIOServiceThread();
      ADD_FAILURE() << "no exception";
    } catch (const tvrq::InvalidExecutionTheadException& e) {
      EXPECT_STREQ(e.what(), "Routine must be called on io_service running thread.");
    }
    td->setIOServiceThreadFlag(true);
    EXPECT_NO_THROW(td->demandIOServiceThread());
  });
  other.join();
  // The flag of one thread is not another's.
  EXPECT_FALSE(td->isIOServiceThread());
}

TEST(Controller, StartStopRules) {
  tvrq::IOServiceController ctl;
  EXPECT_FALSE(ctl.stop());
  EXPECT_FALSE(ctl.isStarted());
  boost::asio::io_context io;
  // With an application io_context no thread is created; the dispatched marking stays queued and
  // does not run, as nothing calls io.run() here.
  EXPECT_TRUE(ctl.setIOService(&io).start());
  EXPECT_FALSE(ctl.start());
  EXPECT_TRUE(ctl.stop());
  // stop() clears the pointer only when it had a processor of its own; the application's
  // io_context stays set, ready for another start().
  EXPECT_EQ(ctl.getIOService(), &io);
  EXPECT_FALSE(ctl.stop());
}

} // namespace
