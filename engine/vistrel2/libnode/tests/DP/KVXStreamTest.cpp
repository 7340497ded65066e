// The screen-data stream: meta records, BLOCKS packing, frame ends, sequence
// numbers, reliable data and the delay, on a session with a real subscriber
// link whose bytes the test reads.

#include "StreamTestFixture.h"

#include "DP/CVistrelSDM.h"
#include "DP/DataImpl.h"
#include "DP/KVXStreamImpl.h"
#include "DP/P2PPackets.h"
#include "DP/RDataReceiver.h"

#include <memory>
#include <utility>
#include <vector>

namespace StreamTest {
namespace {

using namespace DP;
using namespace DP::Packets;

// A screen of 640 x 480 in blocks of 16 (tag, count, words).
const std::vector<unsigned char> kScreenMeta = {1, 0, 0x80, 0x02, 2, 0, 0xE0, 0x01, 3, 0, 16, 0};

// Sets up a stream started by the local node with one subscribed peer, and a KVXStreamImpl writing
// to it. What the tests put into impl leaves as stream data packets on the peer's link, where
// received() picks them up.
class KVXEdges : public Fixture {
protected:
  static constexpr uint32_t PEER = 30;
  static constexpr uint32_t ORIGIN = 40;
  static constexpr uint32_t OWN = 5;

  void SetUp() override {
    Fixture::SetUp();
    addNode(MY, MY_PRIO, false);
    addNode(PEER, 1, false);
    peer = connect(PEER);
    own = startStream(OWN, MY);
    run([&] {
      own->subscribeCon(peer.get(), 0);
      return 0;
    });
    drain(peer); // the subscription's answer
    impl.reset(new KVXStreamImpl(own, session));
  }
  void TearDown() override {
    // The writer holds references to both the stream and the session, so it goes first, before the
    // base class tears down.
    impl.reset();
    own.reset();
    peer.stream.reset(); // the link holds the session through its protocol
    Fixture::TearDown();
  }

  // The stream data the subscriber received so far.
  std::vector<Pkt> received() {
    barrier(); // the puts went to the loop
    return ofType(drain(peer), P2PStrmData::TYPE);
  }
  // Selects by the 16-bit kind at byte 16 of the packet. In these tests 1 is meta, 5 a cursor, 8 a
  // closed group of blocks and 9 a frame end.
  static std::vector<Pkt> ofKind(const std::vector<Pkt>& in, uint16_t kind) {
    std::vector<Pkt> out;
    for (const Pkt& p : in)
      if (p.u16(16) == kind) out.push_back(p);
    return out;
  }

