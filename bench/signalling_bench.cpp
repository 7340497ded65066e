// Round trip of an RT message through the signalling (a notice to the SIP
// engine, the channel's queue, the WS2SIP frame to the border controller,
// its "RESPONSE" line back, the session's callback) against a raw WebSocket
// text frame echoed by the same controller, in the same run, alternating.
// The controller is in-process: a server-side WebSocket with a WS2SIP
// session. Target: the RT round trip's median at most 2x the raw one's.
//
// The second benchmark sends an RT message through a call line (its
// sendMessage on the VoIP service's loop, the SIP engine, the controller's
// "RESPONSE" back, the session, the line's RT handling and filter, the
// owner's callback) against the notice round trip above, in the same run,
// alternating. Target: the call line's median at most 1.3x the notice's.

#include "ASIO/ClientConnection.h"
#include "ASIO/Connection.h"
#include "ASIO/Processor.h"
#include "ASIO/TCPAcceptor.h"
#include "Log/Handler.h"
#include "Log/Logger.h"
#include "OLCManager.h"
#include "Protocols/WEBSocket.h"
#include "RTParser.h"
#include "Recording.h"
#include "SIPEngine.h"
#include "SIPNotice.h"
#include "SignallingSettings.h"
#include "VoIPClient.h"
#include "VoIPSession.h"
#include "WS2SIP/Misc.h"
#include "XFL/WSProtocol.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One waiter: signalled from a loop thread, waited for by the bench thread.
class Signal {
public:
  void post() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_count;
    }
    m_cond.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_count > 0; });
    --m_count;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  unsigned m_count = 0;
};

const char* const AnswerSDP =
    "i=connectionId:55\nc=IN IP4 127.0.0.1\nm=audio 4000 RTP/AVP 120 101\n"
    "a=rtpmap:120 opus/48000/2\na=rtpmap:101 telephone-event/8000\n"
    "a=sendrecv\n";

// The controller's side of the WS2SIP session: answers the invite with a
// welcome and the SDP answer, and every RT request with "RESPONSE <id> 0".
class ControllerListener : public WS2SIP::FrameParserListener {
public:
  WS2SIP::Session* session = nullptr;
  void onHello(const WS2SIP::HelloCmd&) override {}
  void onWelcome(const WS2SIP::WelcomeCmd&) override {}
  void onInvite(const std::string&) override {
    WS2SIP::WelcomeCmd w;
    w.version = WS2SIP::Version9;
    w.sid = 77;
    w.key = 88;
    w.rtpKey = 88;
    session->frameWriter().writeWelcome(w);
    session->frameWriter().writeResponse(200, AnswerSDP);
    session->frameWriter().doFlush();
  }
  void onResponse(int, const std::string&) override {}
  void onMessage(const std::string& text) override {
    const std::vector<std::string> words = kvx::RTParser::tokenize(text);
    if (words.size() < 2) return;
    session->frameWriter().writeMessage("RESPONSE " + words[1] + " 0");
    session->frameWriter().doFlush();
  }
  void onChatMessage(const WS2SIP::ChatMessage&) override {}
  void onStoped(const std::string&) override {}
  void onConnectionReplaced() override {}
  void onDTMF(const std::string&) override {}
  void onASNMode(bool) override {}
};

// Text frames starting with "raw" are echoed as they are; the rest is XFL.
class ControllerWS : public XFL::WSProtocol {
public:
  ControllerWS() : XFL::WSProtocol(2048, 1u << 20) {}
  void onFrameData(unsigned opcode, void* data, unsigned size) override {
    if (opcode == OpText && size >= 3 && !memcmp(data, "raw", 3)) {
      sendFrame(true, OpText, data, size);
      return;
    }
    XFL::WSProtocol::onFrameData(opcode, data, size);
  }
};

// One WS2SIP session with its listener per connection.
struct ControllerSession {
  ControllerSession() : session(false, &listener) { listener.session = &session; }
  ControllerListener listener;
  WS2SIP::Session session;
};

