/*
 * Checks how the session controller turns RT text into a registry of participants and tells the
 * dispatcher about changes. Lines go in through onCallMessage; joins are gathered silently until
 * NOTIFY-ENDOFJOINING, and later changes are reported one by one as "joined" or "left" entries.
 * participant() reads one registry entry as it is, while participants() returns a snapshot that is
 * empty before the end of joining, folds bundles and adds speaker ranks. One fixture uses a real
 * session with a recording dispatcher, another a controller without a session on a clock the test
 * moves.
 */
#include "Session/SessionFixture.h"

#include "Log/LogLines.h"
#include "SessionController.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvx::SessionController;
using kvx::VoIPClient;
using Participant = SessionController::Participant;

// The result has nine tokens, the fewest a join needs; tests that append tokens count on that
// number.
std::string join(unsigned id, const std::string& media = "audio",
                 const std::string& kind = "Foreign", unsigned associate = 0,
                 const std::string& role = "Listener",
                 const std::string& mutes = "False False False") {
  return "NOTIFY-JOIN " + std::to_string(id) + " " + media + " " + kind + " " +
         std::to_string(associate) + " " + role + " " + mutes;
}

// A controller of a real session held by a registered line, whose
// dispatcher records the reports.
class SessionControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    session = kvx::OLCManager::instance()->registerClientSession(&line);
    dispatcher = service.dispatcher(0);
  }
  // The manager is shared by the whole process, so its sessions must go before the next test
  // registers its own.
  void TearDown() override { kvx::OLCManager::cleanup(); }

  SessionController& controller() { return session->controller(); }
  void rt(const std::string& text) { controller().onCallMessage(text); }
  std::vector<std::string> reports() const { return dispatcher->log.lines(); }
  // Reads the registry and not the snapshot, so it also finds participants folded into a bundle or
  // joined before the end of joining. For an unknown id the test is marked failed and goes on with
  // a default participant.
  Participant get(unsigned id) {
    Participant p;
    EXPECT_TRUE(controller().participant(id, p)) << id;
    return p;
  }

  sessiontest::SessionService service;
  sessiontest::Line line;
  boost::shared_ptr<kvx::VoIPSession> session;
  boost::shared_ptr<sessiontest::ReportDispatcher> dispatcher;
};

// During joining the participants can be looked up one at a time, but the snapshot is still empty.
// The end brings one report for the lowest of 12, 7 and 30; from then on a join reports itself.
TEST_F(SessionControllerTest, JoinsBeforeTheEndOfJoiningAreSilentThenOneReport) {
  rt(join(12) + "\r\n" + join(7) + "\r\n" + join(30));
  EXPECT_TRUE(reports().empty());
  EXPECT_TRUE(controller().participants().empty());
  EXPECT_EQ(7u, get(7).id);
  rt("NOTIFY-ENDOFJOINING");
  EXPECT_EQ((std::vector<std::string>{"joined 7 0"}), reports());
  EXPECT_EQ(3u, controller().participants().size());
  rt(join(40));
  EXPECT_EQ((std::vector<std::string>{"joined 7 0", "joined 40 0"}), reports());
}

// The dispatcher hears of changes without the controller's lock: an engine
// that asks for the participants under the dispatcher's lock, on its own
// thread, while the service thread reports, takes the two locks in the
// other order (a lock-order inversion ThreadSanitizer reports, and a
// deadlock when both happen at once).
using SessionControllerThreads = SessionControllerTest;

// The second thread takes the dispatcher's lock and then, inside participants(), the controller's.
// The main thread meanwhile makes the controller report 600 times, so holding the controller's
// lock during a report would close the circle.
TEST_F(SessionControllerThreads, ReportsReachTheDispatcherWithoutTheControllersLock) {
  rt(join(7) + "\r\nNOTIFY-ENDOFJOINING");
  std::atomic<bool> done{false};
  std::thread engine([&] {
    while (!done) {
      std::lock_guard<std::mutex> lock(dispatcher->engines);
      // Participant 7 is never dropped, so the snapshot always holds at least one.
      EXPECT_LE(1u, controller().participants().size());
    }
  });
  // Each round gives three reports: the join, the role change, also reported as "joined", and the
  // drop. With the first report for 7 that makes 1 + 3 * 200 = 601.
  for (unsigned id = 100; id < 300; ++id) {
    rt(join(id));
    rt("NOTIFY-SET_ROLE " + std::to_string(id) + " Speaker");
    rt("NOTIFY-DROP " + std::to_string(id));
  }
  // Must come before the join, since the thread loops until it sees the flag.
  done = true;
  engine.join();
  const std::vector<std::string> lines = reports();
  ASSERT_EQ(1u + 3 * 200, lines.size());
  EXPECT_EQ("joined 7 0", lines[0]);
  EXPECT_EQ("joined 100 0", lines[1]);
  EXPECT_EQ("joined 100 0", lines[2]) << "the role change";
  EXPECT_EQ("left 100 0", lines[3]);
  EXPECT_EQ("left 299 0", lines.back());
}

