/*
 * Runs TLS as a layer between a lower stream and an upper protocol. Encrypted bytes arrive in
 * onDataReceived, gather in m_input and go to onNewData, which opens a window over them for the
 * handshake or for decryption into the upper protocol's current read request. In the other
 * direction sendBuffer and sendRaw encrypt plaintext once the handshake is done, and sendBuffer
 * queues it until then. Bytes can stay undecrypted while no request is waiting; m_consumedOffset
 * marks how far m_input has been used up when the buffer could not be shifted.
 */
#include "SSL/SSLTransport.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>

SSLTransport::SSLTransport(boost::asio::io_context& io, Protocols::IProtocol* upperProtocol,
                           const char* hostName)
    : ASIO::IOTransport(io, "SSLTransport", upperProtocol), m_input(InitialInputCapacity),
      m_inputLimit(InputLimit), m_hostName(hostName ? hostName : ""), m_readRequest(this),
      m_handshakeCompleted(false) {
  m_input.clear();
}

SSLTransport::~SSLTransport() {
  for (Utils::IBuffer* b : m_pendingPlaintext)
    b->destroyBuffer();
  m_pendingPlaintext.clear();
}

bool SSLTransport::fingerprintEquals(const std::string& a, const std::string& b) {
  // An empty fingerprint equals nothing, not even another empty one, so a peer without a
  // fingerprint cannot match.
  if (a.size() != b.size() || a.empty()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

void SSLTransport::requestData(void* data, unsigned size) {
  unsigned b = requestReturnedData(data, size);
  if (b > 0) {
    VXLOG(Log::IO2, "%s[%p]::requestData re-read %u returned bytes to %p ...", name,
          static_cast<void*>(this), b, data);
    if (b == size || readMode == ReadSome) {
      boost::shared_ptr<ASIO::IOStream> self = selfPtr();
      // Posted instead of called, so the upper protocol is not re-entered from inside its own
      // requestData; self keeps the transport alive until the handler has run.
      boost::asio::post(ioContext, [this, self, data, b] { iosReturnDataReaded(data, b); });
      return;
    }
    // The pushed-back bytes start a full-size request: the rest is decrypted
    // behind them and the upper protocol gets the whole block at once.
    VXLOG(Log::DBG, "%s[%p]::requestData %u of %u bytes from returned data", name,
          static_cast<void*>(this), b, size);
    m_readRequest.requestData(data, size);
    // Set after requestData has taken the new request. With 30 of 100 bytes returned, done is 30
    // and decryptLoop writes the other 70 from data + 30.
    m_readRequest.request.done = b;
    onRequestBufferUpdated();
    return;
  }
  m_readRequest.requestData(data, size);
  onRequestBufferUpdated();
}

void SSLTransport::returnData(const void* data, unsigned size) {
  ASIO::IOStream::returnData(data, size);
}

void SSLTransport::close() {
  if (isClosed()) {
    VXLOG(Log::DBG, "OpenSSLTransport[%p]::close() - already closed", static_cast<void*>(this));
    return;
  }
  if (lowerStream && !lowerStream->isClosed()) {
    // The lower stream's close comes back through onClose and may drop
    // lowerStream: keep it for the call.
    boost::shared_ptr<ASIO::IOStream> lower = lowerStream;
    // Comes before flushAndClose so that the close notification is handed over while the lower
    // stream still sends.
    sendCloseNotify();
    lower->flushAndClose();
    return;
  }
  VXLOG(Log::DBG, "OpenSSLTransport[%p]::close() - close now", static_cast<void*>(this));
  ASIO::IOStream::close();
}

void SSLTransport::sendCloseNotify() {
  // Set before shutDownSSL, so that an end of input arriving from here on counts as our own close
  // in onError.
  m_closeNotifySent = true;
  shutDownSSL();
}

namespace {

// The lower stream's end of input (the peer closed its side of the TCP
// connection). The error keeps a code and a text only: the code alone is
// ambiguous across error categories, the pair is not.
bool isEndOfStream(const ASIO::Error& error) {
  static const std::string eofText = boost::system::error_code(boost::asio::error::eof).message();
  return error.isSystem() && error.code() == boost::asio::error::eof && error.message() == eofText;
}

} // namespace

void SSLTransport::onError(ASIO::IOStream* lower, unsigned op, const ASIO::Error& error) {
  const unsigned s = getState();
  // Flushing or Closing: the upper protocol is closing the link itself (a
  // leave), and a peer may end the connection on its own close frame
  // without waiting for our close notification.
  const bool ourClose = m_closeNotifySent || s == Flushing || s == Closing;
  // An end of input after either side has closed is normal: it is logged and not passed up.
  // peerClosedSession() stands last because it may consume bytes from m_input, which the cheaper
  // tests can spare.
  if (op == OpRead && !isClosed() && isEndOfStream(error) && (ourClose || peerClosedSession())) {
    VXLOG(Log::INF, "%s[%p] error on %s - %s", name, static_cast<void*>(this), op2name(op),
          error.message().c_str());
    return;
  }
  ASIO::IOTransport::onError(lower, op, error);
}

void SSLTransport::onConnected(ASIO::IOStream* lower) {
  ASIO::IOTransport::onConnected(lower);
  lower->readMode = ReadSome;
  lower->requestData(m_input.data() + m_input.size(), m_input.capacity() - m_input.size());
}

bool SSLTransport::onDataReceived(ASIO::IOStream*, void*& buffer, unsigned long& size) {
  const unsigned used = m_input.size();
  // The read was made straight into the free tail of m_input, so the bytes must start at its end
  // and fit its capacity.
  if (size > m_input.capacity() - used ||
      (size > 0 && buffer != static_cast<void*>(m_input.data() + used)))
    Exception::raisef("SSLTransport[%p]::onDataReceived() - %lu bytes outside the input buffer",
                      static_cast<void*>(this), size);
  m_input.resizeMutableBuffer(used + static_cast<unsigned>(size));
  const unsigned length = m_input.size();
  unsigned consumed = 0;
  // One pass may take only part of the input, for instance the end of the handshake with
  // application records behind it. The loop repeats until the input is used up, the transport
  // closes or a pass takes nothing, as with an incomplete record or no read request waiting.
  for (;;) {
    unsigned c = onNewData(m_input.data() + consumed, length - consumed);
    if (c > length - consumed)
      Exception::raisef("SSLTransport::onDataReceived() - process more bytes then read (%u of %u)",
                        c, length);
    consumed += c;
    if (isClosed()) return false;
    if (consumed == length) {
      m_input.clear();
      // The lower stream filled the whole buffer: more is probably waiting.
      // Step up the same ladder until a full record fits in one read.
      const unsigned capacity = m_input.capacity();
      if (length == capacity && capacity < RecordInputCapacity) {
        VXLOG(Log::IO1, "SSLTransport[%p] input filled, grow it (%u) on 25%% ...",
              static_cast<void*>(this), capacity);
        m_input.reserve(capacity + capacity / 4);
      }
      buffer = m_input.data();
      size = m_input.capacity();
      return true;
    }
    if (c == 0) break;
  }
  // Moves the unused rest to the front: of 1000 bytes with 600 consumed, 400 stay and the next
  // read lands behind them at offset 400.
  m_input.lshift(consumed);
  // A full buffer leaves no room for the next read, so it grows by a quarter, 4096 to 5120 for
  // example, until m_inputLimit is reached.
  if (m_input.size() == m_input.capacity()) {
    const unsigned capacity = m_input.capacity();
    if (capacity >= m_inputLimit)
      Exception::raisef("SSLTransport[%p]::onDataReceived() - read buffer is full (%u bytes)",
                        static_cast<void*>(this), capacity);
    VXLOG(Log::DBG, "SSLTransport[%p] increase buffer (%u) on 25%% ...", static_cast<void*>(this),
          capacity);
    if (capacity / 4 > 0) m_input.reserve(capacity + capacity / 4);
  }
  buffer = m_input.data() + m_input.size();
  size = m_input.capacity() - m_input.size();
  return true;
}

void SSLTransport::onRequestBufferUpdated() {}

void SSLTransport::startSSLOn(ASIO::IOStream* connected) {
  connected->protocol = this;
  boost::shared_ptr<ASIO::IOStream> self = selfPtr();
  boost::shared_ptr<ASIO::IOStream> stream = connected->selfPtr();
  boost::asio::post(ioContext, [this, self, stream] {
    unsigned s = stream->getState();
    if (s != Connected && s != Flushing) return;
    try {
      onConnected(stream.get());
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "SSLTransport[%p]::startSSLOn() - %s", static_cast<void*>(this), e.what());
      stream->onIOError(OpConnect, ASIO::Error(e.what(), -1));
    }
  });
}

void SSLTransport::sslOnConnected() {
  if (isClosed()) {
    VXLOG(Log::FLT, "SSLTransport[%p]::sslOnConnected() - transport was closed",
          static_cast<void*>(this));
    return;
  }
  try {
    iosOnConnected();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "SSLTransport::sslOnConnected() %s", e.what());
    close();
  }
}

