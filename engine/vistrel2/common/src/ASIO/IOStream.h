#pragma once

// The asynchronous byte stream under every network conversation. A stream
// carries exactly one protocol; its state machine decides which events reach
// the protocol, the protocol decides what to read and what to send.
//
// Ownership: a stream is always owned by a boost::shared_ptr. Every pending
// operation and posted call holds a strong reference taken from the weak
// self-reference, so the stream lives until its last completion has run; a
// completion that finds the stream in another state does nothing. The stream
// owns its protocol (destroyProtocol in the destructor) and every buffer
// handed to sendBuffer. Everything runs on the stream's event-loop thread,
// except postClose(), which may be called from anywhere.

#include "ASIO/Error.h"
#include "Utils/Buffer.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace Protocols {
class IProtocol;
}

namespace ASIO {

class IOStream : public boost::enable_shared_from_this<IOStream> {
public:
  enum State : unsigned {
    Idle = 0,       // created, not connected
    Connecting = 1, // a client connection is resolving or connecting
    Connected = 2,  // data flows both ways
    Flushing = 3,   // closing once the send queue has drained
    Closing = 4,    // a close has been posted
    Closed = 5,     // final
  };
  enum ReadMode : unsigned {
    ReadSome = 1, // a request completes with whatever arrived
    ReadAll = 2,  // a request completes when exactly its size has arrived
  };
  enum Operation : unsigned { OpRead = 1, OpWrite = 2, OpResolve = 3, OpConnect = 4 };

  IOStream(const char* name, Protocols::IProtocol* protocol);

  // Events: filter by state, then call the protocol.
  virtual void iosOnConnected();
  virtual bool iosOnDataReceived(void*& data, unsigned long& len);
  virtual void iosOnAllBuffersWriten();
  virtual bool iosOnIOIdle(int readTicksLeft, int writeTicksLeft);
  virtual void iosOnClose();

  virtual ~IOStream();

  virtual const char* op2name(unsigned op);
  // The lowest / highest stream of a chain of layers.
  virtual IOStream* llIOStream();
  virtual IOStream* hlIOStream();
  virtual std::string localName() = 0;
  virtual std::string remoteName() = 0;
  // Idle time-out of sec seconds, supervised in `ticks` ticks; 0 switches it off.
  virtual void setIOTimeOut(unsigned sec, unsigned ticks) = 0;
  virtual unsigned getIOTimeOutSec() = 0;
  virtual void setNoDelay(bool on) = 0;
  virtual void setSysSNDBuf(int bytes) = 0;
  virtual int getSysSNDBuf() = 0;
  virtual void setSysRCVBuf(int bytes) = 0;
  virtual int getSysRCVBuf() = 0;
  virtual bool isSendQueueEmpty() const = 0;
  virtual unsigned buffersInSendQueue() const = 0;
  virtual unsigned bytesInSendQueue() const = 0;
  // Asks for the next input; it arrives through iosOnDataReceived, never
  // inside this call.
  virtual void requestData(void* data, unsigned size) = 0;
  // Pushes bytes back in front of the input.
  virtual void returnData(const void* data, unsigned size);
  // Takes ownership of the buffer in every case (queued, or destroyed at once).
  virtual void sendBuffer(Utils::IBuffer* buffer) = 0;
  // Starts the write of what is queued now rather than once the current
  // handler is done, for a sender whose packet nothing else will join (one
  // request out of a posted call): the packet leaves one loop turn earlier.
  // Buffers queued after it wait for that write, as during any write. A
  // stream that writes through another layer does nothing here.
  virtual void sendQueuedNow();
  // A new buffer of `size` bytes (contents undefined) to fill and send.
  virtual Utils::IMutableBuffer* newPrivateOutBuffer(unsigned size, unsigned flags);
  // Sends a copy of the bytes.
  virtual void sendRaw(const void* data, unsigned size, unsigned flags);
  // A failure found by the protocol / by the transport: tell the protocol once, then close.
  virtual void onErrorInProtocol(unsigned op, const Error& error);
  virtual void onIOError(unsigned op, const Error& error);
  // Closes now; the protocol's onClose runs once.
  virtual void close();
  virtual boost::asio::io_context& ioService() = 0;

  // Closes once the send queue has drained. Asked for before the stream is
  // connected, the close is kept and done right after the connection is
  // established (queued data is written first).
  void flushAndClose();
  void flushAndPostClose();
  // Any thread: marks the stream Closing (when asked) and posts close().
  void postClose(bool markClosing);
  // Serves pushed-back bytes: copies up to size of them to dst.
  unsigned requestReturnedData(void* dst, unsigned size);

  State getState() const { return static_cast<State>(state.load()); }
  bool isClosed() const { return state.load() == Closed; }
  Protocols::IProtocol* getProtocol() const { return protocol; }
  // A strong reference to this stream (empty while it is being destroyed).
  boost::shared_ptr<IOStream> selfPtr() { return weak_from_this().lock(); }

  static std::atomic<uint64_t> s_idCounter;

  // Serial number, shown in log lines.
  const uint64_t id;
  // Name for log lines; not copied.
  const char* const name;
  // The attached protocol, owned; may be null.
  Protocols::IProtocol* protocol;
  // ReadSome or ReadAll; set by the protocol before it requests data.
  unsigned readMode;
  // One of State; written on the loop thread (and by postClose from anywhere).
  std::atomic<unsigned> state;
  // Pushed-back bytes and how many of them were handed out.
  Utils::Buffer* returned;
  unsigned returnedPos;
  // Largest number of queued bytes while connected; 0 = no limit.
  unsigned sendQueueLimit;
  // Unconsumed input parked here by a buffered protocol detached from the stream.
  Utils::Buffer handover;

protected:
  // Moves from Idle/Connecting to Connected; false when in another state.
  bool setConnectedState();
  void reportError(unsigned op, const Error& error, bool inProtocol);

  // A flushAndClose (or flushAndPostClose) asked for before the connection
  // was established.
  enum PendingClose : unsigned char { NoPendingClose, PendingFlushClose, PendingFlushPostClose };
  PendingClose m_pendingClose;
};

} // namespace ASIO
