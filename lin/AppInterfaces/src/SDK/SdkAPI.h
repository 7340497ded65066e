#pragma once

// The SDK facade as the platform layer uses it: the meeting session.

#include <boost/shared_ptr.hpp>

namespace tvrq {
namespace meeting {

class MeetingSessionProxy {
public:
  // Leaves a running meeting; true when there was one to stop.
  bool close();
};

} // namespace meeting
} // namespace tvrq

class SdkAPI {
public:
  // The meeting session, starting the meeting client first when needed;
  // empty while the SDK is not initialised.
  static boost::shared_ptr<tvrq::meeting::MeetingSessionProxy> session();
};
