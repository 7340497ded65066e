// The breakout-rooms handler over the fake session: the list object's
// native members, polls (rows, totals and the offset bound counting the
// walk's rows), room commands, filters, the lobby's guests in no room, the
// popup object driving whatever popup the handler holds, and objects that
// outlive the handler.

#include "HandlerFixture.h"

#include "UI/handlers/RoomsUI.h"

namespace roomsuitest {

using namespace handlertest;

class RoomsUITest : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    for (tvrq::types::SessionId id = 1; id <= 6; ++id) {
      meetingdoubles::FakeAttendee& a = session->attendee(id);
      a.primary = "P" + std::to_string(id);
      a.room = id <= 3 ? 0 : (id == 6 ? -1 : 2);
    }
    session->attendee(3).secondary = "b\xc3\x89MILIE";
  }
  static value req(const char* text) {
    const std::string s(text);
    return sciter::parse_json_literal(std::u16string(s.begin(), s.end()));
  }
  static value invoke(const value& object, const char* member, std::vector<value> args = {}) {
    return object.get_item(member).call(static_cast<unsigned>(args.size()), args.data());
  }
  static std::string ids(const value& answer) {
    std::string out;
    const value items = answer.get_item("list").get_item("items");
    for (size_t i = 0; items.is_array() && i < items.length(); ++i)
      out += (out.empty() ? "" : ",") + json(items.get_item(i).get_item("id"));
    return out;
  }
};

TEST_F(RoomsUITest, ListObjectPagesRoomsAndAttendees) {
  CRoomsUI rooms;
  EXPECT_EQ("{\"updated\":false,\"all\":false}", json(rooms.UIGetUpdates(req("{}"))));
  rooms.OnSessionSubconferenceRoomsChanged({2, 5}); // applied by the next start
  bool handled = false;
  const value list = callv(rooms, "roomsStartList", {}, &handled);
  EXPECT_TRUE(handled);
  value a = invoke(list, "getUpdates", {req("{\"limit\":40}")});
  EXPECT_EQ("\"room_0\",\"room_2\",\"room_5\"", ids(a));
  EXPECT_EQ("{\"id\":\"room_2\",\"isOpened\":false,\"count\":2,\"room\":true,\"room_number\":2}",
            json(a.get_item("list").get_item("items").get_item(1)));
  EXPECT_EQ("3", json(a.get_item("list").get_item("total"))) << "the walk's rows";
  EXPECT_EQ("{\"updated\":false,\"all\":false}",
            json(invoke(list, "getUpdates", {req("{\"limit\":40}")})));
  EXPECT_EQ("true", json(invoke(list, "toggleRoom", {value(-3)})));
  EXPECT_EQ("false", json(invoke(list, "toggleRoom", {value(10)})));
  EXPECT_EQ("true", json(invoke(list, "openRoom", {value(2)})));
  EXPECT_EQ("true", json(invoke(list, "openRoom", {value(2)})));
  EXPECT_TRUE(rooms.changed());
  a = invoke(list, "getUpdates", {req("{\"limit\":40}")});
  // Room 0 holds 1, 2, 3 and 6 (a negative room counts as 0).
  EXPECT_EQ("\"room_0\",1,2,3,6,\"room_2\",4,5,\"room_5\"", ids(a));
  EXPECT_EQ("9", json(a.get_item("list").get_item("total")));
  // The last page: the offset bound counts the walk's rows (the empty
  // existing room 5 included), so the list scrolls to its end.
  a = invoke(list, "getUpdates", {req("{\"offset\":8,\"limit\":4}")});
  EXPECT_EQ("5", json(a.get_item("list").get_item("offset")));
  EXPECT_EQ("\"room_2\",4,5,\"room_5\"", ids(a));
  // Filters: per character, secondary identifiers too; reactions.
  EXPECT_EQ("true", json(invoke(list, "setNameFilter", {value(u"\u00e9milie")})));
  a = invoke(list, "getUpdates", {req("{\"limit\":40}")});
  EXPECT_EQ("\"room_0\",3,\"room_2\",\"room_5\"", ids(a));
  rooms.onAttendeeCustomNameChanged(1, "x");
  EXPECT_TRUE(rooms.changed());
  EXPECT_EQ("7", json(invoke(list, "setReactionsFilter", {value(7)})));
  // A second start resets the filters under every object handed out.
  const value second = rooms.UIRoomsStartList();
  a = invoke(list, "getUpdates", {req("{\"limit\":40,\"ignoreUpdates\":true}")});
  EXPECT_EQ("\"room_0\",\"room_2\",\"room_5\"", ids(a));
  EXPECT_EQ("true", json(invoke(second, "stop")));
  EXPECT_EQ("{\"updated\":false,\"all\":false}", json(invoke(list, "getUpdates", {req("{}")})));
}

