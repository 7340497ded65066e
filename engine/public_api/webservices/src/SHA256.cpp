/*
 * Feeds data to NCrypt's SHA-256 and renders the result as hexadecimal text. The sha256 function
 * cuts a text into lengths that fit unsigned int, update cuts those again to fit int, and final
 * yields the bytes that become two digits each.
 */
#include "SHA256.h"

#include "NCrypt/Hash.h"

#include <climits>

namespace tvrq {

SHA256::SHA256() : m_hash(new NCrypt::SHA256Hash()) {}

SHA256::~SHA256() = default;

void SHA256::init() {
  m_hash->reset();
}

void SHA256::update(const unsigned char* data, unsigned int length) {
  // The digest takes int lengths: feed large inputs in pieces.
  const unsigned int step = 1u << 30;
  while (length > 0) {
    const unsigned int n = length < step ? length : step;
    m_hash->update(data, static_cast<int>(n));
    data += n;
    length -= n;
  }
}

void SHA256::final(unsigned char* digest) {
  m_hash->final(digest);
}

void SHA256::transform(const unsigned char* blocks, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i)
    update(blocks + static_cast<size_t>(i) * BlockSize, BlockSize);
}

std::string sha256(std::string text) {
  SHA256 h;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    // Clamps before narrowing, so a size_t length above 32 bits is not truncated.
    const unsigned int n = left > UINT_MAX / 2 ? UINT_MAX / 2 : static_cast<unsigned int>(left);
    h.update(p, n);
    p += n;
    left -= n;
  }
  unsigned char digest[SHA256::DigestSize];
  h.final(digest);
  static const char hex[] = "0123456789abcdef";
  std::string out(2 * SHA256::DigestSize, '0');
  for (unsigned i = 0; i < SHA256::DigestSize; ++i) {
    // High half first: a byte 0xAF gives 'a', then 'f'.
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  return out;
}

} // namespace tvrq
