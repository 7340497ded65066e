#include "Protocols/WEBSocket.h"

#include "ASIO/HTTPLogMask.h"
#include "ASIO/IOStream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/WSRequest.h"
#include "Protocols/WSResponse.h"
#include "Utils/Buffer.h"

#include <openssl/rand.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <atomic>
#include <cstring>
#include <memory>

namespace Protocols {

namespace {

inline unsigned be16(const uint8_t* p) {
  return (unsigned(p[0]) << 8) | p[1];
}

inline unsigned be32(const uint8_t* p) {
  return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
}

// Unaligned words in the machine's byte order.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) {
  memcpy(p, &v, sizeof v);
}
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) {
  memcpy(p, &v, sizeof v);
}

// A word of key bytes (the key repeated) as it applies `shift` bytes further
// on: the word turned by that many bytes towards its first byte in memory.
// Computed in registers: building the patterns in memory byte by byte and
// loading them as words stalls on every load.
template <class Word> inline Word keyFrom(Word keys, size_t shift) {
  constexpr unsigned bits = sizeof(Word) * 8;
  const unsigned sh = static_cast<unsigned>(shift & 3) * 8;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<Word>((keys >> sh) | (keys << ((bits - sh) & (bits - 1))));
#else
  return static_cast<Word>((keys << sh) | (keys >> ((bits - sh) & (bits - 1))));
#endif
}

// Masking keys come from the cryptographic generator, drawn in batches: one
// call per frame would cost more than masking a 64 KiB payload, and each
// call has a fixed cost of several microseconds (the generator re-keys
// itself after every request), so a batch is large: 64 KiB, 16384 keys, a
// key then costs about a nanosecond. A thread's batch is made on its first
// masked frame and freed when the thread ends; the pool's own fields are
// zeros at a thread's start (no keys left: the first key draws a batch), so
// reaching it costs no first-use check per frame. Each key is used once.
struct MaskKeyPool {
  static constexpr unsigned Keys = 16384;
  unsigned left; // unused keys, taken from the end
  uint32_t* keys;
};
thread_local MaskKeyPool t_maskKeys;
// Set once the thread's batch is freed (a frame sent from a later
// thread-exit handler draws its key alone).
thread_local bool t_maskKeysGone;
thread_local uint32_t t_lastKey;

__attribute__((noinline)) void refillMaskKeys(MaskKeyPool& pool) {
  struct Batch {
    std::unique_ptr<uint32_t[]> keys{new uint32_t[MaskKeyPool::Keys]};
    ~Batch() {
      t_maskKeysGone = true;
      t_maskKeys = MaskKeyPool{0, nullptr};
    }
  };
  uint32_t* keys = &t_lastKey;
  unsigned n = 1;
  if (!t_maskKeysGone) {
    static thread_local Batch batch;
    keys = batch.keys.get();
    n = MaskKeyPool::Keys;
  }
  if (RAND_bytes(reinterpret_cast<uint8_t*>(keys), static_cast<int>(n * sizeof(uint32_t))) != 1)
    Exception::raise("WSProtocol::createFrame() - no random mask");
  pool.keys = keys;
  pool.left = n;
}

// The key answered in memory order as a word.
inline uint32_t nextMaskKey() {
  MaskKeyPool& pool = t_maskKeys;
  if (pool.left == 0) refillMaskKeys(pool);
  return pool.keys[--pool.left];
}

// Byte i (mod 4) of a key word in memory order.
inline uint8_t keyByte(uint32_t k4, size_t i) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<uint8_t>(k4 >> ((i & 3) * 8));
#else
  return static_cast<uint8_t>(k4 >> (24 - (i & 3) * 8));
#endif
}

