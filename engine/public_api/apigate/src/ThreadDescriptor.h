#pragma once

// Marks the thread that runs the SDK's I/O service, so that routines that
// must run there can demand it.

#include "Singleton.h"

#include <exception>

namespace tvrq {

class InvalidExecutionTheadException : public std::exception {
public:
  const char* what() const noexcept override;
};

class ThreadDescriptor : public Singleton<ThreadDescriptor> {
public:
  // Sets the calling thread's flag (false on every thread at its start).
  void setIOServiceThreadFlag(bool value);
  bool isIOServiceThread() const;
  // Throws InvalidExecutionTheadException unless the calling thread is marked.
  void demandIOServiceThread() const;
};

} // namespace tvrq
