#include "ASIO/IOTransport.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

namespace ASIO {

IOTransport::IOTransport(boost::asio::io_context& ctx, const char* name_,
                         Protocols::IProtocol* upper)
    : IOStream(name_, upper), ioContext(ctx) {
  // Referring to itself from the first moment makes shared_from_this() work
  // at once. The deleter does nothing yet: if a derived constructor throws,
  // the new-expression frees the object and selfRef just lets go of it.
  selfRef.reset(this, SelfDeleter());
}

// Runs with selfRef still set only when the object is not being destroyed
// through its shared owners (a derived constructor threw): the member then
// goes without deleting anything.
IOTransport::~IOTransport() = default;

void IOTransport::SelfDeleter::operator()(IOTransport* p) const {
  if (owning) delete p;
}

void IOTransport::dropErrorAfterClose(const char* where, unsigned op, const Error& error) {
  VXLOG(Log::DBG, "%s[%p]::%s(op %u: %s) after close, not passed up - %s", name,
        static_cast<void*>(this), where, op, op2name(op), error.message().c_str());
}

const char* IOTransport::op2name(unsigned op) {
  return IOStream::op2name(op);
}

IOStream* IOTransport::llIOStream() {
  return lowerStream ? lowerStream->llIOStream() : this;
}

std::string IOTransport::localName() {
  return lowerStream ? lowerStream->localName() : std::string("LOST_IO_TRANSPORT");
}

std::string IOTransport::remoteName() {
  return lowerStream ? lowerStream->remoteName() : std::string("LOST_IO_TRANSPORT");
}

void IOTransport::setIOTimeOut(unsigned sec, unsigned ticks) {
  if (lowerStream)
    lowerStream->setIOTimeOut(sec, ticks);
  else
    VXLOG(Log::PNC, "%s::setIOTimeOut(%u, %u) - stream not defined for this transport", name, sec,
          ticks);
}

unsigned IOTransport::getIOTimeOutSec() {
  if (lowerStream) return lowerStream->getIOTimeOutSec();
  VXLOG(Log::PNC, "%s::getIOTimeOutSec() - stream not defined for this transport", name);
  return 0;
}

void IOTransport::setNoDelay(bool on) {
  if (lowerStream)
    lowerStream->setNoDelay(on);
  else
    VXLOG(Log::PNC, "%s::setNoDelay() - stream not defined for this transport", name);
}

void IOTransport::setSysSNDBuf(int bytes) {
  if (lowerStream)
    lowerStream->setSysSNDBuf(bytes);
  else
    VXLOG(Log::PNC, "%s::setSysSNDBuf(%i) - stream not defined for this transport", name, bytes);
}

int IOTransport::getSysSNDBuf() {
  if (lowerStream) return lowerStream->getSysSNDBuf();
  VXLOG(Log::PNC, "%s::getSysSNDBuf() - stream not defined for this transport", name);
  return 0;
}

void IOTransport::setSysRCVBuf(int bytes) {
  if (lowerStream)
    lowerStream->setSysRCVBuf(bytes);
  else
    VXLOG(Log::PNC, "%s::setSysRCVBuf(%i) - stream not defined for this transport", name, bytes);
}

int IOTransport::getSysRCVBuf() {
  if (lowerStream) return lowerStream->getSysRCVBuf();
  VXLOG(Log::PNC, "%s::getSysRCVBuf() - stream not defined for this transport", name);
  return 0;
}

bool IOTransport::isSendQueueEmpty() const {
  return lowerStream ? lowerStream->isSendQueueEmpty() : false;
}

unsigned IOTransport::buffersInSendQueue() const {
  return lowerStream ? lowerStream->buffersInSendQueue() : 0;
}

unsigned IOTransport::bytesInSendQueue() const {
  return lowerStream ? lowerStream->bytesInSendQueue() : 0;
}

void IOTransport::returnData(const void* data, unsigned size) {
  Exception::panic("IOTransport::returnData(%p, %u) - not supported", data, size);
}

void IOTransport::onErrorInProtocol(unsigned op, const Error& error) {
  if (lowerStream)
    lowerStream->onErrorInProtocol(op, error);
  else if (isClosed())
    dropErrorAfterClose("onErrorInProtocol", op, error);
  else
    IOStream::onErrorInProtocol(op, error);
}

void IOTransport::onIOError(unsigned op, const Error& error) {
  if (lowerStream)
    lowerStream->onIOError(op, error);
  else if (isClosed())
    dropErrorAfterClose("onIOError", op, error);
  else
    IOStream::onIOError(op, error);
}

void IOTransport::close() {
  if (lowerStream) {
    // The lower stream's close reaches us through onClose, which may drop
    // lowerStream: keep it for the call.
    boost::shared_ptr<IOStream> lower = lowerStream;
    lower->close();
  } else
    IOStream::close();
}

boost::asio::io_context& IOTransport::ioService() {
  return ioContext;
}

IOStream* IOTransport::getHLIOStream(IOStream*) {
  return hlIOStream();
}

void IOTransport::onConnected(IOStream* lower) {
  Protocols::IProtocol::onConnected(lower);
  lowerStream = lower->selfPtr();
}

bool IOTransport::onIOIdle(int readTicksLeft, int writeTicksLeft) {
  unsigned s = state.load();
  if (s == Connected || s == Flushing) return iosOnIOIdle(readTicksLeft, writeTicksLeft);
  return Protocols::IProtocol::onIOIdle(readTicksLeft, writeTicksLeft);
}

// A layer that is flushing closes here: the queue it waits for is the one
// below it, and this is where that queue reports it has drained.
void IOTransport::onAllBuffersWriten(IOStream*) {
  const unsigned s = state.load();
  if (s == Connected || s == Flushing) iosOnAllBuffersWriten();
}

void IOTransport::onError(IOStream* lower, unsigned op, const Error& error) {
  // The upper protocol's onClose was its last call; the lower stream closes
  // itself after reporting.
  if (isClosed())
    dropErrorAfterClose("onError", op, error);
  else if (protocol)
    protocol->onError(this, op, error);
  else
    Protocols::IProtocol::onError(lower, op, error);
}

void IOTransport::onClose(IOStream* lower) {
  // Whatever the upper protocol does in its onClose, this transport and the
  // stream below stay alive until the call is over.
  boost::shared_ptr<IOStream> keepSelf = selfPtr();
  if (!lowerStream && lower) lowerStream = lower->selfPtr();
  boost::shared_ptr<IOStream> keepLower = lowerStream;
  Protocols::IProtocol::onStreamDetached(lower);
  IOStream::close();
  lowerStream.reset();
}

void IOTransport::destroyProtocol(IOStream*) {
  lowerStream.reset();
  // From here on the last shared owner deletes the transport, whoever it is.
  if (SelfDeleter* d = boost::get_deleter<SelfDeleter>(selfRef)) d->owning = true;
  // May destroy the transport: nothing may touch it afterwards.
  boost::shared_ptr<IOTransport> last;
  last.swap(selfRef);
}

} // namespace ASIO
