#pragma once

// Base of the per-stream reliable-data managers (the sender on a node that
// sends to a stream's origin, the receiver on the origin). The defaults refuse
// what a manager does not support.

#include "DP/P2PPackets.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace ASIO {
class IOStream;
}

namespace DP {

class RDataManager {
public:
  explicit RDataManager(const char* name);
  virtual ~RDataManager();
  RDataManager(const RDataManager&) = delete;
  RDataManager& operator=(const RDataManager&) = delete;

  // Deletes the manager.
  virtual void destroyRDM();
  // The direct link to the stream's origin changed (null: none).
  virtual void onN0ConnectionChanged(ASIO::IOStream* oldLink, ASIO::IOStream* newLink);
  // Takes over the caller's reference of the packet.
  virtual void sendNewData(Packets::P2PStrmRData* packet, bool ackRequested);
  virtual void onNewDataReceived(Packets::P2PStrmRData* packet, ASIO::IOStream* link);
  virtual void onDataAckReceived(Packets::P2PStrmRDataAck* ack);
  virtual void dbgInfo(std::string& out);

  const char* name() const { return m_name; }

  // Acknowledges the packet on the link.
  static void doSendACK(const Packets::P2PStrmRData* packet, ASIO::IOStream* link);

protected:
  // Keeps destination pointing at the link towards the origin; true when it
  // changed.
  bool updateN0Connection(boost::shared_ptr<ASIO::IOStream>& destination, ASIO::IOStream* lost,
                          ASIO::IOStream* now);

  const char* m_name;
};

} // namespace DP
