// Whole calls through the SIP engine and the WebSocket signalling channel
// against the scripted border controller: the hello and the first invite in
// one frame, the welcome filling the border-controller record, ringing and
// the SDP answer, media-state notices and the dispatcher's set-up, RT
// messages both ways, chat, and the end of the call.

#include "Log/LogCapture.h"
#include "SBCInfo.h"
#include "SignallingFixture.h"
#include "Utils/HRClock.h"
#include "WSChannel.h"
#include "support/TempDir.h"
#include "support/TinyProxy.h"

#include <boost/asio/ip/address_v6.hpp>

#include <mutex>

#include <gtest/gtest.h>

namespace sigtest {
namespace {

const char* const Hello = "<hello toNumber=\"899\" userName=\"Ann\" userEmail=\"ann@example.org\" "
                          "userNumber=\"100\" userToken=\"tok-SECRET\" version=\"65545\" "
                          "ua=\"test_1.0/linux\" />";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CallTest : public SignallingTest {};

TEST_F(CallTest, WholeCallOverWebSocket) {
  ASSERT_EQ("", sbc.start());
  notify(startNotice(base()));
  ASSERT_TRUE(sbc.waitLine("upgrade /ws2sip.new ua=test_1.0/linux (VOIP 0.4.74)")) << sbc.output();
  ASSERT_TRUE(sbc.waitLine("recv 1 0 ")) << sbc.output();
  // The hello and the first invite leave together.
  std::vector<Frame> frames = framesOf(sbc);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(0u, frames[0].body.find(std::string(Hello) + "<invite>i=userAgentCapabilities: "))
      << frames[0].body;
  EXPECT_TRUE(has(frames[0].body, "m=audio 40001 RTP/AVP 120 103 9 0 101\\n")) << frames[0].body;

  sbc.command("send <welcome sid=\"77\" key=\"88\" rtpKey=\"99\" version=\"65545\" "
              "gwURL=\"wss://gw.example/\" sbcURL=\"\" vqr=\"vk-30\" stun=\"127.0.0.1:3478\"/>");
  sbc.command("send <response status=\"180\"></response>");
  ASSERT_TRUE(sessionSaid("state 2 0"));
  sbc.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("media 1 4 0 127.0.0.1 4000 1"));
  EXPECT_TRUE(dispatcherSaid("setupAudio 127.0.0.1:4000 1"));
  EXPECT_EQ((std::vector<std::string>{"callStarted 1", "state 1 0", "state 2 0", "state 4 55",
                                      "media 1 4 0 127.0.0.1 4000 1"}),
            session->log.lines());

  const RefObj::Ptr<kvx::SBCInfo> sbcInfo = session->sbcInfo();
  EXPECT_EQ(77u, sbcInfo->sid());
  EXPECT_EQ(88u, sbcInfo->key());
  EXPECT_EQ(99u, sbcInfo->rtpKey());
  EXPECT_EQ(65545u, sbcInfo->version());
  EXPECT_EQ("wss://gw.example/", sbcInfo->gwURL());
  EXPECT_EQ("vk-30", sbcInfo->vqr());
  EXPECT_EQ("127.0.0.1:3478", sbcInfo->stun());
  EXPECT_NE(0u, sbcInfo->welcomeTime());
  EXPECT_EQ("7F000001", sbcInfo->localIPv4());
  EXPECT_EQ("", sbcInfo->ipv6Prefix());

  // RT text both ways: the session gets every line that is not an answer
  // to the channel's own request.
  kvx::SIPNotice rt = notice(kvx::SIPNotice::TypeRTMessage);
  rt.setAttribute("msg", "MUTE 5 True");
  notify(rt);
  ASSERT_TRUE(sbc.waitLine("recv 2 3 <message>MUTE 5 True</message>")) << sbc.output();
  sbc.command("send <message>RESPONSE 5 0\\nNOTIFY-JOIN 9 Bob</message>");
  ASSERT_TRUE(sessionSaid("message RESPONSE 5 0|NOTIFY-JOIN 9 Bob|"));

