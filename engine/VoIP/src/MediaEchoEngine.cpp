/*
 * Scores a call's media path by sending a known packet on a timer and counting the copies that
 * come back. start() clears the counts and hands over to createTransport(), whose first tick arms
 * the next one. Received packets raise m_matched and put the ratio on the session, until enough
 * echoes have come for a stop notice to go out. stop() takes the transport away from the engine
 * and closes it on the transport's own io_context.
 */
#include "MediaEchoEngine.h"

#include "Log/Log.h"
#include "MTE/DualRTPTransport.h"
#include "SIPEngine.h"
#include "SIPNotice.h"
#include "VoIPSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>

namespace kvx {

MediaEchoEngine::MediaEchoEngine() : MediaEngine(1, "0.0.0.0") {
  // Any fixed payload serves: only its return unchanged is checked.
  for (unsigned i = 0; i < PacketSize; ++i)
    m_packet[i] = static_cast<unsigned char>(i * 37 + 11);
}

MediaEchoEngine::~MediaEchoEngine() = default;

void MediaEchoEngine::writeHeader() {
  m_header.serialize(reinterpret_cast<char*>(m_packet), PacketSize);
}

void MediaEchoEngine::start(const UdpEndpoint& endpoint) {
  if (!transport()) {
    m_sent = 0;
    m_matched = 0;
    m_header.setPayloadType(0);
    try {
      writeHeader();
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "MediaEchoEngine: %s", e.what());
    }
  }
  // The first call makes the transport and runs the first tick.
  if (!isStopped()) createTransport(endpoint);
}

void MediaEchoEngine::stop() {
  MediaEngine::stop();
  RefObj::Ptr<MTE::DualRTPTransport> t = transport();
  if (!t) return;
  setTransport(RefObj::Ptr<MTE::DualRTPTransport>());
  // The transport calls this engine until it is closed: close it before
  // returning, so that the engine may go right after stop().
  boost::asio::io_context& io = t->ioService();
  // Waiting here for a handler posted to this same thread would block until the timeout, and a
  // stopped io_context would not run it, so both cases close at once.
  if (io.get_executor().running_in_this_thread() || io.stopped()) {
    t->close();
    return;
  }
  // Shared with the handler, which may still run after the wait below has given up.
  auto done = std::make_shared<std::promise<void>>();
  boost::asio::post(io, [t, done] {
    t->close();
    done->set_value();
  });
  if (done->get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    VXLOG(Log::WRN, "MediaEchoEngine: transport close did not run");
}

void MediaEchoEngine::onTimerTick() {
  if (isStopped()) return;
  const RefObj::Ptr<MTE::DualRTPTransport> t = transport();
  if (!t) return;
  // RTP sequence numbers have 16 bits: 65535 is followed by 0.
  m_header.setSequence((m_header.sequence() + 1) & 0xFFFF);
  m_header.setTimestamp(m_header.timestamp() + 20);
  writeHeader();
  t->webrtcTransport()->SendRtp(m_packet, PacketSize, webrtc::PacketOptions());
  ++m_sent;
  engageTimer(20);
}

double MediaEchoEngine::qualityRatio() const {
  const uint32_t sent = m_sent.load();
  return sent ? static_cast<double>(m_matched.load()) / sent : 0.0;
}

void MediaEchoEngine::onIncomingRTP(const void* data, int size) {
  // Only the 160 bytes after the header are compared, because later ticks have changed the header
  // in m_packet.
  if (size == static_cast<int>(PacketSize) &&
      std::memcmp(static_cast<const unsigned char*>(data) + HeaderSize, m_packet + HeaderSize,
                  PacketSize - HeaderSize) == 0)
    ++m_matched;
  const double ratio = qualityRatio();
  const boost::shared_ptr<VoIPSession> s = session();
  if (!s) return;
  s->setTestQualityRatio(ratio);
  // 100 echoes of 200 sent give 0.5 and do not pass; 100 of 199 do. The exchange comes last, so
  // the flag is set only once both limits are met.
  if (m_matched.load() >= StopEchoes && ratio > 0.5 && !m_stopSent.exchange(true)) {
    SIPEngine::instance()->notify(SIPNotice(SIPNotice::TypeStop, s));
    cancelTimer();
  }
}

} // namespace kvx
