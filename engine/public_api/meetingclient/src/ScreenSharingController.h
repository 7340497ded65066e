#pragma once

// Screen sharing and the whiteboard of the meeting. Declared here with what
// the meeting client's object life, its call-line events and the attendee
// commands need; the screen-sharing controller fills it.

#include "MeetingControllerBase.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>

namespace tvrq {

class ScreenSharingController : public MeetingControllerBase,
                                public boost::enable_shared_from_this<ScreenSharingController> {
public:
  explicit ScreenSharingController(const boost::shared_ptr<MeetingClient>& client)
      : MeetingControllerBase(client) {}
  virtual ~ScreenSharingController() = default;

  // Presenter and director proposals: filled with the presenter promotion.
  void promoteAsPresenter(types::SessionId, bool) {}
  void setDirectorId(types::SessionId) {}
  void directorPromote(types::SessionId) {}

  // What the call line's media and broadcast events and the own attendee's
  // media changes tell the controller; nobody presents until it is filled.
  virtual void stopCapturing() {}
  virtual bool isActive() const { return false; }
  virtual bool stopScreenSharing(bool /*notify*/) { return false; }
  virtual void handleScreenSharingMediaStarted() {}
  virtual void handleScreenSharingMediaStopped() {}
  virtual types::SessionId getPresenterId() const { return 0; }
  virtual void performStartSharingSequence(types::SessionId) {}
  virtual void onBroadcastStateChanged(bool, bool) {}
  // 0 the shared screen, 1 the whiteboard.
  virtual int getWhiteboardMode() const { return 0; }
  virtual bool isWhiteboardAllowed() const { return false; }
};

} // namespace tvrq
