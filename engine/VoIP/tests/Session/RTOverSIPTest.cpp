// RT text from the scripted border controller, through the real SIP engine
// and signalling channel, into a real session held by a recording line: the
// session controller builds its participants from it, the line hears the
// whole text, and the line's owner hears it with the peer-to-peer lines the
// session's filter consumed taken out.

#include "MTE/RTFilterPlugin.h"
#include "RTFilter.h"
#include "SIPEngine.h"
#include "Session/SessionFixture.h"
#include "SignallingFixture.h"
#include "SignallingSettings.h"
#include "WSTestSupport.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/weak_ptr.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvx::SessionController;
using kvx::VoIPClient;

// Hands the whole received text on to the session's filter, as the call line
// does after parsing it.
class RelayingLine : public sessiontest::Line {
public:
  void onCallMessageHandler(const std::string& text) override {
    sessiontest::Line::onCallMessageHandler(text);
    if (const auto s = session.lock()) s->propagateOnCallMessage(text);
  }
  boost::weak_ptr<kvx::VoIPSession> session;
};

class VoIPSessionImplOverSIP : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = WSTest::nodePeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    kvx::SignallingSettings s;
    // Tests do not ask for real-time scheduling.
    s.threadPriority = 0;
    kvx::SignallingSettings::set(s);
    unsetenv("WS_SID");
    unsetenv("WS_KEY");
    kvx::OLCManager::cleanup();
    session = kvx::OLCManager::instance()->registerClientSession(&line);
    ASSERT_TRUE(session);
    line.session = session;
    boost::asio::post(*service.ioService(), [this] { line.thread = std::this_thread::get_id(); });
    service.drain();
    dispatcher = service.dispatcher(0);
    kvx::SIPEngine::instance()->start();
    started = true;
    ASSERT_EQ("", sbc.start());
  }

  void TearDown() override {
    if (started) {
      kvx::SIPEngine::instance()->stop(false);
      kvx::SIPEngine::instance()->wait();
      kvx::SIPEngine::release();
      kvx::OLCManager::instance()->stopAllWorkers();
      service.drain();
      kvx::OLCManager::cleanup();
    }
    sbc.stop();
    kvx::SignallingSettings::set(kvx::SignallingSettings());
  }

  // A call over the controller up to the connected state.
  void connectCall() {
    const std::string base = "ws://127.0.0.1:" + std::to_string(sbc.port()) + "/";
    ASSERT_TRUE(kvx::SIPEngine::instance()->notify(sigtest::startNoticeFor(session, base)));
    ASSERT_TRUE(said("started 1"));
    ASSERT_TRUE(sbc.waitLine("recv 1 0 <hello")) << sbc.output();
    sbc.command("send <welcome sid=\"77\" key=\"88\" version=\"65545\" gwURL=\"wss://gw.example/\" "
                "sbcURL=\"\" vqr=\"vk-30\" stun=\"127.0.0.1:3478\"/>");
    sbc.command("send <response status=\"200\">" + sigtest::SignallingTest::answerSDP(false) +
                "</response>");
    ASSERT_TRUE(said("state 4"));
  }

  // The signalling suites' patience: a loaded machine's round trips to the
  // controller process.
  bool said(const std::string& entry) { return line.log.waitFor(entry, std::chrono::seconds(20)); }

  // The line's entries that start with the prefix.
  std::vector<std::string> entries(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : line.log.lines())
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }

  sessiontest::SessionService service;
  RelayingLine line;
  boost::shared_ptr<kvx::VoIPSession> session;
  boost::shared_ptr<sessiontest::ReportDispatcher> dispatcher;
  // The dispatcher's participant reports (it records its engines too).
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const std::string& l : dispatcher->log.lines())
      if (l.compare(0, 7, "joined ") == 0 || l.compare(0, 5, "left ") == 0) out.push_back(l);
    return out;
  }

  sigtest::Controller sbc;
  bool started = false;
};

