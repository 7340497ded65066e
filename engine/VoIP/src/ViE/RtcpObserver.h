#pragma once

// The video channel's own RTCP dialect with the conference bridge: the client
// configuration it sends ("ZELQ" APP, subtype 1), the flow-control status the
// bridge sends back ("ZELQ" APP, subtype 2), key-frame requests (picture loss
// indications) both ways. The channel derives from the observer and
// implements its notifications; everything runs on the video engine thread.

#include "ViE/Types.h"

#include "MediaLayer/WebRTCNames.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kvx {
namespace ViE {

namespace RTCP {

// Writes one block at a time into a caller-owned area; commit() pads the
// block to whole words and fills in its length.
class EntryWriter {
public:
  EntryWriter(uint8_t* data, unsigned capacity, unsigned& used)
      : m_data(data), m_capacity(capacity), m_used(used) {}

  // Appends to the current block; raises the SDK exception when the area is
  // full.
  void put8(uint8_t v) { put(&v, 1); }
  void put16be(uint16_t v);
  void put32be(uint32_t v);
  void put32le(uint32_t v);
  void put(const void* bytes, unsigned n);
  // Raises the SDK exception unless `n` more bytes of the current block fit.
  void reserve(unsigned n) const;

  uint8_t* start() const { return m_data + m_used; }
  unsigned size() const { return m_size; }
  unsigned used() const { return m_used; }
  // Finishes the current block (padding bit and pad count when not whole
  // words; bytes 2-3 the length in words minus one).
  void commit();

private:
  [[noreturn]] void noSpace(unsigned size) const;

  uint8_t* m_data;
  unsigned m_capacity;
  unsigned& m_used;
  unsigned m_size = 0;
};

} // namespace RTCP

class RtcpObserver {
public:
  struct ClientConfig {
    ClientConfig() = default;
    ClientConfig(const ClientConfig&) = default;
    // Assigning into an existing configuration counts a new revision of it.
    ClientConfig& operator=(const ClientConfig& o);
    // The revision takes no part.
    bool operator==(const ClientConfig& o) const {
      return mask == o.mask && tx_quality == o.tx_quality && slots == o.slots && locks == o.locks;
    }
    bool operator!=(const ClientConfig& o) const { return !(*this == o); }

    uint32_t revision = 0;
    uint32_t mask = 0;
    int tx_quality = -1;
    std::map<uint32_t, int> slots;
    std::map<uint32_t, uint32_t> locks;
  };

  // One RTCP block. A parsed block's payload points into the parsed bytes;
  // an attached payload points at the caller's bytes: both must outlive it.
  class Packet {
  public:
    enum Type : uint8_t { RR = 201, APP = 204, PSFB = 206 };

    explicit Packet(Type type) : m_type(type) {}
    // Parses the block at `data`; throws VoIPException on a malformed one.
    Packet(const unsigned char* data, size_t length);

    Type type() const { return m_type; }
    unsigned count() const { return m_count; }
    unsigned length() const { return m_length; }
    uint32_t ssrc() const { return m_ssrc; }
    const uint8_t* payload() const { return m_payload; }
    size_t payloadSize() const { return m_payloadSize; }
    const std::vector<Packet>& blocks() const { return m_blocks; }

    void setCount(unsigned count) { m_count = count & 0x1F; }
    void setSSRC(uint32_t ssrc) { m_ssrc = ssrc; }
    void setData(const uint8_t* bytes, size_t n);
    void addBlock(const Packet& p) { m_blocks.push_back(p); }
    bool isAppCustom() const;

    // Writes the block and its sub-blocks; the number of bytes written.
    // Raises the SDK exception when `size` is too small.
    size_t serialize(uint8_t* buffer, size_t size) const;

  private:
    void write(RTCP::EntryWriter& w) const;

    Type m_type;
    unsigned m_count = 0;
    unsigned m_length = 1;
    uint32_t m_ssrc = 0;
    const uint8_t* m_payload = nullptr;
    size_t m_payloadSize = 0;
    std::vector<Packet> m_blocks;
  };

  RtcpObserver() = default;

  virtual void onKeyFrameRequested(unsigned ssrc) = 0;
  virtual void onFlowControlStatus(int flows) = 0;
  virtual void onStreamsNumberStatus(unsigned mask) = 0;

  void setLocalSSRC(unsigned ssrc, unsigned base) {
    m_localSSRC = ssrc;
    m_ssrcBase = base;
  }
  void setTransport(webrtc::Transport* transport, bool peerToPeer) {
    m_transport = transport;
    m_peerToPeer = peerToPeer;
  }
  const ClientConfig& clientConfig() const { return m_lastConfig; }

  void sendClientConfig(const ClientConfig& cfg);
  void sendKeyFrameRequest(unsigned type, unsigned ssrc);
  // Examines one compound RTCP packet for the dialect's blocks.
  void onIncomingData(const unsigned char* data, size_t length);

  // The flow bits a flow-control status payload ("ZELQ", count, entries)
  // asks for; -1 when the payload is too short to hold the count.
  static int flowControlBits(const uint8_t* payload, size_t size);

protected:
  // Not deleted through this base.
  ~RtcpObserver() = default;

private:
  uint32_t m_localSSRC = 0;
  uint32_t m_ssrcBase = 0;
  ClientConfig m_lastConfig;
  webrtc::Transport* m_transport = nullptr;
  bool m_peerToPeer = false;
};

} // namespace ViE
} // namespace kvx
