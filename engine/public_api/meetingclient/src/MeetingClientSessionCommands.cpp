// The session's commands: conference control, the call line, screen and
// whiteboard sharing, remote control, recording, dial-out, attendees, chat,
// media settings, bundles, broadcasts, raw RT text, soft-phone recording,
// rooms, timers and the retained call. Each hands one job to the I/O thread
// (at once when called there), holding a strong session pointer and copies
// of its arguments; the job reads the meeting client again when it runs, so
// a clean-up in between leaves it nothing to do.

#include "MeetingClientSession.h"

#include "AttendeesController.h"
#include "ChatController.h"
#include "Log/Log.h"
#include "MeetingClient.h"
#include "PresentationBroadcastController.h"
#include "RawRTMessagesController.h"
#include "RecordingBroadcastController.h"
#include "SPCRecordingController.h"
#include "ScreenSharingController.h"
#include "ScreenSharingEngine.h"
#include "TimerAction.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

namespace tvrq {

namespace {

// The "meeting client is not configured" warning of one command: the
// command's declaration and the line it names (constant texts: compilers
// spell signatures differently).
struct CommandSig {
  // Printed as it stands through the warning's "%s". The struct keeps a bare pointer, which holds
  // because each entry points at a string literal that lives as long as the program.
  const char* text;
  // Handed to the logger as the position next to kCommandSource. It is a fixed number rather than
  // __LINE__, so moving code about in this file leaves the logged position unchanged.
  int line;
};

// Adjacent string literals join at compile time, so "bool " VX_CMD "qaTalkNext()" becomes "bool
// tvrq::MeetingClientSession::qaTalkNext()". The macro is undefined right after the table. A
// command without an entry here has no such warning to give and does nothing silently when the
// client is absent.
#define VX_CMD "tvrq::MeetingClientSession::"
// Conference control.
const CommandSig kCmdMuteSelf = {"bool " VX_CMD "muteSelf(tvrq::types::SessionId, bool, bool)",
                                 1289};
const CommandSig kCmdMuteGroup = {
    "bool " VX_CMD "muteGroup(tvrq::types::MutePolicy, tvrq::types::CallRole)", 1303};
const CommandSig kCmdHoldGroup = {"bool " VX_CMD "holdGroup(bool, tvrq::types::CallRole)", 1317};
const CommandSig kCmdQaMode = {"bool " VX_CMD "qaMode(bool)", 1342};
const CommandSig kCmdLobbyMode = {"bool " VX_CMD "lobbyMode(tvrq::types::LobbyMode)", 1356};
// The parameter types are log wording and need not match the C++ declaration: this one says String
// where the method takes std::string. Nothing parses the text in this file.
const CommandSig kCmdSetAppData = {"bool " VX_CMD "setAppData(const String&)", 1370};
const CommandSig kCmdQaTalkNext = {"bool " VX_CMD "qaTalkNext()", 1396};
const CommandSig kCmdQaClearQueue = {"bool " VX_CMD "qaClearQueue()", 1410};
const CommandSig kCmdQaRequest = {"bool " VX_CMD "qaRequest(tvrq::types::SessionId, bool)", 1424};
const CommandSig kCmdQaAllowTalk = {"bool " VX_CMD "qaAllowTalk(tvrq::types::SessionId, bool)",
                                    1438};
const CommandSig kCmdSetModerator = {"void " VX_CMD "setModerator(const String&)", 2102};
// Also what a caller of setConferenceAttribute sees in the log, since that method goes through
// conferenceAttributeSet and has no entry of its own.
const CommandSig kCmdAttributeSet = {
    "void " VX_CMD "conferenceAttributeSet(const String&, const String&)", 2285};
const CommandSig kCmdReactWithEmoji = {"void " VX_CMD "reactWithEmoji(tvrq::types::ReactionType)",
                                       2619};
// Call line, sharing, promotion, remote control.
const CommandSig kCmdToggleClientMute = {"void " VX_CMD "toggleClientMute()", 625};
const CommandSig kCmdSendDTMF = {"void " VX_CMD "sendDTMFCommand(const string&)", 639};
const CommandSig kCmdStopScreenSharing = {"void " VX_CMD "stopScreenSharing()", 782};
const CommandSig kCmdTogglePause = {"void " VX_CMD "toggleScreenSharingPause()", 796};
const CommandSig kCmdToggleSuspended = {"void " VX_CMD "toggleScreenSharingSuspended()", 810};
const CommandSig kCmdPromoteAsPresenter = {
    "void " VX_CMD "promoteAsPresenter(tvrq::types::SessionId, bool)", 824};
const CommandSig kCmdTakeBack = {"void " VX_CMD "initiateTakeBackSequence()", 838};
const CommandSig kCmdCancelPromotion = {"void " VX_CMD "cancelBroadcastPromotion()", 852};
const CommandSig kCmdStopPromotion = {"void " VX_CMD "stopBroadcastPromotion()", 866};
const CommandSig kCmdStopPresenter = {"void " VX_CMD "stopPresenter()", 880};
const CommandSig kCmdDirectorCancel = {
    "void " VX_CMD "directorCancelRemoteControl(tvrq::types::SessionId)", 905};
// Chat, sharing and media settings, bundles.
const CommandSig kCmdSendPrivate = {
    "unsigned int " VX_CMD "sendPrivateMessage(tvrq::types::SessionId, const string&)", 2118};
const CommandSig kCmdSendRoom = {"unsigned int " VX_CMD "sendRoomMessage(int, const string&)",
                                 2137};
const CommandSig kCmdSendBroadcast = {
    "unsigned int " VX_CMD "sendBroadcastMessage(unsigned int, const string&)", 2156};
const CommandSig kCmdSetCapturing = {"void " VX_CMD "setCapturingEnable(bool)", 2049};
const CommandSig kCmdUpdateDisplay = {"void " VX_CMD "updateDisplayConfiguration()", 2175};
// Spelled like the public method, setWelcomePromtEnabled, so that a search for the logged name
// finds the method.
const CommandSig kCmdWelcomePrompt = {"void " VX_CMD "setWelcomePromtEnabled(bool)", 2191};
const CommandSig kCmdDesktopSharing = {"void " VX_CMD "enableDesktopSharing(bool)", 2206};
const CommandSig kCmdPromptsPath = {"void " VX_CMD "setPromptsPath(const String&)", 2229};
const CommandSig kCmdSelfView = {"void " VX_CMD "enableSelfView(bool)", 2308};
const CommandSig kCmdSelfMirroring = {"void " VX_CMD "enableSelfMirroring(bool)", 2321};
const CommandSig kCmdExternalCapture = {"void " VX_CMD "enableExternalCapture(bool)", 2334};
const CommandSig kCmdExternalCapability = {
    "void " VX_CMD "setExternalDevCapability(const kvx::ViE::DevCapability&)", 2361};
const CommandSig kCmdSaveBundle = {"void " VX_CMD "saveBundle()", 2737};
const CommandSig kCmdRestoreBundle = {"void " VX_CMD "restoreBundle(const String&)", 2750};
// Broadcasts, raw RT, soft-phone recording, rooms, timers, call line.
const CommandSig kCmdStartRecording = {
    "void " VX_CMD "startRecordingBroadcast(const String&, bool, const String&)", 2385};
const CommandSig kCmdStopRecording = {"void " VX_CMD "stopRecordingBroadcast()", 2398};
const CommandSig kCmdPauseRecording = {"void " VX_CMD "pauseRecordingBroadcast()", 2411};
const CommandSig kCmdPlayRecording = {"void " VX_CMD "playRecordingBroadcast()", 2424};
const CommandSig kCmdSeekRecording = {"void " VX_CMD "seekRecordingBroadcast(unsigned int)", 2437};
const CommandSig kCmdStartPresentation = {
    "void " VX_CMD "startPresentationBroadcast(const String&)", 2499};
const CommandSig kCmdStopPresentation = {"void " VX_CMD "stopPresentationBroadcast()", 2512};
const CommandSig kCmdShowPage = {"void " VX_CMD "showPresentationPage(const String&)", 2525};
const CommandSig kCmdRawRT = {"void " VX_CMD "sendRawRTMessage(const String&)", 2558};
const CommandSig kCmdToggleSpc = {"void " VX_CMD "toggleSpcRecording()", 2570};
const CommandSig kCmdStartSpc = {
    "void " VX_CMD "startSpcRecording(const String&, const String&, const String&)", 2583};
const CommandSig kCmdStopSpc = {"void " VX_CMD "stopSpcRecording()", 2596};
const CommandSig kCmdCreateRooms = {"void " VX_CMD "createSubConferenceRooms(size_t)", 2632};
const CommandSig kCmdCloseRooms = {"void " VX_CMD "closeSubConferenceRooms()", 2645};
const CommandSig kCmdUpdateRooms = {"void " VX_CMD "updateSubConferenceRooms(const std::set<int>&)",
                                    2658};
const CommandSig kCmdRoomTimeout = {
    "void " VX_CMD "setSubConferenceRoomTimeout(tvrq::types::RoomID, Seconds, bool)", 2671};
const CommandSig kCmdCallDropTimer = {
    "void " VX_CMD "setCallDropTimer(Seconds, tvrq::types::SessionId)", 2684};
const CommandSig kCmdConferenceDropTimer = {"void " VX_CMD "setConferenceDropTimer(Seconds)", 2698};
const CommandSig kCmdDeleteTimer = {"void " VX_CMD "deleteConferenceTimer(tvrq::types::TimerID)",
                                    2712};
const CommandSig kCmdRetainCall = {"void " VX_CMD "retainCall()", 2771};
const CommandSig kCmdHangupCall = {"void " VX_CMD "hangupCall(bool, bool)", 2783};
#undef VX_CMD

// Given to the logger as the source name for every warning clientOrWarnAt writes. It has no
// extension and differs from this file's own path, so it pairs with the fixed positions in the
// table and not with places in this file.
const char* const kCommandSource = "engine/public_api/meetingclient/src/MeetingClientSession";

// The calling-side test of a guarded command: the client, or the warning.
boost::shared_ptr<MeetingClient> clientOrWarnAt(const MeetingClientSession& s,
                                                const CommandSig& sig) {
  // An own strong copy: if a clean-up on the I/O thread empties the session right after this, the
  // returned client still lives for as long as the caller holds the pointer. Most commands use it
  // only as a test and let it go.
  boost::shared_ptr<MeetingClient> c = s.meetingClient();
  // The level is tested before the text is formatted, so a silenced WRN costs one check. Logging
  // does not affect the result: an empty pointer is returned whether or not the warning was
  // written.
  if (!c && Log::Logger::isEnabled(Log::WRN))
    Log::Logger::_sPrintf(Log::WRN, kCommandSource, sig.line,
                          "%s: meeting client is not configured", sig.text);
  // Empty means the command must stop here. A non-empty result is no promise for later, because
  // the client can be taken out before the job runs; handOverToClient therefore looks again.
  return c;
}

// Hands `job(session)` to the session's I/O context with a strong session
// pointer; false (nothing handed over) without an I/O context.
template <class Job> bool handOverJob(MeetingClientSession& s, Job job) {
  // Needs a session already owned by a shared_ptr; otherwise shared_from_this throws
  // boost::bad_weak_ptr. That rules out commands from the constructor or the destructor. It is
  // taken before the context test, so the rule holds even for a session without an I/O context.
  const boost::shared_ptr<MeetingClientSession> self = s.shared_from_this();
  // A plain pointer that the session does not own: whoever called setIOService has to keep the
  // context alive while commands can still be issued.
  boost::asio::io_context* io = s.ioService();
  if (!io) return false;
  // From another thread the job is queued. On a thread that is running the context, dispatch may
  // call it before returning, so such a command is nested inside the code that issued it and
  // overtakes jobs still waiting in the queue. The captured self keeps the session alive until the
  // job has run or is discarded. Both captures are const inside the lambda, so a job must be
  // callable as const: a mutable lambda would not compile.
  boost::asio::dispatch(*io, [self, job]() { job(*self); });
  // Says that the job was handed over, not that it has run or had an effect. The bool commands
  // pass this value straight on to the application.
  return true;
}

// The same for a job on the meeting client, read again when it runs.
template <class Body> bool handOverToClient(MeetingClientSession& s, Body body) {
  // The body receives whatever client the session holds at run time. If configureClient replaced
  // it after the command was issued, the command acts on the new one, not on the one the caller's
  // test saw. If there is none, the job ends silently, because the caller has already been given
  // its result.
  return handOverJob(s, [body](MeetingClientSession& self) {
    // The local pointer holds the client until the body returns, which is why the body can work
    // with a plain reference. A body must not store that reference for later.
    if (const boost::shared_ptr<MeetingClient> c = self.meetingClient()) body(*c);
  });
}

// One controller of the client, when it has it.
template <class Call> void withAttendees(MeetingClient& c, Call call) {
  // The callback runs before this returns, so the callers' inner lambdas can capture by reference:
  // what they refer to are the values held by the surrounding job, not the arguments of the
  // long-finished command. A missing controller drops the command without a log line.
  if (const boost::shared_ptr<AttendeesController> a = c.getAttendeesController()) call(*a);
}
// Same contract as withAttendees, for the sharing controller: called at once, held for the length
// of the call, skipped silently when absent.
template <class Call> void withSharing(MeetingClient& c, Call call) {
  if (const boost::shared_ptr<ScreenSharingController> s = c.getScreenSharingController()) call(*s);
}

// The policy for muting somebody else. It differs from muteSelf on purpose of the values used:
// true gives Relaxed here but Strict there, while false gives Off in both. For example,
// muteAttendee(7, true) ends as a.muteAttendee(7, Relaxed), and muteSelf(7, true, false) as
// a.muteSelf(7, Strict, false).
types::MutePolicy attendeeMutePolicy(bool mute) {
  return mute ? types::MutePolicy::Relaxed : types::MutePolicy::Off;
}

} // namespace

// ---- conference control ----

bool MeetingClientSession::muteSelf(types::SessionId id, bool mute, bool noVoice) {
  // The pattern of the guarded commands: the test on the caller's thread yields the warning and
  // the false result, then the job repeats the lookup silently on the I/O thread. The two are
  // separate because only the first can still tell the caller anything.
  if (!clientOrWarnAt(*this, kCmdMuteSelf)) return false;
  return handOverToClient(*this, [id, mute, noVoice](MeetingClient& c) {
    // The flag's value is the policy number: Strict or Off.
    withAttendees(c, [&](AttendeesController& a) {
      // The id is the caller's and is not compared with the client's own id here, in contrast to
      // holdSelfAttendee and reactWithEmoji, which read the own id inside the job.
      a.muteSelf(id, mute ? types::MutePolicy::Strict : types::MutePolicy::Off, noVoice);
    });
  });
}

// The policy travels unchanged, so the caller picks the strength; the bool-to-policy mapping of
// muteSelf and muteAttendee does not apply here.
bool MeetingClientSession::muteGroup(types::MutePolicy policy, types::CallRole role) {
  if (!clientOrWarnAt(*this, kCmdMuteGroup)) return false;
  return handOverToClient(*this, [policy, role](MeetingClient& c) {
    withAttendees(c, [&](AttendeesController& a) { a.muteGroup(policy, role); });
  });
}

bool MeetingClientSession::holdGroup(bool hold, types::CallRole role) {
  if (!clientOrWarnAt(*this, kCmdHoldGroup)) return false;
  // The arguments are captured by value because the command has usually returned by the time the
  // job runs. Only the inner lambda, called within the job, may use references.
  return handOverToClient(*this, [hold, role](MeetingClient& c) {
    withAttendees(c, [&](AttendeesController& a) { a.holdGroup(hold, role); });
  });
}

bool MeetingClientSession::qaMode(bool on) {
  if (!clientOrWarnAt(*this, kCmdQaMode)) return false;
  // True is returned even if the client turns out to have no attendees controller, since that is
  // found out only inside the job.
  return handOverToClient(*this, [on](MeetingClient& c) {
    withAttendees(c, [&](AttendeesController& a) { a.setQAMode(on); });
  });
}

bool MeetingClientSession::lobbyMode(types::LobbyMode mode) {
  if (!clientOrWarnAt(*this, kCmdLobbyMode)) return false;
  return handOverToClient(*this, [mode](MeetingClient& c) {
    withAttendees(c, [&](AttendeesController& a) { a.setLobbyMode(mode); });
  });
}

bool MeetingClientSession::setAppData(const std::string& data) {
  if (!clientOrWarnAt(*this, kCmdSetAppData)) return false;
  // Goes to the client itself, so it needs no controller. The string is copied into the job, as
  // the caller's reference may be gone before the I/O thread gets to it.
  return handOverToClient(*this, [data](MeetingClient& c) { c.setAppData(data); });
}

bool MeetingClientSession::qaTalkNext() {
  if (!clientOrWarnAt(*this, kCmdQaTalkNext)) return false;
  // The job carries no attendee id: who may talk next is left to the controller at the time the
  // job runs, not fixed when the command is issued.
  return handOverToClient(*this, [](MeetingClient& c) {
    withAttendees(c, [](AttendeesController& a) { a.qaTalkNext(); });
  });
}

bool MeetingClientSession::qaClearQueue() {
  if (!clientOrWarnAt(*this, kCmdQaClearQueue)) return false;
  return handOverToClient(*this, [](MeetingClient& c) {
    withAttendees(c, [](AttendeesController& a) { a.qaClearQueue(); });
  });
}

bool MeetingClientSession::qaRequest(types::SessionId id, bool raise) {
  if (!clientOrWarnAt(*this, kCmdQaRequest)) return false;
  // Here raise selects between the two directions of one controller call, so withdrawing a request
  // takes the same path as making it.
  return handOverToClient(*this, [id, raise](MeetingClient& c) {
    withAttendees(c, [&](AttendeesController& a) { a.qaRequestAttendee(id, raise); });
  });
}

bool MeetingClientSession::qaAllowTalk(types::SessionId id, bool allow) {
  if (!clientOrWarnAt(*this, kCmdQaAllowTalk)) return false;
  // The id and the flag go to qaTalkAttendee as given; an id that is not in the meeting is not
  // noticed on this side, and the command still returns true.
  return handOverToClient(*this, [id, allow](MeetingClient& c) {
    withAttendees(c, [&](AttendeesController& a) { a.qaTalkAttendee(id, allow); });
  });
}

void MeetingClientSession::setModerator(const std::string& moderator) {
  if (!clientOrWarnAt(*this, kCmdSetModerator)) return;
  // The result of the hand-over is dropped because the method returns nothing. With a client but
  // no I/O context the command therefore ends without any sign, as the warning covers only the
  // missing client.
  handOverToClient(*this, [moderator](MeetingClient& c) { c.setModerator(moderator); });
}

void MeetingClientSession::conferenceAttributeSet(const std::string& name,
                                                  const std::string& value) {
  if (!clientOrWarnAt(*this, kCmdAttributeSet)) return;
  // Both strings are copied into one job, so the name and its value reach the client together and
  // no other job can slip in between them.
  handOverToClient(*this,
                   [name, value](MeetingClient& c) { c.conferenceAttributeSet(name, value); });
}

void MeetingClientSession::setConferenceAttribute(const meeting::Attribute& attribute) {
  // The attribute is read on the caller's thread and only the two strings go on, so the object may
  // be destroyed as soon as this returns. No client test is made here; conferenceAttributeSet
  // makes it.
  const std::string value = attribute.getValue();
  const std::string name = attribute.getName();
  conferenceAttributeSet(name, value);
}

void MeetingClientSession::reactWithEmoji(types::ReactionType code) {
  if (!clientOrWarnAt(*this, kCmdReactWithEmoji)) return;
  handOverToClient(*this, [code](MeetingClient& c) {
    // Read when the job runs: before the start the own id is still 0.
    const types::SessionId own = c.getClientId();
    // The capture of own by reference is sound because withAttendees calls the lambda before own
    // goes out of scope.
    withAttendees(c, [&](AttendeesController& a) { a.setAttendeeEmoji(own, code); });
  });
}

// ---- call line ----

void MeetingClientSession::toggleClientMute() {
  if (!clientOrWarnAt(*this, kCmdToggleClientMute)) return;
  // The job carries no target state, so what it does depends on the client's state when it runs. A
  // caller that reads isClientMuted right after this may still see the old value.
  handOverToClient(*this, [](MeetingClient& c) { c.toggleMute(); });
}

bool MeetingClientSession::toggleClientHold() {
  // Unguarded, unlike toggleClientMute: without a client there is no warning, and the result is
  // still true as long as an I/O context is set. False means only that there is no context.
  return handOverToClient(*this, [](MeetingClient& c) { c.toggleHold(); });
}

void MeetingClientSession::sendDTMFCommand(const std::string& digits) {
  if (!clientOrWarnAt(*this, kCmdSendDTMF)) return;
  handOverToClient(*this, [digits](MeetingClient& c) { c.sendDTMFCommand(digits); });
}

// ---- screen and whiteboard sharing ----

void MeetingClientSession::setScreenSharingMode() {
  // No test on the caller's thread, so an absent client makes this a silent no-op. The other mode
  // and whiteboard setters below behave the same way.
  handOverToClient(*this, [](MeetingClient& c) { c.setScreenSharingMode(); });
}

void MeetingClientSession::setWhiteboardSharingMode() {
  handOverToClient(*this, [](MeetingClient& c) { c.setWhiteboardSharingMode(); });
}

void MeetingClientSession::setWhiteboardSize(int width, int height) {
  // Width and height travel in one job, so the client gets them as a pair, with no range check
  // here.
  handOverToClient(*this,
                   [width, height](MeetingClient& c) { c.setWhiteboardSize(width, height); });
}

void MeetingClientSession::setRemoteWhiteboardAllowed(bool allowed) {
  handOverToClient(*this, [allowed](MeetingClient& c) { c.setRemoteWhiteboardAllowed(allowed); });
}

void MeetingClientSession::requestWhiteboardAction(types::SessionId id,
                                                   types::WhiteboardAction action) {
  // Hands over a session-level forwarder instead of a client call. The forwarder does the client
  // lookup itself, so the effect when there is no client matches that of handOverToClient.
  handOverJob(*this,
              [id, action](MeetingClientSession& s) { s.onRequestWhiteboardAction(id, action); });
}

void MeetingClientSession::requestPainter(unsigned int painterId) {
  handOverToClient(*this, [painterId](MeetingClient& c) {
    // The engine is a plain pointer, so it is fetched inside the job and not kept beyond it. A
    // null one drops the request silently.
    if (kvx::ScreenSharingEngine* engine = c.screenSharingEngine())
      engine->requestPainter(painterId);
  });
}

void MeetingClientSession::startScreenSharing() {
  // Ends at the client's own startScreenSharing, while the enable and disable commands next to it
  // go to the sharing controller. Starting therefore does not depend on the controller test in
  // this file.
  handOverJob(*this, [](MeetingClientSession& s) { s.onStartScreenSharing(); });
}

void MeetingClientSession::enableScreenSharing() {
  handOverJob(*this, [](MeetingClientSession& s) { s.onEnableScreenSharing(); });
}

void MeetingClientSession::disableScreenSharing() {
  handOverJob(*this, [](MeetingClientSession& s) { s.onDisableScreenSharing(); });
}

void MeetingClientSession::stopScreenSharing() {
  // Guarded where startScreenSharing is not: without a client a stop leaves a warning in the log
  // and a start leaves nothing.
  if (!clientOrWarnAt(*this, kCmdStopScreenSharing)) return;
  handOverToClient(*this, [](MeetingClient& c) { c.stopScreenSharing(); });
}

void MeetingClientSession::toggleScreenSharingPause() {
  if (!clientOrWarnAt(*this, kCmdTogglePause)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    // Paused and suspended are toggled through two separate controller calls, so neither command
    // stands in for the other. A missing controller means the toggle is lost, not kept for later.
    withSharing(c, [](ScreenSharingController& s) { s.togglePaused(); });
  });
}

