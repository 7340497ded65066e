// Reliable data: the sender keeps and resends over the best path, the
// receiver keeps each sender's packets in order and acknowledges only what
// it has kept. Real loopback links; the test reads the peer's bytes.

#include "StreamTestFixture.h"

#include "DP/P2PPackets.h"
#include "DP/RDataReceiver.h"
#include "DP/RDataSender.h"

namespace StreamTest {
namespace {

using namespace DP;
using namespace DP::Packets;

// Drives the sender and receiver halves of reliable data directly, with edge cases of buffering,
// acknowledgement and changing links. Which half a stream has depends on its origin: for another
// node's stream rdm() is the sender, for our own stream the receiver, and each test checks the
// cast.
class RDataEdges : public Fixture {
protected:
  static constexpr uint32_t PEER = 30;
  static constexpr uint32_t ORIGIN = 40;

  // The text goes in without its closing zero. The caller gets the packet's first reference: the
  // sender tests pass it on without a release, the receiver test releases it after the call.
  static P2PStrmRData* rdata(const char* text) {
    return new P2PStrmRData(static_cast<unsigned>(strlen(text)), text);
  }
};

TEST_F(RDataEdges, PacketsWithoutDestinationAreKeptAndSentInOrderToNewN0Connection) {
  addNode(ORIGIN, 9, false);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  auto* sender = dynamic_cast<RDataSender*>(s->rdm());
  ASSERT_NE(nullptr, sender);
  run([&] {
    sender->sendNewData(rdata("one"), false);
    sender->sendNewData(rdata("two"), false);
    sender->sendNewData(rdata("three"), true);
    return 0;
  });
  // Without a link to the origin or a joined proxy there is no destination, and all three packets
  // wait in the buffer.
  EXPECT_EQ(nullptr, sender->destination());
  EXPECT_EQ(3u, sender->bufferedCount());

  Link n0 = connect(ORIGIN); // the node's new connection reaches its streams
  EXPECT_EQ(n0.get(), sender->destination());
  auto sent = ofType(drain(n0), P2PStrmRData::TYPE);
  ASSERT_EQ(3u, sent.size());
  // Words at byte offsets 8, 12 and 16 are conference, stream and sender. Offset 28 holds the
  // index, which starts at 1.
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CNF, sent[i].u32(8));
    EXPECT_EQ(5u, sent[i].u32(12));
    EXPECT_EQ(MY, sent[i].u32(16));
    EXPECT_EQ(i + 1, sent[i].u32(28));
  }
  // Only the newest packet asks for an acknowledgement.
  EXPECT_EQ(0u, sent[1].u32(24) & 0x80000000u);
  // The top bit of the word at offset 24 is the acknowledgement request. The data begins at offset
  // 32.
  EXPECT_EQ(0x80000000u, sent[2].u32(24) & 0x80000000u);
  EXPECT_EQ(std::string("three"), sent[2].bytes.substr(32));
}

TEST_F(RDataEdges, AcknowledgementReleasesUpToItsIndex) {
  addNode(ORIGIN, 9, false);
  Link n0 = connect(ORIGIN);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  auto* sender = dynamic_cast<RDataSender*>(s->rdm());
  ASSERT_NE(nullptr, sender);
  // Here the link is older than the stream, so the sender has to find its destination when the
  // stream starts.
  ASSERT_EQ(n0.get(), sender->destination());
  run([&] {
    for (int i = 1; i <= 5; ++i)
      sender->sendNewData(rdata("x"), i == 5);
    return 0;
  });
  EXPECT_EQ(5u, ofType(drain(n0), P2PStrmRData::TYPE).size());
  // Hands the sender an acknowledgement as if it had come from the network; the test releases its
  // own reference afterwards.
  auto ack = [&](uint32_t index, uint32_t senderDid = MY) {
    run([&] {
      P2PStrmRDataAck* a = new P2PStrmRDataAck(CNF, 5, senderDid, index);
      sender->onDataAckReceived(a);
      a->release();
      return 0;
    });
  };
  // An acknowledgement covers every index up to its own: 3 releases 1, 2 and 3, and leaves 4 and 5
  // buffered.
  ack(3);
  EXPECT_EQ(2u, sender->bufferedCount());
  EXPECT_EQ(4u, sender->buffer().front()->index());
  ack(5, MY + 1); // another sender's acknowledgement is not ours
  EXPECT_EQ(2u, sender->bufferedCount());
  ack(5);
  EXPECT_EQ(0u, sender->bufferedCount());
}

