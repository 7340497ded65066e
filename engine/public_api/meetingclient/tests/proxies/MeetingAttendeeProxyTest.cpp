// The application's attendee objects: readings on the caller's thread, the
// liveness warning, how each command travels to the I/O thread, and the
// two pools by session id over a session's real registry.

#include "proxies/MeetingAttendeeImpl.h"

#include "Log/LogCapture.h"
#include "MeetingAttendee.h"
#include "MeetingClientSession.h"
#include "Support/SessionFixture.h"
#include "proxies/MeetingSessionProxy.h"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace attendeeproxytest {

using namespace tvrq;
using tvrq::meeting::Bridge;
using tvrq::meeting::Bundle;
using tvrq::meeting::MeetingAttendeeProxy;

// The captured entry's file field is compared with this text as a whole, so the expected path has
// no extension.
const char* const kSource = "engine/public_api/meetingclient/src/proxies/MeetingAttendeeImpl";

// An attendee that answers fixed, non-default readings and records every
// command with the thread it ran on.
class RecordingAttendee : public MeetingAttendeePublic {
public:
  struct Call {
    std::string text;
    std::thread::id thread;
  };

  // alive and id have no lock. The tests set them before the proxy is made and used, so a command
  // on the I/O thread does not race with a write here.
  bool alive = true;
  // The id also appears in the not-alive warning: 12 shows that the number came from the attendee,
  // while a proxy with nothing wrapped reports 0.
  types::SessionId id = 12;

  // The answers from here on must differ from the fallback given in readings(). A false or 0 here
  // could not be told from a proxy that answered by itself, and the forwarding test fails on such
  // a match.
  bool hasCustomizedName() const override { return true; }
  bool isAlive() const override { return alive; }
  bool isLocalAttendee() const override { return true; }
  types::SessionId getId() const override { return id; }
  types::AudioKey getAudioKey() const override { return -1; }
  std::string getDisplayName() const override { return "Display"; }
  std::string getName() const override { return "Name"; }
  std::string getPhoneNumber() const override { return "+100"; }
  std::string getCalledNumber() const override { return "+200"; }
  types::MediaFlags getMediaFlags() const override { return 13; }
  types::CallRole getRole() const override { return types::CallRole::Moderator; }
  types::CallRole getExtraRole() const override { return types::CallRole::CoHost; }
  types::CallTags getTags() const override { return 6; }
  types::CallOrigin getOrigin() const override { return types::CallOrigin::Foreign; }
  uint32_t getCreateTime() const override { return 77; }
  bool hasVideoEnabled() const override { return true; }
  bool isVideoAllowed() const override { return true; }
  bool isMuted() const override { return true; }
  bool hasMuteActual() const override { return true; }
  bool hasMuteStrict() const override { return true; }
  types::MutePolicy hasMuteSelf() const override { return types::MutePolicy::Strict; }
  types::MutePolicy hasMuteModerator() const override { return types::MutePolicy::Relaxed; }
  types::MutePolicy hasMuteQA() const override { return types::MutePolicy::Strict; }
  bool hasHold() const override { return true; }
  bool hasHoldSelf() const override { return true; }
  bool hasHoldModerator() const override { return true; }
  int conferenceRoom() const override { return 3; }
  // True just for room 3, the room the readings table asks about, so a proxy that lost the
  // argument on the way would answer false.
  bool isInRoom(int room) const override { return room == 3; }
  bool hasQARequest() const override { return true; }
  bool hasQATalk() const override { return true; }
  std::string getPrimaryIdentifier() const override { return "p-id"; }
  std::string getSecondaryIdentifier() const override { return "s-id"; }
  uint32_t getSpeakerLevel() const override { return 9; }
  bool isIdle() const override { return true; }
  bool isPassive() const override { return true; }
  bool isActive() const override { return true; }
  ActiveSpeakerState getActiveSpeakerState() const override { return ActiveSpeakerState::Active; }
  // A default ptime prints as "not-a-date-time", which is the fallback, so a real moment is needed
  // here. This one prints as "2026-Jan-02 00:00:05".
  boost::posix_time::ptime getActiveSpeakerUpdateTime() const override {
    return boost::posix_time::ptime(boost::gregorian::date(2026, 1, 2),
                                    boost::posix_time::seconds(5));
  }
  bool hasAudio() const override { return true; }
  bool hasScreenSharing() const override { return true; }
  bool hasVideo() const override { return true; }
  bool isScreenSharingPresenter() const override { return true; }
  bool isVideoPresenter() const override { return true; }
  bool hasBundling() const override { return true; }
  // 1 << 40 is 1099511627776 and does not fit in 32 bits. A proxy that narrowed it to uint32_t
  // would return 0, which is the fallback.
  uint64_t subscriptionID() const override { return 1ull << 40; }
  bool isBroadcaster() const override { return true; }
  uint32_t getBroadcasterType() const override { return 2; }
  bool isModeratorConsole() const override { return true; }
  // 0x1F44D is 128077 in decimal, the same value that the command table passes to reactWithEmoji.
  types::ReactionType reactionEmoji() const override { return 0x1F44D; }
  bool hasReaction() const override { return true; }
  // This answer has no row in readings(), because the proxy warns about a dead attendee here and
  // stays silent for plain readings. Its row is in commands(), as Kind::GuardedReading.
  bool isInLobby() const override { return true; }
  std::size_t bundleSize() const override { return 3; }
  bool isBundledWith(types::SessionId other) const override { return other == 13; }

