/*
 * Splits a grabbed image into shared and hidden regions and edits its pixels to match. The window
 * map is walked from the top of the stack down, and a growing covered region leaves a lower window
 * just the part nobody above has claimed; what remains at the end is desktop. Pixels outside the
 * shared bounding box are zeroed, shared ones are made opaque and hidden ones inside the box are
 * blurred. The regions persist between calls, so reset() must run before a new image.
 */
#include "lin/X11ClipTool.h"

#include "KVXScreenImage.h"
#include "SILConfig.h"
#include "lin/SharedItemsListLin.h"

#include <X11/Xlib.h>
#include <X11/Xregion.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

namespace {

// A one-box region written in place (XCreateRegion leaves room for a box).
void setBox(Region r, int x1, int y1, int x2, int y2) {
  // An empty or inverted box becomes a region without rectangles, which is what XEmptyRegion tests
  // for.
  if (x1 >= x2 || y1 >= y2) {
    r->numRects = 0;
    r->extents.x1 = r->extents.y1 = r->extents.x2 = r->extents.y2 = 0;
    return;
  }
  BOX b;
  b.x1 = static_cast<short>(x1);
  b.y1 = static_cast<short>(y1);
  b.x2 = static_cast<short>(x2);
  b.y2 = static_cast<short>(y2);
  r->numRects = 1;
  r->rects[0] = b;
  r->extents = b;
}

void makeEmpty(Region r) {
  r->numRects = 0;
  r->extents.x1 = r->extents.y1 = r->extents.x2 = r->extents.y2 = 0;
}

inline uint32_t* rowOf(KVXScreenImage* img, int y) {
  // stride counts bytes, so the offset is added to a byte pointer before the cast back to pixels.
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(img->pixels) +
                                     static_cast<size_t>(y) * img->stride);
}

} // namespace

X11ClipTool::X11ClipTool()
    : windowBox(XCreateRegion()), screenBox(XCreateRegion()), covered(XCreateRegion()),
      sharedRgn(XCreateRegion()), hiddenRgn(XCreateRegion()), scratch(XCreateRegion()) {}

X11ClipTool::~X11ClipTool() {
  for (Region r : {windowBox, screenBox, covered, sharedRgn, hiddenRgn, scratch})
    XDestroyRegion(r);
}

void X11ClipTool::reset() {
  makeEmpty(covered);
  makeEmpty(sharedRgn);
  makeEmpty(hiddenRgn);
}

void X11ClipTool::processImage(KVXScreenImage* image, SharedItemsListLin* list,
                               const SILConfig* config) {
  const MonitorInfo& a = config->activeMonitor;
  processImage(image, list->windowMap(), list->windowMapCount(), a.left, a.top,
               config->shareDesktop);
}

void X11ClipTool::processImage(KVXScreenImage* image, const WindowMapEntry* map, size_t count,
                               int L, int T, bool shareDesktop) {
  const int W = static_cast<int>(image->width), H = static_cast<int>(image->height);
  const int R = L + W, B = T + H;
  for (size_t i = count; i-- > 0;) {
    const WindowMapEntry& e = map[i];
    // Such an entry is not added to covered either, so whatever lies below it decides how its area
    // is treated.
    if (e.forceCapture) continue;
    if (!(e.right > L && e.left < R && e.bottom > T && e.top < B)) continue;
    // Screen coordinates become image coordinates, clipped to the image: with L = 1920 and W =
    // 1920, a window from 1800 to 2500 gives 0 to 580.
    setBox(windowBox, std::max(e.left - L, 0), std::max(e.top - T, 0), std::min(e.right - L, W),
           std::min(e.bottom - T, H));
    // With a hidden window at 50 to 150 above a shared one at 0 to 100, the shared one keeps 0 to
    // 50.
    XSubtractRegion(windowBox, covered, scratch);
    if (XEmptyRegion(scratch)) continue;
    XUnionRegion(covered, scratch, covered);
    if (e.shared)
      XUnionRegion(sharedRgn, scratch, sharedRgn);
    else
      XUnionRegion(hiddenRgn, scratch, hiddenRgn);
  }
  setBox(screenBox, 0, 0, W, H);
  XSubtractRegion(screenBox, covered, scratch);
  if (shareDesktop)
    XUnionRegion(sharedRgn, scratch, sharedRgn);
  else
    XUnionRegion(hiddenRgn, scratch, hiddenRgn);

  if (XEmptyRegion(sharedRgn)) {
    std::memset(image->pixels, 0, static_cast<size_t>(image->stride) * image->height);
    image->cropLeft = image->cropTop = image->cropRight = image->cropBottom = 0;
    return;
  }
  if (XEmptyRegion(hiddenRgn)) {
    for (int y = 0; y < H; ++y) {
      uint32_t* row = rowOf(image, y);
      for (int x = 0; x < W; ++x)
        row[x] |= 0xFF000000;
    }
    image->cropLeft = image->cropTop = 0;
    image->cropRight = W;
    image->cropBottom = H;
    return;
  }
  // The bounding box of the shared parts becomes the crop. Parts at x 0 to 100 and 300 to 400 give
  // 0 to 400, so a hidden gap between them stays in the picture and needs blurring.
  const BOX ext = sharedRgn->extents;
  setBox(windowBox, ext.x1, ext.y1, ext.x2, ext.y2);
  XSubtractRegion(screenBox, windowBox, scratch);
  // Hidden parts outside the crop are zeroed below, so they are dropped here and not blurred as
  // well.
  XSubtractRegion(hiddenRgn, scratch, hiddenRgn);
  if (!XEmptyRegion(scratch)) {
    for (long i = 0; i < scratch->numRects; ++i) {
      const BOX& b = scratch->rects[i];
      for (int y = b.y1; y < b.y2; ++y)
        std::memset(rowOf(image, y) + b.x1, 0, static_cast<size_t>(b.x2 - b.x1) * 4);
    }
    image->cropLeft = ext.x1;
    image->cropTop = ext.y1;
    image->cropRight = ext.x2;
    image->cropBottom = ext.y2;
  } else {
    image->cropLeft = image->cropTop = 0;
    image->cropRight = W;
    image->cropBottom = H;
  }
  for (long i = 0; i < sharedRgn->numRects; ++i) {
    const BOX& b = sharedRgn->rects[i];
    for (int y = b.y1; y < b.y2; ++y) {
      uint32_t* row = rowOf(image, y);
      for (int x = b.x1; x < b.x2; ++x)
        row[x] |= 0xFF000000;
    }
  }
  for (long i = 0; i < hiddenRgn->numRects; ++i) {
    const BOX& b = hiddenRgn->rects[i];
    KVXRect r;
    r.left = b.x1;
    r.top = b.y1;
    r.right = b.x2;
    r.bottom = b.y2;
    image->blurBox(r);
  }
}
