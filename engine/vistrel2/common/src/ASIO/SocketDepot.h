#pragma once

// Takes the heavy system calls of short-lived connections off the event
// loop, onto a thread of its own.
//
// Closing: closing a TCP socket does the connection's tear-down (the FIN,
// the peer's answer, freeing the socket; on loopback the peer's half of it
// as well) in the time of whoever closes it: on an event loop that runs one
// short connection per request, a large share of its time. A socket handed
// over here is closed shortly after on the depot's thread instead. The
// caller gives the descriptor up: it must no longer be registered with any
// reactor and is never touched again. Its number cannot be reused before
// the depot has closed it.
//
// Opening: while sockets of a family are being asked for, the depot keeps a
// stock of fresh ones (TCP, non-blocking, close-on-exec), so that a
// connection need not create its socket on the loop. Close-on-exec matters
// most here: the stock is opened ahead of use, so a program started
// meanwhile would inherit sockets that later carry connections.
//
// While there is work the thread looks for it every PollIntervalMs instead
// of being woken for each socket (a wake-up costs the caller about as much
// as the close itself); after IdlePolls idle looks it closes its stock and
// sleeps until the next socket handed over or asked for wakes it.

namespace ASIO {

class SocketDepot {
public:
  static constexpr unsigned PollIntervalMs = 1;
  static constexpr unsigned IdlePolls = 50;
  // Fresh sockets kept per family while they are asked for.
  static constexpr unsigned StockSize = 32;

  // Takes fd over and closes it soon (at once on this thread when the
  // depot's thread cannot run). A negative fd is ignored.
  static void close(int fd);
  // A fresh TCP socket of the family (AF_INET or AF_INET6), non-blocking and
  // not connected, now owned by the caller; -1 when none is in stock (the
  // caller opens its own: the stock is filled from now on).
  static int takeNew(int family);
  // Returns once every descriptor handed over before the call is closed.
  static void flush();
  // Descriptors handed over so far.
  static unsigned long handedOver();
  // Fresh sockets in stock now (all families).
  static unsigned stocked();
};

} // namespace ASIO
