#pragma once

// A server certificate as the certificate store sees it: its DER bytes (the
// identity of the certificate) and the subject name read from it, plus the
// result of a failed check.

#include "Exception/RefObj.h"

#include <string>

class SSLCertificate {
public:
  class Data : public RefObj {
  public:
    Data(const void* der, unsigned length, const char* name);
    ~Data() override;

    // Heap copy of the DER encoding; null for an empty certificate.
    unsigned char* bytes;
    unsigned length;
    // The subject common name.
    std::string name;
  };

  // An empty certificate (no bytes, length 0, empty name).
  SSLCertificate();
  // Copies `length` bytes at der and the name.
  SSLCertificate(const void* der, unsigned length, const char* name);
  SSLCertificate(const SSLCertificate& other) = default;
  SSLCertificate& operator=(const SSLCertificate& other) = default;
  ~SSLCertificate();

  // A shorter DER sorts first; equal lengths compare the bytes. The name takes
  // no part: two certificates with the same DER bytes are the same key.
  bool operator<(const SSLCertificate& other) const;

  const unsigned char* der() const { return m_data->bytes; }
  unsigned length() const { return m_data->length; }
  const std::string& name() const { return m_data->name; }
  bool empty() const { return m_data->length == 0; }
  // How many SSLCertificate values share the data.
  int32_t shareCount() const { return m_data->refCount(); }

private:
  RefObj::Ptr<Data> m_data;
};

class SSLCertificateStatus {
public:
  enum ErrorCode : unsigned {
    CertValid = 0,
    CertNotFound = 1,
    CertSelfSigned = 2,
    CertRootNotFound = 3,
    CertUntrustedRoot = 4,
    CertExpired = 5,
    CertCNMismatch = 6,
    CertVerifyFailed = 7,
  };

  SSLCertificateStatus(ErrorCode code, const std::string& host);

  // The text for the code with the host name (and, for CertCNMismatch, the
  // certificate's name); empty for codes above CertVerifyFailed.
  std::string toString(const SSLCertificate& certificate) const;

  ErrorCode code() const { return m_code; }
  const std::string& host() const { return m_host; }

private:
  ErrorCode m_code;
  std::string m_host;
};
