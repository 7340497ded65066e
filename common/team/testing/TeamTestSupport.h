#pragma once

// What the team-chat suites share: the GTK main thread's loop as a GLib
// loop on the test thread (no display), the TEAM thread made fresh for each
// case, and turns of that loop until a condition holds.

#include "MainLoopWait.h"
#include "Mootline/PostCallbackProcessor.h"
#include "Team/TeamClientThread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace teamtest {

// One turn of the default context, without blocking.
inline bool turn() {
  return g_main_context_iteration(nullptr, FALSE);
}

// Runs what is queued for the main thread now (and what that queues).
inline void drainMain() {
  while (turn()) {
  }
}

// Runs the main loop until pred, which reads what the loop's own work
// changes (what the TEAM thread and the scripted server's replies post to
// it), holds or the time is up; the last check decides.
inline bool pumpUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return testsupport::runMainLoopUntil(pred, timeout);
}

// A fresh, started TEAM thread per case.
class TeamThreadFixture : public ::testing::Test {
protected:
  void SetUp() override {
    drainMain();
    Team::TeamClientThread::release();
    Team::TeamClientThread::setName("TEAM");
    team = Team::TeamClientThread::instance();
    team->start();
    team->wait4Run();
  }
  void TearDown() override {
    drainMain();
    Team::TeamClientThread::instance()->stop(true);
    Team::TeamClientThread::release();
    drainMain();
  }

  Team::TeamClientThread* team = nullptr;
};

} // namespace teamtest
