// When a call's media stops arriving and when it flows again, from its
// receive stream's packet count read over time (the test's own clock).

#include "ReceiveFlow.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kvx::ReceiveFlow;

struct Read {
  uint64_t at, packets;
  ReceiveFlow::Change change;
};

struct FlowCase {
  const char* name;
  std::vector<Read> reads;
};

class MediaStallNotice : public ::testing::TestWithParam<FlowCase> {};

TEST_P(MediaStallNotice, SaysEachStopAndFlowOnce) {
  ReceiveFlow flow;
  for (const Read& r : GetParam().reads)
    EXPECT_EQ(r.change, flow.update(r.at, r.packets)) << "at " << r.at;
}

const ReceiveFlow::Change N = ReceiveFlow::None, S = ReceiveFlow::Stopped, F = ReceiveFlow::Flowing;

INSTANTIATE_TEST_SUITE_P(
    Table, MediaStallNotice,
    ::testing::Values(
        // Nothing ever came (a call before its first packet): no stop said.
        FlowCase{"NothingYet", {{0, 0, N}, {5000, 0, N}, {60000, 0, N}}},
        // Steady media: nothing to say.
        FlowCase{"Steady", {{0, 10, N}, {250, 22, N}, {500, 35, N}, {4000, 200, N}}},
        // Quiet for just under the stall time, then on: no stop.
        FlowCase{"ShortGap", {{0, 10, N}, {2499, 10, N}, {2600, 11, N}}},
        // Quiet for the stall time: one stop, said once; then one flow.
        FlowCase{"StopAndBack",
                 {{0, 10, N},
                  {1000, 10, N},
                  {2500, 10, S},
                  {2750, 10, N},
                  {9000, 10, N},
                  {9250, 12, F},
                  {9500, 14, N}}},
        // Twice in one call.
        FlowCase{"Twice",
                 {{0, 1, N}, {2500, 1, S}, {2700, 2, F}, {5199, 2, N}, {5200, 2, S}, {5400, 3, F}}},
        // A new receive stream counts from 0 again: not a stop, its packets
        // flow.
        FlowCase{"NewStream", {{0, 500, N}, {250, 3, N}, {500, 9, N}, {2999, 9, N}, {3000, 9, S}}},
        // The receive stream gone (no stream: 0): nothing arrives, a stop
        // once the stall time is up; a new one's packets are the flow back.
        FlowCase{"StreamGone", {{0, 10, N}, {250, 0, N}, {2499, 0, N}, {2500, 0, S}, {2750, 5, F}}},
        // Stopped, then a new source's stream (its count below the old
        // one's): the flow back is said.
        FlowCase{"NewStreamAfterAStop", {{0, 10, N}, {2500, 10, S}, {2750, 4, F}, {3000, 6, N}}}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

} // namespace
