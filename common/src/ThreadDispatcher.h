#pragma once

// Runs calls on the UI (GTK main) thread for the team-chat side. Every
// holder gets a dispatcher of its own from the factory and owns it; the
// team-chat client only borrows one.

#include <boost/function.hpp>

class IThreadDispatcher {
public:
  virtual ~IThreadDispatcher() = default;
  // Queues a copy of call for the UI thread and returns at once; from any
  // thread, in posting order.
  virtual void dispatchCall(const boost::function<void()>& call) = 0;
};

// The platform's dispatcher: the GTK main loop's posting queue, with no
// receiving window, so that nothing it posts is ever dropped.
class LinThreadDispatcher : public IThreadDispatcher {
public:
  void dispatchCall(const boost::function<void()>& call) override;
};

// The factory (not a dispatcher itself). GTK main thread only.
class ThreadDispatcher {
public:
  static ThreadDispatcher* instance();
  // Destroys the factory; dispatchers made earlier stay valid.
  static void release();
  // A new dispatcher onto the GTK main thread; the caller owns it.
  IThreadDispatcher* dispatcher();

private:
  ThreadDispatcher();
  ~ThreadDispatcher();
  ThreadDispatcher(const ThreadDispatcher&) = delete;
  ThreadDispatcher& operator=(const ThreadDispatcher&) = delete;
  static ThreadDispatcher* s_Instance;
};
