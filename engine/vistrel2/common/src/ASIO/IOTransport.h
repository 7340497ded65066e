#pragma once

// A stream layered on another stream. To the protocol above it is an
// ordinary IOStream; to the stream below it is the attached protocol. It
// passes the lower stream's events upwards, forwards what only the socket can
// answer downwards, and keeps itself alive (selfRef) until the lower stream
// lets go of it (destroyProtocol). Concrete layers implement the data path:
// requestData, sendBuffer and onDataReceived, and call iosOnConnected() when
// their own stream is up.
//
// The transport keeps itself alive from its constructor on: never wrap it in
// a new boost::shared_ptr; take references with selfPtr(). The self reference
// only becomes the owner when destroyProtocol hands it over, so a derived
// constructor that throws unwinds the object once, through the
// new-expression, and nothing deletes it a second time.
//
// onClose is the last call the upper protocol gets: errors that arrive once
// the transport is closed (a connect that fails after the upper protocol
// closed the transport) are logged, not passed up.
//
// A stack is built from the top down: the upper protocol first, each
// transport with the layer above as its upper protocol, finally the client
// connection with the lowest transport as its protocol.

#include "ASIO/IOStream.h"
#include "Protocols/IProtocol.h"

#include <boost/shared_ptr.hpp>

namespace ASIO {

class IOTransport : public IOStream, public virtual Protocols::IProtocol {
public:
  IOTransport(boost::asio::io_context& ctx, const char* name, Protocols::IProtocol* upper);
  ~IOTransport() override;

  // Shared by the stream and the protocol parts: "READ", "WRITE", the upper
  // protocol's names, else "UNKNOWN".
  const char* op2name(unsigned op) override;

  // Stream part.
  IOStream* llIOStream() override;
  std::string localName() override;
  std::string remoteName() override;
  void setIOTimeOut(unsigned sec, unsigned ticks) override;
  unsigned getIOTimeOutSec() override;
  void setNoDelay(bool on) override;
  void setSysSNDBuf(int bytes) override;
  int getSysSNDBuf() override;
  void setSysRCVBuf(int bytes) override;
  int getSysRCVBuf() override;
  bool isSendQueueEmpty() const override;
  unsigned buffersInSendQueue() const override;
  unsigned bytesInSendQueue() const override;
  // Refused here (raises); a transport that accepts pushed-back input overrides it.
  void returnData(const void* data, unsigned size) override;
  void onErrorInProtocol(unsigned op, const Error& error) override;
  void onIOError(unsigned op, const Error& error) override;
  // Passed down: the close comes back up through onClose of every layer.
  void close() override;
  boost::asio::io_context& ioService() override;

  // Protocol part (called by the lower stream).
  IOStream* getHLIOStream(IOStream* lower) override;
  void onConnected(IOStream* lower) override;
  bool onIOIdle(int readTicksLeft, int writeTicksLeft) override;
  void onAllBuffersWriten(IOStream* lower) override;
  void onError(IOStream* lower, unsigned op, const Error& error) override;
  void onClose(IOStream* lower) override;
  void destroyProtocol(IOStream* lower) override;

  const boost::shared_ptr<IOStream>& getLowerStream() const { return lowerStream; }

protected:
  boost::asio::io_context& ioContext;
  // The stream below; set when it reports onConnected (or onClose).
  boost::shared_ptr<IOStream> lowerStream;
  // The transport's own reference to itself, dropped by destroyProtocol.
  boost::shared_ptr<IOTransport> selfRef;

private:
  // Deletes the transport only once `owning` is set (by destroyProtocol):
  // until then the object's lifetime is its construction's, so an exception
  // out of a derived constructor cannot free it twice.
  struct SelfDeleter {
    bool owning = false;
    void operator()(IOTransport* p) const;
  };
  // An error that reaches a closed transport: logged and dropped.
  void dropErrorAfterClose(const char* where, unsigned op, const Error& error);
};

} // namespace ASIO
