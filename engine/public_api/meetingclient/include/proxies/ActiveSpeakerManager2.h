#pragma once

// The active-speaker seats: the attendees the local user may see, in
// priority order (the local user, moderators, co-hosts, panelists, then
// everyone by name); the first places of that order are the seats. Each
// update ages the attendees' speaking states (active, passive after a short
// silence, idle after a long one, idle at once when muted), moves a speaker
// sitting outside the seats into the seat that is free or silent longest,
// and tells the application which states changed and which seats changed
// hands. A presence update fills a separate list of at most five speakers.
//
// No thread and no timer of its own: the application calls it from one
// thread (its UI thread), and the notifications arrive inside update().

#include "proxies/MeetingTypes.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <vector>

namespace tvrq {

class IActiveSpeakerNotificationsDelegate;
class MeetingAttendeePublic;

namespace meeting {

class MeetingAttendeeData;
class MeetingAttendeeFeature;

class ActiveSpeakerManager {
public:
  virtual ~ActiveSpeakerManager() = default;
  // Seconds of silence before a speaker turns idle, and passive.
  virtual uint64_t getIdleTime() const = 0;
  virtual uint64_t getPassiveTime() const = 0;
  // The number of seats now: `full` while the collection holds at most
  // `full` attendees, else `crowded`.
  virtual uint64_t speakersLimit() const = 0;
  virtual void setSpeakersLimit(unsigned long crowded, unsigned long full) = 0;
  // Not owned; null stops the notifications.
  virtual void setNotificationsDelegate(IActiveSpeakerNotificationsDelegate* delegate) = 0;
  virtual void onAttendeeJoined(types::SessionId id) = 0;
  virtual void onAttendeeLeft(types::SessionId id) = 0;
  virtual void onAttendeeMediaChanged(types::SessionId id, unsigned int mediaFlags) = 0;
  virtual void onAttendeeRoleChanged(types::SessionId id, types::CallRole role) = 0;
  // True when a state or a seat changed.
  virtual bool update(bool presence) = 0;
  // Empties both lists; limits, times and delegates stay.
  virtual void restart() = 0;
  // Ages the listed attendees of the collection and hands a snapshot of
  // each to `fn`; unknown ids are skipped. Nothing is seated or reported.
  virtual void update(const std::vector<types::SessionId>& ids,
                      boost::function<void(MeetingAttendeeData&)> fn) = 0;
  virtual bool isAttendeeVisible(types::SessionId id) const = 0;
  // Snapshots of the entries visible now, in order.
  virtual std::vector<MeetingAttendeeData> getOrderedCollection() const = 0;
  virtual std::vector<MeetingAttendeeData> getPresenceActiveSpeakers() const = 0;
};

} // namespace meeting

class ActiveSpeakerManagerImpl : public meeting::ActiveSpeakerManager {
public:
  // What the seats learn of the meeting.
  class Delegate {
  public:
    virtual types::SessionId getClientId() = 0;
    virtual types::CallRole getClientRole() = 0;
    // Whether the conference lets everyone see all attendees.
    virtual bool showAttendees() = 0;
    virtual bool setSpeakerState(types::SessionId id, long state) = 0;
    // The attendee object of a session, empty when there is none; the kept
    // object of one that left may come back, not alive.
    virtual boost::shared_ptr<MeetingAttendeePublic> getLiveAttendee(types::SessionId id) = 0;
    // The session that shows the person of this one: the main session of
    // its bundle, else itself; 0 when there is none.
    virtual types::SessionId getPersonId(types::SessionId id) = 0;
    virtual ~Delegate() = default;
  };
  // The local wall clock, microsecond resolution; tests inject their own.
  using Clock = boost::function<boost::posix_time::ptime()>;

  explicit ActiveSpeakerManagerImpl(boost::shared_ptr<Delegate> delegate, Clock clock = Clock());
  ~ActiveSpeakerManagerImpl() override;

  uint64_t getIdleTime() const override { return idleTime; }
  uint64_t getPassiveTime() const override { return passiveTime; }
  uint64_t speakersLimit() const override;
  void setSpeakersLimit(unsigned long crowded, unsigned long full) override;
  void setNotificationsDelegate(IActiveSpeakerNotificationsDelegate* delegate) override;
  void onAttendeeJoined(types::SessionId id) override;
  void onAttendeeLeft(types::SessionId id) override;
  void onAttendeeMediaChanged(types::SessionId id, unsigned int mediaFlags) override;
  void onAttendeeRoleChanged(types::SessionId id, types::CallRole role) override;
  bool update(bool presence) override;
  void restart() override;
  void update(const std::vector<types::SessionId>& ids,
              boost::function<void(meeting::MeetingAttendeeData&)> fn) override;
  bool isAttendeeVisible(types::SessionId id) const override;
  std::vector<meeting::MeetingAttendeeData> getOrderedCollection() const override;
  std::vector<meeting::MeetingAttendeeData> getPresenceActiveSpeakers() const override;

  // Entry i of the collection, or empty past its end.
  boost::shared_ptr<MeetingAttendeePublic> getAttendeeByIndex(unsigned long i) const;
  // The first entry whose id is `id`, or empty.
  boost::shared_ptr<MeetingAttendeePublic> getAttendeeById(types::SessionId id) const;

private:
  using Attendees = std::vector<boost::shared_ptr<MeetingAttendeePublic>>;

  bool isVisible(const MeetingAttendeePublic* a) const;
  void sortAttendeesWithPrioritities();
  void sortActiveSpeakers(std::map<int, types::SessionId>& order);
  void sortActiveSpeakersPresence(Attendees& candidates, std::map<int, types::SessionId>& order);
  void updateAttendeeVisibility(types::SessionId id);
  boost::posix_time::ptime now() const;

  uint64_t idleTime = 30;
  uint64_t passiveTime = 1;
  uint64_t crowdedLimit = 6;
  uint64_t fullLimit = 10;
  Attendees orderedCollection;
  Attendees presenceSpeakers;
  boost::shared_ptr<Delegate> delegate;
  IActiveSpeakerNotificationsDelegate* notificationsDelegate = nullptr;
  bool orderStale = false;
  Clock clock;
};

namespace meeting {

// The seats' delegate over the session's attendee facade: the local user
// and the show-attendees attribute from the facade's session, states set
// through the facade, the single-session attendee objects from its pool.
class APIAdapter : public ActiveSpeakerManagerImpl::Delegate {
public:
  // Not owned: the session proxy owns the facade and the manager alike.
  explicit APIAdapter(MeetingAttendeeFeature* feature) : m_pFeature(feature) {}
  ~APIAdapter() override {}

  types::SessionId getClientId() override;
  types::CallRole getClientRole() override;
  bool showAttendees() override;
  bool setSpeakerState(types::SessionId id, long state) override;
  boost::shared_ptr<MeetingAttendeePublic> getLiveAttendee(types::SessionId id) override;
  types::SessionId getPersonId(types::SessionId id) override;

private:
  MeetingAttendeeFeature* m_pFeature;
};

} // namespace meeting

namespace factory {

// The seats' delegate over an attendee facade.
boost::shared_ptr<ActiveSpeakerManagerImpl::Delegate>
createActiveSpeakerDelegate(meeting::MeetingAttendeeFeature* feature);
// The manager over a delegate; the caller owns the result.
ActiveSpeakerManagerImpl*
createActiveSpeakerManager(boost::shared_ptr<ActiveSpeakerManagerImpl::Delegate> delegate);

} // namespace factory
} // namespace tvrq