// The portable masking of n bytes (dst may equal src); k4 is the key as a
// word in memory order. Inline in its callers: a short frame's payload
// costs about as much to mask as a call and its return.
__attribute__((always_inline)) inline void maskPortable(uint8_t* d, const uint8_t* s, size_t n,
                                                        uint32_t k4) {
  const uint64_t keys8 = (static_cast<uint64_t>(k4) << 32) | k4;
  if (n < 16) {
    // Short runs: two words that may overlap, the last one read before the
    // first is written (so that masking in place stays right), then bytes.
    if (n >= 8) {
      const uint64_t last = load64(s + n - 8) ^ keyFrom(keys8, n - 8);
      store64(d, load64(s) ^ keys8);
      store64(d + n - 8, last);
    } else if (n >= 4) {
      const uint32_t last = load32(s + n - 4) ^ keyFrom(k4, n - 4);
      store32(d, load32(s) ^ k4);
      store32(d + n - 4, last);
    } else {
      for (size_t i = 0; i < n; ++i)
        d[i] = s[i] ^ keyByte(k4, i);
    }
    return;
  }
  // The last 16 bytes are masked from the source before anything is written
  // and stored at the end, over what the steps below wrote there (the same
  // values): no byte-wise tail, whatever the length (a 125-byte payload is
  // seven steps and this one).
  const uint64_t kt = keyFrom(keys8, n - 16);
  const uint64_t t0 = load64(s + n - 16) ^ kt, t1 = load64(s + n - 8) ^ kt;
  size_t i = 0;
  // Bring the destination of a long run to a 32-byte boundary first: a
  // frame's payload starts 6, 8 or 14 bytes into its buffer, and wide stores
  // that straddle cache lines run at half the rate. Short runs are not worth
  // the byte-wise start.
  size_t head = n >= 512 ? (32 - (reinterpret_cast<uintptr_t>(d) & 31)) & 31 : 0;
  for (; i < head; ++i)
    d[i] = s[i] ^ keyByte(k4, i);
  // Eight bytes of key at a time (the compiler widens this further); the
  // phase holds because the steps are multiples of 4.
  const uint64_t k8 = keyFrom(keys8, i);
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    memcpy(w, s + i, 32);
    w[0] ^= k8;
    w[1] ^= k8;
    w[2] ^= k8;
    w[3] ^= k8;
    memcpy(d + i, w, 32);
  }
  if (n - i >= 16) {
    store64(d + i, load64(s + i) ^ k8);
    store64(d + i + 8, load64(s + i + 8) ^ k8);
  }
  store64(d + n - 16, t0);
  store64(d + n - 8, t1);
}

#if defined(__x86_64__)
// Masking 32 bytes at a time where the processor has them.
// (Asked during start-up, so the processor's feature list is read first.)
const bool s_haveWideMask = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
std::atomic<bool> s_wideMask{s_haveWideMask};

// From this length on the wide form pays for its call and for clearing the
// vector registers' upper halves after it.
constexpr size_t kWideFrom = 256;

// n >= 32. Same order as the portable form: the last 32 bytes are masked
// from the source before anything is written.
__attribute__((target("avx2"), noinline)) void maskWide(uint8_t* d, const uint8_t* s, size_t n,
                                                        uint32_t k4) {
  const uint64_t keys8 = (static_cast<uint64_t>(k4) << 32) | k4;
  const __m256i tail =
      _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + n - 32)),
                       _mm256_set1_epi64x(static_cast<long long>(keyFrom(keys8, n - 32))));
  size_t i = 0;
  // A long run's stores aligned to 32 bytes (see maskPortable).
  size_t head = n >= 512 ? (32 - (reinterpret_cast<uintptr_t>(d) & 31)) & 31 : 0;
  for (; i < head; ++i)
    d[i] = s[i] ^ keyByte(k4, i);
  const __m256i k = _mm256_set1_epi64x(static_cast<long long>(keyFrom(keys8, i)));
  for (; i + 128 <= n; i += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 64));
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_xor_si256(a, k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), _mm256_xor_si256(b, k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), _mm256_xor_si256(c, k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), _mm256_xor_si256(e, k));
  }
  for (; i + 32 <= n; i += 32)
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(d + i),
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), k));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - 32), tail);
  // The callers' code is not built for these registers: leaving their upper
  // halves in use would slow every vector instruction after the return.
  _mm256_zeroupper();
}
#endif

// Masks n bytes (dst may equal src) in the widest form the processor has.
__attribute__((always_inline)) inline void maskRun(uint8_t* d, const uint8_t* s, size_t n,
                                                   uint32_t k4) {
#if defined(__x86_64__)
  if (n >= kWideFrom && s_wideMask.load(std::memory_order_relaxed)) {
    maskWide(d, s, n, k4);
    return;
  }
#endif
  maskPortable(d, s, n, k4);
}

// A frame's header is 2, 4 or 10 bytes by its payload's length.
inline unsigned frameHeaderLength(unsigned size) {
  return size <= 125 ? 2 : (size <= 65535 ? 4 : 10);
}

