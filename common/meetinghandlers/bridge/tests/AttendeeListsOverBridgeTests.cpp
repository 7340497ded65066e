// The meeting window's long lists over a real session: the attendee list,
// the breakout rooms and the rooms' attendee popup fed by the scripted RT
// bridge (2,000 attendees joining in batches, leaving, renamed, moved into
// rooms, a phone dial-out), through the meeting client's attendee registry
// and active-speaker seats and the application's event wiring.

#include "HandlersOverBridge.h"
#include "UI/handlers/AttendeeListUI.h"
#include "UI/handlers/AttendeeUI.h"
#include "UI/handlers/RoomsUI.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace overbridgetest {

namespace {

value jsonValue(const std::string& s) {
  return sciter::parse_json_literal(std::u16string(s.begin(), s.end()));
}

std::string show(const value& v) {
  return meetingdoubles::json(v);
}

// The row ids of an answer's page, in row order.
std::vector<std::string> pageIds(const value& answer) {
  std::vector<std::string> out;
  const value items = answer.get_item("list").get_item("items");
  for (size_t i = 0; items.is_array() && i < items.length(); ++i)
    out.push_back(show(items.get_item(i).get_item("id")));
  return out;
}

int intOf(const value& v) {
  return v.is_int() ? v.get(0) : -1;
}

// The people the bridge makes ("Guest 0000".."Guest 1999").
const unsigned kPeople = 2000;

} // namespace

class AttendeeListsOverBridge : public HandlersOverBridge {
protected:
  void SetUp() override {
    HandlersOverBridge::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Made before the session starts, as the meeting window makes them.
    list.reset(new CAttendeeListUI(&host));
    rooms.reset(new CRoomsUI());
    attendees.reset(new CAttendeeUI(&host));
  }
  void TearDown() override {
    attendees.reset();
    rooms.reset();
    list.reset();
    HandlersOverBridge::TearDown();
  }
  void join() { joinMeeting(R"({"version":"4.0.188","ownId":2000,"attendees":2000,"batch":100})"); }
  // Runs the main loop, asking `ask` each round, until `done` holds for
  // its answer (at most 30 s); the last answer.
  value pollUntil(const std::function<value()>& ask,
                  const std::function<bool(const value&)>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    value a;
    for (;;) {
      drain();
      a = ask();
      if (done(a) || std::chrono::steady_clock::now() >= until) return a;
      std::this_thread::sleep_for(10ms);
    }
  }
  value poll(const std::string& request) {
    return call(*list, "attlistGetUpdatesPresence", {jsonValue(request)});
  }
  // The registry's entries as the list must show them, by id, with their
  // primary identifiers: one entry a person, a bundle (legs sharing an
  // audio key) under its main session, a phone leg of no one else's bundle
  // under its own.
  std::map<std::string, std::string> registry() {
    std::map<std::string, std::string> out;
    tvrq::types::AttendeeQueryParams params;
    session->attendees()->queryAttendees(params, [&out](tvrq::MeetingAttendeeReadonly* a) {
      if (a) out[std::to_string(a->getId())] = a->getPrimaryIdentifier();
      return true;
    });
    return out;
  }
  // Every row id of the list, over its pages.
  std::set<std::string> listed() {
    const value a = poll("{\"showAll\":true,\"ignoreUpdates\":true,\"offset\":0,\"limit\":40}");
    return allPages(static_cast<unsigned>(std::max(0, intOf(a.get_item("total")))));
  }
  static std::set<std::string> idsOf(const std::map<std::string, std::string>& m) {
    std::set<std::string> out;
    for (const auto& e : m)
      out.insert(e.first);
    return out;
  }
  // Runs the main loop until the list's pages hold exactly the registry's
  // entries (at most 30 s); the registry then.
  std::map<std::string, std::string> settle(const char* what) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::map<std::string, std::string> reg;
    std::set<std::string> pages;
    for (;;) {
      drain();
      reg = registry();
      const value a = poll("{\"showAll\":true,\"ignoreUpdates\":true,\"offset\":0,\"limit\":40}");
      const int total = intOf(a.get_item("total"));
      if (total == static_cast<int>(reg.size())) {
        pages = allPages(static_cast<unsigned>(total));
        if (pages == idsOf(reg)) return reg;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(10ms);
    }
    const value a = poll("{\"showAll\":true,\"ignoreUpdates\":true,\"offset\":0,\"limit\":40}");
    pages = allPages(static_cast<unsigned>(std::max(0, intOf(a.get_item("total")))));
    std::string missing, extra;
    for (const auto& e : reg)
      if (!pages.count(e.first)) missing += e.first + " ";
    for (const std::string& id : pages)
      if (!reg.count(id)) extra += id + " ";
    ADD_FAILURE() << what
                  << ": the list's pages are not the registry's entries; missing: " << missing
                  << "; not in the registry: " << extra;
    return reg;
  }
  value firstPage() { return poll("{\"showAll\":true,\"offset\":0,\"limit\":40}"); }
  // Every row id over the pages of 40, placed where each answer says its
  // page starts (the last page is moved back to end at the last row): a
  // row holds one id whichever page shows it, and no id comes twice.
  std::set<std::string> allPages(unsigned total) {
    std::vector<std::string> rows(total);
    for (unsigned offset = 0; offset < total; offset += 40) {
      const value page =
          poll("{\"showAll\":true,\"ignoreUpdates\":true,\"offset\":" + std::to_string(offset) +
               ",\"limit\":40}");
      const int first = intOf(page.get_item("list").get_item("offset"));
      const std::vector<std::string> ids = pageIds(page);
      for (size_t k = 0; k < ids.size(); ++k) {
        const size_t at = static_cast<size_t>(first) + k;
        if (first < 0 || at >= rows.size()) {
          ADD_FAILURE() << "row " << first << "+" << k << " beyond " << total;
          continue;
        }
        if (!rows[at].empty()) EXPECT_EQ(rows[at], ids[k]) << "row " << at;
        rows[at] = ids[k];
      }
    }
    const std::set<std::string> seen(rows.begin(), rows.end());
    EXPECT_EQ(rows.size(), seen.size()) << "an id twice, or a row no page showed";
    return seen;
  }

