#pragma once

// The whole screen of an X display read back as RGB rows, for checks by
// region. X11's headers stay in ScreenGrab.cpp (their macros clash).

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Grab {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb; // width * height * 3

  Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The root window of `display` (":N"); empty when it cannot be read.
Grab grabScreen(const std::string& display);

// A plain window of one colour on `display`, at a place of its own (the
// window manager does not move or frame it), until destroyed: what a shared
// screen is checked by.
class ColourWindow {
public:
  ColourWindow(const std::string& display, int x, int y, int width, int height, Rgb colour);
  ~ColourWindow();
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;
  bool shown() const { return m_window != 0; }
  // The whole window in the new colour, drawn by the time this returns.
  bool paint(Rgb colour);
  int x() const { return m_x; }
  int y() const { return m_y; }
  int width() const { return m_width; }
  int height() const { return m_height; }

private:
  void* m_display = nullptr; // X11's Display, whose headers stay out of here
  unsigned long m_window = 0;
  int m_x, m_y, m_width, m_height;
};

// The rectangle [x0, x1) x [y0, y1) of the grab (clipped to it) as an RGB
// PNG file: small pictures of one window for people to look at.
bool writePng(const Grab& grab, int x0, int y0, int x1, int y1, const std::string& path);

} // namespace e2e
