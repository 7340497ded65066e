#pragma once

// Screen sharing and the whiteboard of the meeting. Declared here with what
// the meeting client's object life and the attendee commands need; the
// screen-sharing controller fills it.

#include "MeetingControllerBase.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>

namespace tvrq {

class ScreenSharingController : public MeetingControllerBase,
                                public boost::enable_shared_from_this<ScreenSharingController> {
public:
  explicit ScreenSharingController(const boost::shared_ptr<MeetingClient>& client)
      : MeetingControllerBase(client) {}

  // Presenter and director proposals: filled with the presenter promotion.
  void promoteAsPresenter(types::SessionId, bool) {}
  void setDirectorId(types::SessionId) {}
  void directorPromote(types::SessionId) {}
};

} // namespace tvrq