#if defined(__x86_64__)
// Below this payload length a masked frame is written in aligned blocks
// (kAlignedBelow); from it on the masking aligns its own stores.
constexpr unsigned kAlignedBelow = 512;

template <int Shift> inline __m128i shiftUp(__m128i v) {
  return _mm_slli_si128(v, Shift);
}

// A masked frame of 16 to 511 payload bytes written as the 16-byte blocks of
// the frame itself, all but the last aligned (a buffer's bytes start on a
// 16-byte boundary, the payload 6 or 8 bytes in: stores that straddle that
// boundary cost about twice as much, and a short frame's payload is most of
// its cost). Block 0 is the header and key (`start`, the frame's first `at`
// bytes in memory order) with the payload's first bytes behind them; every
// other block's key is the same word turned by the payload's start. The
// last 16 bytes are stored unaligned over the end. p on a 16-byte boundary,
// 16 <= size < kAlignedBelow.
inline void maskFrameInBlocks(uint8_t* p, unsigned at, uint64_t start, unsigned total,
                              const uint8_t* s, unsigned size, uint32_t k4) {
  const uint64_t keys8 = (static_cast<uint64_t>(k4) << 32) | k4;
  const __m128i tail =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size - 16)),
                    _mm_set1_epi64x(static_cast<long long>(keyFrom(keys8, size - 16))));
  // The payload's first bytes masked from its start, then moved up behind
  // the header and key (6 bytes for short frames, else 8).
  const __m128i head = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                                     _mm_set1_epi64x(static_cast<long long>(keys8)));
  const __m128i first = _mm_or_si128(at == 6 ? shiftUp<6>(head) : shiftUp<8>(head),
                                     _mm_cvtsi64_si128(static_cast<long long>(start)));
  _mm_store_si128(reinterpret_cast<__m128i*>(p), first);
  const __m128i k = _mm_set1_epi64x(static_cast<long long>(keyFrom(keys8, (4 - (at & 3)) & 3)));
  unsigned j = 16;
  for (; j + 16 <= total; j += 16)
    _mm_store_si128(
        reinterpret_cast<__m128i*>(p + j),
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j - at)), k));
  if (j < total) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + total - 16), tail);
}
#endif

// One pass over the frame: the buffer sized once, the header and key made
// in registers, then the frame's bytes written in order (the payload masked
// while copied).
template <class Buf>
__attribute__((noinline)) void buildFrame(Buf* buffer, bool fin, unsigned opcode, bool mask,
                                          const void* data, unsigned size) {
  const unsigned header = frameHeaderLength(size);
  const unsigned total = header + (mask ? 4 : 0) + size;
  if (total < size)
    Exception::raisef("WSProtocol::createFrame() - frame of %u bytes too large", size);
  buffer->resizeMutableBuffer(total);
  uint8_t* p = static_cast<uint8_t*>(buffer->mutableBufferData());
  const uint8_t* payload = static_cast<const uint8_t*>(data);
  const uint8_t first = static_cast<uint8_t>((fin ? 0x80 : 0) | (opcode & 0x0F));
  const uint8_t maskBit = mask ? 0x80 : 0;
  // A fresh unpredictable key per frame (RFC 6455 section 5.3).
  const uint32_t key = mask ? nextMaskKey() : 0;
  p[0] = first;
  if (header == 2) {
    p[1] = static_cast<uint8_t>(maskBit | size);
  } else if (header == 4) {
    p[1] = maskBit | 126;
    p[2] = static_cast<uint8_t>(size >> 8);
    p[3] = static_cast<uint8_t>(size);
  } else {
    p[1] = maskBit | 127;
    p[2] = p[3] = p[4] = p[5] = 0;
    p[6] = static_cast<uint8_t>(size >> 24);
    p[7] = static_cast<uint8_t>(size >> 16);
    p[8] = static_cast<uint8_t>(size >> 8);
    p[9] = static_cast<uint8_t>(size);
  }
  if (mask) {
    store32(p + header, key);
    if (size) maskRun(p + header + 4, payload, size, key);
  } else if (size) {
    memcpy(p + header, payload, size);
  }
}

