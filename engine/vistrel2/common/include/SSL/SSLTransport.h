#pragma once

// A TLS layer over another stream. Towards the lower stream (a TCP
// connection, a proxy tunnel) it is the protocol that receives encrypted
// bytes; towards the upper protocol it is the stream that decrypts straight
// into the upper protocol's read requests and encrypts what it sends. The
// upper protocol hears onConnected only once the handshake and the
// certificate check have passed.
//
// SSLTransport keeps the encrypted input and the read request;
// SSLBIOTransport adds the window that the library's BIO reads from; the
// library binding is XSSLTransport (XSSLTransport.h). All of it runs on the
// thread of the transport's io_context and takes no lock.

#include "ASIO/IOTransport.h"
#include "ASIO/ReadBuffer.h"
#include "Utils/Buffer.h"

#include <deque>
#include <string>

class SSLTransport : public ASIO::IOTransport {
public:
  // Encrypted input starts at InitialInputCapacity bytes and grows by a
  // quarter when it is full of bytes the library cannot use yet, while its
  // capacity is below InputLimit (so it never exceeds 74501 bytes). It also
  // grows, on the same steps, while reads fill it completely, until a whole
  // record (RecordInputCapacity) fits in one read.
  static constexpr unsigned InitialInputCapacity = 4096;
  static constexpr unsigned InputLimit = 65536;
  static constexpr unsigned RecordInputCapacity = 16384 + 2048 + 5;

  SSLTransport(boost::asio::io_context& io, Protocols::IProtocol* upperProtocol,
               const char* hostName);
  ~SSLTransport() override;

  // Stream side.
  void requestData(void* data, unsigned size) override;
  // Kept for the next requestData (unlike a plain IOTransport).
  void returnData(const void* data, unsigned size) override;
  // Sends the close notification, then flushes and closes the lower stream.
  void close() override;

  // Protocol side: takes `lower` as the lower stream and starts reading it.
  void onConnected(ASIO::IOStream* lower) override;
  bool onDataReceived(ASIO::IOStream* lower, void*& buffer, unsigned long& size) override;
  // The lower stream's end once we are closing (the upper protocol flushes
  // and closes, or our close notification went out) or after the peer's
  // close notification is the session's orderly end: said at INF and not
  // passed up as a failure (the upper protocol hears onClose, as at any
  // close). Any other error, an end in the middle of the session too, goes
  // up as before.
  void onError(ASIO::IOStream* lower, unsigned op, const ASIO::Error& error) override;

  // Consumes bytes of the encrypted input; returns how many.
  virtual unsigned onNewData(void* data, unsigned length) = 0;
  virtual bool verifyCerificate() = 0;
  virtual void shutDownSSL() = 0;
  virtual void onRequestBufferUpdated();
  virtual std::string myCerificateFingerprint() = 0;
  virtual std::string peerCerificateFingerprint() = 0;

  // Makes this transport the protocol of an already connected stream (whose
  // previous protocol the caller has taken off) and starts TLS on it from
  // the event loop.
  void startSSLOn(ASIO::IOStream* connected);
  // The TLS link is up: tells the upper protocol.
  void sslOnConnected();
  void onHandShakeCompleted(const char* protocolName);
  void iosReturnDataReaded(void* buffer, unsigned long length);

  // When set, the peer certificate's fingerprint (40 hexadecimal digits, any
  // letter case) must equal it before the upper protocol hears onConnected,
  // with or without a host name.
  void setExpectedFingerprint(const std::string& fingerprint) {
    m_expectedFingerprint = fingerprint;
  }
  const std::string& expectedHostName() const { return m_hostName; }
  bool isHandshakeCompleted() const { return m_handshakeCompleted; }
  unsigned inputCapacity() const { return m_input.capacity(); }
  // Bytes of encrypted input held (including those already decrypted but
  // not yet dropped).
  unsigned encryptedInputSize() const { return m_input.size(); }

  // Compares two fingerprints ignoring letter case.
  static bool fingerprintEquals(const std::string& a, const std::string& b);

  // Encrypts and sends plaintext; only once the link is established.
  virtual void encryptAndSend(const char* data, unsigned length) = 0;

protected:
  // Sends what the upper protocol queued before the link was established.
  void flushPendingPlaintext();
  // Sends our close notification (once the session is up) and remembers it.
  void sendCloseNotify();
  // Whether the peer's close notification arrived.
  virtual bool peerClosedSession() { return false; }

  // Bytes received from the lower stream and not yet consumed by the library.
  Utils::Buffer m_input;
  unsigned m_inputLimit;
  std::string m_hostName;
  ASIO::ReadBuffer m_readRequest;
  bool m_handshakeCompleted;
  std::string m_expectedFingerprint;
  // Buffers the upper protocol sent before the link was up (owned).
  std::deque<Utils::IBuffer*> m_pendingPlaintext;
  // Set once we began closing the session (close, or a close after send).
  bool m_closeNotifySent = false;
};

class SSLBIOTransport : public SSLTransport {
public:
  SSLBIOTransport(boost::asio::io_context& io, Protocols::IProtocol* upperProtocol,
                  const char* hostName);
  ~SSLBIOTransport() override;

  void sendBuffer(Utils::IBuffer* buffer) override;
  void sendRaw(const void* data, unsigned size, unsigned flags) override;
  // For a transport whose SSL object was prepared elsewhere: runs the handshake.
  void onConnected(ASIO::IOStream* lower) override;

  unsigned onNewData(void* data, unsigned length) override;
  void onRequestBufferUpdated() override;

  virtual void doHandshake() = 0;
  virtual bool isHavePendingData() = 0;
  // Decrypted bytes placed at buffer (>= 0); 0 also when more input is needed.
  virtual int decryptAndRead(void* buffer, unsigned size) = 0;

  void iosDecryptData();
  // Runs the decrypt loop when the read request has room.
  void decryptData();

  // The BIO's read side: takes up to n bytes of the window.
  unsigned readWindow(void* destination, unsigned n);
  unsigned windowLength() const { return m_windowLength; }

protected:
  void decryptLoop();
  void sendPlain(const char* data, unsigned length, unsigned flags);

  // The peer's close notification arrived: answer it and close the lower
  // stream (a peer may wait for our answer before it closes the connection).
  void onPeerClosed();
  // Also finds a close notification still in the held input (it came while
  // the upper protocol had no read pending).
  bool peerClosedSession() override;
  // Lets the library read the window's records up to the first application
  // data, without taking any; true when they end with the close notification.
  virtual bool peekCloseNotify() = 0;

  const char* m_windowPtr;
  unsigned m_windowLength;
  unsigned m_consumedOffset;
  // Set by decryptAndRead when the peer's close notification was read.
  bool m_peerClosed;
  bool m_peerCloseAnswered;
};
