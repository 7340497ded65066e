// The encoder and decoder adapters between the screen codec and a DP screen
// stream, and the codec's console commands over the real debug console.

#include "CodecAdapterSupport.h"

#include "Log/LogCapture.h"

#include "ASIO/Processor.h"

#include "CodecGlobals.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Protocols/AppDebugServer.h"
#include "StreamInfo.h"
#include "Utils/SOM.h"
#include "Vistrel/Decoder.h"
#include "Vistrel/Encoder.h"
#include "Vistrel/KVXCAppDbgPlugin.h"
#include <boost/asio/io_context.hpp>

#include "support/RawSocket.h"
#include "support/ScopedEnv.h"
#include "support/ScreenContent.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

using adaptertest::Record;
using adaptertest::RecordData;
using adaptertest::RecordingStream;
using adaptertest::viewOf;
using testsupport::Screen;
using Vistrel::Decoder;
using Vistrel::Encoder;

namespace {

// Sharp-edged rectangles of a few colours: every block stays lossless, so
// the decoded screen is the source reduced to 5 bits. `typed` more small
// rectangles stand for typed characters.
Screen textScreen(int w, int h, uint64_t seed, int typed = -1) {
  // The background colour stays visible as an 8 pixel border, because the light page is inset by 8
  // on every side.
  Screen s(w, h, testsupport::rgb(0x20, 0x40, 0x60));
  testsupport::fillRect(s, 8, 8, w - 16, h - 16, testsupport::rgb(250, 250, 250));
  // The seed places nothing but the green rectangle. Two screens of one size and one seed
  // therefore differ only in their typed rectangles, which a test of successive images relies on.
  testsupport::Rng rng(seed);
  const int n = typed < 0 ? 60 : typed;
  // The step is 9 pixels across and 12 down, wrapping after w - 30 pixels. With w = 200 the wrap
  // is at 170: i = 18 gives x = 174, y = 14, and i = 19 (171) gives x = 13, y = 26. The max keeps
  // the divisor above zero on screens 30 pixels wide or less.
  for (int i = 0; i < n; ++i)
    testsupport::fillRect(s, 12 + (i * 9) % std::max(1, w - 30),
                          14 + 12 * ((i * 9) / std::max(1, w - 30)), 6, 9,
                          i % 3 ? testsupport::rgb(0, 0, 0) : testsupport::rgb(200, 30, 30));
  testsupport::fillRect(s, rng.range(0, w / 2), rng.range(0, h / 2), 20, 10,
                        testsupport::rgb(30, 160, 60));
  return s;
}

// Blocks are 32 x 32 and a partial block at the right or lower edge counts as a whole one: 200 x
// 100 gives 7 * 4 = 28.
int blocksOf(int w, int h) {
  return ((w + 31) / 32) * ((h + 31) / 32);
}

// Keeps the order of the journal. The space in the prefix is part of the match.
std::vector<std::string> blockLines(const std::vector<std::string>& journal) {
  std::vector<std::string> out;
  for (const std::string& j : journal)
    if (j.compare(0, 6, "block ") == 0) out.push_back(j);
  return out;
}

// Feeds every record to the decoder; the number of completed frames.
int decodeAll(Decoder& d, const std::vector<Record>& records, size_t from = 0) {
  // The decoder keeps its screen between calls, so a test that decodes in stages passes `from` to
  // skip the records already fed. Each RecordData lives for one onDataPacket call.
  int frames = 0;
  for (size_t i = from; i < records.size(); ++i) {
    RecordData data(records[i]);
    if (d.onDataPacket(&data)) ++frames;
  }
  return frames;
}

// Compares whole 32-bit pixels, alpha included, after the sizes. The result is text rather than a
// bool so that a failed EXPECT_EQ against "same" prints the position and both values.
std::string firstDiff(const Screen& a, const Screen& b) {
  if (a.w != b.w || a.h != b.h) return "sizes differ";
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      if (a.at(x, y) != b.at(x, y)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "(%d, %d): %08X vs %08X", x, y, a.at(x, y), b.at(x, y));
        return buf;
      }
  return "same";
}