// Whether the buffer takes n bytes without growing: a heap buffer is asked
// (growing is left to the general path, so that the short one makes no
// call), any other kind grows on its own.
inline bool roomFor(Utils::Buffer* b, unsigned n) {
  return b->capacity() >= n;
}
inline bool roomFor(Utils::IMutableBuffer*, unsigned) {
  return true;
}

// Masked frames of 16 to 511 payload bytes into a buffer on a 16-byte
// boundary, the common case of a client's frames, take a path of their own
// that makes no call into a heap buffer that has the room and while the
// thread has keys: nothing to save and restore around it. Everything else
// goes the general way.
template <class Buf>
inline void createFrameIn(Buf* buffer, bool fin, unsigned opcode, bool mask, const void* data,
                          unsigned size) {
#if defined(__x86_64__)
  MaskKeyPool& pool = t_maskKeys;
  if (mask && size >= 16 && size < kAlignedBelow && pool.left != 0) {
    const unsigned header = size <= 125 ? 2 : 4;
    const unsigned total = header + 4 + size;
    if (roomFor(buffer, total)) {
      buffer->resizeMutableBuffer(total);
      uint8_t* p = static_cast<uint8_t*>(buffer->mutableBufferData());
      if ((reinterpret_cast<uintptr_t>(p) & 15) == 0) {
        // A fresh unpredictable key per frame (RFC 6455 section 5.3).
        const uint32_t key = pool.keys[--pool.left];
        const uint64_t first = (fin ? 0x80 : 0) | (opcode & 0x0F);
        // The header and key as the frame's first bytes in memory order (the
        // processor's order is little-endian), made in a register: bytes put
        // on the stack and read back as a word would wait for each other.
        const uint64_t start =
            header == 2 ? first | (uint64_t(0x80 | size) << 8) | (uint64_t(key) << 16)
                        : first | (uint64_t(0x80 | 126) << 8) | (uint64_t(size >> 8) << 16) |
                              (uint64_t(size & 0xFF) << 24) | (uint64_t(key) << 32);
        maskFrameInBlocks(p, header + 4, start, total, static_cast<const uint8_t*>(data), size,
                          key);
        return;
      }
    }
  }
#endif
  buildFrame(buffer, fin, opcode, mask, data, size);
}

const char* streamName(ASIO::IOStream* s) {
  return s ? s->name : "WEBSocket";
}

std::atomic<unsigned> s_defaultSendQueueLimit{WEBSocket::DefaultSendQueueLimit};

} // namespace

// A pong frame that tells its endpoint when the stream is done with it
// (written, refused, or dropped with the queue).
class WEBSocket::PongBuffer : public Utils::Buffer {
public:
  explicit PongBuffer(WEBSocket* owner_) : owner(owner_) {}
  void destroyBuffer() override {
    if (owner && owner->m_pongInQueue == this) owner->m_pongInQueue = nullptr;
    delete this;
  }
  WEBSocket* owner;
};

void WEBSocket::setDefaultSendQueueLimit(unsigned bytes) {
  s_defaultSendQueueLimit.store(bytes);
}

unsigned WEBSocket::defaultSendQueueLimit() {
  return s_defaultSendQueueLimit.load();
}

WEBSocket::WEBSocket(unsigned initialSize, unsigned bufferLimit_)
    : BufferedStream(initialSize, bufferLimit_), readState(ReadHttpRequest), frameFin(false),
      frameOpcode(0), frameMasked(false), payloadLength(0), maskKey{0, 0, 0, 0}, flags(0),
      wsState(WsIdle), sendQueueLimit(s_defaultSendQueueLimit.load()), m_stepEnd(nullptr),
      m_pongInQueue(nullptr), m_pongHeld(false) {
  VXLOG(Log::MA2, "Protocols::WEBSocket[%p]::WEBSocket()", static_cast<void*>(this));
}

WEBSocket::~WEBSocket() {
  VXLOG(Log::MA2, "Protocols::WEBSocket[%p]::~WEBSocket()", static_cast<void*>(this));
  // The stream may still hold the pong after we are gone.
  if (m_pongInQueue) m_pongInQueue->owner = nullptr;
}

