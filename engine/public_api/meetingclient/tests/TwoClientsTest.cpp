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

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

} // namespace twoclients
