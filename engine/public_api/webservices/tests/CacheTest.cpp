#include "Cache.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using tvrq::web::AccessTokenCache;
using tvrq::web::Cache;
using tvrq::web::CacheGuard;
using Map = std::map<std::string, std::string>;

TEST(Cache, GetSetResetRules) {
  Cache c;
  EXPECT_EQ(c.get("never"), "");
  EXPECT_TRUE(c.get().empty());
  c.set({{"a", "1"}, {"b", "2"}});
  c.set({{"a", "1"}});
  EXPECT_EQ(c.get(), (Map{{"a", "1"}, {"b", "2"}}));
  c.set({{"a", "3"}, {"x", "app value"}});
  EXPECT_EQ(c.get(), (Map{{"a", "3"}, {"b", "2"}, {"x", "app value"}}));
  c.reset();
  EXPECT_TRUE(c.get().empty());
}

struct LoadCase {
  const char* name;
  Map cache;
  bool useCache;
  std::string givenAccess;
  std::string givenRefresh;
  std::string access;
  std::string refresh;
};

class Load : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Load, TakesCachedTokensOnlyWhenAllowedAndMissing) {
  const LoadCase& lc = GetParam();
  Cache c;
  c.set(lc.cache);
  AccessTokenCache p;
  p.use_cache = lc.useCache;
  p.access_token = lc.givenAccess;
  p.refresh_token = lc.givenRefresh;
  p.deserialize(c);
  EXPECT_EQ(p.access_token, lc.access);
  EXPECT_EQ(p.refresh_token, lc.refresh);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Load,
    ::testing::Values(
        LoadCase{"Both", {{"access_token", "A"}, {"refresh_token", "R"}}, true, "", "", "A", "R"},
        LoadCase{"CacheOff", {{"access_token", "A"}}, false, "", "r0", "", "r0"},
        LoadCase{"AccessGiven", {{"access_token", "A"}}, true, "mine", "r0", "mine", "r0"},
        LoadCase{"OnlyRefreshCached", {{"refresh_token", "R"}}, true, "", "r0", "", "r0"},
        LoadCase{"OnlyAccessCached", {{"access_token", "A"}}, true, "", "r0", "A", ""},
        LoadCase{"EmptyCache", {}, true, "", "r0", "", "r0"}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

struct StoreCase {
  const char* name;
  std::string access;
  std::string refresh;
  Map after;
};

class Store : public ::testing::TestWithParam<StoreCase> {};

TEST_P(Store, WritesWhatTheRecordCarries) {
  const StoreCase& sc = GetParam();
  Cache c;
  c.set({{"access_token", "oldA"}, {"refresh_token", "oldR"}, {"other", "o"}});
  AccessTokenCache p;
  p.use_cache = false; // storing ignores it
  p.access_token = sc.access;
  p.refresh_token = sc.refresh;
  p.serialize(c);
  EXPECT_EQ(c.get(), sc.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Store,
    ::testing::Values(
        StoreCase{"Nothing",
                  "",
                  "",
                  {{"access_token", "oldA"}, {"refresh_token", "oldR"}, {"other", "o"}}},
        StoreCase{"OnlyRefresh",
                  "",
                  "R",
                  {{"access_token", "oldA"}, {"refresh_token", "R"}, {"other", "o"}}},
        StoreCase{
            "OnlyAccess", "A", "", {{"access_token", "A"}, {"refresh_token", ""}, {"other", "o"}}},
        StoreCase{
            "Both", "A", "R", {{"access_token", "A"}, {"refresh_token", "R"}, {"other", "o"}}}),
    [](const ::testing::TestParamInfo<StoreCase>& i) { return std::string(i.param.name); });

// An adapter call: fails to start, or throws, after the guard loaded.
bool adapterCall(Cache& cache, const tvrq::web::SubscriptionParameters& p, bool throws,
                 std::string* used) {
  CacheGuard<tvrq::web::SubscriptionParameters> guard(cache, p);
  *used = guard.params.access_token;
  if (throws) throw std::runtime_error("start failed");
  return false;
}

TEST(CacheGuard, LoadsThenStoresEvenWhenTheStartFailsOrThrows) {
  for (bool throws : {false, true}) {
    Cache cache;
    cache.set({{"access_token", "cachedA"}, {"refresh_token", "cachedR"}});
    tvrq::web::SubscriptionParameters fromCache;
    std::string used;
    if (throws)
      EXPECT_THROW(adapterCall(cache, fromCache, true, &used), std::runtime_error);
    else
      EXPECT_FALSE(adapterCall(cache, fromCache, false, &used));
    EXPECT_EQ(used, "cachedA");
    // The caller's own tokens are left in the cache for the next calls.
    tvrq::web::SubscriptionParameters own;
    own.access_token = "mineA";
    own.refresh_token = "mineR";
    if (throws)
      EXPECT_THROW(adapterCall(cache, own, true, &used), std::runtime_error);
    else
      adapterCall(cache, own, false, &used);
    EXPECT_EQ(used, "mineA");
    EXPECT_EQ(cache.get("access_token"), "mineA");
    EXPECT_EQ(cache.get("refresh_token"), "mineR");
    // The caller's record is not changed.
    EXPECT_EQ(fromCache.access_token, "");
  }
}

// The answer of a call can be handled on the I/O thread before its adapter
// returns (an authorization answered at once, whose empty tokens empty the
// cache): the guard going afterwards leaves that answer's tokens.
TEST(CacheGuard, AnAnswerStoredBeforeTheAdapterReturnsIsKept) {
  Cache cache;
  cache.set({{"access_token", "oldA"}, {"refresh_token", "oldR"}});
  {
    CacheGuard<tvrq::web::SubscriptionParameters> guard(cache, tvrq::web::SubscriptionParameters());
    EXPECT_EQ(guard.params.access_token, "oldA");
    cache.set({{"access_token", ""}, {"refresh_token", ""}});
  }
  EXPECT_EQ(cache.get("access_token"), "");
  EXPECT_EQ(cache.get("refresh_token"), "");
}

TEST(Parameters, CopiesAreFieldByFieldAndDefaultsHold) {
  tvrq::web::SubscriptionParameters d;
  EXPECT_TRUE(d.use_cache);
  EXPECT_TRUE(d.meeting_id.empty() && d.access_token.empty() && d.refresh_token.empty());
  std::unique_ptr<tvrq::web::SendInvitationParameters> copy(
      new tvrq::web::SendInvitationParameters());
  copy->tvrq::web::AccessTokenCache::access_token = "base";
  copy->access_token = "own";
  copy->emails = "a@b";
  tvrq::web::SendInvitationParameters kept(*copy);
  copy.reset();
  EXPECT_EQ(kept.tvrq::web::AccessTokenCache::access_token, "base");
  EXPECT_EQ(kept.access_token, "own");
  EXPECT_EQ(kept.emails, "a@b");
}

TEST(Parameters, OptValueIsGivenOnlyAwayFromItsMarker) {
  tvrq::web::BroadcastParameters p;
  EXPECT_FALSE(p.limit.is_set());
  EXPECT_FALSE(p.description.is_set());
  EXPECT_FALSE(p.type.is_set());
  p.limit = 0;
  p.description = std::string();
  p.type = tvrq::web::UploadResources;
  EXPECT_TRUE(p.limit.is_set());
  EXPECT_EQ(p.limit.get(), 0);
  EXPECT_TRUE(p.description.is_set());
  EXPECT_TRUE(p.type.is_set());
  p.limit = INT_MIN;
  EXPECT_FALSE(p.limit.is_set());
}

TEST(Parameters, BroadcastTexts) {
  using namespace tvrq::web;
  EXPECT_STREQ(requestText(UploadResources), "upload");
  EXPECT_STREQ(requestText(ConferenceResources), "conference");
  EXPECT_STREQ(requestText(static_cast<BroadcastResourceType>(9)), "all");
  EXPECT_STREQ(requestText(static_cast<BroadcastResourceOrderByType>(5)), "start_time");
  EXPECT_STREQ(requestText(OrderByDuration), "duration");
  EXPECT_STREQ(requestText(OrderDescending), "DESC");
  EXPECT_STREQ(requestText(OrderAscending), "ASC");
}

} // namespace