  Link peer;
  RefObj::Ptr<Stream> own;
  std::unique_ptr<KVXStreamImpl> impl;
};

TEST_F(KVXEdges, EmptyMetaIsA16ByteRecordAndDecodesEmpty) {
  std::vector<unsigned char> empty;
  impl->putMeta(empty);
  auto metas = ofKind(received(), 1);
  ASSERT_EQ(1u, metas.size());
  // The record starts at byte 24 of the packet; the kind is at byte 16 and the block count at 18.
  const std::string record = metas[0].bytes.substr(24);
  EXPECT_EQ(std::string(16, '\0'), record);
  std::vector<unsigned char> out = {7, 7};
  EXPECT_TRUE(KVXStream::decodeMeta(out, record.data(), static_cast<int>(record.size())));
  EXPECT_TRUE(out.empty());

  // A meta round trip.
  std::vector<unsigned char> meta = kScreenMeta;
  impl->putMeta(meta);
  metas = ofKind(received(), 1);
  ASSERT_EQ(1u, metas.size());
  const std::string r2 = metas[0].bytes.substr(24);
  // The record is 16 fixed bytes plus the meta itself: 12 bytes of meta give 28.
  EXPECT_EQ(kScreenMeta.size() + 16, r2.size());
  EXPECT_TRUE(KVXStream::decodeMeta(out, r2.data(), static_cast<int>(r2.size())));
  EXPECT_EQ(kScreenMeta, out);
  EXPECT_TRUE(impl->isHaveMeta());
}

TEST_F(KVXEdges, MetaRecordShorterThanFixedPartIsRefused) {
  const char bytes[16] = {};
  // The sizes cover one byte too few, zero and negatives; the fourth case has a sufficient size
  // but no record. The last size is the lowest int, written as a subtraction because 2147483648
  // does not fit an int.
  struct Case {
    const void* record;
    int size;
  } cases[] = {{bytes, 15}, {bytes, 0}, {bytes, -1}, {nullptr, 16}, {bytes, -2147483647 - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<unsigned char> out = {1, 2, 3};
    EXPECT_FALSE(KVXStream::decodeMeta(out, c.record, c.size));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), out) << "left unchanged";
  }
}

TEST_F(KVXEdges, BlocksArePackedBelow2000Bytes) {
  std::vector<unsigned char> meta = kScreenMeta;
  impl->putMeta(meta);
  received();
  // A block takes its size plus 4 bytes of id and length, and a packet must stay below 2000 record
  // bytes. With 990-byte blocks two records make 1988 and a third would make 2982, so the packet
  // closes with two and 994 bytes are held. With 996-byte blocks a second record would reach
  // exactly 2000, so the closed packets carry one block each.
  struct Case {
    unsigned blockSize;
    int blocks;
    unsigned closedPackets; // kind-8 packets sent
    unsigned blocksInFirst; // of the first closed packet
    unsigned heldAfter;     // record bytes left in the open packet
  } cases[] = {
      {990, 2, 0, 0, 1988}, {990, 3, 1, 2, 994}, {996, 2, 1, 1, 1000}, {996, 3, 2, 1, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blockSize << " x " << c.blocks);
    KVXStreamImpl writer(own, session);
    std::vector<unsigned char> block(c.blockSize, 0xAB);
    for (int i = 0; i < c.blocks; ++i)
      writer.putBlock(i, block);
    EXPECT_EQ(c.heldAfter, writer.writer().heldSize());
    auto closed = ofKind(received(), 8);
    ASSERT_EQ(c.closedPackets, closed.size());
    if (!closed.empty()) {
      EXPECT_EQ(c.blocksInFirst, closed[0].u16(18));
      EXPECT_EQ(24u + c.blocksInFirst * (c.blockSize + 4), closed[0].bytes.size());
      EXPECT_EQ(0u, closed[0].u16(24)) << "first block id";
      EXPECT_EQ(c.blockSize, closed[0].u16(26));
    }
  }
}

TEST_F(KVXEdges, FlushScreenTwiceSendsOneFrameEnd) {
  std::vector<unsigned char> meta = kScreenMeta;
  impl->putMeta(meta);
  std::vector<unsigned char> block(10, 1);
  impl->putBlock(3, block);
  EXPECT_TRUE(impl->flushScreen());
  // Nothing was put since the last flush, so there is no frame to end. The block that was still
  // held travels in the frame-end packet itself: count 1, id 3.
  EXPECT_FALSE(impl->flushScreen());
  auto ends = ofKind(received(), 9);
  ASSERT_EQ(1u, ends.size());
  EXPECT_EQ(1u, ends[0].u16(18));
  EXPECT_EQ(3u, ends[0].u16(24));
}

TEST_F(KVXEdges, SequenceNumbersCountBlocks) {
  std::vector<unsigned char> meta = kScreenMeta;
  impl->putMeta(meta); // 1
  const char cursor[4] = {1, 2, 3, 4};
  for (int i = 0; i < 9; ++i)
    impl->setCursors(cursor, sizeof cursor); // 2 .. 10
  barrier();
  auto* sdm = dynamic_cast<CVistrelSDM*>(own->sdm());
  ASSERT_NE(nullptr, sdm);
  EXPECT_EQ(10u, sdm->seqCounter());
  std::vector<unsigned char> block(10, 1);
  for (int i = 0; i < 3; ++i)
    impl->putBlock(i, block);
  EXPECT_TRUE(impl->flushScreen());        // 3 blocks: 13
  impl->setCursors(cursor, sizeof cursor); // 14
  barrier();
  EXPECT_EQ(14u, sdm->seqCounter());

  // The origin reads back what it keeps, with those numbers.
  impl->rewindData();
  std::vector<std::pair<unsigned, uint32_t>> kept;
  // nextData() hands out a reference that the caller must release, also for entries that are not
  // StrmDataImpl.
  while (Data* d = impl->nextData()) {
    auto* sd = dynamic_cast<StrmDataImpl*>(d);
    if (sd) kept.emplace_back(sd->packet()->kind(), sd->packet()->index());
    d->release();
  }
  // Kind and number of what is kept: the meta, the frame end, and of the ten cursor updates just
  // the last one. The frame end carries 13, the number of its last block, since its three blocks
  // took 11 to 13.
  const std::vector<std::pair<unsigned, uint32_t>> expected = {{1, 1}, {9, 13}, {5, 14}};
  EXPECT_EQ(expected, kept);
  EXPECT_EQ(14u, impl->lastSeq());
  EXPECT_EQ(nullptr, impl->nextData());
}

TEST_F(KVXEdges, SendRDataCutsOversizedSid) {
  addNode(ORIGIN, 9, false);
  Link n0 = connect(ORIGIN);
  RefObj::Ptr<Stream> other = startStream(6, ORIGIN);
  {
    KVXStreamImpl viewer(other, session);
    // Bit 28 lies outside the 28 bits kept for the sid, so (1 << 28) + 5 is sent as 5. Uncut, it
    // would show up among the top four bits, where the acknowledgement flag sits.
    viewer.sendRData((1u << 28) + 5, 77, "hi", 2, true);
    barrier();
  }
  auto sent = ofType(drain(n0), P2PStrmRData::TYPE);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(5u, sent[0].u32(24) & 0x0FFFFFFFu);
  EXPECT_EQ(0x80000000u, sent[0].u32(24) & 0xF0000000u) << "only the acknowledgement bit";
  EXPECT_EQ(77u, sent[0].u32(20));
  EXPECT_EQ(MY, sent[0].u32(16));
  EXPECT_EQ(std::string("hi"), sent[0].bytes.substr(32));
}

TEST_F(KVXEdges, ReliableDataIsReadOnlyOnTheOrigin) {
  addNode(ORIGIN, 9, false);
  RefObj::Ptr<Stream> other = startStream(6, ORIGIN);
  {
    KVXStreamImpl viewer(other, session);
    EXPECT_EQ(nullptr, viewer.nextRData());
  }
  EXPECT_EQ(nullptr, impl->nextRData()) << "nothing queued yet";
  auto* receiver = dynamic_cast<RDataReceiver*>(own->rdm());
  ASSERT_NE(nullptr, receiver);
  // Gives a hand-made packet straight to the receiver on the loop, as if it had come over the
  // peer's link. The packet is released afterwards because the test created it.
  run([&] {
    P2PStrmRData* p = new P2PStrmRData(3, "key");
    p->setCnfId(CNF);
    p->setStrmId(OWN);
    p->setSenderId(PEER);
    p->setDataType(9);
    p->setSid(44);
    p->setIndex(1);
    receiver->onNewDataReceived(p, peer.get());
    p->release();
    return 0;
  });
  Data* d = impl->nextRData();
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(44u, d->sid());
  EXPECT_EQ(9u, d->rdataType());
  ASSERT_EQ(3u, d->size());
  EXPECT_EQ(0, memcmp(d->data(), "key", 3));
  d->release();
}

TEST_F(KVXEdges, DelayOfOwnStreamIsTheSystemProxysOne) {
  EXPECT_EQ(1000000u, impl->delay()) << "no system proxy";
  addNode(20, 0, true);
  EXPECT_EQ(1000000u, impl->delay()) << "the proxy has not joined";
  // Node 20's join reports 77, which replaces the 1000000 returned while that delay is unknown. A
  // viewer adds two such parts, hence 2000000 below.
  joined(own.get(), 20, MY, 1, 77);
  EXPECT_EQ(77u, impl->delay());
  addNode(ORIGIN, 9, false);
  RefObj::Ptr<Stream> other = startStream(6, ORIGIN);
  KVXStreamImpl viewer(other, session);
  EXPECT_EQ(2000000u, viewer.delay()) << "both parts still unknown";
  EXPECT_EQ(std::string("stream"), viewer.name());
  EXPECT_EQ(0u, viewer.flushedImageCount());
}

TEST_F(KVXEdges, DestructionReleasesStreamOnLoop) {
  const int32_t refs = own->refCount();
  const int32_t holds = session->holdCount();
  auto* extra = new KVXStreamImpl(own, session);
  EXPECT_EQ(refs + 1, own->refCount());
  EXPECT_EQ(holds + 1, session->holdCount());
  delete extra;
  // Deleting the writer leaves the release of its references to the loop, so the counts are
  // compared only after the barrier.
  barrier();
  EXPECT_EQ(refs, own->refCount());
  EXPECT_EQ(holds, session->holdCount());
}

} // namespace
} // namespace StreamTest
