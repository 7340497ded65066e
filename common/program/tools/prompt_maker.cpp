// Makes the sound files the voice engine plays (the speakers' test prompt,
// the line mute and unmute prompts, the ring-back and busy tones) at build
// time, as mono 16-bit 48 kHz WAV files: the engine's file source reads 10 ms
// frames at the mixer's rate, so every file is made at that rate.
//
//   vx_prompt_maker <out folder> [<speech synthesiser>]
//
// The spoken prompts come from the synthesiser when one is given and works
// (its 22.05 kHz output resampled and levelled); otherwise, and always for
// the two tones, they are synthesised tone patterns.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

struct Tone {
  double a, b;    // frequencies (b 0: a single one)
  double seconds; // sounding
  double pause;   // silence after it
};

void put16(std::ofstream& out, uint16_t v) {
  out.put(static_cast<char>(v & 0xff));
  out.put(static_cast<char>(v >> 8));
}
void put32(std::ofstream& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

bool writeWav(const std::string& path, const std::vector<int16_t>& s) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const uint32_t bytes = static_cast<uint32_t>(s.size() * 2);
  out.write("RIFF", 4);
  put32(out, 36 + bytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1); // PCM
  put16(out, 1); // mono
  put32(out, kRate);
  put32(out, kRate * 2);
  put16(out, 2);
  put16(out, 16);
  out.write("data", 4);
  put32(out, bytes);
  for (int16_t v : s)
    put16(out, static_cast<uint16_t>(v));
  return static_cast<bool>(out);
}

// Tones with 10 ms ramps (no clicks) at about -6 dBFS peak.
std::vector<int16_t> tones(const std::vector<Tone>& parts) {
  std::vector<int16_t> out;
  const double peak = 0.5 * 32767;
  for (const Tone& t : parts) {
    const size_t n = static_cast<size_t>(t.seconds * kRate);
    const size_t ramp = kRate / 100;
    for (size_t i = 0; i < n; ++i) {
      double v = std::sin(2 * M_PI * t.a * i / kRate);
      if (t.b > 0) v = 0.5 * (v + std::sin(2 * M_PI * t.b * i / kRate));
      const double g = std::min(1.0, std::min(static_cast<double>(i), static_cast<double>(n - i)) /
                                         static_cast<double>(ramp));
      out.push_back(static_cast<int16_t>(peak * g * v));
    }
    out.insert(out.end(), static_cast<size_t>(t.pause * kRate), 0);
  }
  return out;
}

// The synthesiser's WAV on its standard output (no shell: fixed arguments).
bool speak(const std::string& program, const std::string& text, std::vector<uint8_t>& wav) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    const char* argv[] = {program.c_str(), "-v",       "en-us",      "-s",
                          "150",           "--stdout", text.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    wav.insert(wav.end(), buffer, buffer + got);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && wav.size() > 44;
}

uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Mono 16-bit PCM samples of a WAV file and its rate; false for anything else.
// The synthesiser streams, so its sizes may be unset: the data runs to the end.
bool pcm(const std::vector<uint8_t>& wav, std::vector<int16_t>& out, int& rate) {
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
      std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
    return false;
  size_t at = 12;
  bool format = false;
  while (at + 8 <= wav.size()) {
    const uint8_t* chunk = wav.data() + at;
    uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && at + 8 + 16 <= wav.size()) {
      if (le16(chunk + 8) != 1 || le16(chunk + 10) != 1 || le16(chunk + 22) != 16) return false;
      rate = static_cast<int>(le32(chunk + 12));
      format = rate > 0;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format) return false;
      const size_t begin = at + 8;
      const size_t end = size == 0 || size > wav.size() - begin ? wav.size() : begin + size;
      for (size_t i = begin; i + 1 < end; i += 2)
        out.push_back(static_cast<int16_t>(le16(wav.data() + i)));
      return !out.empty();
    }
    if (size > wav.size()) return false;
    at += 8 + size + (size & 1);
  }
  return false;
}

