#include "CallSync.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>

namespace tvrq {
namespace call {
namespace detail {

bool runningIn(boost::asio::io_context& io) {
  return io.get_executor().running_in_this_thread();
}

namespace {
std::atomic<size_t> g_callSyncJobsQueued{0};
}

void queue(boost::asio::io_context& io, boost::function<void()> job) {
  boost::asio::post(io, std::move(job));
  g_callSyncJobsQueued.fetch_add(1, std::memory_order_release);
}

size_t jobsQueued() { return g_callSyncJobsQueued.load(std::memory_order_acquire); }

} // namespace detail
} // namespace call
} // namespace tvrq
