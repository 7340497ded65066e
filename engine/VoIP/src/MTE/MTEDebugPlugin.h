#pragma once

// The media transports' plug-in of the debug console: a registry of the
// live traffic records and dual transports (kept whether or not a console
// is open), their listings, and hand-driven peer-to-peer switches of the
// first dual transport. Actions are posted to the transport's io_context.

#include "Protocols/AppDebugPlugin.h"
#include "Utils/ThreadAnnotations.h"

#include <mutex>
#include <set>

namespace kvx {
namespace MTE {

class RTPStats;
class DualRTPTransport;
namespace P2P {
class DirectRTPTransport;
}

class MTEDebugPlugin : public Protocols::AppDebugRegistry::IPlugin {
public:
  // Created and destroyed by the static-object manager (orders 99, 99).
  static MTEDebugPlugin* s_instance;
  static constexpr unsigned SOM_PRIORITY = 99;

  MTEDebugPlugin();
  ~MTEDebugPlugin() override;

  void appDbgShowSupportedCommands(ASIO::IOStream* stream) override;
  bool appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                        const Utils::EVector<Utils::EString>& args) override;

  // Any thread. Adding a present entry or removing an absent one does
  // nothing.
  void addRTPStats(RTPStats* stats);
  void delRTPStats(RTPStats* stats);
  void addP2PTransport(P2P::DirectRTPTransport* transport);
  void delP2PTransport(P2P::DirectRTPTransport* transport);
  void addDualTransport(DualRTPTransport* transport);
  void delDualTransport(DualRTPTransport* transport);

  // The texts the listing commands send (empty when nothing is registered).
  std::string rtpList() const VX_REQUIRES(m_mutex);
  std::string dtList() const VX_REQUIRES(m_mutex);
  std::string p2pList() const VX_REQUIRES(m_mutex);

private:
  // The first registered dual transport with a reference, or raises
  // "Dual Transport transport not found".
  DualRTPTransport* firstDual() const VX_REQUIRES(m_mutex);

  mutable Utils::Mutex m_mutex;
  std::set<RTPStats*> m_stats VX_GUARDED_BY(m_mutex);
  std::set<P2P::DirectRTPTransport*> m_p2p VX_GUARDED_BY(m_mutex);
  std::set<DualRTPTransport*> m_duals VX_GUARDED_BY(m_mutex);
};

} // namespace MTE
} // namespace kvx
