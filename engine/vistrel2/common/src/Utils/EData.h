#pragma once

// Non-owning views over raw bytes (pointer and 32-bit length), the byte
// counterparts of EString. A view never frees what it points at.

#include "Utils/EString.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace Utils {

class EConstData {
public:
  EConstData() : m_pData(nullptr), m_uLen(0) {}
  EConstData(const void* p, unsigned len) : m_pData(static_cast<const uint8_t*>(p)), m_uLen(len) {}
  explicit EConstData(const EString& s) : EConstData(s.data(), s.length()) {}
  explicit EConstData(const std::string& s)
      : EConstData(s.data(), static_cast<unsigned>(s.size())) {}

  const uint8_t* data() const { return m_pData; }
  const char* chars() const { return reinterpret_cast<const char*>(m_pData); }
  unsigned length() const { return m_uLen; }
  unsigned size() const { return m_uLen; }
  bool empty() const { return m_uLen == 0; }
  bool isNull() const { return m_pData == nullptr; }
  uint8_t operator[](unsigned i) const { return m_pData[i]; }

  void set(const void* p, unsigned len) {
    m_pData = static_cast<const uint8_t*>(p);
    m_uLen = len;
  }
  void clear() { set(nullptr, 0); }
  EString str() const { return EString(chars(), m_uLen); }
  std::string copy() const { return m_uLen ? std::string(chars(), m_uLen) : std::string(); }

  // The first n bytes (all of them when n is larger).
  EConstData left(unsigned n) const { return EConstData(m_pData, n < m_uLen ? n : m_uLen); }
  // Past the first n bytes (empty when n is larger).
  EConstData skip(unsigned n) const {
    return n < m_uLen ? EConstData(m_pData + n, m_uLen - n) : EConstData(m_pData + m_uLen, 0);
  }

  bool operator==(const EConstData& o) const {
    return m_uLen == o.m_uLen && (m_uLen == 0 || std::memcmp(m_pData, o.m_pData, m_uLen) == 0);
  }
  bool operator!=(const EConstData& o) const { return !(*this == o); }

protected:
  const uint8_t* m_pData;
  unsigned m_uLen;
};

// A writable view: callers fill bytes in place (for example room reserved
// inside a packet).
class EData {
public:
  EData() : m_pData(nullptr), m_uLen(0) {}
  EData(void* p, unsigned len) : m_pData(static_cast<uint8_t*>(p)), m_uLen(len) {}

  uint8_t* data() const { return m_pData; }
  char* chars() const { return reinterpret_cast<char*>(m_pData); }
  unsigned length() const { return m_uLen; }
  unsigned size() const { return m_uLen; }
  bool empty() const { return m_uLen == 0; }
  bool isNull() const { return m_pData == nullptr; }
  uint8_t& operator[](unsigned i) const { return m_pData[i]; }

  void set(void* p, unsigned len) {
    m_pData = static_cast<uint8_t*>(p);
    m_uLen = len;
  }
  void clear() { set(nullptr, 0); }
  operator EConstData() const { return EConstData(m_pData, m_uLen); }

  // Copies min(n, length) bytes to the front of the view; returns how many.
  unsigned fill(const void* p, unsigned n) const {
    if (n > m_uLen) n = m_uLen;
    if (n) std::memcpy(m_pData, p, n);
    return n;
  }

private:
  uint8_t* m_pData;
  unsigned m_uLen;
};

} // namespace Utils
