// Desktop capture on a private 1920 x 1080 X server: the capture engine's
// whole capture against plain XShmGetImage and XGetImage loops in the same
// run, and the engine's phases (grab, map, clip) with 20 windows under
// openbox, half of them not shared.

#include "support/Xvfb.h"

#include "KVXDesktopCapture.h"
#include "KVXDesktopCaptureThread.h"
#include "KVXScreenImage.h"
#include "SILConfig.h"
#include "SharedItemsList.h"
#include "lin/LinDesktopCaptureThread.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>

namespace {

// Brings up one X server, one plain client connection and one running capture thread; fn objects
// passed to onDCT reach the capture engine on its own thread.
struct Desktop {
  explicit Desktop(bool windowManager) {
    testsupport::Xvfb::Options o;
    o.windowManager = windowManager;
    xvfb.start(o);
    // The variable is set before the capture thread is created and overwrites what an earlier
    // Desktop left, since each one starts its own server.
    setenv("VX_CAPTURE_DISPLAY", xvfb.display().c_str(), 1);
    dpy = XOpenDisplay(xvfb.display().c_str());
    thread = static_cast<LinDesktopCaptureThread*>(
        KVXDesktopCaptureThread::createInstance(nullptr, 1000000));
    KVXDesktopCaptureThread::setGlobalCaptureThread(thread);
    thread->startDCT();
    thread->frontEnd->refresh();
  }
  ~Desktop() {
    // The thread stops before the global pointer is cleared, and the pointer is cleared before the
    // object goes, so it is not left dangling. The X server is a member and outlives this whole
    // body.
    thread->stopDCT();
    KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
    KVXDesktopCaptureThread::destroyInstance(thread);
    XCloseDisplay(dpy);
  }
  // Blocks the caller until fn has run on the capture thread and returns its result; an exception
  // from fn comes out of get(). A packaged_task can only be moved, so the posted lambda holds it
  // by shared_ptr and stays copyable.
  template <class Fn> auto onDCT(Fn fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    thread->postCall([task] { (*task)(); });
    return result.get();
  }
  // Windows with an EWMH pid (ours), in a grid over the screen.
  void addWindows(int count) {
    for (int i = 0; i < count; ++i) {
      // Five columns start at x = 20 to 1500 and, for 20 windows, four rows at y = 30 to 780, so
      // the last window ends at 1920 x 1060, still on screen. The steps of 370 and 250 are smaller
      // than the 420 x 280 size, so neighbours overlap and there is something to clip.
      Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), (i % 5) * 370 + 20,
                                     (i / 5) * 250 + 30, 420, 280, 0, 0, 0x203040 + i * 0x0A0503);
      // Xlib takes 32-bit property data as an array of long, also where long has 64 bits, so a
      // plain pid_t would not do here.
      unsigned long pid = getpid();
      XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), 6 /* CARDINAL */, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
      XSizeHints h = {};
      // USPosition marks the position as the user's choice, which window managers normally honour
      // instead of placing the window themselves.
      h.flags = USPosition;
      h.x = (i % 5) * 370 + 20;
      h.y = (i / 5) * 250 + 30;
      XSetWMNormalHints(dpy, w, &h);
      XMapWindow(dpy, w);
      windows.push_back(w);
    }
    XSync(dpy, False);
    usleep(500000); // let the window manager frame them
    thread->frontEnd->refresh();
    // Every other window is not shared.
    SharedItemsList* items = thread->frontEnd->sharedItems;
    // Matched by X window id; for 20 windows the even indexes 0 to 18 are deselected, which makes
    // ten.
    for (SharedItemInfo* item : items->current.windows)
      for (size_t i = 0; i < windows.size(); i += 2)
        if (static_cast<Window>(item->window) == windows[i])
          thread->frontEnd->mainConfig->selectItem(item->id, false);
  }
  testsupport::Xvfb xvfb;
  Display* dpy = nullptr;
  LinDesktopCaptureThread* thread = nullptr;
  std::vector<Window> windows;
};

// Average phase times of the engine over the run.
void reportPhases(benchmark::State& state, Desktop& d) {
  // The phases are read and copied on the thread that captures, so no capture can change them
  // meanwhile. One more capture is made to get at the image.
  KVXCapturePhases p = d.onDCT([&] {
    KVXScreenImage* img = d.thread->frontEnd->captureScreen();
    KVXCapturePhases out = img && img->phases ? *img->phases : KVXCapturePhases();
    return out;
  });
  // The totals are divided by the number of captures: 5000 us over 10 captures reports 500. With
  // no captures there are no counters and no division by zero.
  if (p.captures) {
    state.counters["grab_us"] = static_cast<double>(p.grabUs) / p.captures;
    state.counters["map_us"] = static_cast<double>(p.mapUs) / p.captures;
    state.counters["clip_us"] = static_cast<double>(p.clipUs) / p.captures;
  }
}

void BM_CaptureScreen(benchmark::State& state) {
  Desktop d(state.range(0) != 0);
  if (state.range(0)) d.addWindows(20);
  d.thread->frontEnd->mainConfig->shareDesktop = true;
  // Captures run on the capture thread, as the tick runs them; the loop is
  // moved there so that posting does not count.
  d.onDCT([&] {
    d.thread->frontEnd->captureScreen(); // warm up: engine, image, window cache
    for (auto _ : state)
      if (!d.thread->frontEnd->captureScreen()) state.SkipWithError("capture failed");
    return 0;
  });
  reportPhases(state, d);
  state.SetItemsProcessed(state.iterations());
}
// Real time, because the X server does its share of the work in another process, which this
// process's CPU time would leave out.
BENCHMARK(BM_CaptureScreen)
    ->Arg(0)
    ->ArgName("windows20")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CaptureScreen)
    ->Arg(1)
    ->ArgName("windows20")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_XShmGetImage(benchmark::State& state) {
  testsupport::Xvfb xvfb;
  xvfb.start();
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  XShmSegmentInfo shm = {};
  // The image is made without data first, because its bytes_per_line gives the segment size: at 4
  // bytes per pixel, 7680 x 1080 = 8,294,400 bytes.
  XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, 0), 24, ZPixmap, nullptr, &shm, 1920, 1080);
  shm.shmid = shmget(IPC_PRIVATE, img->bytes_per_line * img->height, IPC_CREAT | 0600);
  shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  XShmAttach(dpy, &shm);
  // The attach request is only queued until now. The server must have attached before the segment
  // is marked for removal; after that the kernel frees it once both sides have detached.
  XSync(dpy, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);
  XShmGetImage(dpy, DefaultRootWindow(dpy), img, 0, 0, AllPlanes);
  for (auto _ : state)
    benchmark::DoNotOptimize(XShmGetImage(dpy, DefaultRootWindow(dpy), img, 0, 0, AllPlanes));
  XShmDetach(dpy, &shm);
  shmdt(shm.shmaddr);
  // The address belongs to the segment just detached, so the image drops it before it is
  // destroyed.
  img->data = nullptr;
  XDestroyImage(img);
  XCloseDisplay(dpy);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XShmGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XGetImage(benchmark::State& state) {
  testsupport::Xvfb xvfb;
  xvfb.start();
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  for (auto _ : state) {
    // Each round allocates a new image and receives the pixels over the connection; both costs,
    // and the freeing, are part of the time.
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    benchmark::DoNotOptimize(img);
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XGetImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();
