#pragma once

// The public session over the lobby's current meeting client session.
// Declared here with what the attendee objects read of it (the weak link to
// the session); the session proxy's own operations complete it.

#include "proxies/MeetingClient.h"

#include <boost/weak_ptr.hpp>

namespace tvrq {

class MeetingClientSession;

namespace meeting {

class MeetingSessionProxy : public MeetingSession {
public:
  MeetingSessionProxy(boost::weak_ptr<MeetingClientSession> session, MeetingClient* owner)
      : client(owner), clientSession(std::move(session)) {}

  // The session the proxy speaks for; it never switches to a newer one.
  boost::weak_ptr<MeetingClientSession> getClientSession() const { return clientSession; }

protected:
  MeetingClient* client;
  boost::weak_ptr<MeetingClientSession> clientSession;
};

} // namespace meeting
} // namespace tvrq
