#pragma once

// Sound files for the player's tests, written with libsndfile (MP3 through
// its LAME encoder), and the comparison of a recording with them.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace soundtest {

// A rising chirp with a short fade-in and fade-out, so that every offset
// looks different and the file starts and ends without a click. Amplitude
// in [-1, 1]; the same signal on every channel, scaled down per channel.
// `lead` seconds of silence come first.
inline std::vector<float> chirp(double seconds, int rate, int channels, double amplitude = 0.5,
                                double lead = 0) {
  const size_t frames = static_cast<size_t>(std::lround(seconds * rate));
  const size_t silent = static_cast<size_t>(std::lround(lead * rate));
  std::vector<float> out((silent + frames) * channels);
  const double f0 = 200, f1 = 3000;
  for (size_t j = silent; j < silent + frames; ++j) {
    const size_t i = j - silent;
    const double t = static_cast<double>(i) / rate;
    const double phase = 2 * M_PI * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
    const double fade = std::min({1.0, t / 0.01, (seconds - t) / 0.01});
    for (int c = 0; c < channels; ++c)
      out[j * channels + c] = static_cast<float>(amplitude * fade * std::sin(phase) / (1 + c));
  }
  return out;
}

// Writes interleaved float samples; false when libsndfile refuses the
// format (e.g. no MP3 encoder).
inline bool writeSound(const std::string& path, int format, int rate, int channels,
                       const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  if (!sf_format_check(&info)) return false;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
    double quality = 0.0; // best
    sf_command(f, SFC_SET_COMPRESSION_LEVEL, &quality, sizeof quality);
  }
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
  const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
  sf_close(f);
  return ok;
}

inline bool canWriteMp3() {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  return sf_format_check(&info) != 0;
}

// The channels' mean, as a mono recording of a stereo sink hears it.
inline std::vector<double> downmix(const std::vector<float>& samples, int channels) {
  std::vector<double> out(samples.size() / channels);
  for (size_t i = 0; i < out.size(); ++i) {
    double s = 0;
    for (int c = 0; c < channels; ++c)
      s += samples[i * channels + c];
    out[i] = s / channels;
  }
  return out;
}

// Pearson correlation of ref with rec starting at offset (0 when out of range).
inline double correlationAt(const std::vector<double>& ref, const std::vector<double>& rec,
                            size_t offset) {
  if (offset + ref.size() > rec.size()) return 0;
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const double x = ref[i], y = rec[offset + i];
    xy += x * y, xx += x * x, yy += y * y;
  }
  return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

struct Match {
  size_t offset = 0;
  double correlation = 0;
};

// Finds ref in rec: the first sample above a quarter of ref's peak places it
// roughly, a search around that exactly.
inline Match locate(const std::vector<double>& ref, const std::vector<double>& rec,
                    size_t search = 200) {
  double peak = 0;
  for (double v : ref)
    peak = std::max(peak, std::fabs(v));
  auto onset = [](const std::vector<double>& s, double level) {
    for (size_t i = 0; i < s.size(); ++i)
      if (std::fabs(s[i]) > level) return i;
    return s.size();
  };
  const size_t inRef = onset(ref, peak / 4), inRec = onset(rec, peak / 4);
  Match best;
  if (inRec == rec.size()) return best;
  const long centre = static_cast<long>(inRec) - static_cast<long>(inRef);
  for (long off = centre - static_cast<long>(search); off <= centre + static_cast<long>(search);
       ++off) {
    if (off < 0) continue;
    const double c = correlationAt(ref, rec, static_cast<size_t>(off));
    if (c > best.correlation) best = Match{static_cast<size_t>(off), c};
  }
  return best;
}

inline std::vector<double> toDouble(const std::vector<int16_t>& s) {
  std::vector<double> out(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    out[i] = s[i] / 32768.0;
  return out;
}

} // namespace soundtest
