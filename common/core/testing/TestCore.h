#pragma once

// The core the core's tests run: the real application core with the
// platform's operations left empty (they belong to the platform's core),
// created by the manager as the program's core would be, over the real
// meeting client module. The screen capture and HTTP proxies are the
// recording stand-ins.

#include "CoreDoubles.h"
#include "KVXApplication.h"

#include "VoE/Engine.h"
#include "support/ScopedEnv.h"
#include "support/Xvfb.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace coretest {

class TestCore : public kvx::KVXApplication {
public:
  int getClipboard(std::vector<unsigned char>&, std::vector<unsigned char>&) override { return 0; }
  void setClipboard(int, const std::vector<unsigned char>&,
                    const std::vector<unsigned char>&) override {}
  void keyboardEvent(const std::string&, int, bool, bool, unsigned) override {}
  void mouseEvent(int, int, int, int, int, unsigned) override {}
  void wheelEvent(int, int, unsigned) override {}
  void directorPromoteStatus(unsigned, const tvrq::types::SessionId&,
                             const tvrq::types::SessionId&) override {}
  unsigned long cpuUsage() override { return 0; }
  void resetCPUUsage() override {}
};

inline kvx::KVXApplication* core() {
  return kvx::KVXApplicationManager::instance()->application();
}

// Texts of the captured lines that begin with `prefix`.
inline std::vector<std::string> linesStartingWith(LogTest::CaptureHandler& log,
                                                  const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& t : log.texts())
    if (t.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
  return out;
}

// Every test starts from a new core and fresh stand-ins, and leaves the core
// stopped and gone. A session asked of the SDK starts the real meeting lobby
// and its VoIP service on the core's I/O thread: without a sound server or
// cameras the engines still come up (and no sound server is spawned).
class CoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    kvx::KVXApplicationManager::release();
    coredoubles::resetAnswers();
    coredoubles::clearCalls();
    soundless.reset(new testsupport::ScopedEnv("PULSE_SERVER", "unix:/nonexistent/vx-test"));
    develop.reset(new testsupport::ScopedEnv("VX_IS_DEVELOP", nullptr));
    kvx::VoE::Engine::setStartupTimeout(10s);
  }
  void TearDown() override {
    if (kvx::KVXApplicationManager::instance()->application()->isStarted()) {
      core()->stop();
      core()->wait(boost::function<void()>(), 50);
    }
    kvx::KVXApplicationManager::release();
  }
  // The private X server that the capture thread a lobby start makes
  // connects to; for the cases whose session starts the lobby.
  void startDesktop() {
    const std::string missing = testsupport::Xvfb::missingTools(false);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " on PATH";
    desktopServer.start();
    desktopDisplay.reset(
        new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", desktopServer.display().c_str()));
  }

  testsupport::Xvfb desktopServer;
  std::unique_ptr<testsupport::ScopedEnv> desktopDisplay, soundless, develop;
};

} // namespace coretest