// Media names are read without regard to case and unknown ones are dropped, so four names leave
// three medias. The suffix ":p" marks a presenter. "Private-ASD" sets both private flags, and the
// mute words Strict, Relaxed and False read as 1, 2 and 0.
TEST_F(SessionControllerTest, AJoinFillsEveryField) {
  rt(join(5, "audio:p,Video,bogus,screensharing", "Private-ASD", 77, "Moderator",
          "Strict Relaxed False"));
  const Participant p = get(5);
  EXPECT_EQ(77u, p.associateId);
  EXPECT_TRUE(p.isPrivate);
  EXPECT_TRUE(p.privateASD);
  EXPECT_EQ(0u, p.role);
  EXPECT_EQ(1u, p.muteState1);
  EXPECT_EQ(2u, p.muteState2);
  EXPECT_EQ(0u, p.muteState3);
  EXPECT_TRUE(p.hasMedia(VoIPClient::MT_Audio, true));
  EXPECT_TRUE(p.hasMedia(VoIPClient::MT_Video, false));
  EXPECT_FALSE(p.hasMedia(VoIPClient::MT_Video, true));
  EXPECT_TRUE(p.hasMedia(VoIPClient::MT_ScreenSharing, false));
  EXPECT_EQ(3u, p.medias.size());
  // Other kinds do not read the associate id.
  rt(join(6, "audio", "Phone", 99));
  EXPECT_EQ(0u, get(6).associateId);
  EXPECT_FALSE(get(6).isPrivate);
}

// A repeated join with the same media is ignored. With other media it replaces that list alone and
// is reported: role 1, mute state 1, the private flag and associate id 0 all stay from the first
// join, although the later line says otherwise.
TEST_F(SessionControllerTest, ASecondJoinReplacesOnlyADifferentMediaList) {
  rt(join(3, "audio", "Private", 0, "Speaker", "Strict False False") + "\nNOTIFY-ENDOFJOINING");
  dispatcher->log.clear();
  rt(join(3, "audio"));
  EXPECT_TRUE(reports().empty());
  rt(join(3, "audio,video", "Foreign", 9, "Moderator", "False False False"));
  EXPECT_EQ((std::vector<std::string>{"joined 3 0"}), reports());
  const Participant p = get(3);
  EXPECT_EQ(2u, p.medias.size());
  EXPECT_EQ(1u, p.role);
  EXPECT_EQ(1u, p.muteState1);
  EXPECT_TRUE(p.isPrivate);
  EXPECT_EQ(0u, p.associateId);
}

