// The device-check relay: the "devicesCheck" object (argument count 0
// only) and the engine's measured levels relayed as events, one each.

#include "HandlerFixture.h"

#include "UI/handlers/DevicesCheckUI.h"

namespace devicescheckuitest {

using namespace handlertest;

// Builds one handler per test over the fixture's recording host and checks both directions of the
// relay. One test enters from the script side through on_script_call and reads what arrives in
// session->calls; the other calls the voip callbacks directly and reads host.events. Both compare
// whole lists, so a surplus, missing or reordered entry fails just like a wrong one.
class DevicesCheckRelay : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    ui.reset(new CDevicesCheckUI(&host));
  }
  void TearDown() override {
    // The handler holds a pointer to the fixture's host, so it goes before the base class tears
    // down.
    ui.reset();
    HandlerTest::TearDown();
  }
  std::unique_ptr<CDevicesCheckUI> ui;
};

TEST_F(DevicesCheckRelay, HandsOutTheCheckObjectForNoArgumentOnly) {
  value result;
  ASSERT_TRUE(ui->on_script_call(nullptr, "devicesCheck", 0, nullptr, result));
  EXPECT_TRUE(result.has_keys());
  for (const char* method : {"checkPlayoutDevice", "checkPlayoutDeviceByName", "checkRecordDevice",
                             "checkRecordDeviceByName", "stopDevicesCheck"})
    EXPECT_TRUE(result.get_item(method).is_function()) << method;
  // The object's calls reach the session's audio.
  session->calls.clear();
  value byName = text("Speakers");
  result.get_item("checkPlayoutDeviceByName").call(1, &byName);
  result.get_item("stopDevicesCheck").call();
  EXPECT_EQ((std::vector<std::string>{"voip.checkPlayoutDeviceByName Speakers|",
                                      "voip.stopDevicesCheck"}),
            session->calls);

  value one(1), untouched(5);
  // The 5 is a sentinel: a refused call must return false and leave the result as it was. The two
  // calls below show that a method of the check object is no script call by itself, and that a
  // null name is refused too.
  EXPECT_FALSE(ui->on_script_call(nullptr, "devicesCheck", 1, &one, untouched));
  EXPECT_EQ("5", json(untouched));
  EXPECT_FALSE(ui->on_script_call(nullptr, "checkPlayoutDevice", 0, nullptr, untouched));
  EXPECT_FALSE(ui->on_script_call(nullptr, nullptr, 0, nullptr, untouched));
}

TEST_F(DevicesCheckRelay, EachLevelBecomesOneEvent) {
  ui->OnvoipPlayoutDeviceChecked(2, 37, false);
  ui->OnvoipPlayoutDeviceChecked(2, 12, true);
  ui->OnvoipRecordDeviceChecked(-1, 80);
  EXPECT_EQ((std::vector<std::string>{
                R"(devicesCheck.playout_device_checked {"device":2,"level":37,"completed":false})",
                R"(devicesCheck.playout_device_checked {"device":2,"level":12,"completed":true})",
                R"(devicesCheck.record_device_checked {"device":-1,"level":80})"}),
            host.events);
}

} // namespace devicescheckuitest
