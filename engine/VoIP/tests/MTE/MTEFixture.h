#pragma once

// What the media transport suites share: a driven clock, the transport
// settings with hand-driven ticks, a recording RTP agent, the VoIP service
// with its event loop (and a proxy setting), a recording session, and the
// scripted bridge and gateway peers (tests/peers/media).

#include "MTE/Clock.h"
#include "MTE/RTFilterPlugin.h"
#include "MTE/RTPAgent.h"
#include "RTFilter.h"
#include "Recording.h"
#include "SBCInfo.h"
#include "support/DPServer.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvx {
namespace MTE {
class RTPStats;
}
} // namespace kvx

namespace mtetest {

// Waits until every ping the transport sent has its answer in. A late answer
// refreshes the ping watch at whatever time the driven clock shows when it
// lands, so a test that moves the clock on to make pings go unanswered must
// first let the answers already under way arrive.
bool waitPingsAnswered(const kvx::MTE::RTPStats& stats);

// The transports' clock, moved by the test.
class DrivenClock {
public:
  DrivenClock();
  ~DrivenClock();
  static void advance(uint64_t ms) { s_now.fetch_add(ms); }
  static uint64_t now() { return s_now.load(); }

private:
  static uint64_t read() { return s_now.load(); }
  static std::atomic<uint64_t> s_now;
};

// Settings for the test's lifetime: ticks by hand unless told otherwise.
class ScopedSettings {
public:
  ScopedSettings();
  ~ScopedSettings();
  kvx::MTE::Settings* operator->() { return &kvx::MTE::Settings::current(); }

private:
  kvx::MTE::Settings m_saved;
};

class RecordingAgent : public kvx::MTE::RTPAgent {
public:
  void onTransportSelected(int type, bool selected) override;
  void onActiveChannelChanged(int previous, int current) override;
  void onIncomingRTP(const void* data, int length) override;
  void onIncomingRTCP(const void* data, int length) override;

  voiptest::CallLog log;
  std::atomic<int> rtp{0};
  std::atomic<int> rtcp{0};
  std::vector<std::string> packets() const;

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_packets;
};

// The service with a settable proxy address.
class Service : public voiptest::RecordingService {
public:
  std::string proxyAddress() const override;
  void setProxyAddress(const std::string& a) override;

private:
  mutable std::mutex m_proxyMutex;
  std::string m_proxy;
};

// The words of an RT line.
std::vector<std::string> split(const std::string& line);

// A call line whose RT messages go to the test's relay.
class LineClient : public voiptest::RecordingClient {
public:
  void sendMessage(const std::string& text) override {
    log.add(text);
    if (relay) relay(text);
  }
  std::function<void(const std::string&)> relay;
};

// A session with the RT filter plug-ins of audio and video and a call line
// whose RT messages a test relays.
class P2PSession : public voiptest::RecordingSession {
public:
  P2PSession();
  kvx::VoIPClient* client() const override { return const_cast<LineClient*>(&line); }

  LineClient line;
  // The session's RT filter plug-ins.
  RefObj::Ptr<kvx::MTE::RTFilterPlugin> audio;
  RefObj::Ptr<kvx::MTE::RTFilterPlugin> video;
};

// Node scripts of the media peers.
std::string peerScript(const std::string& name);
// "" when Node is there, else the skip reason.
std::string nodeMissing();

class MTETest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Runs fn on the transports' loop and waits for it.
  template <class Fn> auto onLoop(Fn fn) -> decltype(fn()) {
    struct LoopRef {
      boost::asio::io_context& ctx;
      boost::asio::io_context& ioService() { return ctx; }
    } ref{*service->ioService()};
    return testsupport::onLoop(ref, std::move(fn));
  }
  // Starts the bridge; its first pair's RTP port.
  unsigned startBridge();
  // Events of the bridge matching all needles, from a mark on.
  std::vector<std::string> bridgeEvents(const std::vector<std::string>& needles,
                                        size_t from = 0) const {
    return bridge->findEvents(needles, from);
  }

  std::unique_ptr<Service> service;
  boost::shared_ptr<voiptest::RecordingSession> session;
  RecordingAgent agent;
  std::unique_ptr<DrivenClock> clock;
  std::unique_ptr<ScopedSettings> settings;
  std::unique_ptr<testsupport::DPServer> bridge;
};

} // namespace mtetest