class ControllerFactory : public ASIO::IConnectionFactory {
public:
  explicit ControllerFactory(boost::asio::io_context& c) : ctx(c) {}
  ASIO::Connection* newConnection(unsigned) override {
    auto* p = new ControllerWS();
    sessions.emplace_back(new ControllerSession());
    p->session = &sessions.back()->session;
    return new ASIO::Connection(ctx, p, "BenchSBC");
  }
  boost::asio::io_context& ctx;
  std::vector<std::unique_ptr<ControllerSession>> sessions;
};

// A raw client WebSocket: reports the upgrade and every text frame.
class RawClient : public Protocols::WEBSocket {
public:
  RawClient(Signal& s, std::string path)
      : Protocols::WEBSocket(2048, 1u << 20), signal(s), path(path) {}
  void onConnected(ASIO::IOStream* s) override {
    Protocols::WEBSocket::onConnected(s);
    sendHTTPRequest(path.c_str(), "127.0.0.1");
  }
  void onHandShakeCompleted() override { signal.post(); }
  void onFrameData(unsigned opcode, void*, unsigned) override {
    if (opcode == OpText) signal.post();
  }
  Signal& signal;
  std::string path;
};

// The session of the call line: signals each RT text passed on to it.
class BenchSession : public voiptest::RecordingSession {
public:
  Signal* messages = nullptr;
  Signal* connected = nullptr;
  void messageReceived(const kvx::VoIPNotice&) override { messages->post(); }
  void callStateChanged(const kvx::VoIPNotice& n) override {
    if (n.attribute("call_state") == "4") connected->post();
  }
};

class BenchService : public voiptest::RecordingService {
public:
  Signal messages;
  Signal connected;
  // The next session made is the engine's own (for a call line).
  bool realNext = false;
  boost::shared_ptr<kvx::VoIPSession> createSession() override {
    if (realNext) {
      realNext = false;
      return boost::shared_ptr<kvx::VoIPSession>(new kvx::VoIPSession());
    }
    auto s = boost::shared_ptr<BenchSession>(new BenchSession());
    s->messages = &messages;
    s->connected = &connected;
    return s;
  }
};

