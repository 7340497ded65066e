// The "asio" BIO method: the library reads encrypted input from the
// transport's window and writes records straight to the lower stream.

#include "Log/Log.h"
#include "SSL/RecordBuffer.h"
#include "SSL/XSSLTransport.h"
#include "Utils/ThreadAnnotations.h"

#include <openssl/bio.h>

#include <atomic>
#include <climits>

namespace {

Utils::Mutex l_methodMutex;
BIO_METHOD* l_method VX_GUARDED_BY(l_methodMutex) = nullptr;
// BIOs of the method that are still alive; the method outlives them.
std::atomic<int> l_liveBIOs{0};

SSLBIOTransport* transportOf(BIO* b) {
  return static_cast<SSLBIOTransport*>(BIO_get_data(b));
}

int asioWrite(BIO* b, const char* data, int n) {
  BIO_clear_retry_flags(b);
  if (n <= 0) return 0;
  SSLBIOTransport* t = transportOf(b);
  const boost::shared_ptr<ASIO::IOStream>* lower = t ? &t->getLowerStream() : nullptr;
  if (!lower || !*lower) {
    VXLOG(Log::PNC, "SSLBIOTransport[%p]::writeFunc - stream is NULL, %u bytes dropped",
          static_cast<void*>(t), static_cast<unsigned>(n));
    return n;
  }
  VXLOG(Log::IO3, "SSLBIOTransport[%p]::writeFunc %d bytes", static_cast<void*>(t), n);
  try {
    // One copy into a send buffer the lower stream owns from now on.
    (*lower)->sendBuffer(SSLInternal::RecordBuffer::copyOf(data, static_cast<unsigned>(n)));
  } catch (const std::exception& e) {
    // Never let an exception cross the library's C frames.
    VXLOG(Log::FLT, "SSLBIOTransport[%p]::writeFunc - %s", static_cast<void*>(t), e.what());
    return -1;
  }
  return n;
}

int asioRead(BIO* b, char* out, int n) {
  BIO_clear_retry_flags(b);
  if (n <= 0 || !out) return 0;
  SSLBIOTransport* t = transportOf(b);
  unsigned k = t ? t->readWindow(out, static_cast<unsigned>(n)) : 0;
  VXLOG(Log::IO3, "SSLBIOTransport[%p]::readFunc %u of %d bytes", static_cast<void*>(t), k, n);
  if (k == 0) {
    // No input yet: ask the library to retry later (0 would mean end of stream).
    BIO_set_retry_read(b);
    return -1;
  }
  return static_cast<int>(k);
}

long asioCtrl(BIO* b, int cmd, long num, void* ptr) {
  switch (cmd) {
  case BIO_CTRL_PUSH:
  case BIO_CTRL_POP:
  case BIO_CTRL_FLUSH:
    return 1;
  case BIO_CTRL_PENDING:
  case BIO_CTRL_WPENDING:
    // Nothing is buffered in the BIO itself.
    return 0;
  case BIO_CTRL_EOF:
    return 0;
#ifdef BIO_CTRL_GET_KTLS_SEND
  case BIO_CTRL_GET_KTLS_SEND:
#endif
#ifdef BIO_CTRL_GET_KTLS_RECV
  case BIO_CTRL_GET_KTLS_RECV:
#endif
    // No kernel TLS: the records pass through the lower stream.
    return 0;
  default:
    VXLOG(Log::DG2, "IN asio_bio_ctrl(%i, %i, %p) !", cmd, static_cast<int>(num), ptr);
    (void)b;
    return 0;
  }
}

int asioCreate(BIO* b) {
  BIO_set_init(b, 1);
  BIO_set_data(b, nullptr);
  ++l_liveBIOs;
  return 1;
}

int asioDestroy(BIO* b) {
  if (!b) return 0;
  // The transport is not owned by the BIO.
  BIO_set_data(b, nullptr);
  --l_liveBIOs;
  return 1;
}

int asioGets(BIO*, char*, int) {
  VXLOG(Log::PNC, "IN dummy_bio_gets !");
  return 0;
}

int asioPuts(BIO*, const char*) {
  VXLOG(Log::PNC, "IN dummy_bio_puts !");
  return 0;
}

} // namespace

void XSSL_BIO_GlobalInit() {
  Utils::LockGuard<Utils::Mutex> lock(l_methodMutex);
  if (l_method) return;
  // A type index of our own, so that nothing mistakes it for a library BIO.
  int index = BIO_get_new_index();
  BIO_METHOD* m = BIO_meth_new((index > 0 ? index : 0) | BIO_TYPE_SOURCE_SINK, "asio");
  if (!m) return;
  BIO_meth_set_write(m, asioWrite);
  BIO_meth_set_read(m, asioRead);
  BIO_meth_set_puts(m, asioPuts);
  BIO_meth_set_gets(m, asioGets);
  BIO_meth_set_ctrl(m, asioCtrl);
  BIO_meth_set_create(m, asioCreate);
  BIO_meth_set_destroy(m, asioDestroy);
  l_method = m;
}

void XSSL_BIO_GlobalRelease() {
  Utils::LockGuard<Utils::Mutex> lock(l_methodMutex);
  // A transport that outlives the engine still needs the method.
  if (!l_method || l_liveBIOs.load() != 0) return;
  BIO_meth_free(l_method);
  l_method = nullptr;
}

BIO* XSSL_BIO_new() {
  BIO_METHOD* m;
  {
    Utils::LockGuard<Utils::Mutex> lock(l_methodMutex);
    m = l_method;
  }
  return m ? BIO_new(m) : nullptr;
}

void XSSL_BIO_Setup(BIO* bio, SSLTransport* transport) {
  BIO_set_data(bio, dynamic_cast<SSLBIOTransport*>(transport));
}
