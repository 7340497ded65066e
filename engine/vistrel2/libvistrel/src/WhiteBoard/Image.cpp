/*
 * Pairs the pixels with the blank flag: creating or clearing fills in the background and sets it,
 * and setDrawn resets it until the next fill.
 */
#include "WhiteBoard/Image.h"

namespace WhiteBoard {

Image::Image(int32_t width, int32_t height, ARGB::Pixel background) : m_background(background) {
  m_image.create(width, height);
  clear();
}

Image::~Image() = default;

void Image::create(int32_t width, int32_t height, ARGB::Pixel background) {
  m_image.destroy();
  m_image.create(width, height);
  m_background = background;
  clear();
}

void Image::clear() {
  ARGB::fill(m_image, m_background);
  m_blank = true;
}

} // namespace WhiteBoard
