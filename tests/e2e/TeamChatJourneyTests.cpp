// The team chat on the local demo service as a newcomer meets it: the tray
// signs in and connects the chat, its menu's "Show Team Chat" opens the
// window, the demo contact's line opens with the arrow key, a two-line
// answer typed in the window reaches the contact (who answers), the
// contact's presence changes its dot, and Start meeting opens the meeting
// window.

#include "JourneySteps.h"

#include <gtest/gtest.h>

namespace {

TEST(TeamChatJourney, ShowTeamChatOpensItAnAnswerReachesTheContactAndItsDotFollows) {
  e2e::DemoRun run;
  ASSERT_TRUE(run.start()) << run.output();
  ASSERT_TRUE(run.waitForScreen(e2e::signedIn, e2e::kWindowLimit));
  ASSERT_NO_FATAL_FAILURE(e2e::teamChatWithTheContact(run, e2e::screenshotFolder(run)));
  EXPECT_EQ(0, run.quit()) << run.output();
}

} // namespace
