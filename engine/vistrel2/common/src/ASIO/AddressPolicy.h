#pragma once

// Which addresses a connection made on behalf of outside input may reach.
// A fetch of an address that a stranger chose (a link in a chat message)
// must not read this machine or its own network: loopback, link-local,
// private (RFC 1918, RFC 4193, the shared 100.64.0.0/10), multicast,
// broadcast, reserved and unspecified addresses are not public. An IPv6
// form that carries an IPv4 address (mapped, compatible, NAT64, 6to4) is
// judged by that address.
//
// The check belongs on the address of each connection attempt, right before
// it is made (ClientConnection::setEndpointCheck): a name checked first and
// resolved again to connect could say something else the second time.

#include <functional>
#include <string>

namespace boost {
namespace asio {
namespace ip {
class address;
class tcp;
template <typename InternetProtocol> class basic_endpoint;
} // namespace ip
} // namespace asio
} // namespace boost

namespace ASIO {

// Says whether a connection attempt to the endpoint may be made.
typedef std::function<bool(const boost::asio::ip::basic_endpoint<boost::asio::ip::tcp>&)>
    EndpointCheck;

bool isPublicAddress(const boost::asio::ip::address& address);

// The address a host name of a URL means by itself, in every form the
// system's resolver takes for a number ("127.1", "2130706433", "0x7f.1",
// IPv6 with or without brackets); false for a name that needs a look-up.
bool hostAddressLiteral(const std::string& host, boost::asio::ip::address& out);

// For a host that someone else resolves (a proxy): false for an address
// literal that is not public and for the names of this machine
// ("localhost", "*.localhost"); true for any other name, which this program
// cannot check.
bool hostMayBePublic(const std::string& host);

} // namespace ASIO
