// The basic handler's notifications about the lobby, sub-conference rooms,
// presenter proposals (the bridge's broadcasts), video proposals and
// dial-out calls.

#include "AttendeesController.h"
#include "BasicHandler.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotifyTokens.h"
#include "ScreenSharingController.h"
#include "VideoController.h"
#include "proxies/NotificationDelegates.h"

namespace tvrq {

namespace {

ISessionNotificationsDelegate* lobbySessionDelegate(const MeetingClient& c) {
  return c.getSessionNotificationsDelegate();
}

} // namespace

// Passes a proposal on only when its session is known and its media include screen sharing.
void BasicHandler::handleNotifyBroadcastProposal(Tokens t) {
  if (t.size() < RT_NOTIFY_BROADCAST_PROPOSAL_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifyBroadcastProposal");
    return;
  }
  if (!lookUp(id)) return;
  const types::MediaFlags media = getCallMediaFlags(t[RT_NOTIFY_BROADCAST_MEDIA_TOKEN]);
  // The parameters token is optional; without it the controller receives default-constructed
  // parameters.
  const types::ProposalParams params =
      t.size() > RT_NOTIFY_BROADCAST_PROPOSAL_PARAMS_TOKEN
          ? parseBroadcastProposalParams(t[RT_NOTIFY_BROADCAST_PROPOSAL_PARAMS_TOKEN])
          : types::ProposalParams();
  // Tests a single bit, so a proposal for several media still passes as long as screen sharing is
  // among them.
  if (!(media & types::MediaScreenSharing)) return;
  if (const auto ss = m_pMeetingClient->getScreenSharingController())
    ss->onBroadcastPromoted(id, params);
}

// Does not look at the media, unlike the proposal and the reject: a start from a known session
// goes straight to the screen sharing controller.
void BasicHandler::handleNotifyBroadcastStart(Tokens t) {
  if (t.size() < RT_NOTIFY_BROADCAST_START_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifyBroadcastStart");
    return;
  }
  if (!lookUp(id)) return;
  if (const auto ss = m_pMeetingClient->getScreenSharingController())
    ss->onAttendeeBroadcastStarted(id);
}

void BasicHandler::handleNotifyBroadcastUpdate(Tokens) {}

// Turns the reason word of a reject into one call on the screen sharing controller. A word outside
// the table causes no call.
void BasicHandler::handleNotifyBroadcastReject(Tokens t) {
  if (t.size() < RT_NOTIFY_BROADCAST_REJECT_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifyBroadcastReject");
    return;
  }
  if (!lookUp(id)) return;
  if (!(getCallMediaFlags(t[RT_NOTIFY_BROADCAST_MEDIA_TOKEN]) & types::MediaScreenSharing)) return;
  const auto ss = m_pMeetingClient->getScreenSharingController();
  if (!ss) return;
  // Pairs each reason word with the controller method that handles it. A new reason needs a row
  // here and a method that takes just the session id, since the pointer type allows no other
  // signature.
  static const struct {
    const char* word;
    void (ScreenSharingController::*operation)(types::SessionId);
  } reasons[] = {
      {RT_BROADCAST_REJECT_REASON_NORMAL, &ScreenSharingController::onAttendeeBroadcastStopped},
      {RT_BROADCAST_REJECT_REASON_CANCELED, &ScreenSharingController::onAttendeeBroadcastCanceled},
      {RT_BROADCAST_REJECT_REASON_DENIED, &ScreenSharingController::onAttendeeBroadcastDenied},
      {RT_BROADCAST_REJECT_REASON_TIMEOUT, &ScreenSharingController::onAttendeeBroadcastTimeout},
      {RT_BROADCAST_REJECT_REASON_HANGUP, &ScreenSharingController::onAttendeeBroadcastHangup},
      {RT_BROADCAST_REJECT_REASON_REVOKE, &ScreenSharingController::onAttendeeBroadcastRevoked},
  };
  for (const auto& r : reasons)
    if (t[RT_NOTIFY_BROADCAST_REJECT_REASON_TOKEN] == r.word) {
      ((*ss).*(r.operation))(id);
      return;
    }
}

// Reports whether a known session may present video. A refusal first takes the presenter flag
// away, and only then does the video controller learn of the answer.
void BasicHandler::handleNotifyVideoProposal(Tokens t) {
  if (t.size() < RT_NOTIFY_VIDEO_PROPOSAL_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifyVideoProposal");
    return;
  }
  // The record is kept because a refusal needs the media flags it holds.
  const auto record = lookUp(id);
  if (!record) return;
  const bool allowed = getFlag(t[RT_NOTIFY_VIDEO_PROPOSAL_FLAG_TOKEN]);
  const auto video = m_pMeetingClient->getVideoController();
  if (!allowed) {
    // The flags are read before video is restarted and the controllers are told, so the video
    // controller can be given both the old and the new set.
    const types::MediaFlags flags = record->getMediaFlags();
    // Clears the presenter bit and leaves the rest. If that bit were 4, flags of 6 would become 2.
    const types::MediaFlags without = flags & ~types::MediaFlags(types::MediaVideoPresenter);
    // The own video starts again, not as a presenter.
    m_pMeetingClient->stopVideo(false);
    m_pMeetingClient->startVideo(false, true);
    if (const auto control = m_pMeetingClient->getAttendeesController())
      control->onAttendeeMediaChanged(id, without);
    if (video) video->handleAttendeeMediaChanged(id, without, flags);
  }
  // Runs for both answers. After a refusal it comes last, when the media change has already been
  // handed over.
  if (video) video->handleVideoProposal(id, allowed);
}

// No token is read, so the video controller is not told whose proposal was rejected.
void BasicHandler::handleNotifyVideoReject(Tokens) {
  if (const auto video = m_pMeetingClient->getVideoController()) video->handleVideoReject();
}

void BasicHandler::handleNotifyLobbyMode(Tokens t) {
  if (t.size() < RT_NOTIFY_LOBBY_TOKEN_COUNT) return;
  const types::LobbyMode mode = getLobbyMode(t[1]);
  if (ISessionNotificationsDelegate* d = lobbySessionDelegate(*m_pMeetingClient))
    d->sessionLobbyMode(mode);
}

// Reports the admission of a session to the attendees controller and, if it is the own one, to the
// session delegate as well. There is no lookUp, so an id without a record still reaches the
// controller.
void BasicHandler::handleNotifyLobbyAdmit(Tokens t) {
  if (t.size() < RT_NOTIFY_LOBBY_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifyLobbyAdmit");
    return;
  }
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeLobbyAdmit(id);
  if (isOwn(id))
    if (ISessionNotificationsDelegate* d = lobbySessionDelegate(*m_pMeetingClient))
      d->sessionLobbyAdmit();
}

// Follows the same path as the admission: the controller hears of each valid id, the session
// delegate only of the own one.
void BasicHandler::handleNotifyLobbyReject(Tokens t) {
  if (t.size() < RT_NOTIFY_LOBBY_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifyLobbyReject");
    return;
  }
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeLobbyReject(id);
  if (isOwn(id))
    if (ISessionNotificationsDelegate* d = lobbySessionDelegate(*m_pMeetingClient))
      d->sessionLobbyReject();
}

void BasicHandler::handleNotifySubConferenceEnter(Tokens t) {
  if (t.size() < RT_NOTIFY_SUBCONFERENCE_ENTER_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifySubConferenceEnter");
    return;
  }
  int32_t room = 0;
  std::string reason;
  // The room is converted before anyone is told, so a bad number cannot leave some controllers
  // with the move and others without it.
  if (!toInt32(t[RT_NOTIFY_SUBCONFERENCE_ENTER_ROOM_TOKEN], room, reason)) {
    VXLOG(Log::FLT, "handleNotifySubConferenceEnter - room - Failed to cast int %s",
          reason.c_str());
    return;
  }
  // Attendees, screen sharing and video are told in this order, each skipped if its controller is
  // missing. The delegate follows last, and only for the own session.
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeSubConferenceEnter(id, room);
  if (const auto ss = m_pMeetingClient->getScreenSharingController())
    ss->onAttendeeSubConferenceEnter(id, room);
  if (const auto video = m_pMeetingClient->getVideoController())
    video->handleAttendeeSubConferenceEnter(id, room);
  if (isOwn(id))
    if (ISessionNotificationsDelegate* d = lobbySessionDelegate(*m_pMeetingClient))
      d->sessionSubconferenceEnter(room);
}

// Mirrors the enter handler, but the controllers receive no room, only the id of the session that
// left.
void BasicHandler::handleNotifySubConferenceLeave(Tokens t) {
  if (t.size() < RT_NOTIFY_SUBCONFERENCE_LEAVE_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifySubConferenceLeave");
    return;
  }
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeSubConferenceLeave(id);
  if (const auto ss = m_pMeetingClient->getScreenSharingController())
    ss->onAttendeeSubConferenceLeave(id);
  if (const auto video = m_pMeetingClient->getVideoController())
    video->handleAttendeeSubConferenceLeave(id);
  if (isOwn(id))
    if (ISessionNotificationsDelegate* d = lobbySessionDelegate(*m_pMeetingClient))
      d->sessionSubconferenceLeave();
}

// Turns a run of digits into a list of rooms: "135" gives 1, 3 and 5, while "12" means rooms 1 and
// 2, not room 12. Order and repeats are kept.
void BasicHandler::handleNotifySubConferenceRooms(Tokens t) {
  if (t.size() < RT_NOTIFY_SUBCONFERENCE_ROOMS_TOKEN_COUNT) return;
  std::vector<int> rooms;
  // A lone dash stands for no rooms; it is tested first so that it is not logged as a skipped
  // character.
  if (t[1] != "-") {
    for (const char c : t[1]) {
      if (c < '0' || c > '9') {
        // A room is one digit; anything else would report a room that
        // does not exist.
        VXLOG(Log::WRN, "handleNotifySubConferenceRooms - skipped '%c' in %s", c, t[1].c_str());
        continue;
      }
      // Digits are consecutive in the character set, so '3' minus '0' gives 3.
      rooms.push_back(c - '0');
    }
  }
  // An empty list is reported too, which lets the application drop rooms it showed before.
  if (ISessionNotificationsDelegate* d = lobbySessionDelegate(*m_pMeetingClient))
    d->sessionSubConferenceRoomsChanged(rooms);
}

void BasicHandler::handleNotifyDialout(Tokens t) {
  if (t.size() < RT_NOTIFY_DIALOUT_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifyDialout");
    return;
  }
  const types::DialoutState state = getDialoutState(t[RT_NOTIFY_DIALOUT_STATE_TOKEN]);
  // The id is passed on without lookUp or isOwn, so the state of a call is reported even when no
  // attendee record exists for it.
  if (ISessionNotificationsDelegate* d = lobbySessionDelegate(*m_pMeetingClient))
    d->dialoutState(id, state);
}

} // namespace tvrq
