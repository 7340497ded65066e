// The soft phone's sounds as the build makes them for the resources
// folder: every name the phone scripts and the dial pad play, each key its
// DTMF pair (its row and column frequencies, no other key's).

#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The 16-bit mono samples after the 44-byte header the maker writes.
std::vector<int16_t> samplesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                       (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  return out;
}

// Goertzel power at a frequency.
double power(const std::vector<int16_t>& s, double freq, int rate = 48000) {
  const double k = 2 * std::cos(2 * M_PI * freq / rate);
  double a = 0, b = 0;
  for (int16_t x : s) {
    const double c = x + k * a - b;
    b = a, a = c;
  }
  return a * a + b * b - k * a * b;
}

TEST(PhoneSounds, EveryPhoneSoundAndEachKeyWithItsDtmfPair) {
  testsupport::TempDir dir;
  testsupport::Process maker;
  maker.start({VX_PROMPT_MAKER, dir.path()});
  ASSERT_EQ(0, maker.wait());
  for (const char* name : {"ringing.wav", "ringback.wav", "connection.wav", "start_talk.wav",
                           "end_talk.wav", "error.wav"})
    EXPECT_GT(samplesOf(dir.file(name)).size(), 4800u) << name;
  const char* keys = "123456789*0#";
  const double rows[4] = {697, 770, 852, 941}, columns[3] = {1209, 1336, 1477};
  for (int i = 0; i < 12; ++i) {
    const char k = keys[i];
    const std::string file = k == '*'   ? "star.wav"
                             : k == '#' ? "pound.wav"
                                        : std::string(1, k) + ".wav";
    const std::vector<int16_t> s = samplesOf(dir.file(file));
    ASSERT_GT(s.size(), 4800u) << file;
    const double row = power(s, rows[i / 3]), column = power(s, columns[i % 3]);
    for (int r = 0; r < 4; ++r)
      if (r != i / 3) EXPECT_GT(row, 100 * power(s, rows[r])) << file << " row " << rows[r];
    for (int c = 0; c < 3; ++c)
      if (c != i % 3)
        EXPECT_GT(column, 100 * power(s, columns[c])) << file << " column " << columns[c];
  }
}

} // namespace