// Copies row by row because the decoder's stride need not equal the packed row of a Screen. The
// result is independent of the decoder, so it can be compared after later records have been fed.
Screen imageOf(const Decoder& d) {
  const Decoder::Image& img = d.image();
  Screen out(static_cast<int>(img.width), static_cast<int>(img.height));
  for (unsigned y = 0; y < img.height; ++y)
    std::memcpy(&out.px[static_cast<size_t>(y) * img.width], img.pixels + y * img.stride,
                img.width * 4);
  return out;
}

} // namespace

// The meta record has to lead, since a decoder drops blocks that come before it. The set shows
// that the 28 lines are 28 different blocks and not one block repeated.
TEST(EncoderAdapter, FirstImageSendsMetaEveryBlockAndClosesTheFrame) {
  RecordingStream rs;
  Encoder e;
  e.stream = &rs;
  Screen s = textScreen(200, 100, 1);
  e.putImage(viewOf(s), true, false);
  ASSERT_EQ(1u, rs.metas.size());
  EXPECT_EQ(24u, rs.metas[0].size());
  ASSERT_FALSE(rs.journal.empty());
  EXPECT_EQ("meta", rs.journal.front());
  EXPECT_EQ("flush", rs.journal.back());
  const std::vector<std::string> blocks = blockLines(rs.journal);
  ASSERT_EQ(static_cast<size_t>(blocksOf(200, 100)), blocks.size());
  std::set<std::string> distinct(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks.size(), distinct.size());
  EXPECT_EQ(1u, e.framesClosed());
  EXPECT_EQ(1u, e.imagesEncoded());
  EXPECT_TRUE(e.lastEndOfFrame());
}

TEST(EncoderAdapter, SameSizeSendsChangedBlocksNewSizeStartsAgain) {
  RecordingStream rs;
  Encoder e;
  e.stream = &rs;
  Screen s = textScreen(256, 128, 1);
  e.putImage(viewOf(s), true, false);
  rs.journal.clear();
  // One pixel changes in block (3, 2) of the 8-wide grid.
  s.at(3 * 32 + 5, 2 * 32 + 7) = testsupport::rgb(255, 0, 0);
  e.putImage(viewOf(s), true, false);
  // Blocks are numbered row by row: 2 * 8 + 3 = 19. The version is that of the second image,
  // counted from 0.
  EXPECT_EQ((std::vector<std::string>{"block 19 v1", "flush"}), rs.journal);
  rs.journal.clear();
  Screen bigger = textScreen(300, 130, 2);
  e.putImage(viewOf(bigger), true, false);
  ASSERT_FALSE(rs.journal.empty());
  EXPECT_EQ("meta", rs.journal.front());
  // 300 x 130 makes a grid of 10 x 5, so all 50 blocks are expected and not just those that differ
  // from the smaller screen.
  EXPECT_EQ(static_cast<size_t>(blocksOf(300, 130)), blockLines(rs.journal).size());
  EXPECT_EQ(2u, rs.metas.size());
  // The count runs on across the size change: three images, each put with end of frame.
  EXPECT_EQ(3u, e.framesClosed());
}

TEST(EncoderAdapter, FrameClosesOnlyWithEndOfFrame) {
  RecordingStream rs;
  Encoder e;
  e.stream = &rs;
  Screen s = textScreen(128, 64, 1);
  // The image goes out without ending the frame: its 4 x 2 = 8 blocks are written and stay open
  // until an image with end of frame brings the flush.
  e.putImage(viewOf(s), false, false);
  EXPECT_EQ(0, rs.flushes);
  EXPECT_EQ(static_cast<size_t>(blocksOf(128, 64)), rs.open.size());
  s.at(1, 1) = testsupport::rgb(255, 0, 0);
  e.putImage(viewOf(s), true, false);
  EXPECT_EQ(1, rs.flushes);
  EXPECT_EQ(1u, e.framesClosed());
  EXPECT_TRUE(rs.open.empty());
}

