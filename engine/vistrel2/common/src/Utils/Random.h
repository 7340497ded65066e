#pragma once

// Pseudo-random numbers and strings (not for keys or secrets). One object per
// thread: an object is never shared between threads; threadLocal() gives the
// calling thread its own.

#include "Utils/EString.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace Utils {

class Random {
public:
  // Digits, lower-case and upper-case ASCII letters (62 characters).
  static const ConstString AlphanumericSet;

  // Seeded from the process clock base, the object's address, the time and
  // bytes from the system's entropy source.
  Random();
  explicit Random(unsigned seed) { reinit(seed); }
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;

  // The calling thread's own generator.
  static Random& threadLocal();

  void reinit(unsigned seed);
  unsigned next();
  uint64_t next64();
  void fill(void* buf, unsigned len);
  // Each byte alphabet[next() % n]; n 0 means strlen(alphabet).
  void fillWith(void* buf, unsigned len, const char* alphabet, unsigned n = 0);
  // Appends len characters; a null alphabet means AlphanumericSet.
  void append(std::string& s, unsigned len, const char* alphabet = nullptr, unsigned n = 0);

private:
  random_data m_data;
  char m_state[64];
};

} // namespace Utils
