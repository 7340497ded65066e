#pragma once

// The popup in which the host manages one breakout room: in in-room mode
// the attendees in that room, in add mode those who are not (to pick
// people to move there), narrowed by a name filter. Polled with the long
// lists' request and answer; rows carry session ids only. Owned by the
// rooms handler; UI main thread only.

#include "Events/Subscriber.h"
#include "UI/handlers/AttendeeListUtils.h"
#include "UI/notifications/AttendeeNotifications.h"
#include "UIValue/Value.h"
#include "proxies/MeetingTypes.h"

#include <string>
#include <vector>

class CAttendeePopupUI : private CAutoSubscriber<CAttendeeNotifications, false> {
public:
  explicit CAttendeePopupUI(int room);
  ~CAttendeePopupUI() override;
  CAttendeePopupUI(const CAttendeePopupUI&) = delete;
  CAttendeePopupUI& operator=(const CAttendeePopupUI&) = delete;

  sciter::value UIGetUpdates(const sciter::value& request);
  void UISetNameFilter(const std::u16string& text);
  void UISetInRoom(bool inRoom);
  // false clears the mark; true sets it, in in-room mode only.
  void setChanged(bool changed);
  void createAttendees();
  // Appends the page's rows; the number of ids of the whole list.
  unsigned createList(unsigned offset, unsigned limit, sciter::value& items) const;

  // The notifications, public so that tests and the event path reach them.
  void onAttendeeJoined(tvrq::types::SessionId id) override;
  void onAttendeeLeft(tvrq::types::SessionId id) override;
  void onAttendeeCustomNameChanged(tvrq::types::SessionId id, const std::string& name) override;
  void onAttendeeCallingNumberChanged(tvrq::types::SessionId id,
                                      const std::string& number) override;
  void onAttendeeSubConferenceEnter(tvrq::types::SessionId id, int room) override;
  void onAttendeeSubConferenceLeave(tvrq::types::SessionId id, int room) override;

  int room() const { return m_room; }
  bool changed() const { return m_poll.changed(); }
  bool inRoom() const { return m_inRoom; }
  const std::vector<tvrq::types::SessionId>& ids() const { return m_ids; }
  // Id lists built (a poll without a change builds none).
  unsigned long buildCount() const { return m_builds; }

private:
  const int m_room;
  AttendeeListUtils::PollState m_poll;
  std::string m_nameFilter;
  std::u32string m_foldedFilter;
  bool m_inRoom = true;
  std::vector<tvrq::types::SessionId> m_ids;
  unsigned long m_builds = 0;
};
