// Attendee control against the scripted conference bridge: every command
// row byte for byte through the real RT sender, the bridge's answers and
// the failures they report, leaving with a phone leg, and the bridge's
// attendee notifications as both delegates and the client hear them.

#include "Log/Levels.h"
#include "Log/LogCapture.h"
#include "RTNotificationsController.h"
#include "Support/AttendeeFixture.h"
#include "support/DPServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tvrq;
using mctest::Person;
using testsupport::DPServer;
using types::CallOrigin;
using types::CallRole;
using types::MutePolicy;
using Lines = std::vector<std::string>;

// The client's RT text goes to the bridge and the bridge's answers come
// back to the client, message by message, until both are quiet.
class BridgeLink {
public:
  // Keeps a reference, so the world has to outlive the link. The bridge starts here, before
  // pump(), send() or policy() can issue their first command to it.
  explicit BridgeLink(mctest::AttendeeWorld& w) : m_w(w) { bridge.start(); }

  // Forwards what the client sent since the last call; returns the lines
  // the bridge received, as it received them.
  Lines pump() {
    // One answer can make the client send again, so the outer loop re-reads the client's list
    // after each batch and stops once it holds nothing beyond m_forwarded. The list is copied into
    // sent first, so texts the client adds during deliver() wait for the next round instead of
    // changing the vector being walked.
    Lines received;
    for (;;) {
      const Lines sent = m_w.client.sent();
      if (m_forwarded >= sent.size()) break;
      for (; m_forwarded < sent.size(); ++m_forwarded) {
        // The event count is taken before the command, so the two searches below look at what this
        // one text caused. Taken after it, the echo and the answers would already lie behind the
        // mark.
        const size_t mark = bridge.eventCount();
        EXPECT_TRUE(
            bridge.commandOk(R"({"cmd":"rt","text":)" + DPServer::quote(sent[m_forwarded]) + "}"));
        // The result comes from the bridge's own rt-in events, not from sent, so the byte
        // comparisons in the tests cover what arrived at the far end.
        for (const std::string& e : bridge.findEvents({"\"ev\":\"rt-in\""}, mark))
          received.push_back(DPServer::field(e, "line"));
        // Answers go back before the next text is forwarded, which keeps the exchange in step:
        // command, answer, next command.
        deliver(mark);
      }
    }
    return received;
  }
  // Lines the test writes as the bridge, delivered to the client.
  void send(const Lines& lines) {
    // Builds the JSON array by hand, with a comma before each line but the first: the lines A and
    // B become ["A","B"]. DPServer::quote does the escaping of the text.
    std::string json = R"({"cmd":"send","lines":[)";
    for (size_t i = 0; i < lines.size(); ++i)
      json += (i ? "," : "") + DPServer::quote(lines[i]);
    // Same pattern as in pump(): mark, command, then delivery of the events after the mark.
    const size_t mark = bridge.eventCount();
    EXPECT_TRUE(bridge.commandOk(json + "]}"));
    deliver(mark);
  }
  // Sets how the bridge answers one command word from now on. The members text is pasted in
  // unescaped, so it has to be valid JSON members: policy("HOLD", "code":-4) sends
  // {"cmd":"policy","word":"HOLD","code":-4}. Empty members leave out the comma as well.
  void policy(const std::string& word, const std::string& members) {
    EXPECT_TRUE(bridge.commandOk(R"({"cmd":"policy","word":")" + word + "\"" +
                                 (members.empty() ? "" : "," + members) + "}"));
  }

  // The script path is built from VX_SOURCE_DIR, so it doesn't depend on the directory the test
  // runs in.
  DPServer bridge{std::string(VX_SOURCE_DIR) + "/tests/peers/rtbridge/rtbridge.js"};

