#include "UCC/UI/Resolver.h"

#include "Log/Log.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ResolvTask.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>

namespace UCC {
namespace UI {

Resolver::Resolver(NetClient* c) : client(c) {}

Resolver::~Resolver() {
  abortAllTasks();
}

uint32_t Resolver::taskCount() const {
  uint32_t n = 0;
  for (ResolvTask* t = head; t; t = t->next)
    ++n;
  return n;
}

void Resolver::postRunTasks() {
  RefObj::Ptr<Resolver> self(this);
  boost::asio::post(*client->ioContext, [self] { self->runTasks(); });
}

void Resolver::putTask(ResolvTask* task) {
  if (!client) {
    task->release();
    return;
  }
  if (!client->loggedIn) {
    VXLOG(Log::WRN, "UCC::UI::Resolver drop task %p fro disconected client",
          static_cast<void*>(task));
    task->io_abort();
    task->release();
    return;
  }
  task->requestObjects(this);
  task->checkObjects(this);
  const bool wasEmpty = head == nullptr;
  task->next = nullptr;
  if (tail)
    tail->next = task;
  else
    head = task;
  tail = task;
  if (wasEmpty && client->connected && !failedAttempts && !requestActive) postRunTasks();
}

void Resolver::runTasks() {
  if (!client) return;
  while (head && head->isReady(this)) {
    ResolvTask* t = head;
    head = t->next;
    if (!head) tail = nullptr;
    t->next = nullptr;
    try {
      t->io_exec(client);
    } catch (const std::exception& e) {
      VXLOG(Log::PNC, "Error in ResolvTask: %s", e.what());
    }
    t->release();
    if (!client) return;
  }
  for (ResolvTask* t = head; t; t = t->next)
    t->checkObjects(this);
}

void Resolver::abortAllTasks() {
  while (head) {
    ResolvTask* t = head;
    head = t->next;
    if (!head) tail = nullptr;
    t->next = nullptr;
    VXLOG(Log::DBG, "UCC::UI::Resolver abort task %p", static_cast<void*>(t));
    t->io_abort();
    t->release();
  }
}

void Resolver::onClientConnected() {
  if (head && !failedAttempts && !requestActive) {
    VXLOG(Log::DBG, "UCC::UI::Resolver have active task, post runTasks ...");
    postRunTasks();
  } else {
    VXLOG(Log::DBG, "UCC::UI::Resolver don't post runTasks (%i,%i)", head ? 1 : 0,
          (!failedAttempts && !requestActive) ? 1 : 0);
  }
}

void Resolver::onClientDisconnected() {
  abortAllTasks();
  if (failedAttempts || requestActive) client->io_decIO();
  failedAttempts = 0;
  requestActive = false;
}

void Resolver::stop() {
  client = nullptr;
}

} // namespace UI
} // namespace UCC
