#pragma once

// Attendee events and commands of the meeting. Declared here with what the
// meeting client's object life needs; attendee control fills it.

#include "MeetingControllerBase.h"

#include <boost/enable_shared_from_this.hpp>

namespace tvrq {

class AttendeesController : public MeetingControllerBase,
                            public boost::enable_shared_from_this<AttendeesController> {
public:
  explicit AttendeesController(const boost::shared_ptr<MeetingClient>& client)
      : MeetingControllerBase(client) {}
};

} // namespace tvrq
