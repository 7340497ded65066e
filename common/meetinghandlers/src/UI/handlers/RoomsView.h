#pragma once

// The model behind the meeting window's breakout-rooms panel: the ten rooms
// of a meeting (0 the main room, 1 to 9 breakout rooms), the attendees
// placed in them, which rooms exist and which are expanded, and a walk that
// flattens it into the rows of a paged list: each existing room's row, then,
// when it is expanded, one row per attendee in it. Rows carry only session
// ids; the scripts draw them from their own attendee objects. UI main
// thread only.

#include "proxies/MeetingTypes.h"

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>

#include <cstdint>
#include <vector>

class RoomsView {
public:
  struct Attendee {
    tvrq::types::SessionId id;
    uint32_t room;
  };
  struct by_id {};
  struct by_room {};
  typedef boost::multi_index_container<
      Attendee,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<by_id>,
              boost::multi_index::member<Attendee, tvrq::types::SessionId, &Attendee::id>>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<by_room>,
              boost::multi_index::member<Attendee, uint32_t, &Attendee::room>>>>
      Container;
  typedef Container::index<by_room>::type RoomIndex;

  static const unsigned kRooms = 10;

  class Room {
  public:
    Room(unsigned number, const Container& attendees)
        : m_number(number), m_existing(number == 0), m_byRoom(attendees.get<by_room>()) {}
    unsigned roomNumber() const { return m_number; }
    bool isExisting() const { return m_existing; }
    bool shouldBeDisplayed() const { return m_existing; }
    void setExisting(bool existing) { m_existing = existing; }
    void setDefaultExisting() { m_existing = m_number == 0; }
    bool isOpened() const { return m_opened; }
    void toggle() { m_opened = !m_opened; }
    void open() { m_opened = true; }
    unsigned count() const { return static_cast<unsigned>(m_byRoom.count(m_number)); }
    unsigned visibleCount() const;

  private:
    unsigned m_number;
    bool m_existing;
    const RoomIndex& m_byRoom;
    bool m_opened = false;
  };
  typedef boost::shared_ptr<Room> RoomPtr;
  typedef boost::variant<RoomPtr, Attendee> Entry;

  class Iterator {
  public:
    Iterator(const Container& attendees, const std::vector<RoomPtr>& rooms, unsigned start);
    void next();
    bool end() const;
    Entry getCurrent() const { return m_current; }
    int currentPosition() const { return m_position; }

  private:
    void nextRoom();

    const std::vector<RoomPtr>& m_rooms;
    int m_position = -1;
    unsigned m_room = 0;
    Entry m_current;
    const RoomIndex& m_byRoom;
    size_t m_roomCursor = 0;
    RoomIndex::const_iterator m_attendee;
  };

  explicit RoomsView(const std::vector<Attendee>& attendees);
  RoomsView(const RoomsView&) = delete;
  RoomsView& operator=(const RoomsView&) = delete;

  void update(const std::vector<Attendee>& attendees);
  RoomPtr roomByNumber(unsigned number) const;
  void toggleOpenRoom(unsigned number);
  void setExistingRooms(const std::vector<int>& numbers);
  // Every room's visibleCount(), existing or not.
  unsigned visibleItemsCount() const;
  // The rows the walk yields: existing rooms and the attendees of the opened
  // ones. What a paged list's total and offset bound count.
  unsigned rowCount() const;
  std::vector<Entry> getList(unsigned offset, unsigned limit) const;
  void onAttendeeJoined(const Attendee& attendee);
  void onAttendeeLeft(tvrq::types::SessionId id);
  void modifyAttendeeRoom(tvrq::types::SessionId id, unsigned room);
  void onAttendeeSubConferenceEnter(tvrq::types::SessionId id, int room);
  void onAttendeeSubConferenceLeft(tvrq::types::SessionId id);

private:
  Container m_attendees;
  std::vector<RoomPtr> m_rooms;
};
