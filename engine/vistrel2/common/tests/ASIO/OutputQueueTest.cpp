#include "ASIO/OutputQueue.h"
#include "Utils/Buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ASIO::OutputQueue;

namespace {

struct FifoCase {
  const char* what;
  std::vector<int> steps; // > 0: push that many, < 0: take that many
};

class BufferFifoOrder : public ::testing::TestWithParam<FifoCase> {};

// Whatever the pattern of pushes and takes (draining, never draining, taking
// past the compaction point), the buffers come out in the order they went in
// and the queue lists exactly those still waiting.
TEST_P(BufferFifoOrder, KeepsTheOrderOfEveryBuffer) {
  OutputQueue q;
  std::vector<std::string> waiting;
  int next = 0;
  for (int step : GetParam().steps) {
    if (step > 0) {
      for (int i = 0; i < step; ++i) {
        const std::string name = "b" + std::to_string(next++);
        q.push(new Utils::StrBuffer(name));
        waiting.push_back(name);
      }
    } else {
      for (int i = 0; i < -step; ++i) {
        ASSERT_FALSE(q.m_xSendQueue.empty());
        Utils::IBuffer* b = q.m_xSendQueue.front();
        EXPECT_EQ(waiting.front(), std::string(b->bufferChars(), b->bufferSize()));
        waiting.erase(waiting.begin());
        q.m_xSendQueue.pop_front();
        --q.buffersCount;
        q.bytesCount -= b->bufferSize();
        b->destroyBuffer();
      }
    }
    ASSERT_EQ(waiting.size(), q.m_xSendQueue.size());
    std::vector<std::string> listed;
    for (Utils::IBuffer* b : q.m_xSendQueue)
      listed.emplace_back(b->bufferChars(), b->bufferSize());
    EXPECT_EQ(waiting, listed);
    EXPECT_EQ(waiting.empty(), q.m_xSendQueue.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BufferFifoOrder,
    ::testing::Values(FifoCase{"fill_and_drain", {5, -5, 3, -3, 1, -1}},
                      FifoCase{"never_drains", {10, -7, 10, -7, 10, -7, 100, -90, 50, -60}},
                      FifoCase{"past_the_compaction_point", {200, -64, -1, 5, -70, -70, 3}},
                      FifoCase{"one_at_a_time", {1, 1, -1, 1, -1, 1, -1, -1}}),
    [](const ::testing::TestParamInfo<FifoCase>& info) { return std::string(info.param.what); });

// The sending list of a write is built from the queue's first buffers and
// their release takes exactly those.
TEST(OutputQueueTest, CommitReleasesTheBuffersOfTheSendingList) {
  OutputQueue q;
  for (const char* s : {"aa", "bbb", "c"})
    q.push(new Utils::StrBuffer(s));
  q.buildSendingBuffers();
  ASSERT_EQ(3u, q.sendingBuffers.size());
  q.push(new Utils::StrBuffer("later"));
  q.commit(6);
  EXPECT_TRUE(q.sendingBuffers.empty());
  ASSERT_EQ(1u, q.m_xSendQueue.size());
  EXPECT_EQ(1u, q.buffersCount);
  EXPECT_EQ(5u, q.bytesCount);
  EXPECT_EQ("later", std::string(q.m_xSendQueue.front()->bufferChars(), 5));
}

} // namespace
