// The breakout-rooms model: which rows the walk yields for existing, opened
// and closed rooms, the pages of it, the counts, and the single-change
// operations.

#include "UI/handlers/RoomsView.h"

#include <gtest/gtest.h>

#include <string>

namespace roomsviewtest {

typedef RoomsView::Attendee A;

// The rows as "r0 a7 a3 r2".
std::string rows(const std::vector<RoomsView::Entry>& list) {
  std::string out;
  for (const RoomsView::Entry& e : list) {
    if (!out.empty()) out += ' ';
    if (const RoomsView::RoomPtr* r = boost::get<RoomsView::RoomPtr>(&e))
      out += *r ? "r" + std::to_string((*r)->roomNumber()) : std::string("end");
    else
      out += "a" + std::to_string(boost::get<A>(e).id);
  }
  return out;
}

TEST(RoomsView, TheWalkShowsExistingRoomsAndTheAttendeesOfOpenedOnes) {
  RoomsView v({A{7, 0}, A{3, 0}, A{5, 2}, A{9, 4}, A{11, 12}, A{7, 2}});
  v.setExistingRooms({2, -1, 12});
  v.toggleOpenRoom(0);
  EXPECT_EQ("r0 a7 a3 r2", rows(v.getList(0, 40)));
  // Room 4 holds an attendee but does not exist: no rows, still counted.
  EXPECT_EQ(3u + 2u + 2u, v.visibleItemsCount());
  EXPECT_EQ(4u, v.rowCount());
  EXPECT_EQ("a3 r2", rows(v.getList(2, 5)));
  EXPECT_EQ("", rows(v.getList(4, 5)));
  EXPECT_EQ("", rows(v.getList(0, 0)));
  EXPECT_EQ("", rows(v.getList(100, 5)));
  v.toggleOpenRoom(2);
  EXPECT_EQ("r0 a7 a3 r2 a5", rows(v.getList(0, 40)));
  EXPECT_EQ(5u, v.rowCount());
  v.toggleOpenRoom(12); // logged, nothing changes
  EXPECT_FALSE(v.roomByNumber(12));
  // An existing room without attendees: one row, opened or not.
  v.setExistingRooms({3});
  v.toggleOpenRoom(3);
  EXPECT_EQ("r0 a7 a3 r3", rows(v.getList(0, 40)));
  EXPECT_EQ(0u, v.roomByNumber(3)->visibleCount());
  v.setExistingRooms({});
  EXPECT_EQ("r0 a7 a3", rows(v.getList(0, 40)));
  EXPECT_TRUE(v.roomByNumber(0)->isExisting());
}

TEST(RoomsView, SingleChangesMoveAttendees) {
  RoomsView v({A{1, 0}, A{2, 0}});
  v.setExistingRooms({1});
  v.roomByNumber(0)->open();
  v.roomByNumber(1)->open();
  v.onAttendeeJoined(A{3, 1});
  v.onAttendeeJoined(A{3, 0}); // present: skipped
  EXPECT_EQ("r0 a1 a2 r1 a3", rows(v.getList(0, 40)));
  v.onAttendeeSubConferenceEnter(1, 1);
  EXPECT_EQ("r0 a2 r1 a3 a1", rows(v.getList(0, 40))) << "re-linked after its new room's records";
  v.onAttendeeSubConferenceEnter(3, -4);
  v.onAttendeeSubConferenceLeft(1);
  EXPECT_EQ("r0 a2 a3 a1 r1", rows(v.getList(0, 40)));
  v.modifyAttendeeRoom(99, 1); // logged, nothing changes
  v.onAttendeeLeft(2);
  v.onAttendeeLeft(2);
  EXPECT_EQ("r0 a3 a1 r1", rows(v.getList(0, 40)));
  v.update({A{8, 1}, A{6, 1}});
  EXPECT_EQ("r0 r1 a8 a6", rows(v.getList(0, 40))) << "rooms keep their marks";
}

TEST(RoomsView, PagesOfAManyAttendeeListReachTheEnd) {
  std::vector<A> list;
  for (unsigned i = 1; i <= 5000; ++i)
    list.push_back(A{i, i % 10});
  RoomsView v(list);
  v.setExistingRooms({1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (unsigned r = 0; r < 10; ++r)
    v.toggleOpenRoom(r);
  EXPECT_EQ(5010u, v.rowCount());
  const std::vector<RoomsView::Entry> last = v.getList(v.rowCount() - 40, 40);
  ASSERT_EQ(40u, last.size());
  EXPECT_EQ(4999u, boost::get<A>(last.back()).id);
  EXPECT_EQ("r1", rows(v.getList(501, 1)));
}

} // namespace roomsviewtest
