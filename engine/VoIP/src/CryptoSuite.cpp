/*
 * Holds an ordered list of media keys, each with a tag and a type, and converts it to and from SDP
 * crypto attributes. A local suite is generated, written out with toSDPFormat() and narrowed by
 * negotiate() against the suite parsed from the other side. type() and key() read the first entry,
 * so on a local suite they give the agreed one only after negotiate().
 */
#include "CryptoSuite.h"

#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "Utils/EngineText.h"
#include "Utils/functions.h"
#include "VoIPException.h"

#include <openssl/rand.h>

#include <exception>

namespace kvx {

namespace {

// A failing random source raises, so an all-zero buffer is never handed out as a key.
std::vector<unsigned char> randomKey() {
  std::vector<unsigned char> key(CryptoSuite::SRTPKeyLength);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    throw VoIPException("Failed to generate an SRTP key: the secure random source failed");
  return key;
}

std::string trimBlanks(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

} // namespace

CryptoSuite::CryptoSuite(bool generate) {
  if (!generate) return;
  // Each entry gets its own key, so the two suites never share one.
  m_entries.push_back({2, AES_CM_128_HMAC_SHA1_80, randomKey()});
  m_entries.push_back({3, AES_CM_128_HMAC_SHA1_32, randomKey()});
}

CryptoSuite::CryptoSuite(const SDPParser::Media& section) {
  for (const std::string& attr : section.attributes) {
    // Only the attribute name is matched here; addLine() gets the text after the colon. Each line
    // has its own try block, so one bad line does not cost the others, and a section with no good
    // line gives an empty suite.
    if (attr.compare(0, 7, "crypto:") != 0) continue;
    try {
      addLine(attr.substr(7));
    } catch (const std::exception& e) {
      // The error text may quote the key.
      VXLOG(Log::FLT, "Crypto suite parsing error: %s", Log::maskSecrets(e.what()).c_str());
    }
  }
}

CryptoSuite::CryptoSuite(const std::string& base64Key, Type type) {
  std::string text = base64Key;
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  std::vector<unsigned char> key = base64_decode(text);
  // Only the SRTP types have a fixed length: 40 Base64 characters decode to the required 30 bytes.
  if ((type == AES_CM_128_HMAC_SHA1_80 || type == AES_CM_128_HMAC_SHA1_32) &&
      key.size() != SRTPKeyLength)
    throw VoIPException("SRTP key of " + std::to_string(key.size()) + " bytes, not " +
                        std::to_string(SRTPKeyLength));
  m_entries.push_back({static_cast<uint32_t>(type) + 1, type, std::move(key)});
}

// Splits "<tag> <name> inline:<key>" and decodes the key as its type requires. The entry is
// appended last, so a line that raises leaves the list as it was.
void CryptoSuite::addLine(const std::string& line) {
  const std::string rest = trimBlanks(line);
  // tag, name, and everything after the next run of spaces.
  std::vector<std::string> pieces;
  size_t pos = 0;
  while (pieces.size() < 2 && pos < rest.size()) {
    size_t end = rest.find(' ', pos);
    if (end == std::string::npos) end = rest.size();
    // Consecutive spaces give empty pieces, which are skipped.
    if (end > pos) pieces.push_back(rest.substr(pos, end - pos));
    pos = end + 1;
  }
  if (pieces.size() == 2) {
    // When the second piece ends the text, pos is one past its size: "1 X" leaves pos at 4 for a
    // size of 3. It is clamped, no third piece is found, and the line is refused.
    const size_t third = rest.find_first_not_of(' ', pos > rest.size() ? rest.size() : pos);
    if (third != std::string::npos) pieces.push_back(rest.substr(third));
  }
  if (pieces.size() != 3) throw VoIPException("malformed crypto format [" + rest + "]");
  std::string keyText = pieces[2];
  if (keyText.compare(0, 7, "inline:") != 0)
    throw VoIPException("malformed crypto key format [" + pieces[2] + "]");
  keyText.erase(0, 7);
  const Type type = str2type(pieces[1]);
  Info info;
  info.type = type;
  switch (type) {
  case SSL_CRT_SHA1:
    // Two hexadecimal digits make a byte. An odd last digit is logged and dropped, so 41
    // characters give 20 bytes.
    info.key.resize(keyText.size() / 2);
    if (keyText.size() % 2)
      VXLOG(Log::PNC, "hex2bin remain %u chars", static_cast<unsigned>(keyText.size() % 2));
    Utils::hex2bin(keyText.data(), static_cast<unsigned>(keyText.size() / 2 * 2), info.key.data());
    break;
  case SSL_CRT_CNAME:
    info.key.assign(keyText.begin(), keyText.end());
    break;
  default:
    info.key = base64_decode(keyText);
    // Anything but a whole master key and salt would key SRTP wrongly.
    if (info.key.size() != SRTPKeyLength)
      throw VoIPException("SRTP key of " + std::to_string(info.key.size()) + " bytes, not " +
                          std::to_string(SRTPKeyLength));
    break;
  }
  uint32_t tag = 0;
  sdpNumber(Utils::EString(pieces[0]), 0xffffffffu, tag);
  info.tag = tag;
  m_entries.push_back(std::move(info));
}

CryptoSuite::Type CryptoSuite::type() const {
  return m_entries.empty() ? TypeNone : m_entries.front().type;
}

std::vector<unsigned char> CryptoSuite::key() const {
  return m_entries.empty() ? std::vector<unsigned char>() : m_entries.front().key;
}

boost::optional<std::vector<unsigned char>> CryptoSuite::keyWithType(Type type) const {
  // The first entry of the type wins; none means that no entry has it, which differs from an entry
  // with an empty key.
  for (const Info& i : m_entries)
    if (i.type == type) return i.key;
  return boost::none;
}

std::string CryptoSuite::type2str(Type type) {
  switch (type) {
  case AES_CM_128_HMAC_SHA1_80:
    return "AES_CM_128_HMAC_SHA1_80";
  case AES_CM_128_HMAC_SHA1_32:
    return "AES_CM_128_HMAC_SHA1_32";
  case SSL_CRT_SHA1:
    return "SSL_CRT_SHA1";
  case SSL_CRT_CNAME:
    return "SSL_CRT_CNAME";
  default:
    return "UNKNOWN";
  }
}

CryptoSuite::Type CryptoSuite::str2type(const std::string& name) {
  // Names are compared exactly, using type2str() as the table. A new type has to be added both
  // there and to this list, or it can be written but not read.
  for (Type t : {AES_CM_128_HMAC_SHA1_80, AES_CM_128_HMAC_SHA1_32, SSL_CRT_SHA1, SSL_CRT_CNAME})
    if (name == type2str(t)) return t;
  throw VoIPException("unsupported crypto suite [" + name + "]");
}

std::string CryptoSuite::toSDPFormat() const {
  std::string out;
  for (const Info& i : m_entries) {
    out += "a=crypto:";
    out += std::to_string(i.tag);
    out += ' ';
    out += type2str(i.type);
    out += " inline:";
    std::string key = base64_encode(i.key);
    while (!key.empty() && key.back() == '=')
      key.pop_back();
    out += key;
    out += '\n';
  }
  return out;
}

void CryptoSuite::negotiate(const CryptoSuite& remote) {
  // The outer loop runs over the remote entries, so the remote order decides: local 80, 32 against
  // remote 32, 80 picks 32. The local tag and key are kept, and without a match the list is
  // unchanged.
  for (const Info& r : remote.m_entries)
    for (const Info& l : m_entries)
      if (l.type == r.type) {
        // Copied first, because l refers to an element of the list that assign() replaces.
        const Info chosen = l;
        m_entries.assign(1, chosen);
        return;
      }
  throw VoIPException("Crypto suites negotiation failure");
}

} // namespace kvx
