// Two real clients in one meeting, each in a process of its own (the client
// driver program) on its own X screen (Xvfb with openbox), both calling the
// scripted border controller, whose RT bridges of the two lines are sessions
// of one shared conference, and sharing screens through the scripted
// data-distribution server. What one client does through the public API
// reaches the other as a bridge or a data-distribution peer carries it.
// Kept out of the ThreadSanitizer run (Node peers, X servers, processes).

#include "SignallingFixture.h"
#include "Support/DriverWorld.h"
#include "WSTestSupport.h"
#include "support/VideoPattern.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Xlib last: its macros clash with the headers above.
#include "support/XI2Listener.h"

#include <X11/keysym.h>

namespace twoclients {

using namespace std::chrono_literals;

class TwoClients : public ::testing::Test, protected DriverWorld {
protected:
  void SetUp() override {
    const std::string missing = testsupport::Xvfb::missingTools(true);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    const std::string node = WSTest::nodePeerMissing();
    if (!node.empty()) GTEST_SKIP() << node;
    startServers();
    if (HasFatalFailure()) return;
    ASSERT_EQ("", sbc.start({"--multi"}));
  }
  void TearDown() override {
    stopServers(HasFailure(), sbc);
    sbc.stop();
  }

  Client& join(const std::string& name, unsigned id, unsigned width, unsigned height,
               bool video = false) {
    return DriverWorld::join(sbc, name, id, width, height, video);
  }
  void addSystemProxy(Client& presenter) { DriverWorld::addSystemProxy(presenter.id); }
  // Ann and Bob in the meeting with video, each camera the colour bars.
  void joinWithBars(Client** a, Client** b) {
    ASSERT_NO_FATAL_FAILURE(startMediaBridge());
    *a = &join("Ann", 2001, 640, 480, true);
    ASSERT_FALSE(HasFailure());
    *b = &join("Bob", 2002, 640, 480, true);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE((*a)->heard("onAttendeeJoined 2002")) << (*a)->transcript();
    ASSERT_NO_FATAL_FAILURE(startVideo(sbc, **a, "bars"));
    ASSERT_NO_FATAL_FAILURE(startVideo(sbc, **b, "bars"));
  }

  // The director asks for control, the presenter offers it, the director
  // says yes: the presenter's director is the director.
  void grantControl(Client& presenter, Client& director) {
    const std::string p = std::to_string(presenter.id), d = std::to_string(director.id);
    ASSERT_EQ("ok director-request", director.command("director-request " + p));
    ASSERT_TRUE(presenter.heard("screenSharingDirectorRequest " + d + " " + p))
        << presenter.transcript();
    ASSERT_EQ("ok director-promote", presenter.command("director-promote " + d));
    ASSERT_TRUE(director.heard("screenSharingDirectorPromote " + p + " " + d))
        << director.transcript();
    ASSERT_EQ("ok director-status", director.command("director-status " + p + " 2"));
    ASSERT_TRUE(screenHas(presenter, "director=" + d)) << presenter.transcript();
  }

  // Whether the receiver's engine shows the sender's colour bars in its
  // first slot: the driver's levels at the centres of the picture's eight
  // columns each within 8 of its bar's (VP8 at this size keeps flat bars
  // close), the picture the sender's size, named as the sender's.
  static bool seesBars(Client& rx, const Client& tx, std::string* got, bool reversed = false) {
    *got = rx.command("video-frame 0", 10s);
    std::istringstream in(*got);
    std::string ok, word, owner;
    int w = 0, h = 0;
    if (!(in >> ok >> word >> w >> h >> owner) || ok != "ok") return false;
    if (w != 320 || h != 180 || owner != "owner=" + std::to_string(tx.id)) return false;
    for (int i = 0; i < testsupport::kColourBars; ++i) {
      int y = 0, u = 0, v = 0;
      char c1 = 0, c2 = 0;
      if (!(in >> y >> c1 >> u >> c2 >> v)) return false;
      const testsupport::ColourBar& bar =
          testsupport::colourBar(reversed ? testsupport::kColourBars - 1 - i : i);
      if (std::abs(y - bar.y) > 8 || std::abs(u - bar.u) > 8 || std::abs(v - bar.v) > 8)
        return false;
    }
    return true;
  }

