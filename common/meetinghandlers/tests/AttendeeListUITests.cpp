// The attendee list's native model over the real active-speaker seats and
// the fake session: polls before and after the session starts, pages of the
// speaker order with dial-outs, the filters (name per character, reaction,
// room, waiting list), the lobby layout, row ids, the dial-out calls'
// argument reading, re-joins, and a poll that is not updated building no
// rows.

#include "HandlerFixture.h"

#include "UI/handlers/AttendeeListUI.h"

#include "proxies/ActiveSpeakerManager2.h"

#include <algorithm>

namespace attlisttest {

using namespace handlertest;

class AttendeeListUITest : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    session->clientId = 1;
    session->useRealSeats();
    list.reset(new CAttendeeListUI(&host));
  }
  void TearDown() override {
    list.reset();
    HandlerTest::TearDown();
  }
  // Attendee id joins with that primary identifier.
  meetingdoubles::FakeAttendee& join(tvrq::types::SessionId id, const std::string& primary) {
    meetingdoubles::FakeAttendee& a = session->attendee(id);
    a.primary = primary;
    a.name = primary;
    list->onAttendeeJoined(id);
    return a;
  }
  value poll(const char* request) {
    return call(*list, "attlistGetUpdatesPresence", {json(request)});
  }
  static value json(const char* text) {
    const std::string s(text);
    return sciter::parse_json_literal(std::u16string(s.begin(), s.end()));
  }
  // The ids of the page's rows, in row order, or sorted (the seats' own
  // order is theirs to decide, not this handler's).
  static std::string ids(const value& answer, bool sorted = false) {
    std::vector<std::string> v;
    const value items = answer.get_item("list").get_item("items");
    for (size_t i = 0; items.is_array() && i < items.length(); ++i)
      v.push_back(HandlerTest::json(items.get_item(i).get_item("id")));
    if (sorted) std::sort(v.begin(), v.end());
    std::string out;
    for (const std::string& s : v)
      out += (out.empty() ? "" : ",") + s;
    return out;
  }
  static std::string sortedIds(const value& answer) { return ids(answer, true); }

  std::unique_ptr<CAttendeeListUI> list;
};

TEST_F(AttendeeListUITest, BeforeTheSessionStartsNothingIsUpdated) {
  join(1, "Me");
  for (const char* r : {"{}", "{\"ignoreUpdates\":true,\"showAll\":true}"})
    EXPECT_EQ(std::string("{\"updated\":false,\"all\":") +
                  (std::string(r).size() > 2 ? "true}" : "false}"),
              HandlerTest::json(poll(r)));
  EXPECT_EQ(0u, list->buildCount());
}

TEST_F(AttendeeListUITest, PagesTheSpeakerOrderAndANotUpdatedPollBuildsNothing) {
  list->OnSessionStarted();
  for (tvrq::types::SessionId id = 1; id <= 30; ++id)
    join(id,
         "Attendee " + std::string(1, static_cast<char>('A' + (id - 1) % 26)) + std::to_string(id));
  // A second join of a known id is listed once.
  list->onAttendeeJoined(5);
  const value first = poll("{\"showAll\":true,\"offset\":25,\"limit\":12}");
  EXPECT_EQ("true", HandlerTest::json(first.get_item("updated")));
  EXPECT_EQ("30", HandlerTest::json(first.get_item("total")));
  EXPECT_EQ("18", HandlerTest::json(first.get_item("list").get_item("offset")));
  EXPECT_EQ("30", HandlerTest::json(first.get_item("list").get_item("total")));
  EXPECT_EQ(12u, first.get_item("list").get_item("items").length());
  EXPECT_EQ(30u, list->rows().size());
  const unsigned long builds = list->buildCount();
  // The same request again: not updated, nothing built.
  EXPECT_EQ("{\"updated\":false,\"all\":true}",
            HandlerTest::json(poll("{\"showAll\":true,\"offset\":25,\"limit\":12}")));
  EXPECT_EQ(builds, list->buildCount());
  EXPECT_EQ("30", HandlerTest::json(call(*list, "attlistGetTotal", {})));
  // A rename marks the list: the rows follow at the next poll.
  list->onAttendeeCustomNameChanged(3, "x");
  EXPECT_TRUE(list->changed());
}