void MeetingClientSession::toggleScreenSharingSuspended() {
  if (!clientOrWarnAt(*this, kCmdToggleSuspended)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    withSharing(c, [](ScreenSharingController& s) { s.toggleSuspended(); });
  });
}

// ---- presenter promotion ----

void MeetingClientSession::promoteAsPresenter(types::SessionId id, bool withControl) {
  if (!clientOrWarnAt(*this, kCmdPromoteAsPresenter)) return;
  handOverToClient(*this, [id, withControl](MeetingClient& c) {
    // The id and withControl are handed over in one call, so the promotion and the question of
    // control are settled together and not by two jobs.
    withSharing(c, [&](ScreenSharingController& s) { s.promoteAsPresenter(id, withControl); });
  });
}

void MeetingClientSession::initiateTakeBackSequence() {
  if (!clientOrWarnAt(*this, kCmdTakeBack)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    withSharing(c, [](ScreenSharingController& s) { s.initiateTakeBackSequence(); });
  });
}

void MeetingClientSession::cancelBroadcastPromotion() {
  if (!clientOrWarnAt(*this, kCmdCancelPromotion)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    withSharing(c, [](ScreenSharingController& s) { s.cancelBroadcastPromotion(); });
  });
}

void MeetingClientSession::stopBroadcastPromotion() {
  if (!clientOrWarnAt(*this, kCmdStopPromotion)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    withSharing(c, [](ScreenSharingController& s) { s.stopBroadcastPromotion(); });
  });
}

