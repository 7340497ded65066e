/*
 * Forwards every device call of the V4L2 seam to a scripted camera member while an object of this
 * class is alive, so a test prepares the camera and the media code meets its answers.
 */
#pragma once

// Installs a scripted camera behind the layer's V4L2 seam for one test.

#include "MediaLayer/V4l2System.h"
#include "support/ScriptedCamera.h"

namespace mediatest {

class CameraSeam : public vxmedia::V4l2System {
public:
  // Members are built before this body runs, so camera is ready when the seam is installed.
  CameraSeam() { vxmedia::V4l2System::install(this); }
  // Runs before camera is destroyed. It installs null rather than an earlier system, so lifetimes
  // of two objects must not overlap.
  ~CameraSeam() override { vxmedia::V4l2System::install(nullptr); }
  CameraSeam(const CameraSeam&) = delete;
  CameraSeam& operator=(const CameraSeam&) = delete;

  std::vector<std::string> listDevices() override { return camera.listDevices(); }
  int open(const char* path, int flags) override { return camera.open(path, flags); }
  int close(int fd) override { return camera.close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    return camera.ioctl(fd, request, arg);
  }
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
    return camera.mmap(addr, length, prot, flags, fd, offset);
  }
  int munmap(void* addr, size_t length) override { return camera.munmap(addr, length); }
  int poll(struct pollfd* fds, nfds_t n, int timeoutMs) override {
    return camera.poll(fds, n, timeoutMs);
  }

  testsupport::ScriptedCamera camera;
};

} // namespace mediatest
