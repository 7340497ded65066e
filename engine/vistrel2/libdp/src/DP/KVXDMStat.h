#pragma once

// What all screen data managers of the process receive and send, shown on
// the debug console by "kvxdm-stat". The counters are bumped from the event
// loops of every session, so each is atomic.

#include "Protocols/AppDebugPlugin.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace DP {

class KVXDMStat : public Protocols::AppDebugRegistry::IPlugin {
public:
  enum Counter : unsigned {
    RecvOldBlockPackets,
    RecvBlocksPackets,
    RecvScreenBlocks,
    RecvBlockBytes,
    RecvEndsOfFrame,
    SentSplitBlocksPackets,
    SentMergedBlocksPackets,
    SentOldBlockPackets,
    SentBlocksPackets,
    SentScreenBlocks,
    SentBlockBytes,
    SentEndsOfFrame,
    DroppedFrames,
    COUNTERS
  };

  // Joins the console's plug-in list; leaves it in the destructor.
  KVXDMStat();
  ~KVXDMStat() override;

  void appDbgShowSupportedCommands(ASIO::IOStream* stream) override;
  bool appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                        const Utils::EVector<Utils::EString>& args) override;

  static void add(Counter c, uint64_t n = 1) {
    s_counters[c].fetch_add(n, std::memory_order_relaxed);
  }
  static uint64_t get(Counter c) { return s_counters[c].load(std::memory_order_relaxed); }
  // The answer of "kvxdm-stat".
  static std::string text();

  // Made and released by the static-object manager.
  static KVXDMStat* s_instance;

private:
  static std::atomic<uint64_t> s_counters[COUNTERS];
};

} // namespace DP