private:
  // Puts the bridge's line events back together into whole messages. Lines with the same msg
  // number are joined, each with its CR LF restored, and the client gets one receive() per message
  // rather than one per line.
  void deliver(size_t mark) {
    // An ordered map keyed by the message number, so the loop below delivers in rising numeric
    // order.
    std::map<uint64_t, std::string> messages;
    for (const std::string& e : bridge.findEvents({"\"ev\":\"rt-out\""}, mark)) {
      std::string& m = messages[DPServer::uintField(e, "msg")];
      m += DPServer::field(e, "line") + "\r\n";
    }
    for (const auto& m : messages)
      m_w.client.receive(m.second);
  }

  mctest::AttendeeWorld& m_w;
  // Index of the first client text not yet forwarded. It lives across pump() calls, so a text goes
  // to the bridge once even though client.sent() keeps returning the earlier ones.
  size_t m_forwarded = 0;
};

// The recorders behind the three line helpers are emptied on reading, so each call returns what
// happened since the one before. Tests also call them without using the result, to throw away the
// lines their setup caused.
class AttendeeControl : public ::testing::Test {
protected:
  boost::shared_ptr<AttendeesController> c() { return w.control(); }
  Lines attendeeLines() {
    const Lines l = w.attendees.lines();
    w.attendees.record().clear();
    return l;
  }
  Lines bundleLines() {
    const Lines l = w.bundles.lines();
    w.bundles.record().clear();
    return l;
  }
  // What the client object itself was told, as opposed to the attendee and bundle delegates above.
  Lines hooks() {
    const Lines l = w.client.client->hooks.lines();
    w.client.client->hooks.clear();
    return l;
  }

  // Declared before link because link is built from it. Members are destroyed in reverse order, so
  // the link goes first and its reference stays valid throughout.
  mctest::AttendeeWorld w;
  BridgeLink link{w};
};

// ---- commands ----

struct Row {
  // Printed with a failed check, as the rows share the same assertions.
  const char* what;
  // Runs on the io thread through onIo, with the controller the fixture holds at that moment.
  std::function<void(AttendeesController&)> run;
  const char* line; // without the command id; "" sends nothing
};

