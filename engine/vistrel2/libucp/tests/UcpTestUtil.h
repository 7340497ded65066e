#pragma once

// Hex helpers for the byte tables: tables are written by hand as hex with
// spaces for reading; packets are compared as lower-case hex.

#include "UCP/BaseProtocol.h"
#include "UCP/PKT/BasePacket.h"
#include "Utils/SOM.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace ucptest {

inline std::string unhex(const std::string& text) {
  std::string out, digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string hexOf(const void* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    out += d[b[i] >> 4];
    out += d[b[i] & 15];
  }
  return out;
}

inline std::string hexOf(const UCP::PKT::BasePacket& p) {
  return hexOf(p.data(), p.size());
}

// Hand-written hex normalised to the form hexOf gives.
inline std::string norm(const std::string& text) {
  const std::string b = unhex(text);
  return hexOf(b.data(), b.size());
}

inline void ensureTables() {
  Utils::SOM::instance()->initAll();
}

// A received packet made from bytes through the factory, body copied as the
// framing layer would. The caller releases it.
inline UCP::PKT::BasePacket* receive(const std::string& bytes) {
  ensureTables();
  UCP::PKT::BasePacket* p = UCP::BaseProtocol::createPacketFor(nullptr, bytes.data());
  std::copy(bytes.begin() + 16, bytes.begin() + std::min<size_t>(bytes.size(), p->size()),
            p->data() + 16);
  return p;
}

template <class T> struct Received {
  explicit Received(const std::string& text) : p(static_cast<T*>(receive(unhex(text)))) {}
  ~Received() { p->release(); }
  T* operator->() const { return p; }
  T& operator*() const { return *p; }
  T* p;
};

} // namespace ucptest
