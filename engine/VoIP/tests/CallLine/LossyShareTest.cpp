// Screen sharing in a whole call on a bad network: the shared screen rides
// the data-distribution server's TCP link, not the media bridge, so heavy
// loss on the call's media leaves it alone; when the link to the server
// goes for a while, both sides come back on their own and the viewer gets
// the presenter's screen as it is by then.

#include "CallLine/WholeCallFixture.h"

#include <cstdio>

namespace lossyshare {

using namespace wholecall;
using Clock = std::chrono::steady_clock;

class LossyCallScreenSharing : public WholeCall {
protected:
  bool sharesScreen() const override { return true; }

  // A presents its private X screen, B views it (as the whole call's
  // screen-sharing case sets it up).
  void share() {
    ASSERT_TRUE(desktop);
    const uint32_t conference = 4242;
    vistrel =
        ",\"vistrel\":{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(desktop->serverPort()) +
        ",\"cname\":\"localhost\"}";
    call(a);
    if (HasFatalFailure()) return;
    call(b);
    if (HasFatalFailure()) return;
    joinBoth("audio,screensharing:p", "audio,screensharing");
    if (HasFatalFailure()) return;
    onHost([&] {
      a.line->screenSharingEngine()->setAgent(&presenterAgent, conference);
      b.line->screenSharingEngine()->setAgent(&viewerAgent, conference);
      a.line->enableBroadcasting(VoIPClient::MT_ScreenSharing, true, true, false);
      b.line->enableBroadcasting(VoIPClient::MT_ScreenSharing, true, false, false);
    });
    ASSERT_TRUE(a.line->log.waitFor("media 2 4", 20s)) << sbc.output();
    ASSERT_TRUE(b.line->log.waitFor("media 2 4", 20s)) << sbc.output();
    for (Side* s : {&a, &b})
      rt(*s, "NOTIFY-SET_MEDIA " + std::to_string(kIdA) + " audio,screensharing:p");
    ASSERT_TRUE(viewerAgent.waitFor("started " + std::to_string(kIdA))) << dpEvents();
  }
  // Waits until B's agent shows A's screen as it is now; the time it took.
  double viewerShowsTheScreen(std::chrono::seconds limit, double* quality) {
    const Clock::time_point t0 = Clock::now();
    const testsupport::Screen want = desktop->screen();
    *quality = 0;
    const bool ok = waitFor(
        [&] {
          const testsupport::Screen got = viewerAgent.image();
          if (got.w != want.w || got.h != want.h) return false;
          *quality = testsupport::psnr(got, want);
          return *quality >= 25.0;
        },
        limit);
    return ok ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : -1;
  }
  std::string dpEvents() {
    std::string t;
    for (const auto& l : viewerAgent.lines())
      t += "viewer: " + l + "\n";
    for (const auto& l : desktop->server().events())
      t += "dp: " + l + "\n";
    return t;
  }
  size_t dpCount(const std::string& ev) {
    return desktop->server().findEvents({"\"ev\":\"" + ev + "\""}).size();
  }
};

TEST_F(LossyCallScreenSharing, ThirtyPercentMediaLossAndAFiveSecondServerCut) {
  share();
  if (HasFatalFailure()) return;
  double q = 0;
  ASSERT_GE(viewerShowsTheScreen(30s, &q), 0) << "PSNR " << q << "\n" << dpEvents();

  // 30 % of the call's media lost both ways on both sides.
  int seed = 61;
  for (Side* s : {&a, &b})
    ASSERT_TRUE(bridge->commandOk("{\"cmd\":\"impair\",\"pair\":" + std::to_string(s->audioPair) +
                                  ",\"net\":{\"seed\":" + std::to_string(seed++) +
                                  ",\"loss\":0.3}}"))
        << bridge->log();
  // The loss is on: the bridge drops the call's media toward A.
  std::string log;
  EXPECT_TRUE(waitFor(
      [&] {
        log = bridge->command("{\"cmd\":\"impairLog\",\"pair\":" + std::to_string(a.audioPair) +
                              ",\"dir\":\"out\",\"path\":\"rtp\"}");
        return DPServer::uintField(log, "lost") >= 10;
      },
      20s))
      << log.substr(0, 300);
  const testsupport::Screen first = desktop->screen();
  desktop->paint(21);
  const testsupport::Screen second = desktop->screen();
  // The new content is another picture altogether (the check below could
  // not pass on the old one).
  EXPECT_LT(testsupport::psnr(first, second), 20.0);
  const double underLoss = viewerShowsTheScreen(30s, &q);
  ASSERT_GE(underLoss, 0) << "PSNR " << q << "\n" << dpEvents();

  // Five seconds without the server: both links cut, every new connection
  // refused; the presenter's screen changes meanwhile.
  const size_t hellos = dpCount("hello");
  const std::string cut = desktop->server().command(R"({"cmd":"cut","ms":5000})");
  const Clock::time_point cutAt = Clock::now();
  EXPECT_EQ(2u, DPServer::uintField(cut, "cut")) << cut;
  desktop->paint(31);
  const testsupport::Screen third = desktop->screen();
  EXPECT_LT(testsupport::psnr(second, third), 20.0);
  // Back after the cut, with the screen as it is now.
  const double recovered = viewerShowsTheScreen(60s, &q);
  ASSERT_GE(recovered, 0) << "PSNR " << q << "\n" << dpEvents();
  const double sinceCut = std::chrono::duration<double, std::milli>(Clock::now() - cutAt).count();
  std::printf("screen change under 30 %% media loss shown after %.0f ms; after the 5 s cut "
              "the screen was back %.0f ms after the cut began\n",
              underLoss, sinceCut);
  // Both came back through new links, and only once the server let them.
  EXPECT_GE(dpCount("hello"), hellos + 2) << dpEvents();
  EXPECT_GE(sinceCut, 5000);
  EXPECT_TRUE(viewerAgent.waitFor("started " + std::to_string(kIdA), 2)) << dpEvents();
  onHost([this] {
    a.line->hangUpCall(true, true);
    b.line->hangUpCall(true, true);
  });
  EXPECT_TRUE(a.line->log.waitFor("state 7"));
  EXPECT_TRUE(b.line->log.waitFor("state 7"));
}

} // namespace lossyshare