// A call line that signals its active call and each RT text it is given.
class BenchLine : public kvx::VoIPClient {
public:
  Signal active;
  Signal messages;
  void onCallStarted(ErrorCode) override {}
  void onCallHungUp(ErrorCode) override {}
  void onCallStateChanged(State s, bool) override {
    if (s == ST_Active) active.post();
  }
  void onMediaStateChanged(MediaType, State) override {}
  void onCallMessage(const std::string&) override { messages.post(); }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RTRoundTripVsRawFrame(benchmark::State& state) {
  static Log::ConsoleHandler console("stderr");
  if (getenv("VX_BENCH_LOG")) {
    console.setMask(0xFFFFFFFFu);
    Log::Logger::instance()->addHandler(&console);
  }
  kvx::SignallingSettings settings;
  // Both paths at the same scheduling class.
  settings.threadPriority = 0;
  kvx::SignallingSettings::set(settings);

  BenchService service;
  ASIO::Processor sbcLoop("BenchSBC");
  sbcLoop.start();
  ControllerFactory factory(sbcLoop.ioService());
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
  unsigned port = 0;
  {
    std::promise<unsigned> p;
    boost::asio::post(sbcLoop.ioService(), [&] {
      acceptor.reset(new ASIO::TCPAcceptor(&factory, sbcLoop.ioService()));
      acceptor->setAddr("127.0.0.1", 0);
      acceptor->prepare(true);
      acceptor->start();
      p.set_value(acceptor->localPort());
    });
    port = p.get_future().get();
  }

  // The call line, its session and the connected call.
  voiptest::RecordingClient line;
  kvx::OLCManager::cleanup();
  boost::shared_ptr<kvx::VoIPSession> session =
      kvx::OLCManager::instance()->registerClientSession(&line);
  kvx::SIPEngine::instance()->start();
  kvx::VoIPClient::CallInfo info;
  info.sbcURL = "ws://127.0.0.1:" + std::to_string(port) + "/";
  info.toNumber = "899";
  info.userNumber = "100";
  const std::string json = info.serialize();
  kvx::SIPNotice start(kvx::SIPNotice::TypeStart, session);
  start.setAttribute("info", json);
  start.setAttribute("secure_media", 0);
  start.setAttribute("set_media", 1);
  start.setAttribute("audio_codec", 1);
  start.setMedia({kvx::VoIPClient::MediaInfo(kvx::VoIPClient::MT_Audio, -1)});
  kvx::SIPEngine::instance()->notify(start);
  service.connected.wait();

  // The raw client on a loop of its own, to the same controller.
  ASIO::Processor rawLoop("BenchRaw");
  rawLoop.start();
  Signal rawSignal;
  RawClient* raw = new RawClient(rawSignal, "/raw");
  boost::shared_ptr<ASIO::ClientConnection> rawConn(
      new ASIO::ClientConnection(rawLoop.ioService(), raw, "BenchRawConn"));
  boost::asio::post(rawLoop.ioService(), [&] { rawConn->connect(0x7F000001u, port, 5); });
  rawSignal.wait();

  const std::string rawText = "raw MUTE 1 True";
  std::vector<double> rt, rawTimes;
  unsigned id = 0;
  for (auto _ : state) {
    kvx::SIPNotice n(kvx::SIPNotice::TypeRTMessage, session);
    n.setAttribute("msg", "MUTE " + std::to_string(++id) + " True");
    auto t0 = Clock::now();
    kvx::SIPEngine::instance()->notify(n);
    service.messages.wait();
    auto t1 = Clock::now();
    boost::asio::post(rawLoop.ioService(), [&] {
      raw->sendFrame(true, Protocols::WEBSocket::OpText, rawText.data(),
                     static_cast<unsigned>(rawText.size()));
    });
    rawSignal.wait();
    auto t2 = Clock::now();
    rt.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    rawTimes.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double rtMedian = median(rt), rawMedian = median(rawTimes);
  state.counters["rt_median_us"] = rtMedian;
  state.counters["raw_median_us"] = rawMedian;
  state.counters["ratio_rt_to_raw"] = rawMedian > 0 ? rtMedian / rawMedian : 0;

  boost::asio::post(rawLoop.ioService(), [&] { rawConn->close(); });
  rawLoop.stop(true);
  rawConn.reset();
  kvx::SIPEngine::instance()->stop(false);
  kvx::SIPEngine::instance()->wait();
  kvx::SIPEngine::release();
  {
    std::promise<void> p;
    boost::asio::post(sbcLoop.ioService(), [&] {
      acceptor->stop();
      acceptor.reset();
      for (auto& s : factory.sessions)
        s->session.resetConnection();
      p.set_value();
    });
    p.get_future().wait();
  }
  sbcLoop.stop(true);
  kvx::OLCManager::instance()->unregisterClientSession(&line, session);
  kvx::OLCManager::instance()->stopAllWorkers();
  kvx::OLCManager::cleanup();
}

void BM_CallLineRTVsNoticeRoundTrip(benchmark::State& state) {
  kvx::SignallingSettings settings;
  settings.threadPriority = 0;
  kvx::SignallingSettings::set(settings);

  BenchService service;
  ASIO::Processor sbcLoop("BenchSBC");
  sbcLoop.start();
  ControllerFactory factory(sbcLoop.ioService());
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
  unsigned port = 0;
  {
    std::promise<unsigned> p;
    boost::asio::post(sbcLoop.ioService(), [&] {
      acceptor.reset(new ASIO::TCPAcceptor(&factory, sbcLoop.ioService()));
      acceptor->setAddr("127.0.0.1", 0);
      acceptor->prepare(true);
      acceptor->start();
      p.set_value(acceptor->localPort());
    });
    port = p.get_future().get();
  }
  kvx::OLCManager::cleanup();
  kvx::SIPEngine::instance()->start();
  const std::string sbc = "ws://127.0.0.1:" + std::to_string(port) + "/";

  // The notice path: a recording line's session, its call started by hand.
  voiptest::RecordingClient plain;
  boost::shared_ptr<kvx::VoIPSession> session =
      kvx::OLCManager::instance()->registerClientSession(&plain);
  kvx::VoIPClient::CallInfo info;
  info.sbcURL = sbc;
  info.toNumber = "899";
  // With a user number the hello names the fields the controller reads
  // (without one it takes an older peer's names, which it does not answer).
  info.userNumber = "100";
  kvx::SIPNotice start(kvx::SIPNotice::TypeStart, session);
  start.setAttribute("info", info.serialize());
  start.setAttribute("secure_media", 0);
  start.setAttribute("set_media", 1);
  start.setAttribute("audio_codec", 1);
  start.setMedia({kvx::VoIPClient::MediaInfo(kvx::VoIPClient::MT_Audio, -1)});
  kvx::SIPEngine::instance()->notify(start);
  service.connected.wait();

  // The call line, made and called on the service's loop.
  std::unique_ptr<BenchLine> line;
  const auto onLoop = [&](const std::function<void()>& fn) {
    std::promise<void> done;
    boost::asio::post(*service.ioService(), [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  };
  // Plain RTP like the notice path's call (the controller's answer carries
  // no keys); the line reads the setting when it is made.
  setenv("VX_SECURE_MEDIA", "NO", 1);
  onLoop([&] {
    service.realNext = true;
    line.reset(new BenchLine());
    line->setSBCURL(sbc);
    line->addMedia({kvx::VoIPClient::MediaInfo(kvx::VoIPClient::MT_Audio, -1)});
    kvx::VoIPClient::CallInfo lineInfo;
    lineInfo.toNumber = "900";
    lineInfo.userNumber = "101";
    line->startCall(lineInfo);
  });
  line->active.wait();
  unsetenv("VX_SECURE_MEDIA");

  std::vector<double> viaLine, viaNotice;
  unsigned id = 0;
  for (auto _ : state) {
    const std::string text = "MUTE " + std::to_string(++id) + " True";
    auto t0 = Clock::now();
    boost::asio::post(*service.ioService(), [&line, text] { line->sendMessage(text); });
    line->messages.wait();
    auto t1 = Clock::now();
    kvx::SIPNotice n(kvx::SIPNotice::TypeRTMessage, session);
    n.setAttribute("msg", text);
    kvx::SIPEngine::instance()->notify(n);
    service.messages.wait();
    auto t2 = Clock::now();
    viaLine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    viaNotice.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double lineMedian = median(viaLine), noticeMedian = median(viaNotice);
  state.counters["line_median_us"] = lineMedian;
  state.counters["notice_median_us"] = noticeMedian;
  state.counters["ratio_line_to_notice"] = noticeMedian > 0 ? lineMedian / noticeMedian : 0;

  onLoop([&] { line.reset(); });
  kvx::SIPEngine::instance()->stop(false);
  kvx::SIPEngine::instance()->wait();
  kvx::SIPEngine::release();
  {
    std::promise<void> p;
    boost::asio::post(sbcLoop.ioService(), [&] {
      acceptor->stop();
      acceptor.reset();
      for (auto& s : factory.sessions)
        s->session.resetConnection();
      p.set_value();
    });
    p.get_future().wait();
  }
  sbcLoop.stop(true);
  kvx::OLCManager::instance()->unregisterClientSession(&plain, session);
  kvx::OLCManager::instance()->stopAllWorkers();
  kvx::OLCManager::cleanup();
}

} // namespace

BENCHMARK(BM_RTRoundTripVsRawFrame)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallLineRTVsNoticeRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
