#include "SSL/SSLEngine.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "SSL/SSLLibrary.h"
#include "SSL/XSSLTransport.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Contexts that every transport shares when set; never freed.
std::atomic<SSL_CTX*> l_globalClientCTX{nullptr};
std::atomic<SSL_CTX*> l_globalServerCTX{nullptr};

boost::shared_ptr<SSLEngine> l_instance;
std::once_flag l_instanceOnce;

} // namespace

// The initialiser follows the field order: variable name, candidate paths in order of preference,
// then the messages for a set variable, a found path and no path. The first two messages are
// format strings that take one %s.
const SSLEngine::DefaultPath SSLEngine::s_configPath = {
    "OPENSSL_CONF",
    {"/etc/ssl/openssl.cnf", "/usr/lib/ssl/openssl.cnf", "/etc/pki/tls/openssl.cnf"},
    "Use OPENSSL_CONF environment variable [%s]",
    "Found OpenSSL configuration file at [%s]",
    "openssl.cnf not found, maybe you need specify path to your openssl.cnf in OPENSSL_CONF "
    "environment variable"};

const SSLEngine::DefaultPath SSLEngine::s_certDirPath = {
    "SSL_CERT_DIR",
    {"/etc/ssl/certs", "/usr/lib/ssl/certs", "/etc/pki/tls/certs"},
    "Use SSL_CERT_DIR environment variable [%s]",
    "Found OpenSSL certificate folder at [%s]",
    "OpenSSL certificates folder not found, maybe you need specify path to your certificate "
    "folders in SSL_CERT_DIR environment variable"};

const SSLEngine::DefaultPath SSLEngine::s_certFilePath = {
    "SSL_CERT_FILE",
    {"/etc/ssl/cert.pem", "/usr/lib/ssl/cert.pem", "/etc/pki/tls/cert.pem"},
    "Use SSL_CERT_FILE environment variable [%s]",
    "Found OpenSSL certificate file at [%s]",
    "OpenSSL certificates file not found, maybe you need specify path to your certificate file "
    "(cert.pem) in SSL_CERT_FILE environment variable"};

std::string SSLEngine::setupDefaultPath(const DefaultPath& what) {
  if (const char* env = getenv(what.envName)) {
    VXLOG(Log::INF, what.useEnvFormat, env);
    return env;
  }
  for (const char* candidate : what.candidates) {
    struct stat st;
    if (candidate && stat(candidate, &st) == 0) {
      VXLOG(Log::INF, what.foundFormat, candidate);
      return candidate;
    }
  }
  VXLOG(Log::WRN, "%s", what.notFoundText);
  return std::string();
}

SSLEngine::SSLEngine() : m_protocolVersion(TLSv1_1) {
  VXLOG(Log::MA1, "SSLEngine::SSLEngine()");
}

// Runs at process exit, when the logger may already be gone: no log line.
SSLEngine::~SSLEngine() {
  release();
}

SSLEngine* SSLEngine::instance() {
  // Built and initialised once (a first call that raises leaves it for the
  // next); the once-flag makes a concurrent first call wait and publishes
  // the engine. The holder lives at namespace scope so that it goes only
  // after everything made later, as transports may be.
  std::call_once(l_instanceOnce, [] {
    boost::shared_ptr<SSLEngine> engine(new SSLEngine());
    engine->init();
    l_instance = engine;
  });
  return l_instance.get();
}

void SSLEngine::init() {
  // The library (OpenSSL 3) locks for itself: no thread-id or locking
  // callbacks to register.
  // The paths found are handed to the library, never stored in the
  // environment: the first instance() may run while other threads read it
  // (a resolver thread's getaddrinfo does), and setenv under a reader
  // crashes it.
  const std::string config = setupDefaultPath(s_configPath);
  m_certDir = setupDefaultPath(s_certDirPath);
  m_certFile = setupDefaultPath(s_certFilePath);
  OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
  if (settings && !config.empty()) OPENSSL_INIT_set_config_filename(settings, config.c_str());
  // Configuration, error strings and every algorithm; repeated calls are
  // no-ops.
  const int loaded = OPENSSL_init_ssl(
      OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
          OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
      settings);
  if (settings) OPENSSL_INIT_free(settings);
  if (!loaded) {
    unsigned long code = SSLLibrary::takeError();
    Exception::raisef("SSLEngine::init() - OPENSSL_init_ssl failed[%lu]: %s", code,
                      SSLLibrary::errorText(code).c_str());
  }
  XSSL_BIO_GlobalInit();
}

void SSLEngine::release() {
  XSSL_BIO_GlobalRelease();
}

// The name must match exactly, including case. On an unknown or null name the earlier version
// stays and an exception is raised. The value is used when createServerTransport builds a context
// of its own, so existing contexts do not change.
void SSLEngine::setProtocol(const char* name) {
  static const struct {
    const char* name;
    ProtocolVersion version;
  } names[] = {{"SSLv2", SSLv2},
               {"SSLv3", SSLv3},
               {"TLSv1.0", TLSv1_0},
               {"TLSv1.1", TLSv1_1},
               {"TLSv1.2", TLSv1_2}};
  for (const auto& n : names) {
    if (name && strcmp(name, n.name) == 0) {
      m_protocolVersion = n.version;
      return;
    }
  }
  Exception::raisef("Unsuported SSL protocol '%s'. Use one of SSLv2, SSLv3, TLSv1.0, TLSv1.1 or "
                    "TLSv1.2",
                    name ? name : "(null)");
}

