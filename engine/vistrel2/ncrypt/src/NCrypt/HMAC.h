#pragma once

// HMAC (RFC 2104) over any IHash.
//
//   uint8_t work[2 * MD5Hash::BlockLength];
//   MD5Hash md5;
//   HMACCtx ctx{&md5, MD5Hash::DigestLength, MD5Hash::BlockLength, work};
//   hmacInit(&ctx, key, keyLen);
//   md5.update(msg, msgLen);
//   hmacFinal(&ctx, mac);

#include "NCrypt/Hash.h"

#include <cstdint>

namespace NCrypt {

struct HMACCtx {
  IHash* hash;
  uint32_t digestLength;
  uint32_t blockLength;
  void* work; // 2 * blockLength bytes of scratch space
};

// Starts the MAC: a key longer than the block is replaced by its digest; the
// hash is reset and fed the inner pad. The caller then feeds the message with
// ctx->hash->update.
void hmacInit(HMACCtx* ctx, const void* key, unsigned keyLen);
// Writes the MAC (digestLength bytes); the hash is left finished.
void hmacFinal(HMACCtx* ctx, void* out);

// One-shot MAC with a hash class H (MD4Hash, MD5Hash, SHA1Hash, SHA256Hash);
// out receives H::DigestLength bytes.
template <class H>
void hmac(const void* key, unsigned keyLen, const void* msg, unsigned msgLen, void* out) {
  uint8_t work[2 * H::BlockLength];
  H hash;
  HMACCtx ctx{&hash, H::DigestLength, H::BlockLength, work};
  hmacInit(&ctx, key, keyLen);
  hash.update(msg, static_cast<int>(msgLen));
  hmacFinal(&ctx, out);
}

} // namespace NCrypt
