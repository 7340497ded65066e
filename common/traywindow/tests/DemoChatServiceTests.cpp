// The local demo service's team chat as the client meets it: the demo
// (tests/peers/demo) started on loopback with a test authority's
// certificate; a protocol client signs in to its chat server the way the
// tray does (the subscription id, a token login with the subscription's
// web-socket token, TLS by StartTLS, the certificate checked) and finds the
// account's contacts with their presence; the demo contact answers a
// message with a typing notice, its read mark and a line; the demo's
// control lines change the contact's presence and send an invitation.

#include "ChatPeers.h"
#include "UccTestSupport.h"

#include "Utils/SOM.h"

#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A text member of a small JSON file ("" when missing).
std::string field(const std::string& json, const std::string& key) {
  std::smatch m;
  const std::regex re("\"" + key + "\":\\s*\"([^\"]*)\"");
  return std::regex_search(json, m, re) ? m[1].str() : std::string();
}
// The port of one server in demo.json.
unsigned portOf(const std::string& json, const std::string& name) {
  std::smatch m;
  const std::regex re("\"" + name + "\":\\s*\\{\\s*\"port\":\\s*([0-9]+)");
  return std::regex_search(json, m, re) ? static_cast<unsigned>(std::stoul(m[1].str())) : 0;
}

class DemoChatService : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Utils::SOM::instance()->initAll(); }
  void SetUp() override {
    root.reset(new testsupport::TestCA(pki.file("root"), "Demo Chat Root"));
    cert = root->issue("demo", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    caEnv.reset(new testsupport::ScopedEnv("SSL_CERT_FILE", root->certFile().c_str()));
    demo.start({"node", std::string(VX_SOURCE_DIR) + "/tests/peers/demo/demo.js", "--dir",
                dir.path(), "--cert", cert.chainFile, "--key", cert.keyFile});
    ASSERT_FALSE(demo.waitForLine("demo ready", testsupport::kPeerStartLimit).empty())
        << demo.output(testsupport::Process::Stderr);
    const std::string servers = readText(dir.file("demo.json"));
    const std::string identity = readText(dir.file("identity.json"));
    chatPort = portOf(servers, "chat");
    subscription = field(identity, "subscription_id");
    token = field(identity, "ws_token");
    ASSERT_NE(0u, chatPort) << servers;
    ASSERT_FALSE(subscription.empty());
    ASSERT_EQ(32u, token.size());
    loop.start();
    loop.wait4Run();
  }
  void TearDown() override {
    peers.reset();
    loop.stop(true);
    demo.stop();
  }
  // The tray's login: the subscription id as a token login, TLS.
  UCC::ConnectionInfo login(const std::string& password) const {
    UCC::ConnectionInfo i;
    i.host = "127.0.0.1";
    i.port = chatPort;
    i.loginFlag = true;
    i.password = password;
    i.useTLS = true;
    return i;
  }
  void makePeers(const std::string& password) {
    peers.reset(
        new ucctest::ChatPeers(loop, [this, password](uint64_t) { return login(password); }));
  }
  bool control(const std::string& line) { return demo.writeStdin(line + "\n"); }

  testsupport::TempDir dir, pki;
  std::unique_ptr<testsupport::TestCA> root;
  testsupport::TestCA::Cert cert;
  std::unique_ptr<testsupport::ScopedEnv> caEnv;
  testsupport::Process demo;
  unsigned chatPort = 0;
  std::string subscription, token;
  ASIO::Processor loop{"demo-chat"};
  std::unique_ptr<ucctest::ChatPeers> peers;
};

TEST_F(DemoChatService, TheAccountSignsInWithItsTokenAndTheDemoContactAnswers) {
  const uint64_t me = std::stoull(subscription);
  // Another token is refused: an error, no session.
  {
    ucctest::ChatPeers::Peer other;
    other.ev = std::make_shared<ucctest::Events>();
    other.client = RefObj::Ptr<UCC::Client>(
        new UCC::Client(loop.ioService(), new ucctest::RecordingListener(other.ev), false),
        RefCounting::Adopt);
    UCC::ConnectionInfo wrong = login("not-the-token");
    wrong.login = subscription;
    other.client->connect(wrong);
    EXPECT_FALSE(other.ev->wait("error ", 10s).empty())
        << ::testing::PrintToString(other.ev->lines());
    EXPECT_TRUE(other.ev->with("state 5").empty());
    ucctest::ChatPeers::drop(other);
  }
  makePeers(token);
  ASSERT_TRUE(peers->add(me));
  auto& ev = *(*peers)[me].ev;
  // The three contacts with their presence: available, away, busy.
  const char* const kContacts[][2] = {{"3001", "1"}, {"3002", "3"}, {"3003", "5"}};
  for (const auto& c : kContacts) {
    const std::string uid = ucctest::hex64(std::stoull(c[0]));
    EXPECT_FALSE(ev.wait("roster-item " + uid).empty()) << ::testing::PrintToString(ev.lines());
    EXPECT_FALSE(ev.wait("contact-status " + uid + " loc=").empty()) << uid;
    const std::vector<std::string> status = ev.with("contact-status " + uid + " ");
    ASSERT_FALSE(status.empty());
    EXPECT_NE(std::string::npos, status.back().find(std::string(" code=") + c[1] + " "))
        << status.back();
  }

  // A message to the demo contact: it types, reads it, answers.
  const std::string robin = ucctest::hex64(3001);
  const size_t mark = ev.size();
  peers->say(me, "Hello Robin\nsecond line", 3001);
  EXPECT_FALSE(ev.wait("notification ", 10s, mark).empty());
  const std::vector<std::string> typing = ev.with("notification ");
  ASSERT_FALSE(typing.empty());
  EXPECT_NE(std::string::npos, typing.back().find("from=" + robin)) << typing.back();
  EXPECT_NE(std::string::npos, typing.back().find("\"typing\"")) << typing.back();
  EXPECT_FALSE(ev.wait("mrs ", 10s, mark).empty()) << ::testing::PrintToString(ev.lines());
  EXPECT_NE(std::string::npos, ev.with("mrs ").back().find("uid=" + robin));
  const std::string answer = ev.wait("message ", 10s, mark);
  ASSERT_FALSE(answer.empty()) << ::testing::PrintToString(ev.lines());
  EXPECT_NE(std::string::npos, answer.find("from=" + robin)) << answer;
  EXPECT_NE(std::string::npos, answer.find("got \"Hello Robin\"")) << answer;

  // The control lines: the contact goes away, then invites the account.
  const size_t mark2 = ev.size();
  ASSERT_TRUE(control("presence away"));
  const std::string away = ev.wait("contact-status " + robin + " ", 10s, mark2);
  EXPECT_NE(std::string::npos, away.find(" code=3 ")) << away;
  ASSERT_TRUE(control("chat invite"));
  const std::string invite = ev.wait("invite ", 10s, mark2);
  EXPECT_NE(std::string::npos, invite.find("sender=" + robin)) << invite;
  EXPECT_NE(std::string::npos, invite.find("meeting_url")) << invite;
  EXPECT_FALSE(demo.waitForLine("demo: chat presence away").empty());
}

} // namespace
