#include "Utils/SOM.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

#include <memory>

namespace Utils {

namespace {

SOM* s_instance = nullptr;
// Owns the process-wide manager once initAll has run; destroyed at exit.
std::shared_ptr<SOM> s_owner;

} // namespace

SOM::~SOM() {
  for (Handler* h : m_initList)
    delete h;
  for (Handler* h : m_releaseList)
    delete h;
  if (s_instance == this) s_instance = nullptr;
}

SOM* SOM::instance() {
  // First use happens during static initialisation, on one thread.
  if (!s_instance) {
    s_instance = new SOM();
    s_instance->addInitHandler(new SOMSelfHandler(s_instance));
  }
  return s_instance;
}

void SOM::addInitHandler(Handler* h) {
  if (!h) return;
  auto it = m_initList.begin();
  while (it != m_initList.end() && (*it)->initPriority() <= h->initPriority())
    ++it;
  m_initList.insert(it, h);
}

void SOM::addReleaseHandler(Handler* h) {
  if (!h) return;
  auto it = m_releaseList.begin();
  while (it != m_releaseList.end() && (*it)->releasePriority() >= h->releasePriority())
    ++it;
  m_releaseList.insert(it, h);
}

bool SOM::addStaticConstructor(const boost::function<void()>& fn, int priority) {
  unsigned p = static_cast<unsigned>(priority);
  addInitHandler(new FunctionSOMHandler(fn, p, p));
  return true;
}

void SOM::initAll() {
  // One handler at a time, so that a handler registered by an iniObject is
  // still initialised and a throwing one is never in both lists.
  while (!m_initList.empty()) {
    Handler* h = m_initList.front();
    m_initList.pop_front();
    try {
      h->iniObject();
    } catch (...) {
      delete h;
      throw;
    }
    addReleaseHandler(h);
  }
}

void SOM::releaseAll() {
  while (!m_releaseList.empty()) {
    Handler* h = m_releaseList.front();
    m_releaseList.pop_front();
    try {
      h->releaseObject();
    } catch (const Exception& e) {
      VXLOG(Log::FLT, "%s in SOM::releaseAll() - %s", e.name(), e.what());
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "std::exception in SOM::releaseAll() - %s", e.what());
    }
    delete h;
  }
}

void SOMSelfHandler::iniObject() {
  if (!s_owner && m_som && m_som == s_instance) s_owner.reset(m_som);
}

} // namespace Utils
