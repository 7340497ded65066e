#pragma once

// The process-wide registry of call lines: the sessions each line opened,
// the media dispatcher of each session, and the detached workers that stop
// media engines until their threads have finished. Reached from every
// engine thread. Sessions and dispatchers come from the installed VoIP
// service.

#include "DetachedWorker.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <mutex>
#include <set>

namespace kvx {

class MediaDispatcher;
class VoIPClient;
class VoIPSession;

class OLCManager {
public:
  using SessionPtr = boost::shared_ptr<VoIPSession>;
  using SessionSet = std::set<SessionPtr>;
  using WorkerPtr = boost::shared_ptr<DetachedWorker<MediaEngineSet>>;

  // The registry, made on first use (safe from any thread).
  static OLCManager* instance();
  // Destroys the registry; the next instance() makes an empty one.
  static void cleanup();

  // A new session of the line, with its dispatcher.
  SessionPtr registerClientSession(VoIPClient* client);
  // Closes and forgets that session (every session of the line when empty)
  // and its dispatcher; the line goes once it has none. Raises
  // VoIPException for a line that is not registered.
  void unregisterClientSession(VoIPClient* client, const SessionPtr& session);
  // The line holding the session, or null.
  VoIPClient* clientBySession(const SessionPtr& session) const;
  // The session's dispatcher, or an empty pointer.
  boost::shared_ptr<MediaDispatcher> mediaDispatcherBySession(const SessionPtr& session) const;
  // A copy of the line's sessions; raises VoIPException for an unknown line.
  SessionSet clientSessions(VoIPClient* client) const;

  void registerMediaEngineDetachedWorker(const WorkerPtr& worker);
  // Joins the worker's thread and drops the registry's reference.
  void unregisterMediaEngineDetachedWorker(DetachedWorker<MediaEngineSet>* worker);
  // Joins every registered worker and forgets them all.
  void stopAllWorkers();
  size_t workerCount() const;

  ~OLCManager();

private:
  OLCManager();
  OLCManager(const OLCManager&) = delete;
  OLCManager& operator=(const OLCManager&) = delete;

  // Sessions and dispatchers (one lock), workers (another): no operation
  // takes both, so joining a worker never holds up a session look-up.
  mutable Utils::Mutex m_sessionMutex;
  std::map<VoIPClient*, SessionSet> m_lines VX_GUARDED_BY(m_sessionMutex);
  std::map<SessionPtr, boost::shared_ptr<MediaDispatcher>>
      m_dispatchers VX_GUARDED_BY(m_sessionMutex);
  mutable Utils::Mutex m_workerMutex;
  std::set<WorkerPtr> m_workers VX_GUARDED_BY(m_workerMutex);
};

} // namespace kvx
