#pragma once

// Remembers the certificates that failed a check and the accept/refuse marks
// that the application's listener gave them. A transport whose check failed
// asks onBadCerificateFound() whether to go on anyway; without a listener and
// without a mark the answer is always no.
//
// Thread safety: the set and the map are guarded by the manager's mutex; the
// listener is called without it, so it may add or erase marks from inside
// onBadCertificate or from any other thread. setListener is meant for start-up.

#include "SSL/SSLCertificate.h"

#include "Utils/ThreadAnnotations.h"

#include <map>
#include <set>

class SSLCertificateManager {
public:
  class Listener {
  public:
    virtual ~Listener();
    // A certificate failed its first check. Answer now or later with
    // addCertificateMark(); without a mark the connection being checked fails.
    virtual void onBadCertificate(SSLCertificateManager* manager, const SSLCertificate& certificate,
                                  const SSLCertificateStatus& status) = 0;
    // The manager lets go of the listener; deletes it by default.
    virtual void destroyCrtMgrListener();
  };

  SSLCertificateManager();
  ~SSLCertificateManager();
  SSLCertificateManager(const SSLCertificateManager&) = delete;
  SSLCertificateManager& operator=(const SSLCertificateManager&) = delete;

  // Installs the listener (owned from now on); raises when one is installed.
  void setListener(Listener* listener);
  // Forgets the certificate's failure and marks it accepted or refused.
  void addCertificateMark(const SSLCertificate& certificate, bool accept);
  // Forgets the certificate's failure and its mark: the next failure is new.
  void eraseCertificateMark(const SSLCertificate& certificate);
  // Called by a transport whose check failed; true accepts the connection.
  bool onBadCerificateFound(const SSLCertificate& certificate, const SSLCertificateStatus& status);

  // For tests and diagnostics.
  bool isBad(const SSLCertificate& certificate);
  // 1 accepted, 0 refused, -1 no mark.
  int markOf(const SSLCertificate& certificate);

private:
  Utils::Mutex m_mutex;
  std::set<SSLCertificate> m_badCertificates VX_GUARDED_BY(m_mutex);
  std::map<SSLCertificate, bool> m_marks VX_GUARDED_BY(m_mutex);
  Listener* m_listener;
};
