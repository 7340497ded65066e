/*
 * Supplies the default behaviour of a protocol bound to a stream. The stream pointer is set on
 * connect and cleared on detach; a failure found in between goes through raiseError to the stream,
 * which reports back to onError. An installed hook is asked there first, and the error is logged
 * if it declines.
 */
#include "Protocols/IProtocol.h"

#include "ASIO/Error.h"
#include "ASIO/IOStream.h"
#include "Log/Log.h"
#include "Utils/strutils.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdarg>
#include <cstdio>

namespace Protocols {

IProtocol::ErrorHook::~ErrorHook() = default;

IProtocol::IProtocol() : stream(nullptr), errorHook(nullptr) {}

IProtocol::~IProtocol() {
  if (errorHook) errorHook->releaseHook();
}

const char* IProtocol::op2name(unsigned) {
  return nullptr;
}

ASIO::IOStream* IProtocol::getHLIOStream(ASIO::IOStream* s) {
  return s;
}

bool IProtocol::onIOIdle(int, int) {
  return false;
}

void IProtocol::onConnected(ASIO::IOStream* s) {
  stream = s;
}

void IProtocol::onAllBuffersWriten(ASIO::IOStream*) {}

void IProtocol::raiseError(unsigned op, const ASIO::Error& error) {
  if (!stream) {
    VXLOG(Log::PNC, "IProtocol[%p]::raiseError(%u, %s) - no stream", static_cast<void*>(this), op,
          error.message().c_str());
    return;
  }
  stream->onErrorInProtocol(op, error);
}

void IProtocol::onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) {
  if (errorHook && errorHook->handleError(s, op, error)) return;
  if (!Log::Logger::isEnabled(Log::FLT)) return;
  char who[128];
  if (s) {
    snprintf(who, sizeof(who), "%s[%p]", s->name, static_cast<void*>(s));
    error.writeToLog(who, s->op2name(op));
  } else {
    snprintf(who, sizeof(who), "IProtocol[%p]", static_cast<void*>(this));
    error.writeToLog(who, "UNKNOWN");
  }
}

// The stream pointer survives a close; onStreamDetached is what clears it.
void IProtocol::onClose(ASIO::IOStream*) {}

void IProtocol::onStreamDetached(ASIO::IOStream*) {
  stream = nullptr;
}

void IProtocol::destroyProtocol(ASIO::IOStream*) {
  delete this;
}

void IProtocol::onAppStop(ASIO::IOStream* s) {
  if (s) s->postClose(true);
}

// The handler captures a bare this, so the object must stay alive until it runs. Overrides of
// destroyProtocol must accept the null stream passed here.
void IProtocol::postDestroyProtocol(boost::asio::io_context& ctx) {
  boost::asio::post(ctx, [this] { destroyProtocol(nullptr); });
}

void IProtocol::raiseReadError(const char* format, ...) {
  std::string text;
  va_list ap;
  va_start(ap, format);
  Utils::_strcatf(text, format, ap);
  va_end(ap);
  raiseError(ASIO::IOStream::OpRead, ASIO::Error(text, -1));
}

void IProtocol::setErrorHook(ErrorHook* hook) {
  // Installing the same hook again must not release it, or the pointer kept would be to a released
  // hook. Null removes the current one.
  if (errorHook && errorHook != hook) errorHook->releaseHook();
  errorHook = hook;
}

} // namespace Protocols