  sigtest::Controller sbc;
};

// A presents its screen; B hears A's stream start with A's id and gets
// snapshots of A's screen at A's size (not its own).
TEST_F(TwoClients, APresentsAndBSeesItsScreenAtItsSize) {
  Client& a = join("Ann", 2001, 800, 600);
  ASSERT_FALSE(HasFailure());
  Client& b = join("Bob", 2002, 1024, 768);
  ASSERT_FALSE(HasFailure());
  // Each hears the other join.
  EXPECT_TRUE(a.heard("onAttendeeJoined 2002")) << a.transcript();
  EXPECT_TRUE(b.heard("onAttendeeJoined 2001")) << b.transcript();

  ASSERT_EQ("ok watch", b.command("watch"));
  ASSERT_EQ("ok present", a.command("present"));
  EXPECT_TRUE(b.heard("screenSharingStreamStarted 2001", 60s)) << b.transcript();
  EXPECT_TRUE(b.heard("screenSharingDisplaySnapshotReady pixels 800 600 ", 60s)) << b.transcript();
  EXPECT_FALSE(b.heard("screenSharingDisplaySnapshotReady pixels 1024 768 ", 0ms));
}

// A presents before B joins: B, joining later, hears of the broadcast under
// way and sees A's screen. Then A's network goes for 3 s at the
// data-distribution server (its link cut, its new ones ended meanwhile)
// while A still presents: B hears A's stream stop, and start again once A
// is back on its own, with A's screen; nobody joined the meeting again.
TEST_F(TwoClients, ALateJoinerSeesTheScreenSharedAndThePresenterBackFromALostLink) {
  Client& a = join("Ann", 2001, 800, 600);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ("ok present", a.command("present"));
  ASSERT_TRUE(a.heard("screenSharingStreamStarted 2001", 60s)) << a.transcript();
  Client& b = join("Bob", 2002, 1024, 768);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ("ok watch", b.command("watch"));
  const long started = b.waitLine("ev screenSharingStreamStarted 2001", 0, 60s);
  ASSERT_GE(started, 0) << b.transcript();
  ASSERT_GE(b.waitLine("ev screenSharingDisplaySnapshotReady pixels 800 600 ", 0, 60s), 0)
      << b.transcript();

  const auto count = [](const Client& c, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : c.lines())
      n += l.rfind(prefix, 0) == 0;
    return n;
  };
  // (A join is heard by each attendee delegate B has.)
  const size_t joins = count(b, "ev onAttendeeJoined 2001");
  ASSERT_GE(joins, 1u);
  // A's node is "2001:<host>" on the server.
  const std::string cut = dp.command(R"({"cmd":"cut","ms":3000,"prefix":"2001:"})");
  EXPECT_EQ(1u, testsupport::DPServer::uintField(cut, "cut")) << cut;
  const long stopped = b.waitLine("ev screenSharingStreamStopped 2001", started, 30s);
  ASSERT_GE(stopped, 0) << b.transcript();
  const long again = b.waitLine("ev screenSharingStreamStarted 2001", stopped, 60s);
  ASSERT_GE(again, 0) << b.transcript();
  EXPECT_GE(b.waitLine("ev screenSharingDisplaySnapshotReady pixels 800 600 ", again, 60s), 0)
      << b.transcript();
  EXPECT_EQ(1u, count(a, "ev sessionJoined"));
  EXPECT_EQ(1u, count(b, "ev sessionJoined"));
  EXPECT_EQ(joins, count(b, "ev onAttendeeJoined 2001")) << b.transcript();
}

