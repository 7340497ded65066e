#pragma once

// The soft phone as a person uses it on a run of the demo service: the
// tray's Show Dialpad opens the phone panel; each dial-pad key sounds its
// DTMF pair at the sink; a call to the demo caller rings back, connects,
// and the tone fed to the microphone comes back from the caller (who echoes
// what it hears) until muted; keys pressed in the call reach the caller;
// hanging up ends the talk with its sound once and leaves a new History
// row. A ring from the demo caller shows its contact name, its ringing
// stops at Accept, and "Move to my meeting" takes the caller into the own
// meeting. A ring the caller hangs up leaves a new missed call and a
// voicemail whose tone plays as its bar moves; an SMS is answered. A step
// of the newcomer's day; gtest assertions; pictures kept in the run's
// screenshot folder.

#include "DemoRun.h"

#include <string>
#include <vector>

namespace e2e {

// What the run needs for the phone's checks: the voice filters off (a
// steady test tone is what echo cancelling and noise suppression take out,
// and the caller's echo of the microphone must reach the sink).
extern const std::vector<std::string> kPhoneRunEnvironment;

// From the signed-in home window; the microphone becomes the journey's
// 1000 Hz tone for the rest of the run.
void phoneJourney(const DemoRun& run);

} // namespace e2e
