#pragma once

// Independent references for the whiteboard's pixels: cairo draws the same
// strokes and polygons, libpng writes a picture whose comparison failed so
// that it can be looked at.

#include "WhiteBoard/ARGB.h"

#include <string>
#include <utility>
#include <vector>

namespace wbtest {

// Coverage (0..255) of cairo's anti-aliased, round-capped stroke of `width`
// from (x0, y0) to (x1, y1), integer coordinates on pixel corners, on a
// w x h surface; row-major.
std::vector<uint8_t> cairoStroke(int w, int h, double width, int x0, int y0, int x1, int y1);

// Cairo's non-anti-aliased fill of a polygon (pixel centres sampled), as 0
// or 1 per pixel.
std::vector<uint8_t> cairoFill(int w, int h, const std::vector<std::pair<int, int>>& points);

// Writes the view as an RGBA PNG into the test's temporary folder and
// returns the path ("" when it could not).
std::string writePng(const ARGB::ImageView& view, const std::string& name);

// Whether some pixel of `mask` (w x h, non-zero = set) lies within
// `radius` pixels (Chebyshev) of (x, y).
bool near(const std::vector<uint8_t>& mask, int w, int h, int x, int y, int radius);

} // namespace wbtest
