/*
 * Keeps the I/O-thread mark in a thread_local flag: the one shared ThreadDescriptor holds no state
 * of its own, so a call reads or writes the calling thread's mark.
 */
#include "ThreadDescriptor.h"

namespace tvrq {

namespace {
thread_local bool t_ioServiceThread = false;
}

const char* InvalidExecutionTheadException::what() const noexcept {
  return "Routine must be called on io_service running thread.";
}

void ThreadDescriptor::setIOServiceThreadFlag(bool value) {
  t_ioServiceThread = value;
}

bool ThreadDescriptor::isIOServiceThread() const {
  return t_ioServiceThread;
}

void ThreadDescriptor::demandIOServiceThread() const {
  if (!t_ioServiceThread) throw InvalidExecutionTheadException();
}

} // namespace tvrq
