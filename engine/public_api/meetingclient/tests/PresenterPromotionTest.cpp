// Presenter promotion: the proposal and rejection lines as the scripted RT
// bridge receives them (from the controller and through the session's
// commands), the results its answers raise, and the bridge's promotion
// notifications driving the real controllers of a small conference.

#include "MeetingClientSession.h"
#include "RTNotificationsController.h"
#include "ScreenSharingController.h"

#include "Support/SessionFixture.h"
#include "Support/SharingWorld.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace presenterpromotion_test {

using Lines = std::vector<std::string>;
using tvrq::ScreenSharingController;
using tvrq::types::BroadcastRejectReasons;
using tvrq::types::SessionId;

// Own is the id the bridge gives this session in its configure command. Target is not an attendee
// of the scripted bridge: left to its own judgement, the bridge answers a proposal for 1234 with
// code 2.
constexpr SessionId Own = 5678, Target = 1234;

// Keeps the lines that begin with BROADCAST-, in their order. A match at position 0 is required,
// so a NOTIFY-BROADCAST line would not pass although it contains the word.
Lines promotionLinesOf(const Lines& all) {
  Lines out;
  for (const std::string& l : all)
    if (l.rfind("BROADCAST-", 0) == 0) out.push_back(l);
  return out;
}

// Picks the delegate calls out of the shared record. Entries such as "ss onBroadcastPromoted" are
// left out here; the arbitration test, which needs both kinds in sequence, filters the record
// itself.
Lines sharingCallsOf(const Lines& all) {
  Lines out;
  for (const std::string& l : all)
    if (l.rfind("screenSharing", 0) == 0) out.push_back(l);
  return out;
}

// One session on the scripted bridge under the own id 5678, its next RT
// command id 17, its controller the core suites' recording one.
struct PromotionBridge {
  // The role is pasted unescaped between two raw JSON strings, so it must be a plain word.
  // Configuring comes before joining, because the join is answered with the own id and role set
  // here.
  explicit PromotionBridge(const char* ownRole = "Moderator") {
    w.configure();
    EXPECT_TRUE(b.cmd(std::string(R"({"cmd":"configure","attendees":1,"ownId":5678,"ownRole":")") +
                      ownRole + R"("})"));
    EXPECT_TRUE(b.cmd(R"({"cmd":"join"})"));
    b.pump();
    // Uses up command ids until 16 has been handed out, so that the next command carries 17
    // however many ids the join took. The bound of 1000 ends the loop even if the counter should
    // not rise.
    w.io.run([&] {
      const auto rt = w.client()->getRTNotificationsController();
      for (int i = 0; i < 1000 && rt->nextRtCommandId() < 16; ++i) {
      }
    });
    // Drops the traffic and the delegate calls of the join, so that a test sees what it caused
    // itself.
    b.inLines.clear();
    w.delegates.record.clear();
  }
  // The cast is unchecked and relies on the world having built its session with the recording
  // controller. The controller is fetched anew on each call, not kept.
  mctest::RecordingScreenSharing& ss() {
    return static_cast<mctest::RecordingScreenSharing&>(*w.client()->getScreenSharingController());
  }
  // Runs f on the I/O thread, then lets client and bridge talk it out.
  void onIo(const std::function<void(mctest::RecordingScreenSharing&)>& f) {
    // The controller is looked up inside the lambda, so the lookup happens on the I/O thread too.
    w.io.run([&] { f(ss()); });
    settle();
  }
  // The client's thread is drained before the bridge is pumped, so lines still waiting there can
  // reach the bridge. A test that calls the session directly has to call this itself before it
  // reads any result.
  void settle() {
    w.io.drain();
    b.pump();
  }
  // What the bridge received, not what the client meant to send: a command that was dropped on the
  // way does not show up here.
  Lines sentPromotionLines() const { return promotionLinesOf(b.inLines); }
  Lines calls() const { return sharingCallsOf(w.delegates.record.lines()); }

  // The world must be declared before the bridge, which is constructed from it. Destruction runs
  // the other way round, so the bridge goes first.
  mctest::SessionWorld w{Own};
  mctest::SessionBridge b{w};
};

using Setup = std::function<void(mctest::RecordingScreenSharing&)>;
using Session = tvrq::MeetingClientSession;

// One command given in two ways, by the controller and by the session. Both must put the same
// lines on the wire.
struct LineRow {
  const char* name;
  Setup setup;
  // Runs on the I/O thread, after the setup has settled.
  std::function<void(ScreenSharingController&)> direct;
  std::function<void(Session&)> viaSession; // null: no session command reaches it
  // The complete list of BROADCAST- lines. An empty list demands that nothing is sent.
  Lines expected;
};

// The state of a proposal made by this session: the own id as promoter, Target as promoted. The
// ids are set directly, which sends no line, so the command under test still gets id 17.
void promoted(mctest::RecordingScreenSharing& s) {
  s.setPromotedAttendeeId(Target);
  s.setPromoterId(Own);
}
// Sets the presenter id alone. No broadcast runs and no promotion is open, which leaves
// stopPresenter with Target as the one to revoke.
void presenting(mctest::RecordingScreenSharing& s) {
  s.presenter = Target;
}
// Stands in for an absent setup. The loops call the setup without a check, and calling an empty
// std::function would throw.
void nothing(mctest::RecordingScreenSharing&) {}

