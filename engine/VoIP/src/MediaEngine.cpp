#include "MediaEngine.h"

#include "VoIPSession.h"

namespace kvx {

MediaEngine::MediaEngine(uint32_t type) : m_type(type) {}

MediaEngine::~MediaEngine() = default;

void MediaEngine::setSession(const boost::shared_ptr<VoIPSession>& session) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_session = session;
}

boost::shared_ptr<VoIPSession> MediaEngine::session() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_session;
}

void MediaEngine::setEncryption(const boost::shared_ptr<MediaEncryption>& encryption) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_encryption = encryption;
    changed = static_cast<bool>(encryption) != m_encryptionEnabled;
    if (changed) m_encryptionEnabled = static_cast<bool>(encryption);
  }
  if (changed) onEncryptionEnabled(static_cast<bool>(encryption));
}

void MediaEngine::resetEncryption() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_encryptionEnabled = false;
}

boost::shared_ptr<MediaEncryption> MediaEngine::encryption() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_encryption;
}

void MediaEngine::stop() {
  if (m_stopped.exchange(true, std::memory_order_acq_rel)) return;
  boost::shared_ptr<VoIPSession> session;
  std::lock_guard<std::mutex> lock(m_mutex);
  session.swap(m_session);
}

void MediaEngine::onEncryptionEnabled(bool) {}

} // namespace kvx