TEST_F(RDataEdges, ReceiverKeepsInOrderAndAcknowledgesOnlyWhatItKept) {
  addNode(MY, MY_PRIO, false);
  addNode(PEER, 1, false);
  Link peer = connect(PEER);
  RefObj::Ptr<Stream> s = startStream(5, MY);
  auto* receiver = dynamic_cast<RDataReceiver*>(s->rdm());
  ASSERT_NE(nullptr, receiver);

  // Feeds one packet from PEER straight to the receiver, so that indexes can be repeated or
  // skipped at will.
  auto receive = [&](uint32_t index, bool ackBit) {
    run([&] {
      P2PStrmRData* p = rdata("data");
      p->setCnfId(CNF);
      p->setStrmId(5);
      p->setSenderId(PEER);
      p->setIndex(index);
      p->setAckRequest(ackBit);
      receiver->onNewDataReceived(p, peer.get());
      p->release();
      return 0;
    });
  };
  // The steps build on each other. Index 7 sets the expected index to 8, a repeated 7 and the
  // early 9 leave it there, and 8 moves it to 9. Acknowledging the dropped 9 would let the sender
  // discard a packet that was never kept.
  struct Step {
    uint32_t index;
    unsigned queued; // after the step
    uint32_t expected;
    bool acked; // an acknowledgement of this index went back
  } steps[] = {
      {7, 1, 8, true},  // first from a new sender: adopted
      {7, 1, 8, true},  // old (already kept): dropped, still acknowledged
      {9, 1, 8, false}, // a gap: dropped and NOT acknowledged
      {8, 2, 9, true},  // the expected one
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.index);
    receive(st.index, true);
    EXPECT_EQ(st.queued, receiver->queuedCount());
    EXPECT_EQ(st.expected, run([&] { return receiver->expectedIndex(PEER); }));
    // Each step drains the link, so only acknowledgements caused by this step are counted.
    auto acks = ofType(drain(peer), P2PStrmRDataAck::TYPE);
    if (st.acked) {
      ASSERT_EQ(1u, acks.size());
      // The acknowledgement names the sender of the data, not us, and carries the index at offset
      // 24.
      EXPECT_EQ(PEER, acks[0].u32(16));
      EXPECT_EQ(st.index, acks[0].u32(24));
    } else {
      EXPECT_TRUE(acks.empty());
    }
  }
  // Without the bit nothing is acknowledged.
  receive(9, false);
  EXPECT_TRUE(ofType(drain(peer), P2PStrmRDataAck::TYPE).empty());
  // Index 9 was expected by now, so it is kept although no acknowledgement was asked for.
  EXPECT_EQ(3u, receiver->queuedCount());

  // The oldest packet comes out first, and its reference passes to the caller, who releases it.
  P2PStrmRData* first = receiver->popPacket();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(7u, first->index());
  first->release();
}

TEST_F(RDataEdges, ConnectionChangesAfterCloseChangeNothing) {
  addNode(ORIGIN, 9, false);
  addNode(21, 0, true);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  joined(s.get(), 21, ORIGIN, 1);
  auto* sender = dynamic_cast<RDataSender*>(s->rdm());
  ASSERT_NE(nullptr, sender);
  run([&] {
    // The packet is buffered before the close, so there is something that a new link could wrongly
    // send.
    sender->sendNewData(rdata("kept"), true);
    s->close();
    return 0;
  });
  Link n0 = connect(ORIGIN);
  Link proxy = connect(21);
  run([&] {
    // Both notifications are also called directly, so the closed sender is tested even if a closed
    // stream is no longer told about new links.
    sender->onN0ConnectionChanged(nullptr, n0.get());
    sender->onSystemProxyConnectionChanged(21, nullptr, proxy.get());
    return 0;
  });
  EXPECT_EQ(nullptr, sender->destination());
  EXPECT_TRUE(ofType(drain(n0), P2PStrmRData::TYPE).empty());
  EXPECT_TRUE(ofType(drain(proxy), P2PStrmRData::TYPE).empty());
}

TEST_F(RDataEdges, SystemProxyCarriesDataUntilDirectLinkAppears) {
  addNode(ORIGIN, 9, false);
  addNode(21, 0, true);
  RefObj::Ptr<Stream> s = startStream(5, ORIGIN);
  auto* sender = dynamic_cast<RDataSender*>(s->rdm());
  ASSERT_NE(nullptr, sender);
  Link proxy = connect(21);
  EXPECT_EQ(nullptr, sender->destination()) << "the proxy has not joined the stream";
  // A proxy needs both a link and a place in the stream's tree before it becomes the destination.
  joined(s.get(), 21, ORIGIN, 1); // tells the sender about the proxy's link
  EXPECT_EQ(proxy.get(), sender->destination());
  run([&] {
    sender->sendNewData(rdata("a"), true);
    return 0;
  });
  EXPECT_EQ(1u, ofType(drain(proxy), P2PStrmRData::TYPE).size());
  Link n0 = connect(ORIGIN);
  EXPECT_EQ(n0.get(), sender->destination());
  // The test never acknowledges "a", so the sender still holds it and sends it again once the
  // direct link takes over from the proxy.
  EXPECT_EQ(1u, ofType(drain(n0), P2PStrmRData::TYPE).size()) << "resent on the new path";
}

} // namespace
} // namespace StreamTest