// Each command goes out alone and is compared before the next, so a wrong row is named by its
// label. The version lines sit between the batches because the form of a command depends on what
// the bridge last announced: an old bridge gets the SIP address in quotes and no calling number at
// all.
TEST_F(AttendeeControl, EveryCommandReachesTheBridgeByteForByte) {
  link.send({"NOTIFY-VERSION 4.0.2"});
  const Row before189[] = {
      {"custom name with SIP, old bridge",
       [](AttendeesController& a) { a.setAttendeeCustomName(5, "Ann B", "ann@x.org", true); },
       "SET-CUSTOMNAME 5 '\"Ann B\" <sip: \"ann@x.org\">'"},
      {"calling number, old bridge",
       [](AttendeesController& a) { a.setAttendeeCallingNumber(5, "123"); }, ""},
  };
  // Zero is not refused everywhere: mute, hold, drop, custom name and calling number send nothing
  // for attendee 0, while SET-ROLE, QA-REQUEST and LOBBY-REJECT pass it on. Group commands map
  // roles in their own way: muting Listener sends Speaker, holding Listener sends Listener, and
  // holding Team sends Speaker. SET-ROLE sends nothing for Listener or Team.
  const Row rows[] = {
      {"mute", [](AttendeesController& a) { a.muteAttendee(5, MutePolicy::Strict); },
       "MUTE Strict 5"},
      {"mute relaxed", [](AttendeesController& a) { a.muteAttendee(5, MutePolicy::Relaxed); },
       "MUTE Relaxed 5"},
      {"mute 0", [](AttendeesController& a) { a.muteAttendee(0, MutePolicy::Strict); }, ""},
      {"mute odd policy", [](AttendeesController& a) { a.muteAttendee(5, MutePolicy(9)); },
       "MUTE  5"},
      {"mute self", [](AttendeesController& a) { a.muteSelf(5, MutePolicy::Strict, true); },
       "MUTE-SELF Strict 5 novoice"},
      {"unmute self", [](AttendeesController& a) { a.muteSelf(5, MutePolicy::Off, false); },
       "MUTE-SELF False 5"},
      {"mute self 0", [](AttendeesController& a) { a.muteSelf(0, MutePolicy::Off, false); }, ""},
      {"mute group",
       [](AttendeesController& a) { a.muteGroup(MutePolicy::Strict, CallRole::Listener); },
       "MUTE-GROUP Strict Speaker"},
      {"mute moderators",
       [](AttendeesController& a) { a.muteGroup(MutePolicy::Off, CallRole::Moderator); },
       "MUTE-GROUP False Moderator"},
      {"hold", [](AttendeesController& a) { a.holdAttendee(5, true); }, "HOLD True 5"},
      {"hold 0", [](AttendeesController& a) { a.holdAttendee(0, true); }, ""},
      {"hold self", [](AttendeesController& a) { a.holdSelfAttendee(5, false, true); },
       "HOLD-SELF False 5 novoice"},
      {"hold self 0", [](AttendeesController& a) { a.holdSelfAttendee(0, false, true); }, ""},
      {"hold listeners", [](AttendeesController& a) { a.holdGroup(true, CallRole::Listener); },
       "HOLD-GROUP True Listener"},
      {"hold team", [](AttendeesController& a) { a.holdGroup(false, CallRole::Team); },
       "HOLD-GROUP False Speaker"},
      {"drop", [](AttendeesController& a) { a.dropAttendee(5); }, "DROP 5"},
      {"drop 0", [](AttendeesController& a) { a.dropAttendee(0); }, ""},
      {"role", [](AttendeesController& a) { a.setAttendeeRole(5, CallRole::CoHost); },
       "SET-ROLE 5 CoHost"},
      {"role 0", [](AttendeesController& a) { a.setAttendeeRole(0, CallRole::Panelist); },
       "SET-ROLE 0 Panelist"},
      {"role listener", [](AttendeesController& a) { a.setAttendeeRole(5, CallRole::Listener); },
       ""},
      {"role team", [](AttendeesController& a) { a.setAttendeeRole(5, CallRole::Team); }, ""},
      {"custom name", [](AttendeesController& a) { a.setAttendeeCustomName(5, "Ann"); },
       "SET-CUSTOMNAME 5 '\"Ann\"'"},
      {"custom name with SIP",
       [](AttendeesController& a) { a.setAttendeeCustomName(5, "Ann", "ann@x.org", true); },
       "SET-CUSTOMNAME 5 '\"Ann\" <sip: ann@x.org>'"},
      {"custom name 0", [](AttendeesController& a) { a.setAttendeeCustomName(0, "Ann"); }, ""},
      {"calling number", [](AttendeesController& a) { a.setAttendeeCallingNumber(5, "+1 555"); },
       "SET-CALLINGNUMBER 5 \"+1 555\""},
      {"calling number 0", [](AttendeesController& a) { a.setAttendeeCallingNumber(0, "1"); }, ""},
      {"qa mode", [](AttendeesController& a) { a.setQAMode(true); }, "QA-MODE True"},
      {"qa request", [](AttendeesController& a) { a.qaRequestAttendee(0, false); },
       "QA-REQUEST 0 False"},
      {"qa talk", [](AttendeesController& a) { a.qaTalkAttendee(5, true); }, "QA-TALK 5 True"},
      {"qa next", [](AttendeesController& a) { a.qaTalkNext(); }, "QA-TALK-NEXT"},
      {"qa clear", [](AttendeesController& a) { a.qaClearQueue(); }, "QA-CLEAR-QUEUE"},
      {"lobby wait", [](AttendeesController& a) { a.setLobbyMode(types::LobbyMode::Wait); },
       "LOBBY-MODE wait"},
      {"lobby team", [](AttendeesController& a) { a.setLobbyMode(types::LobbyMode::Team); },
       "LOBBY-MODE team"},
      {"lobby unknown", [](AttendeesController& a) { a.setLobbyMode(types::LobbyMode::Unknown); },
       "LOBBY-MODE"},
      {"admit", [](AttendeesController& a) { a.lobbyAdmitAttendee(5); }, "LOBBY-ADMIT 5"},
      {"reject", [](AttendeesController& a) { a.lobbyRejectAttendee(0); }, "LOBBY-REJECT 0"},
      {"emoji", [](AttendeesController& a) { a.setAttendeeEmoji(5, 128077); },
       "SET-DIALEMOJI 5 128077"},
      {"enter room", [](AttendeesController& a) { a.enterSubconferenceAttendee(5, 2); },
       "SUBCONFERENCE 5 Attach 2"},
      {"enter room -3", [](AttendeesController& a) { a.enterSubconferenceAttendee(5, -3); },
       "SUBCONFERENCE 5 Attach -3"},
      {"leave room", [](AttendeesController& a) { a.leaveSubconferenceAttendee(5); },
       "SUBCONFERENCE 5 Detach"},
  };
  // Command ids start at 1 and rise by one per line sent. A command that sends nothing must not
  // use up an id, or the rows after it would no longer match.
  unsigned expectedId = 1;
  auto check = [&](const Row& r) {
    w.onIo([&] { r.run(*c()); });
    const Lines got = link.pump();
    if (!*r.line) {
      EXPECT_TRUE(got.empty()) << r.what;
      return;
    }
    // A failed ASSERT leaves just this lambda, which keeps got[0] from being read on an empty
    // list; the loops outside go on with the next row.
    ASSERT_EQ(1u, got.size()) << r.what;
    std::string want = r.line;
    const size_t sp = want.find(' ');
    // Puts the id after the first word, or at the end when there is just one word. The odd mute
    // policy is the fourth line sent: "MUTE  5" splits at the first space and becomes "MUTE 4  5".
    // The double space stays, since the policy word between them is empty.
    want = sp == std::string::npos
               ? want + " " + std::to_string(expectedId)
               : want.substr(0, sp) + " " + std::to_string(expectedId) + want.substr(sp);
    EXPECT_EQ(want, got[0]) << r.what;
    ++expectedId;
  };
  for (const Row& r : before189)
    check(r);
  // Compared as dotted numbers: 4.0.19 is below 4.0.189 too.
  link.send({"NOTIFY-VERSION 4.0.19"});
  // Row 1 is the calling number, which must still be held back here.
  check(before189[1]);
  // The limit is inclusive: 4.0.189 itself already gets the calling number and the address without
  // quotes.
  link.send({"NOTIFY-VERSION 4.0.189"});
  for (const Row& r : rows)
    check(r);
  // Every answer came back: nothing waits.
  EXPECT_EQ(0u, c()->pendingCount());
  // A command that succeeds is silent: neither its sending nor its answer calls the attendee
  // delegate.
  EXPECT_TRUE(attendeeLines().empty());
}

