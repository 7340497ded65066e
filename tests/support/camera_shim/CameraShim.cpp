// The scripted camera as an LD_PRELOAD library, so that programs of their
// own (v4l2-ctl) see the cameras the tests describe. It takes over open,
// close, ioctl, mmap and munmap for the fake's nodes, makes stat show them as
// V4L2 character devices with a sysfs uevent, adds them to listings of /dev,
// and passes everything else to libc. Built without sanitizers: a sanitized
// library cannot be preloaded into a program that is not.
//
// VX_SCRIPTED_CAMERA describes the devices, ';' between them:
//   card|bus|modes[|meta][|paced][|pattern=NAME]
// modes: "example" (the example camera) or FOURCC:WIDTHxHEIGHT@FPS joined by
// ','; "meta" makes the node a metadata node; "paced" hands pictures out at
// the mode's rate, as a camera does (poll waits for the next one);
// "pattern=NAME" gives the test pattern's pictures (support/VideoPattern.h;
// YUYV modes; the others keep the ramp). Nodes are /dev/video0, 1 ...
// in that order. When VX_SCRIPTED_CAMERA_REPORT names a file, the count of
// pictures handed out is written there at exit ("delivered N").
//
// Which descriptors and mappings are the fake's is kept in tables of
// atomics, read without a lock: the fake's own close of its eventfd comes
// back through this close while the fake holds its lock.

#include "support/ScriptedCamera.h"
#include "support/VideoPattern.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using testsupport::ScriptedCamera;
using testsupport::VideoPattern;

constexpr int kMaxFd = 65536;
constexpr int kMaxMaps = 256;
std::atomic<bool> g_ours[kMaxFd];
std::atomic<void*> g_maps[kMaxMaps];

template <class F> F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

bool knownPattern(const std::string& name) {
  const std::vector<std::string> names = VideoPattern::names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool parseMode(const std::string& text, ScriptedCamera::Mode* mode) {
  char fcc[5] = {};
  unsigned w = 0, h = 0, fps = 0;
  int end = 0;
  if (std::sscanf(text.c_str(), "%4[A-Z0-9]:%ux%u@%u%n", fcc, &w, &h, &fps, &end) != 4 ||
      static_cast<size_t>(end) != text.size() || std::strlen(fcc) != 4 || w == 0 || h == 0 ||
      w > 8192 || h > 8192 || fps == 0 || fps > 1000)
    return false;
  *mode = {v4l2_fourcc(fcc[0], fcc[1], fcc[2], fcc[3]), w, h, fps};
  return true;
}

// Null (with a line on stderr) when the description cannot be read.
ScriptedCamera* makeCamera() {
  auto* camera = new ScriptedCamera; // lives until the process ends
  const char* spec = std::getenv("VX_SCRIPTED_CAMERA");
  if (!spec || !*spec) return camera;
  for (const std::string& text : split(spec, ';')) {
    const std::vector<std::string> f = split(text, '|');
    ScriptedCamera::Device d;
    bool ok = f.size() >= 3 && f.size() <= 6 && !f[0].empty() && !f[1].empty();
    for (size_t i = 3; ok && i < f.size(); ++i) {
      if (f[i] == "meta")
        d.metadataOnly = true;
      else if (f[i] == "paced")
        d.paced = true;
      else if (f[i].rfind("pattern=", 0) == 0 && knownPattern(f[i].substr(8)))
        d.pattern = f[i].substr(8);
      else
        ok = false;
    }
    if (ok) {
      d.card = f[0];
      d.bus = f[1];
      if (f[2] == "example")
        d.modes = ScriptedCamera::exampleModes();
      else if (!f[2].empty() || !d.metadataOnly)
        for (const std::string& m : split(f[2], ',')) {
          ScriptedCamera::Mode mode;
          if (!parseMode(m, &mode)) ok = false;
          d.modes.push_back(mode);
        }
    }
    if (!ok) {
      std::fprintf(stderr, "camera shim: cannot read device \"%s\"\n", text.c_str());
      return nullptr;
    }
    camera->addDevice(d);
  }
  return camera;
}

ScriptedCamera* camera() {
  static ScriptedCamera* const c = makeCamera();
  return c;
}

struct Report {
  ~Report() {
    const char* path = std::getenv("VX_SCRIPTED_CAMERA_REPORT");
    if (!path || !*path || !camera()) return;
    if (FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "delivered %d\n", camera()->delivered());
      std::fclose(f);
    }
  }
} g_report;