  void drop() override { record("drop"); }
  void mute() override { record("mute"); }
  void unmute() override { record("unmute"); }
  // std::to_string has no bool overload, so the flag is promoted to int and recorded as "1" or
  // "0"; the table's expected texts rely on that.
  void muteWithPrompt(bool p) override { record("muteWithPrompt " + std::to_string(p)); }
  void unmuteWithPrompt(bool p) override { record("unmuteWithPrompt " + std::to_string(p)); }
  void hold() override { record("hold"); }
  void unhold() override { record("unhold"); }
  void promoteAsPresenter() override { record("promoteAsPresenter"); }
  void promoteAsDirector() override { record("promoteAsDirector"); }
  void setCustomName(const std::string& n) override { record("setCustomName " + n); }
  void setCallingNumber(const std::string& n) override { record("setCallingNumber " + n); }
  void qaRequest(bool on) override { record("qaRequest " + std::to_string(on)); }
  void qaAllowTalk(bool on) override { record("qaAllowTalk " + std::to_string(on)); }
  void reactWithEmoji(types::ReactionType r) override {
    record("reactWithEmoji " + std::to_string(r));
  }
  void requestRole(types::CallRole r) override {
    record("requestRole " + std::to_string(static_cast<int>(r)));
  }
  void enterSubconference(int room) override {
    record("enterSubconference " + std::to_string(room));
  }
  void leaveSubconference() override { record("leaveSubconference"); }
  void lobbyAdmit() override { record("lobbyAdmit"); }
  void lobbyReject() override { record("lobbyReject"); }
  void setActiveSpeakerState(ActiveSpeakerState s) override {
    record("setActiveSpeakerState " + std::to_string(static_cast<int>(s)));
  }

  // Returns a copy made under the lock, so a test can look at the calls while the I/O thread may
  // still be appending.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  // Goes through calls() and takes no lock of its own: std::mutex is not recursive, so locking
  // here as well would deadlock.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Call& c : calls())
      out.push_back(c.text);
    return out;
  }

private:
  // Runs inside the overridden command, so the id stored is that of the thread on which the proxy
  // called the attendee, not of the thread that called the proxy.
  void record(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(Call{text, std::this_thread::get_id()});
  }
  std::mutex m_mutex;
  std::vector<Call> m_calls;
};

// A reading's answer as text, so that one table covers every result type.
template <class V> std::string shown(const V& v) {
  // Without boolalpha a bool is written as "1" or "0", so flags and numbers can share the fallback
  // "0".
  std::ostringstream os;
  os << v;
  return os.str();
}
// For a role this non-template overload wins over the template. The cast to int then selects the
// template, so the function does not call itself. The enum overloads below work the same way.
inline std::string shown(types::CallRole v) {
  return shown(static_cast<int>(v));
}
inline std::string shown(types::CallOrigin v) {
  return shown(static_cast<int>(v));
}
inline std::string shown(types::MutePolicy v) {
  return shown(static_cast<int>(v));
}
inline std::string shown(ActiveSpeakerState v) {
  return shown(static_cast<int>(v));
}
// to_simple_string writes an unset time as "not-a-date-time", the fallback that the table expects
// for getActiveSpeakerUpdateTime.
inline std::string shown(const boost::posix_time::ptime& v) {
  return boost::posix_time::to_simple_string(v);
}

struct Reading {
  const char* name;
  // Takes the read-only base, so one lambda reads the recording attendee directly and both kinds
  // of proxy, and the answers can be compared as text.
  std::function<std::string(const MeetingAttendeeReadonly&)> read;
  const char* fallback; // the answer with no attendee wrapped
};

// The row's label and the method called come from the same macro argument, so they cannot drift
// apart. It fits methods without arguments; isInRoom and isBundledWith need one and are written
// out.
#define VX_APT_READING(name, fallback)                                                             \
  Reading {                                                                                        \
#name, [](const MeetingAttendeeReadonly& a) { return shown(a.name()); }, fallback              \
  }

const std::vector<Reading>& readings() {
  static const std::vector<Reading> table = {
      VX_APT_READING(hasCustomizedName, "0"),
      VX_APT_READING(isAlive, "0"),
      VX_APT_READING(isLocalAttendee, "0"),
      VX_APT_READING(getId, "0"),
      VX_APT_READING(getAudioKey, "0"),
      VX_APT_READING(getDisplayName, ""),
      VX_APT_READING(getName, ""),
      VX_APT_READING(getPhoneNumber, ""),
      VX_APT_READING(getCalledNumber, ""),
      VX_APT_READING(getMediaFlags, "0"),
      VX_APT_READING(getRole, "0"),
      VX_APT_READING(getExtraRole, "0"),
      VX_APT_READING(getTags, "0"),
      VX_APT_READING(getOrigin, "0"),
      VX_APT_READING(getCreateTime, "0"),
      VX_APT_READING(hasVideoEnabled, "0"),
      VX_APT_READING(isVideoAllowed, "0"),
      VX_APT_READING(isMuted, "0"),
      VX_APT_READING(hasMuteActual, "0"),
      VX_APT_READING(hasMuteStrict, "0"),
      VX_APT_READING(hasMuteSelf, "0"),
      VX_APT_READING(hasMuteModerator, "0"),
      VX_APT_READING(hasMuteQA, "0"),
      VX_APT_READING(hasHold, "0"),
      VX_APT_READING(hasHoldSelf, "0"),
      VX_APT_READING(hasHoldModerator, "0"),
      VX_APT_READING(conferenceRoom, "0"),
      Reading{"isInRoom", [](const MeetingAttendeeReadonly& a) { return shown(a.isInRoom(3)); },
              "0"},
      VX_APT_READING(hasQARequest, "0"),
      VX_APT_READING(hasQATalk, "0"),
      VX_APT_READING(getPrimaryIdentifier, ""),
      VX_APT_READING(getSecondaryIdentifier, ""),
      VX_APT_READING(getSpeakerLevel, "0"),
      VX_APT_READING(isIdle, "0"),
      VX_APT_READING(isPassive, "0"),
      VX_APT_READING(isActive, "0"),
      VX_APT_READING(getActiveSpeakerState, "0"),
      VX_APT_READING(getActiveSpeakerUpdateTime, "not-a-date-time"),
      VX_APT_READING(hasAudio, "0"),
      VX_APT_READING(hasScreenSharing, "0"),
      VX_APT_READING(hasVideo, "0"),
      VX_APT_READING(isScreenSharingPresenter, "0"),
      VX_APT_READING(isVideoPresenter, "0"),
      VX_APT_READING(hasBundling, "0"),
      VX_APT_READING(subscriptionID, "0"),
      VX_APT_READING(isBroadcaster, "0"),
      VX_APT_READING(getBroadcasterType, "0"),
      VX_APT_READING(isModeratorConsole, "0"),
      VX_APT_READING(reactionEmoji, "0"),
      VX_APT_READING(hasReaction, "0"),
      Reading{"bundleSize",
              [](const MeetingAttendeeReadonly& a) {
                // The downcast is unchecked. It holds because the tests hand this table nothing
                // but a RecordingAttendee or a proxy, and both are MeetingAttendeePublic objects.
                // A row like this must not be given a mere MeetingAttendeeReadonly.
                return shown(static_cast<const MeetingAttendeePublic&>(a).bundleSize());
              },
              "0"},
      Reading{"isBundledWith",
              [](const MeetingAttendeeReadonly& a) {
                return shown(static_cast<const MeetingAttendeePublic&>(a).isBundledWith(13));
              },
              "0"},
  };
  return table;
}