// ---- answers ----

TEST_F(AttendeeControl, TargetedFailuresReachBothViewsPlainOnesLog) {
  // The capture has to be in place before the commands run, because the log is the one place where
  // the QA-MODE failure shows up.
  LogTest::ScopedCapture capture(Log::WRN);
  link.policy("MUTE", R"("code":3,"description":"not allowed")");
  link.policy("HOLD", R"("code":-4)");
  link.policy("DROP", R"("code":2)");
  link.policy("QA-MODE", R"("code":1,"description":"no QA")");
  // All five commands leave before any answer comes back, so each failure has to be matched to its
  // own attendee: 5, 6 and 7. MUTE-SELF has no policy set and adds no failure line.
  w.onIo([&] {
    c()->muteAttendee(5, MutePolicy::Strict);
    c()->holdAttendee(6, true);
    c()->dropAttendee(7);
    c()->setQAMode(true);
    c()->muteSelf(8, MutePolicy::Strict, false);
  });
  link.pump();
  // The bridge's code reaches the delegates as it is when it is 3 or 2, but the negative -4
  // arrives as 255. QA-MODE names no attendee, so there is no delegate call for it.
  EXPECT_EQ(
      (Lines{"onAttendeeMuteFailed 5 3", "onAttendeeHoldFailed 6 255", "onAttendeeDropFailed 7 2"}),
      attendeeLines());
  EXPECT_EQ(
      (Lines{"onAttendeeMuteFailed 5 3", "onAttendeeHoldFailed 6 255", "onAttendeeDropFailed 7 2"}),
      bundleLines());
  const auto texts = capture->texts();
  // Compares whole texts, so the HOLD line, whose answer had no description, must end in the space
  // after the colon.
  auto has = [&](const std::string& t) {
    for (const std::string& s : texts)
      if (s == t) return true;
    return false;
  };
  EXPECT_TRUE(has("AttendeesController::onMuteAttendeeResult - request failed with result=3 and "
                  "description: not allowed"));
  EXPECT_TRUE(has("AttendeesController::onHoldAttendeeResult - request failed with result=255 and "
                  "description: "));
  EXPECT_TRUE(
      has("AttendeesController::onSetQAModeResult - request failed with description: no QA"));
  // A refused command is finished too: its pending entry goes away just as with a success.
  EXPECT_EQ(0u, c()->pendingCount());
}