// Remote control across the two processes: B asks A for control, A offers
// it, B says yes; B's click and a typed letter arrive as X input at the
// places B named on A's display. A third client C answering yes for itself
// without an offer changes nothing, and C's input without a grant moves
// nothing on A's display.
TEST_F(TwoClients, BControlsAsScreenAndCsForgedInputMovesNothing) {
  Client& a = join("Ann", 2001, 800, 600);
  ASSERT_FALSE(HasFailure());
  Client& b = join("Bob", 2002, 1024, 768);
  ASSERT_FALSE(HasFailure());
  Client& c = join("Cid", 2003, 640, 480);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ("ok watch", b.command("watch"));
  ASSERT_EQ("ok watch", c.command("watch"));
  ASSERT_EQ("ok present", a.command("present"));
  ASSERT_TRUE(b.heard("screenSharingStreamStarted 2001", 60s)) << b.transcript();
  ASSERT_TRUE(c.heard("screenSharingStreamStarted 2001", 60s)) << c.transcript();
  xi2test::Listener x(a.xvfb.display());
  ASSERT_NE(0u, x.focusedWindow(800, 600)) << "keys would reach no client";
  x.drain();
  addSystemProxy(a);
  grantControl(a, b);

  // B clicks at (120, 80) and types "q".
  ASSERT_EQ("ok director-mouse", b.command("director-mouse 2001 1 0 1 120 80"));
  ASSERT_EQ("ok director-mouse", b.command("director-mouse 2001 2 0 1 120 80"));
  ASSERT_EQ("ok director-key", b.command("director-key 2001 q"));
  const auto pressAt = [](const std::vector<xi2test::Seen>& v, int button, int px, int py) {
    return std::any_of(v.begin(), v.end(), [&](const xi2test::Seen& e) {
      return e.type == XI_ButtonPress && e.detail == button && e.x == px && e.y == py;
    });
  };
  const auto typed = [&](const std::vector<xi2test::Seen>& v) {
    return std::any_of(v.begin(), v.end(), [&](const xi2test::Seen& e) {
      return e.type == XI_KeyPress && x.keysymOf(e.detail) == XK_q;
    });
  };
  // Until both came (each reaches A's display when A's engine hands it on).
  std::vector<xi2test::Seen> seen;
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       !(pressAt(seen, 1, 120, 80) && typed(seen)) && std::chrono::steady_clock::now() < until;) {
    const std::vector<xi2test::Seen> more = x.drain(1);
    seen.insert(seen.end(), more.begin(), more.end());
  }
  EXPECT_TRUE(pressAt(seen, 1, 120, 80)) << seen.size() << " events\n" << a.transcript();
  EXPECT_TRUE(typed(seen)) << [&] {
    std::string t;
    for (const xi2test::Seen& e : seen)
      t += std::to_string(e.type) + ":" + std::to_string(e.detail) +
           (e.type == XI_KeyPress ? ":" + std::to_string(x.keysymOf(e.detail)) : "") + " ";
    return t;
  }();

  // C says yes for itself, unasked, and sends a click of its own; then B
  // marks the end with a right click: by then C's input, sent before it,
  // would have arrived.
  ASSERT_EQ("ok director-status", c.command("director-status 2001 2"));
  ASSERT_EQ("ok director-mouse", c.command("director-mouse 2001 1 0 1 300 200"));
  ASSERT_EQ("ok director-mouse", c.command("director-mouse 2001 2 0 1 300 200"));
  ASSERT_EQ("ok director-mouse", b.command("director-mouse 2001 1 1 1 50 40"));
  ASSERT_EQ("ok director-mouse", b.command("director-mouse 2001 2 1 1 50 40"));
  std::vector<xi2test::Seen> after;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!pressAt(after, 3, 50, 40) && std::chrono::steady_clock::now() < until) {
    const std::vector<xi2test::Seen> more = x.drain(1);
    after.insert(after.end(), more.begin(), more.end());
  }
  ASSERT_TRUE(pressAt(after, 3, 50, 40)) << a.transcript();
  EXPECT_FALSE(pressAt(after, 1, 300, 200));
  EXPECT_FALSE(std::any_of(after.begin(), after.end(),
                           [](const xi2test::Seen& e) { return e.x == 300 && e.y == 200; }));
  EXPECT_TRUE(screenHas(a, "director=2002")) << a.command("screen");
}