bool ours(int fd) {
  return fd >= 0 && fd < kMaxFd && g_ours[fd].load();
}

bool fakePath(const char* path) {
  if (!path || std::strncmp(path, "/dev/video", 10) != 0 || !camera()) return false;
  for (const std::string& node : camera()->listDevices())
    if (node == path) return true;
  return false;
}

int openFake(const char* path, int flags) {
  const int fd = camera()->open(path, flags);
  if (fd >= kMaxFd) {
    camera()->close(fd);
    errno = EMFILE;
    return -1;
  }
  if (fd >= 0) g_ours[fd] = true;
  return fd;
}

// Nodes look like V4L2 character devices (major 81), as tools check.
int fakeStat(int node, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  st->st_rdev = makedev(81, static_cast<unsigned>(node));
  st->st_nlink = 1;
  return 0;
}

int nodeOf(const char* path) {
  return std::atoi(path + 10);
}

// "/sys/dev/char/81:N/uevent" of a fake node, as a file holding its text
// (a real descriptor: the C++ streams read the descriptor, not the FILE).
FILE* fakeUevent(const char* path) {
  unsigned node = 0;
  int end = 0;
  if (!path || std::sscanf(path, "/sys/dev/char/81:%u/uevent%n", &node, &end) != 1 ||
      path[end] != '\0' || !camera() || node >= camera()->listDevices().size())
    return nullptr;
  char text[64];
  const int n =
      std::snprintf(text, sizeof text, "MAJOR=81\nMINOR=%u\nDEVNAME=video%u\n", node, node);
  const int fd = memfd_create("uevent", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (write(fd, text, static_cast<size_t>(n)) != n || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

// Listings of /dev end with the fake's nodes, so that a program that finds
// its cameras by reading the folder sees them. A few listings at once; the
// entry handed out stays valid until the next read, as readdir's does.
struct DevListing {
  DIR* dir = nullptr;
  size_t next = 0; // the fake's node to hand out next
};
std::mutex g_listingsMutex;
DevListing g_listings[8];
dirent g_entry;
dirent64 g_entry64;

bool devFolder(const char* path) {
  return path && (std::strcmp(path, "/dev") == 0 || std::strcmp(path, "/dev/") == 0);
}

// The fake's next node name of listing `dir` ("video0"), false when it has
// none left or the listing is not one of /dev.
bool nextFakeEntry(DIR* dir, std::string* name) {
  std::lock_guard<std::mutex> lock(g_listingsMutex);
  for (DevListing& l : g_listings) {
    if (l.dir != dir || !dir) continue;
    const std::vector<std::string> nodes =
        camera() ? camera()->listDevices() : std::vector<std::string>();
    if (l.next >= nodes.size()) return false;
    *name = nodes[l.next++].substr(5); // without "/dev/"
    return true;
  }
  return false;
}

mode_t modeArg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeArg(flags, ap);
  va_end(ap);
  if (fakePath(path)) return openFake(path, flags);
  static auto fn = real<int (*)(const char*, int, ...)>("open");
  return fn(path, flags, mode);
}

// One function on 64-bit systems, under two names.
__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeArg(flags, ap);
  va_end(ap);
  return open(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = modeArg(flags, ap);
  va_end(ap);
  if (fakePath(path)) return openFake(path, flags);
  static auto fn = real<int (*)(int, const char*, int, ...)>("openat");
  return fn(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  if (fakePath(path)) return openFake(path, flags);
  static auto fn = real<int (*)(const char*, int)>("__open_2");
  return fn(path, flags);
}

// Tools tell a video node by its device's uevent in sysfs.
__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode) {
  if (FILE* f = fakeUevent(path)) return f;
  static auto fn = real<FILE* (*)(const char*, const char*)>("fopen64");
  return fn(path, mode);
}

__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
  if (FILE* f = fakeUevent(path)) return f;
  static auto fn = real<FILE* (*)(const char*, const char*)>("fopen");
  return fn(path, mode);
}

__attribute__((visibility("default"))) int stat(const char* path, struct stat* st) {
  if (fakePath(path)) return fakeStat(nodeOf(path), st);
  static auto fn = real<int (*)(const char*, struct stat*)>("stat");
  return fn(path, st);
}

__attribute__((visibility("default"))) int lstat(const char* path, struct stat* st) {
  if (fakePath(path)) return fakeStat(nodeOf(path), st);
  static auto fn = real<int (*)(const char*, struct stat*)>("lstat");
  return fn(path, st);
}

__attribute__((visibility("default"))) int fstat(int fd, struct stat* st) {
  static auto fn = real<int (*)(int, struct stat*)>("fstat");
  if (!ours(fd)) return fn(fd, st);
  // The node's number, from the fake's own list of what is open.
  return fakeStat(camera()->nodeOf(fd), st);
}

__attribute__((visibility("default"))) int close(int fd) {
  if (fd >= 0 && fd < kMaxFd && g_ours[fd].exchange(false)) return camera()->close(fd);
  static auto fn = real<int (*)(int)>("close");
  return fn(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (ours(fd)) return camera()->ioctl(fd, request, arg);
  static auto fn = real<int (*)(int, unsigned long, ...)>("ioctl");
  return fn(fd, request, arg);
}

__attribute__((visibility("default"))) void* mmap(void* addr, size_t length, int prot, int flags,
                                                  int fd, off_t offset) {
  if (ours(fd)) {
    void* p = camera()->mmap(addr, length, prot, flags, fd, offset);
    if (p == MAP_FAILED) return p;
    for (auto& slot : g_maps) {
      void* empty = nullptr;
      if (slot.compare_exchange_strong(empty, p)) return p;
    }
    errno = ENOMEM;
    return MAP_FAILED;
  }
  static auto fn = real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  return fn(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* addr, size_t length, int prot, int flags,
                                                    int fd, off_t offset) {
  return mmap(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void* addr, size_t length) {
  if (addr)
    for (auto& slot : g_maps) {
      void* expected = addr;
      if (slot.compare_exchange_strong(expected, nullptr)) return camera()->munmap(addr, length);
    }
  static auto fn = real<int (*)(void*, size_t)>("munmap");
  return fn(addr, length);
}

// A paced node's next picture is waited for here, then the kernel polls.
__attribute__((visibility("default"))) int poll(struct pollfd* fds, nfds_t n, int timeoutMs) {
  int wait = 0;
  for (nfds_t i = 0; i < n; ++i)
    if (ours(fds[i].fd))
      if (const int ms = camera()->msUntilDue(fds[i].fd)) wait = wait ? std::min(wait, ms) : ms;
  if (wait > 0) {
    if (timeoutMs >= 0) wait = std::min(wait, timeoutMs);
    usleep(static_cast<useconds_t>(wait) * 1000);
    if (timeoutMs >= 0) timeoutMs -= wait;
  }
  static auto fn = real<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return fn(fds, n, timeoutMs);
}

__attribute__((visibility("default"))) DIR* opendir(const char* path) {
  static auto fn = real<DIR* (*)(const char*)>("opendir");
  DIR* d = fn(path);
  if (d && devFolder(path) && camera()) {
    std::lock_guard<std::mutex> lock(g_listingsMutex);
    for (DevListing& l : g_listings)
      if (!l.dir) {
        l = DevListing{d, 0};
        break;
      }
  }
  return d;
}

__attribute__((visibility("default"))) dirent* readdir(DIR* dir) {
  static auto fn = real<dirent* (*)(DIR*)>("readdir");
  if (dirent* e = fn(dir)) return e;
  std::string name;
  if (!nextFakeEntry(dir, &name)) return nullptr;
  std::memset(&g_entry, 0, sizeof g_entry);
  g_entry.d_type = DT_CHR;
  std::snprintf(g_entry.d_name, sizeof g_entry.d_name, "%s", name.c_str());
  return &g_entry;
}

__attribute__((visibility("default"))) dirent64* readdir64(DIR* dir) {
  static auto fn = real<dirent64* (*)(DIR*)>("readdir64");
  if (dirent64* e = fn(dir)) return e;
  std::string name;
  if (!nextFakeEntry(dir, &name)) return nullptr;
  std::memset(&g_entry64, 0, sizeof g_entry64);
  g_entry64.d_type = DT_CHR;
  std::snprintf(g_entry64.d_name, sizeof g_entry64.d_name, "%s", name.c_str());
  return &g_entry64;
}

__attribute__((visibility("default"))) int closedir(DIR* dir) {
  {
    std::lock_guard<std::mutex> lock(g_listingsMutex);
    for (DevListing& l : g_listings)
      if (l.dir == dir) l = DevListing();
  }
  static auto fn = real<int (*)(DIR*)>("closedir");
  return fn(dir);
}

} // extern "C"
