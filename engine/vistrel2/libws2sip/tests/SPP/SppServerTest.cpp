// The soft-phone session over a real WebSocket against the scripted server
// (tests/peers/spp/spp-server.js): hello and welcome, registration, a
// dropped connection resumed with the session's id and key, resending
// without duplicates, and the 404 for an unknown session.

#include "SppRecorder.h"
#include "WSTestSupport.h"

#include "ASIO/ClientConnection.h"
#include "Exception/Exception.h"
#include "SPP/FrameParser.h"
#include "SPP/Misc.h"
#include "XFL/WSProtocol.h"
#include "support/DPServer.h"

#include <cstdio>

// The limit of each wait for the recorder's calls (the polls' they replaced).
constexpr std::chrono::seconds kCallsLimit{20};

namespace {

using namespace WSTest;
using testsupport::DPServer;

class SppClientProtocol : public XFL::WSProtocol {
public:
  SppClientProtocol(std::string target, std::string host, testsupport::Transcript& errors)
      : XFL::WSProtocol(1400, 32768), target(std::move(target)), host(std::move(host)),
        errors(errors) {}
  void onConnected(ASIO::IOStream* s) override {
    XFL::WSProtocol::onConnected(s);
    sendHTTPRequest(target.c_str(), host.c_str());
  }
  void onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& e) override {
    errors.add("error " + std::to_string(op));
    XFL::WSProtocol::onError(s, op, e);
  }
  std::string target, host;
  testsupport::Transcript& errors;
};