void MeetingClientSession::stopPresenter() {
  if (!clientOrWarnAt(*this, kCmdStopPresenter)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    withSharing(c, [](ScreenSharingController& s) { s.stopPresenter(); });
  });
}

// ---- remote control ----

void MeetingClientSession::directorRequest(types::SessionId id) {
  // This and the other remote-control commands that use a forwarder give no warning without a
  // client; input sent before or after a meeting vanishes quietly.
  handOverJob(*this, [id](MeetingClientSession& s) { s.onDirectorRequest(id); });
}

void MeetingClientSession::directorPromote(types::SessionId id) {
  handOverJob(*this, [id](MeetingClientSession& s) { s.onDirectorPromote(id); });
}

void MeetingClientSession::directorCancelRemoteControl(types::SessionId id) {
  // The exception in this group: it is guarded and calls the client directly, with no forwarder of
  // its own.
  if (!clientOrWarnAt(*this, kCmdDirectorCancel)) return;
  handOverToClient(*this, [id](MeetingClient& c) { c.directorCancelRemoteControl(id); });
}

void MeetingClientSession::directorKeyboardData(types::SessionId id, const std::string& characters,
                                                int keyCode, bool keyDown, bool autorepeat,
                                                unsigned int modifiers) {
  // The copy capture takes every argument, including the character string. The call goes through
  // s, the session the job holds strongly, so the lambda does not need to capture this.
  handOverJob(*this, [=](MeetingClientSession& s) {
    s.onDirectorKeyboardData(id, characters, keyCode, keyDown, autorepeat, modifiers);
  });
}

