#pragma once

// The meeting handlers over a real session: the process's meeting client
// with the application's own event wiring as its delegates, its session
// started against the scripted border controller and its RT bridge, and put
// behind the SDK facade's seam, so the handlers' script calls go through the
// public API to the bridge and what the bridge says comes back as the
// scripts' events. The VoIP engine runs on a private sound server (the
// join's call is the meeting's leg without voice). The program defines the
// application core the wiring makes (a quiet one).

#include "JoinOverBridge.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "SDK/SdkAPI.h"
#include "Support/BridgeMeetingFixture.h"
#include "UI/handlers/ChatUI.h"
#include "UI/handlers/SessionUI.h"
#include "UI/handlers/VoIPUI.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"
#include "support/PulseAudio.h"

#include <glib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace overbridgetest {

using namespace std::chrono_literals;
using sciter::value;

inline value text(const char* utf8) {
  return json::to_val(utf8);
}

class HandlersOverBridge : public bridgemeeting::BridgeMeeting {
protected:
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    pulse.start();
    audioServer = pulse.server();
    BridgeMeeting::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    drain();
    KVXApplicationEvents::instance(); // the wiring first, as the program makes it
    app.reset(new meetingdoubles::RecordingAppUI);
    sessionUI.reset(new CSessionUI(&host));
    voipUI.reset(new CVoIPUI(&host));
    chatUI.reset(new CChatUI(&host));
  }
  void TearDown() override {
    if (session || client)
      leaveMeeting();
    else
      SdkAPI::clearSessionOverride();
    chatUI.reset();
    voipUI.reset();
    sessionUI.reset();
    app.reset();
    BridgeMeeting::TearDown();
    drain();
  }
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the main loop until the scripts got an event starting with the
  // text; the events up to then stay in host.events.
  bool waitEvent(const std::string& prefix, std::chrono::seconds t = 30s) {
    const auto until = std::chrono::steady_clock::now() + t;
    for (;;) {
      drain();
      for (const std::string& e : host.events)
        if (e.rfind(prefix, 0) == 0) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::string eventsText() const {
    std::string out;
    for (const std::string& e : host.events)
      out += e + "\n";
    return out;
  }
  // The meeting client started with the wiring's delegates, and its
  // session joined to a bridge of the RT settings given (the JSON object
  // of the controller's "rt" entry) and put behind the SDK facade.
  void joinMeeting(const std::string& rt) {
    bridgemeeting::startClientWithWiring(client, provider);
    ASSERT_FALSE(HasFatalFailure());
    answerWithBridge(2000, rt);
    bridgemeeting::startSessionBehindFacade(client, session, sessionParameters());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitEvent("session.joined")) << eventsText() << sbc.output();
  }
  // Leaves: the close hangs the meeting's line up; the client stops.
  void leaveMeeting() {
    if (session) {
      EXPECT_TRUE(session->close());
      EXPECT_TRUE(sbc.waitLine("@1 closed")) << sbc.output();
    }
    SdkAPI::clearSessionOverride();
    session.reset();
    if (client) {
      EXPECT_TRUE(client->stop());
      EXPECT_TRUE(client->release());
      client.reset();
    }
    drain();
  }
  template <class H> value call(H& handler, const char* name, std::vector<value> argv) {
    value result;
    EXPECT_TRUE(handler.on_script_call(nullptr, name, static_cast<unsigned>(argv.size()),
                                       argv.data(), result))
        << name;
    return result;
  }

  testsupport::PulseAudio pulse;
  meetingdoubles::RecordingHost host;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
  std::unique_ptr<CSessionUI> sessionUI;
  std::unique_ptr<CVoIPUI> voipUI;
  std::unique_ptr<CChatUI> chatUI;
  boost::shared_ptr<tvrq::IDelegatesConfiguration> provider;
  boost::shared_ptr<tvrq::meeting::MeetingClient> client;
  boost::shared_ptr<tvrq::meeting::MeetingSession> session;
};

} // namespace overbridgetest