void SSLTransport::onHandShakeCompleted(const char* protocolName) {
  VXLOG(Log::INF, "SSLTransport[%p] - SSL handshake completed, protocol: %s",
        static_cast<void*>(this), protocolName ? protocolName : "");
  if (m_hostName.empty())
    VXLOG(Log::DBG, "SSLTransport[%p] - don't verify certificate for empty CN",
          static_cast<void*>(this));
  else if (!verifyCerificate())
    Exception::raisef("SSLTransport[%p] - certificate verification failed for [%s].",
                      static_cast<void*>(this), m_hostName.c_str());
  if (!m_expectedFingerprint.empty() &&
      !fingerprintEquals(peerCerificateFingerprint(), m_expectedFingerprint))
    Exception::raisef("SSLTransport[%p] - certificate fingerprint mismatch for [%s].",
                      static_cast<void*>(this), m_hostName.c_str());
  // Set before the flush: sendBuffer queues while this is false, so flushPendingPlaintext would
  // put each buffer back and never finish. The upper protocol is told last, which keeps earlier
  // data ahead of what it sends on connect.
  m_handshakeCompleted = true;
  flushPendingPlaintext();
  sslOnConnected();
}

void SSLTransport::flushPendingPlaintext() {
  while (!m_pendingPlaintext.empty() && !isClosed()) {
    Utils::IBuffer* b = m_pendingPlaintext.front();
    m_pendingPlaintext.pop_front();
    sendBuffer(b);
  }
}