// Presenter promotion between the clients, arbitrated by the shared
// conference: A, presenting with B as its director, proposes B (without
// control, then with it); the cancel, a denial and a time-out each end a
// proposal with their calls on both sides; B accepts (its own start of
// presenting, as the bridge hears it) and presents, A views B and its
// director is cleared with status 4; A revokes B; A presents again and
// proposes B, then hangs up: B hears the presenter's promotion stopped.
TEST_F(TwoClients, APromotesBAndEveryEndOfAPromotionIsHeard) {
  Client& a = join("Ann", 2001, 800, 600);
  ASSERT_FALSE(HasFailure());
  Client& b = join("Bob", 2002, 1024, 768);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ("ok watch", b.command("watch"));
  ASSERT_EQ("ok present", a.command("present"));
  ASSERT_TRUE(b.heard("screenSharingStreamStarted 2001", 60s)) << b.transcript();
  addSystemProxy(a);
  grantControl(a, b);

  // A proposal without control, withdrawn.
  ASSERT_EQ("ok promote", a.command("promote 2002"));
  EXPECT_TRUE(a.heard("screenSharingPromotionSuccess")) << a.transcript();
  EXPECT_TRUE(a.heard("screenSharingPresenterProposed 2002")) << a.transcript();
  EXPECT_TRUE(b.heard("screenSharingPromotedAsPresenter mode=0,from=0")) << b.transcript();
  EXPECT_TRUE(screenHas(b, "state=2")) << b.command("screen");
  ASSERT_EQ("ok promotion-cancel", a.command("promotion-cancel"));
  EXPECT_TRUE(a.heard("screenSharingPromotionCanceled 2002")) << a.transcript();
  EXPECT_TRUE(screenHas(b, "state=0")) << b.command("screen");

  // With control, denied by B.
  ASSERT_EQ("ok promote-control", a.command("promote-control 2002"));
  EXPECT_TRUE(b.heard("screenSharingPromotedAsPresenter mode=2,from=2001")) << b.transcript();
  ASSERT_EQ("ok rt", b.command("rt BROADCAST-REJECT 901 2002 screensharing Denied"));
  EXPECT_TRUE(a.heard("screenSharingPromotionFailed 0")) << a.transcript();
  EXPECT_TRUE(b.heard("screenSharingStartFailed 0")) << b.transcript();

  // Not answered in time.
  ASSERT_EQ("ok promote", a.command("promote 2002"));
  ASSERT_TRUE(screenHas(b, "state=2")) << b.command("screen");
  ASSERT_EQ("ok rt", b.command("rt BROADCAST-REJECT 902 2002 screensharing Timeout"));
  EXPECT_TRUE(a.heard("screenSharingPromotionTimeout 2002")) << a.transcript();
  EXPECT_TRUE(b.heard("screenSharingPromotionAcceptanceTimeout")) << b.transcript();

  // Accepted: B presents, A views B; A's director is gone with status 4.
  ASSERT_EQ("ok promote", a.command("promote 2002"));
  ASSERT_TRUE(screenHas(b, "state=2")) << b.command("screen");
  ASSERT_EQ("ok rt", b.command("rt BROADCAST-START 903 2002 screensharing"));
  EXPECT_TRUE(b.heard("screenSharingPresentingStarted", 60s)) << b.transcript();
  EXPECT_TRUE(a.heard("screenSharingDirectorPromoteStatus 2001 2002 4")) << a.transcript();
  EXPECT_TRUE(a.heard("screenSharingStreamStarted 2002", 60s)) << a.transcript();
  EXPECT_TRUE(screenHas(a, "presenter=2002")) << a.command("screen");
  EXPECT_TRUE(screenHas(a, "director=0")) << a.command("screen");

  // The moderator revokes B.
  ASSERT_EQ("ok stop-presenter", a.command("stop-presenter"));
  EXPECT_TRUE(b.heard("screenSharingRevoked 2002")) << b.transcript();

  // A presents again and proposes B, then leaves: the presenter hung up.
  EXPECT_TRUE(screenHas(a, "presenter=0")) << a.command("screen");
  ASSERT_EQ("ok present", a.command("present"));
  ASSERT_TRUE(screenHas(b, "presenter=2001")) << b.command("screen") << b.transcript();
  ASSERT_EQ("ok promote", a.command("promote 2002"));
  ASSERT_TRUE(screenHas(b, "state=2")) << b.command("screen");
  a.stop();
  EXPECT_TRUE(b.heard("screenSharingPromotionStopped 2001")) << b.transcript();
}

