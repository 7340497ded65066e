#pragma once

// Holds an I/O thread until released, so that a wait of 0 s finds its job
// still queued whatever the machine's load. Made on any thread but the one
// it holds; returns once that thread is inside the latch.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>

namespace mctest {

class IOLatch {
public:
  explicit IOLatch(boost::asio::io_context& io) {
    std::promise<void> entered;
    auto in = entered.get_future();
    // The loop's job holds its own future: the latch may open and go
    // before the job first looks at it.
    std::shared_future<void> gate = m_open.get_future().share();
    boost::asio::post(io, [gate, &entered] {
      entered.set_value();
      gate.wait();
    });
    in.wait();
  }
  ~IOLatch() { open(); }
  IOLatch(const IOLatch&) = delete;
  IOLatch& operator=(const IOLatch&) = delete;
  void open() {
    if (!m_opened) m_open.set_value();
    m_opened = true;
  }

private:
  std::promise<void> m_open;
  bool m_opened = false;
};

} // namespace mctest