void WEBSocket::onConnected(ASIO::IOStream* s) {
  VXLOG(Log::DG2, "Protocols::WEBSocket[%p]::onConnected(%p)", static_cast<void*>(this),
        static_cast<void*>(s));
  BufferedStream::onConnected(s);
  s->setNoDelay(true);
  // A peer that stops reading must not make us queue without end: the bytes
  // gather in the lowest stream (a TLS layer encrypts at once).
  ASIO::IOStream* lowest = s->llIOStream();
  if (sendQueueLimit && lowest && lowest->sendQueueLimit == 0)
    lowest->sendQueueLimit = sendQueueLimit;
}

void WEBSocket::onStreamDetached(ASIO::IOStream* s) {
  // Detached while a step is being dispatched: the bytes of that step and of
  // the steps before it in this batch are consumed, whatever the buffered
  // base still believes.
  if (m_stepEnd && s == stream) {
    ptrdiff_t n = m_stepEnd - readBuffer.data();
    if (n > 0 && static_cast<size_t>(n) <= readBuffer.size())
      readBuffer.lshift(static_cast<unsigned>(n));
  }
  m_stepEnd = nullptr;
  BufferedStream::onStreamDetached(s);
}

void WEBSocket::expectFrameHeader() {
  readState = ReadFrameHeader;
  waitBytes = 2;
}

unsigned WEBSocket::onNewData(void* data, unsigned size) {
  uint8_t* p = static_cast<uint8_t*>(data);
  struct StepGuard {
    const char*& end;
    ~StepGuard() { end = nullptr; }
  } guard{m_stepEnd};

  switch (readState) {
  case ReadHttpRequest:
  case ReadHttpResponse:
    return readHttpHeader(p, size);

  case ReadFrameHeader: {
    if (size < 2) return 0;
    frameFin = (p[0] & 0x80) != 0;
    frameOpcode = p[0] & 0x0F;
    frameMasked = (p[1] & 0x80) != 0;
    payloadLength = p[1] & 0x7F;
    if (payloadLength >= 126) {
      readState = ReadExtLength;
      waitBytes = (payloadLength == 126 ? 2 : 8) + (frameMasked ? 4 : 0);
      return 2;
    }
    dumpHeader();
    if (frameMasked) {
      readState = ReadMaskAndData;
      waitBytes = payloadLength + 4;
      return 2;
    }
    if (payloadLength == 0) {
      m_stepEnd = reinterpret_cast<const char*>(p + 2);
      expectFrameHeader();
      onReceiveFrame(nullptr, 0);
      return 2;
    }
    readState = ReadData;
    waitBytes = payloadLength;
    return 2;
  }

  case ReadExtLength: {
    unsigned n;
    if (payloadLength == 126) {
      if (size < 2) return 0;
      payloadLength = be16(p);
      n = 2;
    } else {
      if (size < 8) return 0;
      if (p[0] | p[1] | p[2] | p[3])
        Exception::raise("WSProtocol::doReadFrameHeader2 - frame large then 4G not supported");
      payloadLength = be32(p + 4);
      n = 8;
    }
    // Refuse before the length sizes anything.
    if (payloadLength > bufferLimit)
      Exception::raisef("WSProtocol::onNewData() - frame of %u bytes, but max allowed is %u",
                        payloadLength, bufferLimit);
    if (frameMasked) {
      if (size < n + 4) return 0;
      memcpy(maskKey, p + n, 4);
      n += 4;
    }
    dumpHeader();
    if (payloadLength == 0) {
      m_stepEnd = reinterpret_cast<const char*>(p + n);
      expectFrameHeader();
      onReceiveFrame(nullptr, 0);
      return n;
    }
    readState = ReadData;
    waitBytes = payloadLength;
    return n;
  }

  case ReadMaskAndData:
    if (size < payloadLength + 4) return 0;
    memcpy(maskKey, p, 4);
    return readPayload(p + 4, 4 + payloadLength);

  case ReadData:
    if (size < payloadLength) return 0;
    return readPayload(p, payloadLength);

  default:
    Exception::raisef("WSProtocol::onNewData() - bad read state %u", readState);
  }
}

unsigned WEBSocket::readPayload(uint8_t* payload, unsigned consumed) {
  if (frameMasked) applyMask(payload, payload, payloadLength, maskKey);
  m_stepEnd = reinterpret_cast<const char*>(payload + payloadLength);
  expectFrameHeader();
  onReceiveFrame(payloadLength ? payload : nullptr, payloadLength);
  return consumed;
}

