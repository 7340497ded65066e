/*
 * Keeps the registry of users, chats and guests, and runs queued tasks in order once the objects
 * they need are resolved. Requesting an unknown user or chat creates it, lists it if unresolved
 * and queues a task that unlocks it. runTasks executes ready tasks from the head and, if listed
 * users or chats remain, starts a resolve cycle, in which a failed request is retried before an
 * error disconnects the client. requestActive and failedAttempts mark a cycle in progress. It
 * raises the client's busy count once, so whatever ends it must lower it once. The maps own
 * references; the lists merely link objects.
 */
#include "UCC/UI/Resolver.h"

#include "Log/Log.h"
#include "UCC/ChatImpl.h"
#include "UCC/ClientImpl.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ResolvTask.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <vector>

namespace UCC {
namespace UI {

namespace {
unsigned long ul(uint64_t v) {
  return static_cast<unsigned long>(v);
}
} // namespace

struct Resolver::RetryTimer {
  explicit RetryTimer(boost::asio::io_context& ctx) : timer(ctx) {}
  boost::asio::steady_timer timer;
};

Resolver::Resolver(NetClient* c) : client(c), retryTimer(new RetryTimer(*c->ioContext)) {}

// The lists hold no references, so releasing the map entries and resetting the heads is enough for
// users and chats.
Resolver::~Resolver() {
  for (auto& u : users)
    u.second->release();
  users.clear();
  usersHead = usersTail = nullptr;
  for (auto& c : chats)
    c.second->release();
  chats.clear();
  chatsHead = chatsTail = nullptr;
  abortAllTasks();
  // Guests still listed at this point may outlive the resolver, so their owner pointer is cleared
  // to keep them from reaching back into it.
  for (AGuestInfo* g = guestsHead; g;) {
    AGuestInfo* n = g->next;
    g->owner = nullptr;
    g->prev = g->next = nullptr;
    g = n;
  }
  guestsHead = guestsTail = nullptr;
  if (myUser) myUser->release();
  retryTimer->timer.cancel();
}

AChatInfo* Resolver::newChatInfo(const UCP::ChatID& id) {
  return new AChatInfo(id, id.type());
}

// ---------------------------------------------------------------- lists

template <class T> static void linkTail(T*& head, T*& tail, T* o) {
  o->prev = tail;
  o->next = nullptr;
  if (tail)
    tail->next = o;
  else
    head = o;
  tail = o;
}

// An object with no prev that is not the head is not listed, which makes a second unlink harmless.
// With A and B listed, removing A makes B the head with a null prev; removing A again finds B as
// the head and returns.
template <class T> static void unlinkFrom(T*& head, T*& tail, T* o) {
  if (o->prev)
    o->prev->next = o->next;
  else if (head == o)
    head = o->next;
  else
    return; // not listed
  if (o->next)
    o->next->prev = o->prev;
  else
    tail = o->prev;
  o->prev = o->next = nullptr;
}

void Resolver::linkUser(ANetUserInfo* u) {
  if (!isUserListed(u)) linkTail(usersHead, usersTail, u);
}
void Resolver::unlinkUser(ANetUserInfo* u) {
  unlinkFrom(usersHead, usersTail, u);
}
void Resolver::linkChat(AChatInfo* c) {
  if (!isChatListed(c)) linkTail(chatsHead, chatsTail, c);
}
void Resolver::unlinkChat(AChatInfo* c) {
  unlinkFrom(chatsHead, chatsTail, c);
}
void Resolver::linkGuest(AGuestInfo* g) {
  if (g->prev || guestsHead == g) return;
  g->owner = this;
  linkTail(guestsHead, guestsTail, g);
}
void Resolver::unlinkGuest(AGuestInfo* g) {
  unlinkFrom(guestsHead, guestsTail, g);
  g->owner = nullptr;
}
bool Resolver::isChatListed(AChatInfo* c) const {
  return c->prev || chatsHead == c;
}
bool Resolver::isUserListed(ANetUserInfo* u) const {
  return u->prev || usersHead == u;
}

void Resolver::onPendingGuestRemoved(AGuestInfo* g) {
  unlinkFrom(guestsHead, guestsTail, g);
}

uint32_t Resolver::taskCount() const {
  uint32_t n = 0;
  for (ResolvTask* t = head; t; t = t->next)
    ++n;
  return n;
}
uint32_t Resolver::unresolvedUserCount() const {
  uint32_t n = 0;
  for (ANetUserInfo* u = usersHead; u; u = u->next)
    ++n;
  return n;
}
uint32_t Resolver::unresolvedChatCount() const {
  uint32_t n = 0;
  for (AChatInfo* c = chatsHead; c; c = c->next)
    ++n;
  return n;
}
uint32_t Resolver::pendingGuestCount() const {
  uint32_t n = 0;
  for (AGuestInfo* g = guestsHead; g; g = g->next)
    ++n;
  return n;
}

// ---------------------------------------------------------------- objects

ANetUserInfo* Resolver::findUser(uint64_t uid) const {
  // The own UID is answered from myUser alone, which is null until onClientConnected has set it,
  // and not from the users map. UID 0 goes to the map, so a myUID of 0 is not taken for a match.
  if (client && uid == client->myUID && uid) return myUser;
  auto it = users.find(uid);
  return it == users.end() ? nullptr : it->second;
}

AChatInfo* Resolver::findChat(const UCP::ChatID& id) const {
  auto it = chats.find(id);
  return it == chats.end() ? nullptr : it->second;
}

AGuestInfo* Resolver::findGuest(const UCP::ChatID& chatId, uint64_t guestId) const {
  AChatInfo* c = findChat(chatId);
  return c ? c->findGuest(guestId) : nullptr;
}

ANetUserInfo* Resolver::requestUser(uint64_t uid) {
  if (client && uid == client->myUID && uid && myUser) return myUser;
  auto it = users.find(uid);
  if (it != users.end()) {
    if (client && client->connected) it->second->syncUI(client);
    return it->second;
  }
  return addUser(uid, nullptr);
}

ANetUserInfo* Resolver::addUser(uint64_t uid, const ContactInfo* contact) {
  ANetUserInfo* u = newUserInfo(uid, contact);
  auto ins = users.emplace(uid, u);
  if (!ins.second) {
    // Replaces an older entry (the roster's copy is newer).
    ANetUserInfo* old = ins.first->second;
    // The list holds a bare pointer, so the old object must leave it before the release can
    // destroy it.
    unlinkUser(old);
    old->release();
    ins.first->second = u;
  }
  // Three cases follow: an unresolved user is listed for the next request and waits behind an
  // unlock task; one that is resolved but locked needs just the task; one that is resolved and
  // unlocked goes to the UI at once.
  if (!u->resolved) {
    linkUser(u);
  } else if (u->unlocked) {
    u->syncUI(client);
    return u;
  }
  putTask(new UnlockObjectTask(u));
  return u;
}

AChatInfo* Resolver::requestChat(const UCP::ChatID& id, uint64_t lastActivity) {
  auto it = chats.find(id);
  if (it != chats.end()) {
    AChatInfo* c = it->second;
    if (lastActivity) c->touch(lastActivity, true, client);
    c->syncUI(client);
    return c;
  }
  VXLOG(Log::DBG, "UCC::UI::Resolver add new info object for chat %s", logCid(id).c_str());
  AChatInfo* c = newChatInfo(id);
  // Registered before the sync below, which is handed this resolver, so that a lookup of the same
  // id from there finds this object instead of creating a second one.
  chats.emplace(id, c);
  c->touch(lastActivity, false, nullptr);
  if (client && client->uccClient) {
    ChatManagerImpl* cm = client->uccClient->core()->chatManager;
    if (BaseChatImpl* impl = cm ? cm->findChat(id) : nullptr) {
      VXLOG(Log::DBG, "UCC::UI chat %s found in UCC chat manager", logCid(id).c_str());
      c->syncWithUCCChat(impl, this);
    }
  }
  if (!c->resolved) {
    linkChat(c);
  } else if (c->unlocked) {
    c->syncUI(client);
    return c;
  }
  putTask(new UnlockObjectTask(c));
  return c;
}

AGuestInfo* Resolver::requestGuest(const UCP::ChatID& chatId, uint64_t guestId) {
  AChatInfo* c = requestChat(chatId, 0);
  if (AGuestInfo* g = c->findGuest(guestId)) return g;
  AGuestInfo* g = newGuestInfo(c, guestId);
  c->addGuest(g);
  g->release(); // the chat's guest map keeps the only reference
  // A pending guest is not asked for by itself: doResolve sends users and chats, and guest
  // information arrives in the guest list of a chat's record.
  if (!g->resolved)
    linkGuest(g);
  else if (c->unlocked && g->doUnlock())
    g->syncUI(client);
  return g;
}

void Resolver::invalidateChat(AChatInfo* c) {
  if (!c->invalidate()) {
    VXLOG(Log::DBG, "UCC::UI chat %s is not yet resolved, skip invalidate",
          logCid(c->info.id).c_str());
    return;
  }
  if (client && client->uccClient) {
    ChatManagerImpl* cm = client->uccClient->core()->chatManager;
    if (BaseChatImpl* impl = cm ? cm->findChat(c->info.id) : nullptr) {
      VXLOG(Log::DBG, "UCC::UI chat %s found in UCC chat manager on invalidate, resync",
            logCid(c->info.id).c_str());
      c->syncWithUCCChat(impl, this);
    }
  }
  if (!c->resolved) {
    VXLOG(Log::DBG, "UCC::UI re-resolve chat %s", logCid(c->info.id).c_str());
    linkChat(c);
  } else if (c->unlocked) {
    c->syncUI(client);
  }
}

// ---------------------------------------------------------------- tasks

void Resolver::postRunTasks() {
  // Posting keeps tasks from running inside the caller's stack, and the captured reference keeps
  // the resolver alive until the pass. client may be null by then, which runTasks checks first.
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
  // The task is linked only after this call, so a task queued from inside it, such as the unlock
  // of a newly requested object, ends up ahead of it.
  task->requestObjects(this);
  task->checkObjects(this);
  if (!client) { // the task's requests may have stopped the client
    task->io_abort();
    task->release();
    return;
  }
  const bool wasEmpty = head == nullptr;
  task->next = nullptr;
  if (tail)
    tail->next = task;
  else
    head = task;
  tail = task;
  // Otherwise the pass comes from elsewhere: onClientConnected posts one for tasks queued before
  // the connection was up, and a running cycle posts one when it ends well.
  if (wasEmpty && client->connected && !failedAttempts && !requestActive) postRunTasks();
}

void Resolver::runTasks() {
  if (!client) return;
  // Execution stops at the first task that is not ready, to keep the arrival order. If A is ready,
  // B waits for a user and C is ready, only A runs now; C stays behind B.
  while (head && head->isReady(this)) {
    ResolvTask* t = head;
    // Popped before it runs, so a task that queues or aborts others from io_exec finds the queue
    // consistent.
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
  // Objects can get resolved without an answer, for example from the chat manager, so they are
  // weeded out before deciding on a request. The next pointer is saved because unlinking clears
  // it.
  for (ANetUserInfo* u = usersHead; u;) {
    ANetUserInfo* n = u->next;
    if (u->resolved) unlinkUser(u);
    u = n;
  }
  for (AChatInfo* c = chatsHead; c;) {
    AChatInfo* n = c->next;
    if (c->resolved) unlinkChat(c);
    c = n;
  }
  for (ResolvTask* t = head; t; t = t->next)
    t->checkObjects(this);
  if (usersHead || chatsHead) {
    if (failedAttempts || requestActive) {
      VXLOG(Log::DBG, "UCC::UI::Resolver have pending resolve request");
      return;
    }
    // Raised once for the whole cycle; retries go straight to startResolveRequest and do not raise
    // it again.
    client->io_incIO();
    startResolveRequest();
  } else if (head) {
    // Nothing is left to ask for, so no answer could make the head task ready; an error and a
    // disconnect replace an endless wait.
    VXLOG(Log::PNC, "UCC::UI::Resolver all objects is resolved, but have uncompleted tasks");
    reportError(0x10005, "All objects is resolved, but have uncompleted tasks");
  }
}

void Resolver::reportError(uint32_t code, const std::string& text) {
  RefObj::Ptr<Error> e(new Error(3), RefCounting::Adopt);
  e->category = 3;
  e->message = "Resolve objects";
  e->code = code;
  e->details = text;
  // Kept locally because io_onError may lead to stop(), which clears client before the disconnect
  // below.
  NetClient* nc = client;
  nc->io_onError(e.get());
  if (nc->uccClient) nc->uccClient->disconnect();
}

void Resolver::startResolveRequest() {
  VXLOG(Log::DBG, "UCC::UI::Resolver do resolve objects ...");
  // Set before doResolve, because a request may fail inside it and onResolveRequestFailed then
  // clears the flag; setting it afterwards would leave it on with no request running.
  requestActive = true;
  if (doResolve()) return;
  VXLOG(Log::PNC, "UCC::UI::Resolver Fail start resolve request");
  requestActive = false;
  // No request went out: the cycle ends here, so the busy count raised for
  // it is lowered here, once (the disconnection that follows sees neither a
  // failure nor an active request).
  failedAttempts = 0;
  client->io_decIO();
  reportError(0x10005, "Fail start resolve request");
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

void Resolver::onResolveRequestDone() {
  requestActive = false;
  if (!client) {
    VXLOG(Log::DBG, "UCC::UI::Resolver resolve request completed, but client is inactive");
    return;
  }
  VXLOG(Log::EVT, "UCC::UI::Resolver resolve request completed");
  uint32_t resolvedCount = 0, remaining = 0;
  for (ANetUserInfo* u = usersHead; u;) {
    ANetUserInfo* n = u->next;
    u->verifyObject(this);
    if (u->resolved) {
      unlinkUser(u);
      u->syncUI(client);
      ++resolvedCount;
    } else {
      ++remaining;
    }
    u = n;
  }
  for (AChatInfo* c = chatsHead; c;) {
    AChatInfo* n = c->next;
    c->verifyObject(this);
    if (c->resolved) {
      unlinkChat(c);
      c->syncUI(client);
      ++resolvedCount;
    } else {
      ++remaining;
    }
    c = n;
  }
  for (AGuestInfo* g = guestsHead; g;) {
    AGuestInfo* n = g->next;
    g->verifyObject(this);
    if (g->resolved) {
      unlinkGuest(g);
      g->syncUI(client);
      ++resolvedCount;
    } else {
      ++remaining;
    }
    g = n;
  }
  VXLOG(Log::EVT, "UCC::UI::Resolver %u objects resolved, remain %u", resolvedCount, remaining);
  // Partial progress counts as success: with 5 objects pending and 3 resolved, the attempts are
  // reset and the next pass opens a new cycle for the other 2. If 0 of 2 were resolved, it is
  // handled as a failed attempt.
  if (resolvedCount || !remaining) {
    failedAttempts = 0;
    client->io_decIO();
    VXLOG(Log::DBG, "UCC::UI::Resolver resolve proceses, post runTasks ...");
    postRunTasks();
    return;
  }
  for (ANetUserInfo* u = usersHead; u; u = u->next)
    VXLOG(Log::EVT, "UCC::UI user %lu not resolved", ul(u->info.uid));
  for (AGuestInfo* g = guestsHead; g; g = g->next)
    VXLOG(Log::EVT, "UCC::UI guest %lu not resolved", ul(g->guestId));
  for (AChatInfo* c = chatsHead; c; c = c->next)
    VXLOG(Log::EVT, "UCC::UI chat %s not resolved", logCid(c->info.id).c_str());
  onResolveRequestFailed(1, "Zero objects was resolved");
}

void Resolver::onResolveRequestFailed(uint32_t code, const std::string& text) {
  requestActive = false;
  if (!client) return;
  VXLOG(Log::FLT, "UCC::UI::Resolver failed code %u [%s] (client connected: %s)", code,
        text.c_str(), client->connected ? "YEs" : "NO");
  if (!client->connected) return;
  // With maxAttempts at 3, the first and second failures arm the timer and the third gives up.
  // During the pause the nonzero failedAttempts stops runTasks from starting a request of its own.
  if (++failedAttempts < maxAttempts) {
    VXLOG(Log::DBG, "UCC::UI::Resolver setup retry timer in %u msec", retryDelayMs);
    retryTimer->timer.expires_after(std::chrono::milliseconds(retryDelayMs));
    RefObj::Ptr<Resolver> self(this);
    // The handler runs for a cancelled wait too. onRetryTimer sorts that out by state: stop has
    // cleared client, and a disconnect has zeroed failedAttempts.
    retryTimer->timer.async_wait(
        [self](const boost::system::error_code&) { self->onRetryTimer(); });
    return;
  }
  failedAttempts = 0;
  client->io_decIO();
  reportError(code, text);
}

void Resolver::onRetryTimer() {
  if (client && failedAttempts && !requestActive) {
    if (!usersHead && !chatsHead) {
      // Everything got resolved meanwhile (the protocol client's own chats):
      // the cycle is over, not failed.
      failedAttempts = 0;
      client->io_decIO();
      postRunTasks();
      return;
    }
    VXLOG(Log::DBG, "UCC::UI::Resolver retry resolve");
    startResolveRequest();
  } else {
    VXLOG(Log::DBG, "UCC::UI::Resolver ignore retry timer");
  }
}

// ---------------------------------------------------------------- connection

void Resolver::onClientConnected() {
  if (!client) return;
  if (!client->anonymous && !myUser) {
    ANetUserInfo* u = findUser(client->myUID);
    if (u) {
      u->addRef();
    } else {
      uint64_t uid = client->myUID;
      u = newUserInfo(uid, nullptr);
    }
    myUser = u;
    if (myUser->resolved) {
      myUser->doUnlock();
      myUser->syncUI(client);
    } else {
      VXLOG(Log::PNC, "Not implemented");
    }
  }
  flushUsersUI();
  if (!client->anonymous) {
    for (auto& e : chats) {
      AChatInfo* c = e.second;
      // Information from an earlier connection may be outdated, so the chat is listed for a fresh
      // request; moveInfo keeps the held copy if the version has not grown.
      if (c->resolved && !c->removed) {
        c->resolved = false;
        linkChat(c);
      }
    }
  }
  // A chat asked for while offline lost its unlock task with the queue:
  // queue it again, or the chat would never be shown.
  std::vector<AChatInfo*> locked;
  for (auto& e : chats)
    if (!e.second->unlocked) locked.push_back(e.second);
  for (AChatInfo* c : locked)
    putTask(new UnlockObjectTask(c));
  // Covers tasks that putTask accepted while the client was logged in but not yet connected, for
  // which it posted no pass.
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
  while (ANetUserInfo* u = usersHead) {
    unlinkUser(u);
    VXLOG(Log::DBG, "UCC::UI::Resolver drop unresolved user %p", static_cast<void*>(u));
    auto it = users.find(u->info.uid);
    if (it != users.end() && it->second == u) users.erase(it);
    u->release();
  }
  while (AChatInfo* c = chatsHead) {
    unlinkChat(c);
    VXLOG(Log::DBG, "UCC::UI::Resolver drop unresolved chat %p", static_cast<void*>(c));
    auto it = chats.find(c->info.id);
    if (it != chats.end() && it->second == c) chats.erase(it);
    c->release();
  }
  for (auto& u : users)
    u.second->onClientDisconnected();
  // Lowers the busy count of a cycle that the disconnect cuts off. Both marks are tested because
  // requestActive is false during a retry pause, and they must be read before they are reset
  // below.
  if ((failedAttempts || requestActive) && client) client->io_decIO();
  failedAttempts = 0;
  retryTimer->timer.cancel();
  if (requestActive) {
    cancelRequest();
    requestActive = false;
  }
}

void Resolver::flushUsersUI() {
  for (auto& u : users)
    u.second->syncUI(client);
}

void Resolver::dropRosterGroup(uint64_t groupId) {
  for (auto& u : users)
    if (u.second->delGroup(groupId)) u.second->syncUI(client);
}

void Resolver::stop() {
  // With client cleared, a pass already posted and the timer's handler return without acting. The
  // objects and tasks stay until the destructor.
  client = nullptr;
  retryTimer->timer.cancel();
  if (requestActive) cancelRequest();
}

// ---------------------------------------------------------------- debug

void Resolver::dbg_dumpFullInfo(std::string& out) const {
  char b[256];
  snprintf(b, sizeof(b),
           "Resolver users: %u (unresolved %u), chats: %u (unresolved: %u), tasks: %u, have "
           "request: %s\r\n",
           static_cast<unsigned>(users.size()), unresolvedUserCount(),
           static_cast<unsigned>(chats.size()), unresolvedChatCount(), taskCount(),
           requestActive ? "YES" : "NO");
  out += b;
  for (const auto& e : users) {
    const ANetUserInfo* u = e.second;
    // Names can have any length, so they are appended as strings; the fixed buffer b would cut
    // them at 255 characters.
    out += "User " + std::to_string(u->info.uid) + " [" + u->info.displayName + "] [" +
           u->info.firstName + "] [" + u->info.lastName +
           "], resolved: " + (u->resolved ? "YES" : "NO") + "\r\n";
  }
  for (const auto& e : chats) {
    snprintf(b, sizeof(b), "Chat %s version: %lu, resolved: %s\r\n", logCid(e.first).c_str(),
             ul(e.second->info.version), e.second->resolved ? "YES" : "NO");
    out += b;
  }
}

void Resolver::dbg_userInfo(std::string& out, uint64_t uid) const {
  if (const ANetUserInfo* u = findUser(uid)) {
    u->dbg_fullInfo(out);
    return;
  }
  char b[64];
  snprintf(b, sizeof(b), "User %lu not found\r\n", ul(uid));
  out += b;
}

} // namespace UI
} // namespace UCC