// The two images are encoded with no stream attached, so nothing can be written for them. The
// resend has to supply the meta record and the full grid by itself.
TEST(EncoderAdapter, WithoutStreamBlocksWaitAndAttachingResendsTheScreen) {
  Encoder e;
  Screen s = textScreen(128, 64, 1);
  e.putImage(viewOf(s), true, false);
  // This changes block 5 only (row 1, column 1 of a 4-wide grid), yet the resend below gives all 8
  // blocks version 1, not just this one.
  s.at(40, 40) = testsupport::rgb(255, 0, 0);
  e.putImage(viewOf(s), true, false);
  RecordingStream rs;
  e.stream = &rs;
  e.resendEncededFrame();
  ASSERT_EQ(1u, rs.metas.size());
  const std::vector<std::string> blocks = blockLines(rs.journal);
  ASSERT_EQ(static_cast<size_t>(blocksOf(128, 64)), blocks.size());
  // Every block carries the current screen version (the first image is 0).
  for (const std::string& b : blocks)
    EXPECT_EQ("v1", b.substr(b.rfind(' ') + 1)) << b;
  EXPECT_EQ("flush", rs.journal.back());

  // The last image did not end a frame: the resend does not close one.
  Encoder open;
  open.putImage(viewOf(s), false, false);
  RecordingStream rs2;
  open.stream = &rs2;
  open.resendEncededFrame();
  EXPECT_EQ(0, rs2.flushes);
  EXPECT_FALSE(rs2.open.empty());
}

// An unchanged image sends no blocks but still closes its frame. With the third argument set, one
// block goes out as well; the test leaves open which one.
TEST(EncoderAdapter, InvalidateOneSendsABlockOfAnUnchangedImage) {
  RecordingStream rs;
  Encoder e;
  e.stream = &rs;
  Screen s = textScreen(128, 64, 1);
  e.putImage(viewOf(s), true, false);
  rs.journal.clear();
  e.putImage(viewOf(s), true, false);
  EXPECT_EQ((std::vector<std::string>{"flush"}), rs.journal);
  rs.journal.clear();
  e.putImage(viewOf(s), true, true);
  EXPECT_EQ(1u, blockLines(rs.journal).size());
  EXPECT_EQ("flush", rs.journal.back());
}

TEST(EncoderAdapter, LoadedImageIsACopy) {
  RecordingStream rs;
  Encoder e;
  e.stream = &rs;
  Screen s = textScreen(96, 64, 1);
  e.loadImage(viewOf(s));
  // The reference has to be taken before the source is overwritten, or the expected picture would
  // be the solid colour too.
  Screen original = s;
  std::fill(s.px.begin(), s.px.end(), 0xFFFF0000u); // the source changes after the load
  // The flush also ends the frame, as the single completed frame in the decoder shows.
  e.flushLoadedImage(false);
  Decoder d;
  EXPECT_EQ(1, decodeAll(d, rs.records));
  EXPECT_EQ("same", firstDiff(testsupport::referenceDecode(original, 5), imageOf(d)));
}

TEST(EncoderAdapter, TimingStatisticsKeepTheLastHundred) {
  // Both are static because s_msecClock is a plain function pointer: the lambda may not capture,
  // but it can reach static locals.
  static uint64_t now = 0;
  static uint32_t step = 0;
  // Restores the process-wide clock even when the test leaves early. It is declared before the
  // encoder, so it is destroyed after it.
  struct ClockGuard {
    ClockGuard() : saved(Encoder::s_msecClock) {
      Encoder::s_msecClock = [] {
        now += step;
        return now;
      };
    }
    ~ClockGuard() { Encoder::s_msecClock = saved; }
    uint64_t (*saved)();
  } guard;
  Encoder e;
  Screen s = textScreen(64, 64, 1);
  // The clock is read twice per image: each image takes `step`.
  for (uint32_t i = 1; i <= 150; ++i) {
    step = i;
    e.putImage(viewOf(s), true, false);
  }
  EXPECT_EQ(150u, e.putTimes().count());
  // Count, minimum and maximum cover all 150 images; the minimum of 1 comes from the first one,
  // long out of the window of a hundred. Only the average is windowed: 10050 / 100 = 100.5, cut to
  // 100.
  EXPECT_EQ(1u, e.putTimes().minimum());
  EXPECT_EQ(150u, e.putTimes().maximum());
  EXPECT_EQ(150u, e.putTimes().last());
  // Average of 51..150.
  EXPECT_EQ(100u, e.putTimes().average());
}

