// Process-wide values the engine units hold before main: the id counters,
// the statistics id seeded with the clock, and the objects the static-object
// manager makes at its init pass and deletes at its release pass. ctest runs
// this suite in a process of its own, so "first" means first in the process.

#include "Exception/RefObj.h"
#include "MTE/MTEDebugPlugin.h"
#include "MTE/P2P/ICECandidate.h"
#include "MTE/RTPStats.h"
#include "SSE/Streams.h"
#include "Utils/SOM.h"
#include "ViE/RenderStream.h"
#include "WSCDebugPlugin.h"

#include <gtest/gtest.h>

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

// The values below are firsts of the process; a repeated run sees later ones.
bool firstRun(int& runs) { return runs++ == 0; }

} // namespace

TEST(StartupValues, FirstIdsOfTheProcess) {
  static int runs = 0;
  if (!firstRun(runs)) GTEST_SKIP() << "the first ids of a process are taken by its first run";
  const long long start = processStartSeconds();
  RefObj::Ptr<kvx::MTE::RTPStats> a(new kvx::MTE::RTPStats(1, 0), RefCounting::Adopt);
  RefObj::Ptr<kvx::MTE::RTPStats> b(new kvx::MTE::RTPStats(1, 0), RefCounting::Adopt);
  const long long seed = static_cast<long long>(a->id) - 1;
  // Seeded by the clock before main: within the seconds the loader and the
  // static initialisers of a sanitised build take after the process began.
  EXPECT_GE(seed, start - 1);
  EXPECT_LE(seed, start + 60);
  EXPECT_LE(seed, static_cast<long long>(std::time(nullptr)));
  EXPECT_EQ(a->id + 1, b->id);

  EXPECT_EQ(1u, kvx::ViE::RenderStream::nextBackFrameID());
  EXPECT_EQ(2u, kvx::ViE::RenderStream::nextBackFrameID());
  kvx::MTE::P2P::ICECandidatePtr c1(new kvx::MTE::P2P::ICECandidate(1, 0x7f000001, 4000),
                                     RefCounting::Adopt);
  kvx::MTE::P2P::ICECandidatePtr c2(new kvx::MTE::P2P::ICECandidate(1, 0x7f000001, 4001),
                                     RefCounting::Adopt);
  EXPECT_EQ(1u, c1->id);
  EXPECT_EQ(2u, c2->id);
}

// Releases the process's static objects for good (their handlers go with
// them), so it needs a process in which no later suite wants the codec
// thread: its ctest entry is one; the ThreadSanitizer run, whose shards run
// many suites in one process, leaves it out (scripts/tsan).
TEST(StartupValues, ManagerMakesTheRegisteredObjectsOnceAndDeletesThemAtRelease) {
  static int runs = 0;
  if (!firstRun(runs)) GTEST_SKIP() << "the init and release passes run once per process";
  EXPECT_EQ(nullptr, kvx::SSE::KVXCodecThread::s_instance);
  EXPECT_EQ(nullptr, kvx::WSCDebugPlugin::s_instance);
  EXPECT_EQ(nullptr, kvx::MTE::MTEDebugPlugin::s_instance);
  Utils::SOM::instance()->initAll();
  auto* codec = kvx::SSE::KVXCodecThread::s_instance;
  auto* wsc = kvx::WSCDebugPlugin::s_instance;
  auto* mte = kvx::MTE::MTEDebugPlugin::s_instance;
  EXPECT_NE(nullptr, codec);
  EXPECT_NE(nullptr, wsc);
  EXPECT_NE(nullptr, mte);
  Utils::SOM::instance()->initAll();
  EXPECT_EQ(codec, kvx::SSE::KVXCodecThread::s_instance) << "a later pass makes nothing again";
  EXPECT_EQ(wsc, kvx::WSCDebugPlugin::s_instance);
  EXPECT_EQ(mte, kvx::MTE::MTEDebugPlugin::s_instance);
  Utils::SOM::instance()->releaseAll();
  EXPECT_EQ(nullptr, kvx::SSE::KVXCodecThread::s_instance);
  EXPECT_EQ(nullptr, kvx::WSCDebugPlugin::s_instance);
  EXPECT_EQ(nullptr, kvx::MTE::MTEDebugPlugin::s_instance);
  Utils::SOM::instance()->initAll();
  EXPECT_EQ(nullptr, kvx::SSE::KVXCodecThread::s_instance) << "their handlers are gone";
  EXPECT_EQ(nullptr, kvx::WSCDebugPlugin::s_instance);
}
