#include "Utils/ThreadAffinity.h"

#include "ASIO/EventLoop.h"

#include <boost/asio/io_context.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Utils {

namespace {
// The kernel id of the thread holding the main thread's role; 0: the
// process's first thread.
std::atomic<long> g_mainThread{0};
} // namespace

MainThreadRole::MainThreadRole() : m_previous(g_mainThread.exchange(syscall(SYS_gettid))) {}

MainThreadRole::~MainThreadRole() {
  g_mainThread.store(m_previous);
}

bool runsOn(MainThread) {
  const long main = g_mainThread.load();
  return syscall(SYS_gettid) == (main ? main : getpid());
}

bool runsOn(const boost::asio::io_context& context) {
  auto& c = const_cast<boost::asio::io_context&>(context);
  return c.get_executor().running_in_this_thread() || c.stopped();
}

bool runsOn(const ASIO::EventLoop& loop) {
  return loop.runsHere();
}

bool runsOn(std::thread::id thread) {
  return thread == std::this_thread::get_id();
}

void affinityBreach(const char* member, const char* file, int line) {
  // Unbuffered and without the logger: the process is about to end, and the
  // logger's own members may be what was called on the wrong thread.
  std::fprintf(stderr, "%s called off its thread (%s:%d)\n", member, file, line);
  std::abort();
}

} // namespace Utils
