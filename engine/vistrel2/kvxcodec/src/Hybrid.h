#pragma once

// The coded form of one screen block: a lossless layer, a lossy layer, or
// the lossless layer with some 16 x 16 tiles overwritten by lossy tiles.

#include <cstdint>

namespace kvx {

// Bytes of the scratch stream that holds the lossy trial of a block's tiles.
const int kLossyTrialBytes = 31744;

// Codes w x h pixels (rows of w x 4 bytes; channels reduced to b bits,
// transparent pixels 0) into out. quality <= 0 turns lossy coding off.
// Returns the number of bytes, or -1 when they did not fit in capacity (or
// the geometry is empty).
int encodeHybrid(const uint8_t* pixels, int w, int h, uint8_t* out, int capacity, int b,
                 int quality);

// encodeHybrid with a lossy-trial scratch of trialBytes instead of
// kLossyTrialBytes (a trial that does not fit leaves every tile lossless).
int encodeHybridTrial(const uint8_t* pixels, int w, int h, uint8_t* out, int capacity, int b,
                      int quality, int trialBytes);

// Decodes a coded block into w x h pixels (rows of w x 4 bytes), scaling
// lossless channels of b bits up to 8. quality is the stream's (1..10, or
// anything else when lossy coding is off). Returns 1, or 0 when the block is
// damaged (its data are inconsistent, end early, or are lossy under a
// quality that allows none); out is then undefined.
int decodeHybrid(const uint8_t* src, int len, uint8_t* out, int w, int h, int b, int quality);

} // namespace kvx