TEST_F(SessionControllerTest, UpdatesOfRegisteredParticipantsAreReported) {
  rt(join(12) + "\nNOTIFY-ENDOFJOINING");
  dispatcher->log.clear();
  struct Case {
    std::string line;
    std::string report;
  };
  // The rows run on one registry and depend on their order: the second SET_MEDIA is silent only
  // because the first has already set video:p. In a MUTE line the id comes last, after the three
  // states and one token that is skipped.
  const std::vector<Case> cases = {
      {"NOTIFY-SET_MEDIA 12 video:p", "joined 12 0"},
      {"NOTIFY-SET_MEDIA 12 video:p", ""}, // same media
      {"NOTIFY-SET_MEDIA 99 video", ""},   // unregistered: nothing created
      {"NOTIFY-MUTE Strict False Relaxed x 12", "joined 12 0"},
      {"NOTIFY-SUBCONFERENCE-ENTER 12 x 18446744073709551615", "joined 12 0"},
      {"NOTIFY-SUBCONFERENCE-LEAVE 12", "joined 12 0"},
      {"NOTIFY-SET_ROLE 12 Speaker", "joined 12 0"},
      {"NOTIFY-LOBBY-ADMIT 12", "joined 12 0"},
      {"NOTIFY-LOBBY-ADMIT 13", ""},
      {"NOTIFY-ASSOCIATE 12 0", ""}, // same associate id
      {"NOTIFY-SOMETHING 12", ""},
  };
  for (const Case& c : cases) {
    dispatcher->log.clear();
    rt(c.line);
    EXPECT_EQ(c.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report},
              reports())
        << c.line;
  }
  // The state after the whole table: the LEAVE row has set the room back to 0, and the mute words
  // left 1, 0 and 2.
  const Participant p = get(12);
  EXPECT_EQ(1u, p.muteState1);
  EXPECT_EQ(0u, p.muteState2);
  EXPECT_EQ(2u, p.muteState3);
  EXPECT_EQ(0u, p.subConference);
  EXPECT_EQ(1u, p.role);
  EXPECT_TRUE(p.hasMedia(VoIPClient::MT_Video, true));
  Participant none;
  EXPECT_FALSE(controller().participant(99, none));
  // The largest 64-bit number must survive, so a room must not pass through a 32-bit type.
  rt("NOTIFY-SUBCONFERENCE-ENTER 12 x 18446744073709551615");
  EXPECT_EQ(18446744073709551615ull, get(12).subConference);
}

// Every handled word, one token short of what it reads: the line is skipped
// whole; with enough tokens it takes effect.
TEST_F(SessionControllerTest, LinesShorterThanTheirWordReadsAreSkipped) {
  rt(join(12, "audio", "Private", 0) + "\nNOTIFY-ENDOFJOINING");
  struct Case {
    std::string shortLine;
    std::string fullLine;
  };
  // Later rows need earlier ones: the last one can drop 20 only because the first full line joined
  // it. A short line must leave no report, its full form exactly one.
  const std::vector<Case> cases = {
      {"NOTIFY-JOIN 20 audio Foreign 0 Listener False False", join(20)},
      {"NOTIFY-SET_MEDIA 12", "NOTIFY-SET_MEDIA 12 video"},
      {"NOTIFY-ASSOCIATE 12", "NOTIFY-ASSOCIATE 12 4"},
      {"NOTIFY-SUBCONFERENCE-ENTER 12 x", "NOTIFY-SUBCONFERENCE-ENTER 12 x 5"},
      {"NOTIFY-SUBCONFERENCE-LEAVE", "NOTIFY-SUBCONFERENCE-LEAVE 12"},
      {"NOTIFY-MUTE Strict Strict Strict x", "NOTIFY-MUTE Strict Strict Strict x 12"},
      {"NOTIFY-LOBBY-ADMIT", "NOTIFY-LOBBY-ADMIT 12"},
      {"NOTIFY-SET_ROLE 12", "NOTIFY-SET_ROLE 12 Moderator"},
      {"NOTIFY-DROP", "NOTIFY-DROP 20"},
  };
  for (const Case& c : cases) {
    dispatcher->log.clear();
    rt(c.shortLine);
    EXPECT_TRUE(reports().empty()) << c.shortLine;
    rt(c.fullLine);
    EXPECT_EQ(1u, reports().size()) << c.fullLine;
  }
}

// "1x2" is not read as 1, and since the id comes last in a MUTE line, the mute states before it
// must not be applied either. Only the role change between the bad lines gets through.
TEST_F(SessionControllerTest, ABadNumberVoidsItsLineAndTheNextLineIsRead) {
  vietest::LogLines log(0x2);
  rt(join(12) + "\nNOTIFY-ENDOFJOINING");
  dispatcher->log.clear();
  rt("NOTIFY-MUTE Strict Strict Strict x 1x2\nNOTIFY-SET_ROLE 12 Speaker\n"
     "NOTIFY-JOIN x1 audio Foreign 0 Listener False False False\nNOTIFY-DROP -");
  EXPECT_EQ((std::vector<std::string>{"joined 12 0"}), reports());
  EXPECT_EQ(0u, get(12).muteState1);
  // Identical lines after the first are folded by the logger.
  EXPECT_EQ(1u, log.count("RT processing error: "));
  // A negative number wraps.
  rt(join(12) + "\nNOTIFY-JOIN -1 audio Foreign 0 Listener False False False");
  // -1 becomes 4294967295, the highest 32-bit id, and is registered under it.
  EXPECT_EQ(4294967295u, get(4294967295u).id);
}

