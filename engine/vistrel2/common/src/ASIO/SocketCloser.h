#pragma once

// Closes sockets on a thread of its own. Closing a TCP socket does the
// connection's tear-down (the FIN, the peer's answer, freeing the socket;
// on loopback the peer's half of it as well) in the time of whoever closes
// it: on an event loop that runs one short connection per request, a large
// share of its time. A socket handed over here is closed shortly after on
// the closer's thread instead.
//
// The caller gives the descriptor up: it must no longer be registered with
// any reactor and is never touched again. Its number cannot be reused
// before the closer has closed it.
//
// While descriptors keep coming the closer looks for them every
// PollIntervalMs instead of being woken for each one (a wake-up costs the
// giver about as much as the close itself); after IdlePolls empty looks it
// sleeps until the next descriptor wakes it.

namespace ASIO {

class SocketCloser {
public:
  static constexpr unsigned PollIntervalMs = 1;
  static constexpr unsigned IdlePolls = 50;

  // Takes fd over and closes it soon (at once on this thread when the
  // closer's thread cannot run). A negative fd is ignored.
  static void close(int fd);
  // Returns once every descriptor handed over before the call is closed.
  static void flush();
  // Descriptors handed over so far.
  static unsigned long handedOver();
};

} // namespace ASIO