#undef VX_APT_READING

// Posted work is queued even when the caller is already on the I/O thread. Dispatched work runs at
// once there and is queued from other threads. Direct runs on the caller's thread whatever the I/O
// thread is doing. GuardedReading returns a value but warns about a dead attendee as a command
// does.
enum class Kind { Posted, Dispatched, Direct, GuardedReading };

struct Command {
  // Matched character by character as part of the warning, so changing a parameter type or alias
  // of a proxy method means changing its row too.
  const char* signature; // between "MeetingAttendeeProxy<T>::" and " [with T = ..."
  std::function<void(MeetingAttendeePublic&)> call;
  Kind kind;
  // Includes the argument as record() wrote it, so a lost or altered argument fails the
  // comparison. The GuardedReading row leaves it empty because the test that reads this field
  // skips that row.
  const char* reaches; // what the wrapped attendee records
  const char* extra;   // further clause of the signature text
};

// Arguments are chosen to show up in the recorded text: muteWithPrompt(true) must arrive as
// "muteWithPrompt 1" and unmuteWithPrompt(false) as "unmuteWithPrompt 0". The same rows serve
// live, dead and missing attendees, so a new command added here is covered by all of those tests.
const std::vector<Command>& commands() {
  using K = Kind;
  static const std::vector<Command> table = {
      {"isInLobby() const", [](MeetingAttendeePublic& a) { (void)a.isInLobby(); },
       K::GuardedReading, "", ""},
      {"drop()", [](MeetingAttendeePublic& a) { a.drop(); }, K::Posted, "drop", ""},
      {"mute()", [](MeetingAttendeePublic& a) { a.mute(); }, K::Posted, "mute", ""},
      {"unmute()", [](MeetingAttendeePublic& a) { a.unmute(); }, K::Posted, "unmute", ""},
      {"muteWithPrompt(bool)", [](MeetingAttendeePublic& a) { a.muteWithPrompt(true); }, K::Posted,
       "muteWithPrompt 1", ""},
      {"unmuteWithPrompt(bool)", [](MeetingAttendeePublic& a) { a.unmuteWithPrompt(false); },
       K::Posted, "unmuteWithPrompt 0", ""},
      {"hold()", [](MeetingAttendeePublic& a) { a.hold(); }, K::Posted, "hold", ""},
      {"unhold()", [](MeetingAttendeePublic& a) { a.unhold(); }, K::Posted, "unhold", ""},
      {"promoteAsPresenter()", [](MeetingAttendeePublic& a) { a.promoteAsPresenter(); }, K::Posted,
       "promoteAsPresenter", ""},
      {"promoteAsDirector()", [](MeetingAttendeePublic& a) { a.promoteAsDirector(); }, K::Posted,
       "promoteAsDirector", ""},
      {"setCustomName(const String&)", [](MeetingAttendeePublic& a) { a.setCustomName("Ann B"); },
       K::Posted, "setCustomName Ann B", "; tvrq::String = std::basic_string<char>"},
      {"setCallingNumber(const String&)",
       [](MeetingAttendeePublic& a) { a.setCallingNumber("+49 30"); }, K::Posted,
       "setCallingNumber +49 30", "; tvrq::String = std::basic_string<char>"},
      {"qaRequest(bool)", [](MeetingAttendeePublic& a) { a.qaRequest(true); }, K::Posted,
       "qaRequest 1", ""},
      {"qaAllowTalk(bool)", [](MeetingAttendeePublic& a) { a.qaAllowTalk(false); }, K::Posted,
       "qaAllowTalk 0", ""},
      {"reactWithEmoji(tvrq::types::ReactionType)",
       [](MeetingAttendeePublic& a) { a.reactWithEmoji(128077); }, K::Posted,
       "reactWithEmoji 128077", ""},
      {"requestRole(tvrq::types::CallRole)",
       [](MeetingAttendeePublic& a) { a.requestRole(types::CallRole::Listener); }, K::Dispatched,
       "requestRole 4", ""},
      {"enterSubconference(tvrq::types::RoomID)",
       [](MeetingAttendeePublic& a) { a.enterSubconference(4); }, K::Dispatched,
       "enterSubconference 4", "; tvrq::types::RoomID = int"},
      {"leaveSubconference()", [](MeetingAttendeePublic& a) { a.leaveSubconference(); },
       K::Dispatched, "leaveSubconference", ""},
      {"lobbyAdmit()", [](MeetingAttendeePublic& a) { a.lobbyAdmit(); }, K::Dispatched,
       "lobbyAdmit", ""},
      {"lobbyReject()", [](MeetingAttendeePublic& a) { a.lobbyReject(); }, K::Dispatched,
       "lobbyReject", ""},
      {"setActiveSpeakerState(tvrq::ActiveSpeakerState)",
       [](MeetingAttendeePublic& a) { a.setActiveSpeakerState(ActiveSpeakerState::Passive); },
       K::Direct, "setActiveSpeakerState 1", ""},
  };
  return table;
}

