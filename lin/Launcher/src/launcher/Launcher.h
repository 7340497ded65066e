#pragma once

// Decides at program start whether this process is the only instance in the
// user's session. When another one runs, this start's command line goes to
// it and run() returns -1 without running the main function.

#include <functional>

namespace kvx {

class Launcher {
public:
  Launcher();
  ~Launcher();

  // The main function's result, or -1 after a hand-over.
  int run(std::function<int()> mainFunction);

  class Impl;

private:
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  Impl* _impl;
};

} // namespace kvx