void SSLTransport::iosReturnDataReaded(void* buffer, unsigned long length) {
  if (isClosed()) {
    VXLOG(Log::FLT, "SSLTransport[%p]::iosReturnDataReaded() - transport was closed",
          static_cast<void*>(this));
    return;
  }
  try {
    void* data = buffer;
    unsigned long size = length;
    // iosOnDataReceived replaces data and size with the next buffer to fill; false means no
    // further read.
    if (iosOnDataReceived(data, size)) requestData(data, static_cast<unsigned>(size));
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "SSLTransport[%p]::iosReturnDataReaded() - %s", static_cast<void*>(this),
          e.what());
    close();
  }
}

// ---- SSLBIOTransport ----

SSLBIOTransport::SSLBIOTransport(boost::asio::io_context& io, Protocols::IProtocol* upperProtocol,
                                 const char* hostName)
    : SSLTransport(io, upperProtocol, hostName), m_windowPtr(nullptr), m_windowLength(0),
      m_consumedOffset(0), m_peerClosed(false), m_peerCloseAnswered(false) {}

SSLBIOTransport::~SSLBIOTransport() = default;

void SSLBIOTransport::onConnected(ASIO::IOStream* lower) {
  if (isClosed()) {
    lower->close();
    return;
  }
  SSLTransport::onConnected(lower);
  doHandshake();
}

unsigned SSLBIOTransport::readWindow(void* destination, unsigned n) {
  unsigned k = n < m_windowLength ? n : m_windowLength;
  if (k > 0) {
    memcpy(destination, m_windowPtr, k);
    m_windowPtr += k;
    m_windowLength -= k;
  }
  return k;
}

unsigned SSLBIOTransport::onNewData(void* data, unsigned length) {
  // m_input may begin with bytes that iosDecryptData already used: with 500 bytes held, 200 of
  // them used and 100 new, the window covers the last 400 of 600. The skipped bytes count as
  // consumed in the return value, so the caller drops them.
  unsigned skip = m_consumedOffset < length ? m_consumedOffset : length;
  m_consumedOffset = 0;
  m_windowPtr = static_cast<const char*>(data) + skip;
  m_windowLength = length - skip;
  if (m_handshakeCompleted)
    decryptData();
  else
    doHandshake();
  unsigned consumed = length - m_windowLength;
  // The window must not outlive this call, since the caller may shift or move m_input.
  m_windowPtr = nullptr;
  m_windowLength = 0;
  return consumed;
}

void SSLBIOTransport::decryptData() {
  // Without a waiting request the ciphertext stays where it is, which holds back decryption until
  // the upper protocol asks for more.
  if (m_readRequest.hasRequest() && m_readRequest.requestRoom() > 0) decryptLoop();
  if (m_peerClosed && !m_peerCloseAnswered) onPeerClosed();
}

void SSLBIOTransport::onPeerClosed() {
  m_peerCloseAnswered = true;
  VXLOG(Log::DBG, "SSLBIOTransport[%p] - the peer closed the TLS session",
        static_cast<void*>(this));
  if (isClosed()) return;
  close();
}

