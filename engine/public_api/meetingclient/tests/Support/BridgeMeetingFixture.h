#pragma once

// A process ready to run a meeting through the public API against the
// scripted border controller (answer mode, one RT bridge per line): a private
// X server for the capture thread, the SDK initialised on an I/O thread of
// the test's own, a media socket that takes what the call sends, and no
// real-time scheduling. The audio server is none unless a suite names one
// (`audioServer`, set before SetUp). The suite makes the delegates, the
// meeting client and the session itself. BridgeMeetingWorld is that set-up
// for a fixture that is already some other kind of test (a window's).

#include "InitAPI.h"
#include "Signalling/SignallingFixture.h"
#include "SignallingSettings.h"
#include "VoE/Engine.h"
#include "WSTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bridgemeeting {

class BridgeMeetingWorld {
protected:
  // Skips (GTEST_SKIP) when a tool is missing: the caller checks IsSkipped.
  void startWorld() {
    using namespace std::chrono_literals;
    const std::string missing = testsupport::Xvfb::missingTools(false);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    const std::string node = WSTest::nodePeerMissing();
    if (!node.empty()) GTEST_SKIP() << node;
    // The environment first: no engine thread reads it yet.
    xvfb.start();
    env.emplace_back(new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", xvfb.display().c_str()));
    env.emplace_back(new testsupport::ScopedEnv("PULSE_SERVER", audioServer.c_str()));
    env.emplace_back(new testsupport::ScopedEnv("VX_IS_DEVELOP", nullptr));
    env.emplace_back(new testsupport::ScopedEnv("WS_SID", nullptr));
    env.emplace_back(new testsupport::ScopedEnv("WS_KEY", nullptr));
    kvx::SignallingSettings s;
    s.threadPriority = 0; // tests ask for no real-time scheduling
    kvx::SignallingSettings::set(s);
    kvx::VoE::Engine::setStartupTimeout(10s);
    ASSERT_EQ("", sbc.start({"--multi"}));
    // The media address the answer names: a socket that takes what comes.
    media.open(boost::asio::ip::udp::v4());
    media.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    ioThread = std::thread([this] { io.run(); });
    tvrq::InitParameters p;
    p.ioService = &io;
    ASSERT_TRUE(tvrq::InitAPI(p));
  }
  void stopWorld() {
    if (!ioThread.joinable()) return;
    tvrq::ReleaseAPI();
    work.reset();
    ioThread.join();
    sbc.stop();
    kvx::SignallingSettings::set(kvx::SignallingSettings());
  }

  std::string base() const { return "ws://127.0.0.1:" + std::to_string(sbc.port()) + "/"; }
  unsigned mediaPort() const { return media.local_endpoint().port(); }
  // The controller got a frame of the client holding the text.
  bool bridgeGot(const std::string& part) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& l : sbc.lines())
        if (l.find(" recv ") != std::string::npos && l.find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The bridge's first line to the client holding the text (empty if none
  // came within 20 s).
  std::string answerOf(const std::string& word) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& l : sbc.lines())
        if (l.find("rt-out ") != std::string::npos && l.find(word) != std::string::npos) return l;
      std::this_thread::sleep_for(20ms);
    }
    return std::string();
  }

  // "unix:<path>" of a private sound server, or a socket that is none.
  std::string audioServer = "unix:/nonexistent/vx-test";
  testsupport::Xvfb xvfb;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
  sigtest::Controller sbc;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread ioThread;
  boost::asio::ip::udp::socket media{io};
};

class BridgeMeeting : public ::testing::Test, protected BridgeMeetingWorld {
protected:
  void SetUp() override { startWorld(); }
  void TearDown() override { stopWorld(); }
};

} // namespace bridgemeeting