  std::unique_ptr<CAttendeeListUI> list;
  std::unique_ptr<CRoomsUI> rooms;
  std::unique_ptr<CAttendeeUI> attendees;
};

TEST_F(AttendeeListsOverBridge,
       ListPagesTwoThousandBridgeAttendeesThroughJoinsLeavesRenamesAndDialOuts) {
  join();
  if (HasFatalFailure()) return;
  // Everyone the bridge announced, the own session included, once an
  // entry: the pages hold exactly the registry's entries, each once.
  std::map<std::string, std::string> reg = settle("joined");
  const unsigned entries = static_cast<unsigned>(reg.size());
  EXPECT_EQ(kPeople / 2 + 1, entries) << "a person a pair of the bridge's guests, and the own";
  EXPECT_EQ(1u, reg.count("2000"));
  EXPECT_EQ(static_cast<int>(entries), intOf(call(*list, "attlistGetTotal", {})));

  // Scrolled past the end, the page is the last 40 rows.
  value a = poll("{\"showAll\":true,\"ignoreUpdates\":true,\"offset\":5000,\"limit\":40}");
  EXPECT_EQ(static_cast<int>(entries - 40), intOf(a.get_item("list").get_item("offset")));
  const std::vector<std::string> last = pageIds(a);
  ASSERT_EQ(40u, last.size()) << show(a);
  EXPECT_EQ(show(call(*list, "attlistGetIdAt", {value(static_cast<int>(entries - 1))})),
            last.back());

  // Nothing new from the bridge: the same request is not updated and
  // builds nothing.
  firstPage();
  const unsigned long builds = list->buildCount();
  a = firstPage();
  EXPECT_EQ("false", show(a.get_item("updated"))) << show(a);
  EXPECT_EQ(builds, list->buildCount());

  // The last guest the registry lists, found by its name in capitals.
  std::string target, name;
  for (const auto& e : reg)
    if (e.second.rfind("Guest ", 0) == 0) target = e.first, name = e.second;
  ASSERT_FALSE(target.empty());
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  call(*list, "attlistSetFilter", {text(upper.c_str())});
  EXPECT_EQ(std::vector<std::string>{target}, pageIds(firstPage()));
  call(*list, "attlistSetFilter", {text("")});

  // Ten people leave, both legs of each (the bridge pairs guests 2k and
  // 2k + 1 under one audio key): gone from the list, which is the registry
  // again.
  std::vector<std::string> gone;
  for (const auto& e : reg)
    if (e.first != "2000" && gone.size() < 10) gone.push_back(e.first);
  std::string ids;
  for (const std::string& g : gone) {
    const int first = 10000 + (std::stoi(g) - 10000) / 2 * 2;
    ids += (ids.empty() ? "" : ",") + std::to_string(first) + "," + std::to_string(first + 1);
  }
  sbc.command("rt-drop {\"ids\":[" + ids + "]}");
  const auto leftAll = [&] {
    const std::map<std::string, std::string> now = registry();
    for (const std::string& g : gone)
      if (now.count(g)) return false;
    return true;
  };
  pollUntil([&] { return value(leftAll()); }, [](const value& v) { return v.get(false); });
  reg = settle("after the leaves");
  EXPECT_EQ(entries - gone.size(), reg.size());
  for (const std::string& g : gone)
    EXPECT_EQ(-1, intOf(call(*list, "attlistGetAttendeeIndex", {value(std::stoi(g))}))) << g;

  // A rename marks the list: the next poll is updated and the filter,
  // folded per character, finds the new name.
  const std::string renamed =
      reg.rbegin()->first == "2000" ? reg.begin()->first : reg.rbegin()->first;
  firstPage();
  sbc.command("rt-rename {\"id\":" + renamed + ",\"name\":\"\xc3\x89milie Zola\"}");
  a = pollUntil([&] { return firstPage(); },
                [](const value& v) { return show(v.get_item("updated")) == "true"; });
  EXPECT_EQ("true", show(a.get_item("updated"))) << show(a);
  call(*list, "attlistSetFilter", {text("\xc3\xa9MILIE")});
  EXPECT_EQ(std::vector<std::string>{renamed}, pageIds(firstPage()));
  call(*list, "attlistSetFilter", {text("")});

  // A phone dial-out: the command reaches the bridge, the scripts hear of
  // the record at once, and the bridge's reports (ringing, answered) give
  // its row after the attendees the answered state.
  call(*list, "attlistPSTNDialOut",
       {text("+15557777"), text("18005550100"), text("123456"), text("")});
  EXPECT_TRUE(bridgeGot("<message>DIALOUT ")) << sbc.output();
  EXPECT_TRUE(waitEvent("sync dialout.joined {\"id\":\"pstn_30000\"")) << eventsText();
  call(*list, "attlistSetFilter", {text("+15557777")});
  const std::string answered = "{\"id\":\"pstn_30000\",\"dialout_state\":2}";
  a = pollUntil(
      [&] { return poll("{\"showAll\":true,\"ignoreUpdates\":true,\"offset\":0,\"limit\":40}"); },
      [&](const value& v) {
        return show(v.get_item("list").get_item("items")) == "[" + answered + "]";
      });
  EXPECT_EQ("[" + answered + "]", show(a.get_item("list").get_item("items")));
  call(*list, "attlistSetFilter", {text("")});
  a = poll("{\"showAll\":true,\"ignoreUpdates\":true,\"offset\":5000,\"limit\":40}");
  EXPECT_EQ("\"pstn_30000\"", pageIds(a).back()) << show(a);
  EXPECT_EQ(static_cast<int>(reg.size() + 1), intOf(a.get_item("total")));
  // Dropped from the list, the call is ended on the bridge.
  call(*list, "attlistDropPSTNDialOut", {text("30000")});
  EXPECT_TRUE(bridgeGot("<message>DIALOUT-DROP ")) << sbc.output();

  leaveMeeting();
}

