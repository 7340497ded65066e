/*
 * Runs a TLS session over an SSL object that does no network I/O of its own here: handshake,
 * decryption, encryption, closing and the check of the peer's certificate. A connection starts in
 * the client or server onConnected, which fixes the role; doHandshake then resumes the handshake
 * until it completes. After that decryptAndRead and encryptAndSend carry the application data, and
 * shutDownSSL announces the end. The methods share m_ssl, and m_peerClosed records that the peer
 * ended its side in an orderly way. OpenSSL's per-thread error queue is shared as well, so it is
 * cleared before calls whose result goes through SSL_get_error.
 */
#include "SSL/XSSLTransport.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLLibrary.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

// Lets a unique_ptr drop the certificate reference that SSL_get1_peer_certificate hands to its
// caller, on every return path.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
typedef std::unique_ptr<X509, X509Free> X509Ptr;

// An ASN.1 string as UTF-8 text; false when it cannot be converted or holds
// a NUL (a name with an embedded NUL must never match a shorter one).
bool asn1ToText(ASN1_STRING* s, std::string& out) {
  out.clear();
  if (!s) return false;
  unsigned char* utf8 = nullptr;
  // The library allocates the UTF-8 buffer on success, so it is released below whether or not the
  // text is accepted; a negative length leaves nothing to free.
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return false;
  bool ok = memchr(utf8, 0, static_cast<size_t>(n)) == nullptr;
  if (ok) out.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return ok;
}

// The subject common name, at most 255 characters; false when absent,
// longer or unreadable (it then matches nothing).
bool commonName(X509* cert, std::string& out) {
  out.clear();
  X509_NAME* subject = X509_get_subject_name(cert);
  // Starting at -1 searches from the first entry, so of several common names the first one counts.
  int idx = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (idx < 0) return false;
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, idx);
  std::string text;
  // The limit is applied to the UTF-8 bytes: 128 two-byte letters make 256 and are refused.
  if (!asn1ToText(X509_NAME_ENTRY_get_data(entry), text) || text.size() > 255) return false;
  out = text;
  return true;
}

} // namespace

// Maps a failed chain verification to the status given to the certificate manager. Results without
// a case of their own, such as a certificate that is not yet valid, become CertVerifyFailed.
SSLCertificateStatus::ErrorCode XSSLTransport::statusCodeFor(long result) {
  switch (result) {
  case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    return SSLCertificateStatus::CertRootNotFound;
  case X509_V_ERR_CERT_HAS_EXPIRED:
    return SSLCertificateStatus::CertExpired;
  case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    return SSLCertificateStatus::CertSelfSigned;
  case X509_V_ERR_CERT_UNTRUSTED:
  case X509_V_ERR_CERT_REJECTED:
    return SSLCertificateStatus::CertUntrustedRoot;
  default:
    return SSLCertificateStatus::CertVerifyFailed;
  }
}

namespace {

// The host as an IP address literal (4 or 16 bytes), or 0 bytes.
size_t ipLiteral(const std::string& host, unsigned char out[16]) {
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return 4;
  if (inet_pton(AF_INET6, host.c_str(), out) == 1) return 16;
  return 0;
}

} // namespace

// Takes over one reference to the context and one to the session; the destructor releases both, so
// the caller must not free the references it passed.
XSSLTransport::XSSLTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io,
                             Protocols::IProtocol* upperProtocol, const char* hostName)
    : SSLBIOTransport(io, upperProtocol, hostName), m_context(context), m_ssl(ssl) {}

XSSLTransport::~XSSLTransport() {
  if (m_ssl) {
    // Nothing more is sent: the lower stream is gone or closing.
    SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    // Also frees the BIOs attached to the session, while the base part of this transport still
    // exists.
    SSL_free(m_ssl);
    m_ssl = nullptr;
  }
  if (m_context) SSL_CTX_free(m_context);
  m_context = nullptr;
}

