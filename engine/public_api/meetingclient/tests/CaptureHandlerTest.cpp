// The captured-frame handler on real files: 1280x720 pictures into a
// temporary folder, the .vdump files read back (header, metadata, planes),
// padded strides giving the same pixels, the folder alone dropping the
// prefix, a start that fails, writes that fail ending the dump once, the
// effect client seeing each picture after the dump copy, and configuration
// racing the capture thread.

#include "CaptureHandler.h"
#include "MediaLayer/VideoFrame.h"
#include "Support/EffectClientDouble.h"

#include "support/FileSizeLimit.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

namespace capture_handler_test {

using tvrq::CaptureHandler;
using Picture = vxmedia::RefPtr<vxmedia::I420Buffer>;

// An I420 picture of even size takes w*h luma bytes plus two chroma planes of a quarter each, so
// kPictureBytes is 921600 + 2 * 230400 = 1382400.
const int kW = 1280, kH = 720;
const size_t kPictureBytes = kW * kH * 3 / 2;

// A fixed time makes the file names predictable. It also means that two dumps with the same prefix
// in one folder would get the same name, so the tests that use it change the folder or the prefix
// between dumps.
time_t stampClock() {
  return 1700000000; // 14.11.2023 22:13:20 UTC
}
// The time of stampClock as day, month, year, hour, minute and second. It matches only while the
// local zone is UTC, which the fixture's tz member arranges.
const std::string kStamp = "14112023221320";

// A picture whose bytes tell plane, row, column and picture apart; with
// padding, every byte past a row's end is 0xEE.
Picture makePicture(int seed, int padY = 0, int padC = 0, int w = kW, int h = kH) {
  // Chroma sizes round up, so an odd width of 5 has 3 chroma columns.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Picture p = vxmedia::I420Buffer::Create(w, h, w + padY, cw + padC, cw + padC);
  uint8_t* planes[] = {p->MutableDataY(), p->MutableDataU(), p->MutableDataV()};
  const int widths[] = {w, cw, cw}, heights[] = {h, ch, ch};
  const int strides[] = {p->StrideY(), p->StrideU(), p->StrideV()};
  // The inner loop runs over the stride, not the width, so the padding gets its 0xEE too. A pixel
  // is the sum modulo 256: seed 1, plane U (k = 1), row 2, column 3 gives 62 + 21 + 85 + 13 = 181.
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < heights[k]; ++r)
      for (int c = 0; c < strides[k]; ++c)
        planes[k][static_cast<size_t>(r) * strides[k] + c] =
            c < widths[k] ? static_cast<uint8_t>(r * 31 + c * 7 + k * 85 + seed * 13) : 0xEE;
  return p;
}

// The picture as a dump must hold it: the planes row after row.
std::string planesOf(const Picture& p) {
  std::string out;
  const uint8_t* planes[] = {p->DataY(), p->DataU(), p->DataV()};
  const int widths[] = {p->width(), p->ChromaWidth(), p->ChromaWidth()};
  const int heights[] = {p->height(), p->ChromaHeight(), p->ChromaHeight()};
  const int strides[] = {p->StrideY(), p->StrideU(), p->StrideV()};
  // Each row starts a stride after the one before, but only its width is copied. A 0xEE from
  // makePicture's padding therefore never gets into the expected bytes.
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < heights[k]; ++r)
      out.append(reinterpret_cast<const char*>(planes[k] + static_cast<size_t>(r) * strides[k]),
                 widths[k]);
  return out;
}

// One .vdump file read back.
struct Dump {
  bool valid = false;
  unsigned magic = 0, width = 0, height = 0, format = 0;
  std::string metadata;
  std::vector<std::string> pictures;
};

