// What a whole call reports of a bad network, against what the media bridge
// did to it: the voice-quality report each receiving channel sends the
// border controller (packets lost, loss ratio, interarrival jitter) and the
// round-trip time its bridge transport measures with its pings. The bridge
// is told what to do before any media reaches the receiver, so that the
// report's measurement and the bridge's log cover the same packets; the
// report comes when the bridge switches the receiver to another source.

#include "CallLine/WholeCallFixture.h"

#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MediaDispatcher.h"
#include "VoE/Channel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace lossyreport {

using namespace wholecall;

// One voice-quality report as the border controller received it.
struct Report {
  std::string json;
  double value(const std::string& key) const {
    const std::regex re("\"" + key + "\":\"([-0-9.]+)\"");
    std::smatch m;
    return std::regex_search(json, m, re) ? std::atof(m[1].str().c_str()) : -1;
  }
};

class LossyStatsReport : public WholeCall {
protected:
  LossyStatsReport() {
    audioCodec = "opus";
    vqrKey = "k84-1766000000";
  }
  void impair(const Side& s, const char* dir, const char* path, const std::string& net) {
    ASSERT_TRUE(bridge->commandOk("{\"cmd\":\"impair\",\"pair\":" + std::to_string(s.audioPair) +
                                  ",\"dir\":\"" + dir + "\",\"path\":\"" + path +
                                  "\",\"net\":" + net + "}"))
        << bridge->log();
  }
  std::string impairLog(const Side& s, const char* dir = "out", const char* path = "rtp") {
    return bridge->command("{\"cmd\":\"impairLog\",\"pair\":" + std::to_string(s.audioPair) +
                           ",\"dir\":\"" + dir + "\",\"path\":\"" + path + "\"}");
  }
  // The reports the side's line sent so far.
  std::vector<Report> reports(const Side& s) {
    std::vector<Report> out;
    const std::regex re("<vqr>([^<]*)</vqr>");
    for (const std::string& l : sbc.linesWith("@" + std::to_string(s.lineNo) + " recv ")) {
      for (std::sregex_iterator it(l.begin(), l.end(), re), end; it != end; ++it)
        out.push_back(Report{(*it)[1].str()});
    }
    return out;
  }
};

