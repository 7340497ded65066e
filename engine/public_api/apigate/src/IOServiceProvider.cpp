/*
 * Chooses the io_context the SDK works on: one set beforehand is used as it is, otherwise start()
 * creates a processor and borrows its io_context until stop() destroys it. Either way the thread
 * that runs it is marked through ThreadDescriptor.
 */
#include "IOServiceProvider.h"

#include "ThreadDescriptor.h"

#include "ASIO/Processor.h"
#include "Log/Log.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>

namespace tvrq {

IOServiceProvider::~IOServiceProvider() = default;

IOServiceController::IOServiceController() : ioService(nullptr), started(false) {}

IOServiceController::~IOServiceController() {
  if (started) stop();
}

IOServiceController& IOServiceController::setIOService(boost::asio::io_context* io) {
  ioService = io;
  return *this;
}

bool IOServiceController::start() {
  if (started) return false;
  if (!ioService) {
    VXLOG(Log::INF, "[tvrq] Use default io_service");
    processor.reset(new ASIO::Processor("TVRQIO"));
    ioService = &processor->ioService();
    processor->start();
    processor->wait4Run();
  } else {
    VXLOG(Log::INF, "[tvrq] Use io_service provided by application");
  }
  // Runs at once when the caller is the io_context's own thread.
  boost::asio::dispatch(
      *ioService, [] { Singleton<ThreadDescriptor>::instance()->setIOServiceThreadFlag(true); });
  started = true;
  return true;
}

bool IOServiceController::stop() {
  if (!started) return false;
  if (processor) {
    processor->stop(true);
    processor.reset();
    // The pointer led into the processor just destroyed; null also lets a later start() build a
    // new one. An application's io_context stays set.
    ioService = nullptr;
  }
  started = false;
  return true;
}

} // namespace tvrq