TEST(DecoderAdapter, FrameIsCompleteOnlyAfterTheBlocksThatEndIt) {
  RecordingStream rs;
  Encoder e;
  e.stream = &rs;
  Screen s = textScreen(160, 96, 3);
  e.putImage(viewOf(s), false, false);
  // Without this cut the blocks of both images would end up in one kind-9 record, and there would
  // be no blocks that leave the frame unfinished.
  rs.cutOpenBlocks();
  s.at(100, 50) = testsupport::rgb(0, 255, 0);
  e.putImage(viewOf(s), true, false);
  ASSERT_EQ(3u, rs.records.size());
  EXPECT_EQ(1u, rs.records[0].kind);
  EXPECT_EQ(8u, rs.records[1].kind);
  EXPECT_EQ(9u, rs.records[2].kind);
  Decoder d;
  RecordData meta(rs.records[0]), blocks(rs.records[1]), end(rs.records[2]);
  EXPECT_FALSE(d.onDataPacket(&meta));
  ASSERT_EQ(1u, d.image().dirty.size());
  EXPECT_EQ(kvx::Rect(0, 0, 160, 96), d.image().dirty[0]);
  // 160 x 96 is a grid of 5 x 3, so 15.
  EXPECT_EQ(static_cast<unsigned>(blocksOf(160, 96)), d.image().blockCount);
  EXPECT_FALSE(d.onDataPacket(&blocks));
  EXPECT_FALSE(d.image().ready);
  EXPECT_TRUE(d.onDataPacket(&end));
  EXPECT_TRUE(d.image().ready);
  // Every block was listed by the meta record: no more dirty entries.
  EXPECT_EQ(1u, d.image().dirty.size());
  EXPECT_EQ("same", firstDiff(testsupport::referenceDecode(s, 5), imageOf(d)));
  EXPECT_EQ(kvx::Rect(0, 0, 160, 96), d.image().visible.at(0));
}

// Both cases are logged and return false instead of throwing. The texts are compared whole,
// including the space after the 4.
TEST(DecoderAdapter, RecordsBeforeMetaAndUnknownKindsAreDropped) {
  LogTest::ScopedCapture capture(Log::PNC | Log::FLT);
  Decoder d;
  Record blocks;
  blocks.kind = 9;
  blocks.blocks.emplace_back(0, "xx");
  RecordData b(blocks);
  EXPECT_FALSE(d.onDataPacket(&b));
  Record odd;
  odd.kind = 4;
  RecordData o(odd);
  EXPECT_FALSE(d.onDataPacket(&o));
  EXPECT_EQ((std::vector<std::string>{"SSParticipantStream - decoder not ready for data",
                                      "SSParticipantStream - unknown data type 4 "}),
            capture->texts());
}

TEST(DecoderAdapter, BadMetaKeepsTheScreenAndABadBlockIndexIsRefused) {
  RecordingStream rs;
  Encoder e;
  e.stream = &rs;
  Screen s = textScreen(64, 64, 3);
  e.putImage(viewOf(s), true, false);
  Decoder d;
  ASSERT_EQ(1, decodeAll(d, rs.records));
  // A copy of the pixels, taken to show that each refused record below leaves the decoded screen
  // as it was.
  const std::vector<uint32_t> before = imageOf(d).px;

  // A short envelope, and a meta record with a zero width.
  Record shortMeta;
  shortMeta.kind = 1;
  shortMeta.bytes = "abc";
  RecordData sm(shortMeta);
  EXPECT_THROW(d.onDataPacket(&sm), Exception);
  // The zero width is wrapped in a proper envelope, so it is the width that gets refused and not
  // the framing, which the three-byte record has covered.
  kvx::StreamInfo zeroWidth;
  zeroWidth.width = 0;
  zeroWidth.height = 64;
  zeroWidth.blockSize = 32;
  std::vector<uint8_t> badBytes;
  kvx::writeStreamInfo(zeroWidth, badBytes);
  Record badMeta;
  badMeta.kind = 1;
  badMeta.bytes = adaptertest::metaRecord(badBytes);
  RecordData bm(badMeta);
  EXPECT_THROW(d.onDataPacket(&bm), Exception);
  EXPECT_EQ(64u, d.image().width);
  EXPECT_EQ(before, imageOf(d).px);

  // A block index outside the 2 x 2 grid.
  Record far;
  far.kind = 9;
  // The index is 196612 where the grid has 0 to 3. The bytes are those of a real block from the
  // first frame, which leaves the index as the only thing wrong.
  far.blocks.emplace_back(65536 * 3 + 4, rs.records[1].blocks[0].second);
  RecordData f(far);
  EXPECT_THROW(d.onDataPacket(&f), Exception);
  EXPECT_EQ(before, imageOf(d).px);
}

