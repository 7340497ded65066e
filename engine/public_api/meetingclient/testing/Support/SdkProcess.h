#pragma once

// What a process needs before it runs a meeting through the public API
// against the scripted border controller: the capture thread's X display,
// the sound server (none unless given), no developer switches or stored
// gateway credentials, no real-time scheduling, a media socket that takes
// what the call sends, and the SDK initialised on an I/O thread of the
// process's own. Shared by the one-process fixture (BridgeMeetingFixture.h)
// and the client driver program, which runs one client per process.

#include "InitAPI.h"
#include "SignallingSettings.h"
#include "VoE/Engine.h"
#include "support/ScopedEnv.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bridgemeeting {

class SdkProcess {
public:
  SdkProcess() = default;
  ~SdkProcess() { stop(); }
  SdkProcess(const SdkProcess&) = delete;
  SdkProcess& operator=(const SdkProcess&) = delete;

  // display: ":N" of the X server the capture thread uses; audioServer:
  // "unix:<path>" of a sound server, or one that does not exist. False when
  // the SDK did not initialise.
  bool start(const std::string& display, const std::string& audioServer) {
    using namespace std::chrono_literals;
    // The environment first: no engine thread reads it yet.
    env.emplace_back(new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", display.c_str()));
    env.emplace_back(new testsupport::ScopedEnv("PULSE_SERVER", audioServer.c_str()));
    env.emplace_back(new testsupport::ScopedEnv("VX_IS_DEVELOP", nullptr));
    env.emplace_back(new testsupport::ScopedEnv("WS_SID", nullptr));
    env.emplace_back(new testsupport::ScopedEnv("WS_KEY", nullptr));
    kvx::SignallingSettings s;
    s.threadPriority = 0; // tests ask for no real-time scheduling
    kvx::SignallingSettings::set(s);
    kvx::VoE::Engine::setStartupTimeout(10s);
    // The media address the answer names: a socket that takes what comes.
    media.open(boost::asio::ip::udp::v4());
    media.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    ioThread = std::thread([this] { io.run(); });
    tvrq::InitParameters p;
    p.ioService = &io;
    return tvrq::InitAPI(p);
  }
  // Releases the SDK and ends the I/O thread; safe to call twice.
  void stop() {
    if (!ioThread.joinable()) return;
    tvrq::ReleaseAPI();
    work.reset();
    ioThread.join();
    kvx::SignallingSettings::set(kvx::SignallingSettings());
    env.clear();
  }
  unsigned mediaPort() const { return media.local_endpoint().port(); }

  boost::asio::io_context io;

private:
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread ioThread;
  boost::asio::ip::udp::socket media{io};
};

} // namespace bridgemeeting
