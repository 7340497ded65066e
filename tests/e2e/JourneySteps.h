#pragma once

// Steps that more than one journey takes on a run of the demo service, one
// piece of code each: the tray's panel and icon, a second start of the
// program, the keyboard's sign-out and sign-in, the demo participant met in
// the meeting window (seen, listed, heard, sharing, answering chat) and the
// team chat with the demo contact. Each checks with gtest assertions, keeps
// a screenshot of what it did not find and writes its pictures for people
// (the README's) to `shots`.

#include "DemoRun.h"
#include "MeetingScreen.h"

#include <string>

namespace e2e {

// The tray panel on the run's display: the larger of trayer's windows (its
// own 10 by 10 one aside); none without a tray.
Band trayOf(const DemoRun& run);
// The tray icon's names: no meeting, in a meeting (own media off), in a
// meeting with own media on.
constexpr const char* kIconNoMeeting = "QuorivoxNone";
constexpr const char* kIconInMeeting = "QuorivoxIdle";
constexpr const char* kIconOwnMedia = "QuorivoxActive";
// The shown window titled `title` (its frame excluded; the largest, when
// several are), or none: the program keeps hidden windows of the same
// title.
Band shownWindowOf(const DemoRun& run, const std::string& title);
// A window of that title is mapped (a closed one may only be hidden).
bool windowShows(const DemoRun& run, const std::string& title);
// The window of that title minimized (as its frame's button does); true
// once it no longer shows.
bool minimizeWindow(const DemoRun& run, const std::string& title);

// The window titled `title` alone (its frame excluded) from a grab of the
// screen, as a PNG for people; false when it is not shown.
bool writeWindow(const DemoRun& run, const std::string& title, const std::string& path);

// The program started a second time as the run started it (its
// environment): it hands over to the running one, which shows its main
// screen (the team chat, the demo's welcome view being off), and exits;
// the team chat is put away again. The second start's output goes to
// *output.
void secondStartHandsOver(const DemoRun& run, std::string* output);

// Signed in, from the home window: Tab to "Sign out", Enter; the sign-in form takes the e-mail,
// Tab, the password, Enter; the home window is signed in again. Keys only, after a click that gives
// the window the focus.
void signOutAndInWithTheKeyboard(const DemoRun& run, const std::string& shots);

// Home's Join entry opens the meeting window in the account's own room
// (the time printed), the session starts, and Leave at once (the
// participant's share may move the bar meanwhile) takes the window away
// with the home window signed in. Pictures first-run-meeting (the whole
// screen) and first-run-home.
void joinFromHomeAndLeaveAtOnce(const DemoRun& run, const std::string& shots);

// The tray's "Join a Meeting" with the demo room's number typed and Enter:
// the meeting window, and the session started in the client's log.
void joinFromTheTray(const DemoRun& run, const std::string& meetingId);

// In the meeting window with the demo participant: its camera's moving
// pattern in the video area, its row among four in the attendee list, its
// 440 Hz tone at the sink, its shared screen with its clock advancing, and
// a chat line that reaches it and whose answer shows. Pictures
// first-run-video, first-run-sharing and first-run-chat.
void meetTheDemoParticipant(const DemoRun& run, const std::string& shots);

// In the meeting window with the demo participant, which hears the client:
// `keys` (a shortcut recorded for the microphone) mute it (the bar's
// microphone red, the participant sees the mute and what it receives of
// the client falls silent) and, pressed again, unmute it (all back).
void muteAndUnmuteByTheKeys(const DemoRun& run, const std::string& keys);

// The team chat with the demo contact: it writes first, "Show Team Chat"
// from the tray, the arrow key and Enter open its chat, a two-line answer
// reaches it and it answers; a reaction, an edit and a deletion by the
// lines' keys reach the server's store; own Busy reaches the server; a
// 2 MiB file through the file dialog, downloaded by the contact and by the
// line's Download, both equal to it; the contact's link shows its preview
// card; the Contacts tab's blocked numbers and one blocked there; the
// contact's presence turns its dot amber, and Start meeting in the chat's
// head opens the meeting window, which is left. Picture first-run-team-chat
// (in `shots`).
void teamChatWithTheContact(const DemoRun& run, const std::string& shots);

} // namespace e2e
