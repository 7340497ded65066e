// The text forms of the conference timer actions, each read through the base
// the timers controller keeps them by.

#include "TimerAction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace tvrq;

struct FormCase {
  const char* name;
  std::shared_ptr<TimerAction> action;
  const char* text;
};

class TimerActionForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(TimerActionForms, ToString) {
  EXPECT_EQ(GetParam().text, GetParam().action->to_string());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimerActionForms,
    ::testing::Values(
        FormCase{"DelayAlone", std::make_shared<TimerAction>(15), "15"},
        FormCase{"CallDrop", std::make_shared<DropCallTimerAction>(60, 1234), "60 DROP 1234"},
        FormCase{"CallDropLargestId", std::make_shared<DropCallTimerAction>(1, 4294967295u),
                 "1 DROP 4294967295"},
        FormCase{"ConferenceDropNoDelay", std::make_shared<DropConferenceTimerAction>(0),
                 "0 CONF-DROP"},
        FormCase{"ConferenceDropLargestDelay",
                 std::make_shared<DropConferenceTimerAction>(4294967295u), "4294967295 CONF-DROP"},
        FormCase{"RoomStop", std::make_shared<SubconfStopTimerAction>(300, 2),
                 "300 SUBCONF-STOP 2"},
        FormCase{"RoomClose", std::make_shared<SubconfCloseTimerAction>(300, 2),
                 "300 SUBCONF-ROOM-CLOSE 2"},
        FormCase{"RoomStopMainConference", std::make_shared<SubconfStopTimerAction>(5, -1),
                 "5 SUBCONF-STOP -1"},
        FormCase{"RoomCloseNegativeRoom",
                 std::make_shared<SubconfCloseTimerAction>(5, -2147483647 - 1),
                 "5 SUBCONF-ROOM-CLOSE -2147483648"},
        FormCase{"DelayAloneLargest", std::make_shared<TimerAction>(4294967295u), "4294967295"}),
    [](const ::testing::TestParamInfo<FormCase>& i) { return i.param.name; });

TEST(TimerAction, CloseIsAStopOfTheSameRoom) {
  const SubconfCloseTimerAction close(300, 7);
  const SubconfStopTimerAction& asStop = close;
  EXPECT_EQ(7, asStop.room());
  EXPECT_EQ(300u, asStop.seconds());
  EXPECT_EQ("300 SUBCONF-ROOM-CLOSE 7", asStop.to_string());
}

TEST(TimerAction, OwnedByTheBaseDestroysWhole) {
  // The actions also go through unique ownership by the base without losing
  // their own parts (ASan would report a mismatched delete otherwise).
  std::unique_ptr<TimerAction> a(new DropCallTimerAction(60, 1234));
  EXPECT_EQ("60 DROP 1234", a->to_string());
  a.reset(new SubconfCloseTimerAction(1, 2));
  EXPECT_EQ("1 SUBCONF-ROOM-CLOSE 2", a->to_string());
}

} // namespace
