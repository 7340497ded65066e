#pragma once

// Attendee control: the requests about attendees sent to the bridge as RT
// commands, with the answers that concern one attendee reported to the
// application; and the bridge's attendee notifications applied to the
// registry's records, the attendee delegate, the per-person view and the
// client's own session. Everything runs on the meeting client's I/O thread,
// so the controller takes no lock of its own.

#include "MeetingControllerBase.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

namespace tvrq {

class AttendeeNotifications;
class AttendeesManager;
class IAttendeeNotificationsDelegate;
class MeetingAttendee;

class AttendeesController : public MeetingControllerBase,
                            public boost::enable_shared_from_this<AttendeesController> {
public:
  explicit AttendeesController(const boost::shared_ptr<MeetingClient>& client);
  ~AttendeesController() override;
  AttendeesController(const AttendeesController&) = delete;
  AttendeesController& operator=(const AttendeesController&) = delete;

  // Commands.
  void muteAttendee(types::SessionId id, types::MutePolicy policy);
  void muteSelf(types::SessionId id, types::MutePolicy policy, bool noVoice);
  void muteGroup(types::MutePolicy policy, types::CallRole role);
  void holdAttendee(types::SessionId id, bool on);
  void holdSelfAttendee(types::SessionId id, bool on, bool noVoice);
  void holdGroup(bool on, types::CallRole role);
  void dropAttendee(types::SessionId id);
  void setAttendeeRole(types::SessionId id, types::CallRole role);
  void setAttendeeCustomName(types::SessionId id, const std::string& name,
                             const std::string& sipUri, bool withSip);
  void setAttendeeCustomName(types::SessionId id, const std::string& name);
  void setAttendeeCallingNumber(types::SessionId id, const std::string& number);
  void setQAMode(bool on);
  void qaRequestAttendee(types::SessionId id, bool on);
  void qaTalkAttendee(types::SessionId id, bool on);
  void qaTalkNext();
  void qaClearQueue();
  void setLobbyMode(types::LobbyMode mode);
  void lobbyAdmitAttendee(types::SessionId id);
  void lobbyRejectAttendee(types::SessionId id);
  void setAttendeeEmoji(types::SessionId id, unsigned int code);
  void enterSubconferenceAttendee(types::SessionId id, int room);
  void leaveSubconferenceAttendee(types::SessionId id);

  // Leaves the meeting: a phone leg of the own person is dropped first and
  // the call ends with that drop; otherwise the call ends at once.
  void stopMeetingSession();
  // How long the phone leg's drop may take before the call ends anyway.
  void setDropTimeoutMs(long ms) { m_nDropTimeoutMs = ms; }

  IAttendeeNotificationsDelegate* delegate() const;
  boost::shared_ptr<AttendeesManager> manager() const;

  // Notifications of the bridge.
  void onAttendeeJoined(MeetingAttendee& record);
  void onAttendeeLeft(types::SessionId id, bool conferenceEnded);
  void onAttendeeAssociate(types::SessionId id, types::AudioKey key);
  void onAttendeeMediaChanged(types::SessionId id, unsigned int flags);
  void onAttendeeCustomNameChanged(types::SessionId id, const std::string& name);
  void onAttendeeCallingNumberChanged(types::SessionId id, const std::string& number);
  void updateAttendee(const types::SessionId& id, const std::string& name,
                      const std::string& number);
  void onAttendeeRoleChanged(types::SessionId id, types::CallRole role);
  void onAttendeeHoldStateChanged(types::SessionId id, bool self, bool moderator, bool actual);
  void onAttendeeMuteStateChanged(types::SessionId id, bool actual, types::MutePolicy self,
                                  types::MutePolicy moderator, types::MutePolicy qa);
  void onAttendeeQAStatusChanged(types::SessionId id, bool request, bool talk);
  void onAttendeeSubConferenceEnter(types::SessionId id, int room);
  void onAttendeeSubConferenceLeave(types::SessionId id);
  void onAttendeeLobbyAdmit(types::SessionId id);
  void onAttendeeLobbyReject(types::SessionId id);
  void onAttendeeEmojiChanged(types::SessionId id, unsigned int code);

  // Answers of the bridge: (command id, code, description).
  void onHoldGroupResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onMuteGroupResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onSetQAModeResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onQATalkNextResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onQAClearQueueResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onQARequestAttendeeResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onQATalkAttendeeResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onSetLobbyModeResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onAttendeeSetEmojiResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onSetAttendeeRoleResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onLobbyAttendeeResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onSubconferenceResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onMuteAttendeeResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onMuteSelfResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onHoldAttendeeResult(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onSetAttendeeCustomNameResult(unsigned id, types::RTResponseCodes code,
                                     const std::string& d);
  void onSetAttendeeCallingNumber(unsigned id, types::RTResponseCodes code, const std::string& d);
  void onDropAttendeeResult(unsigned id, types::RTResponseCodes code, const std::string& d);

  types::SessionId droppedAudioCallSession() const { return m_droppedAudioCallSession; }
  size_t pendingCount() const { return m_pendingCommands.size(); }

private:
  using Handler = void (AttendeesController::*)(unsigned, types::RTResponseCodes,
                                                const std::string&);
  // Sends the command with the handler bound to this controller; a pending
  // command remembers its session. Returns the command id.
  unsigned send(const char* command, const std::string& arguments, Handler handler,
                types::SessionId pendingFor, bool pending);
  void decorate(MeetingAttendee& record);
  // A targeted answer: failures logged (unless quiet) and reported for the
  // session the command was about.
  void targetedResult(unsigned id, types::RTResponseCodes code, const std::string& d,
                      const char* text, bool quiet,
                      void (AttendeeNotifications::*failed)(types::SessionId, unsigned),
                      void (AttendeesManager::*forward)(types::SessionId, unsigned));
  void plainResult(types::RTResponseCodes code, const std::string& d, const char* text);
  void onDropTimeout(types::SessionId id);

  std::map<unsigned, types::SessionId> m_pendingCommands;
  types::SessionId m_droppedAudioCallSession = 0;
  long m_nDropTimeoutMs = 5000;
  struct DropTimer;
  boost::shared_ptr<DropTimer> m_pDropTimer;
};

} // namespace tvrq
