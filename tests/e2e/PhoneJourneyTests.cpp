// The soft phone on the local demo service as a person uses it, in one
// demo run: the tray's Show Dialpad opens the phone panel; each dial-pad key
// sounds its DTMF pair at the sink; a call to the demo caller rings back,
// connects, and the tone fed to the microphone comes back from the caller
// (who echoes what it hears) until muted; keys pressed in the call reach
// the caller; hanging up ends the talk with its sound once and leaves a new
// History row. A ring from the demo caller shows its contact name, its
// ringing stops at Accept, and "Move to my meeting" takes the caller into
// the own meeting. A ring the caller hangs up leaves a new missed call and a
// voicemail whose tone plays as its bar moves. Every process is gone at the
// end.

#include "PhoneSteps.h"

#include "MeetingScreen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(PhoneJourney, DialerCallIncomingMoveVoicemailOnTheDemoService) {
  e2e::DemoRun run;
  // A steady test tone is what echo cancelling and noise suppression take
  // out: off, so that the caller's echo of the microphone reaches the sink.
  run.setEnvironment(e2e::kPhoneRunEnvironment);
  ASSERT_TRUE(run.start()) << run.output();
  ASSERT_TRUE(run.waitForScreen(e2e::signedIn, e2e::kWindowLimit));
  ASSERT_NO_FATAL_FAILURE(e2e::phoneJourney(run));

  EXPECT_EQ(0, run.quit()) << run.output();
  EXPECT_TRUE(run.left().empty()) << e2e::joined(run.left());
  const std::string problems = e2e::problemsOf(run.clientLog());
  EXPECT_EQ("", problems) << "client log kept as " << [&] {
    const std::string kept = e2e::screenshotFolder(run) + "phone-client.log";
    std::ofstream(kept) << run.clientLog();
    return kept;
  }();
}

} // namespace
