#pragma once

// The X server a drawing benchmark draws on: the caller's (DISPLAY), else a
// private Xvfb for the run (a run of every benchmark has no display, and
// without one nothing would be drawn or measured). GTK is initialised on it.

#include "support/Xvfb.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

class DrawingDisplay {
public:
  // False, with the reason on stderr, when there is no X server to draw on.
  bool open(const char* benchmark, int* argc, char*** argv) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) {
      try {
        m_xvfb.start();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: no X server: %s\n", benchmark, e.what());
        return false;
      }
      setenv("DISPLAY", m_xvfb.display().c_str(), 1);
      std::printf("%s: drawing on a private Xvfb (%s)\n", benchmark, m_xvfb.display().c_str());
    }
    if (!gtk_init_check(argc, argv)) {
      std::fprintf(stderr, "%s: cannot open the X server %s\n", benchmark, std::getenv("DISPLAY"));
      return false;
    }
    return true;
  }

private:
  testsupport::Xvfb m_xvfb;
};
