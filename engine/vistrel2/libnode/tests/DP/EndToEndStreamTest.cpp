// Screen data end to end: a publisher's meta records, blocks and frame ends
// reach every subscriber through the seeder the path finder chose, a system
// proxy subscriber gets the same as a direct peer, and a late joiner gets the
// kept screen instead of the history.

#include "EndToEndFixture.h"

#include "DP/KVXStream.h"
#include "DP/Node.h"

#include <chrono>
#include <thread>

using namespace E2E;

namespace {

bool allLinked(const std::vector<Peer*>& peers) {
  for (Peer* p : peers)
    for (Peer* q : peers)
      if (p != q && !p->linkedTo(q->did())) return false;
  return true;
}

std::string seeders(Peer& p, uint32_t cnf, uint32_t strm) {
  return p.name() + ": current " + std::to_string(p.currentSeeder(cnf, strm)) + ", selected " +
         std::to_string(p.selectedSeeder(cnf, strm));
}

bool strictlyIncreasing(const std::vector<Record>& records) {
  for (size_t i = 1; i < records.size(); ++i)
    if (records[i].seq <= records[i - 1].seq) return false;
  return true;
}

} // namespace

TEST_F(EndToEnd, ScreenDataReachesSubscribersThroughTheChosenSeeder) {
  Peer a("NodeA"), b("NodeB"), c("NodeC");
  ASSERT_TRUE(connectAll({&a, &b, &c}));
  // Seed priorities follow the join order: A 1, B 2, C 3.
  const uint32_t cnf = joinRoom({&a, &b, &c});
  ASSERT_NE(0u, cnf);
  // One network: every pair links directly.
  ASSERT_TRUE(waitFor([&] { return allLinked({&a, &b, &c}); }));

  const uint32_t strm = startScreen(a, cnf, {&a, &b, &c});
  ASSERT_NE(0u, strm);
  // B's only valid seeder is the origin (C's seed priority 3 is above B's
  // own 2). For C a peer of the network beats the origin, and B's priority 2
  // is not above C's own 3: C takes the stream from B.
  ASSERT_TRUE(waitFor([&] {
    return b.currentSeeder(cnf, strm) == a.did() && c.currentSeeder(cnf, strm) == b.did() &&
           c.selectedSeeder(cnf, strm) == 0;
  })) << seeders(b, cnf, strm)
      << "; " << seeders(c, cnf, strm);
  // B serves C, so B may only be fed by the origin or a system proxy (it is).
  EXPECT_TRUE(b.isHadSubscribers(cnf, strm));
  EXPECT_FALSE(c.isHadSubscribers(cnf, strm));
  // The server's tree says the same.
  const std::string joinedC = server.waitEvent([&](const std::string& l) {
    return l.find("\"ev\":\"strmJoined\"") != std::string::npos &&
           DPServer::uintField(l, "did") == c.did() && DPServer::uintField(l, "sn") == b.did();
  });
  EXPECT_EQ(2, DPServer::intField(joinedC, "level")) << joinedC;

  std::unique_ptr<DP::KVXStream> ka = a.kvx(cnf, strm), kb = b.kvx(cnf, strm),
                                 kc = c.kvx(cnf, strm);
  ASSERT_TRUE(ka && kb && kc);
  std::vector<unsigned char> meta = kMeta;
  ka->putMeta(meta);
  // Blocks of 600 bytes: three to a packet, so frame 1 is three packets.
  // Each frame is sent once the one before reached both subscribers: a
  // seeder whose link is still busy at a frame end skips to the kept screen
  // for that subscriber, and this test wants every frame end to arrive.
  const std::vector<std::vector<int>> frames = {{0, 1, 2, 3, 4, 5, 6, 7}, {2, 5}, {0, 7}};
  const size_t sizes[] = {600, 600, 300};
  for (size_t f = 0; f < frames.size(); ++f) {
    putFrame(*ka, static_cast<int>(f + 1), frames[f], sizes[f]);
    const uint32_t n = static_cast<uint32_t>(f + 1);
    ASSERT_TRUE(waitFor([&] {
      return b.framesReceived(cnf, strm) == n && c.framesReceived(cnf, strm) == n;
    })) << "frame "
        << n << ": " << b.framesReceived(cnf, strm) << " " << c.framesReceived(cnf, strm) << "\n"
        << describe(readAll(*ka)) << "\n"
        << describe(readAll(*kb)) << "\n"
        << describe(readAll(*kc));
  }
  const std::string data = "strmData " + std::to_string(cnf) + " " + std::to_string(strm);
  EXPECT_LE(1u + 3u + 1u + 1u, b.listener().count(data));
  EXPECT_LE(1u + 3u + 1u + 1u, c.listener().count(data));

  const std::vector<Record> ra = readAll(*ka), rb = readAll(*kb), rc = readAll(*kc);
  ASSERT_FALSE(ra.empty());
  EXPECT_EQ(1u, ra.front().kind);
  EXPECT_TRUE(strictlyIncreasing(ra)) << describe(ra);
  // Same meta, blocks and frame ends, in the same order, byte for byte.
  EXPECT_EQ(ra, rb) << describe(ra) << "\n" << describe(rb);
  EXPECT_EQ(ra, rc) << describe(ra) << "\n" << describe(rc);

  Screen expected;
  expected.meta = kMeta;
  for (int i = 0; i < kBlocks; ++i)
    expected.blocks[i] = blockBytes(1, i, 600);
  expected.blocks[2] = blockBytes(2, 2, 600);
  expected.blocks[5] = blockBytes(2, 5, 600);
  expected.blocks[0] = blockBytes(3, 0, 300);
  expected.blocks[7] = blockBytes(3, 7, 300);
  expected.endsWithFrameEnd = true;
  EXPECT_TRUE(screenOf(rc) == expected);
  EXPECT_TRUE(kc->isHaveMeta());
  // The origin counts the frame ends it sent to its subscribers: at least one
  // per frame for B; a subscription that C made to A before it settled on B
  // may have received the kept screen, which ends with a frame end too.
  EXPECT_GE(ka->flushedImageCount(), 3u);
}

