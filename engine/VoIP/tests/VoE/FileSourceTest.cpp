// The WAV mixer source on its own: how it ends once, how a loop rewinds.
// The player stops its pipeline from the engine thread as soon as its source
// reads as ended, so a loop must never read as ended while it rewinds on the
// playout thread.

#include "VoE/FileSource.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvx::VoE::FileSource;
using Info = webrtc::AudioMixer::Source::AudioFrameInfo;

// A 48 kHz mono file of `frames` 10 ms frames of a constant non-zero value.
void writeFrames(const std::string& path, size_t frames) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(nullptr, f);
  std::vector<int16_t> d(frames * 480, 1000);
  sf_write_short(f, d.data(), static_cast<sf_count_t>(d.size()));
  sf_close(f);
}

class VoEFileSource : public ::testing::Test {
protected:
  Info pull() { return source->GetAudioFrameWithInfo(48000, &frame); }

  testsupport::TempDir dir;
  std::unique_ptr<FileSource> source;
  webrtc::AudioFrame frame;
};

TEST_F(VoEFileSource, ASinglePlayEndsAfterItsLastFrameAndStaysEnded) {
  writeFrames(dir.file("a.wav"), 2);
  source.reset(new FileSource(0, dir.file("a.wav"), false));
  const Info expected[] = {Info::kNormal, Info::kNormal, Info::kMuted, Info::kMuted};
  const bool ended[] = {false, false, true, true};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i], pull()) << "frame " << i;
    EXPECT_EQ(ended[i], source->hasEnded()) << "frame " << i;
  }
}

TEST_F(VoEFileSource, ALoopNeverReadsAsEndedWhileItRewinds) {
  // The file is swapped for a FIFO before the rewind, so the rewind stops
  // inside the reopening until this thread feeds it: the end flag is read
  // right in the middle of the rewind.
  writeFrames(dir.file("a.wav"), 1);
  std::string wav;
  {
    std::ifstream in(dir.file("a.wav"), std::ios::binary);
    wav.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  source.reset(new FileSource(0, dir.file("a.wav"), true));
  EXPECT_EQ(Info::kNormal, pull());
  ASSERT_EQ(0, ::unlink(dir.file("a.wav").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir.file("a.wav").c_str(), 0600));

  std::promise<Info> rewound;
  std::thread playout([&] { rewound.set_value(pull()); });
  // A writer can open the FIFO only once the rewind holds it open for
  // reading; then the rewind waits for the header this thread writes.
  int fd = -1;
  if (!testsupport::waitFor([&] {
        fd = ::open(dir.file("a.wav").c_str(), O_WRONLY | O_NONBLOCK);
        return fd >= 0;
      })) {
    // Lets the rewind go (it finds no header) before failing.
    ::close(::open(dir.file("a.wav").c_str(), O_RDWR));
    playout.join();
    FAIL() << "the rewind never opened the file";
  }
  EXPECT_FALSE(source->hasEnded()) << "read as ended in the middle of a rewind";
  const int flags = ::fcntl(fd, F_GETFL);
  ASSERT_EQ(0, ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
  EXPECT_EQ(static_cast<ssize_t>(wav.size()), ::write(fd, wav.data(), wav.size()));
  ::close(fd);
  playout.join();
  EXPECT_EQ(Info::kMuted, rewound.get_future().get());
  EXPECT_FALSE(source->hasEnded());
  EXPECT_EQ(Info::kNormal, pull()) << "the loop did not start again";
}

TEST_F(VoEFileSource, ALoopWhoseFileWentAwayEnds) {
  writeFrames(dir.file("a.wav"), 1);
  source.reset(new FileSource(0, dir.file("a.wav"), true));
  ASSERT_EQ(0, ::unlink(dir.file("a.wav").c_str()));
  EXPECT_EQ(Info::kNormal, pull());
  EXPECT_FALSE(source->hasEnded());
  EXPECT_EQ(Info::kMuted, pull());
  EXPECT_TRUE(source->hasEnded());
  EXPECT_EQ(Info::kMuted, pull());
  EXPECT_TRUE(source->hasEnded());
}

} // namespace
