// The media UDP socket hands each datagram over with the time the kernel
// received it: a receiving thread held up (a loaded machine) reads packets
// late, in a burst, and what measures the path (the receive estimate) must
// see when they came, not when they were read. Also: every waiting datagram
// is read, in order, with its sender; one longer than the buffer is dropped,
// not passed on cut short.

#include "MTE/AUDPSocket.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

int64_t steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class ProbeSocket : public kvx::MTE::AUDPSocket {
public:
  using AUDPSocket::AUDPSocket;
  void start() { armReceive(true); }
  struct Got {
    std::string bytes;
    int64_t arrivalUs, readUs;
    unsigned short fromPort;
  };
  std::vector<Got> got; // the test's thread runs the loop

protected:
  void onReceived(const void* data, unsigned length, const boost::asio::ip::udp::endpoint* sender,
                  int64_t arrivalUs) override {
    got.push_back({std::string(static_cast<const char*>(data), length), arrivalUs, steadyUs(),
                   sender ? sender->port() : static_cast<unsigned short>(0)});
  }
};

class UDPArrival : public ::testing::Test {
protected:
  void SetUp() override {
    socket = RefObj::Ptr<ProbeSocket>(new ProbeSocket(io), RefCounting::Adopt);
    ASSERT_TRUE(socket->bind(false));
    socket->start();
    sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(sender, reinterpret_cast<sockaddr*>(&self), sizeof self));
    socklen_t len = sizeof self;
    ASSERT_EQ(0, ::getsockname(sender, reinterpret_cast<sockaddr*>(&self), &len));
    senderPort = ntohs(self.sin_port);
  }
  void TearDown() override {
    if (sender >= 0) ::close(sender);
    if (socket) socket->close();
    io.run_for(10ms);
  }
  // When a send began and when its call returned: the kernel takes a
  // loopback datagram's arrival inside the call, and a loaded machine may
  // hold the sending thread up anywhere in between.
  struct Sent {
    int64_t beginUs, endUs;
  };
  // Sends `bytes` to the socket.
  Sent send(const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<unsigned short>(socket->localPort()));
    Sent at{steadyUs(), 0};
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
              ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to));
    at.endUs = steadyUs();
    return at;
  }
  // Runs the loop until `n` datagrams were handed over (10 s at most).
  bool readUntil(size_t n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (socket->got.size() < n && std::chrono::steady_clock::now() < end)
      io.run_for(20ms);
    return socket->got.size() >= n;
  }

  boost::asio::io_context io;
  RefObj::Ptr<ProbeSocket> socket;
  int sender = -1;
  unsigned short senderPort = 0;
};

// The loop does not run while the datagrams come, 60 ms apart (a thread
// held up for 300 ms): each is read afterwards, and each carries its own
// arrival, within a few milliseconds of its send, not the read's time.
TEST_F(UDPArrival, EachDatagramCarriesWhenItCameNotWhenItWasRead) {
  std::vector<Sent> sent;
  for (const char* text : {"one", "two", "three"}) {
    sent.push_back(send(text));
    std::this_thread::sleep_for(60ms); // the packets' spacing on the path
  }
  std::this_thread::sleep_for(180ms); // the receiving thread held up
  ASSERT_TRUE(readUntil(3));
  ASSERT_EQ(3u, socket->got.size());
  const char* texts[] = {"one", "two", "three"};
  for (size_t i = 0; i < 3; ++i) {
    const ProbeSocket::Got& g = socket->got[i];
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(texts[i], g.bytes);
    EXPECT_EQ(senderPort, g.fromPort);
    ASSERT_GE(g.arrivalUs, 0) << "no kernel receive time";
    EXPECT_GE(g.arrivalUs, sent[i].beginUs - 2000);
    EXPECT_LE(g.arrivalUs, sent[i].endUs + 5000)
        << "read " << (g.readUs - sent[i].endUs) << " us after";
    EXPECT_GE(g.readUs - g.arrivalUs, 150000);
  }
}

// A datagram longer than the buffer would be handed over cut short: it is
// dropped, and the one after it comes whole.
TEST_F(UDPArrival, ADatagramLongerThanTheBufferIsDropped) {
  send(std::string(kvx::MTE::AUDPSocket::ReceiveBufferSize + 100, 'x'));
  send("after");
  ASSERT_TRUE(readUntil(1));
  io.run_for(50ms);
  ASSERT_EQ(1u, socket->got.size());
  EXPECT_EQ("after", socket->got[0].bytes);
}

// More datagrams than one turn reads: all of them come, in order.
TEST_F(UDPArrival, AFloodIsReadWholeAcrossTurns) {
  const int n = kvx::MTE::AUDPSocket::ReadsPerTurn * 3 + 5;
  for (int i = 0; i < n; ++i)
    send(std::to_string(i));
  ASSERT_TRUE(readUntil(static_cast<size_t>(n)));
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(std::to_string(i), socket->got[static_cast<size_t>(i)].bytes);
}

} // namespace
