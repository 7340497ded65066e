#pragma once

// Base of every per-session media engine (voice channel, video channel, echo
// test engine, the plain engines of the no-voice audio and vistrel data
// lines): its media type, session and SRTP context, and the stop protocol
// the dispatcher, the media parameters and the detached workers use. The
// media transport side of the base is added by the engines' own code.

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kvx {

class VoIPSession;
// The SRTP context of one media stream (made from a local and a remote
// crypto suite by the VoIP service).
class MediaEncryption;

class MediaEngine : public boost::enable_shared_from_this<MediaEngine> {
public:
  // type: a MediaParams::Type value (1, 2, 4 or 8).
  explicit MediaEngine(uint32_t type);
  virtual ~MediaEngine();
  MediaEngine(const MediaEngine&) = delete;
  MediaEngine& operator=(const MediaEngine&) = delete;

  uint32_t type() const { return m_type; }

  void setSession(const boost::shared_ptr<VoIPSession>& session);
  boost::shared_ptr<VoIPSession> session() const;

  // Stores the context; when its presence differs from what was last
  // reported, calls onEncryptionEnabled(present).
  void setEncryption(const boost::shared_ptr<MediaEncryption>& encryption);
  // The next setEncryption reports again.
  void resetEncryption();
  boost::shared_ptr<MediaEncryption> encryption() const;

  // The port advertised for the engine's media line; the plain engines
  // (no-voice audio and vistrel data lines) advertise 1.
  virtual unsigned localReceivePort() const { return 1; }

  // Once: marks the engine stopped and drops the session. May block while
  // an engine thread finishes (so it runs on a detached worker, not on the
  // signalling thread).
  virtual void stop();
  bool isStopped() const { return m_stopped.load(std::memory_order_acquire); }

protected:
  virtual void onEncryptionEnabled(bool enabled);

private:
  const uint32_t m_type;
  mutable std::mutex m_mutex;
  boost::shared_ptr<VoIPSession> m_session;
  boost::shared_ptr<MediaEncryption> m_encryption;
  bool m_encryptionEnabled = false;
  std::atomic<bool> m_stopped{false};
};

} // namespace kvx