TEST_F(VoIPSessionImplOverSIP, RTTextReachesControllerAndLineButPeerToPeerLinesNever) {
  connectCall();
  if (HasFatalFailure()) return;

  // The initial list with peer-to-peer lines of both media among it.
  sbc.command("send <message>NOTIFY-JOIN 12 audio Foreign 0 Listener False False False\\n"
              "NOTIFY-P2P-INFO 12 audio id:12,sec:PEERKEY\\n"
              "NOTIFY-JOIN 7 audio:p,video Foreign 0 Moderator Strict False False\\n"
              "P2P-PROBE video\\n"
              "NOTIFY-ENDOFJOINING</message>");
  const std::string kept = "NOTIFY-JOIN 12 audio Foreign 0 Listener False False False\n"
                           "NOTIFY-JOIN 7 audio:p,video Foreign 0 Moderator Strict False False\n"
                           "NOTIFY-ENDOFJOINING\n";
  ASSERT_TRUE(said("rt " + kept)) << ::testing::PrintToString(line.log.lines());
  // The line itself heard the whole text (its own parser reads it).
  EXPECT_EQ((std::vector<std::string>{
                "message NOTIFY-JOIN 12 audio Foreign 0 Listener False False False\n"
                "NOTIFY-P2P-INFO 12 audio id:12,sec:PEERKEY\n"
                "NOTIFY-JOIN 7 audio:p,video Foreign 0 Moderator Strict False False\n"
                "P2P-PROBE video\n"
                "NOTIFY-ENDOFJOINING\n"}),
            entries("message "));

  // The controller read the list before the line heard it: one report at
  // its end, for the lowest id.
  const std::map<uint32_t, SessionController::Participant> all =
      session->controller().participants();
  ASSERT_EQ(2u, all.size());
  const SessionController::Participant& moderator = all.at(7);
  EXPECT_EQ(uint32_t(SessionController::Moderator), moderator.role);
  EXPECT_EQ(uint32_t(SessionController::Strict), moderator.muteState1);
  EXPECT_TRUE(moderator.hasMedia(VoIPClient::MT_Audio, true));
  EXPECT_TRUE(moderator.hasMedia(VoIPClient::MT_Video, false));
  EXPECT_EQ(uint32_t(SessionController::Listener), all.at(12).role);
  EXPECT_EQ((std::vector<std::string>{"joined 7 0"}), reports());

  // A message of peer-to-peer lines only reaches the line but not its
  // owner; a later plain message shows that nothing of it was left behind.
  sbc.command("send <message>NOTIFY-P2P-ICE 12 audio id:1,udp,127.0.0.1,4100\\n"
              "P2P-START video</message>");
  sbc.command("send <message>NOTIFY-DROP 12</message>");
  ASSERT_TRUE(said("rt NOTIFY-DROP 12\n")) << ::testing::PrintToString(line.log.lines());
  EXPECT_EQ((std::vector<std::string>{"rt " + kept, "rt NOTIFY-DROP 12\n"}), entries("rt "));
  EXPECT_EQ(3u, entries("message ").size());
  EXPECT_EQ(1u, line.log.count("message NOTIFY-P2P-ICE 12 audio id:1,udp,127.0.0.1,4100\n"
                               "P2P-START video\n"));
  EXPECT_EQ(1u, session->controller().participants().size());
  EXPECT_EQ((std::vector<std::string>{"joined 7 0", "left 12 0"}), reports());

  // The plug-ins of the session's filter consumed them, each its own media.
  service.drain();
  kvx::MTE::RTFilterPlugin* audio = session->rtFilter().audioPlugin();
  kvx::MTE::RTFilterPlugin* video = session->rtFilter().videoPlugin();
  EXPECT_EQ(12u, audio->peerId());
  EXPECT_EQ("id:12,sec:PEERKEY", audio->peerInfo());
  EXPECT_EQ(1u, audio->peerCandidates().size());
  EXPECT_FALSE(audio->isOn());
  EXPECT_TRUE(video->isOn());
  EXPECT_TRUE(video->isStarted());
  EXPECT_EQ(0, line.offThread.load());
}

} // namespace
