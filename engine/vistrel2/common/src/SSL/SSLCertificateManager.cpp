/*
 * Remembers per certificate whether it was accepted or refused, and asks a listener about one that
 * is not known yet. A certificate without a mark goes into the bad set when it is first found;
 * setting a mark takes it out, and erasing the mark clears both, so the next find asks the
 * listener again. The mutex guards the two containers, while m_listener is read without it and so
 * must be set before certificates are checked.
 */
#include "SSL/SSLCertificateManager.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

SSLCertificateManager::Listener::~Listener() = default;

void SSLCertificateManager::Listener::destroyCrtMgrListener() {
  delete this;
}

SSLCertificateManager::SSLCertificateManager() : m_listener(nullptr) {}

SSLCertificateManager::~SSLCertificateManager() {
  if (m_listener) {
    Listener* l = m_listener;
    m_listener = nullptr;
    l->destroyCrtMgrListener();
  }
}

void SSLCertificateManager::setListener(Listener* listener) {
  if (m_listener)
    Exception::raise("SSLCertificateManager::setListener() - listener already assigned!");
  m_listener = listener;
}

void SSLCertificateManager::addCertificateMark(const SSLCertificate& certificate, bool accept) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_badCertificates.erase(certificate);
  m_marks[certificate] = accept;
}

void SSLCertificateManager::eraseCertificateMark(const SSLCertificate& certificate) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_badCertificates.erase(certificate);
  m_marks.erase(certificate);
}

bool SSLCertificateManager::onBadCerificateFound(const SSLCertificate& certificate,
                                                 const SSLCertificateStatus& status) {
  {
    Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
    auto it = m_marks.find(certificate);
    if (it != m_marks.end()) {
      bool mark = it->second;
      lock.unlock();
      VXLOG(Log::INF, "Have %s mark for bad SSL certificate: %s", mark ? "positive" : "negative",
            status.host().c_str());
      return mark;
    }
    // Asked about before and still without a mark: refuse without asking the listener again.
    if (m_badCertificates.count(certificate)) {
      lock.unlock();
      VXLOG(Log::INF, "Have %s mark for bad SSL certificate: %s", "negative",
            status.host().c_str());
      return false;
    }
    m_badCertificates.insert(certificate);
  }
  VXLOG(Log::INF, "Found new bad SSL certificate: %s", status.host().c_str());
  if (!m_listener) return false;
  // Called with the mutex released, because the listener may answer through addCertificateMark,
  // which locks it. The answer is then read from m_marks; no mark by the time the call returns
  // means refusal.
  m_listener->onBadCertificate(this, certificate, status);
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = m_marks.find(certificate);
  return it != m_marks.end() && it->second;
}

bool SSLCertificateManager::isBad(const SSLCertificate& certificate) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_badCertificates.count(certificate) != 0;
}

int SSLCertificateManager::markOf(const SSLCertificate& certificate) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = m_marks.find(certificate);
  return it == m_marks.end() ? -1 : (it->second ? 1 : 0);
}
