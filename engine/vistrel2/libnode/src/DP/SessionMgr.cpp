/*
 * Hands out sessions by name and keeps returned ones in m_free for reuse. A cached session still
 * carries its owner's hold: retainSession passes that hold to the caller, and releaseSession puts
 * it back or drops it. m_mutex covers the map alone, and sessions are released after it is
 * unlocked.
 */
#include "DP/SessionMgr.h"

#include "DP/SessionImpl.h"
#include "Log/Log.h"
#include "Utils/SOM.h"

namespace DP {

SessionMgr* SessionMgr::s_instance = nullptr;

namespace {

// Initialising this constant registers the handler before the manager exists; the handler later
// fills in s_instance.
[[maybe_unused]] const bool s_registered = [] {
  Utils::SOM::instance()->addInitHandler(new Utils::StdSOMHandler<SessionMgr>(
      &SessionMgr::s_instance, SessionMgr::SOM_PRIORITY, SessionMgr::SOM_PRIORITY));
  return true;
}();

} // namespace

SessionMgr::SessionMgr() {
  VXLOG(Log::MA1, "DP::SessionMgr::SessionMgr()");
}

SessionMgr::~SessionMgr() {
  flushCache();
  VXLOG(Log::MA1, "DP::SessionMgr::~SessionMgr()");
}

SessionImpl* SessionMgr::retainSession(const std::string& name, boost::asio::io_context& ioc,
                                       NetworkManager* netMgr) {
  SessionImpl* session = nullptr;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    auto it = m_free.find(name);
    if (it != m_free.end()) {
      session = it->second;
      // Taken out of the map, so a second request for the same name gets a different session while
      // this one is in use.
      m_free.erase(it);
      VXLOG(Log::DBG, "Get DP Session '%s' from free list", name.c_str());
    }
  }
  // A reused session keeps the event loop it was made with.
  if (!session) session = new SessionImpl(name, ioc);
  session->setNetworkManager(netMgr);
  return session;
}

void SessionMgr::releaseSession(SessionImpl* session, bool destroy) {
  if (!session) return;
  // Cleared on both paths, so a cached session keeps no pointer to its last user's network
  // manager.
  session->setNetworkManager(nullptr);
  if (destroy) {
    VXLOG(Log::DBG, "Destroy DP Session '%s'", session->name().c_str());
    session->release();
    return;
  }
  VXLOG(Log::DBG, "Move DP Session '%s' into free list", session->name().c_str());
  SessionImpl* old = nullptr;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    auto it = m_free.find(session->name());
    if (it != m_free.end()) {
      // Without this check a repeated release would drop the hold of the session that stays
      // cached.
      if (it->second == session) return; // already cached
      old = it->second;
      it->second = session;
    } else {
      m_free.emplace(session->name(), session);
    }
  }
  if (old) {
    VXLOG(Log::DBG, "Remove old free DP Session '%s'", old->name().c_str());
    old->release();
  }
}

void SessionMgr::flushCache() {
  // Swapping empties the map under the lock and leaves the releases to run outside it.
  std::map<std::string, SessionImpl*> flushed;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    flushed.swap(m_free);
  }
  for (auto& entry : flushed)
    entry.second->release();
}

size_t SessionMgr::cachedCount() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_free.size();
}

SessionImpl* SessionMgr::cached(const std::string& name) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = m_free.find(name);
  return it == m_free.end() ? nullptr : it->second;
}

} // namespace DP
