#pragma once

// Whether a host name of a URL can only mean this machine. The HTTP loader
// lets `verifyHost` switch the TLS checks off for such hosts alone (local
// test servers); any other name keeps them on.

#include <string>

namespace ASIO {

// True for "localhost" (any case), an IPv4 literal in 127.0.0.0/8 written as
// four decimal parts, and the IPv6 loopback literal (with or without
// brackets). A DNS name that merely starts like one ("127.x.example") is not:
// it may resolve anywhere.
bool isLoopbackHostName(const std::string& host);

} // namespace ASIO
