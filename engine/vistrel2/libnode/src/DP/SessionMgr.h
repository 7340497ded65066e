#pragma once

// The process-wide registry behind DP::Session::retainSession,
// releaseSession and flushSessionsCache: it hands out sessions by name and
// keeps released sessions in a cache (the free list) so that the next user of
// the name gets the same session back. Made and destroyed by the static-object
// manager (priority 25); its destructor flushes the cache.

#include "Utils/ThreadAnnotations.h"

#include <cstddef>
#include <map>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace DP {

class NetworkManager;
class SessionImpl;

class SessionMgr {
public:
  static constexpr unsigned SOM_PRIORITY = 25;

  SessionMgr();
  ~SessionMgr();
  SessionMgr(const SessionMgr&) = delete;
  SessionMgr& operator=(const SessionMgr&) = delete;

  // The process-wide instance (null before the static-object manager's
  // initAll and after its releaseAll).
  static SessionMgr* instance() { return s_instance; }
  static SessionMgr* s_instance;

  SessionImpl* retainSession(const std::string& name, boost::asio::io_context& ioc,
                             NetworkManager* netMgr);
  void releaseSession(SessionImpl* session, bool destroy);
  void flushCache();

  size_t cachedCount() const;
  // The cached session of that name, or null (it stays cached).
  SessionImpl* cached(const std::string& name) const;

private:
  mutable Utils::Mutex m_mutex;
  std::map<std::string, SessionImpl*> m_free VX_GUARDED_BY(m_mutex);
};

} // namespace DP
