// A whiteboard-only host and two participants over real sessions: the
// picture reaches both, participants draw, the host commits with the frame
// that shows the drawing, draw-info requests, painter ids, re-binding,
// attributes, application data, cursors and user data.

#include "ScreenShareFixture.h"

#include "Utils/EString.h"
#include "WhiteBoard/ItemWriter.h"
#include "WhiteBoard/LocalPainter.h"
#include "WhiteBoard/RemotePainter.h"

#include <algorithm>

using namespace sstest;

namespace {

const uint32_t kBoardHostSid = 1001, kBoardBobSid = 1002, kBoardCarolSid = 1003;
const int kW = 160, kH = 96;

struct WhiteboardShare : ScreenShare {
  // Host and two participants joined, the host's whiteboard started and
  // decoded by both, each participant's painter switched on.
  void startAll(uint32_t painterId = 7) {
    host.reset(new Side(std::to_string(kBoardHostSid) + ":host", kBoardHostSid, codec.get()));
    bob.reset(new Side(std::to_string(kBoardBobSid) + ":bob", kBoardBobSid, codec.get()));
    carol.reset(new Side(std::to_string(kBoardCarolSid) + ":carol", kBoardCarolSid, codec.get()));
    for (Side* s : {host.get(), bob.get(), carol.get()}) {
      s->connect(server, "room");
      ASSERT_TRUE(s->waitJoined()) << s->nodeName;
    }
    wb = host->run([&] {
      RefObj::Ptr<TestWBHost> h(
          new TestWBHost(host->client.get(), "wb", painterId, kW, kH, host->journal),
          RefCounting::Adopt);
      h->setAppThread(codec.get());
      host->owned.push_back(h);
      host->client->startStream(h.get());
      return h;
    });
    for (Side* s : {bob.get(), carol.get()}) {
      RefObj::Ptr<TestParticipant> p = s->participant();
      ASSERT_TRUE(p) << s->nodeName;
      p->post_requestPainter(1);
    }
    pb = bob->participant();
    pc = carol->participant();
    ASSERT_TRUE(waitFor([&] { return pb->frames() > 0 && pc->frames() > 0; }));
    ASSERT_TRUE(waitFor([&] { return pb->painterRef() && pc->painterRef(); }));
  }
  void TearDown() override {
    pb.reset();
    pc.reset();
    wb.reset();
    carol.reset();
    bob.reset();
    host.reset();
    ScreenShare::TearDown();
  }
  // The host's picture reduced as the participants show it.
  Screen hostView() {
    RefObj::Ptr<WhiteBoard::Painter> p = wb->painterRef();
    return reduced(pictureOf(*p));
  }
  bool bothShowHost() {
    const Screen expected = hostView();
    return pb->image().px == expected.px && pc->image().px == expected.px;
  }

  std::unique_ptr<Side> host, bob, carol;
  RefObj::Ptr<TestWBHost> wb;
  RefObj::Ptr<TestParticipant> pb, pc;
};

} // namespace

TEST_F(WhiteboardShare, PictureReachesBothParticipantsAndTheirDrawingReachesEveryone) {
  startAll();
  // The first flush runs although the painter never changed: a white board.
  ASSERT_TRUE(waitFor([&] { return bothShowHost(); }));
  EXPECT_EQ(0xFFF8F8F8u, pb->image().at(3, 3)); // white at 5 bits
  EXPECT_TRUE(bob->journal.has("painterId 7"));

  // Bob draws a stroke with his painter; the host applies it and everybody
  // sees it.
  RefObj::Ptr<WhiteBoard::Painter> bp = pb->painterRef();
  pb->setProbe(60, 35); // on the stroke
  bp->setColor(0xFF0000FF);
  bp->onMouseDown(20, 20);
  for (int x = 22; x <= 100; x += 2)
    bp->onMouseMove(x, 20 + x / 4);
  bp->onMouseUp(100, 45);
  ASSERT_TRUE(waitFor([&] {
    const Screen h = pictureOf(*wb->painterRef());
    return h.at(60, 35) != 0xFFFFFFFFu && bothShowHost();
  })) << std::hex
      << pictureOf(*wb->painterRef()).at(60, 35);
  // Bob's commit for his own stroke arrived, and only with an image that
  // shows it: his overlay holds nothing the host has not applied.
  ASSERT_TRUE(waitFor([&] {
    auto commits = pb->commitsAtImages();
    return !commits.empty() && commits.back().id != 0;
  }));
  // The first image under Bob's commit shows the stroke.
  const auto probes = pb->probes();
  auto committed =
      std::find_if(probes.begin(), probes.end(), [](const auto& p) { return p.first.id != 0; });
  ASSERT_NE(probes.end(), committed);
  EXPECT_NE(0xFFF8F8F8u, committed->second);
  EXPECT_TRUE(carol->journal.count("wbChanged") == 0);
  EXPECT_TRUE(host->journal.has("hostWbChanged"));
}

