/*
 * Keeps the session's conferences in a map and hands out counted references to them, so a caller
 * can go on using a conference that has meanwhile left the map. The mutex guards the map alone:
 * methods that raise events, close conferences or call into streams first copy or move out what
 * they need, then work with the lock released. The two listing calls do hold it while they ask
 * each conference's lists, which fixes the lock order.
 */
#include "DP/CnfManager.h"

#include "DP/Conference.h"
#include "DP/EventMgr.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "DP/StrmList.h"
#include "Log/Log.h"
#include "Utils/strutils.h"

namespace DP {

CnfManager::CnfManager(SessionImpl* session) : m_session(session) {
  VXLOG(Log::MA1, "CnfManager::CnfManager()");
}

CnfManager::~CnfManager() {
  VXLOG(Log::MA1, "CnfManager::~CnfManager()");
  close();
}

void CnfManager::createConference(unsigned cnfId, const char* name, unsigned seedPriority) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (m_conferences.count(cnfId) != 0) {
      VXLOG(Log::PNC, "CnfManager::createConference() - conference %u already exist", cnfId);
      return;
    }
    RefObj::Ptr<Conference> cnf(new Conference(m_session, cnfId, name ? name : "", seedPriority),
                                RefCounting::Adopt);
    m_conferences.emplace(cnfId, std::move(cnf));
  }
  // Raised only now so that a listener can call back into this manager, for instance get() with
  // the new id, and find the conference.
  m_session->eventMgr().onCnfJoined(cnfId);
}

RefObj::Ptr<Conference> CnfManager::get(unsigned cnfId) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = m_conferences.find(cnfId);
  return it == m_conferences.end() ? RefObj::Ptr<Conference>() : it->second;
}

RefObj::Ptr<Stream> CnfManager::getStream(unsigned cnfId, unsigned strmId) {
  // The counted reference keeps the conference alive for the stream lookup, which runs without the
  // manager's lock.
  RefObj::Ptr<Conference> cnf = get(cnfId);
  if (!cnf) return RefObj::Ptr<Stream>();
  return cnf->getStream(strmId);
}

void CnfManager::getAllStreams(std::list<RefObj::Ptr<Stream>>& out) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (auto& entry : m_conferences)
    entry.second->strmList().getAll(out);
}

void CnfManager::closeConference(unsigned cnfId) {
  // Lives outside the locked block so that the conference survives its removal from the map until
  // close() has run.
  RefObj::Ptr<Conference> cnf;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    auto it = m_conferences.find(cnfId);
    if (it != m_conferences.end()) {
      cnf = std::move(it->second);
      m_conferences.erase(it);
    }
  }
  if (!cnf) {
    VXLOG(Log::WRN, "CnfManager::closeConference(%u) - conference not found", cnfId);
    return;
  }
  cnf->close();
}

// May run again, as the destructor does after onSrvConnectionClosed(): the second run finds an
// empty map and closes nothing.
void CnfManager::close() {
  std::list<RefObj::Ptr<Conference>> closing;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    for (auto& entry : m_conferences)
      closing.push_back(std::move(entry.second));
    // Removes the moved-from entries under the same lock, so no get() can meet one.
    m_conferences.clear();
  }
  for (auto& cnf : closing)
    cnf->close();
}

void CnfManager::onSrvConnectionClosed() {
  close();
}

void CnfManager::onSystemProxyConnectionChanged(unsigned nodeId, ASIO::IOStream* oldConnection,
                                                ASIO::IOStream* newConnection) {
  // Works on a snapshot: the streams are called without the manager's lock, and the references
  // keep them alive if their conference closes meanwhile.
  std::list<RefObj::Ptr<Stream>> streams;
  getAllStreams(streams);
  for (auto& stream : streams) {
    if (!stream->isMy())
      stream->onSystemProxyConnectionChanged(nodeId, oldConnection, newConnection);
  }
}

void CnfManager::dbgList(std::string& out) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  Utils::strcatf(out, "Found %u conference(s):\r\n", static_cast<unsigned>(m_conferences.size()));
  for (auto& entry : m_conferences) {
    Conference* cnf = entry.second.get();
    Utils::strcatf(out, "  #%u '%s' (nodes: %u, streams: %u)\r\n", entry.first, cnf->name().c_str(),
                   static_cast<unsigned>(cnf->nodeList().size()),
                   static_cast<unsigned>(cnf->strmList().size()));
  }
}

size_t CnfManager::size() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_conferences.size();
}

} // namespace DP
