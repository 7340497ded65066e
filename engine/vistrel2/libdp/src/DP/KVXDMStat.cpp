#include "DP/KVXDMStat.h"

#include "Utils/SOM.h"
#include "Utils/strutils.h"

#include <cstdio>

namespace DP {

KVXDMStat* KVXDMStat::s_instance = nullptr;
std::atomic<uint64_t> KVXDMStat::s_counters[KVXDMStat::COUNTERS];

namespace {

const unsigned kStatPriority = 75;

[[maybe_unused]] const bool s_registered = [] {
  Utils::SOM::instance()->addInitHandler(
      new Utils::StdSOMHandler<KVXDMStat>(&KVXDMStat::s_instance, kStatPriority, kStatPriority));
  return true;
}();

} // namespace

KVXDMStat::KVXDMStat() {
  Protocols::AppDebugRegistry::addPlugin(this);
}

KVXDMStat::~KVXDMStat() {
  Protocols::AppDebugRegistry::removePlugin(this);
}

void KVXDMStat::appDbgShowSupportedCommands(ASIO::IOStream* stream) {
  sendText(stream, "  kvxdm-stat - Show Vistrel Data Manager statistic\r\n");
}

bool KVXDMStat::appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                                 const Utils::EVector<Utils::EString>&) {
  if (!(command == "kvxdm-stat")) return false;
  sendText(stream, text());
  return true;
}

std::string KVXDMStat::text() {
  char buf[1024];
  auto u = [](Counter c) { return static_cast<unsigned long>(get(c)); };
  std::snprintf(buf, sizeof(buf),
                "Receive stats:\r\n  Old 'block'  packets: %lu\r\n  New 'blockS' packets: %lu\r\n"
                "  Screen blocks  count: %lu\r\n  Screen blocks   size: %lu\r\n"
                "  EndOfFrame     count: %lu\r\n",
                u(RecvOldBlockPackets), u(RecvBlocksPackets), u(RecvScreenBlocks),
                u(RecvBlockBytes), u(RecvEndsOfFrame));
  std::string out(buf);
  std::snprintf(
      buf, sizeof(buf),
      "Send stats:\r\n  Splited 'BLOCKS' packets: %lu\r\n  Merged  'BLOCKS' packets: %lu\r\n"
      "  Old 'block'      packets: %lu\r\n  New 'blockS'     packets: %lu\r\n"
      "  Screen blocks      count: %lu\r\n  Screen blocks       size: %lu\r\n"
      "  EndOfFrame         count: %lu\r\n  Droped frames      count: %lu\r\n",
      u(SentSplitBlocksPackets), u(SentMergedBlocksPackets), u(SentOldBlockPackets),
      u(SentBlocksPackets), u(SentScreenBlocks), u(SentBlockBytes), u(SentEndsOfFrame),
      u(DroppedFrames));
  out += buf;
  return out;
}

} // namespace DP
