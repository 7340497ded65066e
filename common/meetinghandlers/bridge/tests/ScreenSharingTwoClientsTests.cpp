// The screen-sharing handler over a real session, with a second client in
// the meeting: the client driver program (a process of its own, on its own
// X screen) presents; this process's meeting client, with the
// application's event wiring as its delegates, views through the scripted
// data-distribution server. The presenter's screen reaches our shared-screen
// stream (source 300): "screenSharing.viewer.started" at its size, and the
// source's fill copies what the presenter's screen shows; granted control,
// the handler's pointer and key data arrive as X input on the presenter's
// screen.
// Kept out of the ThreadSanitizer run (Node peers, X servers, processes).

#include "JoinOverBridge.h"
#include "KVXApplicationEvents.h"
#include "Log/LogCapture.h"
#include "MainLoopWait.h"
#include "MeetingDoubles.h"
#include "QuietCore.h"
#include "SDK/SdkAPI.h"
#include "Support/BridgeMeetingFixture.h"
#include "Support/DriverWorld.h"
#include "UI/handlers/ScreenSharingUI.h"
#include "UIEngine/SharedVideo.h"
#include "UIValue/Value.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"
#include "support/ScopedEnv.h"
#include "video/screen_sharing_stream.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

// Xlib last: its macros clash with the headers above.
#include "support/XI2Listener.h"
#include <X11/keysym.h>

