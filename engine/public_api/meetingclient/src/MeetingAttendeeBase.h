#pragma once

// The SDK's side of an attendee: the setters through which the notification
// handlers and the registry change it (no request leaves the client), and the
// base of the session record and of the bundle with the link to the meeting
// client and the registry's alive flag.

#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingAttendeePublic.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <string>

namespace tvrq {

class MeetingClient;

class IMeetingAttendeePrivate : public MeetingAttendeePublic {
public:
  using Ptr = boost::shared_ptr<IMeetingAttendeePrivate>;

  // Each returns the previous value where it returns one.
  virtual std::string setName(const std::string& name) = 0;
  virtual void setHold(bool on) = 0;
  virtual types::MediaFlags setMediaFlags(types::MediaFlags flags) = 0;
  virtual void setQARequest(bool on) = 0;
  virtual void setQATalk(bool on) = 0;
  virtual std::string setPrimaryIdentifier(const std::string& id) = 0;
  virtual std::string setSecondaryIdentifier(const std::string& id) = 0;
  // Stores the level, marks the attendee active and stamps the time.
  virtual void setSpeakerLevel(uint32_t level) = 0;
  virtual types::AudioKey associateWithAudioKey(const types::AudioKey& key) = 0;
  virtual void setReactionEmoji(types::ReactionType reaction) = 0;
  virtual void setInLobby(bool on) = 0;
};

class MeetingAttendeeBase : public IMeetingAttendeePrivate {
public:
  MeetingAttendeeBase() = default;
  ~MeetingAttendeeBase() override = default;

  // Written by the registry under its exclusive lock and read from any thread
  // without one, hence atomic.
  bool isAlive() const override { return alive.load(); }
  void setAlive(bool on) { alive.store(on); }

  // Set by the creator right after construction; commands do nothing while
  // it is empty or the client is gone. A record updated in place copies the
  // link from its source while commands on other threads read it, so the
  // link has a lock of its own (a leaf: nothing is called under it).
  void setMeetingClient(const boost::weak_ptr<MeetingClient>& client) VX_EXCLUDES(linkLock) {
    Utils::LockGuard<Utils::Mutex> l(linkLock);
    meetingClient = client;
  }
  boost::shared_ptr<MeetingClient> lockMeetingClient() const VX_EXCLUDES(linkLock) {
    Utils::LockGuard<Utils::Mutex> l(linkLock);
    return meetingClient.lock();
  }

protected:
  // Copies of records and bundles carry the values, never the locks.
  MeetingAttendeeBase(const MeetingAttendeeBase& o)
      : IMeetingAttendeePrivate(o), alive(o.alive.load()), meetingClient(o.meetingClientLink()) {}

  boost::weak_ptr<MeetingClient> meetingClientLink() const VX_EXCLUDES(linkLock) {
    Utils::LockGuard<Utils::Mutex> l(linkLock);
    return meetingClient;
  }

  std::atomic<bool> alive{false};

private:
  mutable Utils::Mutex linkLock;
  boost::weak_ptr<MeetingClient> meetingClient VX_GUARDED_BY(linkLock);
};

} // namespace tvrq