// Reads a 140 byte header, low byte first: magic at 0, width at 4, height at 6, format at 8 and
// 128 bytes of metadata from 9. The three bytes from 137 on are not looked at. When the rest is
// not whole pictures, the header fields are still filled in but valid stays false. A header with
// no picture after it counts as valid, so callers that need pictures must check for them.
Dump parseDump(const std::string& data) {
  Dump d;
  if (data.size() < 140) return d;
  // The step through uint8_t matters where char is signed: without it a byte such as 0xD0, the low
  // byte of height 720, would be sign-extended and spoil the value put together from it.
  auto u8 = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(data[i])); };
  d.magic = u8(0) | u8(1) << 8 | u8(2) << 16 | u8(3) << 24;
  d.width = u8(4) | u8(5) << 8;
  d.height = u8(6) | u8(7) << 8;
  d.format = u8(8);
  d.metadata = data.substr(9, 128);
  // Cuts the field at its first NUL. c_str() ends the string itself, so a field with all 128 bytes
  // in use is handled as well.
  d.metadata.resize(std::strlen(d.metadata.c_str()));
  const size_t bytes = static_cast<size_t>(d.width) * d.height * 3 / 2;
  // A zero width or height has to be caught before the remainder is taken, as it would divide by
  // zero.
  if (bytes == 0 || (data.size() - 140) % bytes != 0) return d;
  for (size_t at = 140; at < data.size(); at += bytes)
    d.pictures.push_back(data.substr(at, bytes));
  d.valid = true;
  return d;
}

// Sorted, because readdir promises no order and the tests compare whole lists. Names starting with
// a dot are left out, and a folder that cannot be opened looks the same as an empty one.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class CaptureHandlerTest : public ::testing::Test {
protected:
  // The handler and the dump writer live as long as the process, so each test first puts back the
  // clock, the metadata and the prefix that an earlier one may have changed.
  void SetUp() override {
    ::tzset();
    DumpWriter::instance().setClock(&stampClock);
    h->setMetadata("");
    h->configureVideoDump({dir.path(), ""});
  }
  void TearDown() override {
    h->stopDump();
    h->enableVideoProcessing(false);
    // The failure receivers set by the tests capture locals of the test body by reference. Those
    // are gone by now, so the handler must not keep the receiver.
    h->setDumpFailure(nullptr);
    DumpWriter::instance().setClock(nullptr);
    ::tzset();
  }

  testsupport::ScopedEnv tz{"TZ", "UTC"};
  testsupport::TempDir dir;
  CaptureHandler* h = CaptureHandler::instance();
};

TEST_F(CaptureHandlerTest, OneHandlerForTheProcess) {
  CaptureHandler* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen)
    threads.emplace_back([&s] { s = CaptureHandler::instance(); });
  for (auto& t : threads)
    t.join();
  for (CaptureHandler* s : seen)
    EXPECT_EQ(h, s);
}

TEST_F(CaptureHandlerTest, WithNothingOnAPictureTouchesNothing) {
  mctest::EffectClientDouble effects;
  EXPECT_FALSE(h->isCaptureHandlerAvailable());
  // Compared with its own earlier value, not with zero, since the writer is shared by the whole
  // process.
  const uint32_t written = DumpWriter::instance().framesCounter();
  const Picture p = makePicture(1);
  EXPECT_TRUE(h->onCapturedVideoFrame(p, 0));
  EXPECT_TRUE(h->onCapturedVideoFrame(Picture(), 0));
  EXPECT_TRUE(effects.seen().empty());
  EXPECT_TRUE(filesIn(dir.path()).empty());
  EXPECT_EQ(written, DumpWriter::instance().framesCounter());
}

