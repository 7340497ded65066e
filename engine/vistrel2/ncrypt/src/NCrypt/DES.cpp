/*
 * Encrypts and decrypts single 8-byte blocks through two OpenSSL contexts, one per direction, so
 * that both calls can follow one setKey. setKey prepares the pair and sets a flag last; the block
 * methods raise while that flag is clear. Blocks are independent of each other, as ECB has no
 * chaining.
 */
#include "NCrypt/DES.h"

#include "Exception/Exception.h"
#include "NCrypt/OpenSSLContext.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>

namespace NCrypt {

struct DES::Schedule {
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  bool keyed = false;
};

DES::DES() : m_schedule(new Schedule) {}

DES::~DES() {
  EVP_CIPHER_CTX_free(m_schedule->enc);
  EVP_CIPHER_CTX_free(m_schedule->dec);
  delete m_schedule;
}

void DES::setKey(const void* key) {
  const EVP_CIPHER* cipher = detail::fetchCipher("DES-ECB", true);
  uint8_t k[8];
  std::memcpy(k, key, 8);
  // Odd parity in the low bit of every byte.
  for (uint8_t& b : k) {
    // The low bit is set when the upper seven bits hold an even number of ones: 0x03 gives high
    // 0x02 and stays 0x02, while 0x06 becomes 0x07.
    const uint8_t high = b & 0xFE;
    b = static_cast<uint8_t>(high | ((__builtin_popcount(high) & 1) ? 0 : 1));
  }
  Schedule& s = *m_schedule;
  // Cleared until both contexts hold the new key, so a raise halfway cannot leave the two
  // directions usable with different keys.
  s.keyed = false;
  if (!s.enc && !(s.enc = EVP_CIPHER_CTX_new())) detail::raiseOpenSSLError("EVP_CIPHER_CTX_new");
  if (!s.dec && !(s.dec = EVP_CIPHER_CTX_new())) detail::raiseOpenSSLError("EVP_CIPHER_CTX_new");
  if (EVP_EncryptInit_ex2(s.enc, cipher, k, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(s.enc, 0) != 1)
    detail::raiseOpenSSLError("DES encryption key set-up");
  if (EVP_DecryptInit_ex2(s.dec, cipher, k, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(s.dec, 0) != 1)
    detail::raiseOpenSSLError("DES decryption key set-up");
  s.keyed = true;
}

void DES::ecbEncrypt(const void* in, void* out) {
  if (!m_schedule->keyed) Exception::raise("NCrypt: DES used without a key");
  int n = 0;
  if (EVP_EncryptUpdate(m_schedule->enc, static_cast<unsigned char*>(out), &n,
                        static_cast<const unsigned char*>(in), 8) != 1 ||
      n != 8)
    detail::raiseOpenSSLError("DES encryption");
}

void DES::ecbDecrypt(const void* in, void* out) {
  if (!m_schedule->keyed) Exception::raise("NCrypt: DES used without a key");
  int n = 0;
  // Padding is off because decryption would otherwise hold back the block and report n as 0.
  if (EVP_DecryptUpdate(m_schedule->dec, static_cast<unsigned char*>(out), &n,
                        static_cast<const unsigned char*>(in), 8) != 1 ||
      n != 8)
    detail::raiseOpenSSLError("DES decryption");
}

} // namespace NCrypt
