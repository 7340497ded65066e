#pragma once

// The TLS transports bound to the library's SSL object. The library never
// touches a socket: a BIO of the "asio" method reads from the transport's
// window of encrypted input and writes straight to the lower stream.
//
// Made by SSLEngine::createClientTransport / createServerTransport.

#include "SSL/SSLCertificate.h"
#include "SSL/SSLTransport.h"

#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;
typedef struct bio_st BIO;

class XSSLTransport : public SSLBIOTransport {
public:
  // context: owned (freed with the transport), or null when the SSL object
  // uses a shared global context. ssl: owned.
  XSSLTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io,
                Protocols::IProtocol* upperProtocol, const char* hostName);
  ~XSSLTransport() override;

  bool verifyCerificate() override;
  void shutDownSSL() override;
  std::string myCerificateFingerprint() override;
  std::string peerCerificateFingerprint() override;
  void doHandshake() override;
  bool isHavePendingData() override;
  int decryptAndRead(void* buffer, unsigned size) override;
  bool peekCloseNotify() override;
  void encryptAndSend(const char* data, unsigned length) override;

  // Appends the SHA-1 fingerprint of the certificate's DER encoding: 40
  // upper-case hexadecimal digits without separators. Nothing for null.
  static void calcFingerprint(X509* certificate, std::string& out);
  // The certificate store's code for a chain-verification result of the library.
  static SSLCertificateStatus::ErrorCode statusCodeFor(long verifyResult);

  SSL* ssl() const { return m_ssl; }
  // The library's name of the negotiated protocol ("TLSv1.3"), empty before.
  std::string protocolName() const;

protected:
  SSL_CTX* m_context;
  SSL* m_ssl;
};

class XSSLClientTransport : public XSSLTransport {
public:
  XSSLClientTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io,
                      Protocols::IProtocol* upperProtocol, const char* hostName);
  ~XSSLClientTransport() override;

  // Sends the server-name indication (with a host name) and the client hello.
  void onConnected(ASIO::IOStream* lower) override;
};

class XSSLServerTransport : public XSSLTransport {
public:
  XSSLServerTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io,
                      Protocols::IProtocol* upperProtocol);
  ~XSSLServerTransport() override;

  // Waits for the client hello.
  void onConnected(ASIO::IOStream* lower) override;
};

// The process-wide "asio" BIO method. GlobalInit is idempotent.
void XSSL_BIO_GlobalInit();
void XSSL_BIO_GlobalRelease();
// A new BIO of the method (null on failure); Setup binds it to its transport.
BIO* XSSL_BIO_new();
void XSSL_BIO_Setup(BIO* bio, SSLTransport* transport);