// The words are case-sensitive: "moderator" is unknown and falls back to role 2, the listener, and
// an unknown mute word to 0. The rest of the join still counts.
TEST_F(SessionControllerTest, UnknownRoleAndMuteWordsAreLoggedAndDefaulted) {
  vietest::LogLines log(0x2);
  rt(join(8, "audio", "Foreign", 0, "moderator", "Strict muted False"));
  const Participant p = get(8);
  EXPECT_EQ(2u, p.role);
  EXPECT_EQ(0u, p.muteState2);
  EXPECT_EQ(1u, log.count("Unknown RT role: moderator"));
  EXPECT_EQ(1u, log.count("Unknown RT mute state: muted"));
}

TEST_F(SessionControllerTest, TheLobbyFlagIsReadOnlyFromTwentyTwoTokens) {
  std::string pad;
  // Adds tokens 9 to 20, counted from zero, behind the nine of the join. That makes 21, so the
  // next token appended is number 21, the lobby flag.
  for (int i = 9; i <= 20; ++i)
    pad += " t" + std::to_string(i);
  rt(join(1) + pad);                 // 21 tokens
  rt(join(2) + pad + " True");       // 22 tokens
  rt(join(3) + pad + " true");       // case matters
  rt(join(4) + pad + " True extra"); // 23 tokens
  EXPECT_FALSE(get(1).inLobby);
  EXPECT_TRUE(get(2).inLobby);
  EXPECT_FALSE(get(3).inLobby);
  EXPECT_TRUE(get(4).inLobby);
  rt("NOTIFY-LOBBY-ADMIT 2");
  EXPECT_FALSE(get(2).inLobby);
}

// Two or more participants with the same nonzero associate id form a bundle. A level is added to
// the speaker's own total, and that total is then copied to the other members.
TEST_F(SessionControllerTest, BundlesGroupSessionsOfOneAssociateId) {
  rt(join(1, "audio", "Private", 7) + "\n" + join(2, "audio", "Foreign", 7) +
     "\nNOTIFY-ENDOFJOINING");
  // Speech of one member is copied to the others of its bundle.
  controller().onActiveSpeakerUpdated({{1, 5}});
  EXPECT_EQ(5u, get(2).speechActivity);
  rt(join(3, "audio", "Foreign", 7));
  // 3 starts at 0, so its total of 2 replaces the 5 that the others had; the copy does not add up.
  controller().onActiveSpeakerUpdated({{3, 2}});
  EXPECT_EQ(2u, get(1).speechActivity);
  EXPECT_EQ(2u, get(2).speechActivity);
  // Two of three left: still a bundle (its foreign member folded away);
  // one of two left: none, and the foreign session shows.
  rt("NOTIFY-DROP 3");
  // 1 and 2 both stood at 2, so one more for 1 makes 3 for both.
  controller().onActiveSpeakerUpdated({{1, 1}});
  EXPECT_EQ(3u, get(2).speechActivity);
  auto snapshot = controller().participants();
  EXPECT_EQ(1u, snapshot.size());
  EXPECT_EQ(1u, snapshot.count(1));
  rt("NOTIFY-DROP 1");
  snapshot = controller().participants();
  EXPECT_EQ(1u, snapshot.size());
  EXPECT_EQ(1u, snapshot.count(2));
}

// Gaining an associate id is reported as "left" and losing it as "joined", with 1 as the last
// field where plain joins and drops have 0. The repeated id and the unregistered participant 5
// give no report.
TEST_F(SessionControllerTest, AssociateChangesAfterTheEndOfJoiningAreBundleReports) {
  rt(join(4) + "\nNOTIFY-ENDOFJOINING");
  dispatcher->log.clear();
  rt("NOTIFY-ASSOCIATE 4 7");
  rt("NOTIFY-ASSOCIATE 4 7");
  rt("NOTIFY-ASSOCIATE 4 0");
  rt("NOTIFY-ASSOCIATE 5 3");
  EXPECT_EQ((std::vector<std::string>{"left 4 1", "joined 4 1"}), reports());
}

