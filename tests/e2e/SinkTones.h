#pragma once

// What the phone journeys hear at the sink: the dial pad's DTMF pairs, a
// pair of tones (ring-back, ringing), single tones in order (the talk's end
// falling from 880 to 660 Hz), in blocks of 20 ms of 48 kHz mono samples.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

constexpr int kToneBlock = 960; // 20 ms at 48 kHz

// The amplitude of the component at `hz` in the block (Goertzel), in the
// samples' units: a sine of amplitude A gives about A.
double levelAt(const int16_t* x, size_t n, double hz, int rate = 48000);

// The keys whose DTMF pairs sound, in order: a key counts once it held for
// 60 ms, again only after a pause (or another key).
std::string dtmfKeysOf(const std::vector<int16_t>& x);

// For each block whether it is mostly the pair f1 + f2 (both components
// above half the block's RMS, the block sounding).
std::vector<bool> pairBlocks(const std::vector<int16_t>& x, double f1, double f2);
// For each block the one tone of `candidates` that makes it up (its level
// above the block's RMS), or 0.
std::vector<double> toneBlocks(const std::vector<int16_t>& x,
                               const std::vector<double>& candidates);
// How often a run of `first` is followed (within 60 ms) by a run of
// `second` in toneBlocks' answer.
int sequences(const std::vector<double>& blocks, double first, double second);

} // namespace e2e
