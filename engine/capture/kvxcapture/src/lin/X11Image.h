#pragma once

// The grab target: an XImage whose pixels live in an XShm segment when the
// server offers MIT-SHM, else in a private buffer. Only ZPixmap images of
// 32 bits per pixel are made.

#include "lin/X11Forward.h"

#include <cstdint>
#include <memory>

struct _XImage;

class X11Image {
public:
  X11Image();
  ~X11Image();
  X11Image(const X11Image&) = delete;
  X11Image& operator=(const X11Image&) = delete;

  // Leaves no image (and logs) on failure.
  void create(Display* display, int screen, int width, int height);
  // With the display still open.
  void destroy(Display* display);
  // Without the server (it is gone): frees what is ours only.
  void release();

  bool exists() const { return ximage != nullptr; }
  // Grabs the rectangle at (x, y) of the window; false on failure.
  bool grab(Display* display, unsigned long window, int x, int y);

  _XImage* ximage = nullptr;
  uint32_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  bool useShm = false;

private:
  struct Shm;
  std::unique_ptr<Shm> m_shm;
};
