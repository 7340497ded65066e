#pragma once

// What the signalling suites share: a session and a dispatcher that record
// every notice with its attributes, a service whose proxy settings the test
// sets, the SIP engine started for the test, and the scripted border
// controller (tests/peers/ws2sip) driven through its stdin.

#include "Log/LogCapture.h"
#include "Recording.h"
#include "SIPEngine.h"
#include "SIPNotice.h"
#include "SignallingSettings.h"
#include "VoIPClient.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sigtest {

using namespace std::chrono_literals;

// Notices as lines: "state <call_state> <session_id>", "media <type> <state>
// <mode>[ <address> <port>[ <codec>]]", "endpoint <attributes>", "message
// <text, line feeds as |>", "chat <json>", and the results of the base
// ("callStarted 1", ...).
class SigSession : public voiptest::RecordingSession {
public:
  void callStateChanged(const kvx::VoIPNotice& n) override;
  void mediaStateChanged(const kvx::VoIPNotice& n) override;
  void mediaEndpointChanged(const kvx::VoIPNotice& n) override;
  void messageReceived(const kvx::VoIPNotice& n) override;
  void chatMessageReceived(const kvx::VoIPNotice& n) override;
};

// Set-up calls with their endpoints and codec: "setupAudio <address>:<port>
// <codec>", "setupControl <address>:<port>", "setupVideo <address>:<port>",
// "holdAudio <0|1>", "DTMF <digits>".
class SigDispatcher : public voiptest::RecordingDispatcher {
public:
  using voiptest::RecordingDispatcher::RecordingDispatcher;
  void setupAudioEngine(const kvx::UdpEndpoint& e, int codec, bool) override;
  void setupVideoEngine(const kvx::UdpEndpoint& e) override;
  void setupControlEngine(const kvx::UdpEndpoint& e) override;
  void holdAudioEngine(bool hold) override;
};

class SigService : public voiptest::RecordingService {
public:
  boost::shared_ptr<kvx::VoIPSession> createSession() override;
  boost::shared_ptr<kvx::MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) override;
  bool proxyUsageEnabled() const override;
  std::string proxyAddress() const override;
  void setProxy(const std::string& hostPort);
  void onSIPEngineStarted() override { log.add("SIPEngine started"); }
  void onSIPEngineStopped() override { log.add("SIPEngine stopped"); }

private:
  mutable std::mutex m_proxyMutex;
  std::string m_proxy;
};

// The scripted border controller.
class Controller {
public:
  ~Controller();
  // Empty when it came up; else why not.
  std::string start(const std::vector<std::string>& args = {});
  void stop();
  unsigned port() const { return m_port; }
  // Writes one command line and waits for its "done" report.
  void command(const std::string& line);
  // Whole lines of its report, in order.
  std::vector<std::string> lines() const;
  // Lines that start with the prefix.
  std::vector<std::string> linesWith(const std::string& prefix) const;
  size_t count(const std::string& prefix) const { return m_process.lines().countPrefix(prefix); }
  // Waits until at least n lines start with the prefix.
  bool waitCount(const std::string& prefix, size_t n, std::chrono::milliseconds t = 20s) const;
  bool waitLine(const std::string& prefix, std::chrono::milliseconds t = 20s) const {
    return waitCount(prefix, 1, t);
  }
  std::string output() const { return m_process.output(); }

private:
  testsupport::Process m_process;
  unsigned m_port = 0;
};

// A start notice of the session for the base URL: audio, with SRTP when
// `secure`.
kvx::SIPNotice startNoticeFor(const boost::shared_ptr<kvx::VoIPSession>& session,
                              const std::string& base, bool secure = false, uint32_t sid = 0,
                              uint32_t key = 0);

class SignallingTest : public ::testing::Test {
public:
  // The SDP answer of the controller: audio at 127.0.0.1:4000 on opus,
  // connection id 55; with SRTP its own key.
  static std::string answerSDP(bool secure, const char* address = "127.0.0.1",
                               unsigned port = 4000);
  static const char* const PeerKey;

protected:
  void SetUp() override;
  void TearDown() override;

  // Settings for this test, applied before the engine starts (SetUp
  // shortens nothing; tests set what they need, then restart()).
  void applySettings(const kvx::SignallingSettings& s) { kvx::SignallingSettings::set(s); }

  // A start notice for the base URL: audio, with SRTP when `secure`.
  kvx::SIPNotice startNotice(const std::string& base, bool secure = false, uint32_t sid = 0,
                             uint32_t key = 0);
  kvx::SIPNotice notice(kvx::SIPNotice::Type type);
  void notify(const kvx::SIPNotice& n) { ASSERT_TRUE(kvx::SIPEngine::instance()->notify(n)); }
  // Runs fn on the engine thread and waits for it.
  template <class Fn> auto onEngine(Fn fn) -> decltype(fn());
  // The base URL of the controller ("ws://127.0.0.1:<port>/").
  std::string base(const char* scheme = "ws", const char* host = "127.0.0.1") const;

  // A call over the controller up to the connected state (welcome, 200).
  void connectCall(const std::string& baseURL, bool secure = false);
  bool sessionSaid(const std::string& line, std::chrono::milliseconds t = 20s) {
    return session->log.waitFor(line, t);
  }
  bool dispatcherSaid(const std::string& line, std::chrono::milliseconds t = 20s) {
    return dispatcher->log.waitFor(line, t);
  }
  // The number of channels (asked on the engine thread).
  size_t channelCount();
  // Lets the engine finish what it is doing (a round trip to its thread).
  void settle() {
    onEngine([] { return 0; });
  }

  SigService service;
  voiptest::RecordingClient line;
  boost::shared_ptr<SigSession> session;
  boost::shared_ptr<SigDispatcher> dispatcher;
  Controller sbc;
};

template <class Fn> auto SignallingTest::onEngine(Fn fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  boost::asio::post(kvx::SIPEngine::instance()->ioService(), [&task] { task(); });
  return result.get();
}

// Waits until a line of the capture holds the text.
bool logged(LogTest::ScopedCapture& cap, const std::string& part,
            std::chrono::milliseconds timeout = 20s);

// A controller certificate for "localhost" from a fresh test CA, which the
// TLS client trusts (alone) while the object lives.
class TrustedController {
public:
  TrustedController();
  // The controller's arguments for TLS.
  std::vector<std::string> args() const { return {"--tls", m_leaf.chainFile, m_leaf.keyFile}; }

private:
  testsupport::TempDir m_dir;
  testsupport::TestCA m_ca;
  testsupport::TestCA::Cert m_leaf;
  std::unique_ptr<testsupport::ScopedEnv> m_file;
  std::unique_ptr<testsupport::ScopedEnv> m_certDir;
};

// The "recv <id> <ack> <body>" lines of the controller, parsed.
struct Frame {
  unsigned id;
  unsigned ack;
  std::string body;
};
std::vector<Frame> framesOf(const Controller& c);

} // namespace sigtest
