#pragma once

// What the soft-phone client suites share: an I/O loop and a second loop that
// plays the UI side (posted calls run there one by one, in order), a client
// that records its events on the UI side, and the scripted SPP server.

#include "ASIO/Processor.h"
#include "SPC/ACall.h"
#include "SPC/AChat.h"
#include "SPC/AChatList.h"
#include "SPC/AClient.h"
#include "SPC/AHistory.h"
#include "SPC/NetClient.h"
#include "support/DPServer.h"
#include "support/Process.h"
#include "support/Transcript.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <string>
#include <vector>

namespace spctest {

using testsupport::DPServer;
using testsupport::onLoop;
using testsupport::waitFor;
using namespace std::chrono_literals;

inline std::string sppServerScript() {
  return std::string(VX_SOURCE_DIR) + "/tests/peers/spp/spp-server.js";
}

inline std::string nodeMissing() {
  std::string out;
  if (testsupport::Process::run({"node", "--version"}, &out, 10s) != 0)
    return "node (Node.js) is not installed";
  return "";
}

// Records every event as a line on the UI loop, in a transcript the test
// thread waits on.
class TestClient : public SPC::AClient {
public:
  TestClient(boost::asio::io_context& io, ASIO::Processor& ui) : SPC::AClient(io), ui(ui) {}
  ~TestClient() override = default;

  void io_postUICall(const boost::function<void()>& fn) override {
    boost::asio::post(ui.ioService(), fn);
  }
  void onStateChanged(State n, State) override { states.push_back(n); }
  void onError(int kind, int code, const std::string& text) override {
    events.add("error " + std::to_string(kind) + " " + std::to_string(code) + " " + text);
  }
  void onNumberReady(const std::string& n) override { events.add("number-ready " + n); }
  void onConnectionApproved() override { events.add("approved"); }
  void onByeReseived(const std::string& r) override { events.add("bye " + r); }
  void onNewCall(SPC::ACall* c) override { events.add("new-call " + std::to_string(c->id)); }
  void onCallChanged(SPC::ACall* c) override {
    events.add("call-changed " + std::to_string(c->id) + " " +
               std::to_string(static_cast<int>(c->status)));
  }
  void onCallFinished(SPC::ACall* c, const std::string& reason) override {
    events.add("call-finished " + std::to_string(c->id) + " " + reason);
  }
  void onNumberLookupCompletedEx(const SPC::LookupResponse& r) override {
    events.add("lookup " + r.id + " " + r.request + " " + r.response);
  }
  void onDeviceUpdated(const SPC::DeviceInfo& d) override { events.add("device " + d.appId); }
  void onSubscriptionChanged() override { events.add("subscription-changed"); }

  // Manual reconnect timer: delays are recorded, the test fires it.
  bool manualTimer = false;
  std::vector<unsigned> delays;
  bool timerRunning = false;
  void startReconnectTimer(unsigned ms) override {
    if (!manualTimer) return SPC::AClient::startReconnectTimer(ms);
    delays.push_back(ms);
    timerRunning = true;
  }
  void stopReconnectTimer() override {
    if (!manualTimer) return SPC::AClient::stopReconnectTimer();
    timerRunning = false;
  }
  bool isReconnectTimerRunning() const override {
    return manualTimer ? timerRunning : SPC::AClient::isReconnectTimerRunning();
  }
  void fireTimer() {
    timerRunning = false;
    onReconnectTimer();
  }
  using SPC::AClient::attempts;

  ASIO::Processor& ui;
  std::vector<unsigned> states;
  testsupport::Transcript events;
};

class SpcLoops : public ::testing::Test {
protected:
  SpcLoops() : io("SpcIO"), ui("SpcUI") {}
  void SetUp() override {
    io.start();
    ui.start();
    io.wait4Run();
    ui.wait4Run();
  }
  void TearDown() override {
    if (client)
      onUI([this] {
        client->disconnect();
        client->destroy();
        delete client;
        client = nullptr;
        return 0;
      });
    io.stop(true);
    ui.stop(true);
  }
  template <class Fn> auto onUI(Fn fn) -> decltype(fn()) { return onLoop(ui, std::move(fn)); }
  template <class Fn> auto onIO(Fn fn) -> decltype(fn()) { return onLoop(io, std::move(fn)); }

