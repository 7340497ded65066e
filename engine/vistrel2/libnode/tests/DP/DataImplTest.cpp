// Received-data views: sizes, offsets and flags per kind, block reading, the
// session hold each view keeps.

#include "SessionTestSupport.h"

#include "DP/DataImpl.h"
#include "DP/KVXBlocks.h"
#include "DP/P2PPackets.h"

#include "Log/LogCapture.h"

#include <cstring>

using namespace SessionTest;

namespace {

// Checks the views that wrap a received packet for its reader, one test per packet kind plus one
// for a body that holds no valid blocks. Each test fills a packet by hand, wraps it in a view on
// the client's session, and compares size, payload address and header fields with the values
// written. Getters that do not fit the kind must give zero or false and, where a log capture is
// open, leave the listed messages. A view holds the session while it lives, so the hold count goes
// from 1 to 2 and back after the reset.
class DataImplTest : public ::testing::Test {
protected:
  // GoogleTest builds the fixture first, so m_client already exists when this runs.
  void SetUp() override { initStatics(); }
  Client m_client;
};

TEST_F(DataImplTest, NodeData) {
  auto* packet = new DP::Packets::P2PNodeData(5, "hello");
  // Offset 20 is the last word before the payload at 24, and flags() must read it back.
  packet->writeU32(20, 0x1234);
  RefObj::Ptr<DP::Data> d(new DP::NodeDataImpl(m_client.session(), packet), RefCounting::Adopt);
  EXPECT_EQ(2, m_client->holdCount());
  EXPECT_EQ(5u, d->size());
  EXPECT_EQ(0, std::memcmp(d->data(), "hello", 5));
  EXPECT_EQ(static_cast<const void*>(packet->bytes() + 24), d->data());
  EXPECT_EQ(0x1234u, d->flags());
  LogTest::ScopedCapture capture(Log::PNC);
  DP::Data::BlockInfo info;
  d->openBlocks();
  EXPECT_FALSE(d->readBlock(&info));
  EXPECT_EQ(0u, d->sid());
  EXPECT_EQ(0u, d->rdataType());
  EXPECT_EQ(0u, d->senderDid());
  // The whole list is compared, so senderDid() must return 0 without logging here.
  EXPECT_EQ((std::vector<std::string>{"Unexpected call NodeDataImpl::openBlocks()",
                                      "Unexpected call NodeDataImpl::readBlock()",
                                      "Unexpected call NodeDataImpl::sid()",
                                      "Unexpected call NodeDataImpl::rdataType()"}),
            capture->texts());
  d.reset();
  EXPECT_EQ(1, m_client->holdCount());
}

TEST_F(DataImplTest, StreamDataBlocks) {
  DP::KVXBlocksWriter writer;
  writer.addBlock(17, 3, "abc");
  // An empty block in the middle must still be delivered with size 0, not taken for the end.
  writer.addBlock(400, 0, "");
  writer.addBlock(2, 2, "xy");
  DP::Packets::P2PStrmData* packet = writer.closePacket(false);
  packet->setKind(8);
  RefObj::Ptr<DP::Data> d(new DP::StrmDataImpl(m_client.session(), packet), RefCounting::Adopt);
  EXPECT_EQ(2, m_client->holdCount());
  // The kind sits in the low bits and the block count from bit 16 up: 8 and 3 give 0x30008.
  EXPECT_EQ(8u | (3u << 16), d->flags());
  // Each block costs four bytes on top of its data, so 12 + 5 = 17.
  EXPECT_EQ(3u * 4 + 3 + 0 + 2, d->size());
  EXPECT_EQ(static_cast<const void*>(packet->bytes() + 24), d->data());

  DP::Data::BlockInfo info;
  EXPECT_FALSE(d->readBlock(&info)); // before openBlocks
  d->openBlocks();
  struct Expect {
    unsigned id;
    std::string bytes;
  } blocks[] = {{17, "abc"}, {400, ""}, {2, "xy"}};
  for (const Expect& e : blocks) {
    ASSERT_TRUE(d->readBlock(&info)) << e.id;
    EXPECT_EQ(e.id, info.id);
    // A wrong size must stop the test here, because memcmp below reads info.size bytes from both
    // sides.
    ASSERT_EQ(e.bytes.size(), info.size);
    EXPECT_EQ(0, std::memcmp(info.data, e.bytes.data(), info.size));
  }
  EXPECT_FALSE(d->readBlock(&info)); // after the last block
  EXPECT_FALSE(d->readBlock(&info));
  // Opening again starts over.
  d->openBlocks();
  ASSERT_TRUE(d->readBlock(&info));
  EXPECT_EQ(17u, info.id);

  LogTest::ScopedCapture capture(Log::PNC);
  EXPECT_EQ(0u, d->sid());
  EXPECT_EQ(0u, d->rdataType());
  EXPECT_EQ((std::vector<std::string>{"Unexpected call StrmDataImpl::sid()",
                                      "Unexpected call StrmDataImpl::rdataType()"}),
            capture->texts());
  d.reset();
  EXPECT_EQ(1, m_client->holdCount());
}

TEST_F(DataImplTest, StreamDataWithoutBlocks) {
  RefObj::Ptr<DP::Data> d(
      new DP::StrmDataImpl(m_client.session(), new DP::Packets::P2PStrmData(4, "meta")),
      RefCounting::Adopt);
  EXPECT_EQ(4u, d->size());
  EXPECT_EQ(0, std::memcmp(d->data(), "meta", 4));
  DP::Data::BlockInfo info;
  d->openBlocks();
  // "meta" read as a record header announces far more data than follows.
  EXPECT_FALSE(d->readBlock(&info));
}

TEST_F(DataImplTest, ReliableData) {
  auto* packet = new DP::Packets::P2PStrmRData(3, "rel");
  packet->setDataType(0x55);
  packet->setSid(0x0ABCDEF1);
  // Set after the sid on purpose: the request shares the sid's word, and sid() must mask it out.
  packet->setAckRequest(true);
  packet->setSenderId(107);
  RefObj::Ptr<DP::Data> d(new DP::StrmRDataImpl(m_client.session(), packet), RefCounting::Adopt);
  EXPECT_EQ(2, m_client->holdCount());
  EXPECT_EQ(3u, d->size());
  // The payload starts eight bytes later than in the other two kinds.
  EXPECT_EQ(static_cast<const void*>(packet->bytes() + 32), d->data());
  EXPECT_EQ(0, std::memcmp(d->data(), "rel", 3));
  EXPECT_EQ(0x0ABCDEF1u, d->sid()); // without the acknowledgement bit
  EXPECT_EQ(0x55u, d->rdataType());
  EXPECT_EQ(107u, d->senderDid());
  LogTest::ScopedCapture capture(Log::PNC);
  DP::Data::BlockInfo info;
  EXPECT_EQ(0u, d->flags());
  d->openBlocks();
  EXPECT_FALSE(d->readBlock(&info));
  EXPECT_EQ((std::vector<std::string>{"Unexpected call StrmRDataImpl::flags()",
                                      "Unexpected call StrmRDataImpl::openBlocks()",
                                      "Unexpected call StrmRDataImpl::readBlock()"}),
            capture->texts());
  d.reset();
  EXPECT_EQ(1, m_client->holdCount());
}

} // namespace
