// Two real clients in one meeting, each in a process of its own (the client
// driver program) on its own X screen (Xvfb with openbox), both calling the
// scripted border controller, whose RT bridges of the two lines are sessions
// of one shared conference, and sharing screens through the scripted
// data-distribution server. What one client does through the public API
// reaches the other as a bridge or a data-distribution peer carries it.
// Kept out of the ThreadSanitizer run (Node peers, X servers, processes).

#include "Signalling/SignallingFixture.h"
#include "WSTestSupport.h"

#include "support/DPServer.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros clash with the headers above.
#include "support/XI2Listener.h"

#include <X11/keysym.h>

namespace twoclients {

using namespace std::chrono_literals;

// One client: its X screen and its driver process, with the driver's lines
// read as they come.
class Client {
public:
  Client(std::string name, unsigned id, unsigned width, unsigned height, std::string logFile)
      : name(std::move(name)), id(id), width(width), height(height), logFile(std::move(logFile)) {}
  ~Client() { stop(); }

  // Starts the screen and the driver with the environment entries given;
  // false (and why in *why) when either did not come up.
  bool start(const std::vector<std::string>& env, std::string* why) {
    testsupport::Xvfb::Options o;
    o.width = width;
    o.height = height;
    o.windowManager = true;
    xvfb.start(o);
    testsupport::Process::Options p;
    p.env = env;
    p.env.push_back("VX_CAPTURE_DISPLAY=" + xvfb.display());
    p.env.push_back("DISPLAY=" + xvfb.display());
    p.env.push_back("VX_DRIVER_LOG=" + logFile);
    driver.start({VX_MEETING_DRIVER}, p);
    const std::string ready = driver.waitForLine("ready media=", testsupport::kPeerStartLimit);
    if (ready.empty()) {
      *why = name + "'s driver did not come up: " + driver.output() +
             driver.output(testsupport::Process::Stderr);
      return false;
    }
    mediaPort = static_cast<unsigned>(std::stoul(ready.substr(ready.find('=') + 1)));
    return true;
  }
  void stop() {
    if (driver.started()) {
      driver.writeStdin("quit\n");
      driver.closeStdin();
      if (driver.wait(30s) < 0) driver.stop();
    }
    xvfb.stop();
  }

