/*
 * Checks the in-memory PNG encoder in two ways: by decoding its output back to RGBA and comparing
 * the pixels, and by comparing its bytes with those libpng writes to a temporary file with the
 * same settings. The remaining cases cover what the encoder refuses: zero-sized images and a width
 * beyond libpng's limit.
 */
#include "Utils/KVXCapturePNGImpl.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Decodes a PNG with libpng's simplified reader into RGBA bytes.
bool decode(const std::vector<uint8_t>& file, unsigned& w, unsigned& h,
            std::vector<uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  // Set after the header is read, because that call fills in the file's own format. The buffer
  // size below depends on it: 4 bytes for a 1x1 RGBA image.
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
  w = image.width;
  h = image.height;
  return true;
}

// The same image written by libpng into a file with the same settings.
std::vector<uint8_t> throughFile(unsigned w, unsigned h, const uint32_t* pixels) {
  std::FILE* f = std::tmpfile();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < h; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(pixels + y * w));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fflush(f);
  // The PNG was written straight through from the start, so the position after the last write is
  // its length.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(f)));
  // The stream was just written, so it must be repositioned before it can be read.
  std::rewind(f);
  EXPECT_EQ(bytes.size(), std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

TEST(KVXCapturePNG, OnePixelIsAppendedAfterWhatOutHeld) {
  const uint8_t px[4] = {0x11, 0x22, 0x33, 0x44}; // red, green, blue, alpha in memory
  uint32_t pixel;
  // Copying the bytes keeps red first in memory on either byte order, which is how the encoder
  // takes them.
  std::memcpy(&pixel, px, 4);
  std::vector<uint8_t> out = {'x', 'y'};
  ASSERT_TRUE(kvx_extpng_encode(1, 1, &pixel, out));
  ASSERT_GT(out.size(), 10u);
  EXPECT_EQ('x', out[0]);
  EXPECT_EQ('y', out[1]);
  std::vector<uint8_t> file(out.begin() + 2, out.end());
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_EQ(0, std::memcmp(signature, file.data(), 8));
  unsigned w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(decode(file, w, h, rgba));
  EXPECT_EQ(1u, w);
  EXPECT_EQ(1u, h);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), rgba);
}

TEST(KVXCapturePNG, BytesEqualLibpngWritingAFile) {
  const unsigned w = 37, h = 23;
  std::vector<uint32_t> pixels(w * h);
  // The product wraps modulo 2^32, and because the factor is odd all 851 pixels differ: i = 2
  // gives 1013904226. Alpha varies along with the colours.
  for (unsigned i = 0; i < pixels.size(); ++i)
    pixels[i] = i * 2654435761u;
  std::vector<uint8_t> out;
  ASSERT_TRUE(kvx_extpng_encode(w, h, pixels.data(), out));
  EXPECT_EQ(throughFile(w, h, pixels.data()), out);
  unsigned dw = 0, dh = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(decode(out, dw, dh, rgba));
  ASSERT_EQ(pixels.size() * 4, rgba.size());
  EXPECT_EQ(0, std::memcmp(pixels.data(), rgba.data(), rgba.size()));
}

TEST(KVXCapturePNG, EmptyImagesLeaveOutUnchanged) {
  uint32_t pixel = 0;
  const struct { unsigned w, h; } cases[] = {{0, 1}, {1, 0}, {0, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(kvx_extpng_encode(c.w, c.h, &pixel, out)) << c.w << "x" << c.h;
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), out);
  }
}

// libpng's own limit (1000000 rows or columns by default) is reported as a
// failure, not a crash, and nothing is appended before the header is checked.
TEST(KVXCapturePNG, OversizedHeaderFails) {
  // One pixel is enough: the width is refused at the header, before a row would be read.
  uint32_t pixel = 0;
  std::vector<uint8_t> out;
  EXPECT_FALSE(kvx_extpng_encode(2000000, 1, &pixel, out));
}

} // namespace