TEST(DecoderAdapter, SequenceOfImagesDecodesToTheReducedSource) {
  RecordingStream rs;
  Encoder e;
  e.stream = &rs;
  Decoder d;
  // Number of records already decoded. Each round feeds just the new ones, so blocks that did not
  // change must survive in the decoder from earlier images.
  size_t done = 0;
  // Six images, with 0, 7, 14, 21, 28 and 35 typed rectangles on an otherwise equal screen.
  for (int typed = 0; typed < 40; typed += 7) {
    // Edge blocks 10 wide and 8 high.
    Screen s = textScreen(330, 200, 9, typed);
    e.putImage(viewOf(s), true, false);
    ASSERT_EQ(1, decodeAll(d, rs.records, done));
    done = rs.records.size();
    EXPECT_EQ("same", firstDiff(testsupport::referenceDecode(s, 5), imageOf(d))) << typed;
  }
}

// The codec's commands through the real debug console over TCP.
TEST(KVXCConsole, CommandsChangeTheCodecSettings) {
  Utils::SOM::instance()->initAll();
  ASSERT_NE(nullptr, KVXCAppDbgPlugin::s_instance);
  // The mode is global to the process, so each test that changes it stores the old value back at
  // its end.
  const unsigned savedMode = kvx::KVXC_IsBlockChangedV.load();
  // A decoder showing a screen before the commands.
  RecordingStream rs;
  Encoder e;
  e.stream = &rs;
  Screen s = textScreen(64, 32, 1);
  e.putImage(viewOf(s), true, false);
  Decoder d;
  ASSERT_EQ(1, decodeAll(d, rs.records));
  const size_t done = rs.records.size();

  ASIO::Processor console("DBGCONSOLE");
  console.start();
  console.wait4Run();
  std::unique_ptr<Protocols::AppDebugServer> server(
      new Protocols::AppDebugServer(console.ioService(), 0, 0));
  // The server is started, asked for its port and later destroyed on the console's own loop, which
  // therefore has to be running first.
  ASSERT_TRUE(testsupport::onLoop(console, [&] { return server->start(true); }));
  const unsigned port = testsupport::onLoop(console, [&] { return server->port(); });
  testsupport::RawSocket peer = testsupport::connectRaw(port);
  ASSERT_TRUE(peer.valid());
  // The greeting prompt must be read here, or the first command would return it instead of its own
  // reply.
  ASSERT_EQ("cmd> ", peer.recv(5));
  // Reads up to the next prompt, so one reply cannot run into the next. This is why the expected
  // texts end in "cmd> ".
  auto command = [&](const std::string& line) {
    EXPECT_TRUE(peer.send(line + "\r\n"));
    return peer.recvUntil("cmd> ");
  };
  // The console's texts are matched letter for letter, spelling included.
  EXPECT_EQ("isBlockChanged use V1 implemeation\r\ncmd> ", command("kvxcSetCmpBlock 1"));
  EXPECT_EQ(1u, kvx::KVXC_IsBlockChangedV.load());
  EXPECT_EQ("ERROR: please use kvxcSetCmpBlock <1|2>\r\ncmd> ", command("kvxcSetCmpBlock"));
  EXPECT_EQ(1u, kvx::KVXC_IsBlockChangedV.load());
  const std::string shown = command("kvxcShowCmpBlock");
  // Only the start is compared, as the values after it are not fixed by this test.
  EXPECT_EQ(0u, shown.find("isBlockChanged use V1 implemeation (BWBalance=")) << shown;
  EXPECT_EQ("ERROR: please use kvxcClearScreen 0xAARRGGBB\r\ncmd> ", command("kvxcClearScreen"));
  EXPECT_FALSE(kvx::KVXC_ClearScreenBuffer.load());
  // A valid command answers with the bare prompt. It only stores the colour and raises a flag; the
  // fill happens when a decoder next hands out its screen.
  EXPECT_EQ("cmd> ", command("kvxcClearScreen 0x80FF0010"));
  EXPECT_TRUE(kvx::KVXC_ClearScreenBuffer.load());
  EXPECT_EQ(0x80FF0010u, kvx::KVXC_ClearScreenBufferVal.load());
  const std::string help = command("help");
  EXPECT_NE(std::string::npos,
            help.find("  --- Vistrel Codec plugin commands ---\r\n"
                      "  kvxcSetCmpBlock <1|2|3|4|5|6> - chage implementation of isBlockChanged\r\n"
                      "     1 - original\t\n"
                      "     2 - distance mask (DM) 0xE0, 3 - DM 0xF0, 4 - DM 0xF8\r\n"))
      << help;
  // A command name must match whole.
  EXPECT_EQ(std::string::npos, command("kvxcSetCmpBlockX 2").find("isBlockChanged"));
  peer.close();
  testsupport::onLoop(console, [&] {
    server.reset();
    return 0;
  });
  console.stop(true);

  // The decoder's next hand-out of its screen fills it, once.
  s.at(40, 20) = testsupport::rgb(255, 0, 0);
  e.putImage(viewOf(s), true, false);
  ASSERT_EQ(1, decodeAll(d, rs.records, done));
  const Screen cleared = imageOf(d);
  // All 2048 pixels carry the colour, the block just decoded included, so the fill comes after the
  // decoding.
  EXPECT_EQ(static_cast<size_t>(64 * 32),
            static_cast<size_t>(std::count(cleared.px.begin(), cleared.px.end(), 0x80FF0010u)));
  EXPECT_FALSE(kvx::KVXC_ClearScreenBuffer.load());
  kvx::KVXC_IsBlockChangedV.store(savedMode);
}

