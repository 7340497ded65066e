// The log lines the meeting client's records write: attribute parsing, the
// descriptors' and the inspector objects' construction and destruction, and
// the test requests.

#include "ConferenceDescriptor.h"
#include "proxies/ConferenceAttribute.h"
#include "proxies/NetworkInspectorClient.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Type = tvrq::types::ConferenceAttributeType;

// Captures the client's log while attributes are parsed and objects are used and destroyed, then
// looks for exact lines in it. The lookup accepts a line at any position, so order and other lines
// don't count. Lines that carry an object's address are matched against text made while the object
// is still alive, and the capture has to exist before the code that logs.
bool has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The cast to a void pointer makes the stream print the address even for a char type, where it
// would otherwise print text.
template <class T> std::string address(const T* p) {
  std::ostringstream os;
  os << static_cast<const void*>(p);
  return os.str();
}

TEST(ConferenceAttributeLog, ParsingLines) {
  LogTest::ScopedCapture capture(Log::WRN | Log::INF);
  tvrq::meeting::Attribute::create("conference_lobby", "wait");
  tvrq::meeting::Attribute::create("conference_subconf_rooms", "1,2");
  tvrq::meeting::Attribute::create("conference_ss_policy", "hp");
  // This type has no attribute name to show, so the warning is expected with empty quotes.
  tvrq::meeting::details::getParsedValue(Type::None, "x");
  const std::vector<std::string> texts = capture->texts();
  EXPECT_TRUE(has(texts, "Conference attribute 'conference_lobby=wait' -> 2"));
  EXPECT_TRUE(
      has(texts, "Can't parse the attribute 'conference_subconf_rooms', raw value will be used"));
  EXPECT_TRUE(has(texts, "Conference attribute 'conference_subconf_rooms=1,2' parsing failed"));
  EXPECT_TRUE(has(texts, "parse conf_ss_policy=hp"));
  EXPECT_TRUE(has(texts, "Can't parse the attribute '', raw value will be used"));
}

TEST(ConferenceDescriptorLog, DestructorsName) {
  LogTest::ScopedCapture capture(Log::EVT);
  // Declared outside the block, since the addresses are needed after the objects are gone.
  std::string conference, group;
  {
    tvrq::ConferenceDescriptor c;
    tvrq::GroupDescriptor g;
    conference = address(&c);
    group = address(&g);
  }
  const std::vector<std::string> texts = capture->texts();
  EXPECT_TRUE(has(texts, "ConferenceDescriptor::~ConferenceDescriptor - " + conference));
  EXPECT_TRUE(has(texts, "GroupDescriptor::~GroupDescriptor - " + group));
}

TEST(NetworkInspectorClientLog, RequestAndDestructorLines) {
  LogTest::ScopedCapture capture(Log::INF | Log::EVT);
  {
    auto client = boost::make_shared<tvrq::NetworkInspectorClient>();
    // No VoIP service is installed: each request is logged, then refused.
    EXPECT_THROW(client->testTcpConnection("127.0.0.1:1", true), std::exception);
    EXPECT_THROW(client->testBandwidth("wss://sbc", 5), std::exception);
    EXPECT_THROW(client->testVoIPServices("wss://sbc"), std::exception);
    // Taken before cleanUp, and kept as text only: holding on to the returned pointer could keep
    // the controller alive, and its destructor line would be missing below.
    const std::string controller = address(client->getNetworkInspectorController().get());
    client->cleanUp();
    // Read while client still exists, so the controller's destructor line shows that cleanUp
    // released it, not the client's own destruction.
    const std::vector<std::string> texts = capture->texts();
    EXPECT_TRUE(has(texts, "NetworkInspectorClient::testTcpConnection 127.0.0.1:1 1"));
    EXPECT_TRUE(has(texts, "NetworkInspectorClient::testBandwidth wss://sbc 5"));
    EXPECT_TRUE(has(texts, "NetworkInspectorClient::testVoIPServices wss://sbc"));
    EXPECT_TRUE(
        has(texts, "NetworkInspectorController::~NetworkInspectorController - " + controller));
  }
  // Read again after the block, once the only reference held here to the client is gone.
  EXPECT_TRUE(has(capture->texts(), "NetworkInspectorClient::~NetworkInspectorClient"));
}

} // namespace
