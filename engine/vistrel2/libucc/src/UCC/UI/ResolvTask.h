#pragma once

// One protocol event packaged for the resolver's queue: it names the users
// and chats it needs, waits until they are resolved, then runs its io step
// and, through the UI client's posting, its UI step, in arrival order.

#include "Exception/RefObj.h"
#include "UCC/ProgressStatus.h"
#include "Utils/PoolAllocated.h"

#include <atomic>
#include <cstdint>

namespace UCC {
namespace UI {

class AObjectInfo;
class NetClient;
class Resolver;

class ResolvTask : public RefObj, public Utils::PoolAllocated {
public:
  ResolvTask();
  ~ResolvTask() override;

  virtual void requestObjects(Resolver* resolver);
  virtual void checkObjects(Resolver* resolver);
  virtual bool isReady(Resolver* resolver) = 0;
  virtual void ui_exec(NetClient* netClient);
  // Hands ui_safeExec to the UI thread (NetClient::io_postUIStep).
  virtual void io_exec(NetClient* netClient);
  virtual void io_abort();

  // The UI step, when the net client is still attached to its UI client.
  void ui_safeExec(NetClient* netClient);

  // The resolver's queue link, then the link of the UI steps' batch.
  ResolvTask* next = nullptr;
  static std::atomic<uint32_t> s_objectsCount;
};

// The final or intermediate status of one request, to the trackers map.
class RequestTrackerTask : public ResolvTask {
public:
  RequestTrackerTask(uint32_t requestId, const ProgressStatus& status)
      : requestId(requestId), status(status) {}
  bool isReady(Resolver*) override { return true; }
  void ui_exec(NetClient* netClient) override;

  const uint32_t requestId;
  const ProgressStatus status;
};

// The established connection, told to the UI after the tasks before it.
class LoginOkTask : public ResolvTask {
public:
  bool isReady(Resolver*) override { return true; }
  void ui_exec(NetClient* netClient) override;
};

// Shows an info object once it is resolved: queued when the object is
// created, so that it reaches the UI after the tasks queued before it.
class UnlockObjectTask : public ResolvTask {
public:
  explicit UnlockObjectTask(AObjectInfo* object);
  ~UnlockObjectTask() override;
  bool isReady(Resolver* resolver) override;
  void io_exec(NetClient* netClient) override;
  void io_abort() override;

  AObjectInfo* const object; // counted
};

} // namespace UI
} // namespace UCC
