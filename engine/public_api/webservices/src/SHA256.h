#pragma once

// SHA-256 (FIPS 180-4) of short texts, written in lower-case hexadecimal, for
// resource and request signatures. The digest itself is NCrypt's; lengths
// are counted in 64 bits.

#include <memory>
#include <string>

namespace NCrypt {
class SHA256Hash;
}

namespace tvrq {

class SHA256 {
public:
  static constexpr unsigned DigestSize = 32;
  static constexpr unsigned BlockSize = 64;

  SHA256();
  ~SHA256();
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;

  // Starts a new digest.
  void init();
  void update(const unsigned char* data, unsigned int length);
  // Writes the 32-byte digest; init() starts the next one.
  void final(unsigned char* digest);
  // Digests count whole 64-byte blocks.
  void transform(const unsigned char* blocks, unsigned int count);

private:
  std::unique_ptr<NCrypt::SHA256Hash> m_hash;
};

// 64 lower-case hexadecimal characters.
std::string sha256(std::string text);

} // namespace tvrq