TEST_F(AttendeeListUITest, FiltersByNameReactionRoomAndWaitingList) {
  list->OnSessionStarted();
  join(1, "Me");
  join(2, "Front Desk");
  join(3, "Bob").secondary = "DESKTOP-7";
  join(4, "\xc3\x89MILIE");
  join(5, "Carl").lobby = true;
  session->attendee(6).primary = "Dana";
  session->attendee(6).room = 2;
  list->onAttendeeJoined(6);
  const char* all = "{\"showAll\":true,\"limit\":40,\"ignoreUpdates\":true}";
  call(*list, "attlistSetFilter", {text("desk")});
  EXPECT_EQ("2,3", sortedIds(poll(all)));
  call(*list, "attlistSetFilter", {text("\xc3\xa9milie")});
  EXPECT_EQ("4", sortedIds(poll(all)));
  call(*list, "attlistSetFilter", {text("")});
  EXPECT_EQ("1,2,3,4,5,6", sortedIds(poll(all)));
  // The waiting-list filter hides the lobby but for the local attendee.
  session->attendee(1).lobby = true;
  EXPECT_EQ(
      "1,2,3,4,6",
      sortedIds(poll(
          "{\"showAll\":true,\"limit\":40,\"ignoreUpdates\":true,\"waitingListFilter\":true}")));
  session->attendee(1).lobby = false;
  // In room 2 a participant sees its room only; a host sees every room.
  list->OnSessionSubconferenceEnter(2);
  EXPECT_EQ("6", sortedIds(poll(all)));
  list->OnSessionRoleChanged(static_cast<tvrq::types::CallRole>(1));
  EXPECT_EQ("1,2,3,4,5,6", sortedIds(poll(all)));
  list->OnSessionSubconferenceLeave();
  // A reaction change marks nothing while no reaction filter is set.
  poll(all);
  list->onAttendeeReactionChanged(2, 3);
  EXPECT_FALSE(list->changed());
  call(*list, "attlistSetReactionFilter", {value(3)});
  session->attendee(2).reaction = 3;
  EXPECT_EQ("2", sortedIds(poll(all)));
  list->onAttendeeReactionChanged(2, 0);
  EXPECT_TRUE(list->changed());
}

TEST_F(AttendeeListUITest, LobbyLayoutWithClosedSectionsAndDialOuts) {
  list->OnSessionStarted();
  join(1, "Me");
  join(2, "Wait").lobby = true;
  join(3, "In");
  EXPECT_TRUE(list->dialOuts()->PSTNDialout("5550100", "", "", "1"));
  list->dialOuts()->OnDialoutStarted(9);
  const char* lobby = "{\"showAll\":true,\"limit\":40,\"lobbyFilter\":true,\"ignoreUpdates\":true}";
  value a = poll(lobby);
  const std::string rows = ids(a);
  EXPECT_TRUE(
      rows == "\"lobby_header.waiting_list\",2,\"lobby_header.in_meeting_list\",1,3,\"pstn_9\"" ||
      rows == "\"lobby_header.waiting_list\",2,\"lobby_header.in_meeting_list\",3,1,\"pstn_9\"")
      << rows;
  EXPECT_EQ("{\"id\":2,\"volume\":-1,\"in_lobby\":true}",
            HandlerTest::json(a.get_item("list").get_item("items").get_item(1)));
  EXPECT_EQ("4", HandlerTest::json(a.get_item("total")));
  call(*list, "attlistToggleLobbyHeader", {text("lobby_header.waiting_list")});
  call(*list, "attlistToggleLobbyHeader", {text("anything")});
  a = poll(lobby);
  EXPECT_EQ("\"lobby_header.waiting_list\",\"lobby_header.in_meeting_list\",\"pstn_9\"", ids(a));
  EXPECT_EQ(
      "{\"isOpened\":false,\"count\":1,\"lobby_header\":true,\"id\":\"lobby_header.waiting_list\"}",
      HandlerTest::json(a.get_item("list").get_item("items").get_item(0)));
  EXPECT_EQ("true", HandlerTest::json(call(*list, "attlistGetIdAt", {value(0)})));
  EXPECT_EQ("\"pstn_9\"", HandlerTest::json(call(*list, "attlistGetIdAt", {value(2)})));
  EXPECT_TRUE(call(*list, "attlistGetIdAt", {text("x")}).is_undefined());
  EXPECT_TRUE(call(*list, "attlistGetIdAt", {value(3)}).is_undefined());
  // Active speakers: no headers, no dial-outs.
  const value s = poll("{\"showAll\":false,\"offset\":5,\"ignoreUpdates\":true}");
  EXPECT_EQ(std::string::npos, ids(s).find("lobby")) << ids(s);
  EXPECT_EQ(std::string::npos, ids(s).find("pstn")) << ids(s);
  EXPECT_EQ("0", HandlerTest::json(s.get_item("list").get_item("offset")));
}