  void makeClient() {
    onUI([this] {
      client = new TestClient(io.ioService(), ui);
      client->init();
      return 0;
    });
  }
  std::vector<unsigned> states() {
    return onUI([this] { return client->states; });
  }
  // Through the UI loop, so that what was posted there before has run.
  std::vector<std::string> events() {
    return onUI([this] { return client->events.lines(); });
  }
  bool hasEvent(const std::string& prefix) {
    for (const auto& e : events())
      if (e.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  // Waits until `n` event lines start with `prefix`.
  bool waitEvent(const std::string& prefix, std::chrono::milliseconds timeout = 20s, size_t n = 1) {
    return client->events.waitForPrefix(prefix, n, timeout);
  }
  unsigned state() {
    return onUI([this] { return static_cast<unsigned>(client->state()); });
  }

  ASIO::Processor io;
  ASIO::Processor ui;
  TestClient* client = nullptr;
};

// A client against the scripted server.
class SpcServerTest : public SpcLoops {
protected:
  void SetUp() override {
    const std::string missing = nodeMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    SpcLoops::SetUp();
  }
  void startServer(const std::vector<std::string>& args = {"--io-timeout", "30", "--wait", "60"}) {
    server.reset(new DPServer(sppServerScript()));
    server->start(args);
  }
  SPC::ConnectInfo info(const std::string& scheme = "ws", const std::string& host = "127.0.0.1") {
    SPC::ConnectInfo i;
    i.url = scheme + "://" + host + ":" + std::to_string(server->port()) + "/spp";
    i.app = "desk-app";
    i.phone = "+1 (555) 123-4567";
    i.myName = "Ann";
    i.subscriptionId = "sub1";
    i.subscriptionToken = "tok1";
    i.device = SPC::DeviceInfo{"app.id", "uid-1", "std-t", "voip-t"};
    return i;
  }
  void connect(const SPC::ConnectInfo& i, bool autoReconnect = true) {
    if (!client) makeClient();
    onUI([&] {
      client->connect(i, autoReconnect);
      return 0;
    });
  }
  bool waitState(unsigned s) {
    return waitFor([&] { return state() == s; });
  }
  // A server and a client whose number is ready.
  void ready() {
    startServer();
    connect(info());
    ASSERT_TRUE(waitState(SPC::AClient::Ready)) << server->log();
    ASSERT_TRUE(waitEvent("number-ready"));
  }
  size_t count(const std::vector<std::string>& needles, size_t from = 0) {
    return server->findEvents(needles, from).size();
  }
  // Waits until `n` server events from `from` on hold every needle, and
  // says whether there are exactly `n`.
  ::testing::AssertionResult waitCount(const std::vector<std::string>& needles, size_t n,
                                       size_t from = 0) {
    if (!server->waitForEvents(needles, n, from, 20s))
      return ::testing::AssertionFailure() << count(needles, from) << " of " << n << " events";
    const size_t got = count(needles, from);
    if (got != n) return ::testing::AssertionFailure() << got << " events, not " << n;
    return ::testing::AssertionSuccess();
  }
  // Sends elements to the client in one frame (quotes escaped here).
  void send(const std::string& xml) {
    std::string escaped;
    for (char c : xml) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    ASSERT_TRUE(server->commandOk("{\"cmd\":\"send\",\"xml\":\"" + escaped + "\"}"));
  }
  // The next command of that tag the server receives from `from` on.
  std::string waitCmd(const std::string& tag, size_t from = 0) {
    return server->waitEvent("\"tag\":\"" + tag + "\"", 10s, from);
  }
  std::unique_ptr<DPServer> server;
};

} // namespace spctest
