#pragma once

// The meeting client's video agent. Declared here with what the
// notification handlers tell it about attendees (joins, drops, video
// proposals and rejections, media changes, room moves); the video control
// fills it with the engine agent, renderers and the own video switch.

#include "MeetingControllerBase.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>

namespace tvrq {

class VideoController : public MeetingControllerBase,
                        public boost::enable_shared_from_this<VideoController> {
public:
  explicit VideoController(const boost::shared_ptr<MeetingClient>& client)
      : MeetingControllerBase(client) {}
  virtual ~VideoController() = default;

  virtual void handleAttendeeJoined(types::SessionId) {}
  virtual void handleAttendeeDropped(types::SessionId) {}
  virtual void handleVideoProposal(types::SessionId, bool) {}
  virtual void handleVideoReject() {}
  virtual void handleAttendeeMediaChanged(types::SessionId, unsigned /*flags*/,
                                          unsigned /*flagsBefore*/) {}
  virtual void handleAttendeeSubConferenceEnter(types::SessionId, int /*room*/) {}
  virtual void handleAttendeeSubConferenceLeave(types::SessionId) {}
};

} // namespace tvrq