  // The driver's lines so far.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(driver.output());
    for (std::string l; std::getline(in, l);)
      out.push_back(l);
    return out;
  }
  // Waits for a line from index `from` on that starts with the prefix;
  // returns its index, or -1 when none came in time.
  long waitLine(const std::string& prefix, size_t from = 0,
                std::chrono::milliseconds t = 30s) const {
    const auto until = std::chrono::steady_clock::now() + t;
    for (;;) {
      const std::vector<std::string> l = lines();
      for (size_t i = from; i < l.size(); ++i)
        if (l[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(20ms);
    }
  }
  // A delegate call whose line starts with the text.
  bool heard(const std::string& event, std::chrono::milliseconds t = 30s) const {
    return waitLine("ev " + event, 0, t) >= 0;
  }
  // Runs one command; returns its answer line ("ok WORD ..." or "error
  // WORD ..."), empty when none came.
  std::string command(const std::string& line, std::chrono::milliseconds t = 30s) {
    const size_t mark = lines().size();
    driver.writeStdin(line + "\n");
    const std::string word = line.substr(0, line.find(' '));
    const auto until = std::chrono::steady_clock::now() + t;
    for (;;) {
      const std::vector<std::string> l = lines();
      for (size_t i = mark; i < l.size(); ++i)
        if (l[i] == "ok " + word || l[i].rfind("ok " + word + " ", 0) == 0 ||
            l[i].rfind("error " + word + " ", 0) == 0)
          return l[i];
      if (std::chrono::steady_clock::now() >= until) return std::string();
      std::this_thread::sleep_for(20ms);
    }
  }
  // The attendee snapshot lines the driver prints for "attendees", the
  // local flag cut off (the one field the clients differ in), in the
  // session's order.
  std::vector<std::string> attendees() {
    const size_t mark = lines().size();
    if (command("attendees").rfind("ok attendees ", 0) != 0) return {};
    std::vector<std::string> out;
    const std::vector<std::string> l = lines();
    for (size_t i = mark; i < l.size() && l[i].rfind("ok attendees", 0) != 0; ++i)
      if (l[i].rfind("attendee ", 0) == 0) out.push_back(l[i].substr(0, l[i].rfind(" local=")));
    return out;
  }
  // Everything the driver wrote, for failure messages.
  std::string transcript() const {
    std::string log;
    // Without the media sockets' complaints (the test's media sockets
    // answer nothing).
    testsupport::Process::run({"sh", "-c", "grep -av 'UDP\\|previous message' '" + logFile +
                                             "' | tail -c 30000"},
                              &log);
    return name + " stdout:\n" + driver.output() + name + " stderr (tail):\n" +
           tail(driver.output(testsupport::Process::Stderr)) + name + " log (tail):\n" + log;
  }

  const std::string name;
  const unsigned id;
  const unsigned width, height;
  const std::string logFile; // the SDK's log of the driver
  unsigned mediaPort = 0;
  testsupport::Xvfb xvfb;
  testsupport::Process driver;

private:
  static std::string tail(const std::string& s) {
    return s.size() > 6000 ? s.substr(s.size() - 6000) : s;
  }
};

class TwoClients : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = testsupport::Xvfb::missingTools(true);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    const std::string node = WSTest::nodePeerMissing();
    if (!node.empty()) GTEST_SKIP() << node;
    // The data-distribution server speaks TLS after its start packet, its
    // certificate checked against a private trust store by its name.
    ca.reset(new testsupport::TestCA(dir.file("ca"), "VX Two Clients Root"));
    const testsupport::TestCA::Cert cert =
        ca->issue("dp", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    const std::string empty = dir.file("empty");
    ::mkdir(empty.c_str(), 0700);
    env = {"SSL_CERT_FILE=" + ca->certFile(), "SSL_CERT_DIR=" + empty,
           // no direct peer links between the clients' engines
           "VX_DP_P2PPORT=0", "NO_AT_BRIDGE=1"};
    dp.start({"--starttls", cert.chainFile, cert.keyFile});
    ASSERT_NE(0u, dp.port());
    ASSERT_EQ("", sbc.start({"--multi"}));
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& c : clients)
        std::fprintf(stderr, "%s\n", c->transcript().c_str());
      std::fprintf(stderr, "controller:\n%s\n", sbc.output().c_str());
      for (const std::string& l : dp.events())
        std::fprintf(stderr, "dp: %s\n", l.c_str());
    }
    clients.clear();
    sbc.stop();
    dp.stop();
  }

  // A client in the shared conference, joined: its screen and driver up,
  // the controller told how to answer its line, its session established.
  Client& join(const std::string& name, unsigned id, unsigned width, unsigned height) {
    clients.emplace_back(new Client(name, id, width, height, dir.file(name + ".log")));
    Client& c = *clients.back();
    std::string why;
    if (!c.start(env, &why)) {
      ADD_FAILURE() << why;
      return c;
    }
    const std::string ids = std::to_string(id);
    sbc.command("callee {\"connectionId\":" + ids + ",\"audio\":{\"port\":" +
                std::to_string(c.mediaPort) +
                "},\"vistrel\":{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(dp.port()) +
                ",\"cname\":\"localhost\"},\"rt\":{\"version\":\"4.0.188\",\"ownId\":" + ids +
                ",\"ownName\":\"" + name + "\",\"attendees\":0,\"welcome\":true},\"join\":true,\"shared\":\"m\"}");
    EXPECT_EQ("ok start", c.command("start ws://127.0.0.1:" + std::to_string(sbc.port()) + "/ " +
                                    name));
    EXPECT_TRUE(c.heard("sessionEstablished")) << c.transcript();
    return c;
  }

  // Control messages between viewers and the presenter go through the
  // server's system proxy, a member of the conference in the tree of the
  // presenter's stream (as the service's own relay is).
  // Every client's link to the proxy is up before the proxy enters the
  // stream's tree: a client picks its route to the proxy when the tree
  // changes.
  void addSystemProxy(Client& presenter) {
    const std::string hello = dp.waitEvent("\"name\":\"" + std::to_string(presenter.id) + ":");
    ASSERT_FALSE(hello.empty());
    const std::string added = dp.command(R"({"cmd":"addProxy","cnf":201})");
    ASSERT_EQ("ok", testsupport::DPServer::field(added, "ev")) << added;
    for (const auto& c : clients) {
      const std::string h = dp.waitEvent("\"name\":\"" + std::to_string(c->id) + ":");
      ASSERT_FALSE(h.empty()) << c->name;
      ASSERT_FALSE(dp.waitEvent(
                         [&](const std::string& e) {
                           return e.find("\"ev\":\"proxyReady\"") != std::string::npos &&
                                  testsupport::DPServer::field(e, "did") ==
                                      testsupport::DPServer::field(h, "did");
                         },
                         20s)
                       .empty())
          << c->name << "'s link to the proxy";
    }
    ASSERT_TRUE(dp.commandOk(R"({"cmd":"strmJoined","cnf":201,"strm":1,"ln":)" +
                             testsupport::DPServer::field(added, "did") + ",\"sn\":" +
                             testsupport::DPServer::field(hello, "did") +
                             R"(,"level":1,"delay":1})"));
  }
  // The presenter's "screen" answer holds the field (" director=2002")
  // within 30 s.
  bool screenHas(Client& c, const std::string& field) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if ((c.command("screen") + " ").find(" " + field + " ") != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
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

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::TestCA> ca;
  std::vector<std::string> env;
  testsupport::DPServer dp;
  sigtest::Controller sbc;
  std::vector<std::unique_ptr<Client>> clients;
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
  EXPECT_TRUE(b.heard("screenSharingDisplaySnapshotReady pixels 800 600 ", 60s))
      << b.transcript();
  EXPECT_FALSE(b.heard("screenSharingDisplaySnapshotReady pixels 1024 768 ", 0ms));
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
  // Keys go to the focused window: with none open, openbox focuses a window
  // of its own and the keys reach no client. A window of the test's, which
  // openbox manages and focuses as it shows, takes them; the listener
  // selects the same input there as on the root.
  const Window target = XCreateSimpleWindow(x.x, DefaultRootWindow(x.x), 0, 0, 800, 600, 0, 0, 0);
  {
    unsigned char bits[4] = {0, 0, 0, 0};
    for (int t : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease, XI_Motion})
      XISetMask(bits, t);
    XIEventMask mask{XIAllDevices, sizeof(bits), bits};
    XISelectEvents(x.x, target, &mask, 1);
  }
  XMapWindow(x.x, target);
  XSync(x.x, False);
  bool focused = false;
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       !focused && std::chrono::steady_clock::now() < until;) {
    Window now = 0;
    int revert = 0;
    XGetInputFocus(x.x, &now, &revert);
    focused = now == target;
    if (!focused) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(focused);
  x.drain();
  addSystemProxy(a);
  grantControl(a, b);

  // B clicks at (120, 80) and types "q".
  ASSERT_EQ("ok director-mouse", b.command("director-mouse 2001 1 1 1 120 80"));
  ASSERT_EQ("ok director-mouse", b.command("director-mouse 2001 2 1 1 120 80"));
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
  ASSERT_EQ("ok director-mouse", c.command("director-mouse 2001 1 1 1 300 200"));
  ASSERT_EQ("ok director-mouse", c.command("director-mouse 2001 2 1 1 300 200"));
  ASSERT_EQ("ok director-mouse", b.command("director-mouse 2001 1 3 1 50 40"));
  ASSERT_EQ("ok director-mouse", b.command("director-mouse 2001 2 3 1 50 40"));
  std::vector<xi2test::Seen> after;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!pressAt(after, 3, 50, 40) && std::chrono::steady_clock::now() < until) {
    const std::vector<xi2test::Seen> more = x.drain(1);
    after.insert(after.end(), more.begin(), more.end());
  }
  ASSERT_TRUE(pressAt(after, 3, 50, 40)) << a.transcript();
  EXPECT_FALSE(pressAt(after, 1, 300, 200));
  EXPECT_FALSE(std::any_of(after.begin(), after.end(), [](const xi2test::Seen& e) {
    return e.x == 300 && e.y == 200;
  }));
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
  for (const char* line : {"attendee 2002 mute", "attendee 2001 hold", "attendee 2002 rename Robert Jr",
                           "attendee 2002 enter 3"})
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

} // namespace twoclients