// Speech totals make the membership visible, since only members of one bundle share them. A move
// must take the session out of its old bundle as well as into the new one, or the old members
// would go on copying to it.
TEST_F(SessionControllerTest, AnAssociateChangeMovesTheSessionBetweenBundles) {
  rt(join(1, "audio", "Private", 7) + "\n" + join(2, "audio", "Foreign", 7) + "\n" +
     join(3, "audio", "Foreign", 9) + "\nNOTIFY-ENDOFJOINING");
  rt("NOTIFY-ASSOCIATE 2 9");
  // 7 is down to one member: no bundle; 9 now holds 2 and 3.
  controller().onActiveSpeakerUpdated({{3, 4}});
  EXPECT_EQ(4u, get(2).speechActivity);
  EXPECT_EQ(0u, get(1).speechActivity);
  // 1 rises to 6 by itself; 2 has left bundle 7 and keeps its 4.
  controller().onActiveSpeakerUpdated({{1, 6}});
  EXPECT_EQ(4u, get(2).speechActivity);
  rt("NOTIFY-ASSOCIATE 2 0");
  // 3 goes from 4 to 5, and 2, now in no bundle, stays at 4.
  controller().onActiveSpeakerUpdated({{3, 1}});
  EXPECT_EQ(5u, get(3).speechActivity);
  EXPECT_EQ(4u, get(2).speechActivity);
  // Back into 7, and a drop of the other member ends that bundle again.
  rt("NOTIFY-ASSOCIATE 2 7");
  // 1 goes from 6 to 7 and the total is copied to 2, which is back in its bundle.
  controller().onActiveSpeakerUpdated({{1, 1}});
  EXPECT_EQ(7u, get(2).speechActivity);
  rt("NOTIFY-DROP 1");
  // 2 is alone again and goes from 7 to 8, without touching 3.
  controller().onActiveSpeakerUpdated({{2, 1}});
  EXPECT_EQ(8u, get(2).speechActivity);
  EXPECT_EQ(5u, get(3).speechActivity);
}

// Folding drops the non-private members of a bundle even when no private one remains to stand for
// them, so bundle 9 disappears from the snapshot whole. The registry still holds them.
TEST_F(SessionControllerTest, SnapshotsFoldABundlesNonPrivateSessions) {
  rt(join(1, "audio", "Private", 7) + "\n" + join(2, "audio", "Foreign", 7) + "\n" +
     join(3, "audio", "Foreign", 9) + "\n" + join(4, "audio", "Foreign", 9) + "\n" +
     join(5, "audio", "Foreign", 11) + "\nNOTIFY-ENDOFJOINING");
  const auto snapshot = controller().participants();
  std::vector<uint32_t> ids;
  for (const auto& e : snapshot)
    ids.push_back(e.first);
  // 1 stays (private), 2 folded; 3 and 4 both folded; 5 alone is no bundle.
  EXPECT_EQ((std::vector<uint32_t>{1, 5}), ids);
}

// The second drop of 4 and the drop of the unknown 8 find nothing to remove and stay silent.
TEST_F(SessionControllerTest, DropsAreReportedAndForgotten) {
  rt(join(4) + "\n" + join(6) + "\nNOTIFY-ENDOFJOINING");
  dispatcher->log.clear();
  rt("NOTIFY-DROP 4\nNOTIFY-DROP 4\nNOTIFY-DROP 8");
  EXPECT_EQ((std::vector<std::string>{"left 4 0"}), reports());
  Participant p;
  EXPECT_FALSE(controller().participant(4, p));
}

// 268435455 is 2^28 - 1. Participants with this id or a higher one can join, but speech levels
// sent for them are ignored; 268435454 is the last id whose level counts.
TEST_F(SessionControllerTest, LevelsOfIdsOfAll28BitsAndAboveChangeNothing) {
  rt(join(268435454) + "\n" + join(268435455) + "\nNOTIFY-ENDOFJOINING");
  controller().onActiveSpeakerUpdated({{268435454, 3}, {268435455, 4}, {4294967295u, 9}});
  EXPECT_EQ(3u, get(268435454).speechActivity);
  EXPECT_EQ(0u, get(268435455).speechActivity);
}

