#include "Mootline/Proxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>

namespace os {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The host without surrounding brackets (IPv6) and without a trailing dot.
std::string bareHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.')
    host.pop_back();
  return lower(host);
}

bool isLoopback(const std::string& host) {
  if (host == "localhost" ||
      (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0))
    return true;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4-mapped loopback address reaches the same listener.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// One no_proxy entry without its port and leading dots, lower case.
std::string bareEntry(std::string entry) {
  size_t b = entry.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = entry.find_last_not_of(" \t");
  entry = entry.substr(b, e - b + 1);
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close != std::string::npos) entry = entry.substr(1, close - 1);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    entry = entry.substr(0, entry.find(':'));
  }
  while (!entry.empty() && entry.front() == '.')
    entry.erase(entry.begin());
  return bareHost(entry);
}

bool namedByNoProxy(const std::string& host) {
  const char* list = std::getenv("no_proxy");
  if (!list) list = std::getenv("NO_PROXY");
  if (!list) return false;
  const std::string text(list);
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string entry = bareEntry(text.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (host == entry) return true;
    if (host.size() > entry.size() &&
        host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

} // namespace

std::string getProxyURL() {
  const char* value = std::getenv("http_proxy");
  return value ? std::string(value) : std::string();
}

std::string proxyHostPort(const std::string& url) {
  std::string rest = url;
  size_t b = rest.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  rest = rest.substr(b, rest.find_last_not_of(" \t") - b + 1);
  std::string defaultPort = "80";
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    if (lower(rest.substr(0, scheme)) == "https") defaultPort = "443";
    rest = rest.substr(scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  std::string host, port;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return std::string();
    host = rest.substr(0, close + 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::string();
      port = rest.substr(close + 2);
    }
  } else {
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return std::string();
  if (port.empty()) port = defaultPort;
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return std::string();
  const long number = std::strtol(port.c_str(), nullptr, 10);
  if (number < 1 || number > 65535) return std::string();
  return host + ":" + std::to_string(number);
}

bool bypassProxy(const std::string& rawHost) {
  const std::string host = bareHost(rawHost);
  if (host.empty()) return false;
  return isLoopback(host) || namedByNoProxy(host);
}

std::string proxyFor(const std::string& proxy, const std::string& host) {
  return bypassProxy(host) ? std::string() : proxy;
}

} // namespace os