// Linear resampling to 48 kHz and a peak of about -3 dBFS, with 150 ms of
// silence before (the output device's start) and after.
std::vector<int16_t> level(const std::vector<int16_t>& in, int rate) {
  std::vector<double> s;
  const double step = static_cast<double>(rate) / kRate;
  for (double x = 0; x + 1 < in.size(); x += step) {
    const size_t i = static_cast<size_t>(x);
    const double f = x - i;
    s.push_back(in[i] * (1 - f) + in[i + 1] * f);
  }
  double peak = 1;
  for (double v : s)
    peak = std::max(peak, std::fabs(v));
  const double gain = 0.7 * 32767 / peak;
  std::vector<int16_t> out(kRate * 15 / 100, 0);
  for (double v : s)
    out.push_back(static_cast<int16_t>(std::lround(v * gain)));
  out.insert(out.end(), kRate * 15 / 100, 0);
  return out;
}

struct Prompt {
  const char* file;
  const char* words; // null: a tone only
  std::vector<Tone> fallback;
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out folder> [<speech synthesiser>]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string speaker = argc > 2 ? argv[2] : "";
  const std::vector<Prompt> prompts = {
      {"welcome.wav",
       "This is your test sound. If you can hear it, your speakers work.",
       {{523.25, 0, 0.4, 0.05},
        {659.25, 0, 0.4, 0.05},
        {783.99, 0, 0.8, 0.1},
        {659.25, 0, 0.4, 0.05},
        {783.99, 0, 0.8, 0.2}}},
      {"line_mute.wav", "You are muted.", {{660, 0, 0.18, 0.04}, {440, 0, 0.25, 0}}},
      {"line_unmute.wav", "You are unmuted.", {{440, 0, 0.18, 0.04}, {660, 0, 0.25, 0}}},
      // Ring-back: 2 s of 440 + 480 Hz, 4 s of silence; the engine loops it.
      {"ringback.wav", nullptr, {{440, 480, 2.0, 4.0}}},
      // Busy: half a second of 480 + 620 Hz, half a second of silence.
      {"busy_tone.wav", nullptr, {{480, 620, 0.5, 0.5}, {480, 620, 0.5, 0.5}}},
      // The soft phone's sounds (its scripts loop the ringing and the
      // connection): an incoming call rings twice a cycle, a call being
      // placed or accepted pulses, talk starts rising and ends falling, a
      // failed call gets the three falling notes of an error.
      {"ringing.wav", nullptr, {{440, 480, 0.4, 0.2}, {440, 480, 0.4, 2.0}}},
      {"connection.wav", nullptr, {{425, 0, 0.2, 0.3}, {425, 0, 0.2, 1.3}}},
      {"start_talk.wav", nullptr, {{660, 0, 0.12, 0.03}, {880, 0, 0.18, 0}}},
      {"end_talk.wav", nullptr, {{880, 0, 0.12, 0.03}, {660, 0, 0.18, 0}}},
      {"error.wav", nullptr, {{1800, 0, 0.3, 0.03}, {1400, 0, 0.3, 0.03}, {950, 0, 0.3, 0}}},
  };
  // The dial pad's keys: their DTMF pairs (row and column frequencies) for
  // 120 ms.
  const char* const keys = "123456789*0#";
  const double rows[4] = {697, 770, 852, 941}, columns[3] = {1209, 1336, 1477};
  std::vector<Prompt> all = prompts;
  static std::vector<std::string> names;
  names.reserve(12);
  for (int i = 0; i < 12; ++i) {
    const char k = keys[i];
    names.push_back(k == '*' ? "star.wav" : k == '#' ? "pound.wav" : std::string(1, k) + ".wav");
    all.push_back({names.back().c_str(), nullptr, {{rows[i / 3], columns[i % 3], 0.12, 0.03}}});
  }
  int failed = 0;
  for (const Prompt& p : all) {
    std::vector<int16_t> samples;
    const char* how = "tones";
    if (p.words && !speaker.empty()) {
      std::vector<uint8_t> wav;
      std::vector<int16_t> spoken;
      int rate = 0;
      if (speak(speaker, p.words, wav) && pcm(wav, spoken, rate)) {
        samples = level(spoken, rate);
        how = "speech";
      }
    }
    if (samples.empty()) samples = tones(p.fallback);
    const std::string path = folder + "/" + p.file;
    if (!writeWav(path, samples)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      ++failed;
      continue;
    }
    std::printf("%s: %s, %.2f s\n", p.file, how, static_cast<double>(samples.size()) / kRate);
  }
  return failed ? 1 : 0;
}