TEST_F(EndToEnd, SystemProxySubscriberGetsWhatADirectPeerGets) {
  Peer a("NodeA"), b("NodeB"), c("NodeC"), p("SYSPROXY-1");
  for (Peer* x : {&a, &b, &c, &p})
    ASSERT_TRUE(x->connect(server)) << x->name();
  EXPECT_EQ(2u,
            DPServer::uintField(
                server.findEvents({"\"ev\":\"hello\"", "\"name\":\"SYSPROXY-1\""}).at(0), "flags"));
  const uint32_t cnf = a.join("room");
  ASSERT_NE(0u, cnf);
  for (Peer* x : {&b, &c, &p})
    ASSERT_EQ(cnf, x->join("room")) << x->name();
  ASSERT_TRUE(waitFor([&] { return allLinked({&a, &b, &c, &p}); }));
  EXPECT_TRUE(a.run([&] { return a.node(p.did())->isSystemProxy(); }));

  const uint32_t strm = startScreen(a, cnf, {&a, &b, &c, &p});
  ASSERT_NE(0u, strm);
  // P (seed priority 4) takes the stream from the peer with the smallest
  // priority that is not the origin, like C (3): both from B. The proxy at
  // level 2 is no candidate for the others (only a proxy fed by the origin is).
  ASSERT_TRUE(waitFor([&] {
    return b.currentSeeder(cnf, strm) == a.did() && c.currentSeeder(cnf, strm) == b.did() &&
           p.currentSeeder(cnf, strm) == b.did() && c.selectedSeeder(cnf, strm) == 0 &&
           p.selectedSeeder(cnf, strm) == 0;
  })) << seeders(b, cnf, strm)
      << "; " << seeders(c, cnf, strm) << "; " << seeders(p, cnf, strm);

  std::unique_ptr<DP::KVXStream> ka = a.kvx(cnf, strm), kb = b.kvx(cnf, strm),
                                 kc = c.kvx(cnf, strm), kp = p.kvx(cnf, strm);
  ASSERT_TRUE(ka && kb && kc && kp);
  std::vector<unsigned char> meta = kMeta;
  ka->putMeta(meta);
  // 25 frames a second: one frame each 40 ms.
  const int frames = 6;
  auto next = std::chrono::steady_clock::now();
  for (int f = 1; f <= frames; ++f) {
    if (f == 1)
      putFrame(*ka, f, {0, 1, 2, 3, 4, 5, 6, 7}, 200);
    else
      putFrame(*ka, f, {f % kBlocks, (f + 3) % kBlocks}, 200);
    next += std::chrono::milliseconds(40);
    std::this_thread::sleep_until(next);
    // Normally long there; on a slow machine the pace stretches rather
    // than a busy link skipping a frame.
    ASSERT_TRUE(waitFor([&] {
      return b.framesReceived(cnf, strm) == static_cast<uint32_t>(f) &&
             c.framesReceived(cnf, strm) == static_cast<uint32_t>(f) &&
             p.framesReceived(cnf, strm) == static_cast<uint32_t>(f);
    })) << "frame "
        << f;
  }
  ASSERT_TRUE(waitFor([&] {
    return b.framesReceived(cnf, strm) == frames && c.framesReceived(cnf, strm) == frames &&
           p.framesReceived(cnf, strm) == frames;
  })) << b.framesReceived(cnf, strm)
      << " " << c.framesReceived(cnf, strm) << " " << p.framesReceived(cnf, strm);

  const std::vector<Record> ra = readAll(*ka), rb = readAll(*kb), rc = readAll(*kc),
                            rp = readAll(*kp);
  EXPECT_EQ(ra, rb) << describe(ra) << "\n" << describe(rb);
  EXPECT_EQ(rb, rp) << describe(rb) << "\n" << describe(rp);
  EXPECT_EQ(rc, rp) << describe(rc) << "\n" << describe(rp);
  // The origin's delay is the one the system proxy announced for itself.
  auto proxyDelay = [&] {
    const std::vector<std::string> joined =
        server.findEvents({"\"ev\":\"strmJoined\"", "\"did\":" + p.didText() + ","});
    return joined.empty() ? -1 : DPServer::intField(joined.back(), "delay", -1);
  };
  EXPECT_TRUE(waitFor([&] { return static_cast<int64_t>(ka->delay()) == proxyDelay(); }))
      << ka->delay() << " vs " << proxyDelay();
  const Screen sp = screenOf(rp);
  EXPECT_EQ(kMeta, sp.meta);
  EXPECT_EQ(static_cast<size_t>(kBlocks), sp.blocks.size());
  EXPECT_TRUE(sp.endsWithFrameEnd);
  EXPECT_EQ(blockBytes(frames, frames % kBlocks, 200), sp.blocks.at(frames % kBlocks));
}

