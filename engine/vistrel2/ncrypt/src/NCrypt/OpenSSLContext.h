#pragma once

// The OpenSSL library context of the toolbox (internal). It is a private
// context with the default provider and, for MD4 and DES, the legacy
// provider; the process-wide default context that the TLS engine uses stays
// untouched, so legacy algorithms never become available to TLS.

typedef struct evp_md_st EVP_MD;
typedef struct evp_cipher_st EVP_CIPHER;

namespace NCrypt {
namespace detail {

// A digest of the default provider ("MD5", "SHA1", "SHA256") or, with
// legacy, of the legacy provider ("MD4"). Fetched once; raises Exception when
// the algorithm or its provider is unavailable.
const EVP_MD* fetchDigest(const char* name, bool legacy);
const EVP_CIPHER* fetchCipher(const char* name, bool legacy);

// Raises Exception with `what` and the text of OpenSSL's last error.
[[noreturn]] void raiseOpenSSLError(const char* what);

} // namespace detail
} // namespace NCrypt
