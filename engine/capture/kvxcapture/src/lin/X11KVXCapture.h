#pragma once

// The X11 capture engine (id 5): grabs the active monitor's rectangle of the
// root window, asks the window list for the map of visible windows and lets
// the clip tool hide what is not shared. Made and destroyed on the capture
// thread; uses that thread's X11 connection.

#include "IKVXCapture.h"
#include "KVXScreenImage.h"
#include "lin/X11ClipTool.h"
#include "lin/X11Image.h"

class X11Client;

class X11KVXCapture : public IKVXCapture {
public:
  X11KVXCapture();
  ~X11KVXCapture() override;

  KVXScreenImage* captureScreen(SharedItemsList* list, SILConfig* config) override
      VX_REQUIRES(config->lock);

  X11Client* client = nullptr; // one reference held
  unsigned long root = 0;
  X11Image image;
  KVXScreenImage screenImage;
  KVXCapturePhases phases;
  X11ClipTool clipTool;
  int areaWidth = 0;
  int areaHeight = 0;
};
