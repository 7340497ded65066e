/*
 * Produces pseudo-random numbers, bytes and strings from glibc's reentrant random_r, whose state
 * lives inside the object rather than in a process global. Construction mixes clocks, address and
 * kernel entropy into one seed for reinit, and the other output methods draw from next, so results
 * depend on the seed and on the order of the calls made since.
 */
#include "Utils/Random.h"

#include "Utils/HRClock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace Utils {

namespace {

const char kAlphanumeric[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const unsigned kAlphanumericLen = sizeof(kAlphanumeric) - 1;

// Four bytes from the kernel's entropy source; 0 only if none is reachable.
unsigned systemEntropy() {
  unsigned v = 0;
  for (;;) {
    // GRND_NONBLOCK makes the call fail instead of waiting while the kernel's pool is not yet
    // initialised; the device below is then the fallback.
    ssize_t r = getrandom(&v, sizeof(v), GRND_NONBLOCK);
    if (r == static_cast<ssize_t>(sizeof(v))) return v;
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t r = ::read(fd, &v, sizeof(v));
    ::close(fd);
    if (r == static_cast<ssize_t>(sizeof(v))) return v;
  }
  return 0;
}

} // namespace

const ConstString Random::AlphanumericSet(kAlphanumeric);

Random::Random() {
  uint64_t addr = reinterpret_cast<uintptr_t>(this);
  unsigned seed = static_cast<unsigned>(HRClock::s_baseMSec) ^ static_cast<unsigned>(addr >> 32) ^
                  static_cast<unsigned>(std::time(nullptr));
  // The values above are guessable and equal for objects made together:
  // mix in the kernel's entropy and the fine clock.
  seed ^= systemEntropy();
  seed ^= static_cast<unsigned>(HRClock::nsec64()) ^ static_cast<unsigned>(addr);
  reinit(seed);
}

Random& Random::threadLocal() {
  thread_local Random r;
  return r;
}

void Random::reinit(unsigned seed) {
  // initstate_r expects a zeroed random_data on first use, and m_data then keeps pointers into
  // m_state, so the object must stay where it is.
  std::memset(&m_data, 0, sizeof(m_data));
  std::memset(m_state, 0, sizeof(m_state));
  initstate_r(seed, m_state, sizeof(m_state), &m_data);
}

unsigned Random::next() {
  int32_t r1 = 0, r2 = 0;
  random_r(&m_data, &r1);
  random_r(&m_data, &r2);
  // random_r yields 31 bits, so r1 leaves bit 31 clear and the shifted r2 supplies it. With r1 = 5
  // and r2 = 3 the result is 196608 ^ 5 = 196613.
  return (static_cast<unsigned>(r2) << 16) ^ static_cast<unsigned>(r1);
}

uint64_t Random::next64() {
  uint64_t lo = next();
  uint64_t hi = next();
  return (hi << 32) | lo;
}

void Random::fill(void* buf, unsigned len) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  for (unsigned i = 0; i < len; ++i)
    p[i] = static_cast<unsigned char>(next());
}

void Random::fillWith(void* buf, unsigned len, const char* alphabet, unsigned n) {
  if (!alphabet) {
    alphabet = kAlphanumeric;
    n = kAlphanumericLen;
  } else if (!n) {
    n = static_cast<unsigned>(std::strlen(alphabet));
  }
  // An empty alphabet leaves buf untouched; going on would divide by zero in next() % n.
  if (!n) return;
  char* p = static_cast<char*>(buf);
  for (unsigned i = 0; i < len; ++i)
    p[i] = alphabet[next() % n];
}

void Random::append(std::string& s, unsigned len, const char* alphabet, unsigned n) {
  if (!alphabet) {
    alphabet = kAlphanumeric;
    n = kAlphanumericLen;
  } else if (!n) {
    n = static_cast<unsigned>(std::strlen(alphabet));
  }
  if (!n) return;
  s.reserve(s.size() + len);
  for (unsigned i = 0; i < len; ++i)
    s.push_back(alphabet[next() % n]);
}

} // namespace Utils