TEST_F(CaptureHandlerTest, HdPicturesReadBackFromTheirDump) {
  h->configureVideoDump({dir.path(), "cam_"});
  h->setMetadata("camera 1 front");
  ASSERT_TRUE(h->writeDump());
  EXPECT_TRUE(h->isDumpActive());
  EXPECT_TRUE(h->isCaptureHandlerAvailable());
  std::vector<Picture> sent;
  for (int i = 0; i < 3; ++i) {
    sent.push_back(makePicture(i));
    EXPECT_TRUE(h->onCapturedVideoFrame(sent.back(), i * 33333)) << i;
  }
  h->stopDump();
  EXPECT_FALSE(h->isCaptureHandlerAvailable());
  EXPECT_TRUE(h->onCapturedVideoFrame(makePicture(9), 0)); // after the stop: not written
  ASSERT_EQ(std::vector<std::string>{"cam_" + kStamp + ".vdump"}, filesIn(dir.path()));
  const std::string data = testsupport::readFile(dir.file("cam_" + kStamp + ".vdump"));
  // 140 + 3 * 1382400 = 4147340 bytes: one header for the whole file, not one for each picture.
  ASSERT_EQ(140 + 3 * kPictureBytes, data.size());
  const Dump d = parseDump(data);
  ASSERT_TRUE(d.valid);
  EXPECT_EQ(52239u, d.magic);
  EXPECT_EQ(unsigned(kW), d.width);
  EXPECT_EQ(unsigned(kH), d.height);
  EXPECT_EQ(2u, d.format);
  EXPECT_EQ("camera 1 front", d.metadata);
  ASSERT_EQ(3u, d.pictures.size());
  // Compared inside EXPECT_TRUE, so that a mismatch does not print more than a megabyte of binary
  // data.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(d.pictures[i] == planesOf(sent[i])) << "picture " << i;
}

TEST_F(CaptureHandlerTest, PaddedStridesGiveTheSamePixels) {
  // The first row is the unpadded reference for the others. {1, 3} gives odd strides, 1281 for
  // luma and 643 for chroma, and {128, 0} pads the luma alone.
  struct Row {
    int padY, padC;
  } rows[] = {{0, 0}, {64, 32}, {1, 3}, {128, 0}};
  std::vector<std::string> files;
  for (const Row& r : rows) {
    testsupport::TempDir d;
    h->setDumpLocation(d.path());
    ASSERT_TRUE(h->writeDump());
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(h->onCapturedVideoFrame(makePicture(i, r.padY, r.padC), 0));
    h->stopDump();
    const std::vector<std::string> names = filesIn(d.path());
    ASSERT_EQ(1u, names.size()) << r.padY << "/" << r.padC;
    files.push_back(testsupport::readFile(d.file(names[0])));
  }
  ASSERT_EQ(140 + 2 * kPictureBytes, files[0].size());
  // Whole files are compared, header included. That works because size, metadata and clock are the
  // same for every row.
  for (size_t i = 1; i < files.size(); ++i)
    EXPECT_TRUE(files[i] == files[0]) << "padding " << rows[i].padY << "/" << rows[i].padC;
}

TEST_F(CaptureHandlerTest, TheFolderAloneDropsThePrefix) {
  testsupport::TempDir other;
  h->configureVideoDump({dir.path(), "cam_"});
  h->setDumpLocation(other.path());
  ASSERT_TRUE(h->writeDump());
  EXPECT_TRUE(h->onCapturedVideoFrame(makePicture(0, 0, 0, 64, 48), 0));
  h->stopDump();
  EXPECT_TRUE(filesIn(dir.path()).empty());
  EXPECT_EQ(std::vector<std::string>{"bg_" + kStamp + ".vdump"}, filesIn(other.path()));
  // And a prefix given again is used again.
  h->configureVideoDump({other.path(), "again_"});
  // No picture is handed in during this dump, yet its file is expected below: a start and a stop
  // are enough to leave one.
  ASSERT_TRUE(h->writeDump());
  h->stopDump();
  EXPECT_EQ((std::vector<std::string>{"again_" + kStamp + ".vdump", "bg_" + kStamp + ".vdump"}),
            filesIn(other.path()));
}

