#pragma once

// The native side of the breakout-rooms panel and of its popup for adding
// attendees to a room. No host and no events: "roomsStartList" hands the
// scripts a list object of native functions that pages the rooms and their
// attendees, expands rooms and sets the filters, and opens the attendee
// popup (a second object of the same kind). The view is rebuilt from the
// session's attendees at the next poll after a notification marks it stale.
// The objects hold a checked handle: after the handler went (the meeting
// window closed) they answer undefined and touch nothing. UI main thread.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "UI/handlers/AttendeeListUtils.h"
#include "UI/handlers/AttendeePopupUI.h"
#include "UI/handlers/RoomsView.h"
#include "UI/notifications/AttendeeNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

#include <memory>
#include <string>
#include <vector>

class CRoomsUI : private CAutoSubscriber<CAttendeeNotifications, false>,
                 private CAutoSubscriber<CSessionNotifications, false> {
public:
  CRoomsUI();
  ~CRoomsUI() override;
  CRoomsUI(const CRoomsUI&) = delete;
  CRoomsUI& operator=(const CRoomsUI&) = delete;

  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result);

  // The rooms list object (a fresh view under every object handed out).
  sciter::value UIRoomsStartList();
  sciter::value UIGetUpdates(const sciter::value& request);
  sciter::value UIStopList();
  bool UIToggleRoom(int room);
  bool UIOpenRoom(int room);
  void UISetNameFilter(const std::u16string& text);
  unsigned UISetReactionsFilter(unsigned code);
  sciter::value UIAttendeePopupStart(int room);

  // The notifications, public so that tests and the event path reach them.
  void onAttendeeJoined(tvrq::types::SessionId id) override;
  void onAttendeeLeft(tvrq::types::SessionId id) override;
  void onAttendeeLobbyAdmit(tvrq::types::SessionId id) override;
  void onAttendeeLobbyReject(tvrq::types::SessionId id) override;
  void onAttendeeCustomNameChanged(tvrq::types::SessionId id, const std::string& name) override;
  void onAttendeeCallingNumberChanged(tvrq::types::SessionId id,
                                      const std::string& number) override;
  void onAttendeeSubConferenceEnter(tvrq::types::SessionId id, int room) override;
  void onAttendeeSubConferenceLeave(tvrq::types::SessionId id, int room) override;
  void onAttendeeReactionChanged(tvrq::types::SessionId id,
                                 tvrq::types::ReactionType reaction) override;
  void OnSessionSubconferenceRoomsChanged(const std::vector<int>& rooms) override;

  RoomsView* view() const { return m_view.get(); }
  CAttendeePopupUI* popup() const { return m_popup.get(); }
  bool changed() const { return m_poll.changed(); }

private:
  std::vector<RoomsView::Attendee> getAttendees() const;
  void createRoomsView();
  sciter::value popupObject();
  sciter::value listObject();

  std::unique_ptr<RoomsView> m_view;
  std::vector<int> m_existingRooms;
  AttendeeListUtils::PollState m_poll;
  std::string m_nameFilter;
  std::u32string m_foldedFilter;
  unsigned m_reactionsFilter = 0;
  std::unique_ptr<CAttendeePopupUI> m_popup;
  // What the script objects hold: empty once the handler is gone.
  std::shared_ptr<CRoomsUI*> m_self;
};
