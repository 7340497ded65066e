// Remote control end to end into an X session: the presenter's application
// delegate injects the director's input with X11FakeInput on a private
// Xvfb, and a second X client sees what the server got. Forged control
// messages produce no X event at all.

// The meeting client's headers before X11's (its macros clash with them).
#include "Support/SharingWorld.h"

#include "Support/DirectorInjector.h"
#include "support/ScopedEnv.h"
#include "support/XI2Listener.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using sstest::Bytes;
using sstest::encode;
using sstest::Participant;
using sstest::SessionId;
using sstest::SharingWorld;
using xi2test::Seen;

// P presents, D becomes its director in SetUp, and O takes part without ever being offered
// control.
constexpr SessionId P = 11, D = 22, O = 33;

using Injector = meetingtest::DirectorInjector;

class SharingRemoteControlXvfb : public ::testing::Test {
protected:
  // The order matters: the display variable must be set before input.start() connects, and the
  // listener is attached before any input is injected. A skip or a failed start() returns early
  // and leaves world null.
  void SetUp() override {
    const std::string missing = testsupport::Xvfb::missingTools(false);
    if (!missing.empty()) GTEST_SKIP() << "no X server: " << missing;
    server.start();
    target.reset(new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", server.display().c_str()));
    listener.reset(new xi2test::Listener(server.display()));
    ASSERT_TRUE(input.start());
    xtestPointer = listener->deviceId("Virtual core XTEST pointer");
    world.reset(new SharingWorld({{P}, {D}, {O}}));
    injector.reset(new Injector(world->at(P).record, input));
    Participant& p = world->at(P);
    // The delegate is replaced before the promotion, so the director's later input goes to the
    // injector.
    p.onIo([&] { p.client->setScreenSharingNotificationsDelegate(injector.get()); });
    world->present(P);
    p.onIo([&] { p.ss()->directorPromote(D); });
    world->settle();
    Participant& d = world->at(D);
    // D answers only after settle() has let the offer reach it; status 2 is the answer after which
    // P names D as its director.
    d.onIo([&] { d.ss()->directorPromoteStatus(P, 2); });
    world->settle();
    ASSERT_EQ(D, p.ss()->getDirectorId());
  }
  // world is null when SetUp stopped early. Otherwise the client gets its own delegate back first,
  // as it holds only a raw pointer to injector; input stops last, once no participant can send it
  // work.
  void TearDown() override {
    if (world) {
      Participant& p = world->at(P);
      p.onIo([&] { p.client->setScreenSharingNotificationsDelegate(&p.delegate); });
    }
    world.reset();
    input.stop();
  }
  // The director moves the pointer; the server's motion events.
  std::vector<Seen> moveTo(int x, int y) {
    Participant& d = world->at(D);
    d.onIo([&] { d.ss()->directorMouseData(P, 0, 0, 0, x, y, 0); });
    world->settle();
    return listener->drain(1);
  }

  // Members are destroyed in reverse order, so injector goes before the input it refers to, and
  // server outlives its clients.
  testsupport::Xvfb server;
  std::unique_ptr<testsupport::ScopedEnv> target;
  std::unique_ptr<xi2test::Listener> listener;
  X11FakeInput input;
  int xtestPointer = -1;
  std::unique_ptr<SharingWorld> world;
  std::unique_ptr<Injector> injector;
};

TEST_F(SharingRemoteControlXvfb, TheDirectorsPointerAndKeysReachTheXSession) {
  const std::vector<Seen> motion = moveTo(120, 80);
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(XI_Motion, motion.back().type);
  EXPECT_EQ(120, motion.back().x);
  EXPECT_EQ(80, motion.back().y);
  // The source shows that the motion came through XTest and not from another device.
  EXPECT_EQ(xtestPointer, motion.back().source);

  Participant& d = world->at(D);
  d.onIo([&] {
    d.ss()->directorMouseData(P, 1, 1, 1, 120, 80, 0);
    d.ss()->directorMouseData(P, 2, 1, 1, 120, 80, 0);
    // This single call is expected to give both a key press and a key release.
    d.ss()->directorKeyboardData(P, "q", 0, true, false, 0);
  });
  world->settle();
  std::vector<int> types;
  // Other event types are dropped, so a stray motion cannot upset the comparison of the order.
  for (const Seen& s : listener->drain(4))
    if (s.type == XI_ButtonPress || s.type == XI_ButtonRelease || s.type == XI_KeyPress ||
        s.type == XI_KeyRelease)
      types.push_back(s.type);
  EXPECT_EQ((std::vector<int>{XI_ButtonPress, XI_ButtonRelease, XI_KeyPress, XI_KeyRelease}),
            types);
}

// A forged message for the presenter: who the engine says sent it, and how.
struct Forgery {
  const char* name;
  SessionId sender;
  // When true, the message goes through receiveProperty(), which takes no sender, so the row's
  // sender is unused.
  bool asProperty;
  Bytes message;
};

Bytes mouseAt(int x, int y) {
  tvrq::KVXDirectorMouseEventPkt m;
  m.setX(x);
  m.setY(y);
  return encode(m);
}
Bytes yesFrom(SessionId who) {
  tvrq::KVXDirectorPromoteStatusPkt s;
  s.setRcptID(P);
  s.setStatus(tvrq::KVXDirectorPromoteStatusPkt::yes);
  s.setDirectorID(who);
  return encode(s);
}
// 17 characters are one over the limit of 16 bytes. The row sends them as D, the real director, so
// the length alone is what must stop them.
Bytes longKeys() {
  tvrq::KVXDirectorKeyboardEventPkt k;
  k.setCharacters(std::string(17, 'k'));
  k.setKeyDown(true);
  return encode(k);
}

TEST_F(SharingRemoteControlXvfb, ForgedInputGivesNoXEvent) {
  moveTo(10, 10);
  // Order counts: the fifth row tests that the fourth gained O nothing. The forged positions, 300
  // to 303, never equal a marker.
  const std::vector<Forgery> rows = {
      {"mouse from a non-director", O, false, mouseAt(300, 300)},
      {"mouse from sender 0", 0, false, mouseAt(301, 301)},
      {"mouse as a property", D, true, mouseAt(302, 302)},
      {"unoffered yes", O, false, yesFrom(O)},
      {"mouse after the unoffered yes", O, false, mouseAt(303, 303)},
      {"key characters over 16 bytes", D, false, longKeys()},
  };
  Participant& p = world->at(P);
  // Raised before each use, it runs from 21 to 26, so every genuine move changes the position and
  // yields a motion event.
  int marker = 20;
  for (const Forgery& row : rows) {
    SCOPED_TRACE(row.name);
    world->hub.post([&] {
      if (row.asProperty)
        p.receiveProperty(row.message);
      else
        p.receive(row.message, row.sender);
    });
    // The forged message is handled before the genuine move, so any event it caused would turn up
    // in the same drain, for example with x 300 where 21 is expected.
    world->settle();
    EXPECT_EQ(D, p.ss()->getDirectorId());
    // The director's own move comes next; it must be all the server saw.
    ++marker;
    const std::vector<Seen> seen = moveTo(marker, marker);
    ASSERT_FALSE(seen.empty());
    for (const Seen& s : seen) {
      EXPECT_NE(XI_ButtonPress, s.type);
      EXPECT_NE(XI_KeyPress, s.type);
      EXPECT_EQ(marker, s.x);
      EXPECT_EQ(marker, s.y);
    }
  }
}

} // namespace
