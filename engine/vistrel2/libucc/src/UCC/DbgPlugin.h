#pragma once

// Debug-console commands over the UI chat clients of the process: list,
// select, and print the selected client's state and its resolver's. The
// clients register themselves through the small UCCDbgClient interface,
// which the network side of the UI chat client implements.

#include "Exception/RefObj.h"
#include "Protocols/AppDebugPlugin.h"
#include "Utils/ThreadAnnotations.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace UCC {

class UCCDbgClient : public RefObj {
public:
  // Serial number shown by ucc_list ("Client #%u %p").
  virtual uint32_t dbg_serialNo() const = 0;
  // The chat event loop the dbg_ texts are made on.
  virtual boost::asio::io_context& dbg_ioContext() = 0;
  // Network-side state, resolver dump, one resolver user.
  virtual void dbg_showInfo(std::string& text) = 0;
  virtual void dbg_dumpFullInfo(std::string& text) = 0;
  virtual void dbg_userInfo(std::string& text, uint64_t uid) = 0;
  // Hands fn to the UI side (the UI client's ioPostUICall); false without a
  // UI client. A UI side that drops the call destroys fn unrun.
  virtual bool dbg_postUICall(std::function<void()> fn) = 0;
  // The UI client's state, on the UI side.
  virtual void dbg_showUIInfo(std::string& text) = 0;
};

class UCCDbgPlugin : public Protocols::AppDebugRegistry::IPlugin {
public:
  UCCDbgPlugin();
  ~UCCDbgPlugin() override;

  void appDbgShowSupportedCommands(ASIO::IOStream* stream) override;
  bool appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                        const Utils::EVector<Utils::EString>& arguments) override;

  void addClient(UCCDbgClient* client);
  void delClient(UCCDbgClient* client);

  // Created by the static-object manager (init and release priority 10).
  static UCCDbgPlugin* s_instance;

private:
  void runAsync(ASIO::IOStream* stream, const Utils::EString& command, uint64_t uid);

  std::set<UCCDbgClient*> m_clients VX_GUARDED_BY(m_clientsMutex);
  Utils::Mutex m_clientsMutex;
  // Read and changed on the console thread only.
  static RefObj::Ptr<UCCDbgClient> s_selected;
};

} // namespace UCC
