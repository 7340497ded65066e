#include "StreamTestSupport.h"

#include "DP/BasePacket.h"

#include <boost/asio/io_context.hpp>

namespace DPTest {

uint64_t TestClock::now = 1000;

boost::shared_ptr<QueueLink> QueueLink::create(Protocols::IProtocol* protocol) {
  return boost::shared_ptr<QueueLink>(new QueueLink(protocol));
}

QueueLink::QueueLink(Protocols::IProtocol* protocol) : ASIO::IOStream("QueueLink", protocol) {
  if (protocol) protocol->stream = this;
}

QueueLink::~QueueLink() {
  drain();
}

unsigned QueueLink::bytesInSendQueue() const {
  unsigned n = 0;
  for (Utils::IBuffer* b : sent)
    n += b->bufferSize();
  return n;
}

boost::asio::io_context& QueueLink::ioService() {
  static boost::asio::io_context ctx;
  return ctx;
}

void QueueLink::drain() {
  for (Utils::IBuffer* b : sent)
    b->destroyBuffer();
  sent.clear();
}

std::vector<DP::Packets::BasePacket*> QueueLink::packets(unsigned type) const {
  std::vector<DP::Packets::BasePacket*> out;
  for (Utils::IBuffer* b : sent) {
    auto* p = dynamic_cast<DP::Packets::BasePacket*>(b);
    if (p && p->type() == type) out.push_back(p);
  }
  return out;
}

std::vector<DP::Packets::P2PStrmData*> QueueLink::data() const {
  std::vector<DP::Packets::P2PStrmData*> out;
  for (Utils::IBuffer* b : sent)
    if (auto* p = dynamic_cast<DP::Packets::P2PStrmData*>(b)) out.push_back(p);
  return out;
}

TestStream::~TestStream() {
  for (auto* p : toServer)
    p->release();
  for (auto* p : toSeeder)
    p->release();
}

DP::Packets::P2PStrmData* makeData(unsigned kind, uint32_t index,
                                   const std::vector<uint8_t>& payload, uint32_t cnfId,
                                   uint32_t strmId) {
  auto* p = new DP::Packets::P2PStrmData(static_cast<unsigned>(payload.size()),
                                         payload.empty() ? nullptr : payload.data());
  p->setCnfId(cnfId);
  p->setStrmId(strmId);
  p->setKind(static_cast<uint16_t>(kind));
  p->setIndex(index);
  return p;
}

} // namespace DPTest