// A command without an answer has no outcome until the meeting objects are destroyed. Then the
// waiting ones are reported as failed in the order they were sent, so a caller waiting for a
// result still gets one.
TEST_F(AttendeeControl, UnansweredCommandsFailWith255AtCleanUp) {
  link.policy("HOLD", R"("never":true)");
  link.policy("SET-CUSTOMNAME", R"("never":true)");
  w.onIo([&] {
    c()->holdAttendee(6, true);
    c()->setAttendeeCustomName(9, "Zed");
  });
  link.pump();
  // Checked after the pump, to show that both commands reached the bridge and are waiting for an
  // answer rather than already failed.
  EXPECT_EQ(2u, c()->pendingCount());
  EXPECT_TRUE(attendeeLines().empty());
  w.onIo([&] { w.client.client->destroyMeetingObjects(); });
  EXPECT_EQ((Lines{"onAttendeeHoldFailed 6 255", "onAttendeeSetCustomNameFailed 9 255"}),
            attendeeLines());
}

TEST_F(AttendeeControl, NameWithALineBreakSendsNothingAndFails) {
  w.onIo([&] {
    // RT lines end at CR LF, so sent as it stands this name would finish its own line and put
    // "DROP 1 6" on the wire as a second command.
    c()->setAttendeeCustomName(5, "Ann\r\nDROP 1 6");
    // The length is given because building the string from the literal alone would stop at the
    // zero byte and leave just "A".
    c()->setAttendeeCustomName(6, std::string("A\0B", 3));
  });
  // The check is on the whole command: no cleaned or shortened name goes out instead.
  EXPECT_TRUE(link.pump().empty());
  w.drain();
  EXPECT_EQ((Lines{"onAttendeeSetCustomNameFailed 5 255", "onAttendeeSetCustomNameFailed 6 255"}),
            attendeeLines());
  // Nothing was sent, so no entry may stay behind that would report the same failure again at
  // clean-up.
  EXPECT_EQ(0u, c()->pendingCount());
}

// ---- leaving ----

class AttendeeControlLeaving : public AttendeeControl {
protected:
  // The values are session id, origin, audio key and media flags. Both sessions carry audio key
  // 44, which ties the phone leg to the computer session. The lines these joins cause are thrown
  // away, so each test starts from empty recorders.
  void SetUp() override {
    // The own computer session (video only) and its phone leg (audio).
    w.join({100, CallOrigin::Private, 44, 4});
    w.join({101, CallOrigin::Foreign, 44, 1});
    attendeeLines();
    bundleLines();
    hooks();
  }
  // Counted on the line object, since stopActiveCall in the hooks doesn't by itself show that the
  // line was told to hang up.
  size_t hangUps() { return w.client.line->log.count("hangUpCall"); }
};

