#pragma once

// The network side's queue of resolver tasks: tasks run strictly in arrival
// order, each once the objects it names are resolved. Chat io_context only.

#include "Exception/RefObj.h"

#include <cstdint>

namespace UCC {
namespace UI {

class NetClient;
class ResolvTask;

class Resolver : public RefObj {
public:
  explicit Resolver(NetClient* client);
  ~Resolver() override;

  // Takes over the caller's reference.
  void putTask(ResolvTask* task);
  void runTasks();
  void abortAllTasks();
  void onClientConnected();
  void onClientDisconnected();
  virtual void stop();

  uint32_t taskCount() const;

protected:
  void postRunTasks();

  NetClient* client;
  ResolvTask* head = nullptr;
  ResolvTask* tail = nullptr;
  uint32_t failedAttempts = 0;
  bool requestActive = false;
};

} // namespace UI
} // namespace UCC
