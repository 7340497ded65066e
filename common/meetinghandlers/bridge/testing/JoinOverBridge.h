#pragma once

// A meeting joined through the public API against the scripted border
// controller, for suites of the application's handlers or windows: the
// application's own event wiring as the delegates, the session behind the
// SDK facade's seam, the call's audio feature answering; and the main loop
// run while they wait (GTK and the wiring's posts run on it). The suite
// starts and stops the world (startWorld, stopWorld) itself.

#include "KVXApplicationEvents.h"
#include "SDK/SdkAPI.h"
#include "Support/BridgeMeetingFixture.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"

#include <boost/shared_ptr.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace bridgemeeting {

// The meeting client started with the application's own event wiring as its
// delegates (`provider`, kept by the caller while the client runs).
inline void startClientWithWiring(boost::shared_ptr<tvrq::meeting::MeetingClient>& client,
                                  boost::shared_ptr<tvrq::IDelegatesConfiguration>& provider,
                                  const std::string& resourcesPath = std::string()) {
  provider = tvrq::factory::createDelegateProvider();
  KVXApplicationEvents::instance()->handOverDelegates(*provider);
  client = tvrq::meeting::getMeetingClient();
  tvrq::meeting::MeetingClient::Parameters params;
  params.delegates = provider;
  if (!resourcesPath.empty()) params.resourcesPath = resourcesPath;
  ASSERT_TRUE(client->init(params));
  ASSERT_TRUE(client->start());
}

// The client's session, put behind the SDK facade's seam, started with `p`.
inline void startSessionBehindFacade(const boost::shared_ptr<tvrq::meeting::MeetingClient>& client,
                                     boost::shared_ptr<tvrq::meeting::MeetingSession>& session,
                                     const tvrq::MeetingSessionParameters& p) {
  session = client->getSession();
  ASSERT_TRUE(session);
  SdkAPI::setSessionOverride(session);
  ASSERT_TRUE(session->start(p));
}

class JoinOverBridge : protected BridgeMeetingWorld {
protected:
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the main loop until the condition holds or the time is up.
  static bool pumpUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds t = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + t;
    for (;;) {
      drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The meeting joined with the resources in `resourcesPath` (ending in a
  // slash), its call placed; with `sound`, once the engine lists two
  // speakers and a microphone of the sound server.
  void join(const std::string& resourcesPath, bool sound = true) {
    boost::shared_ptr<tvrq::IDelegatesConfiguration> provider;
    startClientWithWiring(client, provider, resourcesPath);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    answerWithBridge(2000, "{\"version\":\"4.0.188\",\"ownId\":2000,\"attendees\":2}");
    startSessionBehindFacade(client, session, sessionParameters());
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(pumpUntil([&] { return session->isActive(); })) << sbc.output();
    // The audio feature answers once the call's line is up.
    ASSERT_TRUE(pumpUntil([&] {
      tvrq::meeting::MeetingVoIPFeature* v = session->voip();
      return v && (!sound ||
                   (v->getNumberOfPlayoutDevices() >= 2 && v->getNumberOfRecordDevices() >= 1));
    })) << sbc.output();
  }

  boost::shared_ptr<tvrq::meeting::MeetingClient> client;
  boost::shared_ptr<tvrq::meeting::MeetingSession> session;
};

} // namespace bridgemeeting
