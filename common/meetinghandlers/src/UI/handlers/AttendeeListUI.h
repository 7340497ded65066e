#pragma once

// The native model behind the meeting window's attendee list. The view
// polls it ("attlistGetUpdatesPresence") and gets pages of rows: attendees
// in the active-speaker manager's order (filtered, never sorted here),
// dial-outs in progress and, in lobby mode, two section headers. It keeps
// the name and reaction filters and the lobby sections' state, serves the
// question-and-answer panel's levels and is the scripts' way to the
// dial-out manager, made when the session starts. It raises no event of
// its own: notifications only mark it changed, and the next poll says so.
// GTK main thread only.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "UI/handlers/AttendeeListUtils.h"
#include "UI/handlers/DialOutAttendeeManager.h"
#include "UI/notifications/AttendeeNotifications.h"
#include "UI/notifications/ScreenSharingNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"
#include "proxies/MeetingAttendeeData.h"
#include "proxies/NotificationDelegates.h"

#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include <string>
#include <vector>

class IUserInterfaceHost;

namespace tvrq {
namespace meeting {
class ActiveSpeakerManager;
}
} // namespace tvrq

struct AttendeListLobbyHeaderItem {
  bool isWaitingList = false;
  bool isOpened = false;
  int32_t count = 0;
};

class CAttendeeListUI : private CAutoSubscriber<CAttendeeNotifications, true>,
                        private CAutoSubscriber<CSessionNotifications, false>,
                        private CAutoSubscriber<CScreenSharingNotifications, false>,
                        public tvrq::IActiveSpeakerNotificationsDelegate {
public:
  typedef boost::variant<boost::shared_ptr<DialOutAttendeeManager::DialOutData>,
                         tvrq::meeting::MeetingAttendeeData, AttendeListLobbyHeaderItem>
      Row;

  explicit CAttendeeListUI(IUserInterfaceHost* host);
  ~CAttendeeListUI() override;
  CAttendeeListUI(const CAttendeeListUI&) = delete;
  CAttendeeListUI& operator=(const CAttendeeListUI&) = delete;

  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result);

  sciter::value UIAttlistGetUpdatesPresence(const sciter::value& request);
  sciter::value UIAttlistGetTotal();
  sciter::value UIAttlistGetIdAt(const sciter::value& index);
  sciter::value UIAttlistGetAttendeeIndex(const sciter::value& id);
  sciter::value UIAttglistSetFilter(const sciter::value& text);
  sciter::value UIAttglistSetReactionFilter(const sciter::value& reaction);
  sciter::value UIAttlistToggleLobbyHeader(const sciter::value& id);
  sciter::value UIAttlistClear();
  sciter::value UIQAlistGetLevels(const sciter::value& ids);
  sciter::value UIAttlistDialOut(const sciter::value& uids, const sciter::value& data);
  sciter::value UIAttlistDropDialOut(const sciter::value& uid);
  sciter::value UIAttlistPSTNDialout(const sciter::value& number, const sciter::value& didNumber,
                                     const sciter::value& accessCode, const sciter::value& pin);
  sciter::value UIAttlistDropPSTNDialOut(const sciter::value& id);
  sciter::value UIAttlistUpdateDialOuts();

  // The notifications, public so that tests and the event path reach them.
  void onAttendeeJoined(tvrq::types::SessionId id) override;
  void onAttendeeLeft(tvrq::types::SessionId id) override;
  void onAttendeeRoleChanged(tvrq::types::SessionId id, tvrq::types::CallRole role) override;
  void onAttendeeReactionChanged(tvrq::types::SessionId id,
                                 tvrq::types::ReactionType reaction) override;
  void onAttendeeLobbyAdmit(tvrq::types::SessionId id) override;
  void onAttendeeLobbyReject(tvrq::types::SessionId id) override;
  void onAttendeeActiveSpeakerUpdated(tvrq::types::SessionId id, unsigned level) override;
  void onAttendeeCustomNameChanged(tvrq::types::SessionId id, const std::string& name) override;
  void onAttendeeMediaChanged(tvrq::types::SessionId id, unsigned flags) override;
  void OnSessionStarted() override;
  void OnSessionEnded() override;
  void OnSessionTerminated() override;
  void OnSessionTerminateNotificationReceived(const std::string& reason) override;
  void OnSessionDropped() override;
  void OnSessionRoleChanged(tvrq::types::CallRole role) override;
  void OnSessionConferenceAttributeChanged(const tvrq::meeting::Attribute& attribute) override;
  void OnSessionSubconferenceEnter(int room) override;
  void OnSessionSubconferenceLeave() override;
  void OnDialoutStarted(tvrq::types::SessionId id) override;
  void OnscreenSharingStarted() override;
  void OnscreenSharingStopped() override;
  void activeSpeakerStatusUpdated(const std::vector<tvrq::types::SessionId>& ids) override;
  void activeSpeakerOrderUpdated(const std::map<int, tvrq::types::SessionId>& order) override;

  // What tests read.
  const std::vector<Row>& rows() const { return m_rows; }
  bool changed() const { return m_poll.changed(); }
  DialOutAttendeeManager* dialOuts() const { return m_dialOuts.get(); }
  // Rows built by updated polls (a poll that is not updated builds none).
  unsigned long buildCount() const { return m_builds; }

private:
  void reset();
  void markChanged() { m_poll.markChanged(); }
  tvrq::meeting::ActiveSpeakerManager* speakers();
  int roomRestriction() const;
  bool passes(const tvrq::meeting::MeetingAttendeeData& a, int room, bool waitingList) const;
  bool passes(const DialOutAttendeeManager::DialOutData& d) const;
  void buildRows(const AttendeeListUtils::Request& request,
                 const std::vector<tvrq::meeting::MeetingAttendeeData>& ordered);
  sciter::value rowObject(const Row& row, bool lobbyMode) const;
  size_t dialOutCount() const { return m_dialOuts ? m_dialOuts->getAll().size() : 0; }
  // The seats' visible attendees but the phone calls a dial-out row shows.
  std::vector<tvrq::meeting::MeetingAttendeeData>
  shownAttendees(const tvrq::meeting::ActiveSpeakerManager& seats) const;

  IUserInterfaceHost* m_host;
  AttendeeListUtils::PollState m_poll;
  std::string m_nameFilter;
  std::u32string m_foldedFilter;
  int32_t m_reactionFilter = 0;
  boost::shared_ptr<tvrq::meeting::ActiveSpeakerManager> m_speakers;
  boost::shared_ptr<DialOutAttendeeManager> m_dialOuts;
  std::vector<Row> m_rows;
  int32_t m_room = -1;
  int32_t m_ownRole = 0;
  tvrq::types::SessionId m_ownId = 0;
  int32_t m_lobbySections = 3;
  unsigned long m_builds = 0;
};