TEST_F(CaptureHandlerTest, AStartThatFailsLeavesNoDump) {
  // Must stay at zero: a failed start is told through writeDump's result and dumpError(), while
  // the receiver is for writes that fail later.
  int failures = 0;
  h->setDumpFailure([&](int) { ++failures; });
  h->setDumpLocation(dir.file("missing"));
  EXPECT_FALSE(h->writeDump());
  EXPECT_EQ(ENOENT, h->dumpError());
  EXPECT_FALSE(h->isDumpActive());
  EXPECT_FALSE(h->isCaptureHandlerAvailable());
  EXPECT_TRUE(h->onCapturedVideoFrame(makePicture(0), 0));
  EXPECT_EQ(0, failures);
  // A start into a folder that is there again works.
  h->setDumpLocation(dir.path());
  EXPECT_TRUE(h->writeDump());
  EXPECT_TRUE(h->isDumpActive());
}

TEST_F(CaptureHandlerTest, FailingWritesEndTheDumpAndAreToldOnce) {
  // The limits break the file at three places: inside the header, inside the first picture, and
  // 500 bytes into the second one (140 + 1382400 + 500 = 1383040).
  struct Row {
    rlim_t limit;
    bool processing;
  } rows[] = {{100, false}, {140 + 1000, false}, {140 + kPictureBytes + 500, true}};
  for (const Row& r : rows) {
    mctest::EffectClientDouble effects;
    std::vector<int> errors;
    std::atomic<bool> lockFree{false};
    // The failure is told with the handler's mutex released: the receiver
    // may ask the handler at once, as the meeting client does.
    h->setDumpFailure([&](int e) {
      errors.push_back(e);
      // Also checks that the dump is already off when the failure is told: without processing the
      // handler must no longer be needed at that moment. With processing on it is still needed, so
      // the second half decides.
      lockFree = !h->isCaptureHandlerAvailable() || h->isVideoProcessingEnabled();
    });
    h->enableVideoProcessing(r.processing);
    testsupport::TempDir d;
    h->setDumpLocation(d.path());
    ASSERT_TRUE(h->writeDump());
    {
      // Set only after writeDump has succeeded, so it is the picture writes that fail, and lifted
      // with this scope before the file is read back.
      testsupport::FileSizeLimit limit(r.limit);
      for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(h->onCapturedVideoFrame(makePicture(i), 0)) << r.limit;
    }
    EXPECT_EQ(std::vector<int>{EFBIG}, errors) << r.limit;
    EXPECT_TRUE(lockFree);
    EXPECT_FALSE(h->isDumpActive());
    // Processing on keeps the handler needed; every picture still reached
    // the effect client.
    EXPECT_EQ(r.processing, h->isCaptureHandlerAvailable());
    EXPECT_EQ(r.processing ? 4u : 0u, effects.seen().size());
    // What was written stays in the file, and nothing after the failure.
    const std::vector<std::string> names = filesIn(d.path());
    ASSERT_EQ(1u, names.size());
    // The write that fails still leaves the bytes that fitted, so the file ends exactly at the
    // limit.
    EXPECT_EQ(r.limit, testsupport::readFile(d.file(names[0])).size());
    h->stopDump(); // nothing more is told
    EXPECT_EQ(1u, errors.size());
    h->enableVideoProcessing(false);
  }
}

