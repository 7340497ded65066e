#pragma once

// The boost.asio objects behind Connection, for the library's own sources
// only: it pulls in the socket headers, which the public headers avoid.

#include "ASIO/Connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <vector>

namespace ASIO {

// A view of a gather list: the write keeps a copy of its buffer sequence, and
// copying this costs nothing, unlike copying the vector.
struct GatherView {
  typedef boost::asio::const_buffer value_type;
  typedef std::vector<boost::asio::const_buffer>::const_iterator const_iterator;
  explicit GatherView(const std::vector<boost::asio::const_buffer>& v) : list(&v) {}
  const_iterator begin() const { return list->begin(); }
  const_iterator end() const { return list->end(); }
  const std::vector<boost::asio::const_buffer>* list;
};

struct Connection::Socket {
  explicit Socket(boost::asio::io_context& ctx) : socket(ctx) {}
  boost::asio::ip::tcp::socket socket;
  // The gather list handed to the write in flight.
  std::vector<boost::asio::const_buffer> gather;
};

} // namespace ASIO