TEST_F(LossyStatsReport, TheQualityReportAndTheRoundTripMatchTheImpairment) {
  // Toward A: 10 % lost, and 200 ms more on the way from A to the bridge
  // for everything, pings too (A's round trip). Toward B: up to 300 ms of
  // uniform jitter (packets overtake each other; the bridge logs the
  // transit differences it made). Large figures, so that what a busy
  // machine adds of its own stays small beside them. Set before B's audio is relayed to A and A's
  // to B (A's round trip before A's call), so the receivers' first packets
  // already met it.
  impair(a, "in", "both", R"({"seed":52,"delayMs":200,"pings":true})");
  call(a);
  if (HasFatalFailure()) return;
  impair(a, "out", "rtp", R"({"seed":51,"loss":0.1})");
  impair(b, "out", "rtp", R"({"seed":53,"delayMs":20,"jitterMs":300})");
  call(b);
  if (HasFatalFailure()) return;
  std::map<Side*, boost::shared_ptr<kvx::VoE::Channel>> channels;
  for (Side* s : {&a, &b})
    ASSERT_TRUE(waitFor([&] {
      channels[s] = voiceChannel(*s);
      return channels[s] && channels[s]->decodedSamples() > 0;
    })) << s->name
        << " plays nothing\n"
        << diagnostics();
  // Six seconds of audio (about 300 packets each way), then the round trips
  // each bridge transport measured: the average of its last 16 pings and
  // the least of all (A's all met the impairment, set before its call).
  const uint64_t from = channels[&a]->receivedPackets();
  ASSERT_TRUE(waitFor([&] { return channels[&a]->receivedPackets() >= from + 270; }, 40s));
  struct RoundTrip {
    uint32_t avg = 0, min = 0;
  };
  std::map<Side*, RoundTrip> rtt;
  for (Side* s : {&a, &b})
    rtt[s] = onHost([&] {
      const RefObj::Ptr<kvx::MTE::DualRTPTransport> t = channels[s]->transport();
      RoundTrip r;
      if (t && t->bridge()) {
        r.avg = t->bridge()->stats().rttAvg();
        r.min = t->bridge()->stats().rttMin();
      }
      return r;
    });
  const std::string logA = impairLog(a);
  const std::string logB = impairLog(b);
  // The least time A's pings (and media) spent in the bridge's delay, as
  // its timers gave it.
  const double heldA = std::min(numberField(impairLog(a, "in", "rtp"), "transitMinMs"),
                                numberField(impairLog(a, "in", "rtcp"), "transitMinMs"));
  // A channel reports when the source it measures changes: the bridge
  // switches each side to another source. The way toward A stops losing
  // first (so the switch gets there); the delays stay, as taking them away
  // would drop what they hold.
  impair(a, "out", "rtp", "null");
  for (Side* s : {&a, &b}) {
    ASSERT_TRUE(bridge->commandOk(
        "{\"cmd\":\"speakers\",\"pair\":" + std::to_string(s->audioPair) +
        ",\"speakers\":[],\"pt\":120,\"ssrc\":" + std::to_string(0x7e000000u + s->id) + "}"))
        << bridge->log();
  }
  for (Side* s : {&a, &b})
    ASSERT_TRUE(waitFor([&] { return !reports(*s).empty(); }, 20s))
        << s->name << " sent no quality report\n"
        << sbc.output();
  // What left the bridge toward each side up to the switch, which ends the
  // measurement each report holds.
  std::map<Side*, LeavingJitter> left;
  for (Side* s : {&a, &b})
    left[s] = leavingJitter(*s, false, true);
  channels.clear();
  onHost([this] {
    a.line->hangUpCall(true, true);
    b.line->hangUpCall(true, true);
  });
  const Report atA = reports(a).front(), atB = reports(b).front();
  const double dropped = static_cast<double>(DPServer::uintField(logA, "lost"));
  const double handled = static_cast<double>(DPServer::uintField(logA, "packets"));
  // What the bridge's delays changed from one packet to the next toward B
  // (in the order they left it): the impairment's own share of B's jitter.
  const double transitB = numberField(logB, "transitDiffMeanMs");
  std::printf("A's report %s\nB's report %s\nthe bridge dropped %.0f of %.0f toward A; "
              "transit differences toward B %.1f ms; round trip A %u ms (least %u, held at "
              "least %.1f ms), B %u ms (least %u)\n"
              "what left the bridge toward A %s\ntoward B %s\n",
              atA.json.c_str(), atB.json.c_str(), dropped, handled, transitB, rtt[&a].avg,
              rtt[&a].min, heldA, rtt[&b].avg, rtt[&b].min, left[&a].json.c_str(),
              left[&b].json.c_str());
  // The report names the stream and the key the controller gave.
  EXPECT_NE(std::string::npos, atA.json.find("\"key\":\"k84\"")) << atA.json;
  EXPECT_NE(std::string::npos, atA.json.find("\"fmt\":\"opus\"")) << atA.json;
  EXPECT_NE(std::string::npos, atA.json.find("\"dir\":\"in\"")) << atA.json;
  // Loss toward A: what the bridge dropped (a drop before the receiver's
  // first or after its last packet aside).
  ASSERT_GT(dropped, 15) << logA.substr(0, 300);
  EXPECT_GT(atA.value("rx_count"), 200) << atA.json;
  EXPECT_NEAR(dropped, atA.value("rx_lost"), dropped * 0.2) << atA.json;
  EXPECT_NEAR(dropped / handled, atA.value("rx_plost"), dropped / handled * 0.2) << atA.json;
  // Jitter toward B: the transit differences of what reached B up to the
  // switch, from the times it left the bridge: its delays (about 100 ms of
  // them) and what the sender's timing and the bridge's own added under the
  // machine's load, which B's receiver met as well. The smoothed estimate
  // follows the last few dozen packets only (its spread alone is about an
  // eighth of its value), so it is held more loosely.
  const double jitterB = atB.value("rx_jitter_avg");
  ASSERT_GT(transitB, 60.0) << logB.substr(0, 400);
  ASSERT_GT(left[&b].packets, 200) << left[&b].json;
  EXPECT_GE(left[&b].meanMs, transitB * 0.9) << left[&b].json;
  EXPECT_NEAR(left[&b].meanMs, jitterB, left[&b].meanMs * 0.2) << atB.json;
  EXPECT_NEAR(left[&b].smoothedMs, atB.value("rx_jitter"), left[&b].smoothedMs * 0.5) << atB.json;
  EXPECT_GE(atB.value("rx_jitter_max"), 200.0) << atB.json;
  // Toward A the delay is constant: A met no more than the machine's own
  // irregularity, far below B's, and at least what left toward it (its own
  // scheduling only adds).
  ASSERT_GT(left[&a].packets, 200) << left[&a].json;
  EXPECT_LT(atA.value("rx_jitter_avg"), jitterB / 4) << atA.json;
  EXPECT_GE(atA.value("rx_jitter_avg"), left[&a].meanMs * 0.8) << atA.json;
  // Nothing is lost toward B (packets still on their way at the report
  // aside).
  EXPECT_LT(atB.value("rx_plost"), 0.05) << atB.json;
  // Round trip: A's pings wait 200 ms on their way in, B's go straight.
  // Both meet the same machine, whose stalls under load come on top of
  // any ping's round trip and may last seconds: the least round trips tell
  // what the way added (A's is B's and the least time the bridge held A's
  // pings), and A's average holds that delay at least.
  ASSERT_GT(heldA, 190.0);
  EXPECT_NEAR(heldA, static_cast<double>(rtt[&a].min) - rtt[&b].min, heldA * 0.2);
  EXPECT_GE(rtt[&a].avg, heldA * 0.8);
  EXPECT_LE(rtt[&a].min, rtt[&a].avg);
  EXPECT_TRUE(a.line->log.waitFor("state 7"));
  EXPECT_TRUE(b.line->log.waitFor("state 7"));
}

} // namespace lossyreport
