/*
 * Answers console commands about the running chat clients. Clients are listed in a set guarded by
 * a mutex, and ucc_select keeps a counted reference to one of them. The information commands work
 * on that selection: they are posted to the client's io_context, where the text is gathered and
 * sent back to the console. ucc_info takes one more step, through the client's UI call, before its
 * answer is complete.
 */
#include "UCC/DbgPlugin.h"
#include "Utils/ThreadAnnotations.h"

#include "ASIO/IOStream.h"
#include "Exception/Exception.h"
#include "Utils/SOM.h"
#include "Utils/strutils.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>

namespace UCC {

UCCDbgPlugin* UCCDbgPlugin::s_instance = nullptr;
// A counted reference, unlike the plain pointers in the client set, so the selected client stays
// alive until another selection replaces it.
RefObj::Ptr<UCCDbgClient> UCCDbgPlugin::s_selected;

namespace {

class PluginHandler : public Utils::SOM::Handler {
public:
  PluginHandler() : Utils::SOM::Handler(10, 10) {}
  void iniObject() override { UCCDbgPlugin::s_instance = new UCCDbgPlugin(); }
  void releaseObject() override {
    delete UCCDbgPlugin::s_instance;
    UCCDbgPlugin::s_instance = nullptr;
  }
};

// The initialiser of this constant registers the handler as a side effect; the plugin itself is
// created later, in iniObject().
const bool s_registered = [] {
  Utils::SOM::instance()->addInitHandler(new PluginHandler());
  return true;
}();

// The answer of ucc_info: delivered once, by the UI part or, when the UI
// side drops its call unrun, with the network-side text alone.
class InfoAnswer {
public:
  InfoAnswer(const boost::shared_ptr<ASIO::IOStream>& stream, std::string text)
      : m_stream(stream), m_text(std::move(text)) {}
  // Covers a UI call that is discarded unrun: the last copy of its closure destroys the answer,
  // which sends the text gathered so far.
  ~InfoAnswer() { deliver(); }
  std::string& text() { return m_text; }
  void deliver() {
    // The stream doubles as the "not yet sent" mark. It is reset after sending, so the destructor
    // does nothing after a normal delivery.
    if (!m_stream) return;
    Protocols::AppDebugRegistry::IPlugin::onDbgCmdResult(m_stream.get(), m_text);
    m_stream.reset();
  }

private:
  boost::shared_ptr<ASIO::IOStream> m_stream;
  std::string m_text;
};

} // namespace

UCCDbgPlugin::UCCDbgPlugin() {
  (void)s_registered;
  Protocols::AppDebugRegistry::addPlugin(this);
}

UCCDbgPlugin::~UCCDbgPlugin() {
  Protocols::AppDebugRegistry::removePlugin(this);
}

void UCCDbgPlugin::addClient(UCCDbgClient* client) {
  Utils::LockGuard<Utils::Mutex> g(m_clientsMutex);
  // Stores a plain pointer without a reference, so a client must be taken out with delClient()
  // before it is destroyed.
  m_clients.insert(client);
}

void UCCDbgPlugin::delClient(UCCDbgClient* client) {
  Utils::LockGuard<Utils::Mutex> g(m_clientsMutex);
  m_clients.erase(client);
}

void UCCDbgPlugin::appDbgShowSupportedCommands(ASIO::IOStream* stream) {
  sendText(stream, "--- UCC plugin commands ---\r\n"
                   "  ucc_list          - list active User Chat Clients\r\n"
                   "  ucc_select <id>   - select specific client for future commands.\r\n"
                   "                      '0' for \"unselect\".\r\n"
                   "                      By default first client from list is used.\r\n"
                   "  ucc_info          - show information about selected client\r\n"
                   "  ucc_resolver_info - show resolver information\r\n"
                   "  ucc_resolver_user <uid> - show resolver info about a user\r\n");
}

bool UCCDbgPlugin::appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                                    const Utils::EVector<Utils::EString>& arguments) {
  if (command == "ucc_list") {
    std::string text;
    {
      // The text is built under the lock but sent after it is released, so console output does not
      // hold up clients being added or removed.
      Utils::LockGuard<Utils::Mutex> g(m_clientsMutex);
      for (UCCDbgClient* c : m_clients)
        Utils::strcatf(text, "Client #%u %p\r\n", c->dbg_serialNo(), static_cast<void*>(c));
    }
    sendString(stream, text);
    return true;
  }
  if (command == "ucc_select") {
    // The old selection goes first, so both id 0 and an unknown id leave nothing selected.
    s_selected.reset();
    const uint32_t id = arguments[0].toUnsigned();
    if (id == 0) return true;
    Utils::LockGuard<Utils::Mutex> g(m_clientsMutex);
    for (UCCDbgClient* c : m_clients)
      if (c->dbg_serialNo() == id) {
        // Takes its reference while the lock still keeps the client from being removed from the
        // set.
        s_selected = c;
        break;
      }
    if (s_selected)
      sendTextf(stream, "Client %u selected\r\n", id);
    else
      sendTextf(stream, "Client %u not found\r\n", id);
    return true;
  }
  if (command == "ucc_info" || command == "ucc_resolver_info") {
    runAsync(stream, command, 0);
    return true;
  }
  if (command == "ucc_resolver_user") {
    const uint64_t uid = arguments[0].toU64();
    runAsync(stream, command, uid);
    return true;
  }
  return false;
}

void UCCDbgPlugin::runAsync(ASIO::IOStream* stream, const Utils::EString& command, uint64_t uid) {
  if (!s_selected) Exception::raise("UCC client not selected");
  // Reported before the post, so that the start cannot come after the result from the other
  // thread.
  onDbgCmdStarted(stream);
  // The closure gets its own reference, because a later ucc_select may change s_selected before it
  // runs. The stream and the command text are likewise kept by value.
  RefObj::Ptr<UCCDbgClient> client = s_selected;
  boost::shared_ptr<ASIO::IOStream> console = stream->selfPtr();
  const std::string what = command.str();
  boost::asio::post(client->dbg_ioContext(), [client, console, what, uid]() mutable {
    std::string text;
    if (what == "ucc_resolver_info") {
      client->dbg_dumpFullInfo(text);
    } else if (what == "ucc_resolver_user") {
      client->dbg_userInfo(text, uid);
    } else {
      client->dbg_showInfo(text);
      // Shared, because the UI closure may be copied: the copies then refer to one answer, and it
      // is delivered once.
      std::shared_ptr<InfoAnswer> answer = std::make_shared<InfoAnswer>(console, std::move(text));
      RefObj::Ptr<UCCDbgClient> ui = client;
      // The reference moves over to ui, so the posted handler does not keep a second one.
      client.reset();
      ui->dbg_postUICall([ui, answer]() mutable {
        ui->dbg_showUIInfo(answer->text());
        // The closure lets go of the client before the console gets its answer.
        ui.reset();
        answer->deliver();
      });
      // InfoAnswer now owns the reply; going on to the common ending would send a second result.
      return;
    }
    // Dropped before replying, so the command no longer holds the client once its result is out.
    client.reset();
    onDbgCmdResult(console.get(), text);
  });
}

} // namespace UCC
