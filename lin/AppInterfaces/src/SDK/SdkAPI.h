#pragma once

// The SDK facade as the platform layer and the event path use it: the
// meeting session, and of it the screen-sharing feature's presenter and the
// attendee feature's look-up.

#include "proxies/MeetingTypes.h"

#include <boost/shared_ptr.hpp>

namespace tvrq {

class MeetingAttendeeReadonly;

namespace meeting {

class MeetingScreenSharingFeature {
public:
  // The session id of the current presenter.
  types::SessionId getPresenterId() const;
};

class MeetingAttendeeFeature {
public:
  // The attendee with that session id; empty when there is none.
  boost::shared_ptr<MeetingAttendeeReadonly> getAttendee(types::SessionId id);
};

class MeetingSessionProxy {
public:
  // Leaves a running meeting; true when there was one to stop.
  bool close();
  // The session's features, owned by the session.
  MeetingScreenSharingFeature* screen();
  MeetingAttendeeFeature* attendees();
};

} // namespace meeting
} // namespace tvrq

class SdkAPI {
public:
  // The meeting session, starting the meeting client first when needed;
  // empty while the SDK is not initialised.
  static boost::shared_ptr<tvrq::meeting::MeetingSessionProxy> session();
  // The meeting session only while it is active; empty otherwise.
  static boost::shared_ptr<tvrq::meeting::MeetingSessionProxy> activeSession();
};
