#pragma once

// The boost.asio objects behind Connection, for the library's own sources
// only: it pulls in the socket headers, which the public headers avoid.

#include "ASIO/Connection.h"

#include <boost/asio/ip/tcp.hpp>

#include <sys/uio.h>

#include <cstddef>
#include <vector>

namespace ASIO {

struct Connection::Socket {
  explicit Socket(boost::asio::io_context& ctx) : socket(ctx) {}
  boost::asio::ip::tcp::socket socket;
  // The gather list of the write in flight; entries before `next` are
  // written, and `next` itself may be in part.
  std::vector<iovec> gather;
  std::size_t next = 0;
};

} // namespace ASIO
