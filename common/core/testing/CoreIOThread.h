#pragma once

// The application core's main io_context run by a thread of the test, as the
// program's core thread runs it: the scripts' HTTP requests and the engine's
// loads complete there. When it goes, the work still queued (a request that
// the window's end cancelled, a connection under way) runs to its end first,
// as it would in the program; what is still busy after ten seconds is
// stopped.

#include "KVXApplication.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace coretest {

class CoreIOThread {
public:
  CoreIOThread()
      : m_io(kvx::KVXApplicationManager::instance()->application()->getIOContext()),
        m_guard(boost::asio::make_work_guard(*m_io)) {
    std::promise<void> ran;
    m_ran = ran.get_future();
    m_thread = std::thread([io = m_io, ran = std::move(ran)]() mutable {
      io->restart();
      io->run();
      ran.set_value();
    });
  }
  ~CoreIOThread() {
    m_guard.reset();
    if (m_ran.wait_for(std::chrono::seconds(10)) != std::future_status::ready) m_io->stop();
    m_thread.join();
  }
  CoreIOThread(const CoreIOThread&) = delete;
  CoreIOThread& operator=(const CoreIOThread&) = delete;

private:
  boost::shared_ptr<boost::asio::io_context> m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
  std::future<void> m_ran;
  std::thread m_thread;
};

} // namespace coretest