std::string pct(const std::string& v) {
  std::string out;
  char buf[4];
  for (unsigned char c : v) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class SppServerTest : public LoopTest {
protected:
  void SetUp() override {
    std::string out;
    if (testsupport::Process::run({"node", "--version"}, &out, 10s) != 0)
      GTEST_SKIP() << "node (Node.js) is not installed";
    LoopTest::SetUp();
    server.start();
    session.reset(new SPP::Session(true, &rec));
  }
  void TearDown() override {
    if (session)
      onLoop(loop, [this] {
        session->reset();
        session.reset();
        return 0;
      });
    LoopTest::TearDown();
  }
  void connect(const std::string& target) {
    onLoop(loop, [&] {
      auto* p = new SppClientProtocol(target, "127.0.0.1:" + std::to_string(server.port()), errors);
      p->session = session.get();
      boost::shared_ptr<ASIO::ClientConnection> c(new ASIO::ClientConnection(ctx(), p, "SppTest"));
      c->connect(0x7F000001u, static_cast<int>(server.port()), 5);
      return 0;
    });
  }
  bool connected() {
    return onLoop(loop, [this] { return session->connection != nullptr; });
  }
  std::vector<std::string> calls() { return rec.calls.lines(); }
  // Waits until the session's listener has had `n` calls; the exact number
  // is the test's to check.
  bool callsCame(size_t n) { return rec.calls.waitForCount(n, kCallsLimit); }
  // Waits for a call from index `from` on that contains `part`.
  bool callCame(const std::string& part, size_t from) {
    return rec.calls
        .waitForLine([&](const std::string& l) { return l.find(part) != std::string::npos; }, from,
                     kCallsLimit)
        .has_value();
  }
  // Waits until the connection reported an error.
  bool errorCame() { return errors.waitForCount(1, kCallsLimit); }
  void write(const std::function<void(SPP::FrameWriter&)>& fn) {
    onLoop(loop, [&] {
      fn(session->frameWriter());
      session->frameWriter().doFlush();
      return 0;
    });
  }
  DPServer server{std::string(VX_SOURCE_DIR) + "/tests/peers/spp/spp-server.js"};
  spptest::Recorder rec;
  std::unique_ptr<SPP::Session> session;
  testsupport::Transcript errors;
};

TEST_F(SppServerTest, HelloWelcomeRegisterAndResume) {
  SPP::HelloCmd hello;
  hello.version = 65538;
  hello.myName = "Ann";
  hello.subscriptionToken = "tok";
  write([&](SPP::FrameWriter& w) { w.writeHello(hello); });
  connect("/spp");
  std::string h = server.waitEvent("\"tag\":\"hello\"");
  ASSERT_FALSE(h.empty()) << server.log();
  EXPECT_NE(h.find("\"myName\":\"Ann\""), std::string::npos);
  EXPECT_NE(h.find("\"version\":\"65538\""), std::string::npos);
  ASSERT_TRUE(callsCame(1));
  const std::string welcome = calls()[0];
  ASSERT_EQ(0u, welcome.find("welcome v=65538 sid=1 key="));
  std::string key = welcome.substr(welcome.find("key=") + 4);
  key = key.substr(0, key.find(' '));
  EXPECT_NE(key.find('+'), std::string::npos);

  write([](SPP::FrameWriter& w) { w.writeRegister("15551234567"); });
  ASSERT_TRUE(callsCame(3));
  ASSERT_EQ(3u, calls().size());
  EXPECT_EQ("registered 15551234567", calls()[1]);
  EXPECT_EQ("ready 15551234567", calls()[2]);
  ASSERT_TRUE(rec.acks.waitForCount(1, kCallsLimit));

  // The server drops TCP; both sides keep writing.
  ASSERT_TRUE(server.commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitFor([&] { return !connected(); }));
  ASSERT_TRUE(server.commandOk(R"({"cmd":"send","xml":"<chat remote=\"1\" lastTime=\"5\"/>"})"));
  write([](SPP::FrameWriter& w) { w.writeMarkSMS("m1", "1"); });
  write([](SPP::FrameWriter& w) { w.writeMarkSMS("m2", "1"); });

  // A resume with the key as it stands ('+' reads as a blank) is refused.
  size_t mark = server.eventCount();
  connect("/spp?sid=1&key=" + key);
  EXPECT_FALSE(server.waitEvent("\"ev\":\"notfound\"", 10s, mark).empty());
  ASSERT_TRUE(errorCame());
  EXPECT_FALSE(connected());

  mark = server.eventCount();
  connect("/spp?sid=1&key=" + pct(key));
  ASSERT_FALSE(server.waitEvent("\"ev\":\"resumed\"", 10s, mark).empty()) << server.log();
  ASSERT_TRUE(callsCame(4));
  ASSERT_EQ(4u, calls().size());
  EXPECT_EQ("chat 1 5", calls()[3]);
  std::string m2 = server.waitEvent("\"id\":\"m2\"", 10s, mark);
  ASSERT_FALSE(m2.empty());
  EXPECT_EQ(1u, server.findEvents({"\"tag\":\"mark-sms\"", "\"id\":\"m1\""}).size());
  EXPECT_EQ(1u, server.findEvents({"\"tag\":\"mark-sms\"", "\"id\":\"m2\""}).size());
  EXPECT_EQ(1u, server.findEvents({"\"tag\":\"hello\""}).size());
  // Nothing is delivered twice on either side.
  write([](SPP::FrameWriter& w) { w.writeBye(nullptr); });
  EXPECT_FALSE(server.waitEvent("\"tag\":\"bye\"", 10s, mark).empty());
  EXPECT_EQ(4u, calls().size());
}

TEST_F(SppServerTest, UnknownSessionGets404) {
  connect("/spp?sid=77&key=x");
  EXPECT_FALSE(server.waitEvent("\"ev\":\"notfound\"").empty());
  ASSERT_TRUE(errorCame());
  EXPECT_FALSE(connected());
}

// Numbers and text as the scripted server reads them off the wire: a NUL or
// a stray byte in a dialled number no longer cuts or changes it, and text
// with a forbidden control byte never reaches the wire, while the commands
// around it in the same frame do.
class PhoneNumberWirePeer : public SppServerTest {
protected:
  void SetUp() override {
    SppServerTest::SetUp();
    if (IsSkipped()) return;
    SPP::HelloCmd hello;
    hello.version = 65538;
    write([&](SPP::FrameWriter& w) { w.writeHello(hello); });
    connect("/spp");
    ASSERT_TRUE(callsCame(1)) << server.log();
  }
};

TEST_F(PhoneNumberWirePeer, DialledNumbersArriveReduced) {
  using namespace std::string_literals;
  const struct {
    std::string to;
    const char* arrives;
  } cases[] = {
      {"5550100\0"
       "999"s,
       "5550100999"},
      {"+1 (555) 010-0999", "+15550100999"},
      {"*67 555 0100#", "*675550100#"},
      {"555\x07"
       "0100\x1b[K",
       "5550100"},
      {"1-800-FLOWERS", "1800"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = std::to_string(++n);
    const size_t mark = server.eventCount();
    write([&](SPP::FrameWriter& w) {
      SPP::StartCall call;
      call.phone = "15550001111";
      call.to = c.to;
      call.destination = "cconf:" + id;
      w.writeStartCall(call);
    });
    const std::string ev = server.waitEvent("\"destination\":\"cconf:" + id + "\"", 10s, mark);
    ASSERT_FALSE(ev.empty()) << server.log();
    EXPECT_NE(std::string::npos, ev.find(std::string("\"to\":\"") + c.arrives + "\"")) << ev;
  }
  EXPECT_TRUE(server.findEvents({"not-well-formed"}).empty()) << server.log();
}

TEST_F(PhoneNumberWirePeer, RefusedTextNeverReachesTheWire) {
  const size_t mark = server.eventCount();
  onLoop(loop, [this] {
    SPP::FrameWriter& w = session->frameWriter();
    w.writeMarkSMS("m1", "1");
    EXPECT_THROW(w.writeSendSMS("1", "ring\x07\x1b[2J", ""), Exception);
    EXPECT_THROW(w.writeBye("\x01"), Exception);
    w.writeMarkSMS("m2", "1");
    w.doFlush();
    return 0;
  });
  ASSERT_FALSE(server.waitEvent("\"id\":\"m2\"", 10s, mark).empty()) << server.log();
  EXPECT_EQ(1u, server.findEvents({"\"tag\":\"mark-sms\"", "\"id\":\"m1\""}).size());
  EXPECT_TRUE(server.findEvents({"\"tag\":\"send-sms\""}).empty());
  EXPECT_TRUE(server.findEvents({"\"tag\":\"bye\""}).empty());
  EXPECT_TRUE(server.findEvents({"not-well-formed"}).empty()) << server.log();
}

} // namespace

// The phone service the demo turns on: a registered phone's calls to the
// scripted callees (answered, refused), a ring and its hang-up leaving a
// missed call and a voicemail, the seeded lists, and the voicemail's tone
// and transcript over HTTP.
class DemoPhoneService : public SppServerTest {
protected:
  void registered() {
    ASSERT_TRUE(server.commandOk(R"({"cmd":"phone-service","seed":true,"answerMs":300})"));
    SPP::HelloCmd hello;
    hello.version = 65538;
    write([&](SPP::FrameWriter& w) { w.writeHello(hello); });
    connect("/spp");
    ASSERT_TRUE(callsCame(1)) << server.log();
    write([](SPP::FrameWriter& w) { w.writeRegister("15550100"); });
    ASSERT_TRUE(callsCame(3));
    ASSERT_EQ(3u, calls().size());
  }
  // The calls recorded from `from` on, joined by "|".
  std::string since(size_t from) {
    std::string out;
    const std::vector<std::string> all = calls();
    for (size_t i = from; i < all.size(); ++i)
      out += all[i] + "|";
    return out;
  }
};

TEST_F(DemoPhoneService, CalleesRingsListsAndMedia) {
  ASSERT_NO_FATAL_FAILURE(registered());
  // The callee that answers: new, ringing, established; the refused one:
  // new, then finished with its reason.
  size_t at = calls().size();
  SPP::StartCall start{"15550100", "+15550123", ""};
  write([&](SPP::FrameWriter& w) { w.writeStartCall(start); });
  ASSERT_TRUE(callCame("st=4", at)) << since(at);
  EXPECT_EQ("call 5001 dir=2 st=1 15550100 +15550123 Demo Caller  cconf:5001 |"
            "call 5001 dir=2 st=3 15550100 +15550123 Demo Caller  cconf:5001 |"
            "call 5001 dir=2 st=4 15550100 +15550123 Demo Caller  cconf:5001 |",
            since(at));
  at = calls().size();
  SPP::StartCall refused{"15550100", "+15550125", ""};
  write([&](SPP::FrameWriter& w) { w.writeStartCall(refused); });
  // Its end leaves its history entry (sent after the call's end).
  ASSERT_TRUE(callCame("history-item 5002 ", at)) << since(at);
  EXPECT_NE(std::string::npos, since(at).find("call 5002 dir=2 st=6 15550100 +15550125   "
                                              "cconf:5002 pstn-forbiden|"))
      << since(at);
  // A ring, then the caller hangs up: a new missed call and a voicemail.
  at = calls().size();
  ASSERT_TRUE(server.commandOk(R"({"cmd":"ring","number":"+15550124","name":"Ann"})"));
  ASSERT_TRUE(server.commandOk(R"({"cmd":"hangup"})"));
  ASSERT_TRUE(callCame("voice-mail vm2", at)) << since(at);
  EXPECT_EQ(0u, since(at).find("call 5003 dir=1 st=3 15550100 +15550124 Ann  cconf:5003 |"
                               "call 5003 dir=1 st=6 15550100 +15550124 Ann  cconf:5003 hangup|"
                               "history-item 5003 "))
      << since(at);
  EXPECT_NE(std::string::npos, since(at).find(" new=1 dir=1 st=2 ")) << since(at);
  // The lists: the seed's two missed calls of one number and the outgoing
  // call, newest first, behind the calls of this test.
  at = calls().size();
  write([](SPP::FrameWriter& w) { w.writeHistoryRequest(0, 50); });
  ASSERT_TRUE(callCame("history-load-status", at));
  const std::string h = since(at);
  EXPECT_NE(std::string::npos, h.find("history-item 4002 2 new=1 dir=1 st=2 ")) << h;
  EXPECT_NE(std::string::npos, h.find("history-item 4001 1 new=1 dir=1 st=2 ")) << h;
  EXPECT_NE(std::string::npos, h.find("history-load-status 5 1|")) << h;
  // The voicemail's tone (an MP3 frame header) and transcript.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/media/";
  std::string mp3, text;
  ASSERT_EQ(0, testsupport::Process::run({"curl", "-sf", base + "vm1.mp3"}, &mp3, 10s));
  ASSERT_GT(mp3.size(), 10000u);
  EXPECT_TRUE((mp3.compare(0, 3, "ID3") == 0) ||
              (static_cast<unsigned char>(mp3[0]) == 0xFF && (mp3[1] & 0xE0) == 0xE0));
  ASSERT_EQ(0, testsupport::Process::run({"curl", "-sf", base + "vm1.txt"}, &text, 10s));
  EXPECT_EQ(0u, text.find("Hello, this is Demo Caller.")) << text;
  EXPECT_NE(0, testsupport::Process::run({"curl", "-sf", base + "../etc/passwd"}, &text, 10s));
}