  // Chat both ways.
  kvx::VoIPClient::ChatMessage chat;
  chat.from = "1";
  chat.to = "2";
  chat.text = "hi <there>";
  chat.meta = "m";
  std::string json;
  chat.serializeTo(json);
  kvx::SIPNotice cn = notice(kvx::SIPNotice::TypeChatMessage);
  cn.setAttribute("msg", json);
  notify(cn);
  ASSERT_TRUE(sbc.waitLine("recv 3 4 <chatmsg fromSID=\"1\" toSID=\"2\"><text>hi &lt;there&gt;"
                           "</text><meta>m</meta></chatmsg>"))
      << sbc.output();
  sbc.command("send <chatmsg fromSID=\"7\" fromName=\"Bob\" toSID=\"1\"><text>yo</text></chatmsg>");
  ASSERT_TRUE(sessionSaid("chat {\"from\":\"7\",\"to\":\"1\",\"text\":\"yo\",\"meta\":\"\"}"));

  // Hang-up: the stop is reported first, then the channel ends the call,
  // closes with a stop command (call state 6 again at its termination) and
  // the engine lets it go.
  notify(notice(kvx::SIPNotice::TypeStop));
  ASSERT_TRUE(sessionSaid("state 7 55"));
  EXPECT_TRUE(sbc.waitLine("recv 4 5 <stoped reason=\"bye\" />")) << sbc.output();
  const std::vector<std::string> all = session->log.lines();
  const std::vector<std::string> tail(all.end() - 4, all.end());
  EXPECT_EQ((std::vector<std::string>{"callHungUp 1", "state 6 55", "state 6 55", "state 7 55"}),
            tail);
  EXPECT_EQ(0u, channelCount());
  EXPECT_TRUE(sbc.waitLine("closed "));
}

// With a WS2SIP session id the first connection asks to replace the old
// connection and the first invite carries "REFRESH 0"; reconnects after a
// cut link name the session without that, at least the spacing apart;
// frames the controller did not acknowledge go again with their ids, and a
// frame the controller sends twice is delivered once.
TEST_F(CallTest, ResumedSessionReconnectsAndResends) {
  ASSERT_EQ("", sbc.start());
  // When each connection attempt starts, on the clock the channel uses.
  std::mutex attemptMutex;
  std::vector<uint64_t> attemptTimes;
  LogTest::ScopedCapture attempts(Log::INF);
  attempts->setHook([&](const LogTest::Entry& e) {
    if (e.text.compare(0, 12, "Try call to ") != 0) return;
    std::lock_guard<std::mutex> lock(attemptMutex);
    attemptTimes.push_back(Utils::HRClock::msec64());
  });
  notify(startNotice(base(), false, 9, 10));
  ASSERT_TRUE(sbc.waitLine("upgrade /ws2sip.9?key=10&mode=replace ")) << sbc.output();
  ASSERT_TRUE(sbc.waitLine("recv 1 0 ")) << sbc.output();
  const std::string first = framesOf(sbc).at(0).body;
  const size_t invite = first.find("<invite>");
  ASSERT_NE(std::string::npos, invite) << first;
  EXPECT_NE(std::string::npos, first.find("</invite><message>REFRESH 0</message>", invite))
      << first;
  sbc.command("send <welcome sid=\"9\" key=\"10\" version=\"65545\"/>");
  sbc.command("send <response status=\"200\">" + answerSDP(false) + "</response>");
  ASSERT_TRUE(sessionSaid("state 4 55"));
  sbc.command("send <message>NOTE 1 once</message>");
  ASSERT_TRUE(sessionSaid("message NOTE 1 once|"));

  kvx::SIPNotice rt = notice(kvx::SIPNotice::TypeRTMessage);
  rt.setAttribute("msg", "CMD 7 A");
  notify(rt);
  ASSERT_TRUE(sbc.waitLine("recv 2 3 <message>CMD 7 A</message>")) << sbc.output();

  sbc.command("drop");
  ASSERT_TRUE(sbc.waitCount("upgrade /", 2)) << sbc.output();
  EXPECT_TRUE(sbc.waitLine("upgrade /ws2sip.9?key=10 ua=")) << sbc.output();
  // The unacknowledged frame goes again, with its id, on the new link.
  ASSERT_TRUE(sbc.waitCount("recv 2 ", 2)) << sbc.output();
  EXPECT_EQ(2u, sbc.count("recv 2 3 <message>CMD 7 A</message>"));
  // Attempts start at least the spacing apart.
  {
    std::lock_guard<std::mutex> lock(attemptMutex);
    ASSERT_EQ(2u, attemptTimes.size());
    EXPECT_GE(attemptTimes[1] - attemptTimes[0], 500u);
  }

  // A frame sent again by the controller is not delivered again.
  sbc.command("resend 3");
  sbc.command("send <message>NOTE 2 next</message>");
  ASSERT_TRUE(sessionSaid("message NOTE 2 next|"));
  EXPECT_EQ(1u, session->log.count("message NOTE 1 once|"));
  EXPECT_EQ(1u, session->log.count("state 4 55"));
  // The call went on: the answer to the resent request retires it.
  sbc.command("send <message>RESPONSE 7 0</message>");
  ASSERT_TRUE(sessionSaid("message RESPONSE 7 0|"));
  EXPECT_EQ(1u, channelCount());
}

// A dropped link whose reconnects are refused ends the channel at the
// deadline, not before.
TEST_F(CallTest, RefusedReconnectsEndTheChannelAtTheDeadline) {
  kvx::SignallingSettings s = kvx::SignallingSettings::current();
  s.reconnectDeadlineMs = 1500;
  // The spacing grows after each refusal: short, several fit in the deadline.
  s.reconnectSpacingMs = 100;
  applySettings(s);
  ASSERT_EQ("", sbc.start());
  connectCall(base());
  sbc.command("refuse on");
  const auto cut = std::chrono::steady_clock::now();
  sbc.command("drop");
  ASSERT_TRUE(sessionSaid("state 7 55", 10s));
  const auto took = std::chrono::steady_clock::now() - cut;
  EXPECT_GE(took, 1500ms);
  EXPECT_GE(sbc.count("refused"), 2u) << sbc.output();
  EXPECT_EQ(0u, channelCount());
}

TEST_F(CallTest, SecureCallWithTheTestCA) {
  TrustedController tls;
  ASSERT_EQ("", sbc.start(tls.args()));
  connectCall(base("wss", "localhost"), true);
  EXPECT_TRUE(sbc.waitLine("upgrade /ws2sip.new ")) << sbc.output();
  // The offer carried SRTP keys, and the answer's own key made the context.
  const std::string offer = framesOf(sbc).at(0).body;
  EXPECT_TRUE(has(offer, "RTP/SAVP")) << offer;
  EXPECT_TRUE(has(offer, "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:")) << offer;
  ASSERT_TRUE(sessionSaid("media 1 4 0 127.0.0.1 4000 1"));
  EXPECT_TRUE(dispatcherSaid("setupAudio 127.0.0.1:4000 1"));
  notify(notice(kvx::SIPNotice::TypeStop));
  ASSERT_TRUE(sessionSaid("state 7 55"));
}

TEST_F(CallTest, CallThroughTheHTTPProxy) {
  ASSERT_EQ("", sbc.start());
  testsupport::TempDir dir;
  testsupport::TinyProxy proxy(dir.path());
  testsupport::TinyProxy::Options o;
  o.connectPorts = {sbc.port()};
  try {
    proxy.start(o);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "tinyproxy is not available: " << e.what();
  }
  service.setProxy("127.0.0.1:" + std::to_string(proxy.port()));
  LogTest::ScopedCapture cap(Log::INF);
  connectCall(base());
  bool via = false;
  for (const auto& t : cap->texts())
    via = via || t == "Try call to [" + base() +
                          "ws2sip.new] via [127.0.0.1:" + std::to_string(proxy.port()) + "]";
  EXPECT_TRUE(via);
  EXPECT_TRUE(has(proxy.log(), "CONNECT")) << proxy.log();
  notify(notice(kvx::SIPNotice::TypeStop));
  ASSERT_TRUE(sessionSaid("state 7 55"));
}

TEST_F(CallTest, IPv6EndToEnd) {
  if (!sbc.start({"--host", "::1"}).empty()) GTEST_SKIP() << "no IPv6 loopback: " << sbc.output();
  connectCall(base("ws", "::1"));
  EXPECT_TRUE(sbc.waitLine("upgrade /ws2sip.new ")) << sbc.output();
  // ::1 with its last 32 bits set to 0:1:0:1 is ::1:1, without "1:1".
  EXPECT_EQ("::", session->sbcInfo()->ipv6Prefix());
  EXPECT_EQ("", session->sbcInfo()->localIPv4());
}

TEST(WSChannelIPv6Prefix, Table) {
  struct Case {
    const char* address;
    const char* prefix;
  } cases[] = {
      {"2001:db8::a:b", "2001:db8::"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:"},
      {"fe80::1", "fe80::"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto bytes = boost::asio::ip::make_address_v6(c.address).to_bytes();
    EXPECT_EQ(c.prefix, kvx::WSChannel::ipv6Prefix(bytes.data()));
  }
}

} // namespace
} // namespace sigtest
