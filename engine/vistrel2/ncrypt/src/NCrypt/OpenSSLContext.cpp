/*
 * Supplies digests and ciphers from a private OpenSSL library context. The first fetch creates the
 * context and loads both providers, keeping the error text of whatever failed. Later fetches check
 * those results, then look in a name-keyed cache under the lock before asking OpenSSL. Cached
 * objects are never freed, so the returned pointers stay valid without reference counting by the
 * callers.
 */
#include "NCrypt/OpenSSLContext.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/AnnotatedMutex.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <map>
#include <string>

namespace NCrypt {
namespace detail {

namespace {

struct Context {
  OSSL_LIB_CTX* libctx = nullptr;
  bool defaultLoaded = false;
  bool legacyLoaded = false;
  std::string defaultError;
  std::string legacyError;
  Utils::Mutex lock;
  std::map<std::string, EVP_MD*> digests VX_GUARDED_BY(lock);
  std::map<std::string, EVP_CIPHER*> ciphers VX_GUARDED_BY(lock);
};

// ERR_get_error removes what it returns, so this empties the thread's error queue and a later
// message does not repeat old errors.
std::string lastErrorText() {
  std::string text;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text.append("; ");
    text.append(buf);
  }
  return text.empty() ? std::string("no error details") : text;
}

// Created on first use and kept for the life of the process: algorithm
// objects handed out point into it.
Context& context() {
  // Initialisation of a local static runs once even with several threads. The provider flags and
  // error texts are written only here, which is why checkProvider may read them without the lock.
  static Context* ctx = [] {
    Context* c = new Context;
    c->libctx = OSSL_LIB_CTX_new();
    if (!c->libctx) {
      c->defaultError = lastErrorText();
      return c;
    }
    if (OSSL_PROVIDER_load(c->libctx, "default"))
      c->defaultLoaded = true;
    else
      c->defaultError = lastErrorText();
    if (OSSL_PROVIDER_load(c->libctx, "legacy")) {
      c->legacyLoaded = true;
    } else {
      // A missing legacy provider is only logged, since the default digests work without it;
      // checkProvider raises once a legacy algorithm is requested.
      c->legacyError = lastErrorText();
      VXLOG(Log::WRN, "NCrypt: OpenSSL legacy provider not available (MD4, DES disabled): %s",
            c->legacyError.c_str());
    }
    return c;
  }();
  return *ctx;
}

void checkProvider(const Context& c, const char* name, bool legacy) {
  if (!c.libctx || !c.defaultLoaded)
    Exception::raisef("NCrypt: OpenSSL default provider not available for %s: %s", name,
                      c.defaultError.c_str());
  if (legacy && !c.legacyLoaded)
    Exception::raisef("NCrypt: %s needs the OpenSSL legacy provider, which is not available: %s",
                      name, c.legacyError.c_str());
}

} // namespace

void raiseOpenSSLError(const char* what) {
  Exception::raisef("NCrypt: %s failed: %s", what, lastErrorText().c_str());
}

const EVP_MD* fetchDigest(const char* name, bool legacy) {
  Context& c = context();
  checkProvider(c, name, legacy);
  Utils::LockGuard<Utils::Mutex> guard(c.lock);
  // The key is the name alone, so a given name must be requested with the same legacy value each
  // time.
  auto it = c.digests.find(name);
  if (it != c.digests.end()) return it->second;
  EVP_MD* md = EVP_MD_fetch(c.libctx, name, legacy ? "provider=legacy" : "provider=default");
  if (!md) Exception::raisef("NCrypt: digest %s not available: %s", name, lastErrorText().c_str());
  c.digests.emplace(name, md);
  return md;
}

const EVP_CIPHER* fetchCipher(const char* name, bool legacy) {
  Context& c = context();
  checkProvider(c, name, legacy);
  Utils::LockGuard<Utils::Mutex> guard(c.lock);
  auto it = c.ciphers.find(name);
  if (it != c.ciphers.end()) return it->second;
  EVP_CIPHER* cipher =
      EVP_CIPHER_fetch(c.libctx, name, legacy ? "provider=legacy" : "provider=default");
  if (!cipher)
    Exception::raisef("NCrypt: cipher %s not available: %s", name, lastErrorText().c_str());
  c.ciphers.emplace(name, cipher);
  return cipher;
}

} // namespace detail
} // namespace NCrypt
