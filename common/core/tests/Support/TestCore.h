#pragma once

// The core the core's tests run: the real application core with the
// platform's operations left empty (they belong to the platform's core),
// created by the manager as the program's core would be. The meeting
// client, screen capture and HTTP proxies are the recording stand-ins.

#include "CoreDoubles.h"
#include "KVXApplication.h"

#include "engine/vistrel2/common/tests/Log/LogCapture.h"

#include <gtest/gtest.h>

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
// stopped and gone.
class CoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    kvx::KVXApplicationManager::release();
    coredoubles::resetAnswers();
    coredoubles::clearCalls();
  }
  void TearDown() override {
    if (kvx::KVXApplicationManager::instance()->application()->isStarted()) {
      core()->stop();
      core()->wait(boost::function<void()>(), 50);
    }
    kvx::KVXApplicationManager::release();
  }
};

} // namespace coretest
