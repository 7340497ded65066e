/*
 * Serves two debug console commands over a set of live signalling channels: one prints a dump of
 * each, the other feeds typed text to a channel as an incoming RT message. m_mutex guards the set
 * and is held while a raw pointer taken from it is in use. Injected text is posted to the SIP
 * engine's io_context, so the channel handles it there and not inside the console's call.
 */
#include "WSCDebugPlugin.h"
#include "Utils/ThreadAnnotations.h"

#include "ASIO/IOStream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Protocols/CmdlProtocol.h"
#include "SIPEngine.h"
#include "Utils/SOM.h"
#include "WSChannel.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <string>

namespace kvx {

WSCDebugPlugin* WSCDebugPlugin::s_instance = nullptr;

namespace {

// Initialising this constant registers the plugin with the static-object manager, which gets the
// address of s_instance for the object it makes.
const bool g_registered = [] {
  Utils::SOM::instance()->addInitHandler(
      new Utils::StdSOMHandler<WSCDebugPlugin>(&WSCDebugPlugin::s_instance, 99, 99));
  return true;
}();

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

WSCDebugPlugin::WSCDebugPlugin() {
  (void)g_registered;
  Protocols::AppDebugRegistry::addPlugin(this);
}

WSCDebugPlugin::~WSCDebugPlugin() {
  Protocols::AppDebugRegistry::removePlugin(this);
}

void WSCDebugPlugin::addChannel(WSChannel* channel) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_channels.insert(channel);
}

void WSCDebugPlugin::delChannel(WSChannel* channel) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_channels.erase(channel);
}

void WSCDebugPlugin::appDbgShowSupportedCommands(ASIO::IOStream* stream) {
  sendText(stream, "  --- WSC plugin commands ---\r\n"
                   "  wsc_list - list all WS Channels\r\n"
                   "  wsc_rt <message> - simulate incoming RT message from bridge\r\n");
}

bool WSCDebugPlugin::appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                                      const Utils::EVector<Utils::EString>& args) {
  if (command == Utils::EString("wsc_list")) {
    wscList(stream, args);
    return true;
  }
  if (command == Utils::EString("wsc_rt")) {
    wscRT(stream, command.length());
    return true;
  }
  return false;
}

void WSCDebugPlugin::wscList(ASIO::IOStream* stream, const Utils::EVector<Utils::EString>&) {
  std::string out;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // A channel needs this lock to leave the set, so it cannot be freed during the loop. dumpInfo
    // takes the channel's info lock inside this one; addChannel and delChannel must therefore not
    // be called with that lock held.
    for (WSChannel* c : m_channels) {
      c->dumpInfo(out);
      out += "\r\n";
    }
  }
  sendString(stream, out);
}

WSChannel* WSCDebugPlugin::locked_getChannel() {
  if (m_channels.empty()) Exception::raise("WS Channel not found");
  return *m_channels.begin();
}

void WSCDebugPlugin::wscRT(ASIO::IOStream* stream, unsigned offset) {
  boost::shared_ptr<WSChannel> channel;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    WSChannel* c = locked_getChannel();
    // The set holds live channels only; their references are taken here,
    // under the lock that keeps them in the set.
    channel = c->weak_from_this().lock();
    // Null here means the channel's destructor has begun and is waiting for the mutex.
    if (!channel) Exception::raise("WS Channel not found");
  }
  const auto* console =
      stream ? dynamic_cast<const Protocols::CmdlProtocol*>(stream->getProtocol()) : nullptr;
  std::string text = console ? console->rawLine() : std::string();
  // The raw line may start with blanks before the command word.
  size_t start = 0;
  while (start < text.size() && isBlank(text[start]))
    ++start;
  // For the raw line "  wsc_rt  hi " start is 2 and offset 6, so the text from index 8 is kept and
  // trimmed to "hi".
  text = start + offset < text.size() ? text.substr(start + offset) : std::string();
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b]))
    ++b;
  while (e > b && isBlank(text[e - 1]))
    --e;
  text = text.substr(b, e - b);
  if (text.empty()) Exception::raise("RT message is empty");
  VXLOG(Log::DBG, "Simulate RT message [%.*s]", static_cast<int>(text.size()), text.c_str());
  boost::asio::post(SIPEngine::instance()->ioService(),
                    [channel, text] { channel->VoIPChannel::onMessage(text); });
}

} // namespace kvx
