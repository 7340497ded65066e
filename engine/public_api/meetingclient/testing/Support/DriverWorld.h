#pragma once

// Clients of the client driver program (one session through the public API
// per process, on an X screen of its own) in one shared conference of the
// scripted border controller, with the scripted data-distribution server
// (TLS after its start packet, its certificate checked against a private
// trust store by its name) that their screen sharing goes through, and,
// for a suite that asks for it (startMediaBridge), the scripted media
// bridge, where each client with video has a pair in mode "video" that
// forwards the others' video into its slots. Shared by
// the suites that put several clients in one meeting; a suite's own process
// may be one more client (sharedConferenceCallee gives its controller line).
// VX_MEETING_DRIVER names the driver program.

#include "SignallingFixture.h"
#include "Utils/EngineText.h"

#include "support/DPServer.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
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
    testsupport::Process::run(
        {"sh", "-c", "grep -av 'UDP\\|previous message' '" + logFile + "' | tail -c 30000"}, &log);
    return name + " stdout:\n" + driver.output() + name + " stderr (tail):\n" +
           tail(driver.output(testsupport::Process::Stderr)) + name + " log (tail):\n" + log;
  }

  const std::string name;
  const unsigned id;
  const unsigned width, height;
  const std::string logFile; // the SDK's log of the driver
  unsigned mediaPort = 0;
  unsigned line = 0; // its line at the controller ("@N")
  // Its pair of the media bridge (0: none) and the bridge's key to it.
  int videoPair = 0;
  unsigned videoPort = 0;
  std::vector<unsigned char> videoKey;
  testsupport::Xvfb xvfb;
  testsupport::Process driver;

private:
  static std::string tail(const std::string& s) {
    return s.size() > 6000 ? s.substr(s.size() - 6000) : s;
  }
};

// The controller's answer for a client's line in the shared conference "m":
// its media port, the data-distribution server (none for port 0), its RT
// session; with a video port, its video to that port with the key given
// (the bridge's key to the client), its session allowed to send video.
inline std::string sharedConferenceCallee(unsigned id, const std::string& name, unsigned mediaPort,
                                          unsigned dpPort, unsigned videoPort = 0,
                                          const std::vector<unsigned char>& videoKey = {}) {
  const std::string ids = std::to_string(id);
  std::string callee =
      "callee {\"connectionId\":" + ids + ",\"audio\":{\"port\":" + std::to_string(mediaPort) + "}";
  if (dpPort)
    callee += ",\"vistrel\":{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(dpPort) +
              ",\"cname\":\"localhost\"}";
  if (videoPort)
    callee += ",\"video\":{\"port\":" + std::to_string(videoPort) + ",\"key\":\"" +
              kvx::base64_encode(videoKey) + "\"}";
  return callee + ",\"rt\":{\"version\":\"4.0.188\",\"ownId\":" + ids + ",\"ownName\":\"" + name +
         "\",\"attendees\":0,\"welcome\":true" + (videoPort ? ",\"ownVideo\":true" : "") +
         "},\"join\":true,\"shared\":\"m\"}";
}

