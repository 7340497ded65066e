#pragma once

// A desktop to share in a call's tests: a private X screen (Xvfb with a
// window manager) covered by screen-like content, the process's desktop
// capture thread on it, and the scripted data-distribution server, which
// speaks TLS after its start packet with a certificate for "localhost" that
// a private trust store holds while this object lives. Everything starts in
// the constructor (std::runtime_error when a part does not come up) and
// stops in the destructor.

#include "support/DPServer.h"
#include "support/ScreenContent.h"

#include <memory>
#include <string>

namespace ssetest {

class SharedDesktop {
public:
  SharedDesktop(int width, int height);
  ~SharedDesktop();
  SharedDesktop(const SharedDesktop&) = delete;
  SharedDesktop& operator=(const SharedDesktop&) = delete;

  // The tools it needs that are missing ("" when all are there).
  static std::string missingTools();

  testsupport::DPServer& server();
  unsigned serverPort();
  int width() const { return m_width; }
  int height() const { return m_height; }
  // The screen's pixels as X has them now.
  testsupport::Screen screen();
  // Covers the screen with other screen-like content (seed 11 at the start).
  void paint(int seed);
  // Everything queued on the capture thread so far has run.
  void syncCapture();

private:
  struct Parts;
  int m_width, m_height;
  std::unique_ptr<Parts> m_parts;
};

} // namespace ssetest