void MeetingClientSession::directorMouseData(types::SessionId id, int type, int button, int clicks,
                                             int x, int y, unsigned int modifiers) {
  // One job is queued for each event, with no merging of moves or clicks here. A fast sender fills
  // the queue as quickly as it calls.
  handOverJob(*this, [=](MeetingClientSession& s) {
    s.onDirectorMouseData(id, type, button, clicks, x, y, modifiers);
  });
}

void MeetingClientSession::directorScrollWheelData(types::SessionId id, int deltaX, int deltaY,
                                                   unsigned int modifiers) {
  handOverJob(*this, [=](MeetingClientSession& s) {
    s.onDirectorScrollWheelData(id, deltaX, deltaY, modifiers);
  });
}

void MeetingClientSession::directorClipboardData(types::SessionId id) {
  handOverJob(*this, [id](MeetingClientSession& s) { s.onDirectorClipboardData(id); });
}

void MeetingClientSession::presenterTakeControl(types::SessionId id) {
  handOverJob(*this, [id](MeetingClientSession& s) { s.onPresenterTakeControl(id); });
}

void MeetingClientSession::presenterReleaseControl(types::SessionId id) {
  handOverJob(*this, [id](MeetingClientSession& s) { s.onPresenterReleaseControl(id); });
}

void MeetingClientSession::directorPromoteStatus(types::SessionId id, unsigned int status) {
  // The status is passed on uninterpreted; its meaning is a matter for the client.
  handOverJob(*this,
              [id, status](MeetingClientSession& s) { s.onDirectorPromoteStatus(id, status); });
}

