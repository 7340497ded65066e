/*
 * Runs the client's side of a bandwidth measurement as a state machine driven by text commands.
 * startNextTest() picks the next phase from the current state and the mask, and each phase's
 * closing event (last PONG, UPLOAD_STAT or STOP_SEND) stores its result and calls it again. Upload
 * data is pumped by onAllBuffersWriten(), while download data is only counted in onWSFrameData().
 * The upload and download phases share m_startTime. A result has to be stored before
 * startNextTest() is called, because overrides of setState() read it while the old state is still
 * set.
 */
#include "BWMProtocol.h"

#include "ASIO/IOStream.h"
#include "Exception/Exception.h"
#include "GWTransport.h"
#include "Log/Log.h"
#include "NetSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace kvx {

namespace {

// A whole unsigned decimal number (digits only); false otherwise.
bool parseUnsigned(const std::string& text, uint64_t& value) {
  // 20 digits is the length of the largest 64-bit value; a 20-digit number that is still too large
  // is caught by ERANGE below. The digit check comes first because strtoull would also accept
  // leading blanks and a sign.
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  value = v;
  return true;
}

// bytes * 1000 / ms without overflowing.
uint64_t perSecond(uint64_t bytes, uint64_t ms) {
  // ms must not be 0: onUploadStat() rejects it and STOP_SEND uses at least 1. For example,
  // 5000000 bytes in 2000 ms give 2500000 per second.
  unsigned __int128 v = static_cast<unsigned __int128>(bytes) * 1000u / ms;
  return v > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                  : static_cast<uint64_t>(v);
}

unsigned saturated32(uint64_t v) {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(v);
}

} // namespace

BWMProtocol::BWMProtocol(unsigned mask) : m_mask(mask) {
  for (unsigned i = 0; i < PayloadSize; ++i)
    m_payload[i] = static_cast<uint8_t>(i % 255);
}

BWMProtocol::~BWMProtocol() = default;

void BWMProtocol::onConnected(ASIO::IOStream* s) {
  VXLOG(Log::DBG, ">>>>>>>>>>> BWMProtocol::onConnected <<<<<<<<<<<<<<");
  Protocols::IProtocol::onConnected(s);
  s->setIOTimeOut(60, 4);
  startNextTest();
}

// Input is handled in onWSFrameData(), so a call that lands here is only logged and refused.
bool BWMProtocol::onDataReceived(ASIO::IOStream*, void*&, unsigned long&) {
  VXLOG(Log::PNC, "BWMProtocol::onDataReceived()");
  return false;
}

void BWMProtocol::sendCommand(const std::string& text) {
  // A null stream also fails this cast, so sending a command without a connection raises instead
  // of being dropped.
  GWTransport* tunnel = dynamic_cast<GWTransport*>(stream);
  if (!tunnel)
    Exception::raisef("BWMProtocol[%p] - the stream is not a gateway tunnel",
                      static_cast<void*>(this));
  tunnel->sendText(text);
}

void BWMProtocol::setState(State newState) {
  VXLOG(Log::DBG, "Set BWM state to %i", static_cast<int>(newState));
  m_state = newState;
}

void BWMProtocol::ping() {
  char text[32];
  // Only the low 32 bits of the clock are sent; onPong() subtracts in the same width.
  snprintf(text, sizeof(text), "PING %u", static_cast<unsigned>(NetClock::nowMs()));
  sendCommand(text);
  --m_pingsLeft;
}

// Each case tests whether its successor is wanted and otherwise falls through to the next check.
// With latency and download only, the Latency case skips upload and the Upload case then starts
// the download. An empty mask goes from Created straight to Finished.
void BWMProtocol::startNextTest() {
  switch (m_state) {
  case Created:
    if (m_mask & TestLatency) {
      setState(Latency);
      ping();
      return;
    }
    // fall through
  case Latency:
    if (m_mask & TestUpload) {
      // Set before the state becomes Upload, since from then on onAllBuffersWriten() measures the
      // phase from this time; a leftover 0 would end the upload at once.
      m_startTime = NetClock::nowMs();
      sendCommand("START_SEND");
      setState(Upload);
      return;
    }
    // fall through
  case Upload:
    if (m_mask & TestDownload) {
      sendCommand("UPLOAD_REQUEST");
      setState(Download);
      return;
    }
    // Finished is set before closing, because onClose() takes any other state for a failure.
    setState(Finished);
    if (stream) stream->close();
    return;
  case Download:
    setState(Finished);
    if (stream) stream->close();
    return;
  default:
    return;
  }
}

void BWMProtocol::onWSFrameData(unsigned opcode, const void* data, unsigned length) {
  if (opcode == 1) {
    onCommand(std::string(static_cast<const char*>(data), length));
    return;
  }
  // Every frame that is not text counts, with four bytes on top of its payload: 2048 bytes of data
  // add 2052.
  m_receivedBytes += static_cast<uint64_t>(length) + 4;
}

