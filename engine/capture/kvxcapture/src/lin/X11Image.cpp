/*
 * Owns the pixel buffer that screen grabs are written to. create() prefers a System V shared
 * memory segment mapped by both this process and the X server, and otherwise uses malloc, with the
 * pixels sent over the connection. destroy() makes the server detach and then calls release(),
 * which frees the local side and can run alone once the server is gone. create() overwrites the
 * members, so an earlier image must be destroyed first.
 */
#include "lin/X11Image.h"

#include "Log/Log.h"
#include "lin/X11ErrorHandler.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

struct X11Image::Shm {
  XShmSegmentInfo info;
  bool attached = false;
};

X11Image::X11Image() : m_shm(new Shm()) {
  std::memset(&m_shm->info, 0, sizeof(m_shm->info));
}

X11Image::~X11Image() {
  if (data) {
    VXLOG(Log::WRN, "Destroy X11 Image with not NULL data %p", static_cast<void*>(data));
    release();
  }
}

void X11Image::create(Display* display, int screen, int w, int h) {
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (w <= 0 || h <= 0) return;
  useShm = XShmQueryExtension(display);
  XImage* img = nullptr;
  if (useShm) {
    img = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &m_shm->info, w, h);
    if (!img) {
      VXLOG(Log::FLT, "Can't create X11 shared memory image");
      return;
    }
  } else {
    img = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, w, h, 32, 0);
    if (!img) {
      VXLOG(Log::FLT, "Can't create X11 image");
      return;
    }
  }
  // The pixels are handed on as 32-bit blue, green, red, alpha words.
  if (img->bits_per_pixel != 32 || img->format != ZPixmap) {
    VXLOG(Log::FLT, "X11 screen depth %d (%d bits per pixel) is not supported for capture", depth,
          img->bits_per_pixel);
    img->data = nullptr;
    XDestroyImage(img);
    return;
  }
  // Rows may be padded, so the size comes from bytes_per_line: 1920 pixels of 32 bits give 7680
  // bytes, and 1080 such rows 8294400.
  const size_t bytes = static_cast<size_t>(img->bytes_per_line) * h;
  if (useShm) {
    m_shm->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (m_shm->info.shmid < 0) {
      VXLOG(Log::FLT, "Can't create get shared memory for X11 image");
      XDestroyImage(img);
      return;
    }
    void* addr = shmat(m_shm->info.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      VXLOG(Log::FLT, "Can't create get shared memory for X11 image");
      // A System V segment outlives the process unless it is removed, so this failure path has to
      // do it.
      shmctl(m_shm->info.shmid, IPC_RMID, nullptr);
      XDestroyImage(img);
      return;
    }
    m_shm->info.shmaddr = img->data = static_cast<char*>(addr);
    m_shm->info.readOnly = False;
    m_shm->attached = XShmAttach(display, &m_shm->info);
    // XShmAttach just queues a request. The server must have handled it before the segment is
    // marked for removal, as a marked segment may refuse new attachments.
    XSync(display, False);
    // Gone once both sides detach.
    shmctl(m_shm->info.shmid, IPC_RMID, nullptr);
  } else {
    img->data = static_cast<char*>(std::malloc(bytes));
    if (!img->data) {
      VXLOG(Log::FLT, "Can't create X11 image");
      XDestroyImage(img);
      return;
    }
  }
  ximage = img;
  data = reinterpret_cast<uint32_t*>(img->data);
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  stride = static_cast<uint32_t>(img->bytes_per_line);
  VXLOG(Log::DBG, "Create Image: %p. Image data: %p (shared memory: %s)",
        static_cast<void*>(ximage), static_cast<void*>(data), useShm ? "YES" : "NO");
  std::memset(data, 0xFF, bytes);
}

// Fills the image at its full width and height, so x and y alone choose the area. That area must
// lie within the window, or the server answers with an error.
bool X11Image::grab(Display* display, unsigned long window, int x, int y) {
  if (!ximage) return false;
  if (useShm) return XShmGetImage(display, window, ximage, x, y, AllPlanes) != 0;
  return XGetSubImage(display, window, x, y, width, height, AllPlanes, ZPixmap, ximage, 0, 0) !=
         nullptr;
}

void X11Image::destroy(Display* display) {
  if (!ximage) return;
  if (useShm && m_shm->attached) {
    // The server lets go first, while info still describes the segment; release() zeroes it.
    XShmDetach(display, &m_shm->info);
    XSync(display, False);
    m_shm->attached = false;
  }
  release();
}

void X11Image::release() {
  // create() sets ximage after its last failure exit, so a null one means there is nothing to
  // free.
  if (!ximage) return;
  if (useShm) {
    shmdt(m_shm->info.shmaddr);
    shmctl(m_shm->info.shmid, IPC_RMID, nullptr);
    // XShm images do not own their pixels.
    ximage->data = nullptr;
    m_shm->attached = false;
    std::memset(&m_shm->info, 0, sizeof(m_shm->info));
  }
  // Frees the private buffer, once.
  XDestroyImage(ximage);
  ximage = nullptr;
  data = nullptr;
  width = height = stride = 0;
}
