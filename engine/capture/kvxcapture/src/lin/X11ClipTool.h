#pragma once

// Region arithmetic over the captured area: splits it into shared and hidden
// parts by the window map, clears what lies outside the shared part, makes
// shared pixels opaque and hides the rest with KVXScreenImage::blurBox.

#include "SILConfig.h"
#include "lin/X11Forward.h"

#include <cstddef>

class KVXScreenImage;
class SharedItemsListLin;
struct WindowMapEntry;

class X11ClipTool {
public:
  X11ClipTool();
  ~X11ClipTool();
  X11ClipTool(const X11ClipTool&) = delete;
  X11ClipTool& operator=(const X11ClipTool&) = delete;

  void reset();
  void processImage(KVXScreenImage* image, SharedItemsListLin* list, const SILConfig* config)
      VX_REQUIRES(config->lock);
  // The same over a given map (entries bottom of the stack first), with the
  // captured area's origin and the desktop flag.
  void processImage(KVXScreenImage* image, const WindowMapEntry* map, size_t count, int left,
                    int top, bool shareDesktop);

private:
  Region windowBox;
  Region screenBox;
  Region covered;
  Region sharedRgn;
  Region hiddenRgn;
  Region scratch;
};
