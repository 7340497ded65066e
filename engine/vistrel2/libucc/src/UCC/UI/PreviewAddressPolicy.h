#pragma once

// Where link previews may be fetched from. The link comes from a chat
// message, and the preview (the page's title and description) goes to every
// member of the chat: a fetch of this machine or its network would publish
// what only the sender's machine can read. Only public addresses are
// allowed, checked on the address of every connection attempt of the load,
// redirects included (ASIO/AddressPolicy.h).

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace UCC {
namespace UI {

class PreviewAddressPolicy {
public:
  static bool allows(const boost::asio::ip::tcp::endpoint& endpoint);

  // Test servers on this machine, each named by address and port: a test
  // that serves previews from 127.0.0.1 names its server here. The program
  // never calls these.
  static void allowTestServer(const std::string& address, unsigned port);
  static void forgetTestServers();
};

} // namespace UI
} // namespace UCC
