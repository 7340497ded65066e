#pragma once

// A scripted V4L2 camera for tests: the system calls camera code makes
// (device list, open, close, ioctl, mmap, munmap, poll), answered from a
// table of devices and modes. Each open node is an eventfd that is readable
// while a filled buffer waits, so a real poll() works on it. Pictures are
// synthetic YUY2 (and the other raw layouts) or MJPEG by libjpeg-turbo.

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class ScriptedCamera {
public:
  struct Mode {
    uint32_t fourcc;
    uint32_t width;
    uint32_t height;
    uint32_t fps;
  };
  struct Device {
    std::string card;
    std::string bus;
    std::vector<Mode> modes;
    bool metadataOnly = false;  // a camera's metadata node: streams metadata blocks only
    bool failSetFormat = false; // S_FMT fails with EINVAL
    bool failStreamOn = false;  // STREAMON fails with EIO
    bool silent = false;        // streams, but no picture ever arrives
    bool late = false;          // no picture until releasePictures() (a slow first picture)
    int vanishAfter = -1;       // DQBUF fails with ENODEV after that many pictures
    // Pictures come at the mode's rate, as a camera's do (picture n is due
    // n / fps after STREAMON; poll waits for it); otherwise as fast as they
    // are taken.
    bool paced = false;
    // A test pattern's name (support/VideoPattern.h): its pictures instead
    // of the byte ramp in YUYV modes (the other modes keep theirs).
    std::string pattern;
  };
  // Bytes of one metadata block, and block `index` as a metadata node
  // delivers it: a UVC block (time stamp in ns, start-of-frame counter, the
  // two-byte payload header: its length and flags).
  static constexpr size_t kMetaBlockBytes = 12;
  static std::vector<uint8_t> metadataBlock(int index);

  // The example camera: 1920x1080 MJPEG 30, 1280x720 MJPEG 30, 1280x720
  // YUY2 10, 640x480 YUY2 5 frames per second.
  static std::vector<Mode> exampleModes();
  // The bytes of picture `index` of a mode, as the fake delivers it.
  static std::vector<uint8_t> picture(const Mode& mode, int index);
  // Picture `index` of the named test pattern in a YUYV mode (the I420
  // picture's chroma taken for both of its rows); empty for another layout
  // or a pattern that cannot be made at the mode's size.
  static std::vector<uint8_t> patternPicture(const Mode& mode, const std::string& pattern,
                                             uint64_t index);

  ScriptedCamera();
  ~ScriptedCamera();

  // Becomes /dev/videoN, N counting from 0 in the order added.
  void addDevice(const Device& device);

  std::vector<std::string> listDevices();
  int open(const char* path, int flags);
  int close(int fd);
  int ioctl(int fd, unsigned long request, void* arg);
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
  int munmap(void* addr, size_t length);
  int poll(struct pollfd* fds, nfds_t n, int timeoutMs);
  // Milliseconds until the next picture of a paced node is due (0: due, or
  // not paced, or not ours): a caller's poll waits that long first.
  int msUntilDue(int fd);
  // Whether the node was opened to block (without O_NONBLOCK).
  bool blocking(int fd) const;

  // Ends the wait of a late device (index in the order added): its nodes
  // deliver from now on. Any thread, at any time.
  void releasePictures(size_t device);

  // Pictures handed out by DQBUF so far, over every node.
  int delivered() const { return m_delivered.load(); }
  // Calls of poll() so far: a caller waiting for a picture has made one.
  int polls() const { return m_polls.load(); }
  // Nodes open now.
  int openNodes() const;
  // The node number (N of /dev/videoN) of an open descriptor, or -1.
  int nodeOf(int fd) const;

private:
  struct Open;
  int ioctlLocked(Open& o, unsigned long request, void* arg);
  void updateReadiness(Open& o);
  std::chrono::steady_clock::duration dueIn(const Open& o) const;

  // What a test may change while another thread streams: atomics.
  struct Controls {
    std::atomic<bool> holding{false};
  };

  mutable std::mutex m_mutex;
  std::vector<Device> m_devices;
  std::vector<std::unique_ptr<Controls>> m_controls;
  std::map<int, std::unique_ptr<Open>> m_open;
  std::atomic<int> m_delivered{0};
  std::atomic<int> m_polls{0};
};

} // namespace testsupport