TEST_F(EndToEnd, LateJoinerGetsTheKeptScreenNotTheHistory) {
  Peer a("NodeA"), b("NodeB"), c("NodeC");
  ASSERT_TRUE(connectAll({&a, &b}));
  const uint32_t cnf = joinRoom({&a, &b});
  ASSERT_NE(0u, cnf);
  ASSERT_TRUE(waitFor([&] { return allLinked({&a, &b}); }));
  const uint32_t strm = startScreen(a, cnf, {&a, &b});
  ASSERT_NE(0u, strm);
  ASSERT_TRUE(waitFor([&] { return b.currentSeeder(cnf, strm) == a.did(); }))
      << seeders(b, cnf, strm);

  std::unique_ptr<DP::KVXStream> ka = a.kvx(cnf, strm);
  ASSERT_TRUE(ka);
  std::vector<unsigned char> meta = kMeta;
  ka->putMeta(meta);
  putFrame(*ka, 1, {0, 1, 2, 3, 4, 5, 6, 7}, 600); // three packets
  for (int f = 2; f <= 5; ++f)
    putFrame(*ka, f, {0}, 600); // block 0 four more times
  const size_t history = 1 + 3 + 4;
  const std::string data = "strmData " + std::to_string(cnf) + " " + std::to_string(strm);

  // What the origin keeps: the meta, the newest version of every block and
  // the last frame end; B has the same. The puts reach the origin's manager
  // through its loop: read once the loop ran them.
  a.run([] { return 0; });
  const std::vector<Record> kept = readAll(*ka);
  ASSERT_LT(kept.size(), history) << describe(kept);
  std::unique_ptr<DP::KVXStream> kb = b.kvx(cnf, strm);
  ASSERT_TRUE(kb);
  ASSERT_TRUE(waitFor([&] { return readAll(*kb) == kept; })) << describe(kept) << "\n"
                                                             << describe(readAll(*kb));

  ASSERT_TRUE(c.connect(server));
  ASSERT_EQ(cnf, c.join("room"));
  ASSERT_TRUE(
      c.listener().waitFor("strmStarted " + std::to_string(cnf) + " " + std::to_string(strm)));
  ASSERT_TRUE(waitFor([&] { return c.framesReceived(cnf, strm) == 1; }));
  ASSERT_TRUE(waitFor([&] { return c.currentSeeder(cnf, strm) == b.did(); }))
      << seeders(c, cnf, strm);
  std::unique_ptr<DP::KVXStream> kc = c.kvx(cnf, strm);
  ASSERT_TRUE(kc);
  const std::vector<Record> rc = readAll(*kc);
  EXPECT_EQ(kept, rc) << describe(kept) << "\n" << describe(rc);
  // Only the kept packets came, never the older versions of block 0.
  EXPECT_EQ(kept.size(), c.listener().count(data));
  Screen expected;
  expected.meta = kMeta;
  for (int i = 0; i < kBlocks; ++i)
    expected.blocks[i] = blockBytes(1, i, 600);
  expected.blocks[0] = blockBytes(5, 0, 600);
  expected.endsWithFrameEnd = true;
  EXPECT_TRUE(screenOf(rc) == expected) << describe(rc);
}
