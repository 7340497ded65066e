// The facade's analytics against the scripted collectors: the provider map
// the start-up configures, events sent at once and events queued, which the
// core's stop sends before it releases the SDK.

#include "TestCore.h"

#include "Analytics.h"
#include "RestSupport.h"
#include "support/OwnProcess.h"

using namespace coretest;

namespace {

class SdkAPIAnalyticsTest : public CoreTest {
protected:
  // The collectors' requests so far (the peer forgets what it returned).
  std::vector<RestTest::Recorded> collected(const std::string& name) {
    for (const RestTest::Recorded& r : peer().records())
      seen.push_back(r);
    std::vector<RestTest::Recorded> out;
    for (const RestTest::Recorded& r : seen)
      if (r.target.rfind("/collector/" + name + "/", 0) == 0) out.push_back(r);
    return out;
  }
  static RestTest::RestPeer& peer() { return RestTest::RestPeer::shared(); }
  std::string collector(const std::string& name) {
    return "http://127.0.0.1:" + std::to_string(peer().port()) + "/collector/" + name;
  }
  static tvrq::Analytics::Event event(const std::string& category) {
    tvrq::Analytics::Event e;
    e.attributes["category"] = category;
    return e;
  }
  std::vector<RestTest::Recorded> seen;
};

TEST_F(SdkAPIAnalyticsTest, EventsReachBothCollectorsAndTheStopFlushesTheQueue) {
  if (!testsupport::runsInOwnProcess()) return;
  ASSERT_TRUE(peer().command(R"({"cmd":"reset"})"));
  SdkAPI::instance()->setAnalyticsSettings({collector("qzv"), collector("ga"), "UA-T"});
  core()->start(kvx::ApplicationConfigParams());
  tvrq::Analytics::Dispatcher& d = SdkAPI::instance()->dispatcher();
  ASSERT_TRUE(d.provider(tvrq::Analytics::Qzv) != nullptr);
  ASSERT_TRUE(d.provider(tvrq::Analytics::Ga) != nullptr);
  d.send(tvrq::Analytics::AllProviders, event("sent"), tvrq::Analytics::Callbacks());
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return collected("qzv").size() == 1 && collected("ga").size() == 1; }));
  EXPECT_NE(std::string::npos, collected("qzv")[0].body.find("sent"));
  // Queued events wait for the 30-second timer; the stop sends them.
  d.post(tvrq::Analytics::Qzv, event("queued"), tvrq::Analytics::Callbacks());
  d.post(tvrq::Analytics::Ga, event("queued"), tvrq::Analytics::Callbacks());
  EXPECT_EQ(2u, d.queued());
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return collected("qzv").size() == 2 && collected("ga").size() == 2; }));
  EXPECT_NE(std::string::npos, collected("qzv")[1].body.find("queued"));
  EXPECT_NE(std::string::npos, collected("ga")[1].body.find("queued"));
}

TEST_F(SdkAPIAnalyticsTest, AnEmptyEventCollectorLeavesBothProvidersOut) {
  if (!testsupport::runsInOwnProcess()) return;
  SdkAPI::instance()->setAnalyticsSettings({"", collector("ga"), "UA-T"});
  core()->start(kvx::ApplicationConfigParams());
  // The dispatcher stops at the first provider that refuses.
  EXPECT_TRUE(SdkAPI::instance()->dispatcher().provider(tvrq::Analytics::Qzv) == nullptr);
  EXPECT_TRUE(SdkAPI::instance()->dispatcher().provider(tvrq::Analytics::Ga) == nullptr);
}

} // namespace