TEST_F(WhiteboardShare, DrawInfoIsAnsweredWithTheOwner) {
  startAll();
  // The host's own request is answered locally: nobody drew yet, so the
  // host owns the point.
  wb->painterRef()->requestDrawInfo(150, 90);
  ASSERT_TRUE(host->journal.waitFor("hostDrawInfo 150 90 1001 1000000"));
  RefObj::Ptr<WhiteBoard::Painter> bp = pb->painterRef();
  bp->onMouseDown(30, 30);
  bp->onMouseMove(60, 30);
  bp->onMouseUp(60, 30);
  ASSERT_TRUE(waitFor([&] { return pictureOf(*wb->painterRef()).at(45, 30) != 0xFFFFFFFFu; }));
  // Carol asks who drew at Bob's line; the host answers with Bob's id.
  pc->painterRef()->requestDrawInfo(45, 31);
  ASSERT_TRUE(carol->journal.waitFor("drawInfo 45 31 1002 "));
  wb->painterRef()->requestDrawInfo(45, 29);
  ASSERT_TRUE(host->journal.waitFor("hostDrawInfo 45 29 1002 "));
}

TEST_F(WhiteboardShare, NewPainterIdsAreAnnouncedAfterPainterZero) {
  startAll(7);
  ASSERT_TRUE(bob->journal.waitFor("painterId 7"));
  wb->post_requestPainter(0xFFFFFFFEu); // the current one: unchanged, nothing announced
  wb->post_requestPainter(0xFFFFFFFFu); // the next one
  wb->post_requestPainter(0xFFFFFFFFu); // and the next
  ASSERT_TRUE(bob->journal.waitFor("painterId 9"));
  std::vector<std::string> ids;
  for (const std::string& l : bob->journal.lines())
    if (l.compare(0, 10, "painterId ") == 0) ids.push_back(l.substr(10));
  // The stream keeps the newest record of a key: a late reader may skip
  // the ones between (the exact order is the host stream suite's).
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ("7", ids.front());
  EXPECT_EQ("9", ids.back());
  for (const std::string& id : ids)
    EXPECT_TRUE(id == "0" || id == "7" || id == "8" || id == "9") << id;
  // The participants follow with a painter of the new id, and the host's
  // new picture reaches them.
  ASSERT_TRUE(waitFor([&] {
    RefObj::Ptr<WhiteBoard::Painter> p = pb->painterRef();
    return p && p->painterId() == 9 && bothShowHost();
  }));
}

TEST_F(WhiteboardShare, AttributesAppDataCursorsAndUserDataArriveIntact) {
  startAll();
  const std::string attr("\x01\x00\xff attr", 8);
  wb->runOnApp([&] {
    wb->app_setStreamAttr(5, attr.data(), static_cast<uint32_t>(attr.size()));
    wb->app_setStreamAttr(0x80000001u, "x", 1); // whiteboard key: refused
    const char app[] = {0, 1, 2, 3, 4, 5, 6};
    wb->app_sendAppData(app, sizeof(app));
    const char cursor[] = {9, 8, 7, 6, 5};
    wb->app_sendCursors(cursor, sizeof(cursor));
  });
  for (Side* s : {bob.get(), carol.get()}) {
    ASSERT_TRUE(s->journal.waitFor("property 5 " + hexOf(attr.data(), attr.size())));
    ASSERT_TRUE(s->journal.waitFor("appData 00010203040506"));
    ASSERT_TRUE(s->journal.waitFor("cursor 0908070605"));
    EXPECT_EQ(0u, s->journal.count("property 2147483649"));
  }
  // User data: through the node link of a mapped user, and through the
  // server by name for one without a node.
  const std::string bytes("\x00hello\xfe", 7);
  EXPECT_TRUE(host->run([&] {
    return host->client->sendDataTo(bytes.data(), static_cast<int32_t>(bytes.size()), kBoardBobSid);
  }));
  ASSERT_TRUE(bob->journal.waitFor("dataFrom 1001 " + hexOf(bytes.data(), bytes.size())));
  EXPECT_EQ(bob->did(), host->run([&] { return host->client->nodeIdForSession(kBoardBobSid); }));
  EXPECT_EQ(kBoardBobSid, host->run([&] { return host->client->sessionIdForNode(bob->did()); }));
  // The named-node path (no system proxy here: the send fails, nothing is
  // delivered, and the receiving half takes the name as the user).
  EXPECT_FALSE(host->run([&] { return host->client->sendDataTo("x", 1, 4242); }));
  bob->run([&] {
    bob->client->onDCNodeData(Utils::EString("4242"), "named", 5);
    return 0;
  });
  EXPECT_TRUE(bob->journal.has("dataFrom 4242 6e616d6564"));
}

