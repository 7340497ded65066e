#pragma once

// Received data handed to the user of a DP session: node data, stream data
// and reliable stream data. Each item is reference counted, holds one
// reference of its packet and one hold of its session (so the session lives
// at least as long as the item) and only reads its packet.

#include "DP/KVXBlocks.h"
#include "Exception/RefObj.h"

#include <cstddef>
#include <cstdint>

namespace DP {

namespace Packets {
class P2PNodeData;
class P2PStrmData;
class P2PStrmRData;
} // namespace Packets

class SessionImpl;

class Data : public RefObj {
public:
  struct BlockInfo {
    uint32_t id = 0;
    uint32_t size = 0;
    const void* data = nullptr;
  };

  // Items come and go once per packet read: their memory is pooled.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);

  virtual uint32_t flags() = 0;
  virtual uint32_t size() = 0;
  virtual const void* data() = 0;
  virtual void openBlocks() = 0;
  // The next block of an opened blocks packet; false before openBlocks and
  // after the last block.
  virtual bool readBlock(BlockInfo* info) = 0;
  virtual uint32_t sid() = 0;
  virtual uint32_t rdataType() = 0;
  // The node that sent reliable data, as checked against the link it came
  // over (the sid above is only what the sender wrote); 0 for other items.
  virtual uint32_t senderDid() { return 0; }
};

// Node data (P2PNodeData): payload from packet offset 24.
class NodeDataImpl : public Data {
public:
  // Takes over one packet reference that the caller added.
  NodeDataImpl(SessionImpl* session, Packets::P2PNodeData* packet);
  ~NodeDataImpl() override;

  uint32_t flags() override;
  uint32_t size() override;
  const void* data() override;
  void openBlocks() override;
  bool readBlock(BlockInfo* info) override;
  uint32_t sid() override;
  uint32_t rdataType() override;

private:
  SessionImpl* m_session;
  Packets::P2PNodeData* m_packet;
};

// Stream data (P2PStrmData): payload from packet offset 24; flags: data kind
// in the low 16 bits, block count in the high 16 bits.
class StrmDataImpl : public Data {
public:
  StrmDataImpl(SessionImpl* session, Packets::P2PStrmData* packet);
  ~StrmDataImpl() override;

  uint32_t flags() override;
  uint32_t size() override;
  const void* data() override;
  void openBlocks() override;
  bool readBlock(BlockInfo* info) override;
  uint32_t sid() override;
  uint32_t rdataType() override;

  const Packets::P2PStrmData* packet() const { return m_packet; }

private:
  SessionImpl* m_session;
  Packets::P2PStrmData* m_packet;
  KVXBlocksReader m_reader;
  // False until openBlocks() found a block, and again after the last one.
  bool m_haveBlock;
};

// Reliable stream data (P2PStrmRData): payload from packet offset 32.
class StrmRDataImpl : public Data {
public:
  StrmRDataImpl(SessionImpl* session, Packets::P2PStrmRData* packet);
  ~StrmRDataImpl() override;

  uint32_t flags() override;
  uint32_t size() override;
  const void* data() override;
  void openBlocks() override;
  bool readBlock(BlockInfo* info) override;
  uint32_t sid() override;
  uint32_t rdataType() override;
  uint32_t senderDid() override;

private:
  SessionImpl* m_session;
  Packets::P2PStrmRData* m_packet;
};

} // namespace DP