// The media bridge's pair for one client's video: opened in mode "video"
// for the session; its key to the client. Keyed with the client's own key
// once its offer names it (keyVideoPair).
struct VideoPair {
  int pair = 0;
  unsigned port = 0;
  std::vector<unsigned char> key;
};
inline VideoPair openVideoPair(testsupport::DPServer& media, unsigned sid) {
  VideoPair p;
  const size_t mark = media.eventCount();
  const std::string opened = media.command(R"({"cmd":"open"})");
  p.pair = static_cast<int>(testsupport::DPServer::uintField(opened, "pair"));
  p.port = static_cast<unsigned>(
      testsupport::DPServer::uintField(media.waitEvent("\"ev\":\"opened\"", 10s, mark), "port"));
  p.key.assign(30, static_cast<unsigned char>(0x40 + (sid & 0x3F)));
  if (p.port && !media.commandOk("{\"cmd\":\"set\",\"pair\":" + std::to_string(p.pair) +
                                 ",\"mode\":\"video\",\"sid\":" + std::to_string(sid) + "}"))
    p.port = 0;
  return p;
}
// Keys the pair with the key of the n-th video offer the controller
// answered on the line ("@L media video PORT SUITE CLIENTKEY ANSWERKEY"):
// the bridge opens the client's video with it and seals its own with the
// pair's key. Empty, or why not.
inline std::string keyVideoPair(testsupport::DPServer& media, const sigtest::Controller& sbc,
                                unsigned line, const VideoPair& p, unsigned sid, size_t n = 1) {
  const std::string prefix = "@" + std::to_string(line) + " media video ";
  if (!sbc.waitCount(prefix, n, 60s))
    return "no video offer answered on line " + std::to_string(line);
  const std::string answered = sbc.linesWith(prefix)[n - 1];
  std::istringstream in(answered);
  std::vector<std::string> w;
  for (std::string t; in >> t;)
    w.push_back(t);
  if (w.size() != 7) return "unexpected: " + answered;
  std::string keys;
  if (w[4] != "-") {
    const std::vector<unsigned char> clientKey = kvx::base64_decode(w[5]);
    if (clientKey.size() != 30)
      return "client key of " + std::to_string(clientKey.size()) + " bytes";
    keys = ",\"srtpKey\":\"" + testsupport::DPServer::hex(clientKey.data(), clientKey.size()) +
           "\",\"bridgeKey\":\"" + testsupport::DPServer::hex(p.key.data(), p.key.size()) +
           "\",\"suite\":\"" + w[4] + "\"";
  }
  if (!media.commandOk("{\"cmd\":\"set\",\"pair\":" + std::to_string(p.pair) +
                       ",\"mode\":\"video\",\"sid\":" + std::to_string(sid) + keys + "}"))
    return "the bridge refused the keys: " + media.log();
  return std::string();
}

