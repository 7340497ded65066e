#pragma once

// The chat wire is little-endian with no alignment: fields are moved with
// memcpy and converted, never read through a cast pointer.

#include <cstdint>
#include <cstring>
#include <endian.h>

namespace UCP {

inline uint16_t getLE16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return le16toh(v);
}
inline uint32_t getLE32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return le32toh(v);
}
inline uint64_t getLE64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return le64toh(v);
}
inline void putLE16(void* p, uint16_t v) {
  v = htole16(v);
  std::memcpy(p, &v, 2);
}
inline void putLE32(void* p, uint32_t v) {
  v = htole32(v);
  std::memcpy(p, &v, 4);
}
inline void putLE64(void* p, uint64_t v) {
  v = htole64(v);
  std::memcpy(p, &v, 8);
}

} // namespace UCP
