#pragma once

// A certificate authority for tests, made with the `openssl` command in a
// folder of the test: a root CA, CAs issued by it, leaf certificates (valid,
// expired, self-signed) and the PEM files a TLS server and a trust store
// need. Keys are EC P-256. Every call throws std::runtime_error with the
// command's output when `openssl` fails.

#include <string>
#include <vector>

namespace testsupport {

class TestCA {
public:
  struct Cert {
    std::string certFile;      // the certificate alone
    std::string keyFile;       // its private key
    std::string chainFile;     // the certificate and the issuing CAs below the root
    std::string fullChainFile; // the same and the root
  };

  // A new self-signed root CA with common name `cn`; `dir` is created.
  TestCA(const std::string& dir, const std::string& cn);

  // A CA issued by this one (an intermediate), in its own folder `dir`.
  TestCA issueCA(const std::string& dir, const std::string& cn) const;

  // A server certificate issued by this CA, valid from an hour ago for two
  // days. altNames are subjectAltName entries such as "DNS:localhost" or
  // "IP:127.0.0.1" (none: no extension). Files are named `base`.*.
  Cert issue(const std::string& base, const std::string& cn,
             const std::vector<std::string>& altNames) const;
  // The same, but valid only in 2020 (issued with `openssl ca`, which can
  // back-date where `openssl x509` cannot).
  Cert issueExpired(const std::string& base, const std::string& cn,
                    const std::vector<std::string>& altNames) const;
  // A self-signed server certificate (no CA) in `dir`.
  static Cert selfSigned(const std::string& dir, const std::string& base, const std::string& cn,
                         const std::vector<std::string>& altNames);

  // Writes this CA's certificate as a trusted certificate that is refused for
  // server authentication (for a trust store); returns the file name.
  std::string writeRejectedForServers(const std::string& file) const;

  const std::string& dir() const { return m_dir; }
  const std::string& certFile() const { return m_cert; }
  const std::string& keyFile() const { return m_key; }

  // What `openssl x509 -fingerprint -sha1` prints for the file, colons removed.
  static std::string sha1Fingerprint(const std::string& certFile);
  // Runs `openssl` with the arguments; returns its output or throws.
  static std::string openssl(const std::vector<std::string>& args);
  // Concatenates files into `target`.
  static void concat(const std::vector<std::string>& files, const std::string& target);

private:
  TestCA() = default;
  // CSR and key for a new certificate.
  static void newKeyAndRequest(const std::string& key, const std::string& csr,
                               const std::string& cn);
  static std::string writeExtensions(const std::string& file, bool ca,
                                     const std::vector<std::string>& altNames);
  Cert finish(const std::string& base) const;
  std::string nextSerial() const;

  std::string m_dir;
  std::string m_cert;
  std::string m_key;
  // The CAs above this one, nearest first (empty for a root).
  std::vector<std::string> m_parents;
};

} // namespace testsupport