// The data-distribution server and the driver clients of a suite, with the
// environment every client of the meeting needs (the private trust store,
// no direct peer links between the clients' engines).
class DriverWorld {
protected:
  // Starts the data-distribution server (the caller checks HasFatalFailure).
  void startServers() {
    ca.reset(new testsupport::TestCA(dir.file("ca"), "VX Two Clients Root"));
    const testsupport::TestCA::Cert cert =
        ca->issue("dp", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    const std::string empty = dir.file("empty");
    ::mkdir(empty.c_str(), 0700);
    env = {"SSL_CERT_FILE=" + ca->certFile(), "SSL_CERT_DIR=" + empty, "VX_DP_P2PPORT=0",
           "NO_AT_BRIDGE=1"};
    dp.start({"--starttls", cert.chainFile, cert.keyFile});
    ASSERT_NE(0u, dp.port());
  }
  // Prints what the clients, the controller and the server said (on a
  // failure), then stops the clients and the server.
  void stopServers(bool failed, sigtest::Controller& sbc) {
    if (failed) {
      for (const auto& c : clients)
        std::fprintf(stderr, "%s\n", c->transcript().c_str());
      std::fprintf(stderr, "controller:\n%s\n", sbc.output().c_str());
      for (const std::string& l : dp.events())
        std::fprintf(stderr, "dp: %s\n", l.c_str());
    }
    if (failed && media) std::fprintf(stderr, "media bridge:\n%s\n", media->log().c_str());
    clients.clear();
    dp.stop();
    if (media) media->stop();
  }
  // For clients that share no screens: the media bridge alone (no
  // data-distribution server; the controller's answers name none). The
  // caller checks HasFatalFailure.
  void startMediaWorld() {
    env = {"VX_DP_P2PPORT=0", "NO_AT_BRIDGE=1"};
    startMediaBridge();
  }
  // The media bridge for the clients' video (before the first join with
  // video; the caller checks HasFatalFailure).
  void startMediaBridge() {
    media.reset(
        new testsupport::DPServer(std::string(VX_SOURCE_DIR) + "/tests/peers/media/bridge.js"));
    media->start();
    ASSERT_NE(0u, media->port()) << media->log();
  }

  // A client in the shared conference, joined: its screen and driver up,
  // the controller told how to answer its line, its session established and
  // its join heard to the end.
  // With `video` (startMediaBridge first) the controller answers its video
  // to a pair of its own of the media bridge (startVideo adds the video).
  Client& join(sigtest::Controller& sbc, const std::string& name, unsigned id, unsigned width,
               unsigned height, bool video = false) {
    clients.emplace_back(new Client(name, id, width, height, dir.file(name + ".log")));
    Client& c = *clients.back();
    std::string why;
    if (!c.start(env, &why)) {
      ADD_FAILURE() << why;
      return c;
    }
    c.line = ++lines;
    if (video) {
      if (!media) {
        ADD_FAILURE() << "no media bridge";
        return c;
      }
      const VideoPair p = openVideoPair(*media, id);
      if (!p.port) {
        ADD_FAILURE() << "no video pair for " << name << ": " << media->log();
        return c;
      }
      c.videoPair = p.pair;
      c.videoPort = p.port;
      c.videoKey = p.key;
    }
    sbc.command(sharedConferenceCallee(id, name, c.mediaPort, dp.port(), c.videoPort, c.videoKey));
    EXPECT_EQ("ok start",
              c.command("start ws://127.0.0.1:" + std::to_string(sbc.port()) + "/ " + name));
    EXPECT_TRUE(c.heard("sessionEstablished")) << c.transcript();
    // The end of the join: the registry holds everyone already there.
    EXPECT_TRUE(c.heard("sessionJoined")) << c.transcript();
    return c;
  }

  // The client's video from the pictures of the pattern (the driver's
  // external-capture command): the call adds its video leg, whose answer
  // the controller holds until the client's pair is keyed with the offer's
  // key. The caller checks HasFailure.
  void startVideo(sigtest::Controller& sbc, Client& c, const std::string& pattern) {
    ASSERT_NE(0, c.videoPair) << c.name << " joined without video";
    const std::string at = "@" + std::to_string(c.line) + " ";
    sbc.command(at + "confirm-next");
    ASSERT_EQ("ok external-capture", c.command("external-capture " + pattern)) << c.transcript();
    VideoPair p;
    p.pair = c.videoPair;
    p.port = c.videoPort;
    p.key = c.videoKey;
    const std::string why = keyVideoPair(*media, sbc, c.line, p, c.id);
    ASSERT_EQ("", why) << c.transcript();
    sbc.command(at + "confirm");
  }

  // Control messages between viewers and the presenter go through the
  // server's system proxy, a member of the conference in the tree of the
  // presenter's stream (as the service's own relay is). Every client's link
  // to the proxy (the drivers' and those of `others`, session ids of
  // clients in other processes) is up before the proxy enters the stream's
  // tree: a client picks its route to the proxy when the tree changes.
  void addSystemProxy(unsigned presenterId, const std::vector<unsigned>& others = {}) {
    const std::string hello = dp.waitEvent("\"name\":\"" + std::to_string(presenterId) + ":");
    ASSERT_FALSE(hello.empty());
    const std::string added = dp.command(R"({"cmd":"addProxy","cnf":201})");
    ASSERT_EQ("ok", testsupport::DPServer::field(added, "ev")) << added;
    std::vector<unsigned> ids = others;
    for (const auto& c : clients)
      ids.push_back(c->id);
    for (unsigned id : ids) {
      const std::string h = dp.waitEvent("\"name\":\"" + std::to_string(id) + ":");
      ASSERT_FALSE(h.empty()) << id;
      ASSERT_FALSE(dp.waitEvent(
                         [&](const std::string& e) {
                           return e.find("\"ev\":\"proxyReady\"") != std::string::npos &&
                                  testsupport::DPServer::field(e, "did") ==
                                      testsupport::DPServer::field(h, "did");
                         },
                         20s)
                       .empty())
          << id << "'s link to the proxy";
    }
    ASSERT_TRUE(dp.commandOk(R"({"cmd":"strmJoined","cnf":201,"strm":1,"ln":)" +
                             testsupport::DPServer::field(added, "did") +
                             ",\"sn\":" + testsupport::DPServer::field(hello, "did") +
                             R"(,"level":1,"delay":1})"));
  }
  // The client's "screen" answer holds the field (" director=2002") within
  // 30 s.
  bool screenHas(Client& c, const std::string& field) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if ((c.command("screen") + " ").find(" " + field + " ") != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::TestCA> ca;
  std::vector<std::string> env;
  testsupport::DPServer dp;
  std::unique_ptr<testsupport::DPServer> media; // the media bridge, when started
  std::vector<std::unique_ptr<Client>> clients;
  // The controller's lines so far: one per client joined here (a suite
  // whose own process calls too counts its line).
  unsigned lines = 0;
};

} // namespace twoclients