namespace sharingtwoclients {

using namespace std::chrono_literals;
using sciter::value;

// The presenter (a driver) and we, in the shared conference.
const unsigned kAnn = 2001, kOwn = 2002;
const unsigned kW = 800, kH = 600;
// A window of one colour on the presenter's screen, and the colour after it
// changed (each change makes the presenter's engine send a picture).
const int kPatchX = 200, kPatchY = 150, kPatchW = 240, kPatchH = 160;
const unsigned long kPatch[2] = {0x2080E0, 0xE06020};

class ScreenSharingUITwoClients : public bridgemeeting::BridgeMeeting,
                                  protected twoclients::DriverWorld {
protected:
  void SetUp() override {
    const std::string missing = testsupport::Xvfb::missingTools(true);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    startServers();
    if (HasFatalFailure()) return;
    // This process is a client of the same server: the same trust store,
    // no direct peer links; set before the SDK starts.
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      ownEnv.emplace_back(
          new testsupport::ScopedEnv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str()));
    }
    BridgeMeeting::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    drain();
    KVXApplicationEvents::instance(); // the wiring first, as the program makes it
    app.reset(new meetingdoubles::RecordingAppUI);
    screenUI.reset(new CScreenSharingUI(&host));
  }
  void TearDown() override {
    screenUI.reset();
    if (video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300)) s->stop();
    if (session) session->close();
    SdkAPI::clearSessionOverride();
    session.reset();
    if (client) {
      client->stop();
      client->release();
      client.reset();
    }
    app.reset();
    stopServers(HasFailure(), sbc);
    BridgeMeeting::TearDown();
    video::screen_sharing_stream::release(300);
    sciter::shared_video_source_destroy(300);
    ownEnv.clear();
    drain();
  }
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the main loop until pred, which reads what the loop's own work
  // changes (the handler's events), holds.
  static bool pumpUntil(const std::function<bool()>& pred, std::chrono::seconds t = 60s) {
    return testsupport::runMainLoopUntil(pred, t);
  }
  // Runs the main loop until `took` accepts what a fill of source 300
  // copied: a picture handed over posts a wake to the loop (for the video
  // elements bound to the source), after which the fill is tried, as those
  // elements do.
  static bool drawUntil(const std::function<bool(const std::vector<uint32_t>&)>& took,
                        std::chrono::seconds t) {
    std::vector<uint32_t> pixels(size_t(kW) * kH);
    bool taken = false; // a fill takes the picture: asked again, it copies nothing
    return testsupport::runMainLoopUntil(
        [&] {
          tool::handle<gool::bitmap> source;
          if (!taken && sciter::shared_video_source_find(300, source) &&
              source->do_shared_video_source_update(kW, kH, pixels.data()))
            taken = took(pixels);
          return taken;
        },
        t);
  }
  static uint32_t pixelOf(const std::vector<uint32_t>& pixels, int x, int y) {
    return pixels[size_t(y) * kW + x] & 0xFFFFFF;
  }
  // Reads the presenter's X input, the main loop running meanwhile, until
  // `holds` accepts what came.
  static bool inputUntil(xi2test::Listener& x, std::vector<xi2test::Seen>& seen,
                         const std::function<bool(const std::vector<xi2test::Seen>&)>& holds) {
    return testsupport::runMainLoopWhile([&] { return x.readUntil(seen, holds, 30s); });
  }
  bool event(const std::string& prefix) {
    return std::any_of(host.events.begin(), host.events.end(),
                       [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  }
  std::string eventsText() const {
    std::string out;
    for (const std::string& e : host.events)
      out += e + "\n";
    return out;
  }
  value call(const char* name, std::vector<value> argv) {
    value result;
    EXPECT_TRUE(screenUI->on_script_call(nullptr, name, static_cast<unsigned>(argv.size()),
                                         argv.data(), result))
        << name;
    return result;
  }
  static value object(std::initializer_list<std::pair<const char*, int>> fields) {
    value o = value::make_map();
    for (const auto& f : fields)
      o.set_item(f.first, value(f.second));
    return o;
  }

  // Joins the shared conference through the public API, the handler seeing
  // the session through the SDK facade's seam.
  void joinOwn() {
    boost::shared_ptr<tvrq::IDelegatesConfiguration> provider;
    bridgemeeting::startClientWithWiring(client, provider);
    ASSERT_FALSE(HasFatalFailure());
    sbc.command(twoclients::sharedConferenceCallee(kOwn, "Me", mediaPort(), dp.port()));
    tvrq::MeetingSessionParameters p = sessionParameters();
    p.callingName = "Me"; // as the shared conference lists the line
    // The session is active once it has its id, which the meeting client
    // logs as it takes it, on a thread of its own.
    LogTest::ScopedCapture established(Log::INF);
    bridgemeeting::startSessionBehindFacade(client, session, p);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(testsupport::runMainLoopWhile([&] {
      return established->waitForPart("[tvrq][meetingclient] clientId = " + std::to_string(kOwn),
                                      30s);
    })) << sbc.output();
    ASSERT_TRUE(session->isActive());
  }
  meetingdoubles::RecordingHost host;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
  std::unique_ptr<CScreenSharingUI> screenUI;
  boost::shared_ptr<tvrq::meeting::MeetingClient> client;
  boost::shared_ptr<tvrq::meeting::MeetingSession> session;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> ownEnv;
};

TEST_F(ScreenSharingUITwoClients, ThePresentersScreenShowsInOurSourceAndOurControlReachesIt) {
  twoclients::Client& ann = join(sbc, "Ann", kAnn, kW, kH);
  ASSERT_FALSE(HasFailure());
  joinOwn();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(ann.heard("onAttendeeJoined " + std::to_string(kOwn))) << ann.transcript();

  // A patch of colour on Ann's screen, which she then shares.
  xi2test::Listener x(ann.xvfb.display());
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = kPatch[0];
  const Window patch = XCreateWindow(x.x, DefaultRootWindow(x.x), kPatchX, kPatchY, kPatchW,
                                     kPatchH, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(x.x, patch);
  XSync(x.x, False);

  // We receive shared screens (as the document asks once joined) and start
  // the shared-screen stream when hers starts (as the document does).
  call("enableScreenSharingStream", {});
  ASSERT_EQ("ok present", ann.command("present"));
  ASSERT_TRUE(pumpUntil([&] { return event("screenSharing.stream_started"); }))
      << eventsText() << ann.transcript();
  call("startScreenSharingStream", {});
  ASSERT_TRUE(pumpUntil([&] { return event("screenSharing.viewer.started"); }))
      << eventsText() << ann.transcript();
  EXPECT_TRUE(event("screenSharing.viewer.started {\"width\":800,\"height\":600}")) << eventsText();

  // Her screen in our source: the patch's colour inside it, something else
  // outside; a change of colour comes through too.
  for (unsigned long colour : {kPatch[0], kPatch[1]}) {
    if (colour != kPatch[0]) {
      XSetWindowBackground(x.x, patch, colour);
      XClearWindow(x.x, patch);
      XSync(x.x, False);
    }
    uint32_t inside = 0, outside = 0;
    EXPECT_TRUE(drawUntil(
        [&](const std::vector<uint32_t>& pixels) {
          inside = pixelOf(pixels, kPatchX + kPatchW / 2, kPatchY + kPatchH / 2);
          outside = pixelOf(pixels, kPatchX - 20, kPatchY - 20);
          return inside == colour;
        },
        30s))
        << std::hex << inside << " for " << colour;
    EXPECT_NE(colour, outside);
  }

  // Control: we ask, she offers, we say yes; our press and release at
  // (120, 80) of her screen arrive there as X input.
  addSystemProxy(kAnn, {kOwn});
  ASSERT_FALSE(HasFailure());
  call("directorRequest", {value(static_cast<int>(kAnn))});
  ASSERT_TRUE(ann.heard("screenSharingDirectorRequest " + std::to_string(kOwn) + " " +
                        std::to_string(kAnn)))
      << ann.transcript();
  ASSERT_EQ("ok director-promote", ann.command("director-promote " + std::to_string(kOwn)));
  ASSERT_TRUE(pumpUntil([&] { return event("screenSharing.director_promote"); })) << eventsText();
  call("directorPromoteStatus", {value(static_cast<int>(kAnn)), value(2)});
  ASSERT_TRUE(screenHas(ann, "director=" + std::to_string(kOwn))) << ann.transcript();
  x.drain();
  call("directorMouseData",
       {object(
           {{"type", 1}, {"button", 0}, {"clicks", 1}, {"x", 120}, {"y", 80}, {"modifiers", 0}})});
  call("directorMouseData",
       {object(
           {{"type", 2}, {"button", 0}, {"clicks", 1}, {"x", 120}, {"y", 80}, {"modifiers", 0}})});
  std::vector<xi2test::Seen> seen;
  const auto pressed = [](const std::vector<xi2test::Seen>& got) {
    return std::any_of(got.begin(), got.end(), [](const xi2test::Seen& e) {
      return e.type == XI_ButtonPress && e.detail == 1 && e.x == 120 && e.y == 80;
    });
  };
  inputUntil(x, seen, pressed);
  EXPECT_TRUE(pressed(seen)) << seen.size() << " events\n" << ann.transcript();

  // A typed letter: our key down and up of q, as the document sends them
  // (the X keysym and the character on key down), arrive as a key press of
  // q in the window that has her focus.
  const Window target = x.focusedWindow(kW, kH);
  ASSERT_NE(0u, target) << "keys would reach no client";
  x.drain();
  call("directorKeyboardData", {object({{"characters", 'q'},
                                        {"keycode", XK_q},
                                        {"keydown", 1},
                                        {"autorepeat", 0},
                                        {"modifiers", 0}})});
  call("directorKeyboardData", {object({{"characters", 0},
                                        {"keycode", XK_q},
                                        {"keydown", 0},
                                        {"autorepeat", 0},
                                        {"modifiers", 0}})});
  std::vector<xi2test::Seen> keys;
  const auto typed = [&](const std::vector<xi2test::Seen>& got) {
    return std::any_of(got.begin(), got.end(), [&](const xi2test::Seen& e) {
      return e.type == XI_KeyPress && x.keysymOf(e.detail) == XK_q;
    });
  };
  inputUntil(x, keys, typed);
  EXPECT_TRUE(typed(keys)) << [&] {
    std::string t;
    for (const xi2test::Seen& e : keys)
      t += std::to_string(e.type) + ":" + std::to_string(e.detail) + " ";
    return t + "\n" + ann.transcript();
  }();
  XDestroyWindow(x.x, target);
  XDestroyWindow(x.x, patch);
  XSync(x.x, False);
}

} // namespace sharingtwoclients
