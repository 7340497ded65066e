#include "ASIO/LoopbackHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>

namespace ASIO {

bool isLoopbackHostName(const std::string& host) {
  if (host.find('\0') != std::string::npos) return false;
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr v4;
  // inet_pton takes only the full dotted-decimal form, unlike inet_aton.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  in6_addr v6;
  return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 &&
         memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

} // namespace ASIO
