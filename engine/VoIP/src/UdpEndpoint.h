#pragma once

// The UDP endpoint type of media addresses (IPv4 or IPv6 with scope id).

#include <boost/asio/ip/udp.hpp>

namespace kvx {

using UdpEndpoint = boost::asio::ip::udp::endpoint;

} // namespace kvx
