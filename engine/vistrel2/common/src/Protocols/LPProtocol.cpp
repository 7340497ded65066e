/*
 * Receives packets in two alternating exact reads: the header into a fixed buffer, then the body
 * straight into a packet sized from that header. onDataReceived checks the size and sets up the
 * body read; deliver hands the finished packet to onGetPacket and asks for the next header. A
 * packet under construction belongs to the protocol, and the handler's result decides who destroys
 * it afterwards.
 */
#include "Protocols/LPProtocol.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"

#include <cstring>

namespace Protocols {

LPPacket::LPPacket(unsigned size) : Utils::Buffer(size) {}

LPPacket::LPPacket(unsigned size, const char* hdr, unsigned headerLength) : Utils::Buffer(size) {
  setHeader(hdr, headerLength);
}

void LPPacket::setHeader(const void* data, unsigned length) {
  // Clamping keeps a header longer than the packet from being copied past its end.
  if (length > size()) length = size();
  if (length) memcpy(this->data(), data, length);
}

LPProtocol::LPProtocol(unsigned headerSize_)
    : reading(false), maxPacketSize(0x80000), phase(1),
      header(new char[headerSize_ ? headerSize_ : 1]), headerSize(headerSize_), packet(nullptr) {}

LPProtocol::~LPProtocol() {
  delete[] header;
  if (packet) packet->destroyBuffer();
}

void LPProtocol::onConnected(ASIO::IOStream* s) {
  IProtocol::onConnected(s);
  reading = true;
  phase = 1;
  s->readMode = ASIO::IOStream::ReadAll;
  s->requestData(header, headerSize);
}

void LPProtocol::onClose(ASIO::IOStream*) {
  reading = false;
}

// Reads four bytes, so a protocol with a shorter header must override this. memcpy avoids any
// alignment demand on hdr.
unsigned LPProtocol::decodePacketSize(const char* hdr) {
  uint32_t total;
  memcpy(&total, hdr, sizeof(total));
  return total;
}

LPPacket* LPProtocol::createPacket(const char* hdr) {
  return new LPPacket(decodePacketSize(hdr), hdr, headerSize);
}

bool LPProtocol::onDataReceived(ASIO::IOStream*, void*& data, unsigned long& size) {
  if (phase == 1) {
    unsigned total = decodePacketSize(header);
    if (total > maxPacketSize) {
      raiseReadError("LPProtocol::onDataReceived() - Package too large (%u bytes)", total);
      return false;
    }
    // Without this check the body length below would wrap: total 5 with a header of 8 gives a huge
    // unsigned number.
    if (total < headerSize) {
      raiseReadError("LPProtocol::onDataReceived() - Package size (%u bytes) less then packet "
                     "header size (%u bytes)",
                     total, headerSize);
      return false;
    }
    LPPacket* p = createPacket(header);
    if (packet) packet->destroyBuffer();
    packet = p;
    if (!p) {
      // Stopping silently would leave the peer and the owner waiting forever.
      raiseReadError("LPProtocol::onDataReceived() - packet of %u bytes refused", total);
      return false;
    }
    // With a header of 8, total 20 requests 12 bytes at offset 8; total 8 has no body and is
    // delivered at once.
    if (total > headerSize) {
      phase = 2;
      data = p->data() + headerSize;
      size = total - headerSize;
      return true;
    }
  }
  return deliver(data, size);
}

bool LPProtocol::deliver(void*& data, unsigned long& size) {
  // The member is cleared before the handler runs, so the destructor cannot destroy a packet that
  // was already handed over.
  LPPacket* p = packet;
  packet = nullptr;
  phase = 1;
  if (p) {
    bool done;
    try {
      done = onGetPacket(p);
    } catch (...) {
      // A handler that failed has not taken the packet over.
      p->destroyBuffer();
      throw;
    }
    if (done) p->destroyBuffer();
  }
  data = header;
  size = headerSize;
  // False once onClose has run, even from inside the handler, which stops further reads.
  return reading;
}

void LPProtocol::sendPacket(LPPacket* p) {
  if (!p) return;
  if (!stream) {
    VXLOG(Log::PNC, "LPProtocol[%p]::sendPacket() - no connection for this protocol",
          static_cast<void*>(this));
    p->destroyBuffer();
    return;
  }
  stream->sendBuffer(p);
}

void LPProtocol::sendCopyOfPacket(const LPPacket* p) {
  if (!p) return;
  if (!stream) {
    VXLOG(Log::PNC, "LPProtocol[%p]::sendCopyOfPacket() - no connection for this protocol",
          static_cast<void*>(this));
    return;
  }
  stream->sendRaw(p->bufferData(), p->bufferSize(), 0);
}

} // namespace Protocols
