#pragma once

// Which io_context the SDK runs on: the application's, or one the SDK runs
// on a thread of its own named "TVRQIO".

#include <memory>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace ASIO {
class Processor;
}

namespace tvrq {

class IOServiceProvider {
public:
  virtual boost::asio::io_context* getIOService() const = 0;
  virtual ~IOServiceProvider();
};

class IOServiceController : public IOServiceProvider {
public:
  IOServiceController();
  // Stops the controller when it is started.
  ~IOServiceController() override;
  IOServiceController(const IOServiceController&) = delete;
  IOServiceController& operator=(const IOServiceController&) = delete;

  boost::asio::io_context* getIOService() const override { return ioService; }

  // Null: start() runs an io_context of its own.
  IOServiceController& setIOService(boost::asio::io_context* io);
  // False only when already started.
  bool start();
  // False when not started; stops and joins the own thread, if any.
  bool stop();
  bool isStarted() const { return started; }
  // True when the controller owns no processor.
  bool useCustomIO() const { return !processor; }

private:
  boost::asio::io_context* ioService;
  std::unique_ptr<ASIO::Processor> processor;
  bool started;
};

} // namespace tvrq