// A guest waiting in the lobby is in no room: not counted in the main room,
// not listed under it, not offered to be moved into a room; once let in,
// the next poll counts them.
TEST_F(RoomsUITest, AGuestInTheLobbyIsInNoRoomUntilLetIn) {
  session->attendee(7).primary = "Lobby Guest";
  session->attendee(7).lobby = true;
  CRoomsUI rooms;
  const value list = rooms.UIRoomsStartList();
  EXPECT_EQ("true", json(invoke(list, "openRoom", {value(0)})));
  value a = invoke(list, "getUpdates", {req("{\"limit\":40}")});
  EXPECT_EQ("\"room_0\",1,2,3,6", ids(a));
  EXPECT_EQ("4", json(a.get_item("list").get_item("items").get_item(0).get_item("count")));
  const value popup = invoke(list, "attendeesPopupStartList", {value(2)});
  EXPECT_EQ("true", json(invoke(popup, "setInRoom", {value(false)})));
  EXPECT_EQ("1,2,3,6", ids(invoke(popup, "getUpdates", {req("{}")})));

  session->attendee(7).lobby = false;
  rooms.onAttendeeLobbyAdmit(7);
  EXPECT_TRUE(rooms.changed());
  a = invoke(list, "getUpdates", {req("{\"limit\":40}")});
  EXPECT_EQ("\"room_0\",1,2,3,6,7", ids(a));
  EXPECT_EQ("5", json(a.get_item("list").get_item("items").get_item(0).get_item("count")));
  rooms.onAttendeeLobbyReject(8);
  EXPECT_TRUE(rooms.changed());
}

TEST_F(RoomsUITest, PopupObjectsDriveTheCurrentPopupAndObjectsOutliveTheHandler) {
  value list, popup1;
  {
    CRoomsUI rooms;
    list = rooms.UIRoomsStartList();
    popup1 = invoke(list, "attendeesPopupStartList", {value(2)});
    EXPECT_EQ("4,5", ids(invoke(popup1, "getUpdates", {req("{}")})));
    const value popup2 = invoke(list, "attendeesPopupStartList", {value(0)});
    EXPECT_EQ(0, rooms.popup()->room());
    // The first object now drives the second popup.
    EXPECT_EQ("1,2,3", ids(invoke(popup1, "getUpdates", {req("{}")})));
    EXPECT_EQ("true", json(invoke(popup1, "setInRoom", {value(false)})));
    EXPECT_EQ("4,5,6", ids(invoke(popup2, "getUpdates", {req("{}")})));
    EXPECT_EQ("true", json(invoke(popup2, "stop")));
    EXPECT_EQ(nullptr, rooms.popup());
    EXPECT_TRUE(invoke(popup1, "getUpdates", {req("{}")}).is_undefined());
    EXPECT_EQ("false", json(invoke(popup1, "setNameFilter", {value(u"x")})));
    EXPECT_EQ("false", json(invoke(popup1, "setInRoom", {value(true)})));
    EXPECT_EQ("true", json(invoke(popup1, "stop")));
  }
  // The meeting window (and its handler) went: the objects answer undefined.
  for (const char* m : {"getUpdates", "stop", "toggleRoom", "attendeesPopupStartList"})
    EXPECT_TRUE(invoke(list, m, {value(1)}).is_undefined()) << m;
  EXPECT_TRUE(invoke(popup1, "stop").is_undefined());
}

} // namespace roomsuitest
