// The SDP direction words: each of the four reads as its direction and
// flips with the opposite direction; any other word is reported and reads as
// sendrecv.

#include "Log/LogCapture.h"
#include "MediaParams.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kvx::MediaParams;
using kvx::VoIPClient;

TEST(SdpDirectionWords, EachWordNamesItsDirection) {
  const struct {
    const char* word;
    int mode;
    const char* opposite;
  } table[] = {{"sendrecv", VoIPClient::MM_SendRecv, "sendrecv"},
               {"sendonly", VoIPClient::MM_SendOnly, "recvonly"},
               {"recvonly", VoIPClient::MM_RecvOnly, "sendonly"},
               {"inactive", VoIPClient::MM_Inactive, "inactive"}};
  // The capture spans the whole table, so a single known word that logged an error would leave a
  // text behind and fail the check after the loop.
  LogTest::ScopedCapture cap(Log::FLT);
  for (const auto& row : table) {
    EXPECT_EQ(row.mode, MediaParams::modeFromWord(row.word)) << row.word;
    EXPECT_EQ(MediaParams::modeFromWord(row.opposite), MediaParams::oppositeMode(row.mode))
        << row.word;
  }
  EXPECT_TRUE(cap->texts().empty()) << ::testing::PrintToString(cap->texts());
}

TEST(SdpDirectionWords, OtherWordsAreReportedAndReadAsSendrecv) {
  // Matching is exact: case, blanks at either end, a prefix and a longer word all miss. The last
  // entry gives its length, 9, so the string keeps the trailing NUL and differs from the
  // eight-character sendonly.
  const std::string words[] = {"",          "SENDRECV",   "Inactive",
                               "sendrecv ", " recvonly",  "send",
                               "sendrecvx", "a=sendonly", std::string("sendonly\0", 9)};
  for (const std::string& word : words) {
    // A new capture for each word keeps the count at one entry per word.
    LogTest::ScopedCapture cap(Log::FLT);
    EXPECT_EQ(VoIPClient::MM_SendRecv, MediaParams::modeFromWord(word)) << word;
    const auto entries = cap->entries();
    // An assertion that stops the test, since entries[0] is read next.
    ASSERT_EQ(1u, entries.size()) << word;
    EXPECT_EQ(unsigned(Log::FLT), entries[0].level);
    EXPECT_EQ("Unknown mode [" + word + "]", entries[0].text);
  }
}

} // namespace
