// The bridge UDP channel behind an IPv6-only network: with the signalling's
// IPv6 prefix 64:ff9b:: (RFC 6052), the bridge's IPv4 address 10.1.2.3 is
// reached as 64:ff9b::a01:203 from an IPv6 socket. The address lives on the
// loopback of a private network namespace (unshare -n, root only), in which
// this binary runs the inner test; the machine's own network is untouched.

#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "MTE/MTEFixture.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2B/UDPRTPChannel.h"
#include "support/Process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace {

using testsupport::DPServer;
using testsupport::waitFor;

const char* const kInnerVariable = "VX_MTE_NAT64_INNER";

std::string selfPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(BridgeNat64, MappedAddressInAPrivateNetwork) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  std::string out;
  if (testsupport::Process::run({"unshare", "-n", "true"}, &out) != 0)
    GTEST_SKIP() << "a private network namespace (unshare -n, needs root) is refused here: " << out;
  const std::string script = "ip link set lo up && ip addr add 64:ff9b::a01:203/128 dev lo && "
                             // A sharded run's settings would make the inner run
                             // pick no test at all.
                             "exec env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS "
                             "-u GTEST_SHARD_STATUS_FILE " +
                             std::string(kInnerVariable) +
                             "=1 \"$0\" --gtest_filter=" + "BridgeNat64Inner.*";
  const int rc = testsupport::Process::run({"unshare", "-n", "sh", "-c", script, selfPath()}, &out,
                                           std::chrono::seconds(60));
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

class BridgeNat64Inner : public mtetest::MTETest {};

TEST_F(BridgeNat64Inner, PingsReachTheMappedAddress) {
  if (!std::getenv(kInnerVariable))
    GTEST_SKIP() << "runs inside the private network namespace that BridgeNat64 sets up";
  startBridge();
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open","host":"64:ff9b::a01:203"})"));
  const std::string opened = bridge->waitEvent("\"ev\":\"opened\"");
  const unsigned port = static_cast<unsigned>(DPServer::uintField(opened, "port"));
  const unsigned pair = static_cast<unsigned>(DPServer::uintField(opened, "pair"));
  ASSERT_NE(port, 0u) << opened;
  // The prefix as the signalling channel writes it: ends with a colon.
  session->sbcInfo()->setIpv6Prefix("64:ff9b::");
  LogTest::ScopedCapture cap(Log::INF);
  auto t = onLoop([&] {
    return RefObj::Ptr<kvx::MTE::P2B::BridgeRTPTransport>(
        new kvx::MTE::P2B::BridgeRTPTransport(*service->ioService(), session, &agent, 1),
        RefCounting::Adopt);
  });
  onLoop([&] { t->setDST("10.1.2.3", port); });
  ASSERT_TRUE(waitFor([&] { return onLoop([&] { return t->state(); }) == 201; }));
  EXPECT_FALSE(
      bridge->waitEvent("\"pair\":" + std::to_string(pair) + ",\"path\":\"rtcp\"").empty());
  auto* udp = static_cast<kvx::MTE::P2B::UDPRTPChannel*>(t->channels()[0].get());
  const auto remote = onLoop([&] { return udp->rtpSocket()->remoteEndpoint(); });
  EXPECT_EQ(remote.address().to_string(), "64:ff9b::a01:203");
  EXPECT_EQ(remote.port(), port);
  EXPECT_EQ(onLoop([&] { return udp->rtcpSocket()->remoteEndpoint().port(); }), port + 1);
  const std::string want = "MTE:: map IPv4 address [10.1.2.3:" + std::to_string(port) +
                           "] to IPv6 address [[64:ff9b::a01:203]:" + std::to_string(port) +
                           "] for RTP endpoint";
  bool mapped = false;
  for (const auto& text : cap->texts())
    if (text == want) mapped = true;
  EXPECT_TRUE(mapped) << want;
  onLoop([&] {
    t->close();
    t.reset();
  });
}

} // namespace
