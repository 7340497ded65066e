#pragma once

// The crypto entries one side attaches to one media type in SDP: SRTP
// master keys (written and read as a=crypto lines) and, for the vistrel data
// media, the expected server certificate's fingerprint and name.

#include "SDPParser.h"

#include <boost/optional.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

class CryptoSuite {
public:
  enum Type : uint32_t {
    TypeNone = 0,
    AES_CM_128_HMAC_SHA1_80 = 1, // Base64 key: 16-byte master key + 14-byte salt
    AES_CM_128_HMAC_SHA1_32 = 2,
    SSL_CRT_SHA1 = 3,  // hexadecimal certificate fingerprint
    SSL_CRT_CNAME = 4, // certificate name, as it stands
  };
  // An SRTP master key with its salt (RFC 4568: 128-bit key, 112-bit salt).
  static constexpr size_t SRTPKeyLength = 30;

  struct Info {
    uint32_t tag = 0;
    Type type = TypeNone;
    std::vector<unsigned char> key;
  };

  // Empty, or with `generate` two fresh SRTP keys: tag 2 of type 1 and tag 3
  // of type 2. Raises VoIPException when the secure random source fails.
  explicit CryptoSuite(bool generate = false);
  // The entries of the section's crypto attributes; a bad line is logged and
  // skipped.
  explicit CryptoSuite(const SDPParser::Media& section);
  // One entry, tag type + 1, with the Base64-decoded key (trailing "="
  // ignored); an SRTP key must decode to SRTPKeyLength bytes, else
  // VoIPException.
  CryptoSuite(const std::string& base64Key, Type type);

  Type type() const;
  std::vector<unsigned char> key() const;
  boost::optional<std::vector<unsigned char>> keyWithType(Type type) const;
  bool isEmpty() const { return m_entries.empty(); }
  const std::vector<Info>& entries() const { return m_entries; }

  static std::string type2str(Type type);
  // Raises VoIPException "unsupported crypto suite [<name>]".
  static Type str2type(const std::string& name);

  // One "a=crypto:<tag> <name> inline:<key>\n" line per entry.
  std::string toSDPFormat() const;
  // Narrows this local suite to the first entry whose type the remote suite
  // lists first; raises VoIPException "Crypto suites negotiation failure".
  void negotiate(const CryptoSuite& remote);

private:
  void addLine(const std::string& rest);

  std::vector<Info> m_entries;
};

} // namespace kvx
