#pragma once

// The reliable-data manager of a stream on every node but its origin: numbers
// the packets the user sends to the origin, keeps each until the origin
// acknowledges it, and sends them over the best path: the direct connection to
// the origin (the N0 connection) when there is one, otherwise the connection
// to the conference's system proxy. There is no timer: what is still kept is
// sent again whenever the path changes. Runs on the session's event loop.

#include "DP/RDataBuffer.h"
#include "DP/RDataManager.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace ASIO {
class IOStream;
}

namespace DP {

class Stream;

class RDataSender : public RDataManager {
public:
  explicit RDataSender(Stream* stream);
  ~RDataSender() override;

  void onN0ConnectionChanged(ASIO::IOStream* oldStream, ASIO::IOStream* newStream) override;
  // Takes over the caller's reference.
  void sendNewData(Packets::P2PStrmRData* packet, bool ackRequest) override;
  void onDataAckReceived(Packets::P2PStrmRDataAck* ack) override;
  void dbgInfo(std::string& out) override;

  // A system proxy's connection changed (from the conference manager).
  void onSystemProxyConnectionChanged(unsigned proxyDid, ASIO::IOStream* oldStream,
                                      ASIO::IOStream* newStream);
  // Takes the conference's first system proxy other than proxyDid (0: any)
  // as destination when it has joined the stream.
  void setSystemProxyDst(unsigned proxyDid);

  unsigned bufferedCount() const { return m_buffer.size(); }
  ASIO::IOStream* destination() const { return m_dst.get(); }
  // The index the next packet gets.
  uint32_t nextIndex() const { return m_nextIdx; }
  const RDataBuffer& buffer() const { return m_buffer; }

private:
  void resendAll();

  Stream* m_stream;
  uint32_t m_ownDid;
  boost::shared_ptr<ASIO::IOStream> m_dst;
  RDataBuffer m_buffer;
  uint32_t m_nextIdx = 1;
};

} // namespace DP
