#pragma once

// The one place where the SDK sets up the TLS library. A process-wide
// singleton: the first instance() points the library at the system's
// configuration and trust store and registers the "asio" BIO method; after
// that the engine makes TLS transports and owns the certificate store.
//
// A client transport given a host name checks the server's chain and the
// name before its upper protocol hears onConnected; one made without a host
// name checks neither and must be pinned to a certificate fingerprint
// (SSLTransport::setExpectedFingerprint). Server contexts accept TLS 1.2 and
// later only, whatever protocol version is set.

#include "SSL/SSLCertificateManager.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace Protocols {
class IProtocol;
}

typedef struct ssl_ctx_st SSL_CTX;

class SSLTransport;

class SSLEngine {
public:
  // The lowest protocol version a server context accepts (TLS 1.2 is the
  // floor in every case).
  enum ProtocolVersion : unsigned {
    SSLv2 = 1,
    SSLv3 = 2,
    TLSv1_0 = 3,
    TLSv1_1 = 4,
    TLSv1_2 = 5,
  };

  // Where init() looks for a file or folder that the library reads through an
  // environment variable: the variable wins; otherwise the first candidate
  // that exists (handed to the library; the environment is left as it is).
  struct DefaultPath {
    const char* envName;
    const char* candidates[3];
    const char* useEnvFormat; // "... [%s]" with the variable's value
    const char* foundFormat;  // "... [%s]" with the candidate found
    const char* notFoundText;
  };
  static const DefaultPath s_configPath;
  static const DefaultPath s_certDirPath;
  static const DefaultPath s_certFilePath;
  // Applies one DefaultPath; returns the path in effect ("" when none).
  static std::string setupDefaultPath(const DefaultPath& what);

  virtual ~SSLEngine();
  SSLEngine(const SSLEngine&) = delete;
  SSLEngine& operator=(const SSLEngine&) = delete;

  // The singleton, built and initialised on the first call (any thread).
  static SSLEngine* instance();

  // One of "SSLv2", "SSLv3", "TLSv1.0", "TLSv1.1", "TLSv1.2" (exact); raises otherwise.
  virtual void setProtocol(const char* name);
  // The server contexts' cipher list in the library's syntax; empty = default.
  virtual void setCipher(const char* list);

  // A client transport for the upper protocol on io, expecting a certificate
  // for hostName. With a null or empty host name the chain and name are not
  // checked and no server-name indication is sent: the caller must then
  // check the certificate's fingerprint (setExpectedFingerprint) before it
  // trusts the connection. The transport owns itself (see ASIO::IOTransport)
  // and the protocol; when this raises, the protocol stays the caller's.
  SSLTransport* createClientTransport(boost::asio::io_context& io, Protocols::IProtocol* protocol,
                                      const char* hostName);
  // A server transport with the given key and certificate-chain files (PEM).
  SSLTransport* createServerTransport(boost::asio::io_context& io, const char* privateKeyFile,
                                      const char* certificateChainFile,
                                      Protocols::IProtocol* protocol);

  // Case-insensitive certificate name pattern match: '*' matches any run of
  // characters, possibly empty, without a '.'.
  static bool cnPatternMatch(const char* pattern, const char* name);

  SSLCertificateManager& certificateManager() { return m_certificateManager; }
  ProtocolVersion protocolVersion() const { return m_protocolVersion; }
  const std::string& cipherList() const { return m_cipherList; }

  // Contexts as transports get them (raise Exception on failure).
  static SSL_CTX* newClientContext();
  static SSL_CTX* newServerContext(ProtocolVersion version, const std::string& cipherList,
                                   const char* privateKeyFile, const char* certificateChainFile);

protected:
  SSLEngine();
  void init();
  void release();

private:
  ProtocolVersion m_protocolVersion;
  std::string m_cipherList;
  // The trust store's file and folder init() found ("" when none).
  std::string m_certFile;
  std::string m_certDir;
  SSLCertificateManager m_certificateManager;
};

// Process-wide contexts that every later transport shares (and never frees).
// Each call overwrites an earlier global context without freeing it.
SSL_CTX* OpenSSL_initGlobalClientCTX();
SSL_CTX* OpenSSL_initGlobalServerCTX(SSLEngine::ProtocolVersion version,
                                     const std::string& cipherList, const char* privateKeyFile,
                                     const char* certificateChainFile);
