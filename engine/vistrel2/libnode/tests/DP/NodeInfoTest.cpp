/*
 * Checks that a node info object keeps its id and is destroyed when its last reference goes, using
 * a derived type whose destructor sets a flag outside the object.
 */
#include "DP/NodeInfo.h"

#include <gtest/gtest.h>

namespace {

struct FakeNodeInfo : DP::NodeInfo {
  FakeNodeInfo(uint32_t did, bool* deleted) : NodeInfo(did), m_deleted(deleted) {}
  ~FakeNodeInfo() override { *m_deleted = true; }
  const char* name() const override { return "peer:1"; }
  bool* m_deleted;
};

TEST(NodeInfo, CarriesItsIdAndLivesWhileReferenced) {
  bool deleted = false;
  FakeNodeInfo* info = new FakeNodeInfo(42, &deleted);
  EXPECT_EQ(info->refCount(), 1);
  {
    RefObj::Ptr<DP::NodeInfo> held(info);
    EXPECT_EQ(held->did, 42u);
    EXPECT_STREQ(held->name(), "peer:1");
    // From here held owns the sole reference, so leaving the block deletes the object.
    info->release(); // the creator's reference
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);
}

} // namespace
