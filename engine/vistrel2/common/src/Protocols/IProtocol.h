#pragma once

// The protocol attached to an I/O stream. The stream turns transport events
// into calls of its protocol; the protocol decides where the next received
// bytes go, cuts them into messages and sends through the stream. All calls
// arrive on the stream's event-loop thread.

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace ASIO {
class IOStream;
class Error;
} // namespace ASIO

namespace Protocols {

class IProtocol {
public:
  // Optional object consulted by onError() before the default logging.
  class ErrorHook {
  public:
    // True when the hook took care of the error.
    virtual bool handleError(ASIO::IOStream* stream, unsigned op, const ASIO::Error& error) = 0;
    virtual void releaseHook() = 0;

  protected:
    virtual ~ErrorHook();
  };

  IProtocol();
  virtual ~IProtocol();
  IProtocol(const IProtocol&) = delete;
  IProtocol& operator=(const IProtocol&) = delete;

  // Names of the protocol's own operation codes; null when it has none.
  virtual const char* op2name(unsigned op);
  // The highest stream of a chain of layers (the stream itself by default).
  virtual ASIO::IOStream* getHLIOStream(ASIO::IOStream* stream);
  // An idle tick of the stream's time-out; true keeps the stream alive.
  virtual bool onIOIdle(int readTicksLeft, int writeTicksLeft);
  // Stores the stream; subclasses then set its read mode and request data.
  virtual void onConnected(ASIO::IOStream* stream);
  // The bytes of the last request arrived: write the next request into data
  // and size and return true, or return false to read nothing now.
  virtual bool onDataReceived(ASIO::IOStream* stream, void*& data, unsigned long& size) = 0;
  virtual void onAllBuffersWriten(ASIO::IOStream* stream);
  // Reports a failure found by the protocol: the stream tells onError() and closes.
  virtual void raiseError(unsigned op, const ASIO::Error& error);
  virtual void onError(ASIO::IOStream* stream, unsigned op, const ASIO::Error& error);
  // The stream closed (once).
  virtual void onClose(ASIO::IOStream* stream);
  virtual void onStreamDetached(ASIO::IOStream* stream);
  // The stream no longer needs the protocol; deletes it by default.
  virtual void destroyProtocol(ASIO::IOStream* stream);
  // The application stops: posts the stream's close.
  virtual void onAppStop(ASIO::IOStream* stream);

  // Deletes the protocol later, on the given event loop.
  void postDestroyProtocol(boost::asio::io_context& ctx);
  // raiseError(OpRead, Error(formatted text, -1)).
  void raiseReadError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Takes ownership of the hook (releasing a previous one).
  void setErrorHook(ErrorHook* hook);

  ASIO::IOStream* getStream() const { return stream; }

  // The stream the protocol is attached to (not owned).
  ASIO::IOStream* stream;
  ErrorHook* errorHook;
};

} // namespace Protocols
