#pragma once

// Lossy intra coder for photographic parts of the screen: luma and 4:2:0
// chroma, 4 x 4 intra prediction, an integer transform with fixed-QP
// quantisation and a variable-length residual code. Alpha is never touched.

#include "BitStream.h"

#include <cstdint>

namespace kvx {

// QP for a quality of 1..10 (32 down to 23).
inline int lossyQP(int quality) {
  return 33 - quality;
}

// Codes w x h pixels (channels of b bits, rows stride bytes apart) at the
// quality (1..10).
void encodeBlockLossyX(const uint8_t* pixels, int w, int h, int stride, int b, int quality,
                       WMBitStream& out);
// Decodes an area into blue, green and red (8 bits) of w x h pixels. False
// when the data are damaged (a code no table holds, a run or coefficient
// outside the block, data that end early); the pixels are then undefined
// but nothing outside the area is written.
bool decodeBlockLossyX(RMBitStream& in, uint8_t* pixels, int w, int h, int stride, int quality);

// Forward transform and quantisation of a 4 x 4 residual (raster order);
// levels by k = 4 v + u.
void transform4x4(const int* residual, int* levels, int qp);
// Dequantiser per coefficient: dequant(k) << (qp / 6).
void initDequantCoef(int qp, int* dequant);
// Dequantises and inverse-transforms levels (columns first, then rows) into
// 16 values, each (x + 32) >> 6.
void itransform4x4(const int* levels, const int* dequant, int* out);

// The non-zero levels of a block (raster levels) in zig-zag order and the
// zeros before each; returns their number.
int scan(const int* levels, int* values, int* zerosBefore);
// Places count values back (raster levels, zeros elsewhere).
void iscan(const int* values, const int* zerosBefore, int count, int* levels);

// The residual code of one block's levels (raster order).
void writeResidual(WMBitStream& out, const int* levels);
bool readResidual(RMBitStream& in, int* levels);

// Code tables (the forms of the bit streams): total_zeros per TotalCoeff
// 1..15, run_before per zeros left 1..6 and above 6.
const uint32_t* totalZerosEncodeTable(int totalCoeff);
const uint16_t* totalZerosDecodeTable(int totalCoeff);
const uint32_t* runBeforeEncodeTable(int zerosLeft);
const uint16_t* runBeforeDecodeTable(int zerosLeft);

extern const uint8_t kZigZag[16];

} // namespace kvx
