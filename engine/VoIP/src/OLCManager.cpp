/*
 * Keeps two independent groups of records behind one lazily made instance: call lines with their
 * sessions and dispatchers, and detached media-engine workers. Registering a session asks the
 * installed VoIP service for the session and its dispatcher, then files both under the session
 * lock. Unregistering runs in reverse, taking the entries out under the lock and closing them
 * after it is released. Look-ups return copies or shared pointers, so callers can go on using a
 * result once the lock is free. Workers are joined before the registry drops them.
 */
#include "OLCManager.h"
#include "Utils/ThreadAnnotations.h"

#include "MediaDispatcher.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include <sstream>
#include <utility>
#include <vector>

namespace kvx {

namespace {

Utils::Mutex g_instanceMutex;
OLCManager* g_instance VX_GUARDED_BY(g_instanceMutex) = nullptr;

std::string addressText(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

} // namespace

OLCManager::OLCManager() = default;
OLCManager::~OLCManager() = default;

OLCManager* OLCManager::instance() {
  Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
  if (!g_instance) g_instance = new OLCManager();
  return g_instance;
}

// The pointer is cleared under the lock but the object is deleted outside it, so a concurrent
// instance() sees either the old registry or none and then makes a new one. Pointers obtained
// earlier dangle afterwards, so callers must have finished with them.
void OLCManager::cleanup() {
  OLCManager* old;
  {
    Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
    old = g_instance;
    g_instance = nullptr;
  }
  delete old;
}

OLCManager::SessionPtr OLCManager::registerClientSession(VoIPClient* client) {
  VoIPService* service = VoIPService::current();
  if (!service) throw VoIPException("VoIP service is not installed: no session can be made");
  // Made outside the lock: the factory may reach other engine parts.
  SessionPtr session = service->createSession();
  boost::shared_ptr<MediaDispatcher> dispatcher = service->createMediaDispatcher(session);
  Utils::LockGuard<Utils::Mutex> lock(m_sessionMutex);
  // Indexing creates the line on its first session; later sessions join the same set.
  m_lines[client].insert(session);
  m_dispatchers[session] = dispatcher;
  return session;
}

// Matching entries move from both maps into a local list, whose references keep them alive until
// they are closed. A non-null session that the line does not hold closes nothing and raises
// nothing.
void OLCManager::unregisterClientSession(VoIPClient* client, const SessionPtr& session) {
  std::vector<std::pair<SessionPtr, boost::shared_ptr<MediaDispatcher>>> closing;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_sessionMutex);
    auto line = m_lines.find(client);
    if (line == m_lines.end())
      throw VoIPException("VoIPClient(" + addressText(client) + ") can't unregister session(" +
                          addressText(session.get()) + "): not found");
    SessionSet& sessions = line->second;
    for (auto it = sessions.begin(); it != sessions.end();) {
      // A null session skips nothing, so the loop takes every session of the line.
      if (session && *it != session) {
        ++it;
        continue;
      }
      boost::shared_ptr<MediaDispatcher> dispatcher;
      auto d = m_dispatchers.find(*it);
      if (d != m_dispatchers.end()) {
        dispatcher = d->second;
        m_dispatchers.erase(d);
      }
      closing.emplace_back(*it, dispatcher);
      it = sessions.erase(it);
    }
    if (sessions.empty()) m_lines.erase(line);
  }
  // Closing reaches the SIP engine and the dispatcher's engines, which may
  // come back here: never under the lock.
  for (auto& c : closing) {
    // The dispatcher closes before the session it was created for.
    if (c.second) c.second->close();
    c.first->close();
  }
}

// Scans the lines one by one, since no reverse map from session to line is kept.
VoIPClient* OLCManager::clientBySession(const SessionPtr& session) const {
  Utils::LockGuard<Utils::Mutex> lock(m_sessionMutex);
  for (const auto& line : m_lines)
    if (line.second.count(session)) return line.first;
  return nullptr;
}

boost::shared_ptr<MediaDispatcher>
OLCManager::mediaDispatcherBySession(const SessionPtr& session) const {
  Utils::LockGuard<Utils::Mutex> lock(m_sessionMutex);
  auto it = m_dispatchers.find(session);
  return it == m_dispatchers.end() ? boost::shared_ptr<MediaDispatcher>() : it->second;
}

OLCManager::SessionSet OLCManager::clientSessions(VoIPClient* client) const {
  Utils::LockGuard<Utils::Mutex> lock(m_sessionMutex);
  auto it = m_lines.find(client);
  if (it == m_lines.end())
    throw VoIPException("VoIPSessions haven't been found: VoIPClient(" + addressText(client) +
                        ") doesn't exist");
  return it->second;
}

void OLCManager::registerMediaEngineDetachedWorker(const WorkerPtr& worker) {
  if (!worker) return;
  Utils::LockGuard<Utils::Mutex> lock(m_workerMutex);
  m_workers.insert(worker);
}

void OLCManager::unregisterMediaEngineDetachedWorker(DetachedWorker<MediaEngineSet>* worker) {
  WorkerPtr released;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_workerMutex);
    // Compares raw addresses because the caller has no shared pointer to search the set with; an
    // unknown worker is ignored.
    for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
      if (it->get() != worker) continue;
      (*it)->join();
      released = *it;
      m_workers.erase(it);
      break;
    }
  }
  // `released` goes here, after the lock: the worker's destruction runs no
  // registry code, but nothing needs the lock for it either.
}

void OLCManager::stopAllWorkers() {
  std::set<WorkerPtr> released;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_workerMutex);
    for (const WorkerPtr& w : m_workers)
      w->join();
    // The swap empties the registry while the local set, declared outside the locked block, drops
    // the references only after the mutex is released.
    released.swap(m_workers);
  }
}

size_t OLCManager::workerCount() const {
  Utils::LockGuard<Utils::Mutex> lock(m_workerMutex);
  return m_workers.size();
}

} // namespace kvx
