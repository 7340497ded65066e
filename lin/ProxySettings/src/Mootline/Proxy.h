#pragma once

// The proxy the environment names, and the rules that decide whether a
// connection goes through a proxy at all.

#include <string>

namespace os {

// The value of http_proxy, or empty when it is not set (HTTP_PROXY is not
// read).
std::string getProxyURL();

// A proxy URL reduced to "host:port": the scheme, any user information and
// any path are dropped (credentials have no place in an address that is
// logged and handed around); a missing port is 80 (443 for an https URL).
// Empty for an empty or unusable text.
std::string proxyHostPort(const std::string& url);

// True when a connection to `host` must not use a proxy: loopback names and
// addresses, and hosts that no_proxy (or NO_PROXY when that is unset) names
// ("*" for all, a name for itself and its sub-domains, a leading "." alike,
// an optional ":port" ignored; any case).
bool bypassProxy(const std::string& host);

// The proxy for a connection to `host`: `proxy` unless the host bypasses
// proxies, then empty.
std::string proxyFor(const std::string& proxy, const std::string& host);

} // namespace os
