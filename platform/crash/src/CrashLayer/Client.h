#pragma once

// The crash layer's in-process side: a guard that, when the process
// receives a fatal signal, starts the crash handler program to record the
// crash (the handler walks every thread's stack from outside over ptrace),
// waits for it a bounded time, and then lets the signal take its former
// course (a sanitizer's report, a core, or death by the signal).

#include <map>
#include <string>
#include <vector>

namespace crashlayer {

class Client {
public:
  // How long the crashed process waits for the handler before it kills the
  // handler's process group (a setting; 20 s by default).
  static void setHandlerTimeout(int milliseconds);

  // Arms the guard: the handler's command line is built now (at a crash
  // only numbers are filled in), an alternate signal stack is set for the
  // calling thread when it has none, and one action is installed for
  // SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS, keeping
  // the actions it replaces. False when `handler` is not an executable file
  // or an action cannot be installed. A second call re-arms with the new
  // command line.
  bool StartHandlerAtCrash(const std::string& handler, const std::string& database,
                           const std::string& metrics, const std::string& url,
                           const std::map<std::string, std::string>& annotations,
                           const std::vector<std::string>& arguments);

  // Gives the calling thread an alternate signal stack, so that a stack
  // overflow on it can still be reported. Threads other than the arming one
  // call this themselves.
  static bool ArmCurrentThread();
};

} // namespace crashlayer
