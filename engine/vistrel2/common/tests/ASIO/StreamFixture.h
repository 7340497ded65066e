#pragma once

// A client connection of the SDK talking to a blocking peer of the test.

#include "ASIO/ClientConnection.h"
#include "TestSupport.h"

#include <boost/shared_ptr.hpp>

namespace AsioTest {

class StreamTest : public LoopTest {
protected:
  void TearDown() override {
    closeOnLoop(conn);
    LoopTest::TearDown();
  }

  // Creates the connection and its protocol; the test may set hooks before
  // connecting.
  void create(unsigned readSize = 4096) {
    proto = new ScriptProtocol(ev, readSize);
    conn.reset(new ASIO::ClientConnection(ctx(), proto, "TestConn"));
  }

  // Connects to the listener and accepts the peer side.
  void connectPeer() {
    onLoop(loop, [this] {
      conn->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
      return 0;
    });
    peer = listener.accept();
    ASSERT_TRUE(peer.valid());
  }

  void createAndConnect(unsigned readSize = 4096) {
    create(readSize);
    connectPeer();
    ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  }

  ASIO::IOStream::State stateOnLoop() {
    return onLoop(loop, [this] { return conn->getState(); });
  }

  std::shared_ptr<Events> ev = std::make_shared<Events>();
  ScriptProtocol* proto = nullptr;
  boost::shared_ptr<ASIO::ClientConnection> conn;
  PeerListener listener;
  PeerSocket peer;
};

} // namespace AsioTest
