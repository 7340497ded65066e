/*
 * Computes a keyed MAC in two hash passes over a work buffer of two block-sized halves. hmacInit
 * leaves the outer pad in the first half and hashes the inner pad from the second. Once the caller
 * has hashed the message, hmacFinal puts the inner digest into the second half and hashes both
 * together.
 */
#include "NCrypt/HMAC.h"

#include "Exception/Exception.h"

#include <climits>
#include <cstring>

namespace NCrypt {

namespace {

// A digest longer than a block would overrun its half of work; the INT_MAX / 2 limit keeps B +
// digestLength within update's int.
void check(const HMACCtx* ctx) {
  if (!ctx || !ctx->hash || !ctx->work || ctx->blockLength == 0 ||
      ctx->digestLength > ctx->blockLength || ctx->blockLength > INT_MAX / 2)
    Exception::raise("NCrypt: bad HMAC context");
}

} // namespace

void hmacInit(HMACCtx* ctx, const void* key, unsigned keyLen) {
  check(ctx);
  const unsigned B = ctx->blockLength;
  uint8_t* w = static_cast<uint8_t*>(ctx->work);
  IHash& h = *ctx->hash;
  std::memset(w, 0, 2 * B);
  h.reset();
  if (keyLen > B) {
    // Keys longer than the block are replaced by their digest.
    const uint8_t* k = static_cast<const uint8_t*>(key);
    while (keyLen > 0) {
      const unsigned n = keyLen > INT_MAX ? INT_MAX : keyLen;
      h.update(k, static_cast<int>(n));
      k += n;
      keyLen -= n;
    }
    h.final(w);
    h.reset();
  } else if (keyLen > 0) {
    std::memcpy(w, key, keyLen);
  }
  std::memcpy(w + B, w, B);
  for (unsigned i = 0; i < B; ++i) {
    w[i] ^= 0x5c;
    w[B + i] ^= 0x36;
  }
  h.update(w + B, static_cast<int>(B));
}

void hmacFinal(HMACCtx* ctx, void* out) {
  check(ctx);
  const unsigned B = ctx->blockLength;
  uint8_t* w = static_cast<uint8_t*>(ctx->work);
  IHash& h = *ctx->hash;
  // Inner digest right after the outer pad: one update covers both.
  h.final(w + B);
  h.reset();
  h.update(w, static_cast<int>(B + ctx->digestLength));
  h.final(out);
}

} // namespace NCrypt
