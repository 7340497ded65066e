// The script analytics functions against the scripted collectors: each
// provider name reaches its collector (any other name both), at once or
// queued for the batch that the core's stop sends, with the script's event
// context on every event. Each case in a process of its own: it starts the
// SDK.

#include "TestCore.h"

#include "Analytics.h"
#include "RestSupport.h"
#include "UIValue/TextConvert.h"
#include "script-api-impl/Services.h"
#include "support/OwnProcess.h"

using namespace coretest;
using sciter::value;

namespace {

class SystemServicesAnalytics : public CoreTest {
protected:
  // Every record taken from the peer is kept in seen, including those for the other collector, so
  // that asking for one name does not lose the events of the other. The exact counts in the cases
  // hold only if records() hands out each request once; a request handed out twice would be
  // counted twice.
  std::vector<RestTest::Recorded> collected(const std::string& name) {
    for (const RestTest::Recorded& r : peer().records())
      seen.push_back(r);
    std::vector<RestTest::Recorded> out;
    // rfind with position 0 matches at the start of the target only, and the closing slash keeps a
    // name from matching a longer one that begins with it.
    for (const RestTest::Recorded& r : seen)
      if (r.target.rfind("/collector/" + name + "/", 0) == 0) out.push_back(r);
    return out;
  }
  static RestTest::RestPeer& peer() { return RestTest::RestPeer::shared(); }
  std::string collector(const std::string& name) {
    return "http://127.0.0.1:" + std::to_string(peer().port()) + "/collector/" + name;
  }
  static value attributes(const char16_t* category) {
    value map = value::make_map();
    map.set_item("category", value(category));
    map.set_item("count", value(3));
    return map;
  }
  // The settings have to be in place before the core starts, and the reset comes first so that
  // requests recorded earlier do not enter the counts. A failed ASSERT here ends start() only, not
  // the case that called it.
  void start() {
    ASSERT_TRUE(peer().command(R"({"cmd":"reset"})"));
    SdkAPI::instance()->setAnalyticsSettings({collector("qzv"), collector("ga"), "UA-T"});
    core()->start(kvx::ApplicationConfigParams());
  }
  std::vector<RestTest::Recorded> seen;
};

TEST_F(SystemServicesAnalytics, EachProviderNameReachesItsCollectors) {
  if (!testsupport::runsInOwnProcess()) return;
  start();
  value context = value::make_map();
  context.set_item("app_version", value(u"9.8.7"));
  EXPECT_TRUE(sapi_trackSetEventContext(context).is_undefined());

  // The two counts are running totals over the rows, since seen is never emptied within a case.
  struct Row {
    const char16_t* provider;
    const char16_t* category;
    size_t qzv, ga; // events at each collector afterwards
  };
  // "Qzv" differs from the known name by its capital, so it counts as any other name and goes to
  // both collectors: 2 and 2 become 3 and 3.
  for (const Row& row : {Row{u"qzv", u"first", 1, 0}, Row{u"ga", u"second", 1, 1},
                         Row{u"all", u"third", 2, 2}, Row{u"Qzv", u"fourth", 3, 3}}) {
    EXPECT_TRUE(
        sapi_trackEvent(value(true), value(row.provider), attributes(row.category)).is_undefined());
    // Delivery is asynchronous, so the totals are polled. A row that reached too many collectors
    // overshoots its totals and times out, as the counts cannot fall again.
    ASSERT_TRUE(testsupport::waitFor([&] {
      return collected("qzv").size() == row.qzv && collected("ga").size() == row.ga;
    })) << aux::w2utf(row.provider)
        << " " << collected("qzv").size() << " " << collected("ga").size();
  }
  EXPECT_NE(collected("qzv")[0].body.find("first"), std::string::npos);
  EXPECT_NE(collected("qzv")[0].body.find("9.8.7"), std::string::npos) << collected("qzv")[0].body;
  EXPECT_NE(collected("ga")[0].body.find("second"), std::string::npos);
}

TEST_F(SystemServicesAnalytics, QueuedEventsGoWithTheBatch) {
  if (!testsupport::runsInOwnProcess()) return;
  start();
  // Both false and an undefined first argument queue the event; only the true of the case above
  // sends it at once.
  EXPECT_TRUE(sapi_trackEvent(value(false), value(u"qzv"), attributes(u"queued")).is_undefined());
  EXPECT_TRUE(sapi_trackEvent(value(), value(u"ga"), attributes(u"queued")).is_undefined());
  EXPECT_EQ(SdkAPI::instance()->dispatcher().queued(), 2u);
  EXPECT_TRUE(collected("qzv").empty());
  // The stop is what sends the two queued events; nothing may have reached the first collector
  // before it.
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return collected("qzv").size() == 1 && collected("ga").size() == 1; }));
  EXPECT_NE(collected("qzv")[0].body.find("queued"), std::string::npos);
}

} // namespace