bool SSLBIOTransport::peerClosedSession() {
  if (m_peerClosed) return true;
  // Pending data still has to be delivered, so the session does not count as closed yet.
  if (!m_handshakeCompleted || isHavePendingData()) return false;
  const unsigned length = m_input.size();
  const unsigned offset = m_consumedOffset < length ? m_consumedOffset : length;
  if (offset == length) return false;
  m_windowPtr = m_input.data() + offset;
  m_windowLength = length - offset;
  bool closed = false;
  try {
    closed = peekCloseNotify();
  } catch (const std::exception& e) {
    VXLOG(Log::DBG, "SSLBIOTransport[%p]::peerClosedSession() - %s", static_cast<void*>(this),
          e.what());
  }
  // What the peek used up is recorded, as the TLS state has moved past those bytes and must not
  // see them twice.
  m_consumedOffset = length - m_windowLength;
  m_windowPtr = nullptr;
  m_windowLength = 0;
  return closed;
}

void SSLBIOTransport::decryptLoop() {
  unsigned w = m_windowLength;
  while (!isClosed() && !m_peerClosed && m_readRequest.hasRequest() &&
         m_readRequest.requestRoom() > 0) {
    if (w == 0 && !isHavePendingData()) break;
    ASIO::DataRequest& r = m_readRequest.request;
    int n = decryptAndRead(static_cast<char*>(r.data) + r.done, r.size - r.done);
    if (n > 0) {
      if (!m_readRequest.onReaded(static_cast<unsigned>(n))) break;
      w = m_windowLength;
      continue;
    }
    // No plaintext and no input used means no progress, so the loop would spin. If input was used,
    // as by a partial record, it goes on.
    if (m_windowLength == w) {
      VXLOG(Log::WRN,
            "SSLBIOTransport[%p] - decryptAndRead return zero readed bytes, and process zero new "
            "data bytes",
            static_cast<void*>(this));
      break;
    }
    w = m_windowLength;
  }
}

void SSLBIOTransport::onRequestBufferUpdated() {
  // With nothing buffered, the next onDataReceived will serve the request. Otherwise the step is
  // posted, since bytes already in m_input cause no new read event.
  if (m_input.size() <= m_consumedOffset && !isHavePendingData()) return;
  boost::shared_ptr<ASIO::IOStream> self = selfPtr();
  boost::asio::post(ioContext, [this, self] { iosDecryptData(); });
}

void SSLBIOTransport::iosDecryptData() {
  if (isClosed()) {
    VXLOG(Log::FLT, "SSLBIOTransport[%p]::iosDecryptData() - transport was closed",
          static_cast<void*>(this));
    return;
  }
  try {
    const unsigned length = m_input.size();
    const unsigned offset = m_consumedOffset < length ? m_consumedOffset : length;
    m_windowPtr = m_input.data() + offset;
    m_windowLength = length - offset;
    decryptData();
    // m_input cannot be shifted here, because the lower stream may be reading into its tail. The
    // offset is kept instead, and onNewData skips that much.
    m_consumedOffset = length - m_windowLength;
    m_windowPtr = nullptr;
    m_windowLength = 0;
  } catch (const std::exception& e) {
    m_windowPtr = nullptr;
    m_windowLength = 0;
    VXLOG(Log::FLT, "SSLBIOTransport[%p]::iosDecryptData() - %s", static_cast<void*>(this),
          e.what());
    close();
  }
}

void SSLBIOTransport::sendPlain(const char* data, unsigned length, unsigned flags) {
  if (length > 0) encryptAndSend(data, length);
  if (flags & Utils::IBuffer::CloseAfterSend) {
    sendCloseNotify();
    if (lowerStream) {
      boost::shared_ptr<ASIO::IOStream> lower = lowerStream;
      lower->flushAndClose();
    }
  }
}

void SSLBIOTransport::sendBuffer(Utils::IBuffer* buffer) {
  if (!buffer) return;
  // Destroys the buffer on each way out, exceptions included, unless release() below passes it to
  // the queue.
  std::unique_ptr<Utils::IBuffer, std::function<void(Utils::IBuffer*)>> owned(
      buffer, Utils::IBufferDeleter);
  if (isClosed() || getState() == Closing) {
    VXLOG(Log::WRN, "%s[%p]::sendBuffer() ignore data for connection state %u", name,
          static_cast<void*>(this), static_cast<unsigned>(getState()));
    return;
  }
  if (!m_handshakeCompleted) {
    // Sent once the link is up, before the upper protocol hears of it.
    m_pendingPlaintext.push_back(owned.release());
    return;
  }
  sendPlain(buffer->bufferChars(), buffer->bufferSize(), buffer->bufferFlags());
}

void SSLBIOTransport::sendRaw(const void* data, unsigned size, unsigned flags) {
  // Outside a live session the call goes to the base class; inside it the data is encrypted
  // directly, without an IBuffer.
  if (!m_handshakeCompleted || isClosed()) {
    ASIO::IOStream::sendRaw(data, size, flags);
    return;
  }
  sendPlain(static_cast<const char*>(data), size, flags);
}