// A line consists of the word, the command id, the session id and the rest.
// promoteAsPresenter(1234, true) gives "BROADCAST-PROPOSAL 17 1234 screensharing
// mode=director,from=5678"; with false the part after the media name is missing.
TEST(PresenterPromotionBridge, TheLinesTheBridgeReceivesFromTheControllerAndTheSession) {
  // The command decides the reason: cancelBroadcastPromotion sends Cancelled,
  // stopBroadcastPromotion Normal and stopPresenter Revoke. The first two send nothing when nobody
  // is promoted. stopPresenter picks the presenter, then the previous presenter (4321 in its row),
  // then the own id.
  const std::vector<LineRow> rows = {
      {"proposal without remote control",
       nothing,
       [](ScreenSharingController& s) { s.promoteAsPresenter(Target, false); },
       [](Session& s) { s.promoteAsPresenter(Target, false); },
       {"BROADCAST-PROPOSAL 17 1234 screensharing"}},
      {"proposal with remote control",
       nothing,
       [](ScreenSharingController& s) { s.promoteAsPresenter(Target, true); },
       [](Session& s) { s.promoteAsPresenter(Target, true); },
       {"BROADCAST-PROPOSAL 17 1234 screensharing mode=director,from=5678"}},
      {"cancelled proposal",
       promoted,
       [](ScreenSharingController& s) { s.cancelBroadcastPromotion(); },
       [](Session& s) { s.cancelBroadcastPromotion(); },
       {"BROADCAST-REJECT 17 1234 screensharing Cancelled"}},
      {"presenter revoked",
       presenting,
       [](ScreenSharingController& s) { s.stopPresenter(); },
       [](Session& s) { s.stopPresenter(); },
       {"BROADCAST-REJECT 17 1234 screensharing Revoke"}},
      {"proposal stopped",
       promoted,
       [](ScreenSharingController& s) { s.stopBroadcastPromotion(); },
       [](Session& s) { s.stopBroadcastPromotion(); },
       {"BROADCAST-REJECT 17 1234 screensharing Normal"}},
      {"nothing to withdraw",
       nothing,
       [](ScreenSharingController& s) { s.cancelBroadcastPromotion(); },
       [](Session& s) { s.stopBroadcastPromotion(); },
       {}},
      {"taking presenting back",
       promoted,
       [](ScreenSharingController& s) { s.initiateTakeBackSequence(); },
       [](Session& s) { s.initiateTakeBackSequence(); },
       {}},
      {"a revocation without any presenter names the own id",
       nothing,
       [](ScreenSharingController& s) { s.stopPresenter(); },
       [](Session& s) { s.stopPresenter(); },
       {"BROADCAST-REJECT 17 5678 screensharing Revoke"}},
      {"the previous presenter is revoked when none presents",
       [](mctest::RecordingScreenSharing& s) { s.setPreviousPresenter(4321); },
       [](ScreenSharingController& s) { s.stopPresenter(); },
       [](Session& s) { s.stopPresenter(); },
       {"BROADCAST-REJECT 17 4321 screensharing Revoke"}},
      {"the own broadcast's normal end is not sent",
       nothing,
       [](ScreenSharingController& s) { s.stopBroadcasting(Own, BroadcastRejectReasons::Normal); },
       nullptr,
       {}},
      {"a normal end for no id names the own id",
       nothing,
       [](ScreenSharingController& s) { s.stopBroadcasting(0, BroadcastRejectReasons::Normal); },
       nullptr,
       {"BROADCAST-REJECT 17 5678 screensharing Normal"}},
      {"the own id denied",
       nothing,
       [](ScreenSharingController& s) { s.stopBroadcasting(Own, BroadcastRejectReasons::Denied); },
       nullptr,
       {"BROADCAST-REJECT 17 5678 screensharing Denied"}},
      {"another's time-out",
       nothing,
       [](ScreenSharingController& s) {
         // The id passed in is the one named in the line, so a rejection can concern another
         // session than the own one.
         s.stopBroadcasting(Target, BroadcastRejectReasons::Timeout);
       },
       nullptr,
       {"BROADCAST-REJECT 17 1234 screensharing Timeout"}},
      {"an unknown reason has an empty text",
       nothing,
       [](ScreenSharingController& s) {
         // 7 has no reason text. The line is still sent and ends in the blank that would precede
         // the text, which is why the expected string has a trailing space.
         s.stopBroadcasting(Target, static_cast<BroadcastRejectReasons>(7));
       },
       nullptr,
       {"BROADCAST-REJECT 17 1234 screensharing "}},
      {"a start",
       nothing,
       [](ScreenSharingController& s) {
         // The caller gives the word, the session id and the rest; the command id is put in
         // between, so "BROADCAST-START", 5678 and "screensharing" become "BROADCAST-START 17 5678
         // screensharing".
         s.sendSharingCommand("BROADCAST-START", Own, "screensharing");
       },
       nullptr,
       {"BROADCAST-START 17 5678 screensharing"}},
      {"an update",
       nothing,
       [](ScreenSharingController& s) {
         // The last argument goes out as it stands, so it can hold more than the media name.
         s.sendSharingCommand("BROADCAST-UPDATE", Own, "screensharing x");
       },
       nullptr,
       {"BROADCAST-UPDATE 17 5678 screensharing x"}},
      {"an unknown word sends nothing",
       nothing,
       [](ScreenSharingController& s) { s.sendSharingCommand("BROADCAST-ELSE", Own, "x"); },
       nullptr,
       {}},
  };
  // Each row runs twice where a session command exists, first through the controller and then
  // through the session.
  for (const LineRow& r : rows) {
    for (int way = 0; way < 2; ++way) {
      // An empty std::function is false, so rows with nullptr are run through the controller
      // alone.
      if (way == 1 && !r.viaSession) continue;
      SCOPED_TRACE(std::string(r.name) + (way ? " (session)" : " (controller)"));
      // A new bridge for each way starts again at command id 17. On a shared one the second way
      // would send 18 and miss the expected line.
      PromotionBridge p;
      p.onIo(r.setup);
      if (way == 0)
        p.onIo([&](mctest::RecordingScreenSharing& s) { r.direct(s); });
      else {
        // Called from the test's thread, as a user of the session would do. The settle that
        // follows is needed before the lines are compared.
        r.viaSession(*p.w.session);
        p.settle();
      }
      // Compares whole lists, so an additional or repeated BROADCAST- line fails the row as well.
      EXPECT_EQ(r.expected, p.sentPromotionLines());
    }
  }
}

