#pragma once

// What the team-chat suites share: the GTK main thread's loop as a GLib
// loop on the test thread (no display), the TEAM thread made fresh for each
// case, and turns of that loop until a condition holds.

#include "Mootline/PostCallbackProcessor.h"
#include "Team/TeamClientThread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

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

// Turns the main loop until pred holds or the time is up; the last check
// decides.
inline bool pumpUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    drainMain();
    if (pred()) return true;
    // Nothing ready: let the other threads post.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  drainMain();
  return pred();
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