// Puts the extra clause inside the brackets, after the tag. For setCustomName on an empty Bridge
// proxy the line ends in "setCustomName(const String&) [with T = tvrq::meeting::Bridge;
// tvrq::String = std::basic_string<char>] cannot be handled as attendee 0 is not alive". The two
// spaces after "function" belong to the expected text.
std::string notAliveLine(const Command& c, const char* tag, unsigned id) {
  const std::string result = c.kind == Kind::GuardedReading ? "bool" : "void";
  return "function  " + result + " tvrq::meeting::MeetingAttendeeProxy<T>::" + c.signature +
         " [with T = tvrq::meeting::" + tag + c.extra + "] cannot be handled as attendee " +
         std::to_string(id) + " is not alive";
}

// A session with an I/O thread and no meeting client: all the proxy reads
// of it is its I/O context.
struct SessionOnThread {
  SessionOnThread() {
    session = boost::make_shared<MeetingClientSession>();
    session->setIOService(&io.io());
  }
  // The body runs before the members are destroyed, so commands still queued get to run while the
  // session and the I/O context exist.
  ~SessionOnThread() { io.drain(); }
  template <class T>
  boost::shared_ptr<MeetingAttendeeProxy<T>>
  wrap(const boost::shared_ptr<MeetingAttendeePublic>& a) {
    // A null attendee is allowed and gives the empty proxy. The session is passed along too, yet
    // the tests that reset it later expect the proxy not to keep it alive.
    return boost::make_shared<MeetingAttendeeProxy<T>>(a, session);
  }
  // Must stay declared before session: members are destroyed in reverse order, and the session was
  // given a pointer to this object's I/O context.
  mctest::IoThread io;
  boost::shared_ptr<MeetingClientSession> session;
};

// Holds the I/O thread until released, so that queued work stays queued.
class IoLatch {
public:
  explicit IoLatch(mctest::IoThread& io) {
    // May be a local captured by reference, because the constructor does not return before the
    // handler has set it. From then on the I/O thread sits inside the handler, and anything queued
    // later has to wait for release().
    std::promise<void> entered;
    // The handler keeps its own copy of the shared future, so it does not refer to a member of the
    // latch while it waits.
    auto gate = m_gate.get_future().share();
    boost::asio::post(io.io(), [&entered, gate] {
      entered.set_value();
      gate.wait();
    });
    entered.get_future().wait();
  }
  // Leaving the scope frees the I/O thread. Tests therefore put the latch in an inner block and
  // call drain() after that block, not inside it.
  ~IoLatch() { release(); }
  void release() {
    // A second set_value on the same promise throws std::future_error. The flag lets the
    // destructor follow an explicit release().
    if (!m_released) m_gate.set_value();
    m_released = true;
  }

private:
  std::promise<void> m_gate;
  bool m_released = false;
};

// Declared without a body: using it with a tag that has no specialization below fails at link time
// instead of giving a wrong name.
template <class T> const char* tagName();
template <> const char* tagName<Bridge>() {
  return "Bridge";
}
template <> const char* tagName<Bundle>() {
  return "Bundle";
}

// A capture may have been opened for several levels at once; this keeps the entries of exactly one
// level, in the order they were logged.
std::vector<LogTest::Entry> linesAt(LogTest::ScopedCapture& cap, unsigned level) {
  std::vector<LogTest::Entry> out;
  for (const LogTest::Entry& e : cap->entries())
    if (e.level == level) out.push_back(e);
  return out;
}

template <class T> void checkEmptyProxy() {
  SessionOnThread s;
  // Nothing is wrapped, so there is no attendee to ask for an id, and the expected warnings carry
  // 0.
  auto p = s.wrap<T>(nullptr);
  EXPECT_FALSE(p->isValid());
  for (const Reading& r : readings())
    EXPECT_EQ(r.fallback, r.read(*p)) << r.name;
  for (const Command& c : commands()) {
    // A fresh capture for each command, so the count of one below belongs to this command alone.
    LogTest::ScopedCapture cap(Log::WRN);
    c.call(*p);
    // Drained before counting, so that a line logged late, from the I/O thread, would be counted
    // as well.
    s.io.drain();
    const auto lines = linesAt(cap, Log::WRN);
    // A failed ASSERT returns from this helper before lines[0] is touched. It does not end the
    // calling test, which goes on with the other kind.
    ASSERT_EQ(1u, lines.size()) << c.signature;
    EXPECT_EQ(notAliveLine(c, tagName<T>(), 0), lines[0].text);
    EXPECT_EQ(kSource, lines[0].file);
    // The same source line is expected for all commands and both kinds, so the warning has to come
    // from one place. Moving that place in the source means updating this number here and in
    // checkLeftAttendee.
    EXPECT_EQ(9, lines[0].line);
  }
  // The table's lambda throws the result of isInLobby away, so the value is checked by this
  // separate call.
  LogTest::ScopedCapture quiet(Log::WRN);
  EXPECT_FALSE(p->isInLobby());
}