// A null list becomes an empty one, for which newServerContext leaves the library's default
// ciphers in place. The list is checked there, not here, so a bad one fails when a server
// transport is created.
void SSLEngine::setCipher(const char* list) {
  m_cipherList = list ? list : "";
}

SSL_CTX* SSLEngine::newClientContext() {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    unsigned long code = SSLLibrary::takeError();
    Exception::raisef("Can't create OpenSSL Client transport. SSL_CTX_new failed[%u]: %s",
                      static_cast<unsigned>(code), SSLLibrary::errorText(code).c_str());
  }
  // The same floor as the server contexts, whatever the configuration file
  // allows: nothing below TLS 1.2 is negotiated.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The system trust store (SSL_CERT_FILE / SSL_CERT_DIR). Verification runs
  // during the handshake and the transport judges its result afterwards, so
  // that the certificate store can still accept a certificate.
  SSL_CTX_set_default_verify_paths(ctx);
  // Without the variables the library reads its built-in places only; the
  // file and folder init() found elsewhere are added (once: not the
  // built-in ones again).
  const SSLEngine* engine = instance();
  const char* file = nullptr;
  const char* dir = nullptr;
  if (!getenv(s_certFilePath.envName) && !engine->m_certFile.empty() &&
      engine->m_certFile != X509_get_default_cert_file())
    file = engine->m_certFile.c_str();
  if (!getenv(s_certDirPath.envName) && !engine->m_certDir.empty() &&
      engine->m_certDir != X509_get_default_cert_dir())
    dir = engine->m_certDir.c_str();
  if (file || dir) SSL_CTX_load_verify_locations(ctx, file, dir);
  ERR_clear_error();
  return ctx;
}

SSL_CTX* SSLEngine::newServerContext(ProtocolVersion version, const std::string& cipherList,
                                     const char* privateKeyFile, const char* certificateChainFile) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    unsigned long code = SSLLibrary::takeError();
    Exception::raisef("Can't create OpenSSL Server transport. SSL_CTX_new failed[%u]: %s",
                      static_cast<unsigned>(code), SSLLibrary::errorText(code).c_str());
  }
  // TLS 1.2 is the floor whatever the configured version allows.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (version >= TLSv1_1) SSL_CTX_set_options(ctx, SSL_OP_NO_TLSv1);
  if (version >= TLSv1_2) SSL_CTX_set_options(ctx, SSL_OP_NO_TLSv1_1);
  if (!cipherList.empty() && SSL_CTX_set_cipher_list(ctx, cipherList.c_str()) != 1) {
    unsigned long code = SSLLibrary::takeError();
    SSL_CTX_free(ctx);
    Exception::raisef("Can't set SSL cipher[%s]. SSL_new failed[%u]: %s", cipherList.c_str(),
                      static_cast<unsigned>(code), SSLLibrary::errorText(code).c_str());
  }
  const char* chain = certificateChainFile ? certificateChainFile : "";
  if (SSL_CTX_use_certificate_chain_file(ctx, chain) != 1) {
    unsigned long code = SSLLibrary::takeError();
    SSL_CTX_free(ctx);
    Exception::raisef("Can't load SSL certeficate chain [%s]. SSL_new failed[%u]: %s", chain,
                      static_cast<unsigned>(code), SSLLibrary::errorText(code).c_str());
  }
  const char* key = privateKeyFile ? privateKeyFile : "";
  // Comes after the chain, because OpenSSL then checks the key against the loaded certificate and
  // fails on a mismatch.
  if (SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
    unsigned long code = SSLLibrary::takeError();
    SSL_CTX_free(ctx);
    Exception::raisef("Can't load SSL private key [%s]. SSL_new failed[%u]: %s", key,
                      static_cast<unsigned>(code), SSLLibrary::errorText(code).c_str());
  }
  return ctx;
}

SSL_CTX* OpenSSL_initGlobalClientCTX() {
  SSLEngine::instance();
  SSL_CTX* ctx = SSLEngine::newClientContext();
  l_globalClientCTX.store(ctx);
  return ctx;
}

SSL_CTX* OpenSSL_initGlobalServerCTX(SSLEngine::ProtocolVersion version,
                                     const std::string& cipherList, const char* privateKeyFile,
                                     const char* certificateChainFile) {
  SSLEngine::instance();
  SSL_CTX* ctx =
      SSLEngine::newServerContext(version, cipherList, privateKeyFile, certificateChainFile);
  // Stored once complete: if newServerContext raises, the earlier pointer stays. From here on
  // createServerTransport uses this context and leaves its file arguments unread.
  l_globalServerCTX.store(ctx);
  return ctx;
}

namespace {

// Frees what a failed transport creation made (never a global context).
struct Parts {
  SSL_CTX* ctx = nullptr;
  bool global = false;
  SSL* ssl = nullptr;
  BIO* bio = nullptr;

