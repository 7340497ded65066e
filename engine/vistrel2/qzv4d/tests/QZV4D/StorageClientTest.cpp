// The storage client's pure parts: the basic-authentication split, the
// authentication plug-in, the "file_object" text and the download URL.

#include "QZV4D/StorageClient.h"
#include "Auth/BaseHTTP.h"
#include "Log/LogCapture.h"
#include "QZV4D/SCDownloader.h"
#include "QZV4D/SCUploader.h"
#include "Utils/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Calls the storage client's functions directly and compares what they return, with no storage
// service taking part. The split of credentials and the parse of an answer run from tables, where
// each row is a test and a field of the row selects the success or the failure branch. The split
// is then seen again through the plug-in built from a StorageInfo, once with a usable pair and
// once with a string that falls back to a bare user name.
struct SplitCase {
  const char* text;
  bool usable;
  const char* user;
  const char* password;
};

class SplitBasicAuth : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitBasicAuth, Splits) {
  const SplitCase& c = GetParam();
  std::string user, password;
  // The rows have no labels and the tests are only numbered, so the message prints the input to
  // identify a failing row.
  EXPECT_EQ(QZV4D::splitBasicAuth(c.text, user, password), c.usable) << c.text;
  if (c.usable) {
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
}

// A usable pair needs both halves: "alice:" and ":alice:" leave no password and "::" leaves no
// name. In "alice::x" the first colon after the name splits, so the second one stays in the
// password as ":x".
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitBasicAuth,
    ::testing::Values(SplitCase{"alice:secret", true, "alice", "secret"},
                      // The password keeps its own colons.
                      SplitCase{"alice:se:cr:et", true, "alice", "se:cr:et"},
                      SplitCase{"alice::x", true, "alice", ":x"},
                      // Leading colons are skipped.
                      SplitCase{":alice:pw", true, "alice", "pw"},
                      SplitCase{":::alice:pw", true, "alice", "pw"},
                      SplitCase{"alice:", false, "", ""}, SplitCase{"alice", false, "", ""},
                      SplitCase{"", false, "", ""}, SplitCase{":", false, "", ""},
                      SplitCase{"::", false, "", ""}, SplitCase{":alice:", false, "", ""}));

// Takes ownership of the raw pointer from createAuthPlugin, so it is deleted when the test ends. A
// null result becomes an empty pointer that compares equal to nullptr.
std::unique_ptr<ASIO::HTTPLoader::Plugin> plugin(int type, const std::string& auth) {
  QZV4D::StorageInfo i;
  i.authType = type;
  i.authString = auth;
  return std::unique_ptr<ASIO::HTTPLoader::Plugin>(QZV4D::createAuthPlugin(i));
}

TEST(AuthPlugin, BasicWithAUsablePair) {
  auto p = plugin(1, "bob:pw:1");
  auto* b = dynamic_cast<Auth::BaseHTTP*>(p.get());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->user, "bob");
  EXPECT_EQ(b->password, "pw:1");
}

TEST(AuthPlugin, UnusableBasicStringIsTheUserNameAndIsNotLogged) {
  // The capture has to exist before the plug-in is created, because the message is logged during
  // creation.
  LogTest::ScopedCapture logs(Log::PNC);
  auto p = plugin(1, "only-a-key");
  auto* b = dynamic_cast<Auth::BaseHTTP*>(p.get());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->user, "only-a-key");
  EXPECT_EQ(b->password, "");
  const auto texts = logs->texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("unusable for basic authentication"), std::string::npos);
  EXPECT_EQ(texts[0].find("only-a-key"), std::string::npos);
}

TEST(AuthPlugin, BearerAndNone) {
  auto p = plugin(2, "tok");
  auto* b = dynamic_cast<Auth::BearerHTTP*>(p.get());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->token, "tok");
  // Types other than 1 and 2 yield no plug-in here, even though "a:b" would be a usable pair.
  EXPECT_EQ(plugin(0, "a:b"), nullptr);
  EXPECT_EQ(plugin(3, "a:b"), nullptr);
  EXPECT_EQ(plugin(-1, "a:b"), nullptr);
}

// The whole text is compared, so reordering members or adding a blank fails the test. The lifetime
// is a JSON string, not a number.
TEST(FileObject, MembersInOrderWithoutBlanks) {
  EXPECT_EQ(QZV4D::fileObjectJson("a \"b\".txt", "c\\1"),
            "{\"name\":\"a \\\"b\\\".txt\",\"container_sid\":\"c\\\\1\","
            "\"lifecycle_action\":\"delete\",\"lifecycle_ttl\":\"2592000\"}");
  EXPECT_EQ(QZV4D::fileObjectJson("", ""),
            "{\"name\":\"\",\"container_sid\":\"\",\"lifecycle_action\":\"delete\","
            "\"lifecycle_ttl\":\"2592000\"}");
}

// A slash becomes %2F and cannot add a path segment, but dots stay as they are. An id of "." or
// ".." would therefore remain a relative path step, so it is refused, as is an empty id.
TEST(FileDataURL, IdIsOneEscapedSegment) {
  EXPECT_EQ(QZV4D::fileDataURL("https://s.example/api", "abc-123_x"),
            "https://s.example/api/files/abc-123_x/data");
  EXPECT_EQ(QZV4D::fileDataURL("http://h", "a/../b c?d#e"),
            "http://h/files/a%2F..%2Fb%20c%3Fd%23e/data");
  EXPECT_THROW(QZV4D::fileDataURL("http://h", ""), std::exception);
  EXPECT_THROW(QZV4D::fileDataURL("http://h", "."), std::exception);
  EXPECT_THROW(QZV4D::fileDataURL("http://h", ".."), std::exception);
}

struct ParseCase {
  const char* label;
  const char* body;
  const char* fileSid; // null: the parse throws
  const char* publishUri;
};

class AnswerParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AnswerParse, ReadsTopLevelMembersOnly) {
  const ParseCase& c = GetParam();
  QZV4D::SCUploader::JSONParser p;
  // A marker value: it survives when the answer has no top-level publish_uri, which tells "left
  // alone" from "cleared".
  p.publishUri = "kept";
  Utils::Buffer body(static_cast<unsigned>(std::strlen(c.body)), c.body);
  if (!c.fileSid) {
    EXPECT_THROW(p.parse(body), std::exception);
    return;
  }
  p.parse(body);
  EXPECT_EQ(p.fileSid, c.fileSid);
  EXPECT_EQ(p.publishUri, c.publishUri);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, AnswerParse,
    ::testing::Values(
        ParseCase{"Both", R"({"file_sid":"f1","publish_uri":"https://x/p/1"})", "f1",
                  "https://x/p/1"},
        // publish_uri is not cleared by a parse.
        ParseCase{"SidOnly", R"({"file_sid":"f2"})", "f2", "kept"},
        ParseCase{
            "NestedIgnored",
            R"({"meta":{"file_sid":"no","publish_uri":"no"},"list":[{"file_sid":"no"}],"file_sid":"f3"})",
            "f3", "kept"},
        ParseCase{"Escaped", R"({"file_sid":"a\"b","publish_uri":"https:\/\/x\/p"})", "a\"b",
                  "https://x/p"},
        ParseCase{"NestedOnly", R"({"file":{"file_sid":"f4"}})", nullptr, nullptr},
        ParseCase{"Empty", "", nullptr, nullptr}, ParseCase{"NotJson", "stored", nullptr, nullptr},
        ParseCase{"Array", R"(["file_sid","x"])", nullptr, nullptr},
        ParseCase{"EmptySid", R"({"file_sid":""})", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.label); });

} // namespace