TEST(MeetingAttendeeProxy, EmptyProxyAnswersDefaultsAndEveryCommandWarnsWithIdZero) {
  checkEmptyProxy<Bridge>();
  checkEmptyProxy<Bundle>();
}

TEST(MeetingAttendeeProxy, ReadingsForwardToTheAttendeeOnTheCallersThread) {
  SessionOnThread s;
  auto a = boost::make_shared<RecordingAttendee>();
  auto bridge = s.wrap<Bridge>(a);
  auto bundle = s.wrap<Bundle>(a);
  EXPECT_TRUE(bridge->isValid());
  for (const Reading& r : readings()) {
    EXPECT_EQ(r.read(*a), r.read(*bridge)) << r.name;
    EXPECT_EQ(r.read(*a), r.read(*bundle)) << r.name;
    EXPECT_NE(r.fallback, r.read(*bridge)) << r.name << ": the double must answer otherwise";
  }
  // Readings ignore the session: they go on after it is gone.
  s.io.drain();
  s.session.reset();
  EXPECT_EQ("Display", bridge->getDisplayName());
  // Has no row in readings(), so it is checked by hand: with a live attendee the guarded reading
  // is forwarded, even though the session is gone.
  EXPECT_TRUE(bridge->isInLobby());
  EXPECT_TRUE(a->calls().empty());
}

// Differs from the empty proxy in that an attendee is wrapped and still answers getId(), so the
// warning names 12. One attendee serves the whole loop, and its call list must stay empty to the
// end, including for the command that runs on the caller's thread.
template <class T> void checkLeftAttendee() {
  SessionOnThread s;
  auto a = boost::make_shared<RecordingAttendee>();
  a->alive = false;
  a->id = 12;
  auto p = s.wrap<T>(a);
  for (const Command& c : commands()) {
    LogTest::ScopedCapture cap(Log::WRN);
    c.call(*p);
    s.io.drain();
    const auto lines = linesAt(cap, Log::WRN);
    ASSERT_EQ(1u, lines.size()) << c.signature;
    EXPECT_EQ(notAliveLine(c, tagName<T>(), 12), lines[0].text);
    EXPECT_EQ(9, lines[0].line);
  }
  LogTest::ScopedCapture quiet(Log::WRN);
  EXPECT_FALSE(p->isInLobby());
  EXPECT_EQ(1u, linesAt(quiet, Log::WRN).size());
  EXPECT_TRUE(a->calls().empty()) << "nothing reaches an attendee that left";
}

TEST(MeetingAttendeeProxy, CommandsOfAnAttendeeThatLeftOnlyWarn) {
  checkLeftAttendee<Bridge>();
  checkLeftAttendee<Bundle>();
}

TEST(MeetingAttendeeProxy, TheLeftAttendeeLineNamesTheOperationTheKindAndTheId) {
  SessionOnThread s;
  auto a = boost::make_shared<RecordingAttendee>();
  a->alive = false;
  auto p = s.wrap<Bundle>(a);
  LogTest::ScopedCapture cap(Log::WRN);
  p->mute();
  // Read without draining first: the warning must already be there when mute() returns, so the
  // liveness check happens on the caller's thread.
  const auto lines = linesAt(cap, Log::WRN);
  ASSERT_EQ(1u, lines.size());
  // Spelled out by hand rather than built by notAliveLine, so that a mistake in that helper cannot
  // hide here.
  EXPECT_EQ(std::string("function  ") +
                "void tvrq::meeting::MeetingAttendeeProxy<T>::mute() [with T = "
                "tvrq::meeting::Bundle]" +
                " cannot be handled as attendee " + "12" + " is not alive",
            lines[0].text);
}

// Every command from the test thread: what reaches the attendee, and on
// which thread; queued kinds stay queued while the I/O thread is held.
TEST(MeetingAttendeeProxy, EachCommandReachesTheAttendeeOnItsThread) {
  SessionOnThread s;
  std::thread::id ioThread;
  // run() has to finish before ioThread is read, since the lambda writes to it by reference.
  s.io.run([&] { ioThread = std::this_thread::get_id(); });
  for (const Command& c : commands()) {
    if (c.kind == Kind::GuardedReading) continue;
    // A new attendee for each command, so the expected count is always one and calls()[0] is this
    // command's.
    auto a = boost::make_shared<RecordingAttendee>();
    auto p = s.wrap<Bridge>(a);
    {
      IoLatch latch(s.io);
      c.call(*p);
      if (c.kind == Kind::Direct) {
        // The I/O thread is still held at this point, so a direct command that took the queue
        // would show no call yet.
        ASSERT_EQ(1u, a->calls().size()) << c.signature;
        EXPECT_EQ(std::this_thread::get_id(), a->calls()[0].thread);
      } else {
        EXPECT_TRUE(a->calls().empty()) << c.signature << " ran before the I/O thread was free";
      }
    }
    s.io.drain();
    const auto calls = a->calls();
    ASSERT_EQ(1u, calls.size()) << c.signature;
    EXPECT_EQ(c.reaches, calls[0].text);
    EXPECT_EQ(c.kind == Kind::Direct ? std::this_thread::get_id() : ioThread, calls[0].thread)
        << c.signature;
  }
}