// ---- recording, lock, dial-out, attendees ----

bool MeetingClientSession::toggleRecording() {
  // Returns true without a client as long as there is an I/O context, so the value must not be
  // read as "recording changed". The same holds for toggleLock and dropAttendee.
  return handOverToClient(*this, [](MeetingClient& c) { c.toggleRecording(); });
}

bool MeetingClientSession::toggleLock() {
  return handOverToClient(*this, [](MeetingClient& c) { c.toggleLock(); });
}

void MeetingClientSession::dialout(const std::string& peerNumber, const std::string& didNumber,
                                   const std::string& accessCode, const std::string& pin) {
  // All four strings are copied, so the access code and the pin live on in the queued job until it
  // has run.
  handOverJob(
      *this, [=](MeetingClientSession& s) { s.onDialout(peerNumber, didNumber, accessCode, pin); });
}

void MeetingClientSession::dialoutDrop(types::SessionId id) {
  handOverJob(*this, [id](MeetingClientSession& s) { s.onDialoutDrop(id); });
}

bool MeetingClientSession::dropAttendee(types::SessionId id) {
  return handOverToClient(*this, [id](MeetingClient& c) {
    // An unknown id cannot show in the result: the controller is asked only when the job runs,
    // after true has been returned.
    withAttendees(c, [&](AttendeesController& a) { a.dropAttendee(id); });
  });
}

void MeetingClientSession::muteAttendee(types::SessionId id, bool mute) {
  // The flag stays a bool up to the forwarder, which turns it into a policy on the I/O thread.
  handOverJob(*this, [id, mute](MeetingClientSession& s) { s.onMuteAttendee(id, mute); });
}

bool MeetingClientSession::holdSelfAttendee(bool on, bool noVoice) {
  // The client is tested without clientOrWarnAt, so a missing one gives false with no log line.
  // That makes this command different from muteSelf, which gives false and a warning.
  if (!meetingClient()) return false;
  return handOverToClient(*this, [on, noVoice](MeetingClient& c) {
    // Taken from the client the job works on, so the id and the controller belong to the same
    // client even if the session got a new one after the call.
    const types::SessionId own = c.getClientId();
    withAttendees(c, [&](AttendeesController& a) { a.holdSelfAttendee(own, on, noVoice); });
  });
}

void MeetingClientSession::setAttendeeCustomName(types::SessionId id, const std::string& name,
                                                 const std::string& sipUri, bool withSip) {
  handOverJob(*this, [=](MeetingClientSession& s) {
    s.onSetAttendeeCustomName(id, name, sipUri, withSip);
  });
}

// ---- forwarders (I/O thread) ----

