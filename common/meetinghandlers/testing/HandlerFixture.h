#pragma once

// The meeting handlers' tests: the real event wiring (so that handlers
// subscribe as in the program), a fake meeting session behind the SDK
// facade's seam, a recording host and the recording application UI, and
// the GLib loop that the adaptors post to, turned on the test's thread.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "Mootline/PostCallbackProcessor.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace handlertest {

using meetingdoubles::FakeSession;
using meetingdoubles::RecordingHost;
using sciter::value;

inline value text(const char* utf8) {
  return json::to_val(utf8);
}

class HandlerTest : public ::testing::Test {
protected:
  void SetUp() override {
    drain();
    wiring = KVXApplicationEvents::instance();
    handlerdoubles::reset();
    session.reset(new FakeSession);
    scope.reset(new meetingdoubles::SessionScope(session));
    app.reset(new meetingdoubles::RecordingAppUI);
  }
  void TearDown() override {
    app.reset();
    scope.reset();
    drain();
  }
  // Runs what the adaptors posted.
  static void drain() {
    for (int i = 0; i < 3; ++i)
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
  }
  static void dropPosted() {
    postCallbackProcessor.clear();
    drain();
  }
  // Runs `step` on a thread of its own, as the SDK's threads call the
  // delegates, then delivers what it posted.
  template <class F> static void fromSdk(F step) {
    std::thread t(step);
    t.join();
    drain();
  }
  // No session at all (the facade answers none).
  void noSession() {
    scope.reset();
    scope.reset(new meetingdoubles::SessionScope(boost::shared_ptr<FakeSession>()));
  }
  template <class H>
  value call(H& handler, const char* name, std::initializer_list<value> args,
             bool* handled = nullptr) {
    return callv(handler, name, std::vector<value>(args), handled);
  }
  template <class H>
  value callv(H& handler, const char* name, std::vector<value> argv, bool* handled = nullptr) {
    value result;
    const bool h = handler.on_script_call(nullptr, name, static_cast<unsigned>(argv.size()),
                                          argv.data(), result);
    if (handled)
      *handled = h;
    else
      EXPECT_TRUE(h) << name;
    return result;
  }
  static std::string json(const value& v) { return meetingdoubles::json(v); }

  KVXApplicationEvents* wiring = nullptr;
  boost::shared_ptr<FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
  RecordingHost host;
};

} // namespace handlertest
