#pragma once

// First-in, first-out queue of coded blocks: one fixed entry per block,
// linked in a circle through next and previous, so that a block queued
// again keeps its place and queue operations allocate nothing.

#include <cstdint>
#include <vector>

namespace kvx {

class ScreenEncoderImpl;

class TransferQueue {
public:
  struct QBlock {
    uint64_t version = 0;
    int32_t next = -1;
    int32_t previous = -1;
  };

  virtual ~TransferQueue();
  virtual void init(ScreenEncoderImpl* encoder, int count);
  virtual bool getBlock(int& id, std::vector<uint8_t>& data);
  // Throws Exception for an index at or above the block count.
  virtual void putBlocks(const std::vector<int>& indices, uint64_t version);
  virtual void putAll(uint64_t version);
  virtual void reset();

  int size() const { return m_count; }
  bool empty() const { return m_head < 0; }

private:
  ScreenEncoderImpl* m_encoder = nullptr;
  int32_t m_head = -1;
  int32_t m_count = 0;
  std::vector<QBlock> m_blocks;
  std::vector<int> m_all;
};

} // namespace kvx