// The end of the call also puts the controller back into the joining phase, so a later join waits
// for a new NOTIFY-ENDOFJOINING before it is reported.
TEST_F(SessionControllerTest, TheEndOfTheCallEmptiesTheRegistry) {
  rt(join(4) + "\nNOTIFY-ENDOFJOINING");
  controller().onCallStateChanged(VoIPClient::ST_Active);
  controller().onCallStateChanged(VoIPClient::ST_Terminated);
  EXPECT_TRUE(controller().participants().empty());
  Participant p;
  EXPECT_FALSE(controller().participant(4, p));
  dispatcher->log.clear();
  rt(join(5));
  EXPECT_TRUE(reports().empty()); // collecting again
}

// Screen sharing and video as the bridge lists the own session.
TEST_F(SessionControllerTest, BroadcastStatesFollowTheBridgesListingOfTheOwnSession) {
  // Set before the call turns active, so that the controller knows 21 as its own session in the
  // lines below.
  line.sid = 21;
  controller().onCallStateChanged(VoIPClient::ST_Active);
  EXPECT_EQ(21u, controller().ownSessionId());
  // Presenting locally: reported only once the bridge lists it with "p".
  controller().onCallMediaChanged(VoIPClient::MT_ScreenSharing, VoIPClient::MM_SendRecv,
                                  VoIPClient::ST_Active);
  EXPECT_EQ(0u, line.log.lines().size());
  // Being listed without ":p" is not enough while the local side is presenting.
  rt(join(21, "audio,screensharing"));
  EXPECT_EQ(0u, line.log.lines().size());
  rt("NOTIFY-SET_MEDIA 21 audio,screensharing:p");
  // The entry holds the media, whether it is enabled, and whether the own session presents.
  EXPECT_EQ((std::vector<std::string>{"broadcast 2 1 1"}), line.log.lines());
  // Local sharing ends while the bridge still lists it (and it is granted).
  controller().onCallMediaChanged(VoIPClient::MT_ScreenSharing, VoIPClient::MM_SendRecv,
                                  VoIPClient::ST_Terminated);
  // Neither the local end nor the new listing switches the state off, because the grant still
  // stands. The REJECT line takes it back, and only then is "2 0 0" reported.
  rt("NOTIFY-SET_MEDIA 21 audio");
  EXPECT_EQ(1u, line.log.lines().size()); // still granted
  rt("NOTIFY-BROADCAST-REJECT 21 screensharing");
  EXPECT_EQ((std::vector<std::string>{"broadcast 2 1 1", "broadcast 2 0 0"}), line.log.lines());
  // A viewer of video: (true, false) once listed without "p".
  line.log.clear();
  // A receiver does not wait for ":p": the plain listing enables video with the presenter flag
  // off.
  controller().onCallMediaChanged(VoIPClient::MT_Video, VoIPClient::MM_RecvOnly,
                                  VoIPClient::ST_Active);
  rt("NOTIFY-SET_MEDIA 21 audio,video");
  EXPECT_EQ((std::vector<std::string>{"broadcast 4 1 0"}), line.log.lines());
  // Lines about another session change nothing.
  rt("NOTIFY-SET_MEDIA 22 video:p\nNOTIFY-BROADCAST-REJECT 22 video");
  EXPECT_EQ(1u, line.log.lines().size());
  // Both start as the opposite of what is expected, so a call that leaves them untouched fails the
  // checks.
  bool enabled = false, presenter = true;
  ASSERT_TRUE(controller().broadcastState(VoIPClient::MT_Video, enabled, presenter));
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(presenter);
}

// Ranks on an injected clock, for a controller without a session.
class SessionControllerRanks : public ::testing::Test {
protected:
  // The clock function reads the member now at the time of each call. That member is declared
  // before the controller, so it is initialized before the controller could ask for the time.
  SessionControllerRanks() : controller(nullptr, [this] { return now; }) {}
  // Makes `id` the top speaker of a fresh window.
  void promote(uint32_t id) {
    // Time moves only here, so both updates fall on the same instant, three seconds after the
    // previous speaker's. Together they add 1 + 9 = 10 to the speaker's activity.
    now += std::chrono::seconds(3);
    controller.onActiveSpeakerUpdated({{id, 1}});
    controller.onActiveSpeakerUpdated({{id, 9}});
  }
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  SessionController controller;
};