std::string XSSLTransport::protocolName() const {
  // Before the handshake ends the version is not settled, so an empty string stands for "not known
  // yet".
  if (!m_ssl || !SSL_is_init_finished(m_ssl)) return std::string();
  return SSL_get_version(m_ssl);
}

void XSSLTransport::doHandshake() {
  // SSL_get_error also looks at the thread's error queue; an entry left by an earlier, unrelated
  // call could turn a plain wait for input into a fatal error.
  ERR_clear_error();
  int r = SSL_do_handshake(m_ssl);
  if (r == 1) {
    onHandShakeCompleted(SSL_get_version(m_ssl));
    return;
  }
  int e = SSL_get_error(m_ssl, r);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return; // more input needed
  Exception::raisef("XSSLTransport::onNewData SSL_do_handshake return %i[%u]. %s", r,
                    static_cast<unsigned>(e), SSLLibrary::sslErrorText(e).c_str());
}

// Counts bytes already decrypted but not yet read: after a 1000-byte record is read with a
// 400-byte buffer, 600 are pending. Encrypted input that has not been processed does not count.
bool XSSLTransport::isHavePendingData() {
  return m_ssl && SSL_pending(m_ssl) > 0;
}

// A result of 0 means an empty buffer, no application data yet, or an orderly close by the peer;
// m_peerClosed tells the last case apart. Other failures are raised as exceptions.
int XSSLTransport::decryptAndRead(void* buffer, unsigned size) {
  if (size == 0) return 0;
  ERR_clear_error();
  int r = SSL_read(m_ssl, buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size));
  if (r > 0) return r;
  int e = SSL_get_error(m_ssl, r);
  // Waiting for input (also after records without application data, such as
  // session tickets).
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return 0;
  }
  if (e == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    m_peerClosed = true;
    return 0;
  }
  Exception::raisef("XSSLTransport[%p]::decryptAndRead SSL_read return %i[%u]. %s",
                    static_cast<void*>(this), r, static_cast<unsigned>(e),
                    SSLLibrary::sslErrorText(e).c_str());
}

bool XSSLTransport::peekCloseNotify() {
  char first;
  ERR_clear_error();
  // Peeking processes waiting records but leaves application data in place, so a later
  // decryptAndRead still gets the byte.
  const int r = SSL_peek(m_ssl, &first, 1);
  if (r > 0) return false; // application data nobody read: not an orderly end
  const int e = SSL_get_error(m_ssl, r);
  ERR_clear_error();
  if (e != SSL_ERROR_ZERO_RETURN) return false;
  m_peerClosed = true;
  return true;
}

// The handshake must be finished first: otherwise SSL_write tries to complete it, and a result
// asking for more input is handled as a failure here.
void XSSLTransport::encryptAndSend(const char* data, unsigned length) {
  while (length > 0) {
    ERR_clear_error();
    // SSL_write takes an int, so 3000000000 bytes go as 2147483647 and then 852516353 if each call
    // accepts its whole chunk.
    int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    int r = SSL_write(m_ssl, data, chunk);
    if (r < 1) {
      VXLOG(Log::FLT,
            "XSSLTransport[%p]::encryptAndSend() - SSL_write return %i, but expected %i, close the "
            "stream",
            static_cast<void*>(this), r, static_cast<int>(length));
      ERR_clear_error();
      // Failure shows as a close request to the lower stream, not as an exception; the unsent rest
      // is dropped.
      if (lowerStream) lowerStream->postClose(true);
      return;
    }
    data += r;
    length -= static_cast<unsigned>(r);
  }
}

void XSSLTransport::shutDownSSL() {
  if (!m_ssl || !SSL_is_init_finished(m_ssl)) {
    VXLOG(Log::DBG, "XSSLTransport[%p]::close() - no SSL session to shut down",
          static_cast<void*>(this));
    return;
  }
  ERR_clear_error();
  // A single call sends our close notification without waiting for the peer's. A return of 0 means
  // just that, so the result is only logged.
  int r = SSL_shutdown(m_ssl);
  ERR_clear_error();
  VXLOG(Log::DBG, "XSSLTransport[%p]::close() - shutdown SSL %i ...", static_cast<void*>(this), r);
}

