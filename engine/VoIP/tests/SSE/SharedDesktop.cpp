/*
 * Builds the shared desktop in dependency order: certificates and environment first, then the DP
 * server, the X screen, the capture thread and finally two X clients that open and paint a content
 * window. Environment variables are set before the component they are meant for starts. The pieces
 * live in Parts, which later calls use to repaint the window, read the screen or wait for the
 * capture thread. Teardown stops the capture thread first, then closes the X clients, and only
 * then stops the X screen and the server.
 */
#include "SSE/SharedDesktop.h"

#include "XPicture.h"

#include "KVXDesktopCapture.h"
#include "KVXDesktopCaptureThread.h"
#include "XWindows.h"
#include "lin/LinDesktopCaptureThread.h"

#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/Xvfb.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace ssetest {

// Members are destroyed in reverse order, so dir, declared first, outlasts the certificate objects
// whose files lie in it. dct is a raw pointer that the destructor has to stop and destroy by hand.
struct SharedDesktop::Parts {
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::TestCA> ca;
  testsupport::TestCA::Cert cert;
  std::unique_ptr<testsupport::ScopedEnv> certFile, certDir, p2pPort, display;
  testsupport::DPServer server;
  testsupport::Xvfb xvfb;
  LinDesktopCaptureThread* dct = nullptr;
  std::unique_ptr<xtest::Connection> x;
  std::unique_ptr<sstest::XPicture> pic;
  unsigned long content = 0;
};

std::string SharedDesktop::missingTools() {
  std::string out;
  // A failed node run is reported at once, without looking for the X tools as well.
  if (testsupport::Process::run({"node", "--version"}, &out, std::chrono::seconds(10)) != 0)
    return "node (Node.js): the scripted DP server cannot run";
  return testsupport::Xvfb::missingTools(true);
}

SharedDesktop::SharedDesktop(int width, int height)
    : m_width(width), m_height(height), m_parts(new Parts) {
  Parts& p = *m_parts;
  // No direct peer links between the test's own engines.
  p.p2pPort.reset(new testsupport::ScopedEnv("VX_DP_P2PPORT", "0"));
  p.ca.reset(new testsupport::TestCA(p.dir.file("ca"), "VX Shared Desktop Root"));
  p.cert = p.ca->issue("dp", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
  const std::string empty = p.dir.file("empty");
  ::mkdir(empty.c_str(), 0700);
  // OpenSSL takes its default trust from these two variables. Pointing the directory at an empty
  // one leaves the test's own root as the sole default.
  p.certFile.reset(new testsupport::ScopedEnv("SSL_CERT_FILE", p.ca->certFile().c_str()));
  p.certDir.reset(new testsupport::ScopedEnv("SSL_CERT_DIR", empty.c_str()));
  p.server.start({"--starttls", p.cert.chainFile, p.cert.keyFile});
  if (!p.server.port()) throw std::runtime_error("the DP server did not start");
  testsupport::Xvfb::Options o;
  o.width = width;
  o.height = height;
  o.windowManager = true;
  p.xvfb.start(o);
  // The display's name is known only after Xvfb has started, and it must be set before the capture
  // thread is created and connects.
  p.display.reset(new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", p.xvfb.display().c_str()));
  p.dct =
      static_cast<LinDesktopCaptureThread*>(KVXDesktopCaptureThread::createInstance(nullptr, 40));
  KVXDesktopCaptureThread::setGlobalCaptureThread(p.dct);
  p.dct->startDCT();
  if (!p.dct->isConnected()) throw std::runtime_error("the capture thread has no X display");
  p.x.reset(new xtest::Connection(p.xvfb.display()));
  p.pic.reset(new sstest::XPicture(p.xvfb.display()));
  xtest::Connection::WindowOptions w;
  w.width = width;
  w.height = height;
  w.color = 0xFFFFFF;
  w.title = "content";
  w.pid = getpid();
  // The window manager leaves such a window alone, so no frame or resizing disturbs the painted
  // content.
  w.overrideRedirect = true;
  p.content = p.x->createWindow(w);
  p.pic->put(p.content, 0, 0, testsupport::desktop(width, height, 11));
  // As the application does before it shares: learn monitors and windows.
  std::promise<void> done;
  // The refresh runs on the capture thread. Waiting for it also keeps done alive, which the call
  // captures by reference.
  p.dct->postCall([&] {
    p.dct->frontEnd->refresh();
    done.set_value();
  });
  done.get_future().wait();
}

SharedDesktop::~SharedDesktop() {
  Parts& p = *m_parts;
  // The thread is stopped and unregistered before it is destroyed, all while its X display still
  // exists.
  if (p.dct) {
    p.dct->stopDCT();
    KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
    KVXDesktopCaptureThread::destroyInstance(p.dct);
    p.dct = nullptr;
  }
  p.pic.reset();
  p.x.reset();
  p.display.reset();
  p.xvfb.stop();
  p.server.stop();
}

testsupport::DPServer& SharedDesktop::server() {
  return m_parts->server;
}

unsigned SharedDesktop::serverPort() {
  return m_parts->server.port();
}

testsupport::Screen SharedDesktop::screen() {
  return m_parts->pic->root(0, 0, m_width, m_height);
}

void SharedDesktop::paint(int seed) {
  m_parts->pic->put(m_parts->content, 0, 0, testsupport::desktop(m_width, m_height, seed));
}

void SharedDesktop::syncCapture() {
  std::promise<void> done;
  // Must not be called on the capture thread itself, where the wait would block the very call it
  // waits for.
  m_parts->dct->postCall([&] { done.set_value(); });
  done.get_future().wait();
}

} // namespace ssetest