// Mode 1 compares exactly: a change below the 5-bit precision is sent; the
// distance-mask mode 4 passes it over. Every encoder reads the mode at its
// next image.
TEST(KVXCConsole, CompareModeReachesAnExistingEncoderAtItsNextImage) {
  const unsigned savedMode = kvx::KVXC_IsBlockChangedV.load();
  RecordingStream rs;
  Encoder e;
  e.stream = &rs;
  Screen s = textScreen(64, 64, 1);
  kvx::KVXC_IsBlockChangedV.store(4);
  e.putImage(viewOf(s), true, false);
  s.at(20, 20) ^= 0x01; // lowest bit of blue, kept for the next image
  rs.journal.clear();
  e.putImage(viewOf(s), true, false);
  EXPECT_TRUE(blockLines(rs.journal).empty());
  kvx::KVXC_IsBlockChangedV.store(1);
  rs.journal.clear();
  // The same image as before, yet its block is sent now: passing over the change in mode 4 did not
  // make that image the one to compare with.
  e.putImage(viewOf(s), true, false);
  EXPECT_EQ(1u, blockLines(rs.journal).size());
  kvx::KVXC_IsBlockChangedV.store(savedMode);
}

TEST(KVXCConsole, EnvironmentChoosesTheCompareModeAtCreation) {
  const unsigned savedMode = kvx::KVXC_IsBlockChangedV.load();
  // Has to be set before the plugin is built, because the constructor takes the mode from it.
  testsupport::ScopedEnv env("VX_KVX_BLOCK_CMP_MODE", "3");
  {
    KVXCAppDbgPlugin plugin;
    EXPECT_EQ(3u, kvx::KVXC_IsBlockChangedV.load());
  }
  kvx::KVXC_IsBlockChangedV.store(savedMode);
}