// Leaving takes two steps when a phone leg exists. The stop sends DROP for leg 101 and remembers
// it, and the call goes on even after the bridge has accepted the command. It ends when the leg is
// reported as left, which also sets the remembered session back to 0.
TEST_F(AttendeeControlLeaving, PhoneLegDroppedFirstCallEndsOnItsDrop) {
  w.onIo([&] { c()->stopMeetingSession(); });
  EXPECT_EQ((Lines{"DROP 1 101"}), link.pump());
  EXPECT_EQ(101u, c()->droppedAudioCallSession());
  EXPECT_TRUE(hooks().empty());
  EXPECT_EQ(0u, hangUps());
  w.onIo([&] { c()->onAttendeeLeft(101, false); });
  // The order matters: the client hears that the leg has left before its call is stopped.
  EXPECT_EQ((Lines{"onAttendeeLeft 101", "stopActiveCall"}), hooks());
  EXPECT_EQ(1u, hangUps());
  EXPECT_EQ(0u, c()->droppedAudioCallSession());
  EXPECT_EQ((Lines{"onAttendeeLeft 101"}), attendeeLines());
}

TEST_F(AttendeeControlLeaving, ConferenceEndDropAlsoEndsTheCall) {
  w.onIo([&] { c()->stopMeetingSession(); });
  link.pump();
  // The second argument is what differs from the test above; the call must end for either value.
  w.onIo([&] { c()->onAttendeeLeft(101, true); });
  EXPECT_EQ((Lines{"onAttendeeLeft 101", "stopActiveCall"}), hooks());
}

TEST_F(AttendeeControlLeaving, RefusedDropEndsTheCall) {
  // Two different refusal codes, because leaving must not depend on a particular one. Leg 101 is
  // not reported as left in either round, so the second stop finds it again and sends another
  // DROP.
  for (const char* policy : {R"("code":4)", R"("code":77)"}) {
    link.policy("DROP", policy);
    // Leaving ended the call (no longer started): each attempt starts from
    // an established one.
    w.onIo([&] {
      w.client.client->setStarted(true);
      c()->stopMeetingSession();
    });
    link.pump();
    EXPECT_EQ((Lines{"stopActiveCall"}), hooks()) << policy;
    EXPECT_EQ(0u, c()->droppedAudioCallSession());
    const Lines a = attendeeLines();
    ASSERT_EQ(1u, a.size());
    // rfind with position 0 is a starts-with test. The code at the end of the line is left open,
    // as it differs between the rounds.
    EXPECT_EQ(0u, a[0].rfind("onAttendeeDropFailed 101 ", 0));
  }
}

TEST_F(AttendeeControlLeaving, UnansweredDropEndsTheCallAfterTheTimeOut) {
  link.policy("DROP", R"("never":true)");
  w.onIo([&] {
    // Set before the stop so that the wait started by it already uses the short time.
    c()->setDropTimeoutMs(20);
    c()->stopMeetingSession();
  });
  link.pump();
  // Nothing arrives from the bridge to trigger the end, so the test has to wait for the timer. The
  // drain after it lets a second stop show up, if there were one, before the exact comparison.
  EXPECT_TRUE(w.client.client->hooks.waitFor("stopActiveCall"));
  w.drain();
  EXPECT_EQ((Lines{"stopActiveCall"}), hooks());
  EXPECT_EQ(0u, c()->droppedAudioCallSession());
  // The late drop then changes nothing more.
  w.onIo([&] { c()->onAttendeeLeft(101, false); });
  EXPECT_EQ((Lines{"onAttendeeLeft 101"}), hooks());
}

// With no phone leg there is nothing to drop or wait for: no line goes out and the call stops
// within the same step.
TEST_F(AttendeeControl, LeavingAloneEndsTheCallAtOnce) {
  w.join({100});
  hooks();
  w.onIo([&] { c()->stopMeetingSession(); });
  EXPECT_TRUE(link.pump().empty());
  EXPECT_EQ((Lines{"stopActiveCall"}), hooks());
}

// ---- notifications ----

