// The TEAM thread's single instance and its name, the dispatcher factory
// and its dispatchers onto the GTK main thread (a GLib loop on the test
// thread), and the shared team-client slot.

#include "TeamTestSupport.h"

#include "ChatMixer.h"
#include "Exception/Exception.h"
#include "Team/TeamClient.h"
#include "Team/TeamClientSharedInstance.h"
#include "ThreadDispatcher.h"
#include "support/Wait.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace teamtest;

// The thread's own name, as it is running.
std::string runningThreadName(Team::TeamClientThread* t) {
  return testsupport::onLoop(*t, [] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return std::string(name);
  });
}

TEST(TeamClientThread, NameTakenWhenMadeAndTheSingleInstanceRenewedAfterRelease) {
  drainMain();
  Team::TeamClientThread::release(); // none: nothing happens
  Team::TeamClientThread::release();
  Team::TeamClientThread::setName("");
  Team::TeamClientThread* first = Team::TeamClientThread::instance();
  EXPECT_EQ("", first->name()) << "made before any name";
  EXPECT_EQ(first, Team::TeamClientThread::instance());
  Team::TeamClientThread::release();

  Team::TeamClientThread::setName("TEAM");
  Team::TeamClientThread* t = Team::TeamClientThread::instance();
  EXPECT_EQ("TEAM", t->name());
  EXPECT_EQ("TEAM", Team::TeamClientThread::getName());
  t->start();
  t->wait4Run();
  EXPECT_EQ("TEAM", runningThreadName(t));
  EXPECT_THROW(t->start(), Exception);
  // A new name changes what getName gives, not the running thread.
  Team::TeamClientThread::setName("OTHER");
  EXPECT_EQ("OTHER", Team::TeamClientThread::getName());
  EXPECT_EQ("TEAM", t->name());
  EXPECT_EQ("TEAM", runningThreadName(t));
  t->stop(true);
  Team::TeamClientThread::release();
  // A new one, not started yet, with the name set last.
  Team::TeamClientThread* again = Team::TeamClientThread::instance();
  EXPECT_EQ("OTHER", again->name());
  EXPECT_FALSE(again->isASIOThread());
  again->start();
  again->wait4Run();
  EXPECT_EQ("OTHER", runningThreadName(again));
  again->stop(true);
  Team::TeamClientThread::release();
  Team::TeamClientThread::setName("TEAM");
}

TEST(ThreadDispatcher, EachHolderOwnsItsDispatcherAndTheyOutliveTheFactory) {
  drainMain();
  std::unique_ptr<IThreadDispatcher> a(ThreadDispatcher::instance()->dispatcher());
  std::unique_ptr<IThreadDispatcher> b(ThreadDispatcher::instance()->dispatcher());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(nullptr, dynamic_cast<LinThreadDispatcher*>(a.get()));
  ThreadDispatcher::release();
  ThreadDispatcher::release(); // none: nothing happens
  a.reset();
  int ran = 0;
  b->dispatchCall([&ran] { ++ran; });
  EXPECT_EQ(0, ran) << "never inline";
  drainMain();
  EXPECT_EQ(1, ran);
  // A new factory after the release.
  std::unique_ptr<IThreadDispatcher> c(ThreadDispatcher::instance()->dispatcher());
  EXPECT_NE(nullptr, c.get());
  ThreadDispatcher::release();
}

class ThreadDispatcherFromTeam : public TeamThreadFixture {};

// Calls dispatched in a row from TEAM run on the main thread in posting
// order, one per idle call; what they bound lives in the posted copy.
TEST_F(ThreadDispatcherFromTeam, CallsRunOnTheMainThreadInOrderOnePerIdleCall) {
  std::unique_ptr<IThreadDispatcher> d(ThreadDispatcher::instance()->dispatcher());
  const std::thread::id main = std::this_thread::get_id();
  std::vector<std::string> ran;
  bool offMain = false;
  testsupport::onLoop(*team, [&] {
    for (const char* name : {"a", "b", "c"}) {
      auto text = std::make_shared<std::string>(name);
      d->dispatchCall([&, text] {
        offMain |= std::this_thread::get_id() != main;
        ran.push_back(*text);
      });
    }
  });
  EXPECT_TRUE(ran.empty());
  std::vector<size_t> afterEachCall;
  while (ran.size() < 3 && PostCallbackProcessor::onIdle(&postCallbackProcessor) >= 0) {
    afterEachCall.push_back(ran.size());
    if (afterEachCall.size() > 3) break;
  }
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), ran);
  EXPECT_EQ((std::vector<size_t>{1, 2, 3}), afterEachCall);
  EXPECT_FALSE(offMain);
  drainMain();
  ThreadDispatcher::release();
}

TEST(TeamClientSharedInstance, HoldsWhatWasSetNullAllowed) {
  EXPECT_EQ(nullptr, Team::TeamClientSharedInstance::get());
  Team::TeamClient* some = reinterpret_cast<Team::TeamClient*>(&some);
  Team::TeamClientSharedInstance::set(some);
  EXPECT_EQ(some, Team::TeamClientSharedInstance::get());
  Team::TeamClientSharedInstance::set(nullptr);
  EXPECT_EQ(nullptr, Team::TeamClientSharedInstance::get());
}

} // namespace

namespace {

// Start-up's and shutdown's team-chat steps as the UI main routine takes
// them: the named thread started, the mixer given a dispatcher of its own, a
// client on the thread's loop reaching the main thread, then the thread
// stopped (joined) and released.
TEST(TeamClientThread, StartUpAndShutdownStepsOfTheMainRoutine) {
  drainMain();
  Team::TeamClientThread::release();
  Team::TeamClientThread::setName("TEAM");
  Team::TeamClientThread::instance()->start();
  Team::TeamClientThread::instance()->wait4Run();
  ChatMixer::instance()->setDispatcher(ThreadDispatcher::instance()->dispatcher());
  std::unique_ptr<IThreadDispatcher> own(ThreadDispatcher::instance()->dispatcher());
  Team::TeamClient* client =
      new Team::TeamClient(Team::TeamClientThread::instance()->ioService(), own.get());
  EXPECT_EQ(static_cast<ChatsMixer::AChatsMixer*>(ChatMixer::instance()), client->getMixer());
  client->init("key", false);
  std::string ranOn;
  testsupport::onLoop(*Team::TeamClientThread::instance(), [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    const std::string team(name);
    client->postUICall([&ranOn, team] { ranOn = team + " -> main"; });
  });
  EXPECT_TRUE(pumpUntil([&] { return !ranOn.empty(); }));
  EXPECT_EQ("TEAM -> main", ranOn);
  client->setDispatcher(nullptr);
  delete client;
  ChatMixer::instance()->setDispatcher(nullptr);
  drainMain();
  Team::TeamClientThread::instance()->stop(true);
  Team::TeamClientThread::release();
  ThreadDispatcher::release();
  drainMain();
}

} // namespace