void BWMProtocol::onPong(const std::string& number) {
  uint64_t sent = 0;
  if (!parseUnsigned(number, sent) || sent > 0xFFFFFFFFu) {
    VXLOG(Log::WRN, "BWMProtocol[%p] - PONG without a time [%s] ignored", static_cast<void*>(this),
          number.c_str());
    return;
  }
  // Unsigned 32-bit subtraction stays right when the clock's low half wraps: sent 0xFFFFFFF0 and
  // now 0x10 give 32 ms.
  unsigned rtt = static_cast<unsigned>(NetClock::nowMs()) - static_cast<unsigned>(sent);
  ++m_pingCount;
  m_pingSum += rtt;
  // The samples form a ring. The sixth PONG gets slot (6 - 1) % 5 = 0, so the first sample leaves
  // the sum before it is overwritten, and the average covers the last five. Minimum and maximum
  // cover all round trips.
  unsigned slot = (m_pingCount - 1) % m_window;
  if (m_pingCount > m_window) {
    m_pingSum -= m_pingSamples[slot];
    m_avgPing = m_pingSum / m_window;
  } else {
    m_avgPing = m_pingSum / m_pingCount;
  }
  m_pingSamples[slot] = rtt;
  m_lastPing = rtt;
  if (m_pingCount == 1) {
    m_minPing = m_maxPing = rtt;
  } else {
    if (rtt < m_minPing) m_minPing = rtt;
    if (rtt > m_maxPing) m_maxPing = rtt;
  }
  // The next PING goes out only after a PONG, so one lost answer stalls the latency phase until
  // the stream closes.
  if (m_pingsLeft > 0) {
    ping();
    return;
  }
  VXLOG(Log::DBG, "BWM Ping stat: %u, %u, %u", m_minPing, m_avgPing, m_maxPing);
  startNextTest();
}

void BWMProtocol::onUploadStat(const std::string& line) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ')
      ++i;
    if (i >= line.size()) break;
    size_t end = line.find(' ', i);
    if (end == std::string::npos) end = line.size();
    parts.push_back(line.substr(i, end - i));
    i = end;
  }
  uint64_t bytes = 0, ms = 0;
  // Runs of spaces count as one separator. "UPLOAD_STAT 5000000 10000" gives 500000 bytes per
  // second; a missing or extra field, or a zero time, raises and leaves the speed unset.
  if (parts.size() != 3 || !parseUnsigned(parts[1], bytes) || !parseUnsigned(parts[2], ms) ||
      ms == 0)
    Exception::raise("BWMProtocol::onCommand() - incorrect upload stat format [" + line + "]");
  m_uploadSpeed = perSecond(bytes, ms);
  startNextTest();
}

void BWMProtocol::onCommand(const std::string& line) {
  VXLOGS(Log::DBG, "Command [" << line << "]");
  if (line.compare(0, 5, "PONG ") == 0) {
    onPong(line.substr(5));
  } else if (line.compare(0, 12, "UPLOAD_STAT ") == 0) {
    onUploadStat(line);
  } else if (line == "START_SEND") {
    // The server marks the start of its own data here, so the time taken by the request and any
    // bytes counted earlier stay out of the download speed.
    m_startTime = NetClock::nowMs();
    m_receivedBytes = 0;
  } else if (line == "STOP_SEND") {
    uint64_t now = NetClock::nowMs();
    // The same millisecond counts as one: no division by zero.
    uint64_t elapsed = now > m_startTime ? now - m_startTime : 1;
    m_downloadSpeed = perSecond(m_receivedBytes, elapsed);
    VXLOG(Log::DBG, "Readed %lli bytes in %lli msec (speed %lli B/sec)",
          static_cast<long long>(m_receivedBytes), static_cast<long long>(elapsed),
          static_cast<long long>(m_downloadSpeed));
    startNextTest();
  }
}

void BWMProtocol::onAllBuffersWriten(ASIO::IOStream* s) {
  if (m_state != Upload || m_stopSent || !s) return;
  uint64_t now = NetClock::nowMs();
  // With a limit of 10000 the upload goes on at 9999 ms elapsed and stops at 10000. m_stopSent
  // keeps later calls from sending more data or a second STOP_SEND while the state is still
  // Upload.
  if (now >= m_startTime && now - m_startTime > NetSettings::current().bwmUploadMs - 1) {
    sendCommand("STOP_SEND");
    m_stopSent = true;
    return;
  }
  for (unsigned i = 0; i < FramesPerRound; ++i)
    s->sendRaw(m_payload, PayloadSize, 0);
}

void BWMProtocol::onClose(ASIO::IOStream*) {
  if (m_state == Finished) {
    VXLOG(Log::DBG,
          ">>>>>>>>>>>>>>>>>>>>>>>> Bandwidth Metter finished with:\n"
          "  Ping          : %u, %u, %u\n"
          "  Upload speed  : %u bytes/sec\n"
          "  Download speed: %u bytes/sec",
          m_minPing, m_avgPing, m_maxPing, saturated32(m_uploadSpeed),
          saturated32(m_downloadSpeed));
  } else {
    VXLOG(Log::DBG, ">>>>>>>>>>>>>>>>>>>>>>>> Bandwidth Metter FAILED <<<<<<<<<<<<<<<<<<<<<<<<");
  }
}

} // namespace kvx