TEST_F(AttendeeControl, JoinsInBothViews) {
  w.join({100, CallOrigin::Private, 0, 5});
  EXPECT_EQ((Lines{"onAttendeeJoined 100"}), attendeeLines());
  EXPECT_EQ((Lines{"onClientMediaFlagsChanged 0", "onAttendeeJoined 100"}), hooks());
  // The quotes round 'Pat' are not part of the name, and the eleven digits are shown as a
  // formatted number. For this phone attendee the number is the primary identifier and the name
  // the secondary one.
  w.join({7, CallOrigin::Foreign, 3, 1, false, MutePolicy::Off, "'Pat'", "18005550100"});
  const auto r = w.registry()->getAttendee(7);
  EXPECT_EQ("+1 (800) 555-0100", r->getPrimaryIdentifier());
  EXPECT_EQ("Pat", r->getSecondaryIdentifier());
  // Session 8 has the same audio key 3 as phone leg 7. The attendee view keeps both, while the
  // bundle view replaces 7 by 8 and merges their media: video 4 and audio 1 give the 5 in its
  // media line.
  w.join({8, CallOrigin::Private, 3, 4});
  EXPECT_EQ((Lines{"onAttendeeJoined 7", "onAttendeeJoined 8"}), attendeeLines());
  EXPECT_EQ(
      (Lines{"onAttendeeJoined 100", "onAttendeeJoined 7", "onAttendeeLeft 7", "onAttendeeJoined 8",
             "onAttendeeMediaChanged 8 5", "onAttendeeMuteStateChanged 8 0 0 0 0",
             "onAttendeeQARequestChanged 8 0", "onAttendeeQATalkChanged 8 0"}),
      bundleLines());
  // A second join of a known session is announced again.
  w.join({7, CallOrigin::Foreign, 3, 1});
  EXPECT_EQ((Lines{"onAttendeeJoined 7"}), attendeeLines());
  // at(0) throws on an empty list, which fails the test instead of reading past the end.
  EXPECT_EQ("onAttendeeLeft 7", bundleLines().at(0));
  w.onIo([&] { c()->onAttendeeAssociate(7, 0); });
  EXPECT_EQ((Lines{"onAttendeeAssociate 7 0"}), attendeeLines());
}

