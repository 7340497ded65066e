/*
 * Routes the camera code's system calls either to libc or to an installed replacement. Callers
 * fetch the target through current() and call its virtual methods; xioctl adds the retry on top of
 * whichever ioctl is in place.
 */
#include "MediaLayer/V4l2System.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vxmedia {
namespace {

class LibcSystem : public V4l2System {
public:
  std::vector<std::string> listDevices() override {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* d = opendir("/dev")) {
      while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, "video", 5) != 0) continue;
        char* end = nullptr;
        const long n = std::strtol(e->d_name + 5, &end, 10);
        // The rest of the name must be a plain number: "video" alone, "video0a" and "video-1" are
        // rejected.
        if (end == e->d_name + 5 || *end != '\0' || n < 0) continue;
        found.emplace_back(n, std::string("/dev/") + e->d_name);
      }
      closedir(d);
    }
    // Sorting by the parsed number puts video2 before video10, which sorting by text would not.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found)
      out.push_back(std::move(f.second));
    return out;
  }
  // O_CLOEXEC keeps the camera descriptor from leaking into programs the process executes.
  int open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
    return ::mmap(addr, length, prot, flags, fd, offset);
  }
  int munmap(void* addr, size_t length) override { return ::munmap(addr, length); }
  int poll(struct pollfd* fds, nfds_t n, int timeoutMs) override {
    return ::poll(fds, n, timeoutMs);
  }
};

LibcSystem g_libc;
std::atomic<V4l2System*> g_installed{nullptr};

} // namespace

V4l2System& V4l2System::current() {
  // Pairs with the release store in install(), so a thread that sees the pointer also sees the
  // object fully set up.
  V4l2System* s = g_installed.load(std::memory_order_acquire);
  return s ? *s : g_libc;
}

void V4l2System::install(V4l2System* system) {
  g_installed.store(system, std::memory_order_release);
}

int V4l2System::xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    // Only EINTR is retried; other failures return -1 with errno left for the caller.
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

} // namespace vxmedia