// Phone attendees: a phone leg (a foreign session with an audio key) is
// listed as the person it is unless it joined another's bundle, where its
// computer session stands for both; it comes back when that one leaves.
TEST_F(AttendeeListsOverBridge, APhoneLegIsListedUnlessItsComputerAttendeeIs) {
  joinMeeting(R"({"version":"4.0.188","ownId":2000,"attendees":[]})");
  if (HasFatalFailure()) return;
  const auto person = [](int id, const char* origin, int key) {
    return "rt-person {\"id\":" + std::to_string(id) + ",\"name\":\"P" + std::to_string(id) +
           "\",\"phone\":\"+1555000" + std::to_string(id) +
           "\",\"called\":\"18005550100\",\"role\":\"Speaker\",\"origin\":\"" + origin +
           "\",\"media\":\"audio\",\"audioKey\":" + std::to_string(key) + "}";
  };
  struct Step {
    const char* what;
    std::string command;
    std::set<std::string> rows;
  };
  const std::vector<Step> steps = {
      {"a phone caller alone", person(3001, "Foreign", 41), {"2000", "3001"}},
      {"a computer attendee", person(3002, "Private", 42), {"2000", "3001", "3002"}},
      {"its phone leg: bundled with it", person(3003, "Foreign", 42), {"2000", "3001", "3002"}},
      {"a phone leg before its computer",
       person(3004, "Foreign", 43),
       {"2000", "3001", "3002", "3004"}},
      {"its computer attendee comes",
       person(3005, "Private", 43),
       {"2000", "3001", "3002", "3005"}},
      {"two phone legs of one key",
       person(3006, "Foreign", 44),
       {"2000", "3001", "3002", "3005", "3006"}},
      {"the second one: one row",
       person(3007, "Foreign", 44),
       {"2000", "3001", "3002", "3005", "3006"}},
      {"the computer attendee leaves",
       "rt-drop {\"ids\":[3002]}",
       {"2000", "3001", "3003", "3005", "3006"}},
      {"the lone caller hangs up", "rt-drop {\"ids\":[3001]}", {"2000", "3003", "3005", "3006"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    sbc.command(step.command);
    std::set<std::string> rows;
    pollUntil([&] { return value(static_cast<int>((rows = listed()) == step.rows)); },
              [](const value& v) { return v.get(0) == 1; });
    EXPECT_EQ(step.rows, rows);
    EXPECT_EQ(step.rows, idsOf(registry())) << "one row a person of the registry";
    EXPECT_EQ(static_cast<int>(step.rows.size()), intOf(call(*list, "attlistGetTotal", {})));
  }
  leaveMeeting();
}

TEST_F(AttendeeListsOverBridge, RoomsAndPopupFollowAttendeesMovedIntoRoomsOverTheBridge) {
  join();
  if (HasFatalFailure()) return;
  const std::map<std::string, std::string> reg = settle("joined");
  std::vector<int> guests; // the registry's entries but the own session
  for (const auto& e : reg)
    if (e.first != "2000") guests.push_back(std::stoi(e.first));
  ASSERT_LT(20u, guests.size());
  // The bridge opens rooms 1 to 3; the host moves ten attendees into room
  // 1 and five into room 2 through the attendee handler.
  sbc.command("rt-rooms [1,2,3]");
  for (unsigned i = 0; i < 15; ++i)
    call(*attendees, "enterSubconferenceAttendee", {value(guests[i]), value(i < 10 ? 1 : 2)});
  EXPECT_TRUE(bridgeGot(" " + std::to_string(guests[14]) + " Attach 2</message>")) << sbc.output();

  const value roomsList = call(*rooms, "roomsStartList", {});
  ASSERT_TRUE(roomsList.is_map()) << show(roomsList);
  const auto invoke = [](const value& o, const char* member, const std::string& request) {
    value arg = jsonValue(request);
    return o.get_item(member).call(1, &arg);
  };
  EXPECT_EQ("true", show(invoke(roomsList, "openRoom", "1")));
  // Until the rooms and every move arrived: room 0 closed, room 1 open
  // with its ten attendees in the order they came, rooms 2 and 3 closed.
  std::vector<std::string> want{"\"room_0\"", "\"room_1\""};
  for (unsigned i = 0; i < 10; ++i)
    want.push_back(std::to_string(guests[i]));
  want.push_back("\"room_2\"");
  want.push_back("\"room_3\"");
  value a = pollUntil(
      [&] { return invoke(roomsList, "getUpdates", "{\"limit\":40,\"ignoreUpdates\":true}"); },
      [&](const value& v) { return pageIds(v) == want; });
  EXPECT_EQ(want, pageIds(a)) << show(a);
  EXPECT_EQ(static_cast<int>(want.size()), intOf(a.get_item("list").get_item("total")));
  EXPECT_EQ("{\"id\":\"room_2\",\"isOpened\":false,\"count\":5,\"room\":true,\"room_number\":2}",
            show(a.get_item("list").get_item("items").get_item(12)));

  // The popup of room 1 lists its ten; one more moved in over the bridge
  // marks it and the next poll has eleven. The rooms list hears it too.
  const value popup = invoke(roomsList, "attendeesPopupStartList", "1");
  a = invoke(popup, "getUpdates", "{\"limit\":40,\"ignoreUpdates\":true}");
  EXPECT_EQ(10u, pageIds(a).size()) << show(a);
  invoke(roomsList, "getUpdates", "{\"limit\":40}");
  invoke(popup, "getUpdates", "{\"limit\":40}");
  call(*attendees, "enterSubconferenceAttendee", {value(guests.back()), value(1)});
  a = pollUntil([&] { return invoke(popup, "getUpdates", "{\"limit\":40}"); },
                [](const value& v) { return show(v.get_item("updated")) == "true"; });
  std::vector<std::string> ids = pageIds(a);
  EXPECT_EQ(11u, ids.size()) << show(a);
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), std::to_string(guests.back())));
  a = invoke(roomsList, "getUpdates", "{\"limit\":40}");
  EXPECT_EQ("true", show(a.get_item("updated"))) << show(a);
  EXPECT_EQ(want.size() + 1, pageIds(a).size()) << show(a);

  // Two go back to the main room on the bridge's side: the popup follows.
  sbc.command("rt-move {\"ids\":[" + std::to_string(guests[0]) + "," + std::to_string(guests[1]) +
              "]}");
  a = pollUntil([&] { return invoke(popup, "getUpdates", "{\"limit\":40}"); },
                [](const value& v) { return show(v.get_item("updated")) == "true"; });
  EXPECT_EQ(9u, pageIds(a).size()) << show(a);

  // The window goes: both objects answer undefined and touch nothing.
  rooms.reset();
  EXPECT_TRUE(invoke(roomsList, "getUpdates", "{\"limit\":40}").is_undefined());
  EXPECT_TRUE(invoke(popup, "getUpdates", "{\"limit\":40}").is_undefined());
  leaveMeeting();
}

} // namespace overbridgetest
