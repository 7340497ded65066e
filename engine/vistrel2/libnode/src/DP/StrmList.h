#pragma once

// A conference's registry of its streams, keyed by the stream id the server
// assigned. It creates a stream when the server announces it, finds, removes
// and stops streams, and drops a departing node's connection from every
// stream's subscribers. A stream is closed only after it has left the map
// and the lock is released.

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

class BaseNode;
class SessionImpl;
class Stream;

class StrmList {
public:
  explicit StrmList(SessionImpl* session);
  // Stops every stream (as stopAll()).
  virtual ~StrmList();
  StrmList(const StrmList&) = delete;
  StrmList& operator=(const StrmList&) = delete;

  // Raises Exception "StrmList::create(%u, %s, %u) - stream already exists"
  // for a known id; a failure to make the data managers registers nothing.
  RefObj::Ptr<Stream> create(unsigned cnfId, unsigned strmId, unsigned type, const char* name,
                             BaseNode* origin);
  RefObj::Ptr<Stream> get(unsigned strmId);
  // False when unknown; otherwise removed, then closed.
  bool removeStream(unsigned strmId);
  // Closes streams one by one in ascending id until the list is empty.
  void stopAll();
  void getAll(std::list<RefObj::Ptr<Stream>>& out);
  void unSubscribeFromAll(ASIO::IOStream* connection);
  void dbgList(std::string& out);
  size_t size() const;

private:
  SessionImpl* m_session;
  mutable Utils::Mutex m_mutex;
  std::map<unsigned, RefObj::Ptr<Stream>> m_streams VX_GUARDED_BY(m_mutex);
};

} // namespace DP