// All the changes run in one io step, and the whole transcript is compared afterwards. That also
// proves the silent calls silent, since an extra line would shift the rest.
TEST_F(AttendeeControl, ChangeNotificationsAndTheirTests) {
  w.join({100});
  w.join({5, CallOrigin::Private, 0, 1, false, MutePolicy::Off, "'Ann'"});
  attendeeLines();
  bundleLines();
  hooks();
  w.onIo([&] {
    c()->onAttendeeMediaChanged(5, 1); // unchanged: nothing
    c()->onAttendeeMediaChanged(5, 5);
    c()->onAttendeeMediaChanged(100, 3);
    c()->onAttendeeCustomNameChanged(5, "'Ann'"); // same: nothing
    c()->onAttendeeCustomNameChanged(5, "Ann");   // only the quotes changed
    c()->onAttendeeCustomNameChanged(5, "Bea");
    // The last number in the name line is 1 for the own session 100 and 0 for another attendee;
    // the outer quotes are gone by then.
    c()->onAttendeeCustomNameChanged(100, "'Me'");
    c()->onAttendeeRoleChanged(5, CallRole::Speaker); // same role still told
    // Moderator reads as 1 in the delegate line and as 2 in the client hook, so the two numbers
    // can't be exchanged.
    c()->onAttendeeRoleChanged(100, CallRole::Moderator);
    c()->onAttendeeCallingNumberChanged(5, "bob@Example.org");
    c()->onAttendeeHoldStateChanged(5, true, false, true);
    c()->onAttendeeMuteStateChanged(5, true, MutePolicy::Strict, MutePolicy::Off, MutePolicy::Off);
    c()->onAttendeeQAStatusChanged(5, true, false);
    // The request flag was already set by the call before, so this one reports just the talk
    // change.
    c()->onAttendeeQAStatusChanged(5, true, true);
    c()->onAttendeeSubConferenceEnter(5, 3);
    // The leave call names no room. The 3 in its line comes from the record, which afterwards
    // holds -1.
    c()->onAttendeeSubConferenceLeave(5);
    c()->onAttendeeLobbyAdmit(5);
    c()->onAttendeeLobbyReject(5);
    c()->onAttendeeEmojiChanged(5, 9);
    c()->onAttendeeMediaChanged(77, 1); // unknown: nothing anywhere
    // Leaving is different from the media change above: the attendee delegate hears nothing of
    // unknown 77, but the bundle view and the client are still told.
    c()->onAttendeeLeft(77, false);
  });
  EXPECT_EQ(
      (Lines{"onAttendeeMediaChanged 5 5", "onAttendeeMediaChanged 100 3",
             "onAttendeeCustomNameChanged 5 Ann 0", "onAttendeeCustomNameChanged 5 Bea 0",
             "onAttendeeCustomNameChanged 100 Me 1", "onAttendeeRoleChanged 5 2",
             "onAttendeeRoleChanged 100 1", "onAttendeeCallingNumberChanged 5 bob@Example.org",
             "onAttendeeHoldStateChanged 5 1 0 1", "onAttendeeMuteStateChanged 5 1 0 0 1",
             "onAttendeeQARequestChanged 5 1", "onAttendeeQATalkChanged 5 1",
             "onAttendeeSubConferenceEnter 5 3", "onAttendeeSubConferenceLeave 5 3",
             "onAttendeeLobbyAdmit 5", "onAttendeeLobbyReject 5", "onAttendeeReactionChanged 5 9"}),
      attendeeLines());
  const Lines b = bundleLines();
  EXPECT_EQ(b.back(), "onAttendeeLeft 77");
  EXPECT_EQ(b[b.size() - 2], "onAttendeeReactionChanged 5 9");
  EXPECT_EQ((Lines{"onClientMediaFlagsChanged 1", "onClientCustomNameChanged p100 1",
                   "onClientRoleChanged 2", "onAttendeeLeft 77"}),
            hooks());
  const auto r = w.registry()->getAttendee(5);
  EXPECT_EQ("Bea", r->getName());
  // The record's identifier is in lower case, while the delegate got the address as the bridge
  // wrote it.
  EXPECT_EQ("bob@example.org", r->getSecondaryIdentifier());
  EXPECT_EQ(-1, r->conferenceRoom());
  EXPECT_EQ(9u, r->reactionEmoji());
  EXPECT_TRUE(r->isMuted());
  EXPECT_EQ(MutePolicy::Strict, r->hasMuteSelf());

  // updateAttendee leaves the own record alone and raises nothing.
  w.onIo([&] {
    c()->updateAttendee(5, "Cy", "555-0100");
    c()->updateAttendee(100, "Other", "1");
  });
  // r was fetched before the update, so the new name shows that the record is changed in place and
  // not replaced.
  EXPECT_EQ("Cy", r->getName());
  EXPECT_EQ("Me", w.registry()->getAttendee(100)->getName());
  EXPECT_TRUE(attendeeLines().empty());
}

TEST_F(AttendeeControl, SecondaryLegMuteTakesTheMainSessionAlong) {
  w.join({5, CallOrigin::Private, 9, 4});
  w.join({6, CallOrigin::Foreign, 9, 1});
  // Forwards whatever the joins made the client send, before the next step looks at new lines.
  link.pump();
  // Sessions 5 and 6 share audio key 9. The mute arrives for phone leg 6, and the client answers
  // by asking for the same policy on 5. The line is compared without a command id.
  const Lines sent = w.sentBy([&] {
    c()->onAttendeeMuteStateChanged(6, true, MutePolicy::Relaxed, MutePolicy::Off, MutePolicy::Off);
  });
  EXPECT_EQ((Lines{"MUTE-SELF Relaxed 5"}), sent);
  // The main session itself changes nothing more.
  EXPECT_TRUE(w.sentBy([&] {
                 // This direction must stay quiet, or each of the two sessions could set off a
                 // mute for the other.
                 c()->onAttendeeMuteStateChanged(5, true, MutePolicy::Strict, MutePolicy::Off,
                                                 MutePolicy::Off);
               }).empty());
}

} // namespace