void MeetingClientSession::onRequestWhiteboardAction(types::SessionId id,
                                                     types::WhiteboardAction action) {
  // The forwarders are public and do not change threads themselves, so call them on the I/O thread
  // or use the matching command. Each takes its own copy of the client, which stays alive until
  // the call returns even if the session lets go of it meanwhile.
  if (const auto c = meetingClient()) c->requestWhiteboardAction(id, action);
}
void MeetingClientSession::onStartScreenSharing() {
  if (const auto c = meetingClient()) c->startScreenSharing();
}
void MeetingClientSession::onEnableScreenSharing() {
  // Two things can be absent here, the client and its sharing controller. In either case nothing
  // happens and nothing is logged.
  if (const auto c = meetingClient())
    withSharing(*c, [](ScreenSharingController& s) { s.enableScreenSharing(); });
}
void MeetingClientSession::onDisableScreenSharing() {
  if (const auto c = meetingClient())
    withSharing(*c, [](ScreenSharingController& s) { s.disableScreenSharing(); });
}
void MeetingClientSession::onDirectorRequest(types::SessionId id) {
  if (const auto c = meetingClient()) c->directorRequest(id);
}
void MeetingClientSession::onDirectorPromote(types::SessionId id) {
  if (const auto c = meetingClient()) c->directorPromote(id);
}
void MeetingClientSession::onDirectorKeyboardData(types::SessionId id,
                                                  const std::string& characters, int keyCode,
                                                  bool keyDown, bool autorepeat,
                                                  unsigned int modifiers) {
  // The arguments arrive by reference from the queued job, which owns the copies, so they are
  // valid for the length of this call only.
  if (const auto c = meetingClient())
    c->directorKeyboardData(id, characters, keyCode, keyDown, autorepeat, modifiers);
}
void MeetingClientSession::onDirectorMouseData(types::SessionId id, int type, int button,
                                               int clicks, int x, int y, unsigned int modifiers) {
  if (const auto c = meetingClient())
    c->directorMouseData(id, type, button, clicks, x, y, modifiers);
}
void MeetingClientSession::onDirectorScrollWheelData(types::SessionId id, int deltaX, int deltaY,
                                                     unsigned int modifiers) {
  if (const auto c = meetingClient()) c->directorScrollWheelData(id, deltaX, deltaY, modifiers);
}
void MeetingClientSession::onDirectorClipboardData(types::SessionId id) {
  if (const auto c = meetingClient()) c->directorClibpoardData(id);
}
void MeetingClientSession::onPresenterTakeControl(types::SessionId id) {
  if (const auto c = meetingClient()) c->presenterTakeControl(id);
}
void MeetingClientSession::onPresenterReleaseControl(types::SessionId id) {
  if (const auto c = meetingClient()) c->presenterReleaseControl(id);
}
void MeetingClientSession::onDirectorPromoteStatus(types::SessionId id, unsigned int status) {
  if (const auto c = meetingClient()) c->directorPromoteStatus(id, status);
}
void MeetingClientSession::onDialout(const std::string& peerNumber, const std::string& didNumber,
                                     const std::string& accessCode, const std::string& pin) {
  // The strings keep the order peer, DID, access code, pin all the way from dialout. As all four
  // have the same type, the compiler would not notice a swap.
  if (const auto c = meetingClient()) c->dialout(peerNumber, didNumber, accessCode, pin);
}
void MeetingClientSession::onDialoutDrop(types::SessionId id) {
  if (const auto c = meetingClient()) c->dialoutDrop(id);
}
void MeetingClientSession::onMuteAttendee(types::SessionId id, bool mute) {
  // A true flag becomes Relaxed and a false one Off before the controller sees it; see
  // attendeeMutePolicy.
  if (const auto c = meetingClient())
    withAttendees(*c,
                  [&](AttendeesController& a) { a.muteAttendee(id, attendeeMutePolicy(mute)); });
}
void MeetingClientSession::onSetAttendeeCustomName(types::SessionId id, const std::string& name,
                                                   const std::string& sipUri, bool withSip) {
  // The name, the SIP address and withSip go on together even when withSip is false; whether the
  // address then counts is left to the controller.
  if (const auto c = meetingClient())
    withAttendees(
        *c, [&](AttendeesController& a) { a.setAttendeeCustomName(id, name, sipUri, withSip); });
}

// ---- chat ----

namespace {

// The chat commands: the id is taken on the caller's thread, so that the
// application can match the outcome; without an I/O context it is returned
// all the same and never answered.
template <class Send>
unsigned int handOverChat(MeetingClientSession& s, const CommandSig& sig, Send send) {
  // The client is kept here, not just tested, because the id has to come from it on this thread.
  const boost::shared_ptr<MeetingClient> c = clientOrWarnAt(s, sig);
  if (!c) return 0;
  // This runs on the caller's thread while the client's other work runs on the I/O thread, so
  // nextRtCommandId has to cope with calls from both. The id is used up from here on, even if the
  // job later finds no client or no chat controller.
  const unsigned int id = c->nextRtCommandId();
  // The job captures the id by value and looks the client up again, so it does not extend the life
  // of the client that issued the id.
  handOverToClient(s, [send, id](MeetingClient& client) {
    if (const boost::shared_ptr<ChatController> chat = client.getChatController()) send(*chat, id);
  });
  // Can be returned before or after the message was sent: on the I/O thread the job may already
  // have run inside the hand-over. An application that matches outcomes by id has to allow for an
  // answer that comes before it has stored the id.
  return id;
}

} // namespace

unsigned int MeetingClientSession::sendPrivateMessage(types::SessionId to,
                                                      const std::string& text) {
  // The text is copied into the sender, which is copied into the job. The id reaches the lambda as
  // its second argument because it does not exist yet when the lambda is built.
  return handOverChat(*this, kCmdSendPrivate, [to, text](ChatController& chat, unsigned id) {
    chat.sendPrivateMessage(to, text, id);
  });
}

unsigned int MeetingClientSession::sendRoomMessage(int room, const std::string& text) {
  // The room goes on as given; the single-digit check belongs to updateSubConferenceRooms alone.
  return handOverChat(*this, kCmdSendRoom, [room, text](ChatController& chat, unsigned id) {
    chat.sendRoomMessage(room, text, id);
  });
}

unsigned int MeetingClientSession::sendBroadcastMessage(unsigned int roles,
                                                        const std::string& text) {
  // The roles value is passed through untouched, so picking the receivers is entirely up to the
  // chat controller.
  return handOverChat(*this, kCmdSendBroadcast, [roles, text](ChatController& chat, unsigned id) {
    chat.sendBroadcastMessage(roles, text, id);
  });
}

// ---- sharing and media settings, bundles ----

