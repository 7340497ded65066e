// Media-event datagrams against a Unix datagram listener in a private
// temporary folder: the camera events' bytes, no listener, a path too long
// for a socket address, and a full listener queue (bounded wait, dropped).

#include "EventsBroadcaster.h"
#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

// Binds a datagram socket at the given path. A failed bind only clears bound, so a test asserts it
// before sending. The destructor closes the descriptor but leaves the socket's file in the folder.
class Listener {
public:
  explicit Listener(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Listener() { ::close(fd); }
  std::string receive() {
    // Five seconds at most, so an event that never arrives gives an empty string and a failed
    // comparison instead of a hung test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  int fd;
  bool bound;
};

TEST(EventsBroadcaster, CameraEventsReachTheListener) {
  testsupport::TempDir dir;
  // The sender looks for libvoip.events under TMPDIR, so this must be set before the first event.
  testsupport::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  Listener l(dir.file("libvoip.events"));
  ASSERT_TRUE(l.bound);
  LogTest::ScopedCapture cap(Log::FLT);
  kvx::EventsBroadcaster::onCameraStateChanged(true);
  // The explicit length keeps the embedded zero byte; the last byte carries the state, 1 for true
  // and 0 for false.
  EXPECT_EQ(l.receive(), std::string("\x01\x01\x01\x00\x01", 5));
  kvx::EventsBroadcaster::onCameraStateChanged(false);
  EXPECT_EQ(l.receive(), std::string("\x01\x01\x01\x00\x00", 5));
  EXPECT_TRUE(cap->texts().empty());
}

TEST(EventsBroadcaster, NoListenerOneFailureLine) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  LogTest::ScopedCapture cap(Log::FLT);
  kvx::EventsBroadcaster::onCameraStateChanged(true);
  const auto texts = cap->texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Failed to send event(1): ", 0), 0u) << texts[0];
}

TEST(EventsBroadcaster, TooLongTemporaryFolder) {
  testsupport::TempDir dir;
  std::string deep = dir.path();
  // Each level adds 21 characters, and mkdir makes one level at a time. A 40-character folder
  // grows to 61, 82, 103 and then 124, past the 108 bytes a Linux sun_path holds.
  while (deep.size() < 110) {
    deep += "/dddddddddddddddddddd";
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  testsupport::ScopedEnv tmp("TMPDIR", deep.c_str());
  LogTest::ScopedCapture cap(Log::FLT);
  kvx::EventsBroadcaster::onCameraStateChanged(false);
  const auto texts = cap->texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Failed to send event(1): " + std::string(std::strerror(ENAMETOOLONG)));
}

TEST(EventsBroadcaster, FullListenerQueueDropsAfterABoundedWait) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  Listener l(dir.file("libvoip.events"));
  ASSERT_TRUE(l.bound);
  LogTest::ScopedCapture cap(Log::FLT);
  // Nobody reads: the listener's queue fills, then a send waits at most its
  // bound and drops the event.
  std::chrono::steady_clock::duration slowest{};
  int sent = 0;
  // The capture is checked before each send, so the loop ends at the first logged failure; 5000
  // only bounds a run that drops nothing.
  for (; sent < 5000 && cap->texts().empty(); ++sent) {
    const auto t0 = std::chrono::steady_clock::now();
    kvx::EventsBroadcaster::onCameraStateChanged(true);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
  }
  ASSERT_FALSE(cap->texts().empty()) << sent;
  EXPECT_EQ(cap->texts()[0], "Failed to send event(1): " + std::string(std::strerror(EAGAIN)));
  // Wide bound: the wait is 100 ms, CI machines are slow.
  EXPECT_LT(slowest, std::chrono::seconds(2));
  // The failed send is counted too: a failure on the very first one would leave 1 here.
  EXPECT_GT(sent, 1);
}

} // namespace
