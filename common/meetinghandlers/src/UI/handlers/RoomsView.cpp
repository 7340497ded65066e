#include "UI/handlers/RoomsView.h"

#include "Log/Log.h"

#include <boost/make_shared.hpp>

unsigned RoomsView::Room::visibleCount() const {
  const unsigned n = count();
  return n == 0 ? 0 : n + 1;
}

// ---- the walk ----

RoomsView::Iterator::Iterator(const Container& attendees, const std::vector<RoomPtr>& rooms,
                              unsigned start)
    : m_rooms(rooms), m_current(RoomPtr()), m_byRoom(attendees.get<by_room>()),
      m_attendee(m_byRoom.end()) {
  while (m_roomCursor < m_rooms.size() && !m_rooms[m_roomCursor]->isExisting())
    ++m_roomCursor;
  if (m_roomCursor < m_rooms.size()) {
    m_position = 0;
    m_current = m_rooms[m_roomCursor];
    m_room = m_rooms[m_roomCursor]->roomNumber();
  }
  while (!end() && m_position < static_cast<int64_t>(start))
    next();
}

bool RoomsView::Iterator::end() const {
  return m_attendee == m_byRoom.end() && m_roomCursor >= m_rooms.size();
}

void RoomsView::Iterator::nextRoom() {
  ++m_roomCursor;
  while (m_roomCursor < m_rooms.size() && !m_rooms[m_roomCursor]->isExisting())
    ++m_roomCursor;
  if (m_roomCursor < m_rooms.size()) {
    ++m_position;
    m_current = m_rooms[m_roomCursor];
    m_room = m_rooms[m_roomCursor]->roomNumber();
  } else {
    m_current = RoomPtr();
  }
}

void RoomsView::Iterator::next() {
  if (m_attendee == m_byRoom.end()) {
    if (m_roomCursor >= m_rooms.size()) {
      m_current = RoomPtr();
      return;
    }
    const Room& r = *m_rooms[m_roomCursor];
    if (r.isOpened() && r.count() > 0) {
      m_attendee = m_byRoom.lower_bound(r.roomNumber());
      ++m_position;
      m_current = *m_attendee;
      return;
    }
    nextRoom();
    return;
  }
  ++m_attendee;
  if (m_attendee != m_byRoom.end() && m_attendee->room == m_room) {
    ++m_position;
    m_current = *m_attendee;
    return;
  }
  m_attendee = m_byRoom.end();
  nextRoom();
}

// ---- the view ----

RoomsView::RoomsView(const std::vector<Attendee>& attendees) {
  m_rooms.reserve(kRooms);
  for (unsigned n = 0; n < kRooms; ++n)
    m_rooms.push_back(boost::make_shared<Room>(n, m_attendees));
  update(attendees);
}

void RoomsView::update(const std::vector<Attendee>& attendees) {
  m_attendees.clear();
  for (const Attendee& a : attendees)
    m_attendees.insert(a); // a present id: skipped
}

RoomsView::RoomPtr RoomsView::roomByNumber(unsigned number) const {
  return number < m_rooms.size() ? m_rooms[number] : RoomPtr();
}

void RoomsView::toggleOpenRoom(unsigned number) {
  const RoomPtr r = roomByNumber(number);
  if (!r) {
    VXLOG(Log::WRN, "Missing room: %u", number);
    return;
  }
  r->toggle();
}

void RoomsView::setExistingRooms(const std::vector<int>& numbers) {
  for (const RoomPtr& r : m_rooms)
    r->setDefaultExisting();
  for (int n : numbers)
    if (n >= 0 && static_cast<unsigned>(n) < m_rooms.size())
      m_rooms[static_cast<unsigned>(n)]->setExisting(true);
}

unsigned RoomsView::visibleItemsCount() const {
  unsigned sum = 0;
  for (const RoomPtr& r : m_rooms)
    sum += r->visibleCount();
  return sum;
}

unsigned RoomsView::rowCount() const {
  unsigned rows = 0;
  for (const RoomPtr& r : m_rooms)
    if (r->isExisting()) rows += 1 + (r->isOpened() ? r->count() : 0);
  return rows;
}

std::vector<RoomsView::Entry> RoomsView::getList(unsigned offset, unsigned limit) const {
  std::vector<Entry> out;
  out.reserve(limit);
  const int64_t stop = static_cast<int64_t>(offset) + limit;
  for (Iterator it(m_attendees, m_rooms, offset); !it.end() && it.currentPosition() < stop;
       it.next())
    out.push_back(it.getCurrent());
  return out;
}

void RoomsView::onAttendeeJoined(const Attendee& attendee) {
  m_attendees.insert(attendee);
}

void RoomsView::onAttendeeLeft(tvrq::types::SessionId id) {
  m_attendees.get<by_id>().erase(id);
}

void RoomsView::modifyAttendeeRoom(tvrq::types::SessionId id, unsigned room) {
  auto& ids = m_attendees.get<by_id>();
  const auto it = ids.find(id);
  if (it == ids.end()) {
    VXLOG(Log::WRN, "Missing sesionID: %u", static_cast<unsigned>(id));
    return;
  }
  ids.modify(it, [room](Attendee& a) { a.room = room; });
}

void RoomsView::onAttendeeSubConferenceEnter(tvrq::types::SessionId id, int room) {
  modifyAttendeeRoom(id, room < 0 ? 0u : static_cast<unsigned>(room));
}

void RoomsView::onAttendeeSubConferenceLeft(tvrq::types::SessionId id) {
  modifyAttendeeRoom(id, 0);
}
