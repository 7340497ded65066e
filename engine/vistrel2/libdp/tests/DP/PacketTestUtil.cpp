/*
 * Converts between hex text and bytes, and plays the receiving end of a link on a complete byte
 * image. receive() takes size and type from the header, has the factory build the packet, fills in
 * the body and only then verifies it, so a refusal at any stage surfaces as an exception. A global
 * environment readies the shared packets before the first test runs.
 */
#include "PacketTestUtil.h"

#include "Exception/Exception.h"
#include "Utils/SOM.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace DPTest {

Bytes hex(const std::string& text) {
  Bytes out;
  // Holds the first digit of a pair, or -1 between pairs. Separators leave it alone, so a digit
  // still waiting at the end means an odd count.
  int hi = -1;
  for (char c : text) {
    if (c == ' ' || c == '|' || c == '\n') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw std::invalid_argument("bad hex text: " + text);
    const int v = std::isdigit(static_cast<unsigned char>(c))
                      ? c - '0'
                      : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd hex text: " + text);
  return out;
}

std::string toHex(const Bytes& b) {
  std::string s;
  // Room for a blank, two digits and the closing zero.
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

Bytes bytesOf(const DP::Packets::BasePacket& p) {
  return Bytes(p.bytes(), p.bytes() + p.bufferSize());
}

DP::PacketPtr<DP::Packets::BasePacket> receive(Factory f, const Bytes& wire) {
  using DP::Packets::BasePacket;
  // Both header fields are read right below, so a shorter image must be turned away first.
  if (wire.size() < BasePacket::HEADER_SIZE) Exception::raise("short header");
  const unsigned size = DP::getLE32(wire.data());
  const unsigned type = DP::getLE32(wire.data() + 4);
  if (size != wire.size())
    Exception::raisef("wire image of %zu bytes announces %u", wire.size(), size);
  BasePacket* p = f(type, size);
  if (!p)
    Exception::raisef("Can't create packet with size %i and type %i (0x%08x)", int(size), int(type),
                      type);
  // Taken into a handle before the checks below, so that the packet is let go when one of them
  // throws.
  DP::PacketPtr<BasePacket> ptr(p, RefCounting::Adopt);
  if (p->bufferSize() != size)
    Exception::raisef("Size of created packet is %u (type 0x%08x) but requested %u",
                      p->bufferSize(), type, size);
  // By now size equals both the image length and the buffer size, so the copy stays inside both.
  if (size > BasePacket::HEADER_SIZE)
    std::memcpy(p->bytes() + BasePacket::HEADER_SIZE, wire.data() + BasePacket::HEADER_SIZE,
                size - BasePacket::HEADER_SIZE);
  p->verifyPacket();
  return ptr;
}

namespace {

class SharedPacketsEnvironment : public ::testing::Environment {
public:
  void SetUp() override { initSharedPackets(); }
};

// GoogleTest takes ownership of the environment, which must be registered before the tests are
// started.
[[maybe_unused]] ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new SharedPacketsEnvironment);

} // namespace

void initSharedPackets() {
  static const bool done = (Utils::SOM::instance()->initAll(), true);
  (void)done;
}

} // namespace DPTest
