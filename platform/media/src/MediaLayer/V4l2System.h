#pragma once

// The system calls the V4L2 camera code makes, behind one seam: the real
// ones by default, a scripted camera in tests (no V4L2 device can exist on
// a build machine). Calls go straight to the installed object; ioctls that
// return EINTR are retried by the callers' xioctl.

#include <poll.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vxmedia {

class V4l2System {
public:
  virtual ~V4l2System() = default;
  // The candidate nodes ("/dev/video0" ...), in number order.
  virtual std::vector<std::string> listDevices() = 0;
  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) = 0;
  virtual int munmap(void* addr, size_t length) = 0;
  virtual int poll(struct pollfd* fds, nfds_t n, int timeoutMs) = 0;

  // The installed seam, or the libc one.
  static V4l2System& current();
  // Installs `system` (not owned; null restores libc). Tests install before
  // any camera code runs and remove after it has stopped.
  static void install(V4l2System* system);

  // ioctl retried while it fails with EINTR.
  int xioctl(int fd, unsigned long request, void* arg);
};

} // namespace vxmedia
