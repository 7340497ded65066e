/*
 * Checks the bandwidth meter's phases, wire commands and arithmetic, first by hand and then over a
 * real connection. In the hand-driven tests no loop runs: start() joins a meter to a recording
 * tunnel, the test feeds it server lines, frames and write notices, and a driven clock supplies
 * the time. The mask picks the phases, which run as latency (2), upload (3), download (4) and
 * finished (5), starting from state 1. The end-to-end test runs all of them against the scripted
 * gateway and compares the meter's figures with the gateway's own.
 */
#include "BWMProtocol.h"

#include "ASIO/ClientConnection.h"
#include "GWTransport.h"
#include "Log/LogCapture.h"
#include "NetFixture.h"

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

using kvx::BWMProtocol;
using kvx::GWTransport;
using testsupport::DPServer;

namespace nettest {
namespace {

// A meter tunnel that is never connected: it records the commands and bulk
// frames the protocol sends.
class RecordingTunnel : public GWTransport {
public:
  RecordingTunnel(boost::asio::io_context& io, Protocols::IProtocol* upper)
      : GWTransport(io, upper, "", "/", "gw.test:443", ModeMeter) {}
  void sendText(const std::string& text) override { commands.push_back(text); }
  // The bytes are copied, so lastFrame can be examined after the sender's buffer has gone.
  void sendRaw(const void* data, unsigned size, unsigned) override {
    ++frames;
    lastFrame.assign(static_cast<const char*>(data), size);
  }
  std::vector<std::string> commands;
  unsigned frames = 0;
  std::string lastFrame;
};

// Records the phase changes as "old>new".
class PhaseRecorder : public BWMProtocol {
public:
  explicit PhaseRecorder(unsigned mask, std::vector<std::string>* phases)
      : BWMProtocol(mask), m_phases(phases) {}
  // The pair is recorded before the base call, because state() gives the old phase only until
  // then.
  void setState(State s) override {
    m_phases->push_back(std::to_string(state()) + ">" + std::to_string(s));
    BWMProtocol::setState(s);
  }

private:
  // Not owned: it points at the fixture's vector, which outlives the meter because TearDown() runs
  // before the fixture's members are destroyed.
  std::vector<std::string>* m_phases;
};

class BWMProtocolTest : public ::testing::Test {
protected:
  // No thread runs the loop: the test drives the meter and its tunnel in
  // its place.
  BWMProtocolTest() { io.stop(); }
  // Calling onConnected() by hand stands for the connection coming up. It enters the first phase
  // at once, so that phase's opening command is already recorded when this returns.
  void start(unsigned mask) {
    meter = new PhaseRecorder(mask, &phases);
    tunnel = new RecordingTunnel(io, meter);
    meter->onConnected(tunnel);
  }
  // The pointers are left set, so a test that calls this itself must call start() again before it
  // ends.
  void TearDown() override {
    // The tunnel owns itself until its lower stream lets it go; it deletes the meter.
    if (tunnel) tunnel->destroyProtocol(nullptr);
  }
  // The time of the last PING.
  uint32_t lastPingTime() {
    // Needs a recorded command, and the last one must be a PING, so it fits only the latency
    // phase.
    const std::string& c = tunnel->commands.back();
    EXPECT_EQ(0u, c.compare(0, 5, "PING "));
    return static_cast<uint32_t>(std::stoul(c.substr(5)));
  }

