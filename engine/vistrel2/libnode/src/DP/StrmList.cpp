/*
 * Keeps a session's streams in a map by id, behind one mutex, with a counted reference to each.
 * Lookups copy that reference, so a stream handed out outlives its removal from the map. Removal
 * takes the stream out under the lock and closes it only after the lock is released.
 */
#include "DP/StrmList.h"

#include "DP/BaseNode.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/strutils.h"

namespace DP {

StrmList::StrmList(SessionImpl* session) : m_session(session) {}

StrmList::~StrmList() {
  // Dropping the references would not be enough: a stream still held elsewhere must be closed too.
  stopAll();
}

RefObj::Ptr<Stream> StrmList::create(unsigned cnfId, unsigned strmId, unsigned type,
                                     const char* name, BaseNode* origin) {
  auto refuse = [&] {
    Exception::raisef("StrmList::create(%u, %s, %u) - stream already exists", strmId,
                      name ? name : "", origin ? origin->did() : 0);
  };
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // Spares building a stream for a taken id, but does not settle it, as the lock is released
    // before registration.
    if (m_streams.count(strmId) != 0) refuse();
  }
  // Built without the lock: the data managers look up the conference
  // manager, whose lock comes before this one.
  RefObj::Ptr<Stream> stream(new Stream(m_session, cnfId, strmId, type, name ? name : "", origin),
                             RefCounting::Adopt);
  // A failure here drops the new stream: nothing is registered.
  stream->createDataManagers();
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // The insertion decides: if two callers both passed the first check for id 7, one inserts and
    // the other gets false, leaving the registered stream untouched.
    if (m_streams.emplace(strmId, stream).second) return stream;
  }
  // Another caller registered the id meanwhile: the new stream goes.
  stream->close();
  refuse();
  return RefObj::Ptr<Stream>();
}

RefObj::Ptr<Stream> StrmList::get(unsigned strmId) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = m_streams.find(strmId);
  return it == m_streams.end() ? RefObj::Ptr<Stream>() : it->second;
}

bool StrmList::removeStream(unsigned strmId) {
  RefObj::Ptr<Stream> stream;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    auto it = m_streams.find(strmId);
    if (it == m_streams.end()) return false;
    // The local reference keeps the stream alive past the erase, until close has run.
    stream = std::move(it->second);
    m_streams.erase(it);
  }
  stream->close();
  return true;
}

void StrmList::stopAll() {
  for (;;) {
    RefObj::Ptr<Stream> stream;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      if (m_streams.empty()) return;
      // Starts from the beginning each round, since the map may change while the lock is released
      // for close.
      auto it = m_streams.begin();
      stream = std::move(it->second);
      m_streams.erase(it);
    }
    stream->close();
  }
}

void StrmList::getAll(std::list<RefObj::Ptr<Stream>>& out) {
  // Appends to the list without clearing it.
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (auto& entry : m_streams)
    out.push_back(entry.second);
}

void StrmList::unSubscribeFromAll(ASIO::IOStream* connection) {
  // Held across the whole loop, so no stream can be added or removed during the walk.
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (auto& entry : m_streams)
    entry.second->unSubscribe(connection, true);
}

void StrmList::dbgList(std::string& out) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (auto& entry : m_streams) {
    Stream* stream = entry.second.get();
    Utils::strcatf(out, "  Stream %u '%s' (node0: %u, leeches (hav/had): %s/%s)\r\n", entry.first,
                   stream->name().c_str(), stream->originId(),
                   stream->isHaveActiveSubscribers() ? "YES" : "NO",
                   stream->isHadSubscribers() ? "YES" : "NO");
  }
}

size_t StrmList::size() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_streams.size();
}

} // namespace DP
