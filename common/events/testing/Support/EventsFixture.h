#pragma once

// The event path's tests run the GLib default context on the test's own
// thread (the GTK main thread of the application, headless). Every test
// starts from a fresh recording core holding the real event wiring.

#include "KVXApplicationEvents.h"
#include "Mootline/PostCallbackProcessor.h"
#include "RecordedCore.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

class EventsTest : public ::testing::Test {
protected:
  void SetUp() override {
    drop();
    recordedcore::resetCore();
    // Built here, on the thread that pumps, before any other thread asks.
    wiring = KVXApplicationEvents::instance();
    recordedcore::clearCalls();
  }
  void TearDown() override {
    drop();
    recordedcore::resetCore();
  }

  // Runs every posted call; the number of calls run.
  static int pump() {
    int turns = 0;
    while (g_main_context_iteration(nullptr, FALSE))
      ++turns;
    return turns;
  }
  // Calls `fn` on another thread and waits for it, as an SDK thread would.
  static void onSdkThread(const std::function<void()>& fn) {
    std::thread t(fn);
    t.join();
  }
  static size_t queued() { return postCallbackProcessor.queued(); }

  KVXApplicationEvents* wiring = nullptr;

private:
  static void drop() {
    postCallbackProcessor.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};