void MeetingClientSession::setCapturingEnable(bool allowed) {
  if (!clientOrWarnAt(*this, kCmdSetCapturing)) return;
  handOverToClient(*this, [allowed](MeetingClient& c) {
    // A permission given to the sharing controller: this line sets whether capture is allowed and
    // does not itself start or stop sharing.
    withSharing(c, [&](ScreenSharingController& s) { s.setCaptureAllowed(allowed); });
  });
}

void MeetingClientSession::updateDisplayConfiguration() {
  if (!clientOrWarnAt(*this, kCmdUpdateDisplay)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    // The argument is fixed to true, so callers of the command have no say in it.
    withSharing(c, [](ScreenSharingController& s) { s.requestDisplayConfigurationUpdate(true); });
  });
}

void MeetingClientSession::enableDesktopSharing(bool on) {
  if (!clientOrWarnAt(*this, kCmdDesktopSharing)) return;
  handOverToClient(*this, [on](MeetingClient& c) {
    withSharing(c, [&](ScreenSharingController& s) { s.enableDesktopSharing(on); });
  });
}

void MeetingClientSession::setWelcomePromtEnabled(bool on) {
  if (!clientOrWarnAt(*this, kCmdWelcomePrompt)) return;
  handOverToClient(*this, [on](MeetingClient& c) { c.setWelcomePromptEnable(on); });
}

void MeetingClientSession::setPromptsPath(const std::string& path) {
  if (!clientOrWarnAt(*this, kCmdPromptsPath)) return;
  // The path is only copied and passed on. It is not tested for existence here, so a wrong one
  // gives the caller no sign.
  handOverToClient(*this, [path](MeetingClient& c) { c.setPromptsPath(path); });
}

void MeetingClientSession::enableSelfView(bool on) {
  if (!clientOrWarnAt(*this, kCmdSelfView)) return;
  handOverToClient(*this, [on](MeetingClient& c) { c.enableSelfView(on); });
}

void MeetingClientSession::enableSelfMirroring(bool on) {
  if (!clientOrWarnAt(*this, kCmdSelfMirroring)) return;
  handOverToClient(*this, [on](MeetingClient& c) { c.enableSelfMirroring(on); });
}

void MeetingClientSession::enableExternalCapture(bool on) {
  if (!clientOrWarnAt(*this, kCmdExternalCapture)) return;
  handOverToClient(*this, [on](MeetingClient& c) { c.enableExternalCapture(on); });
}

void MeetingClientSession::setExternalDevCapability(const kvx::ViE::DevCapability& capability) {
  // The capability is captured whole by value, so the caller may change or drop its own object
  // once this returns.
  if (!clientOrWarnAt(*this, kCmdExternalCapability)) return;
  handOverToClient(*this,
                   [capability](MeetingClient& c) { c.setExternalDevCapability(capability); });
}

void MeetingClientSession::saveBundle() {
  if (!clientOrWarnAt(*this, kCmdSaveBundle)) return;
  // The command returns nothing, and neither a bundle nor a failure comes back along this path.
  handOverToClient(*this, [](MeetingClient& c) { c.saveBundle(); });
}

void MeetingClientSession::restoreBundle(const std::string& bundle) {
  if (!clientOrWarnAt(*this, kCmdRestoreBundle)) return;
  // The bundle goes to the client unparsed. An empty or malformed text is not turned away on this
  // side.
  handOverToClient(*this, [bundle](MeetingClient& c) { c.restoreBundle(bundle); });
}

// ---- broadcasts ----

namespace {
// The three helpers here follow withAttendees: the controller is held by a strong copy, the
// callback runs at once, and an absent controller means a silent no-op.
template <class Call> void withRecording(MeetingClient& c, Call call) {
  if (const boost::shared_ptr<RecordingBroadcastController> r = c.getRecordingBroadcastController())
    call(*r);
}
template <class Call> void withPresentation(MeetingClient& c, Call call) {
  // The pointer is named in the condition, so it lives through the call and is released straight
  // after it.
  if (const boost::shared_ptr<PresentationBroadcastController> p =
          c.getPresentationBroadcastController())
    call(*p);
}
template <class Call> void withSpc(MeetingClient& c, Call call) {
  if (const boost::shared_ptr<SPCRecordingController> r = c.getSPCRecordingController()) call(*r);
}
} // namespace

void MeetingClientSession::startRecordingBroadcast(const std::string& url, bool withEngine,
                                                   const std::string& password) {
  // The warning prints only the fixed signature, so neither the address nor the password reaches
  // the log on this path.
  if (!clientOrWarnAt(*this, kCmdStartRecording)) return;
  handOverToClient(*this, [url, withEngine, password](MeetingClient& c) {
    withRecording(c, [&](RecordingBroadcastController& r) { r.start(url, withEngine, password); });
  });
}

void MeetingClientSession::stopRecordingBroadcast() {
  if (!clientOrWarnAt(*this, kCmdStopRecording)) return;
  // Start, stop, pause, play and seek each become a job of their own. Issued from one thread
  // outside the I/O thread, they are queued in the order of the calls.
  handOverToClient(*this, [](MeetingClient& c) {
    withRecording(c, [](RecordingBroadcastController& r) { r.stop(); });
  });
}

void MeetingClientSession::pauseRecordingBroadcast() {
  if (!clientOrWarnAt(*this, kCmdPauseRecording)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    withRecording(c, [](RecordingBroadcastController& r) { r.pause(); });
  });
}

void MeetingClientSession::playRecordingBroadcast() {
  if (!clientOrWarnAt(*this, kCmdPlayRecording)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    withRecording(c, [](RecordingBroadcastController& r) { r.play(); });
  });
}

void MeetingClientSession::seekRecordingBroadcast(unsigned int position) {
  if (!clientOrWarnAt(*this, kCmdSeekRecording)) return;
  handOverToClient(*this, [position](MeetingClient& c) {
    // The position is passed on without being compared with the duration, and no unit is applied
    // to it here.
    withRecording(c, [&](RecordingBroadcastController& r) { r.seek(position); });
  });
}

void MeetingClientSession::startPresentationBroadcast(const std::string& url) {
  if (!clientOrWarnAt(*this, kCmdStartPresentation)) return;
  handOverToClient(*this, [url](MeetingClient& c) {
    // The page to show is a separate command, showPresentationPage; starting hands over the
    // address alone.
    withPresentation(c, [&](PresentationBroadcastController& p) { p.start(url); });
  });
}