// On the I/O thread a dispatched command runs at once, a posted one later:
// mute then requestRole reach the attendee in the opposite order.
TEST(MeetingAttendeeProxy, OnTheIoThreadDispatchedRunsAtOncePostedLater) {
  SessionOnThread s;
  auto a = boost::make_shared<RecordingAttendee>();
  auto p = s.wrap<Bridge>(a);
  std::vector<std::string> seenInside;
  // mute() is only queued, because the I/O thread is busy with this lambda. requestRole runs
  // inside the call and records "requestRole 2" first. The copy taken here therefore holds one
  // text, and "mute" joins it once the lambda has returned.
  s.io.run([&] {
    p->mute();
    p->requestRole(types::CallRole::Speaker);
    seenInside = a->texts();
  });
  s.io.drain();
  EXPECT_EQ((std::vector<std::string>{"requestRole 2"}), seenInside);
  EXPECT_EQ((std::vector<std::string>{"requestRole 2", "mute"}), a->texts());
}

TEST(MeetingAttendeeProxy, StringsAreCopiedAtTheCall) {
  SessionOnThread s;
  auto a = boost::make_shared<RecordingAttendee>();
  auto p = s.wrap<Bundle>(a);
  {
    // Holding the I/O thread guarantees that the strings change before either command runs;
    // without it the commands might win the race and the test would prove nothing.
    IoLatch latch(s.io);
    std::string name = "Before";
    auto number = std::make_unique<std::string>("+1 555");
    p->setCustomName(name);
    p->setCallingNumber(*number);
    // The new text replaces the old one and the other string is freed outright, so a command that
    // had kept a reference would deliver changed text or read freed memory.
    name = "After, and longer than any small-string buffer holds";
    number.reset();
  }
  s.io.drain();
  EXPECT_EQ((std::vector<std::string>{"setCustomName Before", "setCallingNumber +1 555"}),
            a->texts());
}

// After the session is gone: queued kinds are dropped without a line; the
// direct command still reaches the attendee. The reaction is an RT command
// and travels like the others.
TEST(MeetingAttendeeProxy, CommandsAfterTheSessionIsGone) {
  SessionOnThread s;
  auto a = boost::make_shared<RecordingAttendee>();
  auto p = s.wrap<Bridge>(a);
  s.io.drain();
  s.session.reset();
  // The levels are bit flags. All three are captured, to show that dropping a command leaves no
  // line at any of them.
  LogTest::ScopedCapture cap(Log::WRN | Log::INF | Log::DBG);
  for (const Command& c : commands())
    c.call(*p);
  s.io.drain();
  EXPECT_EQ((std::vector<std::string>{"setActiveSpeakerState 1"}), a->texts());
  EXPECT_TRUE(cap->entries().empty());
}

TEST(MeetingAttendeeProxy, CommandsOfASessionWithoutIoContextAreDropped) {
  // setIOService is not called, so there is no context to queue on. No I/O thread exists in this
  // test either, hence no drain before the results are read.
  auto session = boost::make_shared<MeetingClientSession>();
  auto a = boost::make_shared<RecordingAttendee>();
  auto p = boost::make_shared<MeetingAttendeeProxy<Bundle>>(a, session);
  LogTest::ScopedCapture cap(Log::WRN);
  for (const Command& c : commands())
    c.call(*p);
  EXPECT_EQ((std::vector<std::string>{"setActiveSpeakerState 1"}), a->texts());
  EXPECT_TRUE(cap->entries().empty());
}

// A queued command keeps the object alive after the caller let go; it is
// destroyed on the I/O thread once the command ran.
TEST(MeetingAttendeeProxy, AQueuedCommandKeepsTheObjectAlive) {
  SessionOnThread s;
  auto a = boost::make_shared<RecordingAttendee>();
  boost::weak_ptr<MeetingAttendeeProxy<Bridge>> weak;
  {
    IoLatch latch(s.io);
    auto p = s.wrap<Bridge>(a);
    weak = p;
    p->hold();
    p.reset();
    // The caller's last reference is gone, so only the queued command can be holding the object.
    // The latch keeps that command from running before this check.
    EXPECT_FALSE(weak.expired());
  }
  s.io.drain();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ((std::vector<std::string>{"hold"}), a->texts());
}

// ---- the pools, over a session's registry ----

struct PoolWorld {
  // w must be declared before proxy, because proxy is built from w.session. The pools are static
  // and outlive a test, and the tests reuse ids such as 7, so both are emptied before the world is
  // set up.
  PoolWorld() : proxy(w.session, nullptr) {
    MeetingAttendeeProxy<Bridge>::reset_pool();
    MeetingAttendeeProxy<Bundle>::reset_pool();
    w.configure();
  }
  // Runs before w is destroyed, so pooled objects do not outlast the world they came from or
  // answer in a later test.
  ~PoolWorld() {
    MeetingAttendeeProxy<Bridge>::reset_pool();
    MeetingAttendeeProxy<Bundle>::reset_pool();
  }
  boost::shared_ptr<MeetingAttendeePublic> bridge(types::SessionId id) {
    return MeetingAttendeeProxy<Bridge>::create(&proxy, id);
  }
  boost::shared_ptr<MeetingAttendeePublic> bundle(types::SessionId id) {
    return MeetingAttendeeProxy<Bundle>::create(&proxy, id);
  }
  void leave(types::SessionId id) {
    // The attendee is removed on the I/O thread, and the tests rely on run() having finished: they
    // check isAlive() right after leave() returns.
    w.io.run([&] { w.client()->getAttendeesController()->onAttendeeLeft(id, false); });
  }
  mctest::SessionWorld w;
  // The public session proxy over the world's session (no client module).
  meeting::MeetingSessionProxy proxy;
};

using Make = boost::shared_ptr<MeetingAttendeePublic> (PoolWorld::*)(types::SessionId);
struct PoolKind {
  // Used in failure messages and also as the bracketed word of the expected pool log lines, so it
  // must match what the pool writes.
  const char* name;
  Make make;
};
// Member pointers let one test body run for both pools through (pw.*k.make)(id).
const PoolKind kPoolKinds[] = {{"bridge", &PoolWorld::bridge}, {"bundle", &PoolWorld::bundle}};