  DrivenNetClock clock;
  ScopedNetSettings settings;
  boost::asio::io_context io;
  PhaseRecorder* meter = nullptr;
  RecordingTunnel* tunnel = nullptr;
  std::vector<std::string> phases;
};

TEST_F(BWMProtocolTest, SevenPongsGiveTheAverageOfTheLastFive) {
  DrivenNetClock::set(5000);
  LogTest::ScopedCapture capture(Log::DBG);
  start(BWMProtocol::TestLatency);
  const unsigned rtts[] = {10, 20, 30, 40, 50, 60, 70};
  // The mean runs over what has arrived until there are five values, then the oldest drops out:
  // the sixth gives (20+30+40+50+60)/5 = 40, the seventh (30+40+50+60+70)/5 = 50.
  const unsigned avgs[] = {10, 15, 20, 25, 30, 40, 50};
  for (int i = 0; i < 7; ++i) {
    // Each PONG but the seventh brings the next PING, so exactly one more command is there on
    // every pass.
    ASSERT_EQ(static_cast<size_t>(i + 1), tunnel->commands.size());
    uint32_t sent = lastPingTime();
    EXPECT_EQ(sent, static_cast<uint32_t>(kvx::NetClock::nowMs()));
    DrivenNetClock::advance(rtts[i]);
    // Opcode 1 is a WebSocket text frame. The length is the five characters of "PONG " plus the
    // digits, without a terminating NUL.
    meter->onWSFrameData(1, ("PONG " + std::to_string(sent)).data(),
                         static_cast<unsigned>(5 + std::to_string(sent).size()));
    EXPECT_EQ(avgs[i], meter->avgPing()) << "after PONG " << i + 1;
    EXPECT_EQ(rtts[i], meter->lastPing());
  }
  // The minimum and maximum cover all seven round trips, unlike the average: 10 has left the
  // averaging window but is still the minimum.
  EXPECT_EQ(10u, meter->minPing());
  EXPECT_EQ(70u, meter->maxPing());
  EXPECT_EQ(50u, meter->avgPing());
  EXPECT_EQ(7u, tunnel->commands.size());
  EXPECT_EQ(BWMProtocol::Finished, meter->state());
  EXPECT_TRUE(tunnel->isClosed());
  EXPECT_EQ((std::vector<std::string>{"1>2", "2>5"}), phases);
  std::vector<std::string> texts = capture->texts();
  auto has = [&](const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  };
  EXPECT_TRUE(has("BWM Ping stat: 10, 50, 70"));
  EXPECT_TRUE(has(">>>>>>>>>>>>>>>>>>>>>>>> Bandwidth Metter finished with:\n"
                  "  Ping          : 10, 50, 70\n"
                  "  Upload speed  : 0 bytes/sec\n"
                  "  Download speed: 0 bytes/sec"));
}

TEST_F(BWMProtocolTest, RoundTripsAcrossTheThirtyTwoBitWrap) {
  // Only the low 32 bits travel in the PING. After 25 ms they have gone from 0xFFFFFFF0 to 9, and
  // the unsigned 32-bit difference is still 25.
  DrivenNetClock::set(0x1FFFFFFF0ull);
  start(BWMProtocol::TestLatency);
  uint32_t sent = lastPingTime();
  EXPECT_EQ(0xFFFFFFF0u, sent);
  DrivenNetClock::advance(25);
  meter->onCommand("PONG " + std::to_string(sent));
  EXPECT_EQ(25u, meter->lastPing());
}

struct UploadStatCase {
  const char* line;
  bool valid;
  uint64_t speed;
};

// The two numbers are bytes and milliseconds, and the speed is bytes per second: 6012 * 1000 /
// 1500 = 4008. The largest byte count over 1 ms would overflow 64 bits when multiplied, so the
// result stays at the maximum. A zero, negative or out-of-range time, a wrong count of numbers or
// a non-number throws, with the whole line quoted in the message.
TEST_F(BWMProtocolTest, UploadStatForms) {
  const UploadStatCase cases[] = {
      {"UPLOAD_STAT 2500000 10000", true, 250000},
      {"UPLOAD_STAT   2500000    10000", true, 250000},
      {"UPLOAD_STAT 6012 1500", true, 4008},
      {"UPLOAD_STAT 18446744073709551615 1", true, 18446744073709551615ull},
      {"UPLOAD_STAT 1000000 0", false, 0},
      {"UPLOAD_STAT 5", false, 0},
      {"UPLOAD_STAT 1 2 3", false, 0},
      {"UPLOAD_STAT x 1000", false, 0},
      {"UPLOAD_STAT 100 -5", false, 0},
      {"UPLOAD_STAT 100 99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // This meter has no tunnel and no phase to run, so the line is parsed on its own.
    BWMProtocol m(0);
    if (c.valid) {
      m.onCommand(c.line);
      EXPECT_EQ(c.speed, m.uploadSpeed());
    } else {
      try {
        m.onCommand(c.line);
        ADD_FAILURE() << "no exception";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string("BWMProtocol::onCommand() - incorrect upload stat format [") +
                      c.line + "]",
                  e.what());
      }
    }
  }
}

TEST_F(BWMProtocolTest, DownloadSpeedFromTheServersStartAndStop) {
  start(BWMProtocol::TestDownload);
  ASSERT_EQ((std::vector<std::string>{"UPLOAD_REQUEST"}), tunnel->commands);
  EXPECT_EQ((std::vector<std::string>{"1>4"}), phases);
  // The clock is set after the request went out, so the time measured can only be the 1500 ms
  // between the server's two lines.
  DrivenNetClock::set(100000);
  meter->onCommand("START_SEND");
  std::string a(1000, 'a'), b(2000, 'b'), c(3000, 'c');
  meter->onWSFrameData(2, a.data(), 1000);
  meter->onWSFrameData(2, b.data(), 2000);
  meter->onWSFrameData(2, c.data(), 3000);
  DrivenNetClock::advance(1500);
  meter->onCommand("STOP_SEND");
  // Each binary frame counts four bytes beyond its payload: 6000 + 3 * 4 = 6012, and 6012 * 1000 /
  // 1500 = 4008.
  EXPECT_EQ(6012u, meter->receivedBytes());
  EXPECT_EQ(4008u, meter->downloadSpeed());
  EXPECT_EQ(BWMProtocol::Finished, meter->state());
  EXPECT_EQ((std::vector<std::string>{"1>4", "4>5"}), phases);
  EXPECT_TRUE(tunnel->isClosed());
}

TEST_F(BWMProtocolTest, AStopInTheSameMillisecondCountsAsOne) {
  start(BWMProtocol::TestDownload);
  meter->onCommand("START_SEND");
  std::string a(1000, 'a');
  meter->onWSFrameData(2, a.data(), 1000);
  meter->onCommand("STOP_SEND");
  // No time has passed, so 1 ms is used as the divisor: (1000 + 4) * 1000 / 1 = 1004000.
  EXPECT_EQ(1004000u, meter->downloadSpeed());
}

TEST_F(BWMProtocolTest, UploadSendsRoundsUntilTheWindowHasPassed) {
  DrivenNetClock::set(0xFFFFFF00ull); // the window crosses 2^32 ms
  start(BWMProtocol::TestUpload);
  ASSERT_EQ((std::vector<std::string>{"START_SEND"}), tunnel->commands);
  EXPECT_EQ((std::vector<std::string>{"1>3"}), phases);
  // The upload is driven by write completion: each notice that the buffers are empty sends one
  // round of 32 frames of 2048 bytes, as long as the window is open.
  meter->onAllBuffersWriten(tunnel);
  EXPECT_EQ(32u, tunnel->frames);
  ASSERT_EQ(2048u, tunnel->lastFrame.size());
  // The pattern repeats every 255 bytes, not 256, so the byte at index 255 is 0 again.
  for (unsigned i = 0; i < 2048; ++i)
    ASSERT_EQ(static_cast<char>(i % 255), tunnel->lastFrame[i]) << i;
  // The window is 10000 ms. At 9999 another full round goes out; at 10000 STOP_SEND goes out in
  // place of frames.
  DrivenNetClock::advance(9999);
  meter->onAllBuffersWriten(tunnel);
  EXPECT_EQ(64u, tunnel->frames);
  EXPECT_FALSE(meter->stopSent());
  DrivenNetClock::advance(1);
  meter->onAllBuffersWriten(tunnel);
  EXPECT_EQ(64u, tunnel->frames);
  EXPECT_TRUE(meter->stopSent());
  EXPECT_EQ("STOP_SEND", tunnel->commands.back());
  // Once the stop is sent, further notices send nothing; the meter waits for the server's
  // UPLOAD_STAT to finish the phase.
  meter->onAllBuffersWriten(tunnel);
  EXPECT_EQ(64u, tunnel->frames);
  EXPECT_EQ(2u, tunnel->commands.size());
  meter->onCommand("UPLOAD_STAT 2500000 10000");
  EXPECT_EQ(250000u, meter->uploadSpeed());
  EXPECT_EQ(BWMProtocol::Finished, meter->state());
  EXPECT_TRUE(tunnel->isClosed());
}

TEST_F(BWMProtocolTest, AServerStartDuringTheUploadRestartsTheWindow) {
  DrivenNetClock::set(1000);
  start(BWMProtocol::TestUpload);
  DrivenNetClock::advance(8000);
  // The window now runs from 9000. At 14000 the first start is 13000 ms old but this one only
  // 5000, so the upload goes on; at 19000 the full 10000 ms have passed.
  meter->onCommand("START_SEND");
  DrivenNetClock::advance(5000);
  meter->onAllBuffersWriten(tunnel);
  EXPECT_FALSE(meter->stopSent());
  DrivenNetClock::advance(5000);
  meter->onAllBuffersWriten(tunnel);
  EXPECT_TRUE(meter->stopSent());
}

TEST_F(BWMProtocolTest, EveryPhaseInOrder) {
  DrivenNetClock::set(1000);
  start(7);
  // Each pass answers the PING that the previous PONG brought; the seventh answer moves on to the
  // upload.
  for (int i = 0; i < 7; ++i)
    meter->onCommand("PONG " + std::to_string(lastPingTime()));
  EXPECT_EQ("START_SEND", tunnel->commands.back());
  DrivenNetClock::advance(10000);
  meter->onAllBuffersWriten(tunnel);
  EXPECT_EQ("STOP_SEND", tunnel->commands.back());
  meter->onCommand("UPLOAD_STAT 10 10");
  EXPECT_EQ("UPLOAD_REQUEST", tunnel->commands.back());
  meter->onCommand("START_SEND");
  meter->onCommand("STOP_SEND");
  EXPECT_EQ((std::vector<std::string>{"1>2", "2>3", "3>4", "4>5"}), phases);
  // Seven PINGs, START_SEND, STOP_SEND and UPLOAD_REQUEST.
  EXPECT_EQ(10u, tunnel->commands.size());
}

TEST_F(BWMProtocolTest, AMaskWithoutKnownBitsFinishesAtOnce) {
  for (unsigned mask : {0u, 8u}) {
    SCOPED_TRACE(mask);
    phases.clear();
    // Releases the previous round's pair before start() overwrites the pointers; on the first
    // round there is none.
    TearDown();
    start(mask);
    EXPECT_TRUE(tunnel->commands.empty());
    EXPECT_EQ(BWMProtocol::Finished, meter->state());
    EXPECT_TRUE(tunnel->isClosed());
    EXPECT_EQ((std::vector<std::string>{"1>5"}), phases);
  }
}

// Command words are case-sensitive, and a PONG without a number is not counted as a round trip.
TEST_F(BWMProtocolTest, OtherLinesAndDataThroughTheStreamAreIgnored) {
  start(BWMProtocol::TestLatency);
  meter->onCommand("HELLO");
  meter->onCommand("PONG");
  meter->onCommand("PONG x");
  meter->onCommand("start_send");
  EXPECT_EQ(0u, meter->pingCount());
  EXPECT_EQ(BWMProtocol::Latency, meter->state());
  // With a null pointer and a size of 10, the call has to return false without reading the data.
  void* data = nullptr;
  unsigned long size = 10;
  EXPECT_FALSE(meter->onDataReceived(tunnel, data, size));
}

// The meter through a real tunnel and the scripted gateway.
class BWMEndToEndTest : public NetTest {
protected:
  void SetUp() override {
    NetTest::SetUp();
    if (!gatewayMissing().empty()) GTEST_SKIP() << gatewayMissing();
  }
};

// Holds the meter's results after the stream has let it go.
struct Results {
  // Guards the fields below, which the meter fills in on the loop's side while the test polls
  // closed.
  std::mutex mutex;
  bool closed = false;
  unsigned state = 0, avgPing = 0, minPing = 0;
  uint64_t upload = 0, download = 0, received = 0;
};

class ObservedMeter : public BWMProtocol {
public:
  ObservedMeter(unsigned mask, std::shared_ptr<Results> r) : BWMProtocol(mask), m_r(std::move(r)) {}
  // The last chance to copy the figures, since the tunnel deletes the meter. The base handler runs
  // first, so the copy includes whatever it changes.
  void onClose(ASIO::IOStream* s) override {
    BWMProtocol::onClose(s);
    std::lock_guard<std::mutex> lock(m_r->mutex);
    m_r->closed = true;
    m_r->state = state();
    m_r->avgPing = avgPing();
    m_r->minPing = minPing();
    m_r->upload = uploadSpeed();
    m_r->download = downloadSpeed();
    m_r->received = receivedBytes();
  }

private:
  std::shared_ptr<Results> m_r;
};

TEST_F(BWMEndToEndTest, PacedFiguresAgreeWithWhatTheMeterCounted) {
  settings->bwmUploadMs = 1200;
  unsigned gw = startGateway();
  // The gateway gets its script before the connection starts, so the first PING already meets the
  // 30 ms delay.
  ASSERT_TRUE(gateway->commandOk(
      R"({"cmd":"meter","pongDelayMs":30,"uploadRate":4000000,"downloadRate":3000000,"downloadMs":1200,"chunk":16384})"));
  auto results = std::make_shared<Results>();
  onLoop(loop, [&] {
    GWTransport* tunnel =
        new GWTransport(loop.ioService(), new ObservedMeter(7, results), "", "/meter/",
                        "127.0.0.1:" + std::to_string(gw), GWTransport::ModeMeter);
    boost::shared_ptr<ASIO::ClientConnection> c(
        new ASIO::ClientConnection(loop.ioService(), tunnel, "MeterTest"));
    c->connect("127.0.0.1", static_cast<int>(gw), 5);
    streams.push_back(c);
    return 0;
  });
  ASSERT_TRUE(waitFor(
      [&] {
        std::lock_guard<std::mutex> lock(results->mutex);
        return results->closed;
      },
      std::chrono::seconds(30)));
  std::lock_guard<std::mutex> lock(results->mutex);
  ASSERT_EQ(BWMProtocol::Finished, results->state);
  EXPECT_EQ("/meter/bwm.gw", DPServer::field(gateway->waitEvent("upgrade"), "path"));

  // The wire: seven PINGs, then the upload and the download requests.
  std::vector<std::string> texts;
  for (const auto& e : gateway->findEvents({"\"ev\":\"text\""}))
    texts.push_back(DPServer::field(e, "text"));
  ASSERT_EQ(10u, texts.size());
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(0u, texts[i].compare(0, 5, "PING ")) << texts[i];
  EXPECT_EQ("START_SEND", texts[7]);
  EXPECT_EQ("STOP_SEND", texts[8]);
  EXPECT_EQ("UPLOAD_REQUEST", texts[9]);

  EXPECT_GE(results->minPing, 30u);
  EXPECT_GE(results->avgPing, 30u);
  std::string up = gateway->waitEvent("\"ev\":\"upload\"");
  uint64_t upBytes = DPServer::uintField(up, "bytes"), upMs = DPServer::uintField(up, "ms");
  ASSERT_GT(upBytes, 0u);
  // Exact equality holds because the meter takes its upload speed from the bytes and milliseconds
  // the server reports, not from its own clock.
  EXPECT_EQ(upBytes * 1000 / upMs, results->upload);
  EXPECT_EQ(0u, upBytes % 2048);
  std::string down = gateway->waitEvent("\"ev\":\"download\"");
  uint64_t downBytes = DPServer::uintField(down, "bytes"), downMs = DPServer::uintField(down, "ms");
  ASSERT_GT(downBytes, 0u);
  // Every binary frame counts four bytes more than its payload.
  EXPECT_EQ(downBytes + downBytes / 16384 * 4, results->received);
  // The download is timed separately at each end, so the two rates need only agree within a factor
  // of two.
  double meterRate = static_cast<double>(downBytes) * 1000 / downMs;
  EXPECT_GT(static_cast<double>(results->download), meterRate * 0.5);
  EXPECT_LT(static_cast<double>(results->download), meterRate * 2.0);
}

} // namespace
} // namespace nettest