TEST_F(AttendeeListUITest, DialOutCallsReadTheirArguments) {
  EXPECT_EQ("0", HandlerTest::json(call(*list, "attlistDialOut", {json("[\"5\"]"), value()})));
  list->OnSessionStarted();
  EXPECT_EQ("false", HandlerTest::json(call(*list, "attlistDropDialOut", {text("12a")})));
  EXPECT_EQ("0", HandlerTest::json(call(*list, "attlistDropDialOut", {text("-1")})));
  EXPECT_EQ("false", HandlerTest::json(call(*list, "attlistDropPSTNDialOut", {text(" 7")})));
  EXPECT_EQ("0", HandlerTest::json(call(*list, "attlistDropPSTNDialOut", {text("7")})));
  call(*list, "attlistPSTNDialOut", {text("555"), text("d"), text("a"), text("")});
  EXPECT_EQ(1u, session->calls.size());
  list->dialOuts()->OnDialoutStarted(7);
  EXPECT_EQ("1", HandlerTest::json(call(*list, "attlistDropPSTNDialOut", {text("7")})));
  // The drop marked the manager: its update reports that once.
  EXPECT_EQ("true", HandlerTest::json(call(*list, "attlistUpdateDialOuts", {})));
  EXPECT_EQ("false", HandlerTest::json(call(*list, "attlistUpdateDialOuts", {})));
  // A reset drops the manager: dial-out calls answer 0 again.
  list->OnSessionEnded();
  EXPECT_EQ(nullptr, list->dialOuts());
  EXPECT_EQ("0", HandlerTest::json(call(*list, "attlistDropPSTNDialOut", {text("7")})));
}

TEST_F(AttendeeListUITest, LevelsGiveVolumesByState) {
  list->OnSessionStarted();
  // (state, level, volume)
  const int table[][3] = {{0, 15, -1}, {1, 0, 0}, {2, 1, 1},  {2, 3, 1},  {1, 4, 2},
                          {2, 7, 2},   {2, 8, 3}, {2, 11, 3}, {2, 12, 4}, {2, 15, 4}};
  std::string ask = "[", want = "[";
  for (int i = 0; i < 10; ++i) {
    meetingdoubles::FakeAttendee& a = join(static_cast<tvrq::types::SessionId>(i + 1), "A");
    a.speakerState = static_cast<unsigned>(table[i][0]);
    a.level = static_cast<unsigned>(table[i][1]);
    ask += (i ? "," : "") + std::to_string(i + 1);
    want += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i + 1) +
            ",\"volume\":" + std::to_string(table[i][2]) + "}";
  }
  ask += ",99]";
  want += "]";
  EXPECT_EQ(want, HandlerTest::json(call(*list, "qalistGetLevels", {json(ask.c_str())})));
  EXPECT_TRUE(call(*list, "qalistGetLevels", {json("[98,99]")}).is_undefined());
}

} // namespace attlisttest