TEST(MeetingAttendeeProxyPool, TheSameObjectWhileTheAttendeeIsAlive) {
  for (const PoolKind& k : kPoolKinds) {
    PoolWorld pw;
    pw.w.join(7);
    LogTest::ScopedCapture cap(Log::DBG);
    auto first = (pw.*k.make)(7);
    ASSERT_TRUE(first) << k.name;
    EXPECT_EQ(7u, first->getId());
    EXPECT_TRUE(first->isAlive());
    EXPECT_EQ(first, (pw.*k.make)(7)) << k.name;
    const auto lines = linesAt(cap, Log::DBG);
    // Two requests but one line: the first adds the object, and the second finds it in the pool
    // and logs nothing.
    ASSERT_EQ(1u, lines.size()) << k.name;
    EXPECT_EQ(std::string("[tvrq][attendee][cache][") + k.name + "] added sessionId = 7 alive=1",
              lines[0].text);
    EXPECT_EQ(kSource, lines[0].file);
    EXPECT_EQ(94, lines[0].line);
  }
}

TEST(MeetingAttendeeProxyPool, TheEmptyIdGivesTheLocalAttendeeStoredUnderItsId) {
  for (const PoolKind& k : kPoolKinds) {
    PoolWorld pw;
    pw.w.join(pw.w.ownId);
    // 0 stands for the local attendee. The object is stored under the real id, so asking for 0,
    // for ownId and for 0 again must give the same one.
    auto local = (pw.*k.make)(0);
    ASSERT_TRUE(local) << k.name;
    EXPECT_EQ(pw.w.ownId, local->getId());
    EXPECT_TRUE(local->isLocalAttendee());
    EXPECT_EQ(local, (pw.*k.make)(pw.w.ownId)) << k.name;
    EXPECT_EQ(local, (pw.*k.make)(0)) << k.name;
  }
}

TEST(MeetingAttendeeProxyPool, AResetGivesANewObjectAndLogsTheCleaning) {
  for (const PoolKind& k : kPoolKinds) {
    PoolWorld pw;
    pw.w.join(7);
    auto before = (pw.*k.make)(7);
    // Opened after the first object was made, so its "added" line is not counted and "cleaned" is
    // the one line expected.
    LogTest::ScopedCapture cap(Log::DBG);
    if (std::string(k.name) == "bridge")
      MeetingAttendeeProxy<Bridge>::reset_pool();
    else
      MeetingAttendeeProxy<Bundle>::reset_pool();
    const auto lines = linesAt(cap, Log::DBG);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(std::string("[tvrq][attendee][cache][") + k.name + "] cleaned", lines[0].text);
    EXPECT_EQ(134, lines[0].line);
    auto after = (pw.*k.make)(7);
    ASSERT_TRUE(after);
    EXPECT_NE(before, after) << k.name;
    EXPECT_TRUE(before->isAlive()) << "the application's old object still reads";
  }
}

TEST(MeetingAttendeeProxyPool, ALeftAttendeeKeepsItsObjectUntilItJoinsAgain) {
  for (const PoolKind& k : kPoolKinds) {
    PoolWorld pw;
    pw.w.join(7);
    auto old = (pw.*k.make)(7);
    ASSERT_TRUE(old);
    const std::string name = old->getDisplayName();
    pw.leave(7);
    EXPECT_FALSE(old->isAlive());
    {
      LogTest::ScopedCapture cap(Log::WRN);
      // The pooled object is no longer alive, so the registry is asked again. It has no 7, which
      // gives the warning, and the old object is returned rather than null.
      EXPECT_EQ(old, (pw.*k.make)(7)) << k.name;
      const auto lines = linesAt(cap, Log::WRN);
      ASSERT_EQ(1u, lines.size()) << k.name;
      EXPECT_EQ("[tvrq][attendee][cache] No attendee found for sessionId=7", lines[0].text);
      EXPECT_EQ(100, lines[0].line);
    }
    EXPECT_EQ(name, old->getDisplayName()) << "the last values stay readable";
    pw.w.join(7);
    // Now the registry knows a live 7 again, so a new object is made in place of the dead one. The
    // old object is not revived.
    auto fresh = (pw.*k.make)(7);
    ASSERT_TRUE(fresh);
    EXPECT_NE(old, fresh) << k.name;
    EXPECT_TRUE(fresh->isAlive());
    EXPECT_EQ(fresh, (pw.*k.make)(7)) << "the new object replaced the pool's entry";
    EXPECT_FALSE(old->isAlive()) << "the old object keeps its old attendee";
  }
}

TEST(MeetingAttendeeProxyPool, TheTwoKindsNeverShareEntries) {
  PoolWorld pw;
  pw.w.join(7);
  auto b = pw.bridge(7);
  auto u = pw.bundle(7);
  ASSERT_TRUE(b && u);
  EXPECT_NE(b, u);
  EXPECT_EQ(7u, b->getId());
  EXPECT_EQ(7u, u->getId());
  MeetingAttendeeProxy<Bridge>::reset_pool();
  EXPECT_EQ(u, pw.bundle(7)) << "resetting one pool leaves the other";
}

TEST(MeetingAttendeeProxyPool, TwoSessionsOfOneBundle) {
  PoolWorld pw;
  // The two joins differ in the id alone, which puts 7 and 8 in one bundle. Each bundle object
  // then counts 2, while the bridge object for 7 counts 1.
  pw.w.join(7, 1, 55);
  pw.w.join(8, 1, 55);
  auto u7 = pw.bundle(7);
  auto u8 = pw.bundle(8);
  auto b7 = pw.bridge(7);
  ASSERT_TRUE(u7 && u8 && b7);
  EXPECT_NE(u7, u8) << "the bundle pool is keyed by the requested id";
  EXPECT_EQ(2u, u7->bundleSize());
  EXPECT_EQ(2u, u8->bundleSize());
  EXPECT_TRUE(u7->isBundledWith(8));
  EXPECT_EQ(1u, b7->bundleSize()) << "a bridge object speaks for its one session";
}

