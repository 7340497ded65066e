#include "Utils/ThreadAffinity.h"

#include "ASIO/EventLoop.h"

#include <boost/asio/io_context.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Utils {

bool runsOn(MainThread) {
  return syscall(SYS_gettid) == getpid();
}

bool runsOn(const boost::asio::io_context& context) {
  return const_cast<boost::asio::io_context&>(context).get_executor().running_in_this_thread();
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
