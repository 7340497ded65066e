#pragma once

// Screen sharing and the whiteboard of the meeting. Declared here with what
// the meeting client's object life needs; the screen-sharing controller fills
// it.

#include "MeetingControllerBase.h"

#include <boost/enable_shared_from_this.hpp>

namespace tvrq {

class ScreenSharingController : public MeetingControllerBase,
                                public boost::enable_shared_from_this<ScreenSharingController> {
public:
  explicit ScreenSharingController(const boost::shared_ptr<MeetingClient>& client)
      : MeetingControllerBase(client) {}
};

} // namespace tvrq
