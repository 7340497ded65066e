#pragma once

// The painter's picture: pixels, the background colour, whether nothing has
// been drawn since it was created or cleared, and the painter's lock.

#include "WhiteBoard/ARGB.h"

#include "Utils/ThreadAnnotations.h"

namespace WhiteBoard {

class Image {
public:
  Image(int32_t width, int32_t height, ARGB::Pixel background);
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  void create(int32_t width, int32_t height, ARGB::Pixel background);
  void clear();

  const ARGB::Image& pixels() const { return m_image; }
  ARGB::Pixel background() const { return m_background; }
  bool isBlank() const { return m_blank; }
  void setDrawn() { m_blank = false; }
  Utils::Mutex& mutex() VX_RETURN_CAPABILITY(m_mutex) { return m_mutex; }

private:
  ARGB::Image m_image;
  ARGB::Pixel m_background;
  bool m_blank = true;
  Utils::Mutex m_mutex;
};

} // namespace WhiteBoard