// Attendee state changed from both clients through the public API (their
// attendee objects): mute, hold, rename, role and room, each sent by one
// client and announced by the bridge to both. Both clients' snapshots
// agree field by field (the local flag apart) and hold the changes.
TEST_F(TwoClients, AttendeeSnapshotsOfBothClientsAgreeAfterChangesFromEach) {
  Client& a = join("Ann", 2001, 800, 600);
  ASSERT_FALSE(HasFailure());
  Client& b = join("Bob", 2002, 1024, 768);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(a.heard("onAttendeeJoined 2002")) << a.transcript();
  for (const char* line : {"attendee 2002 mute", "attendee 2001 hold",
                           "attendee 2002 rename Robert Jr", "attendee 2002 enter 3"})
    ASSERT_EQ("ok attendee", a.command(line)) << line;
  for (const char* line : {"attendee 2001 mute", "attendee 2002 hold", "attendee 2001 role 2",
                           "attendee 2001 rename Ann O'Neil"})
    ASSERT_EQ("ok attendee", b.command(line)) << line;

  // Until both registries heard every change (each client's own commands
  // and the other's reach it in any order).
  const auto holds = [](const std::vector<std::string>& v, unsigned id, const char* field) {
    for (const std::string& l : v)
      if (l.rfind("attendee id=" + std::to_string(id) + " ", 0) == 0)
        return (l + " ").find(std::string(" ") + field + " ") != std::string::npos;
    return false;
  };
  const auto done = [&](const std::vector<std::string>& v) {
    return holds(v, 2002, "muted=1") && holds(v, 2002, "hold=1") && holds(v, 2002, "room=3") &&
           holds(v, 2002, "display=Robert Jr") && holds(v, 2001, "muted=1") &&
           holds(v, 2001, "hold=1") && holds(v, 2001, "role=2") &&
           holds(v, 2001, "display=Ann O'Neil");
  };
  std::vector<std::string> sa, sb;
  const auto until = std::chrono::steady_clock::now() + 30s;
  do {
    sa = a.attendees();
    sb = b.attendees();
    if (done(sa) && done(sb)) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  const auto joined = [](const std::vector<std::string>& v) {
    std::string t;
    for (const std::string& l : v)
      t += l + "\n";
    return t;
  };
  EXPECT_TRUE(done(sa)) << joined(sa) << a.transcript();
  EXPECT_TRUE(done(sb)) << joined(sb) << b.transcript();
  ASSERT_EQ(2u, sa.size()) << joined(sa);
  EXPECT_EQ(sa, sb) << "A:\n" << joined(sa) << "B:\n" << joined(sb);
}

// Video between the two processes through the public API: each client
// hands in the colour bars as its camera (the driver's external capture
// through the video facade), its call adds video, and the media bridge
// forwards each one's VP8 into the other's first slot, where the other's
// engine decodes the bars, named as the sender's.
TEST_F(TwoClients, ExternalCaptureBarsOfEachReachTheOtherDecoded) {
  Client *pa = nullptr, *pb = nullptr;
  ASSERT_NO_FATAL_FAILURE(joinWithBars(&pa, &pb));
  Client &a = *pa, &b = *pb;
  std::string got;
  for (auto [rx, tx] : {std::make_pair(&a, &b), std::make_pair(&b, &a)}) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    bool seen = false;
    while (!(seen = seesBars(*rx, *tx, &got)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(seen) << rx->name << " last saw: " << got << "\n" << rx->transcript();
  }
  // The video feature's statistics name what was received and the rate it
  // is decoded at (updated once a second).
  const std::regex kReceived(
      "^ok video-received frames=(\\d+) decoded=(\\d+) drawn=\\d+ 320x180 psnr=");
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::smatch m;
  bool counted = false;
  while (!(counted = std::regex_search(got = b.command("video-received 0", 10s), m, kReceived) &&
                     std::stol(m[1]) > 0 && std::stol(m[2]) > 0) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(counted) << got;
  // The pictures went in at the pace asked for and the engine took them.
  const std::string status = a.command("external-capture-status");
  EXPECT_EQ(0u, status.rfind("ok external-capture-status pattern=bars sent=", 0)) << status;
  EXPECT_EQ(std::string::npos, status.find(" taken=0")) << status;
  // Wrong words are refused with the reason, and the pictures stop.
  EXPECT_EQ(
      0u, a.command("external-capture plaid").rfind("error external-capture no pattern plaid", 0));
  EXPECT_EQ(0u, a.command("external-capture bars 321 180").rfind("error external-capture", 0));
  EXPECT_EQ(0u, a.command("external-capture-stop").rfind("ok external-capture-stop sent=", 0));
  EXPECT_EQ("ok external-capture-status pattern=- sent=0 taken=0",
            a.command("external-capture-status"));
}

// A's camera stops (its pictures, then its video, as a user turns the
// camera off) and starts again: B sees A's bars whole again, not a picture
// decoded against the old stream's frames. The second time the camera goes
// on at once, while its stop is still under way: it goes on all the same.
TEST_F(TwoClients, ACameraThatStopsAndStartsAgainIsSeenWholeAgain) {
  Client *pa = nullptr, *pb = nullptr;
  ASSERT_NO_FATAL_FAILURE(joinWithBars(&pa, &pb));
  Client &a = *pa, &b = *pb;
  const auto seen = [&](const char* when, bool reversed) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 60s;
    bool whole = false;
    while (!(whole = seesBars(b, a, &got, reversed)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(whole) << when << ": B last saw: " << got << "\n" << b.transcript();
  };
  seen("first start", false);
  for (int round = 0; round < 2; ++round) {
    const size_t mark = b.lines().size(), markA = a.lines().size();
    EXPECT_EQ(0u, a.command("external-capture-stop").rfind("ok external-capture-stop", 0));
    EXPECT_EQ("ok video-off", a.command("video-off"));
    if (round == 0) {
      // A's video has stopped and B heard it go.
      EXPECT_LE(0, a.waitLine("ev videoStopped", markA, 30s)) << a.transcript();
      EXPECT_LE(0, b.waitLine("ev onAttendeeMediaChanged 2001 1", mark, 30s)) << b.transcript();
    }
    // Each start shows the other picture: a stream decoded against the
    // last start's pictures still shows the old one.
    const bool reversed = round == 0;
    ASSERT_EQ("ok external-capture",
              a.command(reversed ? "external-capture reversed" : "external-capture bars"))
        << a.transcript();
    seen(round ? "second restart" : "first restart", reversed);
  }
}

} // namespace twoclients
