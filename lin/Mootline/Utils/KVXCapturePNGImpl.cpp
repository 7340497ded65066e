/*
 * Encodes a block of 32-bit pixels as an RGBA PNG in memory. libpng produces the file piece by
 * piece and hands each piece to a callback that appends it to the caller's vector, so earlier
 * content stays in front. A libpng error jumps back to the setjmp branch, which frees the structs
 * and returns false.
 */
#include "Utils/KVXCapturePNGImpl.h"

#include "Log/Log.h"

#include <png.h>

#include <csetjmp>

namespace {

void appendBlock(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

} // namespace

bool kvx_extpng_encode(unsigned width, unsigned height, uint32_t* pixels,
                       std::vector<uint8_t>& out) {
  // libpng refuses such a header; say so before it writes the signature.
  if (width == 0 || height == 0 || !pixels) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    VXLOG(Log::FLT, "Can't create PNG write structure");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    VXLOG(Log::FLT, "Can't create PNG info struct");
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Nothing with a destructor lives between here and the end: libpng's
  // errors come back by longjmp.
  if (setjmp(png_jmpbuf(png))) {
    // Bytes appended before the error stay in out; only the libpng structs are released here.
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, appendBlock, flushNothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows start width pixels apart: with width 37, row 2 starts at pixel 74.
  for (unsigned y = 0; y < height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(pixels + static_cast<size_t>(y) * width));
  png_write_end(png, nullptr);
  png_free_data(png, info, PNG_FREE_ALL, -1);
  png_destroy_write_struct(&png, &info);
  return true;
}