unsigned WEBSocket::readHttpHeader(uint8_t* data, unsigned size) {
  unsigned h = HTTP::Header::getHeaderSize(data, size);
  if (h == 0) {
    if (size > MaxHttpHeader)
      Exception::raisef("WSProtocol::onNewData() - no end of the HTTP header in %u bytes", size);
    return 0;
  }
  // The request target may carry a session key, the header credentials.
  VXLOG(Log::IO1, "%s[%p] parse WS HTTP Header from [%u of %u]:\n%s", streamName(stream),
        static_cast<void*>(stream), h, size,
        ASIO::HTTPLogMask::maskHeaderBlock(reinterpret_cast<char*>(data), h).c_str());
  m_stepEnd = reinterpret_cast<const char*>(data + h);

  if (readState == ReadHttpRequest) {
    WSRequest request(this);
    request.loadData(data, h);
    Utils::IBuffer* r = buildHTTPResponse(request);
    if (!r) return h;
    VXLOG(Log::IO1, "%s[%p] send WS HTTP Response:\n%.*s", streamName(stream),
          static_cast<void*>(stream), static_cast<int>(r->bufferSize()), r->bufferChars());
    if (stream)
      stream->sendBuffer(r);
    else
      r->destroyBuffer();
    userAgent = request.userAgent.str();
  } else {
    verifyHTTPResponse(data, h);
    if (flags & HandshakeHeld) {
      // The subclass has taken the connection over (a redirect, say).
      waitBytes = StopReading;
      return 0;
    }
  }
  completeHandshake();
  return h;
}

void WEBSocket::completeHandshake() {
  wsState = WsOpen;
  waitBytes = 2;
  readState = ReadFrameHeader;
  onHandShakeCompleted();
}

Utils::IBuffer* WEBSocket::buildHTTPResponse(WSRequest& request) {
  Utils::StrBuffer* b = new Utils::StrBuffer();
  WSResponse::buildOKResponse(b->str(), request, allowedOrigins);
  return b;
}

void WEBSocket::verifyHTTPResponse(void* data, unsigned size) {
  WSResponse response;
  if (!requestKey.empty()) response.expectedAccept = WSResponse::getAcceptKey(requestKey);
  response.parseResponse(data, size);
  response.verify();
}

void WEBSocket::onHandShakeCompleted() {}

void WEBSocket::onEmptyFrame(unsigned) {}

void WEBSocket::onHTTPParam(Utils::EString&, Utils::EString&) {}

void WEBSocket::onReceiveFrame(void* data, unsigned size) {
  const unsigned opcode = frameOpcode;
  sendHeldPong();
  if (size)
    onFrameData(opcode, data, size);
  else
    onEmptyFrame(opcode);

  if (opcode == OpClose) {
    flags |= CloseReceived;
    if (wsState == WsCloseWritten) {
      if (stream) stream->close();
    } else {
      doCloseWS(nullptr);
    }
  } else if (opcode == OpPing && wsState == WsOpen && stream) {
    // RFC 6455 section 5.5.3: the pong carries the ping's application data.
    sendPong(data, size <= 125 ? size : 0);
  }
}

void WEBSocket::sendPong(const void* data, unsigned size) {
  if (m_pongInQueue) {
    m_heldPong.assign(static_cast<const char*>(data), size);
    m_pongHeld = true;
    return;
  }
  if (wsState != WsOpen || !stream) {
    sendFrame(true, OpPong, data, size); // logs the refusal
    return;
  }
  PongBuffer* b = new PongBuffer(this);
  try {
    createFrame(b, true, OpPong, (flags & Client) != 0, data, size);
  } catch (...) {
    b->owner = nullptr;
    b->destroyBuffer();
    throw;
  }
  // Cleared by the buffer when the stream is done with it, maybe at once.
  m_pongInQueue = b;
  stream->sendBuffer(b);
}

void WEBSocket::sendHeldPong() {
  if (!m_pongHeld || m_pongInQueue) return;
  m_pongHeld = false;
  std::string text;
  text.swap(m_heldPong);
  if (wsState == WsOpen && stream) sendPong(text.data(), static_cast<unsigned>(text.size()));
}

void WEBSocket::onAllBuffersWriten(ASIO::IOStream* s) {
  sendHeldPong();
  if (wsState != WsCloseSent) return;
  wsState = WsCloseWritten;
  if ((flags & CloseReceived) && s) s->close();
}