TEST_F(WhiteboardShare, ReliableDataCountsAsItsNodesUserAndIsChecked) {
  startAll();
  ASSERT_TRUE(waitFor([&] { return bothShowHost(); }));
  // Draw-info requests of 7 bytes are refused, of 8 answered.
  const int32_t xy[2] = {10, 11};
  pb->onApp([&] {
    pb->appKvxStream()->sendRData(kBoardBobSid, 2, xy, 7, true);
    pb->appKvxStream()->sendRData(kBoardBobSid, 2, xy, 8, true);
  });
  ASSERT_TRUE(bob->journal.waitFor("drawInfo 10 11 "));
  EXPECT_EQ(1u, bob->journal.count("drawInfo "));
  // Bob writes Carol's id into a stroke of his: the host drops it, nothing
  // is drawn in Carol's name.
  WhiteBoard::RemotePainter forged(7, kBoardCarolSid, kW, kH, 0);
  forged.onHostReady(true);
  forged.onMouseDown(5, 80);
  forged.onMouseMove(150, 80);
  forged.onMouseUp(150, 80);
  WhiteBoard::ItemBuffer item;
  ASSERT_TRUE(forged.flushChangedItem(item));
  const std::string bytes(reinterpret_cast<const char*>(item.data()), item.size());
  pb->onApp([&] {
    pb->appKvxStream()->sendRData(kBoardCarolSid, 1, bytes.data(),
                                  static_cast<unsigned>(bytes.size()), true);
    // The same stroke in his own name is taken.
    pb->appKvxStream()->sendRData(kBoardBobSid, 1, bytes.data(),
                                  static_cast<unsigned>(bytes.size()), true);
  });
  ASSERT_TRUE(waitFor([&] { return pictureOf(*wb->painterRef()).at(80, 80) != 0xFFFFFFFFu; }));
  auto* lp = static_cast<WhiteBoard::LocalPainter*>(wb->painterRef().get());
  Utils::LockGuard<Utils::Mutex> lock(lp->mutex());
  EXPECT_EQ(nullptr, lp->locked_userHistory(kBoardCarolSid));
  EXPECT_NE(nullptr, lp->locked_userHistory(kBoardBobSid));
}

TEST_F(WhiteboardShare, RestartedHostStreamIsReboundAndReplayed) {
  startAll();
  wb->runOnApp([&] { wb->app_setStreamAttr(4, "four", 4); });
  RefObj::Ptr<WhiteBoard::Painter> bp = pb->painterRef();
  bp->onMouseDown(20, 60);
  bp->onMouseMove(120, 60);
  bp->onMouseUp(120, 60);
  ASSERT_TRUE(waitFor([&] {
    auto commits = pb->commitsAtImages();
    return !commits.empty() && commits.back().id != 0 && bothShowHost();
  }));
  const WhiteBoard::PainterDrawState committed = pb->commitsAtImages().back();
  ASSERT_TRUE(carol->journal.waitFor("property 4 666f7572"));
  const size_t carolProps = carol->journal.count("property 4 ");
  const uint32_t oldId = carol->run([&] { return pc->streamId; });
  const uint64_t framesBefore = pb->frames();

  // The host loses the server; its stream stops for everyone and comes back
  // under the same name after the host's rejoin.
  ASSERT_TRUE(server.commandOk("{\"cmd\":\"close\",\"did\":" + std::to_string(host->did()) + "}"));
  ASSERT_TRUE(waitFor([&] { return carol->run([&] { return pc->streamId == 0; }); }));
  host->run([&] {
    host->client->onTick();
    return 0;
  });
  ASSERT_TRUE(waitFor(
      [&] { return carol->run([&] { return pc->streamId != 0 && pc->streamId != oldId; }); }));
  // The same participant objects, bound again: attributes, painter, Bob's
  // commit and a full frame are replayed.
  EXPECT_EQ(1u, carol->client->participants().size());
  ASSERT_TRUE(carol->journal.waitFor("property 4 666f7572", carolProps + 1));
  ASSERT_TRUE(waitFor([&] { return pb->frames() > framesBefore && bothShowHost(); }));
  ASSERT_TRUE(waitFor([&] {
    auto commits = pb->commitsAtImages();
    return commits.back() == committed;
  }));
  EXPECT_TRUE(waitFor([&] {
    RefObj::Ptr<WhiteBoard::Painter> p = pc->painterRef();
    return p && p->painterId() == 7;
  }));
}
