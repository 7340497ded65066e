#pragma once

// A meeting client with its real registry and attendee control over the
// recording call line, on a real I/O thread, with recording attendee and
// bundled-attendee delegates, and records built as the join handler builds
// them.

#include "AttendeesController.h"
#include "AttendeesManager.h"
#include "BundledAttendee.h"
#include "MeetingAttendee.h"
#include "RecordingDelegates.h"
#include "Support/RTClientFixture.h"

#include <string>
#include <vector>

namespace mctest {

struct Person {
  tvrq::types::SessionId id;
  tvrq::types::CallOrigin origin = tvrq::types::CallOrigin::Private;
  tvrq::types::AudioKey key = 0;
  uint32_t flags = 1;
  bool muted = false;
  tvrq::types::MutePolicy self = tvrq::types::MutePolicy::Off;
  std::string name = std::string();
  std::string number = std::string();
  int room = -1;
};

class AttendeeWorld {
public:
  explicit AttendeeWorld(tvrq::types::SessionId own = 100) : m_own(own) {
    io.run([&] {
      client.client->setClientId(own);
      client.client->setAttendeeNotificationsDelegate(&attendees);
      client.client->setBundledAttendeeNotificationsDelegate(&bundles);
    });
  }
  ~AttendeeWorld() {
    io.run([&] {
      client.client->setAttendeeNotificationsDelegate(nullptr);
      client.client->setBundledAttendeeNotificationsDelegate(nullptr);
    });
  }

  boost::shared_ptr<tvrq::AttendeesManager> registry() const {
    return client.client->getAttendeesManager();
  }
  boost::shared_ptr<tvrq::AttendeesController> control() const {
    return client.client->getAttendeesController();
  }

  tvrq::MeetingAttendee record(const Person& p) const {
    tvrq::MeetingAttendee r(p.id, p.name.empty() ? "'p" + std::to_string(p.id) + "'" : p.name,
                            tvrq::types::CallRole::Speaker, p.key, p.origin, p.flags, p.number,
                            "called" + std::to_string(p.id), 0, p.muted, p.self,
                            tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off, 0);
    r.setMeetingClient(client.client);
    r.setLocalAttendee(p.id == m_own);
    if (p.room != -1) r.setConferenceRoom(p.room);
    return r;
  }
  // The join notification, on the I/O thread.
  void join(const Person& p) {
    io.run([&] {
      tvrq::MeetingAttendee r = record(p);
      control()->onAttendeeJoined(r);
    });
  }
  template <class F> void onIo(F f) { io.run(f); }
  void drain() { io.drain(); }

  // What the line sent during f, each line without its command id.
  template <class F> std::vector<std::string> sentBy(F f) {
    const size_t before = client.sent().size();
    io.run(f);
    std::vector<std::string> out;
    const auto all = client.sent();
    for (size_t i = before; i < all.size(); ++i)
      out.push_back(withoutId(all[i]));
    return out;
  }
  static std::string withoutId(const std::string& l) {
    const size_t sp1 = l.find(' ');
    const size_t sp2 = l.find(' ', sp1 + 1);
    return l.substr(0, sp1) + (sp2 == std::string::npos ? "" : l.substr(sp2));
  }

  tvrq::types::SessionId m_own;
  IoThread io;
  RTClient client{io};
  meetingtest::RecordingAttendeeDelegate attendees;
  meetingtest::RecordingBundledAttendeeDelegate bundles;
};

} // namespace mctest
