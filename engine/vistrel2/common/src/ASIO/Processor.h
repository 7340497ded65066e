#pragma once

// An event loop with its own named thread. start() returns once the thread
// runs; stop() ends the loop, runs onStop() on the thread and drains the
// handlers that are still queued.

#include "ASIO/EventLoop.h"

#include <memory>
#include <string>

namespace ASIO {

class Processor : public EventLoop {
public:
  explicit Processor(const char* name);
  // Releases the thread without joining: owners stop and join first.
  ~Processor() override;

  // Throws Exception when already started.
  void start();
  // Blocks until the loop is about to run (returns at once afterwards).
  void wait4Run();
  // Stops the loop; with join, waits for the thread (not from the thread itself).
  void stop(bool join);
  void wait();
  bool isASIOThread() const;
  // Also in onStart() and onStop(), which run on the thread outside the loop.
  bool runsHere() const override;
  const std::string& name() const { return m_name; }

protected:
  virtual void onStart();
  virtual void run();
  virtual void onStop();

private:
  struct Sync;

  std::string m_name;
  std::unique_ptr<Sync> m_sync;
};

} // namespace ASIO