// Checks the chain result first and the host name second. A failure of either is put to the
// certificate manager, whose answer becomes the result; without a peer certificate it is not
// asked.
bool XSSLTransport::verifyCerificate() {
  X509Ptr peer(SSL_get1_peer_certificate(m_ssl));
  if (!peer) {
    VXLOG(Log::FLT, "XSSLTransport[%p]::verifyCerificate - can't get peer certificate",
          static_cast<void*>(this));
    return false;
  }
  std::string cn;
  bool cnUsable = commonName(peer.get(), cn);
  // OpenSSL reports X509_V_OK also when the peer sent no certificate, so the null check above has
  // to come first.
  long result = SSL_get_verify_result(m_ssl);
  SSLCertificateStatus::ErrorCode code;
  if (result != X509_V_OK) {
    VXLOG(Log::WRN, "XSSLTransport[%p]::verifyCerificate failed. verify_result: %i (%s)",
          static_cast<void*>(this), static_cast<int>(result),
          X509_verify_cert_error_string(result));
    code = statusCodeFor(result);
  } else {
    VXLOG(Log::DBG, "XSSLTransport[%p] SSL Certificate accepted for '%s'", static_cast<void*>(this),
          m_hostName.c_str());
    if (cnUsable && SSLEngine::cnPatternMatch(cn.c_str(), m_hostName.c_str())) return true;
    unsigned char hostIP[16];
    size_t hostIPLength = ipLiteral(m_hostName, hostIP);
    // Returns a newly allocated list, or null when the extension is absent or unreadable; the loop
    // tests for null and GENERAL_NAMES_free accepts it.
    GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(peer.get(), NID_subject_alt_name, nullptr, nullptr));
    bool matched = false;
    for (int i = 0; names && !matched && i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
      if (gn->type == GEN_DNS) {
        std::string alt;
        if (!asn1ToText(gn->d.dNSName, alt)) continue;
        VXLOG(Log::DBG, "XSSLTransport[%p] check alt name [%s] name", static_cast<void*>(this),
              alt.c_str());
        matched = SSLEngine::cnPatternMatch(alt.c_str(), m_hostName.c_str());
      } else if (gn->type == GEN_IPADD && hostIPLength > 0) {
        // A host given as an address literal matches an address entry.
        const ASN1_OCTET_STRING* ip = gn->d.iPAddress;
        // The lengths are compared first, which keeps memcmp inside the entry and stops a 4-byte
        // address from matching the start of a 16-byte one.
        matched = ip && static_cast<size_t>(ASN1_STRING_length(ip)) == hostIPLength &&
                  memcmp(ASN1_STRING_get0_data(ip), hostIP, hostIPLength) == 0;
      }
    }
    GENERAL_NAMES_free(names);
    if (matched) return true;
    VXLOG(Log::WRN, "XSSLTransport[%p]::verifyCerificate CN pattern missmatch [%s] vs [%s].",
          static_cast<void*>(this), cn.c_str(), m_hostName.c_str());
    code = SSLCertificateStatus::CertCNMismatch;
  }

  // Stays default-constructed if the encoding below fails; the manager is asked all the same.
  SSLCertificate certificate;
  // With a null target i2d_X509 only returns the encoded length. The second call writes and
  // advances p, which is why der keeps the start of the buffer.
  int length = i2d_X509(peer.get(), nullptr);
  if (length > 0) {
    std::unique_ptr<unsigned char[]> der(new unsigned char[static_cast<size_t>(length)]);
    unsigned char* p = der.get();
    int written = i2d_X509(peer.get(), &p);
    if (written == length) {
      VXLOG(Log::DBG, "Create SSLCertificate for %s (%i bytes length)", cn.c_str(), length);
      certificate = SSLCertificate(der.get(), static_cast<unsigned>(length), cn.c_str());
    } else
      VXLOG(Log::FLT, "i2d_X509 returned %i", written);
  } else
    VXLOG(Log::FLT, "i2d_X509 returned %i", length);
  SSLCertificateStatus status(code, m_hostName);
  return SSLEngine::instance()->certificateManager().onBadCerificateFound(certificate, status);
}

