// The background-effect client: the exchange area's layout, a connection
// that fails with error 4 without opening anything, effects and background
// paths without an area, the idle rule on an injected clock, and the
// process-wide client with its one worker.

#include "ipc/client/client.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

using Client = ipc::AClient<webrtc::VideoFrameBuffer>;

class Lines {
public:
  Lines() : m_h(new LogTest::CaptureHandler(0xFFFFFFFFu)) {
    Log::Logger::instance()->addHandler(m_h);
  }
  ~Lines() {
    Log::Logger::instance()->removeHandler(m_h);
    delete m_h;
  }
  size_t count(const std::string& text) {
    size_t n = 0;
    for (const std::string& l : m_h->texts())
      n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> texts() { return m_h->texts(); }

private:
  LogTest::CaptureHandler* m_h;
};

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      out.insert(e->d_name);
    ::closedir(d);
  }
  return out;
}

size_t threads() {
  return entries("/proc/self/task").size();
}

// Shared-memory mappings of this process.
size_t sharedMappings() {
  std::ifstream maps("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(maps, line);)
    n += line.find("/dev/shm/") != std::string::npos || line.find("ipc.") != std::string::npos;
  return n;
}

int64_t g_nowNs = 0;
int64_t testClock() {
  return g_nowNs;
}

TEST(BgsepClientLayout, SizesAndOffsets) {
  EXPECT_EQ(6221080u, sizeof(ipc::ExchangeBuffer));
  EXPECT_EQ(3110400u, sizeof(ipc::I420FullHD));
  Lines log;
  ipc::dump_shm_layout();
  const char* lines[] = {
      "shm buffer size = 6221080",           "result_filled offset = 0, size = 1",
      "frame_filled offset = 1, size = 1",   "effect offset = 11, size = 4",
      "original_width offset = 2, size = 4", "original_height offset = 6, size = 4",
      "frame offset = 272, size = 3110400",  "result offset = 3110680, size = 3110400",
      "bg_path offset = 15, size = 256"};
  std::vector<std::string> got;
  for (const std::string& t : log.texts())
    for (const char* l : lines)
      if (t == l) got.push_back(t);
  EXPECT_EQ(std::vector<std::string>(std::begin(lines), std::end(lines)), got);
  EXPECT_STREQ("ipc.version", ipc::IPC_VERSION);
  EXPECT_STREQ("ipc.exchange", ipc::SHARED_DATA);
}

TEST(BgsepClientLayout, BackgroundPaths) {
  std::unique_ptr<ipc::ExchangeBuffer> area(new ipc::ExchangeBuffer());
  Lines log;
  const std::string p255(255, 'p'), p256(256, 'q');
  EXPECT_TRUE(area->setBackgroundPath(p255.c_str()));
  EXPECT_EQ(p255, std::string(area->bg_path));
  EXPECT_FALSE(area->setBackgroundPath(p256.c_str()));
  EXPECT_EQ('\0', area->bg_path[0]);
  EXPECT_EQ(1u, log.count("[ipc][client] url length exceeds 255 symbol constraint"));
  EXPECT_TRUE(area->setBackgroundPath("/bg/a.png"));
  EXPECT_FALSE(area->setBackgroundPath(nullptr));
  EXPECT_EQ('\0', area->bg_path[0]);
  EXPECT_EQ(1u, log.count("[ipc][client] invalid background url"));
  // Neighbours untouched (packed fields are read into locals first).
  const unsigned param = area->effect_param, effect = area->effect;
  EXPECT_EQ(0u, param);
  EXPECT_EQ(0u, effect);
}

TEST(BgsepClient, ConnectFailsWithErrorFourAndOpensNothing) {
  Lines log;
  Client c("endpoint-a");
  const auto shmBefore = entries("/dev/shm");
  const size_t mappings = sharedMappings();
  EXPECT_FALSE(c.connect());
  EXPECT_FALSE(c.connected());
  EXPECT_EQ(4u, c.lastError());
  EXPECT_EQ(nullptr, c.area());
  EXPECT_FALSE(c.endpoint().handle);
  EXPECT_EQ(shmBefore, entries("/dev/shm"));
  EXPECT_EQ(mappings, sharedMappings());
  EXPECT_EQ(1u, log.count("[ipc][client] video effects disabled"));
  EXPECT_EQ("endpoint-a", c.endpoint().name);
  EXPECT_EQ(0, c.endpoint().version.majorNumber());
  EXPECT_EQ(5, c.endpoint().version.minorNumber());
  EXPECT_EQ(0u, c.endpoint().version.buildNumber());
  c.disconnect();
  EXPECT_EQ(0u, c.lastError());
  EXPECT_FALSE(c.connected());
}

TEST(BgsepClient, EffectWithoutAreaAndFrames) {
  Client c("endpoint-b");
  EXPECT_FALSE(c.hasEffect());
  c.setEffect(3, "/tmp/bg.png", 7);
  EXPECT_TRUE(c.hasEffect());
  EXPECT_EQ(3u, c.effect());
  EXPECT_EQ(nullptr, c.area());
  EXPECT_EQ(0u, c.lastError());
  const uint8_t frame[16] = {};
  EXPECT_FALSE(c.onCapturedVideoFrame(frame, sizeof(frame)));
  c.setEffect(0, "", 0);
  EXPECT_FALSE(c.hasEffect());
}

// The settings' thread sets effects while the session's clean-up connects
// and disconnects and the capture path asks whether an effect is on: the
// area setEffect writes through is the one disconnect clears.
TEST(BgsepClientThreads, EffectsSetWhileAnotherThreadDisconnects) {
  Client c("endpoint-d");
  std::atomic<bool> done{false};
  std::thread settings([&] {
    for (uint32_t i = 0; i < 2000; ++i)
      c.setEffect(i % 4, "/tmp/bg.png", static_cast<int32_t>(i));
    done = true;
  });
  std::thread session([&] {
    while (!done) {
      c.connect();
      c.disconnect();
    }
  });
  while (!done) {
    EXPECT_LE(c.effect(), 3u);
    EXPECT_EQ(nullptr, c.area()) << "no area is ever opened";
    const uint32_t error = c.lastError();
    EXPECT_TRUE(error == 0 || error == 4) << error;
  }
  settings.join();
  session.join();
  EXPECT_EQ(3u, c.effect()) << "the last effect set stays";
  EXPECT_FALSE(c.connected());
  EXPECT_EQ("endpoint-d", c.endpoint().name);
}

TEST(BgsepClient, IdleOnInjectedClock) {
  Client::setClock(&testClock);
  g_nowNs = 1000000000000;
  Client c("endpoint-c");
  c.connect();
  EXPECT_TRUE(c.isIdle(0));
  EXPECT_FALSE(c.isIdle(5));
  g_nowNs += 4999999999;
  EXPECT_FALSE(c.isIdle(5));
  g_nowNs += 1;
  EXPECT_TRUE(c.isIdle(5));
  EXPECT_FALSE(c.isIdle(6));
  c.connect(); // the time restarts
  EXPECT_FALSE(c.isIdle(1));
  Client::setClock(nullptr);
}

TEST(BgsepClient, ProcessWideClientHasOneWorker) {
  // The client lives as long as the process: a repeated run finds it made.
  const bool first = Client::instance() == nullptr;
  // A sanitizer runtime may start a thread of its own with the process's
  // first new thread, so the first creation is checked for at least its
  // worker and the second for no thread at all.
  const size_t before = threads();
  Client* a = Client::create("shared");
  ASSERT_NE(nullptr, a);
  const size_t made = threads();
  if (first)
    EXPECT_LT(before, made);
  else
    EXPECT_EQ(before, made);
  Client* b = Client::create("other");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, Client::instance());
  EXPECT_EQ("shared", b->endpoint().name);
  EXPECT_EQ(made, threads());
}

} // namespace
