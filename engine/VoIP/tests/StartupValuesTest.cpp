// Process-wide values the engine units hold before main: the id counters,
// the statistics id seeded with the clock, and the objects the static-object
// manager makes at its init pass and deletes at its release pass. "First"
// means first in a process, and the release pass is for good, so each case
// runs its body in a fresh process of its own: the program is run again for
// that case alone (GoogleTest's re-executing child), whatever ran before it
// in this process and whatever runs after.
#include "Exception/RefObj.h"
#include "MTE/MTEDebugPlugin.h"
#include "MTE/P2P/ICECandidate.h"
#include "MTE/RTPStats.h"
#include "SSE/Streams.h"
#include "Utils/SOM.h"
#include "ViE/RenderStream.h"
#include "WSCDebugPlugin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The process's start in whole seconds since the epoch, from the boot time
// and the process's start in clock ticks after boot.
long long processStartSeconds() {
  std::ifstream stat("/proc/stat");
  std::string word;
  long long btime = 0;
  while (stat >> word)
    if (word == "btime") {
      stat >> btime;
      break;
    }
  std::ifstream self("/proc/self/stat");
  std::string all((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold blanks) start after ')'.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) ticks = std::stoll(field);
  return btime + ticks / sysconf(_SC_CLK_TCK);
}

// Runs body in a fresh process: the program itself, started again for the
// current case only, so no other suite has taken an id or made (or released)
// a static object before it. The child reports each failed check on stderr
// and exits 1; the parent's failed expectation shows that text.
template <typename Body> void inFreshProcess(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string failures;
        body(failures);
        if (!failures.empty()) std::fputs(failures.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Records a failed check in the child's report.
void check(std::string& failures, bool ok, const char* what) {
  if (!ok) failures += std::string("failed: ") + what + "\n";
}
#define CHILD_CHECK(cond) check(failures, (cond), #cond)

} // namespace

TEST(StartupValues, FirstIdsOfTheProcess) {
  inFreshProcess([](std::string& failures) {
    const long long start = processStartSeconds();
    RefObj::Ptr<kvx::MTE::RTPStats> a(new kvx::MTE::RTPStats(1, 0), RefCounting::Adopt);
    RefObj::Ptr<kvx::MTE::RTPStats> b(new kvx::MTE::RTPStats(1, 0), RefCounting::Adopt);
    const long long seed = static_cast<long long>(a->id) - 1;
    // Seeded by the clock before main: within the seconds the loader and the
    // static initialisers of a sanitised build take after the process began.
    if (seed < start - 1 || seed > start + 60 || seed > static_cast<long long>(std::time(nullptr)))
      failures += "first statistics id " + std::to_string(a->id) + " for a process started at " +
                  std::to_string(start) + "\n";
    CHILD_CHECK(a->id + 1 == b->id);

    CHILD_CHECK(1u == kvx::ViE::RenderStream::nextBackFrameID());
    CHILD_CHECK(2u == kvx::ViE::RenderStream::nextBackFrameID());
    kvx::MTE::P2P::ICECandidatePtr c1(new kvx::MTE::P2P::ICECandidate(1, 0x7f000001, 4000),
                                      RefCounting::Adopt);
    kvx::MTE::P2P::ICECandidatePtr c2(new kvx::MTE::P2P::ICECandidate(1, 0x7f000001, 4001),
                                      RefCounting::Adopt);
    CHILD_CHECK(1u == c1->id);
    CHILD_CHECK(2u == c2->id);
  });
}

// The release pass deletes the objects and their handlers for good: in a
// shared process every later user of the codec thread would find none.
TEST(StartupValues, ManagerMakesTheRegisteredObjectsOnceAndDeletesThemAtRelease) {
  inFreshProcess([](std::string& failures) {
    CHILD_CHECK(nullptr == kvx::SSE::KVXCodecThread::s_instance);
    CHILD_CHECK(nullptr == kvx::WSCDebugPlugin::s_instance);
    CHILD_CHECK(nullptr == kvx::MTE::MTEDebugPlugin::s_instance);
    Utils::SOM::instance()->initAll();
    auto* codec = kvx::SSE::KVXCodecThread::s_instance;
    auto* wsc = kvx::WSCDebugPlugin::s_instance;
    auto* mte = kvx::MTE::MTEDebugPlugin::s_instance;
    CHILD_CHECK(nullptr != codec);
    CHILD_CHECK(nullptr != wsc);
    CHILD_CHECK(nullptr != mte);
    Utils::SOM::instance()->initAll(); // a later pass makes nothing again
    CHILD_CHECK(codec == kvx::SSE::KVXCodecThread::s_instance);
    CHILD_CHECK(wsc == kvx::WSCDebugPlugin::s_instance);
    CHILD_CHECK(mte == kvx::MTE::MTEDebugPlugin::s_instance);
    Utils::SOM::instance()->releaseAll();
    CHILD_CHECK(nullptr == kvx::SSE::KVXCodecThread::s_instance);
    CHILD_CHECK(nullptr == kvx::WSCDebugPlugin::s_instance);
    CHILD_CHECK(nullptr == kvx::MTE::MTEDebugPlugin::s_instance);
    Utils::SOM::instance()->initAll(); // their handlers are gone
    CHILD_CHECK(nullptr == kvx::SSE::KVXCodecThread::s_instance);
    CHILD_CHECK(nullptr == kvx::WSCDebugPlugin::s_instance);
  });
}