// Appends the SHA-1 digest as upper-case hex without separators, 40 characters for 20 bytes; a
// byte 0x3F becomes "3F". Callers pass an empty string, which stays empty for a null certificate
// or a failed digest.
void XSSLTransport::calcFingerprint(X509* certificate, std::string& out) {
  if (!certificate) return;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(certificate, EVP_sha1(), md, &n) != 1) {
    ERR_clear_error();
    return;
  }
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0x0F];
  }
}

std::string XSSLTransport::myCerificateFingerprint() {
  std::string out;
  // SSL_get_certificate lends its pointer, so it is not freed here, unlike the peer certificate
  // below.
  if (m_ssl) calcFingerprint(SSL_get_certificate(m_ssl), out);
  return out;
}

std::string XSSLTransport::peerCerificateFingerprint() {
  std::string out;
  if (!m_ssl) return out;
  X509Ptr peer(SSL_get1_peer_certificate(m_ssl));
  calcFingerprint(peer.get(), out);
  return out;
}

// ---- client and server ----

XSSLClientTransport::XSSLClientTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io,
                                         Protocols::IProtocol* upperProtocol, const char* hostName)
    : XSSLTransport(context, ssl, io, upperProtocol, hostName) {}

XSSLClientTransport::~XSSLClientTransport() = default;

void XSSLClientTransport::onConnected(ASIO::IOStream* lower) {
  if (isClosed()) {
    // Closed while the lower stream was still connecting.
    VXLOG(Log::DBG, "XSSLTransport[%p]::onConnected() - transport was closed",
          static_cast<void*>(this));
    lower->close();
    return;
  }
  // Must precede SSL_connect, which writes the first handshake message at once and needs the lower
  // stream in place.
  SSLTransport::onConnected(lower);
  unsigned char ip[16];
  // Address literals are not sent as server names.
  if (!m_hostName.empty() && ipLiteral(m_hostName, ip) == 0) {
    VXLOG(Log::DG2, "XSSLTransport[%p]::onConnected() set SNI to [%s]", static_cast<void*>(this),
          m_hostName.c_str());
    // The name travels in the first handshake message, so it is set before connecting. If setting
    // it fails, the handshake goes on without it.
    if (SSL_set_tlsext_host_name(m_ssl, m_hostName.c_str()) != 1) ERR_clear_error();
  }
  ERR_clear_error();
  int r = SSL_connect(m_ssl);
  if (r == 1) {
    onHandShakeCompleted(SSL_get_version(m_ssl));
    return;
  }
  int e = SSL_get_error(m_ssl, r);
  // The usual outcome, as the server has not answered yet; doHandshake can continue from this
  // state.
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
  Exception::raisef("XSSLTransport::onConnected SSL_connect return %i[%u]. %s", r,
                    static_cast<unsigned>(e), SSLLibrary::sslErrorText(e).c_str());
}

XSSLServerTransport::XSSLServerTransport(SSL_CTX* context, SSL* ssl, boost::asio::io_context& io,
                                         Protocols::IProtocol* upperProtocol)
    : XSSLTransport(context, ssl, io, upperProtocol, nullptr) {}

XSSLServerTransport::~XSSLServerTransport() = default;

void XSSLServerTransport::onConnected(ASIO::IOStream* lower) {
  if (isClosed()) {
    lower->close();
    return;
  }
  SSLTransport::onConnected(lower);
  // Only chooses the server role, which SSL_do_handshake requires. The client speaks first, so
  // there is nothing to send yet.
  SSL_set_accept_state(m_ssl);
}
