/*
 * Wraps an OpenSSL digest context as a reusable hash object. The constructor fetches the algorithm
 * and leaves the object ready for update; final closes the digest, and a flag makes further use
 * raise until reset clears it. The concrete classes only supply name, provider and sizes.
 */
#include "NCrypt/Hash.h"

#include "Exception/Exception.h"
#include "NCrypt/OpenSSLContext.h"

#include <openssl/evp.h>

namespace NCrypt {

IHash::~IHash() = default;

EVPHash::EVPHash(const char* name, bool legacy, unsigned digestLength, unsigned blockLength)
    : m_name(name), m_md(detail::fetchDigest(name, legacy)), m_ctx(EVP_MD_CTX_new()),
      m_digestLength(digestLength), m_blockLength(blockLength), m_finished(false) {
  if (!m_ctx) detail::raiseOpenSSLError("EVP_MD_CTX_new");
  // Callers size their buffers from the class constants, so a different real length would make
  // final overrun them.
  if (static_cast<unsigned>(EVP_MD_get_size(m_md)) != digestLength) {
    EVP_MD_CTX_free(m_ctx);
    Exception::raisef("NCrypt: digest %s has an unexpected length", name);
  }
  try {
    reset();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the context is freed here.
    EVP_MD_CTX_free(m_ctx);
    throw;
  }
}

EVPHash::~EVPHash() {
  EVP_MD_CTX_free(m_ctx);
}

void EVPHash::reset() {
  if (EVP_DigestInit_ex2(m_ctx, m_md, nullptr) != 1)
    detail::raiseOpenSSLError("EVP_DigestInit_ex2");
  m_finished = false;
}

void EVPHash::update(const void* data, int len) {
  if (m_finished)
    Exception::raisef("NCrypt: %s digest updated after final() without reset()", m_name);
  if (len < 0) Exception::raisef("NCrypt: %s digest update with negative length %d", m_name, len);
  if (len == 0) return;
  if (EVP_DigestUpdate(m_ctx, data, static_cast<size_t>(len)) != 1)
    detail::raiseOpenSSLError("EVP_DigestUpdate");
}

void EVPHash::final(void* digest) {
  if (m_finished) Exception::raisef("NCrypt: %s digest finished twice without reset()", m_name);
  unsigned n = 0;
  if (EVP_DigestFinal_ex(m_ctx, static_cast<unsigned char*>(digest), &n) != 1)
    detail::raiseOpenSSLError("EVP_DigestFinal_ex");
  // Set only after success; hmacFinal therefore calls reset between its two passes.
  m_finished = true;
}

MD4Hash::MD4Hash() : EVPHash("MD4", true, DigestLength, BlockLength) {}
MD5Hash::MD5Hash() : EVPHash("MD5", false, DigestLength, BlockLength) {}
SHA1Hash::SHA1Hash() : EVPHash("SHA1", false, DigestLength, BlockLength) {}
SHA256Hash::SHA256Hash() : EVPHash("SHA256", false, DigestLength, BlockLength) {}

} // namespace NCrypt
