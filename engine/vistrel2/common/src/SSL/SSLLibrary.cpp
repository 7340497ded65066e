/*
 * Reads OpenSSL's per-thread error queue and turns its codes into text, leaving the queue empty so
 * that an old error is not blamed on a later call.
 */
#include "SSL/SSLLibrary.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace SSLLibrary {

std::string errorText(unsigned long code) {
  if (code == 0) return std::string();
  char buf[256];
  // Cuts the text to fit buf and still terminates it.
  ERR_error_string_n(code, buf, sizeof(buf));
  return buf;
}

unsigned long takeError() {
  // ERR_get_error returns the oldest entry, usually the cause of those behind it.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  return code;
}

static const char* sslErrorName(int sslError) {
  switch (sslError) {
  case SSL_ERROR_NONE:
    return "SSL_ERROR_NONE";
  case SSL_ERROR_SSL:
    return "SSL_ERROR_SSL";
  case SSL_ERROR_WANT_READ:
    return "SSL_ERROR_WANT_READ";
  case SSL_ERROR_WANT_WRITE:
    return "SSL_ERROR_WANT_WRITE";
  case SSL_ERROR_WANT_X509_LOOKUP:
    return "SSL_ERROR_WANT_X509_LOOKUP";
  case SSL_ERROR_SYSCALL:
    return "SSL_ERROR_SYSCALL";
  case SSL_ERROR_ZERO_RETURN:
    return "SSL_ERROR_ZERO_RETURN";
  default:
    return "SSL_ERROR_OTHER";
  }
}

std::string sslErrorText(int sslError) {
  std::string text = sslErrorName(sslError);
  // Taken for every sslError value, since this also clears the queue.
  unsigned long code = takeError();
  if (code) {
    text += ": ";
    text += errorText(code);
  } else if (sslError == SSL_ERROR_SYSCALL) {
    // With our BIO there is no socket: this is an end of input.
    text += ": unexpected end of stream";
  }
  return text;
}

} // namespace SSLLibrary
