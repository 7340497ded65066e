// The session's view-layout commands through a real call line's video
// facade to its media dispatcher: a refused order is logged by the command
// itself and the next command still runs; an unchanged format updates
// nothing.

#include "Log/LogCapture.h"
#include "MeetingClientSession.h"
#include "Support/LiveClientFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sessionlayouttest {

class SessionLayout : public mctest::LiveClientTest {
protected:
  void SetUp() override {
    startClient();
    session = boost::make_shared<tvrq::MeetingClientSession>();
    session->setIOService(service->ioService());
    session->setClientFactory([this](boost::asio::io_context* io) {
      auto c = boost::make_shared<mctest::LiveTestClient>(
          io, [](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
            return boost::make_shared<mctest::LiveLine>(d);
          });
      c->ssRecord = &delegates.record;
      return c;
    });
    onLoop([&] { session->configureClient(); });
  }
  void TearDown() override {
    onLoop([&] { session->onCleanUp(); });
    session.reset();
    mctest::LiveClientTest::TearDown();
  }
  size_t count(LogTest::ScopedCapture& cap, unsigned level, const std::string& text) {
    size_t n = 0;
    for (const LogTest::Entry& e : cap->entries())
      n += e.level == level && e.text.find(text) != std::string::npos;
    return n;
  }

  boost::shared_ptr<tvrq::MeetingClientSession> session;
};

TEST_F(SessionLayout, AWrongOrderIsRefusedByItsCommandTheNextRunsTheSameSizesUpdateNothing) {
  LogTest::ScopedCapture cap(Log::FLT | Log::EVT);
  session->setViewLayoutFormat(kvx::ViE::Size(320, 180), kvx::ViE::Size(160, 90));
  session->setViewLayoutFlags(5);
  onLoop([] {});
  // Logged at FLT from the session's own posted command.
  std::vector<std::string> refusals;
  for (const LogTest::Entry& e : cap->entries())
    if (e.text == "Wrong tile sizes order") {
      EXPECT_EQ(static_cast<unsigned>(Log::FLT), e.level);
      EXPECT_NE(std::string::npos, e.file.find("meetingclient/src/MeetingClientSession"));
      refusals.push_back(e.text);
    }
  EXPECT_EQ(1u, refusals.size());
  EXPECT_EQ(0u, count(cap, Log::EVT, " - min tile size: ["));
  EXPECT_EQ(1u, count(cap, Log::EVT, " - view layout flags: [0x"));
  // Only the heights are compared: a narrower maximum is accepted.
  session->setViewLayoutFormat(kvx::ViE::Size(320, 180), kvx::ViE::Size(160, 360));
  onLoop([] {});
  EXPECT_EQ(1u, count(cap, Log::EVT, " - max tile size: ["));
  const size_t updates = count(cap, Log::EVT, "Updating video settings:");
  session->setViewLayoutFormat(kvx::ViE::Size(320, 180), kvx::ViE::Size(160, 360));
  onLoop([] {});
  EXPECT_EQ(updates, count(cap, Log::EVT, "Updating video settings:"));
}

} // namespace sessionlayouttest