  ~Parts() {
    if (bio) BIO_free(bio);
    if (ssl) SSL_free(ssl);
    if (ctx && !global) SSL_CTX_free(ctx);
  }
  void release() {
    bio = nullptr;
    ssl = nullptr;
    ctx = nullptr;
  }
};

void makeSSLAndBIO(Parts& p, const char* what) {
  ERR_clear_error();
  // Each piece goes into p as soon as it exists, so that a raise further down frees what was made
  // before.
  p.ssl = SSL_new(p.ctx);
  if (!p.ssl) {
    unsigned long code = SSLLibrary::takeError();
    Exception::raisef("Can't create OpenSSL %s transport. SSL_new failed[%u]: %s", what,
                      static_cast<unsigned>(code), SSLLibrary::errorText(code).c_str());
  }
  p.bio = XSSL_BIO_new();
  if (!p.bio) {
    unsigned long code = SSLLibrary::takeError();
    Exception::raisef("Can't create OpenSSL %s transport. BIO_new failed[%u]: %s", what,
                      static_cast<unsigned>(code), SSLLibrary::errorText(code).c_str());
  }
}

// Binds the BIO to the transport and hands it to the SSL object, which owns
// it from now on; the transport owns the SSL object.
void attach(Parts& p, SSLTransport* transport) {
  XSSL_BIO_Setup(p.bio, transport);
  // With the same BIO for reading and writing, SSL_set_bio takes over one reference. p must let go
  // right after, or its destructor would free what the transport now uses.
  SSL_set_bio(p.ssl, p.bio, p.bio);
  p.release();
}

} // namespace

SSLTransport* SSLEngine::createClientTransport(boost::asio::io_context& io,
                                               Protocols::IProtocol* protocol,
                                               const char* hostName) {
  Parts p;
  p.ctx = l_globalClientCTX.load();
  p.global = p.ctx != nullptr;
  if (!p.ctx) p.ctx = newClientContext();
  makeSSLAndBIO(p, "Client");
  if (p.global) VXLOG(Log::DG2, "Use global client CTX %p", static_cast<void*>(p.ctx));
  XSSLClientTransport* transport =
      new XSSLClientTransport(p.global ? nullptr : p.ctx, p.ssl, io, protocol, hostName);
  attach(p, transport);
  return transport;
}

SSLTransport* SSLEngine::createServerTransport(boost::asio::io_context& io,
                                               const char* privateKeyFile,
                                               const char* certificateChainFile,
                                               Protocols::IProtocol* protocol) {
  Parts p;
  p.ctx = l_globalServerCTX.load();
  p.global = p.ctx != nullptr;
  if (!p.ctx)
    p.ctx = newServerContext(m_protocolVersion, m_cipherList, privateKeyFile, certificateChainFile);
  makeSSLAndBIO(p, "Server");
  // No client certificates are asked for.
  SSL_set_verify(p.ssl, SSL_VERIFY_NONE, nullptr);
  if (p.global) VXLOG(Log::DG2, "Use global server CTX %p", static_cast<void*>(p.ctx));
  XSSLServerTransport* transport =
      new XSSLServerTransport(p.global ? nullptr : p.ctx, p.ssl, io, protocol);
  attach(p, transport);
  return transport;
}

// '*' stands for a run of characters without a dot, possibly empty, and letters match without
// regard to case. '*.a.com' matches 'x.a.com' but not 'x.y.a.com'.
bool SSLEngine::cnPatternMatch(const char* pattern, const char* name) {
  if (!pattern || !name) return false;
  // match[j]: the pattern from position i on matches the name from j on.
  // Computed backwards over the pattern, so the work is bounded by the
  // product of the lengths whatever the certificate holds.
  const size_t m = strlen(pattern), n = strlen(name);
  // Caps the work at 4096 * 1024, about 4 million steps; longer input counts as no match.
  if (m > 4096 || n > 1024) return false;
  std::vector<char> match(n + 1, 0), next(n + 1, 0);
  match[n] = 1; // empty pattern matches only the end of the name
  for (size_t i = m; i-- > 0;) {
    next.swap(match); // next now holds row i + 1
    const unsigned char pc = static_cast<unsigned char>(pattern[i]);
    if (pc == '*') {
      // At the end of the name '*' can stand only for nothing. Going backwards lets match[j + 1]
      // already belong to this row: '*' either ends here (next[j]) or swallows one more character.
      match[n] = next[n];
      for (size_t j = n; j-- > 0;)
        match[j] = next[j] || (name[j] != '.' && match[j + 1]);
    } else {
      match[n] = 0;
      const int lpc = tolower(pc);
      for (size_t j = 0; j < n; ++j)
        match[j] = tolower(static_cast<unsigned char>(name[j])) == lpc && next[j + 1];
    }
  }
  // For pattern 'a*' and name 'ab' the rows are 0 0 1 for the empty pattern, 1 1 1 for '*' and 1 0
  // 0 for 'a*'; the leading 1 says that the whole pattern matches the whole name.
  return match[0] != 0;
}
