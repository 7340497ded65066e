#include "ASIO/AddressPolicy.h"

#include <boost/asio/ip/address.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdint>

namespace ASIO {

namespace {

bool publicV4(uint32_t a) {
  const auto in = [a](uint32_t net, unsigned bits) {
    return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits));
  };
  return !(in(0x00000000, 8) ||  // "this network", 0.0.0.0 among it
           in(0x0A000000, 8) ||  // 10/8
           in(0x64400000, 10) || // shared address space 100.64/10
           in(0x7F000000, 8) ||  // loopback
           in(0xA9FE0000, 16) || // link-local 169.254/16
           in(0xAC100000, 12) || // 172.16/12
           in(0xC0A80000, 16) || // 192.168/16
           in(0xE0000000, 4) ||  // multicast 224/4
           in(0xF0000000, 4));   // reserved 240/4 and broadcast
}

uint32_t v4At(const boost::asio::ip::address_v6::bytes_type& b, unsigned at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
         uint32_t(b[at + 3]);
}

bool publicV6(const boost::asio::ip::address_v6& a) {
  const boost::asio::ip::address_v6::bytes_type b = a.to_bytes();
  bool zero96 = true, mapped = b[10] == 0xFF && b[11] == 0xFF;
  for (unsigned i = 0; i < 12; ++i) {
    if (b[i] != 0) zero96 = false;
    if (i < 10 && b[i] != 0) mapped = false;
  }
  // ::ffff:a.b.c.d, and ::a.b.c.d (:: and ::1 among them).
  if (mapped || zero96) return publicV4(v4At(b, 12));
  // NAT64 64:ff9b::/96 carries the IPv4 address in its last four bytes.
  static const unsigned char nat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  bool isNat64 = true;
  for (unsigned i = 0; i < 12; ++i)
    if (b[i] != nat64[i]) isNat64 = false;
  if (isNat64) return publicV4(v4At(b, 12));
  // 6to4 2002::/16: the IPv4 address follows the prefix.
  if (b[0] == 0x20 && b[1] == 0x02) return publicV4(v4At(b, 2));
  if ((b[0] & 0xFE) == 0xFC) return false;                 // unique local fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false; // link-local fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false; // site-local fec0::/10
  if (b[0] == 0xFF) return false;                          // multicast
  return true;
}

} // namespace

bool isPublicAddress(const boost::asio::ip::address& address) {
  return address.is_v4() ? publicV4(address.to_v4().to_uint()) : publicV6(address.to_v6());
}

bool hostAddressLiteral(const std::string& host, boost::asio::ip::address& out) {
  if (host.empty() || host.find('\0') != std::string::npos) return false;
  in_addr v4;
  // inet_aton takes the short and numeric forms that the resolver takes.
  if (inet_aton(host.c_str(), &v4) != 0) {
    out = boost::asio::ip::address_v4(ntohl(v4.s_addr));
    return true;
  }
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  // A zone ("%eth0") names a link: the address before it decides.
  const size_t zone = bare.find('%');
  if (zone != std::string::npos) bare.resize(zone);
  in6_addr v6;
  if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return false;
  boost::asio::ip::address_v6::bytes_type bytes;
  for (unsigned i = 0; i < 16; ++i)
    bytes[i] = v6.s6_addr[i];
  out = boost::asio::ip::address_v6(bytes);
  return true;
}

bool hostMayBePublic(const std::string& host) {
  boost::asio::ip::address a;
  if (hostAddressLiteral(host, a)) return isPublicAddress(a);
  std::string name = host;
  while (!name.empty() && name.back() == '.')
    name.pop_back();
  static const char suffix[] = ".localhost";
  const size_t n = sizeof suffix - 1;
  if (strcasecmp(name.c_str(), "localhost") == 0) return false;
  return !(name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0);
}

} // namespace ASIO
