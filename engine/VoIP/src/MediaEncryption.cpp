/*
 * Protects and unprotects RTP and RTCP packets with libsrtp, one session per direction. The
 * constructor turns each suite's key into a policy and a session; encrypt() and decrypt() then
 * lock their own direction, copy the packet to the destination and let libsrtp change it there.
 * initLibrary() has to run before the first object is made, since libsrtp needs its start-up first
 * and the constructor does not do it.
 */
#include "MediaEncryption.h"
#include "Utils/ThreadAnnotations.h"

#include "CryptoSuite.h"
#include "Log/Log.h"
#include "VoIPException.h"

#include <srtp2/srtp.h>

#include <cstring>

namespace kvx {

static_assert(MediaEncryption::MaxTrailer >= SRTP_MAX_TRAILER_LEN + 4,
              "room for the SRTP trailer and the SRTCP index");

namespace {
// libsrtp reads a 16-byte master key and a 14-byte salt from the key.
constexpr size_t MinKeyLength = 30;
constexpr size_t KeyBufferSize = 64;
} // namespace

struct MediaEncryption::Direction {
  srtp_t session VX_GUARDED_BY(mutex) = nullptr;
  srtp_policy_t policy;
  // policy.key points into this array, so it has to stay in place for as long as create() may read
  // the policy.
  unsigned char key[KeyBufferSize];
  Utils::Mutex mutex;
  bool created = false;

  Direction() {
    std::memset(&policy, 0, sizeof policy);
    std::memset(key, 0, sizeof key);
  }
  ~Direction() {
    // init() can throw before a session exists, for example on a short key; created then stays
    // false and there is nothing to free.
    if (created) srtp_dealloc(session);
    // The key does not outlive its context in memory.
    std::memset(key, 0, sizeof key);
  }

  // In the owner's constructor, before any other thread sees it.
  void init(bool inbound, const CryptoSuite& suite) VX_REQUIRES(mutex) {
    const std::vector<unsigned char> bytes = suite.key();
    // 16 key bytes and 14 salt bytes make the lower limit of 30; the upper limit keeps the copy
    // below inside key.
    if (bytes.size() < MinKeyLength || bytes.size() > KeyBufferSize)
      throw VoIPException("wrong crypto key length");
    std::memcpy(key, bytes.data(), bytes.size());
    if (suite.type() == CryptoSuite::AES_CM_128_HMAC_SHA1_32) {
      VXLOG(Log::DBG, "MediaEncryption[%p] init %s context with AES_CM_128_HMAC_SHA1_32", this,
            inbound ? "inbound" : "outbound");
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtcp);
    } else {
      VXLOG(Log::DBG, "MediaEncryption[%p] init %s context with AES_CM_128_HMAC_SHA1_80", this,
            inbound ? "inbound" : "outbound");
      srtp_crypto_policy_set_rtp_default(&policy.rtp);
      srtp_crypto_policy_set_rtp_default(&policy.rtcp);
    }
    // A wildcard SSRC lets libsrtp set up a stream when its first packet comes, so the SSRCs need
    // not be known here.
    policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    policy.ssrc.value = 0;
    policy.key = key;
    policy.window_size = 32767;
    // Lets a packet with an already used sequence number be protected again, instead of failing as
    // a replay.
    policy.allow_repeat_tx = 1;
    policy.next = nullptr;
    create();
  }

  void create() VX_REQUIRES(mutex) {
    // The flag goes down before srtp_create(), so that a failure there does not make the
    // destructor free the old session twice.
    if (created) {
      srtp_dealloc(session);
      created = false;
    }
    if (srtp_create(&session, &policy) != srtp_err_status_ok)
      throw VoIPException("Failed to init srtp session");
    created = true;
  }
};

MediaEncryption::MediaEncryption(const CryptoSuite& local, const CryptoSuite& remote)
    : m_out(new Direction), m_in(new Direction) {
  m_in->init(true, remote);
  m_out->init(false, local);
}

MediaEncryption::~MediaEncryption() = default;

bool MediaEncryption::encrypt(const void* src, unsigned char* dst, int size, int* outSize,
                              bool rtcp) {
  if (size < 0) return false;
  Utils::LockGuard<Utils::Mutex> lock(m_out->mutex);
  // libsrtp works in place, so the copy leaves src as it was.
  if (size > 0) std::memcpy(dst, src, static_cast<size_t>(size));
  *outSize = size;
  // outSize carries the length in and out: with the 80-bit tag a 172-byte RTP packet comes out as
  // 182 bytes, and RTCP grows by 4 more for its index.
  const srtp_err_status_t status = rtcp ? srtp_protect_rtcp(m_out->session, dst, outSize)
                                        : srtp_protect(m_out->session, dst, outSize);
  if (status != srtp_err_status_ok) {
    VXLOG(Log::FLT, "MediaEncryption::encrypt - %s failed: %i",
          rtcp ? "srtp_protect_rtcp" : "srtp_protect", static_cast<int>(status));
    return false;
  }
  return true;
}

bool MediaEncryption::decrypt(const void* src, unsigned char* dst, int size, int* outSize,
                              bool rtcp) {
  if (size < 0) return false;
  Utils::LockGuard<Utils::Mutex> lock(m_in->mutex);
  if (size > 0) std::memcpy(dst, src, static_cast<size_t>(size));
  *outSize = size;
  const srtp_err_status_t status = rtcp ? srtp_unprotect_rtcp(m_in->session, dst, outSize)
                                        : srtp_unprotect(m_in->session, dst, outSize);
  if (status == srtp_err_status_ok) return true;
  // Duplicated packets are ordinary on UDP and would flood the log.
  if (status != srtp_err_status_replay_fail)
    VXLOG(Log::FLT, "MediaEncryption::decrypt - %s failed: %i (packet size: %i)",
          rtcp ? "srtp_unprotect_rtcp" : "srtp_unprotect", static_cast<int>(status), size);
  return false;
}

int MediaEncryption::initLibrary() {
  // The initialiser of a local static runs once even when several threads arrive together; the
  // others wait for it and get the same status.
  static const int status = [] {
    const int s = static_cast<int>(srtp_init());
    VXLOG(Log::INF, "libsrtp is initialized with status=%i", s);
    return s;
  }();
  return status;
}

} // namespace kvx
