// The plug-ins' send helpers; kept apart so that the plug-in list does not
// depend on the stream classes.

#include "Protocols/AppDebugPlugin.h"

#include "ASIO/IOStream.h"
#include "Utils/Buffer.h"
#include "Utils/strutils.h"

#include <cstdarg>
#include <cstring>
#include <utility>

namespace Protocols {

void AppDebugRegistry::IPlugin::sendText(ASIO::IOStream* stream, const char* text) {
  stream->sendRaw(text, static_cast<unsigned>(std::strlen(text)), 0);
}

void AppDebugRegistry::IPlugin::sendText(ASIO::IOStream* stream, const std::string& text) {
  stream->sendBuffer(new Utils::StrBuffer(text));
}

void AppDebugRegistry::IPlugin::sendString(ASIO::IOStream* stream, std::string& text) {
  if (text.empty()) return;
  Utils::StrBuffer* b = new Utils::StrBuffer(std::move(text));
  text.clear(); // a moved-from string is valid but unspecified
  stream->sendBuffer(b);
}

void AppDebugRegistry::IPlugin::sendTextf(ASIO::IOStream* stream, const char* fmt, ...) {
  std::string text;
  va_list ap;
  va_start(ap, fmt);
  Utils::_strcatf(text, fmt, ap);
  va_end(ap);
  sendString(stream, text);
}

} // namespace Protocols
