#pragma once

// An SRTP/SRTCP reference written from RFC 3711 with OpenSSL primitives
// only (AES-128 in counter mode, HMAC-SHA1), to check what the engine's
// libsrtp context produces: key derivation (4.3), the counter-mode IV
// (4.1.1), the authentication tag (4.2) and the SRTCP trailer (3.4).

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace srtpref {

using Bytes = std::vector<unsigned char>;

inline Bytes fromHex(const char* hex) {
  Bytes out;
  for (const char* p = hex; p[0] && p[1]; p += 2) {
    if (*p == ' ') {
      --p;
      continue;
    }
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    out.push_back(static_cast<unsigned char>(nib(p[0]) * 16 + nib(p[1])));
  }
  return out;
}

// AES-128 counter mode keystream XOR data, counter block = iv (16 bytes).
inline Bytes aesCtr(const Bytes& key, const Bytes& iv, const Bytes& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int n = 0, m = 0;
  if (!EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv.data()) ||
      !EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) ||
      !EVP_EncryptFinal_ex(ctx, out.data() + n, &m)) {
    EVP_CIPHER_CTX_free(ctx);
    throw std::runtime_error("AES-CTR failed");
  }
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

inline Bytes hmacSha1(const Bytes& key, const Bytes& data) {
  unsigned char md[20];
  unsigned len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), md, &len);
  return Bytes(md, md + len);
}

// RFC 3711 4.3.1 with a key derivation rate of 0: x = label at byte 7 of the
// 112-bit salt, keystream from IV = x * 2^16.
inline Bytes derive(const Bytes& masterKey, const Bytes& masterSalt, unsigned char label,
                    size_t length) {
  Bytes iv(16, 0);
  for (size_t i = 0; i < 14; ++i)
    iv[i] = masterSalt[i];
  iv[7] ^= label;
  return aesCtr(masterKey, iv, Bytes(length, 0));
}

struct SessionKeys {
  Bytes encKey, authKey, salt;
};

// Labels 0, 1, 2 for SRTP, 3, 4, 5 for SRTCP.
inline SessionKeys sessionKeys(const Bytes& masterKey, const Bytes& masterSalt, bool rtcp) {
  const unsigned char base = rtcp ? 3 : 0;
  return {derive(masterKey, masterSalt, base, 16), derive(masterKey, masterSalt, base + 1, 20),
          derive(masterKey, masterSalt, base + 2, 14)};
}

// IV = (salt * 2^16) XOR (SSRC * 2^64) XOR (index * 2^16).
inline Bytes counterIV(const Bytes& salt, uint32_t ssrc, uint64_t index) {
  Bytes iv(16, 0);
  for (size_t i = 0; i < 14; ++i)
    iv[i] = salt[i];
  for (int i = 0; i < 4; ++i)
    iv[4 + i] ^= static_cast<unsigned char>(ssrc >> (24 - 8 * i));
  for (int i = 0; i < 6; ++i)
    iv[8 + i] ^= static_cast<unsigned char>(index >> (40 - 8 * i));
  return iv;
}

// SRTP of an RTP packet without CSRCs or extension (12-byte header),
// roll-over counter `roc`, tag cut to tagLength bytes.
inline Bytes protectRTP(const SessionKeys& k, const Bytes& packet, uint32_t roc, size_t tagLength) {
  const uint32_t ssrc = (uint32_t(packet[8]) << 24) | (uint32_t(packet[9]) << 16) |
                        (uint32_t(packet[10]) << 8) | packet[11];
  const uint16_t seq = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  const size_t h = 12 + 4 * (packet[0] & 0x0F);
  Bytes out(packet.begin(), packet.begin() + static_cast<long>(h));
  const Bytes payload(packet.begin() + static_cast<long>(h), packet.end());
  const Bytes enc = aesCtr(k.encKey, counterIV(k.salt, ssrc, (uint64_t(roc) << 16) | seq), payload);
  out.insert(out.end(), enc.begin(), enc.end());
  Bytes authed = out;
  for (int i = 0; i < 4; ++i)
    authed.push_back(static_cast<unsigned char>(roc >> (24 - 8 * i)));
  const Bytes tag = hmacSha1(k.authKey, authed);
  out.insert(out.end(), tag.begin(), tag.begin() + static_cast<long>(tagLength));
  return out;
}

// SRTCP: the first 8 bytes in clear, the rest encrypted with the index,
// then E(1) || index(31), then the tag over everything before it.
inline Bytes protectRTCP(const SessionKeys& k, const Bytes& packet, uint32_t index,
                         size_t tagLength) {
  const uint32_t ssrc = (uint32_t(packet[4]) << 24) | (uint32_t(packet[5]) << 16) |
                        (uint32_t(packet[6]) << 8) | packet[7];
  Bytes out(packet.begin(), packet.begin() + 8);
  const Bytes rest(packet.begin() + 8, packet.end());
  const Bytes enc = aesCtr(k.encKey, counterIV(k.salt, ssrc, index), rest);
  out.insert(out.end(), enc.begin(), enc.end());
  const uint32_t eIndex = 0x80000000u | index;
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(eIndex >> (24 - 8 * i)));
  const Bytes tag = hmacSha1(k.authKey, out);
  out.insert(out.end(), tag.begin(), tag.begin() + static_cast<long>(tagLength));
  return out;
}

} // namespace srtpref