void WEBSocket::onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) {
  // The peer may drop the connection right after its close frame.
  if (op == ASIO::IOStream::OpRead && (flags & CloseReceived)) return;
  IProtocol::onError(s, op, error);
}

void WEBSocket::sendHTTPRequest(const char* path, const char* host) {
  Utils::StrBuffer* b = new Utils::StrBuffer();
  std::string& text = b->str();
  WSRequest::buildRequest(text, path, host, requestKey);
  if (!userAgent.empty()) {
    text.resize(text.size() - 2);
    text += "User-Agent: ";
    text += userAgent;
    text += "\r\n\r\n";
  }
  VXLOG(Log::DBG, "%s[%p] send WS HTTP request:\n%s", streamName(stream),
        static_cast<void*>(stream),
        ASIO::HTTPLogMask::maskHeaderBlock(text.data(), text.size()).c_str());
  flags |= Client;
  readState = ReadHttpResponse;
  wsState = WsRequestSent;
  if (stream)
    stream->sendBuffer(b);
  else
    b->destroyBuffer();
}

void WEBSocket::sendFrame(bool fin, unsigned opcode, const void* data, unsigned size) {
  if (wsState != WsOpen) {
    VXLOG(Log::PNC,
          "WSProtocol::sendFrame(%i, %u, %p, %u) - try send frame but current connection state "
          "is %i",
          fin ? 1 : 0, opcode, data, size, static_cast<int>(wsState));
    return;
  }
  if (!stream) {
    VXLOG(Log::PNC,
          "WSProtocol::sendFrame(%i, %u, %p, %u) - try send frame but current stream is NULL",
          fin ? 1 : 0, opcode, data, size);
    return;
  }
  Utils::IMutableBuffer* b = stream->newPrivateOutBuffer(0, 0);
  try {
    createFrame(b, fin, opcode, (flags & Client) != 0, data, size);
  } catch (...) {
    b->destroyBuffer();
    throw;
  }
  stream->sendBuffer(b);
}

void WEBSocket::doCloseWS(ASIO::IOStream* s) {
  switch (wsState) {
  case WsOpen:
    sendFrame(true, OpClose, nullptr, 0);
    wsState = WsCloseSent;
    break;
  case WsIdle:
  case WsRequestSent:
    if (!s) s = stream;
    if (s) s->close();
    break;
  default:
    break;
  }
}

Utils::StrBuffer* WEBSocket::build404Response(const Utils::EString& server,
                                              const Utils::EString& body) {
  Utils::StrBuffer* b = new Utils::StrBuffer();
  b->catf("HTTP/1.1 404 Not Found\r\nServer: %.*s\r\nContent-Length: %i\r\n\r\n%.*s",
          static_cast<int>(server.length()), server.data(), static_cast<int>(body.length()),
          static_cast<int>(body.length()), body.data());
  if (stream) stream->postClose(false);
  return b;
}

void WEBSocket::dumpHeader() {
  if (!(flags & DumpHeaders) || !Log::Logger::isEnabled(Log::DBG)) return;
  VXLOG(Log::DBG,
        "WS Frame Header [ IsFin: %s,  Opcode: %u,  IsMask: %s,  Mask: %02x%02x%02x%02x,  PLen: "
        "%u]",
        frameFin ? "YES" : "NO", frameOpcode, frameMasked ? "YES" : "NO", maskKey[0], maskKey[1],
        maskKey[2], maskKey[3], payloadLength);
}

bool WEBSocket::useWideMask(bool on) {
#if defined(__x86_64__)
  return s_wideMask.exchange(on && s_haveWideMask);
#else
  (void)on;
  return false;
#endif
}

void WEBSocket::applyMask(void* dst, const void* src, size_t n, const uint8_t key[4]) {
  uint32_t k4;
  memcpy(&k4, key, sizeof k4);
  maskRun(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), n, k4);
}

void WEBSocket::createFrame(Utils::IMutableBuffer* buffer, bool fin, unsigned opcode, bool mask,
                            const void* data, unsigned size) {
  createFrameIn(buffer, fin, opcode, mask, data, size);
}

void WEBSocket::createFrame(Utils::Buffer* buffer, bool fin, unsigned opcode, bool mask,
                            const void* data, unsigned size) {
  createFrameIn(buffer, fin, opcode, mask, data, size);
}

} // namespace Protocols