TEST(MeetingAttendeeProxyPool, ThreadsCreatingAtOnceEachGetAValidObject) {
  PoolWorld pw;
  const types::SessionId ids[] = {7, 8, 9, 10};
  for (types::SessionId id : ids)
    pw.w.join(id);
  const int threads = 4;
  // Sized before the threads start. Each thread appends to its own inner vector, so the outer one
  // never moves and no lock is needed.
  std::vector<std::vector<boost::shared_ptr<MeetingAttendeePublic>>> got(threads);
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      ++ready;
      // Spins until all four threads have started, so that their loops overlap as much as
      // possible.
      while (ready.load() < threads) {
      }
      for (int round = 0; round < 50; ++round) {
        // Resets happen in rounds 0, 10, 20, 30 and 40. Threads 0 and 2 use the bridge pool and 1
        // and 3 the bundle pool, so each pool is emptied by one of its own users while another is
        // asking it.
        if (round % 10 == 0) {
          if (t == 0) MeetingAttendeeProxy<Bridge>::reset_pool();
          if (t == 1) MeetingAttendeeProxy<Bundle>::reset_pool();
        }
        for (types::SessionId id : ids) {
          got[t].push_back(t % 2 ? pw.bundle(id) : pw.bridge(id));
        }
      }
    });
  for (std::thread& t : pool)
    t.join();
  for (int t = 0; t < threads; ++t)
    for (size_t i = 0; i < got[t].size(); ++i) {
      // Only validity is checked, not identity: a reset between two requests may rightly give two
      // objects for one id. The assertions run after the join, on the test's own thread.
      ASSERT_TRUE(got[t][i]);
      EXPECT_TRUE(got[t][i]->isAlive());
      // Each round appends the four ids in array order, so the position modulo 4 gives the id:
      // entry 6 is ids[2], which is 9.
      EXPECT_EQ(ids[i % 4], got[t][i]->getId());
    }
  // Once the race is over the pool answers one object per id again.
  for (types::SessionId id : ids) {
    EXPECT_EQ(pw.bridge(id), pw.bridge(id));
    EXPECT_EQ(pw.bundle(id), pw.bundle(id));
  }
}

TEST(MeetingAttendeeProxyPool, AfterTheSessionIsGoneOnlyPooledObjectsAnswer) {
  PoolWorld pw;
  pw.w.join(7);
  pw.w.join(8);
  auto kept = pw.bridge(7);
  auto keptBundle = pw.bundle(7);
  const std::string name = kept->getDisplayName();
  pw.w.cleanUp();
  pw.w.io.drain();
  // The client is cleaned up and the queue drained before the last step, so no queued work needs
  // the session when this reference is dropped.
  pw.w.session.reset();
  LogTest::ScopedCapture cap(Log::WRN);
  // No warning is expected here, unlike for an attendee that left a running session: there is no
  // registry left to search, so the pool answers from what it holds.
  EXPECT_EQ(kept, pw.bridge(7));
  EXPECT_EQ(keptBundle, pw.bundle(7));
  EXPECT_FALSE(pw.bridge(8)) << "nothing pooled for 8, and no registry to ask";
  EXPECT_FALSE(pw.bundle(0));
  EXPECT_TRUE(cap->entries().empty());
  EXPECT_EQ(name, kept->getDisplayName());
  kept->mute(); // not alive now: the warning only
}

TEST(MeetingAttendeeProxyPool, UnknownIdsAndTheEmptyIdWithoutAClientId) {
  PoolWorld pw;
  LogTest::ScopedCapture cap(Log::WRN);
  EXPECT_FALSE(pw.bridge(99));
  auto lines = linesAt(cap, Log::WRN);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("[tvrq][attendee][cache] No attendee found for sessionId=99", lines[0].text);
  // Cleared so that the warning about 99 does not count against the silent case that follows.
  cap->clear();
  // With the client's own id set to 0, the empty id leads to no local attendee. The answer is null
  // without a warning, because no id was looked up and missed.
  pw.w.io.run([&] { pw.w.client()->setClientId(0); });
  EXPECT_FALSE(pw.bundle(0));
  EXPECT_TRUE(linesAt(cap, Log::WRN).empty());
}

// Through real session records: a command from the test thread reaches
// the client's RT sender on the I/O thread.
TEST(MeetingAttendeeProxyPool, CommandsOfPooledObjectsReachTheClient) {
  PoolWorld pw;
  pw.w.join(7);
  // Messages may already have been sent during setup, so the two commands are found by their
  // offset from this count.
  const size_t before = pw.w.sent().size();
  pw.bridge(7)->mute();
  // From the test thread a dispatched command is queued like a posted one, so it arrives after
  // mute and the order of the two messages is fixed.
  pw.bundle(7)->lobbyAdmit();
  pw.w.io.drain();
  const auto sent = pw.w.sent();
  ASSERT_EQ(before + 2, sent.size());
  // rfind with position 0 can match nowhere but at the start, so a result of 0 means the message
  // begins with "MUTE".
  EXPECT_EQ(0u, sent[before].rfind("MUTE", 0)) << sent[before];
  EXPECT_NE(std::string::npos, sent[before].find(" 7")) << sent[before];
  EXPECT_NE(std::string::npos, sent[before + 1].find(" 7")) << sent[before + 1];
}

} // namespace attendeeproxytest
