/*
 * Holds a certificate as a private copy of its DER bytes with a name, and turns a verification
 * result into a message. Both constructors wrap a new Data in a reference-counted pointer, so
 * m_data is set even for an empty certificate. The ordering looks at the bytes alone, so two
 * certificates with equal bytes but different names are the same key in a set or map.
 */
#include "SSL/SSLCertificate.h"

#include "Exception/Exception.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

SSLCertificate::Data::Data(const void* der, unsigned length_, const char* name_)
    : bytes(nullptr), length(0), name(name_ ? name_ : "") {
  if (der && length_ > 0) {
    bytes = static_cast<unsigned char*>(malloc(length_));
    if (!bytes) throw MemoryException(static_cast<int>(length_));
    memcpy(bytes, der, length_);
    length = length_;
  }
}

SSLCertificate::Data::~Data() {
  free(bytes);
}

SSLCertificate::SSLCertificate() : m_data(new Data(nullptr, 0, nullptr), RefCounting::Adopt) {}

SSLCertificate::SSLCertificate(const void* der, unsigned length, const char* name)
    : m_data(new Data(der, length, name), RefCounting::Adopt) {}

SSLCertificate::~SSLCertificate() = default;

// Shorter sorts first, and memcmp decides between equal lengths: 900 bytes come before 1000
// whatever they hold. Two empty certificates are equal, settled without calling memcmp.
bool SSLCertificate::operator<(const SSLCertificate& other) const {
  if (length() != other.length()) return length() < other.length();
  if (length() == 0) return false;
  return memcmp(der(), other.der(), length()) < 0;
}

SSLCertificateStatus::SSLCertificateStatus(ErrorCode code, const std::string& host)
    : m_code(code), m_host(host) {}

std::string SSLCertificateStatus::toString(const SSLCertificate& certificate) const {
  static const char* const texts[] = {
      "Certificate for '%s' is valid.",
      "Certificate for '%s' not found.",
      "Certificate verification for '%s' failed. This is self signed certificate.",
      "Certificate verification for '%s' failed. Root certificate not found.",
      ("Certificate verification for '%s' failed. This certificate signed with untrusted or "
       "unknown root certificate."),
      "Certificate verification for '%s' failed. Certificate is expired.",
      "Certificate verification for '%s' failed. Certificate have different CN pattern '%s'.",
      "Certificate verification for '%s' failed.",
  };
  // The code is used as an index, so texts must keep the order of the ErrorCode values.
  if (m_code > CertVerifyFailed) return std::string();
  // The formats are ours; host and certificate name are only arguments.
  const char* fmt = texts[m_code];
  const char* host = m_host.c_str();
  const char* certName = certificate.name().c_str();
  // A first call with no buffer measures the text. Formats with one %s ignore the extra certName
  // argument.
  int n = snprintf(nullptr, 0, fmt, host, certName);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  snprintf(&out[0], out.size(), fmt, host, certName);
  out.resize(static_cast<size_t>(n));
  return out;
}
