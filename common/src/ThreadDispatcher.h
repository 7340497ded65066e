#pragma once

// Runs calls on the UI thread for the team-chat side. Declared here for
// start-up; the team-chat client's part completes it.

#include <boost/function.hpp>

class IThreadDispatcher {
public:
  virtual ~IThreadDispatcher() = default;
  virtual void dispatchCall(const boost::function<void()>& call) = 0;
};

class ThreadDispatcher {
public:
  static ThreadDispatcher* instance();
  // A new dispatcher onto the GTK main thread; the caller owns it.
  IThreadDispatcher* dispatcher();

private:
  static ThreadDispatcher* s_Instance;
};
