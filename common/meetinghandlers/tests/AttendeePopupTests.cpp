// The attendee popup of a breakout room over the fake session: in-room and
// add modes, the name filter per character, which notifications mark it in
// which mode, page placement, probes, and polls that build nothing.

#include "HandlerFixture.h"

#include "UI/handlers/AttendeePopupUI.h"

namespace popuptest {

using namespace handlertest;

class AttendeePopup : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // (id, room, primary, secondary, console)
    add(1, 0, "Host", "", false);
    add(2, 2, "Ann", "", false);
    add(3, 2, "Bob", "b\xc3\x89MILIE@x", false);
    add(4, 1, "Cy", "", false);
    add(5, 0, "Console", "", true);
    add(6, -1, "Dee", "", false);
  }
  void add(tvrq::types::SessionId id, int room, const char* primary, const char* secondary,
           bool console) {
    meetingdoubles::FakeAttendee& a = session->attendee(id);
    a.room = room;
    a.primary = primary;
    a.secondary = secondary;
    a.console = console;
  }
  static value req(const char* text) {
    const std::string s(text);
    return sciter::parse_json_literal(std::u16string(s.begin(), s.end()));
  }
};

TEST_F(AttendeePopup, InRoomAndAddModesWithTheNameFilter) {
  CAttendeePopupUI popup(2);
  EXPECT_EQ("{\"updated\":true,\"all\":false,\"total\":0,\"list\":{\"total\":2,\"offset\":0,"
            "\"items\":[{\"id\":2},{\"id\":3}]}}",
            json(popup.UIGetUpdates(req("{}"))));
  EXPECT_EQ("{\"updated\":false,\"all\":false}", json(popup.UIGetUpdates(req("{}"))));
  EXPECT_EQ(1u, popup.buildCount());
  // Add mode: everybody not in room 2 but the moderator console.
  popup.UISetInRoom(false);
  popup.UIGetUpdates(req("{}"));
  EXPECT_EQ((std::vector<tvrq::types::SessionId>{1, 4, 6}), popup.ids());
  // A join marks nothing in add mode.
  add(7, 0, "Eve", "", false);
  popup.onAttendeeJoined(7);
  EXPECT_FALSE(popup.changed());
  popup.UISetInRoom(true);
  popup.UISetNameFilter(std::u16string(u"\u00e9milie\0tail", 11));
  popup.UIGetUpdates(req("{}"));
  EXPECT_EQ((std::vector<tvrq::types::SessionId>{3}), popup.ids());
  // Names mark the list only while a filter is set, in in-room mode.
  popup.onAttendeeCustomNameChanged(2, "x");
  EXPECT_TRUE(popup.changed());
  popup.UISetNameFilter(u"");
  popup.UIGetUpdates(req("{}"));
  popup.onAttendeeCallingNumberChanged(2, "1");
  EXPECT_FALSE(popup.changed());
  popup.onAttendeeSubConferenceEnter(7, 2);
  EXPECT_TRUE(popup.changed());
}

TEST_F(AttendeePopup, PagesProbesAndForcedPolls) {
  for (tvrq::types::SessionId id = 10; id < 13; ++id)
    add(id, 2, "P", "", false);
  CAttendeePopupUI popup(2);
  const value a = popup.UIGetUpdates(req("{\"offset\":4,\"limit\":3}"));
  EXPECT_EQ("{\"total\":5,\"offset\":2,\"items\":[{\"id\":10},{\"id\":11},{\"id\":12}]}",
            json(a.get_item("list")));
  // A forced poll pages the ids as they are, without a new query.
  const unsigned long builds = popup.buildCount();
  EXPECT_EQ("true",
            json(popup.UIGetUpdates(req("{\"offset\":4,\"limit\":3,\"ignoreUpdates\":true}"))
                     .get_item("updated")));
  EXPECT_EQ(builds, popup.buildCount());
  // A probe after a change answers fresh and leaves the mark for the next poll.
  popup.onAttendeeLeft(10);
  popup.UIGetUpdates(req("{\"offset\":4,\"limit\":3,\"checking\":true}"));
  EXPECT_TRUE(popup.changed());
  popup.UIGetUpdates(req("{\"offset\":4,\"limit\":3}"));
  EXPECT_FALSE(popup.changed());
  // Without a session: an updated, empty page.
  noSession();
  popup.setChanged(true);
  EXPECT_EQ("{\"updated\":true,\"all\":false,\"total\":0,\"list\":{\"total\":0,\"offset\":0}}",
            json(popup.UIGetUpdates(req("{}"))));
}

} // namespace popuptest
