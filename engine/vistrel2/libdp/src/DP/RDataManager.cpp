/*
 * Supplies default behaviour for reliable-data managers, plus two helpers for derived classes:
 * sending an acknowledgement and tracking the link towards the stream's origin. Unsupported
 * operations log and do nothing else, except that sendNewData() still gives up the reference it
 * was handed.
 */
#include "DP/RDataManager.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"

namespace DP {

using namespace Packets;

RDataManager::RDataManager(const char* name) : m_name(name ? name : "RDataManager") {}

RDataManager::~RDataManager() = default;

void RDataManager::destroyRDM() {
  // The manager must have been created with new, and nothing may touch it after this call.
  delete this;
}

void RDataManager::onN0ConnectionChanged(ASIO::IOStream*, ASIO::IOStream*) {}

void RDataManager::sendNewData(P2PStrmRData* packet, bool) {
  VXLOG(Log::PNC, "DP::%s::sendNewData - not supported", m_name);
  if (packet) packet->release();
}

void RDataManager::onNewDataReceived(P2PStrmRData*, ASIO::IOStream*) {
  VXLOG(Log::PNC, "DP::%s::onNewDataReceived - not supported", m_name);
}

void RDataManager::onDataAckReceived(P2PStrmRDataAck*) {
  VXLOG(Log::PNC, "DP::%s::onDataAckReceived - not supported", m_name);
}

void RDataManager::dbgInfo(std::string&) {}

void RDataManager::doSendACK(const P2PStrmRData* packet, ASIO::IOStream* link) {
  if (!packet || !link) return;
  // The acknowledgement repeats the packet's ids and index, so the sender can match it to its
  // buffered data.
  link->sendBuffer(
      new P2PStrmRDataAck(packet->cnfId(), packet->strmId(), packet->senderId(), packet->index()));
}

bool RDataManager::updateN0Connection(boost::shared_ptr<ASIO::IOStream>& destination,
                                      ASIO::IOStream* lost, ASIO::IOStream* now) {
  if (now) {
    VXLOG(Log::DBG, "DP::%s[%p] replace dst connection %p to N0 connection %p", m_name,
          static_cast<void*>(this), static_cast<void*>(destination.get()), static_cast<void*>(now));
    // Takes a shared pointer, so the link object stays alive while it is the destination. A new
    // link wins whatever the lost one was.
    destination = now->selfPtr();
    return true;
  }
  // A late loss report for a link already replaced must not drop the current one.
  if (lost != destination.get()) {
    VXLOG(Log::DBG, "DP::%s[%p] ignore lost N0 dst connection %p, we use %p", m_name,
          static_cast<void*>(this), static_cast<void*>(lost),
          static_cast<void*>(destination.get()));
    return false;
  }
  VXLOG(Log::DBG, "DP::%s[%p] lost N0 dst connection %p", m_name, static_cast<void*>(this),
        static_cast<void*>(lost));
  destination.reset();
  return true;
}

} // namespace DP