// The line table shows that taking back sends no BROADCAST- line at this point, so the effect has
// to be read from the controller's state.
TEST(PresenterPromotionBridge, TakingPresentingBackEndsThePromotionAndBroadcasts) {
  PromotionBridge p;
  p.onIo(promoted);
  // Goes through the session while the own id is promoter and Target is promoted, as set by the
  // line above.
  p.w.session->initiateTakeBackSequence();
  p.settle();
  EXPECT_EQ(0u, p.ss().getPromotedAttendeeId());
  EXPECT_EQ(0u, p.ss().getPromoterId());
  // With both ids back at 0 the transfer state must be none as well; it follows from the two ids.
  EXPECT_EQ(ScreenSharingController::TransferNone, p.ss().getPresenterTransferState());
  // The two flags are the visible sign that the session is now to broadcast, and to do so as
  // presenter.
  EXPECT_TRUE(p.ss().getBroadcastEnabled());
  EXPECT_TRUE(p.ss().getBroadcastAsPresenter());
}

// These texts end the BROADCAST-REJECT lines. The bridge uses the same words in its
// NOTIFY-BROADCAST-REJECT lines, so a changed text would break the agreement between the two
// sides.
TEST(PresenterPromotionBridge, RejectReasonTexts) {
  PromotionBridge p;
  const ScreenSharingController& s = p.ss();
  EXPECT_EQ("Normal", s.getBroadcastRejectReason(BroadcastRejectReasons::Normal));
  EXPECT_EQ("Cancelled", s.getBroadcastRejectReason(BroadcastRejectReasons::Cancelled));
  EXPECT_EQ("Denied", s.getBroadcastRejectReason(BroadcastRejectReasons::Denied));
  EXPECT_EQ("Timeout", s.getBroadcastRejectReason(BroadcastRejectReasons::Timeout));
  EXPECT_EQ("Revoke", s.getBroadcastRejectReason(BroadcastRejectReasons::Revoke));
  // A value without a text gives an empty string and no failure.
  EXPECT_EQ("", s.getBroadcastRejectReason(static_cast<BroadcastRejectReasons>(7)));
}

// One call of stopPresenter under a given role, with the warnings it must log and the line it must
// send all the same.
struct WarningRow {
  const char* name;
  const char* role;
  // 0 stands for no such presenter.
  SessionId presenter, previous;
  // In the order in which they are logged.
  Lines warnings;
  std::string line;
};

// The warnings do not hold the command back; the bridge has the last word on it. With neither a
// presenter nor a previous one, the warning names session_id=0 while the line falls back to the
// own id 5678.
TEST(PresenterPromotionBridge, StopPresenterWarnsAndSendsAnyway) {
  // Shared by the speaker and the listener rows. It is logged after the warning about the id, as
  // the listener row with its two warnings shows.
  const std::string nonModerator =
      "stopPresenter called by non-moderator participant, will be rejected by bridge";
  const std::vector<WarningRow> rows = {
      {"a moderator revoking another",
       "Moderator",
       Target,
       0,
       {},
       "BROADCAST-REJECT 17 1234 screensharing Revoke"},
      {"no presenter at all",
       "Moderator",
       0,
       0,
       {"stopPresenter is being applied to invalid session_id=0"},
       "BROADCAST-REJECT 17 5678 screensharing Revoke"},
      {"the own id",
       "Moderator",
       Own,
       0,
       {"stopPresenter is being applied to local session_id=5678"},
       "BROADCAST-REJECT 17 5678 screensharing Revoke"},
      {"the own id as the previous presenter",
       "Moderator",
       0,
       Own,
       {"stopPresenter is being applied to local session_id=5678"},
       "BROADCAST-REJECT 17 5678 screensharing Revoke"},
      {"a speaker",
       "Speaker",
       Target,
       0,
       {nonModerator},
       "BROADCAST-REJECT 17 1234 screensharing Revoke"},
      {"a listener with no presenter",
       "Listener",
       0,
       0,
       {"stopPresenter is being applied to invalid session_id=0", nonModerator},
       "BROADCAST-REJECT 17 5678 screensharing Revoke"},
  };
  for (const WarningRow& r : rows) {
    SCOPED_TRACE(r.name);
    PromotionBridge p(r.role);
    // Both ids are written in each row, zeros included, so the row alone determines whom
    // stopPresenter finds.
    p.onIo([&](mctest::RecordingScreenSharing& s) {
      s.presenter = r.presenter;
      s.setPreviousPresenter(r.previous);
    });
    // Opened after the setup, so that warnings logged while joining or preparing are not captured.
    LogTest::ScopedCapture cap(Log::WRN);
    p.w.session->stopPresenter();
    p.settle();
    // Other warnings may come up meanwhile; those that do not mention stopPresenter are passed
    // over.
    Lines warnings;
    for (const std::string& t : cap->texts())
      if (t.find("stopPresenter") != std::string::npos) warnings.push_back(t);
    EXPECT_EQ(r.warnings, warnings);
    // A list of one element: exactly one line must have been sent, warnings or not.
    EXPECT_EQ(Lines{r.line}, p.sentPromotionLines());
  }
}

