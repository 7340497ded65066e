/*
 * Checks how Tracer maps a numeric level to a WebRTC severity and how it passes WebRTC log lines
 * on to the program's own log, read back through a scoped capture. The level is static and shared
 * by these tests: the first expects the starting value 3, so the routing test puts 3 back when it
 * is done.
 */
#include "VoE/Tracer.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using kvx::VoE::Tracer;

TEST(Tracer, LevelTable) {
  EXPECT_EQ(rtc::LS_SENSITIVE, Tracer::severityFor(0));
  EXPECT_EQ(rtc::LS_NONE, Tracer::severityFor(1));
  EXPECT_EQ(rtc::LS_WARNING, Tracer::severityFor(2));
  EXPECT_EQ(rtc::LS_ERROR, Tracer::severityFor(3));
  EXPECT_EQ(rtc::LS_NONE, Tracer::severityFor(4));
  EXPECT_EQ(rtc::LS_NONE, Tracer::severityFor(9));
  EXPECT_EQ(3, Tracer::level()); // at program start
}

TEST(Tracer, RoutesLinesByTheLevelItAttachedWith) {
  LogTest::ScopedCapture capture(Log::WRN | Log::FLT | Log::EVT);
  struct Case {
    int level;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {3, {"[WEBRTC] error 3"}},
      {2, {"[WEBRTC] warning 2", "[WEBRTC] error 2"}},
      {0, {"[WEBRTC] info 0", "[WEBRTC] warning 0", "[WEBRTC] error 0"}},
      {1, {}},
      {4, {}},
  };
  for (const auto& c : cases) {
    capture->clear();
    Tracer::setLevel(c.level);
    Tracer t;
    t.attach();
    const std::string n = std::to_string(c.level);
    VXM_LOG(LS_INFO, "info " << n);
    VXM_LOG(LS_WARNING, "warning " << n);
    VXM_LOG(LS_ERROR, "error " << n);
    t.detach();
    // Levels 3, 2 and 0 let errors through, so this line would show up in got if detach() had no
    // effect.
    VXM_LOG(LS_ERROR, "after detach");
    std::vector<std::string> got;
    for (auto& e : capture->entries()) {
      // Thread ids lead the library's lines: "[WEBRTC] (tid) text".
      std::string text = e.text;
      // For "[WEBRTC] (12) error 3" close is 12, and the text from 14 on gives "[WEBRTC] error 3".
      size_t close = text.find(") ");
      if (text.rfind("[WEBRTC] (", 0) == 0 && close != std::string::npos)
        text = "[WEBRTC] " + text.substr(close + 2);
      got.push_back(text);
    }
    EXPECT_EQ(c.expected, got) << "level " << c.level;
  }
  Tracer::setLevel(3);
}

TEST(Tracer, SeverityToProgramLevel) {
  LogTest::ScopedCapture capture(Log::WRN | Log::FLT | Log::EVT);
  Tracer t;
  // Called directly, with no attach(): the level plays no part here, and the final newline is
  // dropped.
  t.OnLogMessage("w\n", rtc::LS_WARNING, "tag");
  t.OnLogMessage("e\n", rtc::LS_ERROR);
  t.OnLogMessage("i\n", rtc::LS_INFO);
  auto e = capture->entries();
  ASSERT_EQ(3u, e.size());
  EXPECT_EQ(Log::WRN, e[0].level);
  EXPECT_EQ("[WEBRTC] w", e[0].text);
  EXPECT_EQ(Log::FLT, e[1].level);
  EXPECT_EQ(Log::EVT, e[2].level);
  EXPECT_EQ("[WEBRTC] i", e[2].text);
}

} // namespace
