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
  std::string impairLog(const Side& s) {
    return bridge->command("{\"cmd\":\"impairLog\",\"pair\":" + std::to_string(s.audioPair) +
                           ",\"dir\":\"out\",\"path\":\"rtp\"}");
  }
  // A number of the bridge's answer ("name":12.5).
  static double numberField(const std::string& json, const std::string& name) {
    const std::regex re("\"" + name + "\":([-0-9.eE+]+)");
    std::smatch m;
    return std::regex_search(json, m, re) ? std::atof(m[1].str().c_str()) : -1;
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
  // Six seconds of audio (about 300 packets each way), then the round trip
  // each bridge transport measured (its window of the last 16 pings: all
  // taken under the impairment by now).
  const uint64_t from = channels[&a]->receivedPackets();
  ASSERT_TRUE(waitFor([&] { return channels[&a]->receivedPackets() >= from + 270; }, 40s));
  std::map<Side*, uint32_t> rtt;
  for (Side* s : {&a, &b})
    rtt[s] = onHost([&] {
      const RefObj::Ptr<kvx::MTE::DualRTPTransport> t = channels[s]->transport();
      return t && t->bridge() ? t->bridge()->stats().rttAvg() : 0u;
    });
  const std::string logA = impairLog(a);
  const std::string logB = impairLog(b);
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
  channels.clear();
  onHost([this] {
    a.line->hangUpCall(true, true);
    b.line->hangUpCall(true, true);
  });
  const Report atA = reports(a).front(), atB = reports(b).front();
  const double dropped = static_cast<double>(DPServer::uintField(logA, "lost"));
  const double handled = static_cast<double>(DPServer::uintField(logA, "packets"));
  // What the way toward B changed from one packet to the next (in the
  // order they left it): the transit differences B's receiver measures,
  // short of what the machine adds around the bridge.
  const double transitB = numberField(logB, "transitDiffMeanMs");
  std::printf("A's report %s\nB's report %s\nthe bridge dropped %.0f of %.0f toward A; "
              "transit differences toward B %.1f ms; round trip A %u ms, B %u ms\n",
              atA.json.c_str(), atB.json.c_str(), dropped, handled, transitB, rtt[&a], rtt[&b]);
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
  // Jitter toward B: the mean transit difference what the bridge applied
  // (a third of the uniform spread, were no packet overtaken: about 100 ms).
  // The smoothed estimate follows the last few dozen packets only (its
  // spread alone is about an eighth of its value), so it is held to the
  // same network more loosely. The way toward A has a constant delay, which
  // adds none.
  const double jitterB = atB.value("rx_jitter_avg");
  ASSERT_GT(transitB, 60.0) << logB.substr(0, 400);
  EXPECT_NEAR(transitB, jitterB, transitB * 0.2) << atB.json;
  EXPECT_NEAR(transitB, atB.value("rx_jitter"), transitB * 0.5) << atB.json;
  EXPECT_GE(atB.value("rx_jitter_max"), 200.0) << atB.json;
  EXPECT_LT(atA.value("rx_jitter_avg"), jitterB / 4) << atA.json;
  // Nothing is lost toward B (packets still on their way at the report
  // aside).
  EXPECT_LT(atB.value("rx_plost"), 0.05) << atB.json;
  // Round trip: A's pings wait 200 ms on their way in; B's go straight.
  EXPECT_NEAR(200.0, rtt[&a], 200.0 * 0.2);
  EXPECT_LE(rtt[&b], 40u);
  EXPECT_TRUE(a.line->log.waitFor("state 7"));
  EXPECT_TRUE(b.line->log.waitFor("state 7"));
}

} // namespace lossyreport