TEST_F(CaptureHandlerTest, TheEffectClientGetsEachPictureAfterTheDumpCopy) {
  mctest::EffectClientDouble effects;
  std::vector<uint32_t> writtenBefore;
  effects.onFrame = [&] { writtenBefore.push_back(DumpWriter::instance().framesCounter()); };
  h->enableVideoProcessing(true);
  EXPECT_TRUE(h->isCaptureHandlerAvailable());
  ASSERT_TRUE(h->writeDump());
  const Picture a = makePicture(1), b = makePicture(2, 64, 32);
  EXPECT_TRUE(h->onCapturedVideoFrame(a, 0));
  // Replaced by the effect: taken over (neither shown nor sent).
  effects.replace = true;
  EXPECT_FALSE(h->onCapturedVideoFrame(b, 0));
  effects.replace = false;
  // The counter already includes the picture when the client sees it, which shows that the dump
  // copy came first. The 2 shows that the picture taken over by the effect was dumped too.
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), writtenBefore);
  const auto seen = effects.seen();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(static_cast<const void*>(a.get()), seen[0].frame); // the picture itself, no copy
  EXPECT_EQ(kPictureBytes, seen[0].size);
  EXPECT_EQ(static_cast<const void*>(b.get()), seen[1].frame);
  // The size covers whole strides: b has 1344 and 672 bytes per row, so 967680 + 483840 = 1451520,
  // against 1382400 for the unpadded picture.
  EXPECT_EQ(size_t(1344 * 720 + 2 * 672 * 360), seen[1].size);
  // The dump stops; processing keeps the handler needed.
  h->stopDump();
  EXPECT_TRUE(h->isCaptureHandlerAvailable());
  EXPECT_TRUE(h->onCapturedVideoFrame(a, 0));
  EXPECT_EQ(3u, effects.seen().size());
  h->enableVideoProcessing(false);
  EXPECT_FALSE(h->isCaptureHandlerAvailable());
  EXPECT_TRUE(h->onCapturedVideoFrame(a, 0));
  EXPECT_EQ(3u, effects.seen().size());
}

TEST_F(CaptureHandlerTest, WithoutAnEffectClientProcessingKeepsThePicture) {
  // The installed client is process-wide, so the previous one is kept and put back at the end.
  ipc::AClient<webrtc::VideoFrameBuffer>* before =
      ipc::AClient<webrtc::VideoFrameBuffer>::install(nullptr);
  h->enableVideoProcessing(true);
  EXPECT_TRUE(h->onCapturedVideoFrame(makePicture(0), 0));
  ipc::AClient<webrtc::VideoFrameBuffer>::install(before);
}

// The capture thread writes pictures while the I/O side starts, stops and
// reconfigures the dump and switches processing: every file is whole
// pictures after one header.
TEST_F(CaptureHandlerTest, ConfigurationBetweenPicturesOfTheCaptureThread) {
  mctest::EffectClientDouble effects;
  const Picture p = makePicture(5, 0, 0, 320, 240);
  std::atomic<bool> done{false};
  std::atomic<unsigned> pictures{0};
  std::thread capture([&] {
    while (!done) {
      h->onCapturedVideoFrame(p, 0);
      ++pictures;
    }
  });
  // Back to the real clock. The round number in the prefix keeps the ten names apart even when
  // rounds fall into the same second.
  DumpWriter::instance().setClock(nullptr);
  for (int i = 0; i < 10; ++i) {
    h->configureVideoDump({dir.path(), "r" + std::to_string(i) + "_"});
    h->setMetadata("round " + std::to_string(i));
    // On in rounds 0, 3, 6 and 9, so the dump runs both with and without the effect client.
    h->enableVideoProcessing(i % 3 == 0);
    ASSERT_TRUE(h->writeDump());
    const unsigned at = pictures;
    // One more count is not enough, as that picture may have entered the handler before the dump
    // started. The second one began after `at` was read, so it fell wholly within the dump and the
    // file has at least one picture.
    while (pictures < at + 2)
      std::this_thread::yield();
    h->stopDump();
  }
  done = true;
  capture.join();
  const std::vector<std::string> names = filesIn(dir.path());
  ASSERT_EQ(10u, names.size());
  for (const std::string& n : names) {
    const Dump d = parseDump(testsupport::readFile(dir.file(n)));
    ASSERT_TRUE(d.valid) << n;
    EXPECT_EQ(320u, d.width);
    EXPECT_FALSE(d.pictures.empty()) << n;
    for (const std::string& pic : d.pictures)
      EXPECT_TRUE(pic == planesOf(p)) << n;
    // Takes the round out of the name: for "r3_..." the underscore is at 2, so one character from
    // position 1 gives "3" and the metadata must be "round 3". A file holding another round's text
    // would fail here.
    EXPECT_EQ("round " + n.substr(1, n.find('_') - 1), d.metadata);
  }
  EXPECT_FALSE(effects.seen().empty());
}

} // namespace capture_handler_test