TEST_F(SessionControllerRanks, RecentTopSpeakersRankTheSnapshot) {
  // 8 and 10 share a bundle but are both private, so the snapshot shows both.
  controller.onCallMessage(join(5) + "\n" + join(3) + "\n" + join(8, "audio", "Private", 40) +
                           "\n" + join(10, "audio", "Private", 40) + "\nNOTIFY-ENDOFJOINING");
  promote(3);
  promote(9); // not registered
  promote(5);
  // Newest first, and an id that nobody registered is still listed.
  EXPECT_EQ((std::vector<uint32_t>{5, 9, 3}), controller.recentTopSpeakers());
  auto snap = controller.participants();
  // Ranks count down from the length of the list, here 3, and an unregistered id uses none up: 5
  // gets 3, 9 is passed over and 3 gets 2. Who did not speak has 0.
  EXPECT_EQ(3u, snap.at(5).speakerRank);
  EXPECT_EQ(2u, snap.at(3).speakerRank);
  EXPECT_EQ(0u, snap.at(8).speakerRank);
  // A bundle member that speaks gives the others of its bundle the next rank.
  promote(8);
  snap = controller.participants();
  // The list now has four ids, so 8 gets 4, and 10, which never spoke itself, gets 3 through its
  // bundle.
  EXPECT_EQ(4u, snap.at(8).speakerRank);
  EXPECT_EQ(3u, snap.at(10).speakerRank);
  // The registry itself carries no rank.
  Participant p;
  ASSERT_TRUE(controller.participant(8, p));
  EXPECT_EQ(0u, p.speakerRank);
  EXPECT_EQ(10u, p.speechActivity);
}

} // namespace

namespace {

// The controller reads numbers as boost::lexical_cast reads them: the cast
// itself is the oracle for every token of the table.
TEST(SessionControllerNumbers, NumbersAreReadAsALexicalCastReadsThem) {
  // A leading minus wraps: "-4294967295" reads as id 1, while "-4294967296" does not fit and
  // throws. No token may read as 5 in 32 bits, because the second join takes that id and the count
  // of two would fail.
  const char* const tokens[] = {"0",
                                "7",
                                "007",
                                "+7",
                                "-1",
                                "-0",
                                "4294967295",
                                "4294967296",
                                "-4294967295",
                                "-4294967296",
                                "00000000000000000000042",
                                "",
                                "+",
                                "-",
                                "+-1",
                                "1x",
                                "x1",
                                "1.5",
                                "99999999999999999999",
                                "18446744073709551615",
                                "18446744073709551616",
                                "-18446744073709551615"};
  for (const char* token : tokens) {
    SCOPED_TRACE(token);
    // As an id (32 bits) and as a room (64 bits).
    kvx::SessionController c(nullptr);
    // The quotes keep the empty token as a token of its own; without them the fields behind it
    // would move up by one. Joining ends in the last line, since the snapshot would be empty
    // before that.
    c.onCallMessage(std::string("NOTIFY-JOIN \"") + token +
                    "\" audio Foreign 0 Listener False False False\n"
                    "NOTIFY-JOIN 5 audio Foreign 0 Listener False False False\n"
                    "NOTIFY-SUBCONFERENCE-ENTER 5 x \"" +
                    token + "\"\nNOTIFY-ENDOFJOINING");
    const std::map<uint32_t, Participant> all = c.participants();
    Participant p;
    try {
      // If the cast throws, the checks after it are skipped and the handler's expectation applies,
      // so the oracle itself picks the branch.
      const uint32_t id = boost::lexical_cast<uint32_t>(token);
      EXPECT_EQ(2u, all.size());
      EXPECT_EQ(1u, all.count(id));
    } catch (const boost::bad_lexical_cast&) {
      // The line was void: only participant 5 is registered.
      EXPECT_EQ(1u, all.size());
    }
    // Participant 5 must exist for any token, as a void line may not affect the ones after it.
    ASSERT_TRUE(c.participant(5, p));
    try {
      EXPECT_EQ(boost::lexical_cast<uint64_t>(token), p.subConference);
    } catch (const boost::bad_lexical_cast&) {
      // A room that cannot be read leaves the participant in room 0, where it started.
      EXPECT_EQ(0u, p.subConference);
    }
  }
}

} // namespace
