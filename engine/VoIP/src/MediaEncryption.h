#pragma once

// The SRTP context of one media stream: outgoing RTP and RTCP are protected
// with the local suite's key, incoming packets unprotected with the remote
// suite's key. Each direction has its own libsrtp session and its own lock,
// so a sending thread and a receiving thread never wait for each other.

#include <memory>
#include <mutex>

namespace kvx {

class CryptoSuite;

class MediaEncryption {
public:
  // The most bytes protection adds to a packet (libsrtp's largest trailer,
  // plus the SRTCP index): a destination buffer holds the packet and this.
  static constexpr int MaxTrailer = 148;

  // Inbound from `remote` first, then outbound from `local`. Raises
  // VoIPException "wrong crypto key length" (fewer than 30 or more than 64
  // key bytes) or "Failed to init srtp session".
  MediaEncryption(const CryptoSuite& local, const CryptoSuite& remote);
  virtual ~MediaEncryption();
  MediaEncryption(const MediaEncryption&) = delete;
  MediaEncryption& operator=(const MediaEncryption&) = delete;

  // Copies `size` bytes to dst (room for size + MaxTrailer) and protects
  // them there; *outSize gets the protected length. False on failure
  // (logged).
  bool encrypt(const void* src, unsigned char* dst, int size, int* outSize, bool rtcp);
  // Copies and unprotects; *outSize gets the plain length. False on failure:
  // a replay silently, anything else logged.
  bool decrypt(const void* src, unsigned char* dst, int size, int* outSize, bool rtcp);

  // libsrtp's one start-up for the process (any thread; later calls do
  // nothing); logs "libsrtp is initialized with status=" and the status,
  // which it returns (0 on success).
  static int initLibrary();

private:
  struct Direction;
  std::unique_ptr<Direction> m_out;
  std::unique_ptr<Direction> m_in;
};

} // namespace kvx
