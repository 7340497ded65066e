#include "Auth/NTLM.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "NCrypt/Base64.h"
#include "NCrypt/HMAC.h"
#include "NCrypt/Hash.h"
#include "Utils/EString.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace Auth {
namespace NTLM {

namespace {

const char Signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
const uint32_t Type1Flags = NegotiateOEM | RequestTarget | NegotiateNTLM | NegotiateAlwaysSign |
                            NegotiateExtendedSessionSecurity;

void put16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

unsigned get16(const uint8_t* p) {
  return p[0] | (unsigned(p[1]) << 8);
}

uint32_t get32(const uint8_t* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Buffer field: length, maximum length, offset.
void putField(uint8_t* p, unsigned len, unsigned offset) {
  put16(p, len);
  put16(p + 2, len);
  put32(p + 4, offset);
}

// Every byte widened to 16 bits (little-endian), optionally upper-cased (ASCII).
std::vector<uint8_t> widen(const Utils::EString& s, bool upper) {
  std::vector<uint8_t> out(size_t(s.length()) * 2, 0);
  for (unsigned i = 0; i < s.length(); ++i) {
    char c = s[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out[2 * i] = static_cast<uint8_t>(c);
  }
  return out;
}

void hmacMD5(const uint8_t* key, unsigned keyLen, const uint8_t* a, unsigned aLen, const uint8_t* b,
             unsigned bLen, uint8_t out[16]) {
  uint8_t work[2 * 64];
  NCrypt::MD5Hash hash;
  NCrypt::HMACCtx ctx{&hash, 16, 64, work};
  NCrypt::hmacInit(&ctx, key, keyLen);
  hash.update(a, static_cast<int>(aLen));
  if (bLen) hash.update(b, static_cast<int>(bLen));
  NCrypt::hmacFinal(&ctx, out);
  OPENSSL_cleanse(work, sizeof(work));
}

} // namespace

void initHeader(BaseMessage* msg, unsigned type, int size) {
  if (size > 0) memset(msg, 0, static_cast<size_t>(size));
  memcpy(msg->signature, Signature, sizeof(Signature));
  put32(msg->type, type);
}

BaseMessage* createType1Msg() {
  uint8_t* m = static_cast<uint8_t*>(malloc(Type1Size));
  if (!m) throw MemoryException(0, Type1Size);
  initHeader(reinterpret_cast<BaseMessage*>(m), 1, Type1Size);
  put32(m + 12, Type1Flags);
  return reinterpret_cast<BaseMessage*>(m);
}

void checkType2Msg(const void* data, unsigned size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (size < Type2FixedSize) Exception::raisef("Malformed NTLM challenge (%u bytes)", size);
  if (memcmp(p, Signature, sizeof(Signature)) != 0 || get32(p + 8) != 2)
    Exception::raise("Malformed NTLM challenge (not a challenge message)");
  const unsigned tiLen = get16(p + 40);
  const uint64_t tiOffset = get32(p + 44);
  if (tiLen > 0 && tiOffset + tiLen > size)
    Exception::raise("Malformed NTLM challenge (target information outside the message)");
}

uint8_t* createType3Msg(unsigned* size, const Type2Msg* challenge, unsigned challengeSize,
                        const Utils::EString& user, const Utils::EString& password,
                        const Utils::EString& workstation, const MSG3Env* env) {
  const uint8_t* c = challenge->bytes;
  checkType2Msg(c, challengeSize);
  const uint32_t flags = get32(c + 20);
  if (flags & NegotiateUnicode) Exception::raise("Unicode not supported in NTLM");
  const unsigned T = get16(c + 40);
  if (T == 0)
    // Without target information only LM or NTLMv1 responses are possible:
    // both are easily cracked, so we refuse rather than send them.
    Exception::raise(
        "NTLM challenge without target information: NTLMv2 not possible, LM/NTLMv1 refused");
  const uint8_t* targetInfo = c + get32(c + 44);
  const unsigned L = T + 48;
  const unsigned U = user.length(), W = workstation.length();
  if (L > 0xFFFF || U > 0xFFFF || W > 0xFFFF || 88ull + L + U + W > 0xFFFFFFFFull)
    Exception::raise("NTLM authenticate message too large");

  MSG3Env local;
  if (!env) {
    if (RAND_bytes(local.clientChallenge, sizeof(local.clientChallenge)) != 1)
      Exception::raise("NTLM: no random bytes for the client challenge");
    local.timestamp = uint64_t(time(nullptr)) * 10000000ull + 116444736000000000ull;
    env = &local;
  }

  // NT hash and NTLMv2 response key.
  uint8_t ntHash[16];
  {
    std::vector<uint8_t> pw = widen(password, false);
    NCrypt::MD4Hash md4;
    md4.update(pw.data(), static_cast<int>(pw.size()));
    md4.final(ntHash);
    OPENSSL_cleanse(pw.data(), pw.size());
  }
  uint8_t key[16];
  {
    std::vector<uint8_t> u = widen(user, true);
    hmacMD5(ntHash, 16, u.data(), static_cast<unsigned>(u.size()), nullptr, 0, key);
  }
  OPENSSL_cleanse(ntHash, sizeof(ntHash));

  const unsigned total = 88 + L + U + W;
  uint8_t* m = static_cast<uint8_t*>(malloc(total));
  if (!m) throw MemoryException(0, static_cast<int>(total));
  initHeader(reinterpret_cast<BaseMessage*>(m), 3, static_cast<int>(total));
  putField(m + 12, 24, 64);
  putField(m + 20, L, 88);
  putField(m + 28, 0, 88 + L);
  putField(m + 36, U, 88 + L);
  putField(m + 44, W, 88 + L + U);
  putField(m + 52, 0, 0);
  put32(m + 60, flags);

  const uint8_t* serverChallenge = c + 24;
  // Blob: 01 01 00 00, 4 zero bytes, timestamp, client challenge, 4 zero
  // bytes, target information, 4 zero bytes.
  uint8_t* blob = m + 88 + 16;
  blob[0] = 1;
  blob[1] = 1;
  put64(blob + 8, env->timestamp);
  memcpy(blob + 16, env->clientChallenge, 8);
  memcpy(blob + 28, targetInfo, T);
  hmacMD5(key, 16, serverChallenge, 8, blob, T + 32, m + 88);
  // LMv2.
  hmacMD5(key, 16, serverChallenge, 8, env->clientChallenge, 8, m + 64);
  memcpy(m + 64 + 16, env->clientChallenge, 8);
  OPENSSL_cleanse(key, sizeof(key));

  if (U) memcpy(m + 88 + L, user.data(), U);
  if (W) memcpy(m + 88 + L + U, workstation.data(), W);
  *size = total;
  return m;
}

} // namespace NTLM

namespace {

bool equalsIC(const Utils::EString& s, const char* word) {
  const size_t n = strlen(word);
  return s.length() == n && strncasecmp(s.data(), word, n) == 0;
}

// A challenge far beyond any real one is not kept.
constexpr unsigned MaxChallengeText = 8192;

} // namespace

NTLM4HTTPLoader::NTLM4HTTPLoader(const std::string& user_, const std::string& password_)
    : user(user_), password(password_), ntlmState(SendNegotiate) {}

NTLM4HTTPLoader::~NTLM4HTTPLoader() {
  if (!password.empty()) OPENSSL_cleanse(&password[0], password.size());
}

void NTLM4HTTPLoader::hlpResponseStatusLine(const Utils::EString&, unsigned status,
                                            const Utils::EString&) {
  if (status == 401 && ntlmState == SendNegotiate) {
    VXLOG(Log::IO2, "HTTPLoader [%p] looking for NTLM TYPE2 message in header",
          static_cast<void*>(loader));
    challenge.clear();
    ntlmState = AwaitChallenge;
  }
}

void NTLM4HTTPLoader::hlpResponseHeaderEntry(const Utils::EString& name,
                                             const Utils::EString& value) {
  if (ntlmState != AwaitChallenge || !equalsIC(name, "WWW-Authenticate")) return;
  if (value.length() > 5 && value.length() <= MaxChallengeText &&
      memcmp(value.data(), "NTLM ", 5) == 0)
    challenge.assign(value.data() + 5, value.length() - 5);
}

bool NTLM4HTTPLoader::hlpResponseHeaderParsed() {
  if (ntlmState == AwaitChallenge && !challenge.empty()) {
    VXLOG(Log::IO2, "HTTPLoader [%p] NTLM TYPE2 message is [%s]", static_cast<void*>(loader),
          challenge.c_str());
    ntlmState = SendAuthenticate;
    loader->doRestart(false);
    return false;
  }
  return true;
}

void NTLM4HTTPLoader::hlpRedirectReceived() {
  ntlmState = SendNegotiate;
}

bool NTLM4HTTPLoader::hlpGenerateRequestHdr(std::string&, long& contentLength) {
  if (ntlmState == SendNegotiate) contentLength = 0;
  return false;
}

bool NTLM4HTTPLoader::hlpCompleteRequestBuf(std::string& out) {
  if (ntlmState == SendNegotiate) {
    VXLOG(Log::DBG, "HTTPLoader [%p] add NTLM TYPE1 message to header", static_cast<void*>(loader));
    NTLM::BaseMessage* m = NTLM::createType1Msg();
    out += "Authorization: NTLM ";
    NCrypt::Base64StdEnc::append(out, m, NTLM::Type1Size, true);
    out += "\r\n\r\n";
    free(m);
    return true;
  }
  if (ntlmState == SendAuthenticate) {
    std::string decoded;
    NCrypt::Base64Dec::append(decoded, challenge.data(), static_cast<unsigned>(challenge.size()));
    // The fixed part is read through Type2Msg: never hand over fewer bytes.
    if (decoded.size() < NTLM::Type2FixedSize)
      Exception::raisef("Malformed NTLM challenge (%u bytes)",
                        static_cast<unsigned>(decoded.size()));
    unsigned size = 0;
    uint8_t* m = NTLM::createType3Msg(
        &size, reinterpret_cast<const NTLM::Type2Msg*>(decoded.data()),
        static_cast<unsigned>(decoded.size()), user, password, workstation, nullptr);
    out += "Authorization: NTLM ";
    NCrypt::Base64StdEnc::append(out, m, size, true);
    out += "\r\n";
    OPENSSL_cleanse(m, size);
    free(m);
    VXLOG(Log::IO2, "HTTPLoader [%p] add NTLM TYPE3 message to header", static_cast<void*>(loader));
    ntlmState = Done;
    return false;
  }
  return false;
}

} // namespace Auth