void MeetingClientSession::stopPresentationBroadcast() {
  if (!clientOrWarnAt(*this, kCmdStopPresentation)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    withPresentation(c, [](PresentationBroadcastController& p) { p.stop(); });
  });
}

void MeetingClientSession::showPresentationPage(const std::string& page) {
  if (!clientOrWarnAt(*this, kCmdShowPage)) return;
  handOverToClient(*this, [page](MeetingClient& c) {
    withPresentation(c, [&](PresentationBroadcastController& p) { p.show(page); });
  });
}

// ---- raw RT text and soft-phone recording ----

void MeetingClientSession::sendRawRTMessage(const std::string& text) {
  if (!clientOrWarnAt(*this, kCmdRawRT)) return;
  handOverToClient(*this, [text](MeetingClient& c) {
    // Fetched inside the job like the other controllers, but written out because this is its only
    // use in the file. The text is sent on as given, without any check of its form.
    if (const boost::shared_ptr<RawRTMessagesController> raw = c.getRawRTMessagesController())
      raw->sendRawRTMessage(text);
  });
}

void MeetingClientSession::toggleSpcRecording() {
  if (!clientOrWarnAt(*this, kCmdToggleSpc)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    withSpc(c, [](SPCRecordingController& r) { r.toggleRecording(); });
  });
}

void MeetingClientSession::startSpcRecording(const std::string& first, const std::string& second,
                                             const std::string& third) {
  if (!clientOrWarnAt(*this, kCmdStartSpc)) return;
  handOverToClient(*this, [first, second, third](MeetingClient& c) {
    // The three strings have the same type and are told apart only by position, so their order
    // must stay the same here, in the capture's use and in the declaration.
    withSpc(c, [&](SPCRecordingController& r) { r.startRecording(first, second, third); });
  });
}

void MeetingClientSession::stopSpcRecording() {
  if (!clientOrWarnAt(*this, kCmdStopSpc)) return;
  handOverToClient(*this, [](MeetingClient& c) {
    withSpc(c, [](SPCRecordingController& r) { r.stopRecording(); });
  });
}

// ---- rooms and timers ----

void MeetingClientSession::createSubConferenceRooms(size_t count) {
  if (!clientOrWarnAt(*this, kCmdCreateRooms)) return;
  // The client takes an int, so the count is narrowed before the job is built. It must lie within
  // the range of int to arrive unchanged: 3 arrives as 3.
  const int rooms = static_cast<int>(count);
  handOverToClient(*this, [rooms](MeetingClient& c) { c.createSubConferenceRooms(rooms); });
}

void MeetingClientSession::closeSubConferenceRooms() {
  if (!clientOrWarnAt(*this, kCmdCloseRooms)) return;
  handOverToClient(*this, [](MeetingClient& c) { c.closeSubConferenceRooms(); });
}

void MeetingClientSession::updateSubConferenceRooms(const std::set<int>& rooms) {
  // The client test comes first, so a bad set without a client gives the "not configured" warning
  // and not the one about digits.
  if (!clientOrWarnAt(*this, kCmdUpdateRooms)) return;
  // Rooms travel as single digits back to back: {1, 12} would read as
  // rooms 1, 1 and 2.
  for (const int room : rooms)
    if (room < 0 || room > 9) {
      // A std::set is walked in ascending order, so the room named is the smallest one out of
      // range: {-1, 4, 12} reports -1, and {1, 12} lets 1 pass and reports 12.
      VXLOG(Log::WRN, "updateSubConferenceRooms: room %d is not a single digit, nothing sent",
            room);
      // One bad room refuses the whole set. With {1, 12} room 1 is not sent either, so the client
      // never gets part of what the caller asked for.
      return;
    }
  // An empty set passes the loop untouched and is handed over, so the client receives it as a
  // request with no rooms.
  handOverToClient(*this, [rooms](MeetingClient& c) { c.updateSubConferenceRooms(rooms); });
}

void MeetingClientSession::setSubConferenceRoomTimeout(types::RoomID room, uint32_t seconds,
                                                       bool close) {
  if (!clientOrWarnAt(*this, kCmdRoomTimeout)) return;
  handOverToClient(*this, [room, seconds, close](MeetingClient& c) {
    // The room number is not checked here, and close travels with the timeout so that both take
    // effect through one call.
    c.setSubConferenceRoomTimeout(room, seconds, close);
  });
}

void MeetingClientSession::setCallDropTimer(uint32_t seconds, types::SessionId id) {
  if (!clientOrWarnAt(*this, kCmdCallDropTimer)) return;
  handOverToClient(*this, [seconds, id](MeetingClient& c) {
    // The action is made inside the job, so none exists if the client has gone by then. Seconds
    // come before the id: setCallDropTimer(60, 7) builds DropCallTimerAction(60, 7).
    c.setConferenceTimer(boost::make_shared<DropCallTimerAction>(seconds, id));
  });
}

void MeetingClientSession::setConferenceDropTimer(uint32_t seconds) {
  if (!clientOrWarnAt(*this, kCmdConferenceDropTimer)) return;
  handOverToClient(*this, [seconds](MeetingClient& c) {
    // Both timer commands use the client's setConferenceTimer, and the action type alone makes the
    // difference between dropping one call and dropping the conference.
    c.setConferenceTimer(boost::make_shared<DropConferenceTimerAction>(seconds));
  });
}

void MeetingClientSession::deleteConferenceTimer(types::TimerID id) {
  if (!clientOrWarnAt(*this, kCmdDeleteTimer)) return;
  // The id is not returned by the two commands that set timers, so the caller must have learnt it
  // some other way.
  handOverToClient(*this, [id](MeetingClient& c) { c.deleteConferenceTimer(id); });
}

// ---- the engine's call line ----

void MeetingClientSession::retainCall() {
  if (!clientOrWarnAt(*this, kCmdRetainCall)) return;
  // Whether there is a call to retain is not tested here; a caller can ask hasRetainedCall later,
  // but right after this the job may not have run yet.
  handOverToClient(*this, [](MeetingClient& c) { c.retainCall(); });
}

void MeetingClientSession::hangupCall(bool active, bool retained) {
  if (!clientOrWarnAt(*this, kCmdHangupCall)) return;
  // Two independent flags, so one command can cover the active call, the retained call or both.
  // With both false the job still reaches the client, which decides what that means.
  handOverToClient(*this, [active, retained](MeetingClient& c) { c.hangupCall(active, retained); });
}

} // namespace tvrq
