#pragma once

// The session's registry of joined conferences, keyed by the conference id
// the server assigned. It creates a conference when the server confirms a
// join, finds conferences and their streams for the rest of the layer, closes
// one conference or all of them, and forwards a change of a system proxy's
// connection to every stream this node receives. A conference is closed only
// after it has left the map and the lock is released, so a conference being
// closed can no longer be found. Lock order: this lock before a stream list's
// or a conference node list's.

#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"

#include <cstddef>
#include <list>
#include <map>
#include <string>

namespace ASIO {
class IOStream;
}

namespace DP {

class Conference;
class SessionImpl;
class Stream;

class CnfManager {
public:
  explicit CnfManager(SessionImpl* session);
  // Closes every conference (as close()).
  virtual ~CnfManager();
  CnfManager(const CnfManager&) = delete;
  CnfManager& operator=(const CnfManager&) = delete;

  // A known id is logged (PNC) and ignored; otherwise the conference is made
  // and onCnfJoined raised (after the lock is released).
  void createConference(unsigned cnfId, const char* name, unsigned seedPriority);
  RefObj::Ptr<Conference> get(unsigned cnfId);
  RefObj::Ptr<Stream> getStream(unsigned cnfId, unsigned strmId);
  // Conferences in ascending id, streams in ascending id within each.
  void getAllStreams(std::list<RefObj::Ptr<Stream>>& out);
  void closeConference(unsigned cnfId);
  // Empties the map, then closes the conferences in ascending id.
  void close();
  void onSrvConnectionClosed();
  void onSystemProxyConnectionChanged(unsigned nodeId, ASIO::IOStream* oldConnection,
                                      ASIO::IOStream* newConnection);
  void dbgList(std::string& out);
  size_t size() const;

private:
  SessionImpl* m_session;
  mutable Utils::Mutex m_mutex;
  std::map<unsigned, RefObj::Ptr<Conference>> m_conferences VX_GUARDED_BY(m_mutex);
};

} // namespace DP