// One command, the code the bridge is told to answer it with, and what that answer leaves behind
// in the controller and at the delegate.
struct ResultRow {
  const char* name;
  // The command word whose answer is scripted; the call in the same row must send this word.
  const char* word;
  unsigned code;
  Setup setup;
  std::function<void(ScreenSharingController&)> call;
  // The delegate calls of the answer. An empty list means that the result is taken silently.
  Lines calls;
  // The controller's ids once the answer has been handled, 0 meaning none.
  SessionId promoterAfter, promotedAfter;
};

// The answer is fixed by the test here, whatever the bridge would decide by itself. That way a
// refusal can be tried for commands it would accept.
TEST(PresenterPromotionBridge, TheBridgesAnswersReachTheResultHandlers) {
  // The own session is presenting and active. A refused own rejection is reported to the delegate
  // in this state and passed over without it, as two rows below show.
  const auto running = [](mctest::RecordingScreenSharing& s) {
    s.active = true;
    s.presenter = Own;
  };
  // After an accepted proposal the own id is the promoter, yet the promoted id is still 0: the
  // response does not set it. The promoted id comes with the bridge's proposal notification.
  const auto propose = [](ScreenSharingController& s) { s.promoteAsPresenter(Target, true); };
  // The id is 0 on purpose. A normal end for the own id given explicitly is not sent, while 0 is
  // replaced by the own id and does go out, so there is a line to refuse.
  const auto rejectSelf = [](ScreenSharingController& s) {
    s.stopBroadcasting(0, BroadcastRejectReasons::Normal);
  };
  const std::vector<ResultRow> rows = {
      {"an accepted proposal",
       "BROADCAST-PROPOSAL",
       0,
       nothing,
       propose,
       {"screenSharingPromotionSuccess"},
       Own,
       0},
      {"a refused proposal ends the promotion",
       "BROADCAST-PROPOSAL",
       3,
       promoted,
       propose,
       {"screenSharingPromotionFailed 3"},
       0,
       0},
      {"a refused start",
       "BROADCAST-START",
       2,
       nothing,
       [](ScreenSharingController& s) {
         // The refusal's code is passed on to the delegate: 2 becomes
         // "screenSharingPresentingStartFailed 2".
         s.sendSharingCommand("BROADCAST-START", Own, "screensharing");
       },
       {"screenSharingPresentingStartFailed 2"},
       0,
       0},
      {"an accepted start",
       "BROADCAST-START",
       0,
       nothing,
       [](ScreenSharingController& s) {
         // Success raises no delegate call here.
         s.sendSharingCommand("BROADCAST-START", Own, "screensharing");
       },
       {},
       0,
       0},
      {"a refused update",
       "BROADCAST-UPDATE",
       4,
       nothing,
       [](ScreenSharingController& s) {
         // Unlike a refused start, a refused update is not reported to the delegate.
         s.sendSharingCommand("BROADCAST-UPDATE", Own, "screensharing");
       },
       {},
       0,
       0},
      {"the own rejection refused while presenting",
       "BROADCAST-REJECT",
       4,
       running,
       rejectSelf,
       {"screenSharingPresentingStopFailed 4"},
       0,
       0},
      {"the own rejection refused while not presenting",
       "BROADCAST-REJECT",
       4,
       nothing,
       rejectSelf,
       {},
       0,
       0},
      {"another's revocation refused",
       "BROADCAST-REJECT",
       1,
       presenting,
       [](ScreenSharingController& s) { s.stopPresenter(); },
       {},
       0,
       0},
  };
  for (const ResultRow& r : rows) {
    SCOPED_TRACE(r.name);
    PromotionBridge p;
    // Sets the answer for this word before the command is sent. The assertion stops the row if the
    // bridge does not take the policy, since the code would then be the bridge's own choice.
    ASSERT_TRUE(p.b.cmd(std::string(R"({"cmd":"policy","word":")") + r.word + R"(","code":)" +
                        std::to_string(r.code) + R"(,"description":"no"})"));
    p.onIo(r.setup);
    // The setup's own delegate calls must not count as results of the answer.
    p.w.delegates.record.clear();
    p.onIo([&](mctest::RecordingScreenSharing& s) { r.call(s); });
    // Without this check, rows that expect no delegate call would also pass when no command was
    // sent at all and so nothing was answered.
    ASSERT_EQ(1u, p.sentPromotionLines().size());
    EXPECT_EQ(r.calls, p.calls());
    // Read after onIo has settled, so the answer has already been handled.
    EXPECT_EQ(r.promoterAfter, p.ss().getPromoterId());
    EXPECT_EQ(r.promotedAfter, p.ss().getPromotedAttendeeId());
  }
}

// What the bridge answered and announced for the client's broadcast lines,
// and what reached the controller's notification entries and the delegate.
struct ArbitrationRow {
  const char* name;
  const char* role;
  Setup setup;
  // Must send exactly one BROADCAST- line, because the loop looks for the answer to that single
  // command.
  std::function<void(ScreenSharingController&)> call;
  Lines announced;  // the bridge's NOTIFY-BROADCAST lines
  std::string code; // of its answer to the one line sent
  Lines reached;    // "ss on..." entries and delegate calls
};

// No policy is set, so the bridge judges by itself: code 2 for an unknown session, 3 for a
// revocation by a speaker, 0 otherwise. What it accepts it also announces, and the announcement
// comes back to the client that sent the command.
TEST(PresenterPromotionBridge, TheBridgeArbitratesProposalsRejectionsAndStarts) {
  constexpr SessionId Ann = 1001; // the bridge's first sample attendee
  // The order within the last list matters. For the first row the response arrives before the
  // announcement, so the success call precedes the controller's entry. The entry also shows that
  // "mode=director" has been read as mode 2.
  const std::vector<ArbitrationRow> rows = {
      {"a proposal with control for a known session",
       "Moderator",
       nothing,
       [](ScreenSharingController& s) { s.promoteAsPresenter(Ann, true); },
       {"NOTIFY-BROADCAST-PROPOSAL 1001 screensharing mode=director,from=5678"},
       "0",
       {"screenSharingPromotionSuccess", "ss onBroadcastPromoted 1001 mode=2,from=5678"}},
      {"a proposal for an unknown session",
       "Moderator",
       nothing,
       [](ScreenSharingController& s) { s.promoteAsPresenter(Target, false); },
       {},
       "2",
       {"screenSharingPromotionFailed 2"}},
      {"a cancelled proposal",
       "Speaker",
       [](mctest::RecordingScreenSharing& s) { s.setPromotedAttendeeId(Ann); },
       [](ScreenSharingController& s) { s.cancelBroadcastPromotion(); },
       {"NOTIFY-BROADCAST-REJECT 1001 screensharing Cancelled"},
       "0",
       {"ss onAttendeeBroadcastCanceled 1001"}},
      {"a moderator's revocation",
       "Moderator",
       [](mctest::RecordingScreenSharing& s) { s.presenter = Ann; },
       [](ScreenSharingController& s) { s.stopPresenter(); },
       {"NOTIFY-BROADCAST-REJECT 1001 screensharing Revoke"},
       "0",
       {"ss onAttendeeBroadcastRevoked 1001"}},
      {"a speaker's revocation is refused",
       "Speaker",
       [](mctest::RecordingScreenSharing& s) { s.presenter = Ann; },
       [](ScreenSharingController& s) { s.stopPresenter(); },
       {},
       "3",
       {}},
      {"the own start",
       "Speaker",
       nothing,
       [](ScreenSharingController& s) {
         // The announcement names the own id, so the controller hears of its own start in the same
         // way as of anyone else's.
         s.sendSharingCommand("BROADCAST-START", Own, "screensharing");
       },
       {"NOTIFY-BROADCAST-START 5678 screensharing"},
       "0",
       {"ss onAttendeeBroadcastStarted 5678"}},
  };
  for (const ArbitrationRow& r : rows) {
    SCOPED_TRACE(r.name);
    PromotionBridge p(r.role);
    p.onIo(r.setup);
    p.w.delegates.record.clear();
    // The bridge's sent lines are not cleared but remembered by count; what follows this index was
    // caused by the call.
    const size_t before = p.b.outLines.size();
    p.onIo([&](mctest::RecordingScreenSharing& s) { r.call(s); });
    const Lines sent = p.sentPromotionLines();
    // Also protects the access to sent[0] below.
    ASSERT_EQ(1u, sent.size());
    // Cuts out the second token, the command id. In "BROADCAST-REJECT 17 1234 ..." the first blank
    // is at 16 and the next at 19, so two characters from 17 on are taken: "17".
    const std::string id = sent[0].substr(
        sent[0].find(' ') + 1, sent[0].find(' ', sent[0].find(' ') + 1) - sent[0].find(' ') - 1);
    Lines announced;
    // Stays empty if no response to the command is found, and the comparison with the expected
    // code then fails.
    std::string code;
    for (size_t i = before; i < p.b.outLines.size(); ++i) {
      const std::vector<std::string> t = mctest::splitLine(p.b.outLines[i]);
      // The id is compared so that a response to some other command is not mistaken for this one.
      // The size check comes first because t[2] is read.
      if (t.size() >= 3 && t[0] == "RESPONSE" && t[1] == id) code = t[2];
      if (p.b.outLines[i].rfind("NOTIFY-BROADCAST", 0) == 0) announced.push_back(p.b.outLines[i]);
    }
    EXPECT_EQ(r.announced, announced);
    EXPECT_EQ(r.code, code);
    Lines reached;
    // Delegate calls and controller entries lie in one record, so filtering both in a single pass
    // keeps their relative order.
    for (const std::string& l : p.w.delegates.record.lines())
      if (l.rfind("screenSharing", 0) == 0 || l.rfind("ss on", 0) == 0) reached.push_back(l);
    EXPECT_EQ(r.reached, reached);
  }
}

// The real controllers of A (11), B (22) and C (33) on one client thread.
using sstest::Participant;
using sstest::SharingWorld;

// In the notification table B is the one observed, A the usual presenter and proposer, and C the
// third party.
constexpr SessionId A = 11, B = 22, C = 33;

// The names by which the record is filtered. The first is cut short so that it covers both the
// screenSharingPromoted and the screenSharingPromotion calls. Calls about the start of viewing are
// not listed and do not disturb the rows.
const std::initializer_list<const char*> kPromotionCalls = {
    "screenSharingPromot",         "screenSharingPresenterProposed", "screenSharingStartFailed",
    "screenSharingRevoked",        "screenSharingPresentingStopped", "screenSharingWillStop",
    "screenSharingDirectorPromote"};

// One notification line received by B, with the delegate calls and the ids it must leave in B's
// controller.
struct NotifRow {
  const char* name;
  // Brings the conference into the state before the line; its calls are removed from the record
  // before the line is received.
  std::function<void(SharingWorld&, Participant&)> setup;
  const char* line;
  Lines calls;
  // 0 means none. proposedAfter is the one who asked to direct, which is a different thing from
  // the promoter.
  SessionId promotedAfter, promoterAfter, proposedAfter, presenterAfter;
};

// Uses a real notification instead of the setters, so that the proposed director 11 is set along
// with the promoted id. The cancel, denial and time-out rows can then show that both are cleared.
void proposedToB(SharingWorld&, Participant& b) {
  b.rt("NOTIFY-BROADCAST-PROPOSAL 22 screensharing mode=director,from=11");
}
// B as the proposer of C. The ids are set on B's thread in one go, so no other work there sees
// just one of them.
void cIsProposed(SharingWorld&, Participant& b) {
  b.onIo([&] {
    b.ss()->setPromotedAttendeeId(C);
    b.ss()->setPromoterId(B);
  });
}
// A must present before the ids are set, for the hang-up rows depend on both: the presenter's id
// and an open promotion.
void aPresentsAndCIsProposed(SharingWorld& w, Participant& b) {
  w.present(A);
  cIsProposed(w, b);
}

// The same rejection word means different things for the own id and for another's. Denied for 22
// gives B "screenSharingStartFailed 0", for 33 it gives "screenSharingPromotionFailed 0". An own
// cancelled proposal is cleared without a call, and an id that is not promoted changes nothing.
TEST(PresenterPromotion, TheBridgesNotificationsDriveTheController) {
  // A proposal with mode=director records its sender as the proposed director; mode=return does
  // not, and it also removes an earlier one. A hang-up counts if it comes from the presenter while
  // a promotion is open, and the presenter id stays as it was. A revocation clears the presenter
  // when it hits the own id.
  const std::vector<NotifRow> rows = {
      {"a director proposal for the own id",
       [](SharingWorld&, Participant&) {},
       "NOTIFY-BROADCAST-PROPOSAL 22 screensharing mode=director,from=11",
       {"screenSharingPromotedAsPresenter mode=2,from=11"},
       B,
       0,
       A,
       0},
      {"a return proposal for the own id",
       [](SharingWorld&, Participant&) {},
       "NOTIFY-BROADCAST-PROPOSAL 22 screensharing mode=return,from=11",
       {"screenSharingPromotedAsPresenter mode=1,from=11"},
       B,
       0,
       0,
       0},
      {"a later proposal without control replaces the director",
       proposedToB,
       "NOTIFY-BROADCAST-PROPOSAL 22 screensharing mode=return,from=33",
       {"screenSharingPromotedAsPresenter mode=1,from=33"},
       B,
       0,
       0,
       0},
      {"a proposal for another",
       [](SharingWorld&, Participant&) {},
       "NOTIFY-BROADCAST-PROPOSAL 33 screensharing",
       {"screenSharingPresenterProposed 33"},
       C,
       0,
       0,
       0},
      {"a proposal for other media",
       [](SharingWorld&, Participant&) {},
       "NOTIFY-BROADCAST-PROPOSAL 22 audio mode=director,from=11",
       {},
       0,
       0,
       0,
       0},
      {"the promoted one's proposal cancelled",
       cIsProposed,
       "NOTIFY-BROADCAST-REJECT 33 screensharing Cancelled",
       {"screenSharingPromotionCanceled 33"},
       0,
       0,
       0,
       0},
      {"the own proposal cancelled",
       proposedToB,
       "NOTIFY-BROADCAST-REJECT 22 screensharing Cancelled",
       {},
       0,
       0,
       0,
       0},
      {"a cancel for one not promoted",
       cIsProposed,
       "NOTIFY-BROADCAST-REJECT 11 screensharing Cancelled",
       {},
       C,
       B,
       0,
       0},
      {"the own proposal denied",
       proposedToB,
       "NOTIFY-BROADCAST-REJECT 22 screensharing Denied",
       {"screenSharingStartFailed 0"},
       0,
       0,
       0,
       0},
      {"another's proposal denied",
       cIsProposed,
       "NOTIFY-BROADCAST-REJECT 33 screensharing Denied",
       {"screenSharingPromotionFailed 0"},
       0,
       0,
       0,
       0},
      {"the own acceptance timed out",
       proposedToB,
       "NOTIFY-BROADCAST-REJECT 22 screensharing Timeout",
       {"screenSharingPromotionAcceptanceTimeout"},
       0,
       0,
       0,
       0},
      {"another's acceptance timed out",
       cIsProposed,
       "NOTIFY-BROADCAST-REJECT 33 screensharing Timeout",
       {"screenSharingPromotionTimeout 33"},
       0,
       0,
       0,
       0},
      {"the presenter hung up during a promotion",
       aPresentsAndCIsProposed,
       "NOTIFY-BROADCAST-REJECT 11 screensharing Hangup",
       {"screenSharingPromotionStopped 11"},
       0,
       0,
       0,
       A},
      {"the presenter hung up without a promotion",
       [](SharingWorld& w, Participant&) { w.present(A); },
       "NOTIFY-BROADCAST-REJECT 11 screensharing Hangup",
       {},
       0,
       0,
       0,
       A},
      {"another than the presenter hung up",
       aPresentsAndCIsProposed,
       "NOTIFY-BROADCAST-REJECT 33 screensharing Hangup",
       {},
       C,
       B,
       0,
       A},
      {"the own presenting revoked",
       [](SharingWorld& w, Participant&) { w.present(B); },
       "NOTIFY-BROADCAST-REJECT 22 screensharing Revoke",
       {"screenSharingRevoked 22", "screenSharingPresentingStopped"},
       0,
       0,
       0,
       0},
      {"another's presenting revoked",
       [](SharingWorld& w, Participant&) { w.present(A); },
       "NOTIFY-BROADCAST-REJECT 11 screensharing Revoke",
       {},
       0,
       0,
       0,
       A},
  };
  for (const NotifRow& r : rows) {
    SCOPED_TRACE(r.name);
    // A new conference for each row, so that no promotion or presenter is carried over.
    SharingWorld world({{A}, {B}, {C}});
    Participant& b = world.at(B);
    r.setup(world, b);
    // Lets the setup finish before the record is cleared; a late call from it would otherwise be
    // counted as an effect of the line.
    world.settle();
    b.record.clear();
    b.rt(r.line);
    world.settle();
    EXPECT_EQ(r.calls, b.lines(kPromotionCalls));
    EXPECT_EQ(r.promotedAfter, b.ss()->getPromotedAttendeeId());
    EXPECT_EQ(r.promoterAfter, b.ss()->getPromoterId());
    EXPECT_EQ(r.proposedAfter, b.ss()->getProposedDirectorId());
    // The presenter id does not follow from the rejection of another's broadcast: A is still the
    // presenter after its revocation.
    EXPECT_EQ(r.presenterAfter, b.ss()->getPresenterId());
  }
}

// A promoted id decides the state by itself: with promoter 11 and promoted 33 it is accepting, not
// promoting. Promoting requires a promoter without a promoted id.
TEST(PresenterPromotion, TransferStateFollowsPromoterAndPromoted) {
  struct Row {
    SessionId promoter, promoted;
    ScreenSharingController::PresenterTransferState state;
  };
  const std::vector<Row> rows = {{0, 0, ScreenSharingController::TransferNone},
                                 {A, 0, ScreenSharingController::TransferPromoting},
                                 {0, C, ScreenSharingController::TransferAccepting},
                                 {A, C, ScreenSharingController::TransferAccepting}};
  // C is not in this conference. Its id is used as a plain number, since the state depends on
  // whether the ids are set.
  SharingWorld world({{A}, {B}});
  Participant& a = world.at(A);
  for (const Row& r : rows) {
    // Both ids are written for each row, so nothing remains from the row before.
    a.onIo([&] {
      a.ss()->setPromoterId(r.promoter);
      a.ss()->setPromotedAttendeeId(r.promoted);
    });
    EXPECT_EQ(r.state, a.ss()->getPresenterTransferState()) << r.promoter << " " << r.promoted;
  }
}

// B is proposed by A, who asks to direct; B views A meanwhile.
class PresenterPromotionHandOver : public ::testing::Test {
protected:
  // A has to present first, so that B is viewing A when the proposal arrives. Afterwards B holds A
  // as its proposed director, and no answer has been given yet.
  void SetUp() override {
    world.present(A);
    b.rt("NOTIFY-BROADCAST-PROPOSAL 22 screensharing mode=director,from=11");
    world.settle();
  }
  // The bridge's start of B's broadcast and B's stream.
  void bPresents() {
    // The hub's host is changed first, then B learns of its broadcast on its own thread, and the
    // start of the stream comes last. The control offer is checked after this sequence.
    world.hub.host = B;
    b.onIo([&] { b.ss()->onAttendeeBroadcastStarted(B); });
    b.ss()->onKVXStreamStarted(B);
    world.settle();
  }

  // Declared before the two references, which are bound by looking up participants in it.
  SharingWorld world{{{A}, {B}, {C}}};
  Participant& a = world.at(A);
  Participant& b = world.at(B);
};

// The proposer passes through two places: it stays the proposed director until B's own stream runs
// and then becomes the offered one. That step needs B's acceptance.
TEST_F(PresenterPromotionHandOver, ControlIsOfferedToTheProposerAfterTheAcceptance) {
  // A stream start before the answer offers nothing and keeps the proposal.
  b.ss()->onKVXStreamStarted(A);
  // Waits before checking, since "nothing offered" could otherwise be true just because the work
  // was still pending.
  world.settle();
  EXPECT_EQ(0u, b.ss()->getOfferedDirectorId());
  EXPECT_EQ(A, b.ss()->getProposedDirectorId());

  b.record.clear();
  // Acceptance alone offers no control yet. It marks the proposal as accepted and ends the viewing
  // of A, so for a while B has no presenter at all.
  b.onIo([&] { b.ss()->broadcastPromotionAccepted(); });
  EXPECT_TRUE(b.ss()->isPromotionAccepted());
  // The viewing of A ends, waiting for the new stream.
  EXPECT_EQ((Lines{"screenSharingWillStop", "screenSharingStopped"}),
            b.lines({"screenSharingWillStop", "screenSharingStopped"}));
  EXPECT_EQ(0u, b.ss()->getPresenterId());

  bPresents();
  EXPECT_EQ(B, b.ss()->getPresenterId());
  // A has moved from proposed to offered director. The acceptance and the promoted id are used up
  // with it, so a later share does not offer control again on their account.
  EXPECT_EQ(A, b.ss()->getOfferedDirectorId());
  EXPECT_EQ(0u, b.ss()->getProposedDirectorId());
  EXPECT_FALSE(b.ss()->isPromotionAccepted());
  EXPECT_EQ(0u, b.ss()->getPromotedAttendeeId());
}

// Declining forgets the proposer, which is what keeps the later share of B from offering control
// to A.
TEST_F(PresenterPromotionHandOver, ADeclinedProposerGetsNoControlAtALaterShare) {
  b.onIo([&] { b.ss()->broadcastPromotionDeclined(); });
  EXPECT_EQ(0u, b.ss()->getProposedDirectorId());
  EXPECT_FALSE(b.ss()->isPromotionAccepted());
  // Still viewing A: declining changes nothing else.
  EXPECT_EQ(A, b.ss()->getPresenterId());

  // The same start sequence as after an acceptance; the missing offer can therefore only stem from
  // the answer.
  bPresents();
  EXPECT_EQ(B, b.ss()->getPresenterId());
  EXPECT_EQ(0u, b.ss()->getOfferedDirectorId());
}

// A proposal by itself is no consent. B starts sharing without having accepted or declined, and A
// is not offered control.
TEST_F(PresenterPromotionHandOver, AnUnansweredProposalOffersNothingAtTheOwnShare) {
  bPresents();
  EXPECT_EQ(0u, b.ss()->getOfferedDirectorId());
}

TEST_F(PresenterPromotionHandOver, TheNewBroadcastEndsThePromotionAndTheOldPresenterViews) {
  // A receives the same line as B did in the setup, now seen from the proposer's side.
  a.rt("NOTIFY-BROADCAST-PROPOSAL 22 screensharing mode=director,from=11");
  world.settle();
  EXPECT_EQ(B, a.ss()->getPromotedAttendeeId());
  // The line says from=11, but A is not the one proposed. The proposed director is recorded by the
  // session that is to present, so it stays 0 here.
  EXPECT_EQ(0u, a.ss()->getProposedDirectorId());
  a.record.clear();
  // The bridge tells A of B's broadcast: A stops presenting and views B.
  a.onIo([&] { a.ss()->onAttendeeBroadcastStarted(B); });
  world.settle();
  EXPECT_EQ(B, a.ss()->getPresenterId());
  EXPECT_EQ(0u, a.ss()->getPromotedAttendeeId());
  EXPECT_EQ(ScreenSharingController::TransferNone, a.ss()->getPresenterTransferState());
  // The order is part of the check: A ends its own presenting before the viewing of B begins.
  const Lines got = a.lines({"screenSharingPresentingStopped", "screenSharingWillStart"});
  EXPECT_EQ((Lines{"screenSharingPresentingStopped", "screenSharingWillStart"}), got);
}

// Covers both branches: the promotion ends in either case, but a broadcast is started just when A
// is not presenting already.
TEST(PresenterPromotion, TakingBackBroadcastsUnlessPresenting) {
  SharingWorld world({{A}, {B}});
  Participant& a = world.at(A);
  a.onIo([&] {
    a.ss()->setPromoterId(A);
    a.ss()->setPromotedAttendeeId(B);
  });
  a.record.clear();
  a.onIo([&] { a.ss()->initiateTakeBackSequence(); });
  // Exactly one media start must have been requested.
  EXPECT_EQ((Lines{"client media start 1 1"}), a.lines({"client media start"}));
  EXPECT_EQ(ScreenSharingController::TransferNone, a.ss()->getPresenterTransferState());

  world.present(A);
  // The first half has cleared the promoter. It is set again so that the final check for 0 shows
  // that taking back cleared it.
  a.onIo([&] { a.ss()->setPromoterId(A); });
  a.record.clear();
  a.onIo([&] { a.ss()->initiateTakeBackSequence(); });
  // A presents already, so no second media start may follow.
  EXPECT_EQ(Lines{}, a.lines({"client media start"}));
  EXPECT_EQ(0u, a.ss()->getPromoterId());
}

} // namespace presenterpromotion_test
