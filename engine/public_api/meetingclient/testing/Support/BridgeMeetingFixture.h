#pragma once

// A process ready to run a meeting through the public API against the
// scripted border controller (answer mode, one RT bridge per line): a private
// X server for the capture thread and the SDK's process set-up (SdkProcess.h:
// an I/O thread of the test's own, a media socket that takes what the call
// sends, no real-time scheduling). The audio server is none unless a suite
// names one (`audioServer`, set before SetUp). The suite makes the
// delegates, the meeting client and the session itself. BridgeMeetingWorld
// is that set-up for a fixture that is already some other kind of test (a
// window's).

#include "SignallingFixture.h"
#include "Support/SdkProcess.h"
#include "WSTestSupport.h"
#include "proxies/MeetingSessionParameters.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace bridgemeeting {

class BridgeMeetingWorld {
protected:
  // Skips (GTEST_SKIP) when a tool is missing: the caller checks IsSkipped.
  void startWorld() {
    const std::string missing = testsupport::Xvfb::missingTools(false);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    const std::string node = WSTest::nodePeerMissing();
    if (!node.empty()) GTEST_SKIP() << node;
    xvfb.start();
    ASSERT_EQ("", sbc.start({"--multi"}));
    ASSERT_TRUE(sdk.start(xvfb.display(), audioServer));
  }
  void stopWorld() {
    sdk.stop();
    sbc.stop();
  }

  std::string base() const { return "ws://127.0.0.1:" + std::to_string(sbc.port()) + "/"; }
  unsigned mediaPort() const { return sdk.mediaPort(); }
  // Has the controller answer the next call as connection `connectionId`,
  // its audio to the media socket, with an RT bridge of the settings `rt`
  // (the JSON object of the controller's "rt" entry) that joins it.
  void answerWithBridge(unsigned connectionId, const std::string& rt) {
    sbc.command("callee {\"connectionId\":" + std::to_string(connectionId) +
                ",\"audio\":{\"port\":" + std::to_string(mediaPort()) + "},\"rt\":" + rt +
                ",\"join\":true}");
  }
  // What the cases' session starts with: the meeting 200 on the number 100
  // through this controller, as "Me Myself".
  tvrq::MeetingSessionParameters sessionParameters() const {
    tvrq::MeetingSessionParameters p;
    p.phoneNumber = "100";
    p.meetingId = "200";
    p.locale = "en";
    p.wsURL = base();
    p.remoteAddress = "bridge.test";
    p.callingName = "Me Myself";
    p.email = "me@test";
    return p;
  }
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
  sigtest::Controller sbc;
  SdkProcess sdk;
  // The SDK's I/O service, for suites that run calls on its thread.
  boost::asio::io_context& io{sdk.io};
};

class BridgeMeeting : public ::testing::Test, protected BridgeMeetingWorld {
protected:
  void SetUp() override { startWorld(); }
  void TearDown() override { stopWorld(); }
};

} // namespace bridgemeeting
