#pragma once

// The meeting's attendee registry: one record per session and one bundle per
// audio key (the sessions of one person). It answers the SDK's lookups from
// any thread, keeps the per-person view of the bundled-attendee delegate up
// to date, and tracks the active speaker with a decaying score that a timer
// announces periodically. Lock order: speakers, then attendees, then a
// bundle, then a record.

#include "Utils/ThreadAnnotations.h"
#include "proxies/AttendeeTypes.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace tvrq {

class BundledAttendee;
class IBundledAttendeeNotificationsDelegate;
class IMeetingAttendeePrivate;
class MeetingAttendee;
class MeetingClient;

class AttendeesManager : public boost::enable_shared_from_this<AttendeesManager> {
public:
  using AbstractPtr = boost::shared_ptr<IMeetingAttendeePrivate>;

  explicit AttendeesManager(const boost::shared_ptr<MeetingClient>& client);
  virtual ~AttendeesManager();
  AttendeesManager(const AttendeesManager&) = delete;
  AttendeesManager& operator=(const AttendeesManager&) = delete;

  // Lookups and queries.
  boost::shared_ptr<MeetingAttendee> getAttendee(types::SessionId id) const;
  // Only for callers that hold the attendees lock.
  boost::shared_ptr<MeetingAttendee> getAttendeeUnsafe(types::SessionId id) const
      VX_REQUIRES_SHARED(m_attendeesMutex);
  AbstractPtr getAbstractAttendee(const types::SessionId& id) const;
  boost::shared_ptr<BundledAttendee> getBundledAttendee(const types::SessionId& id) const;
  // The visitor runs under the shared lock and must not call back in; it
  // sees each bundle once, at its main session. false stops the walk.
  void queryAbstractAttendees(boost::function<bool(AbstractPtr)> visitor,
                              const types::AttendeeQueryParams& params) const;
  uint32_t getAttendeesCount(int room) const;
  std::vector<MeetingAttendee> getAttendeesSnapshot(int room) const;
  void getAttendeesSnapshot(std::vector<MeetingAttendee>& out, int room) const;
  void getAbstractAttendeeSnapshot(std::vector<AbstractPtr>& out, int room) const;
  types::SessionId getActiveSpeakerAttendee() const;
  // count above 2: all three; 1 or 2: the first ones; 0: none; -k: all but
  // the last k-1.
  std::list<types::SessionId> getActiveSpeakers(int count) const;
  IBundledAttendeeNotificationsDelegate* delegate() const;

  // Changes (on the I/O thread).
  bool addAttendee(const MeetingAttendee& record);
  bool removeAttendee(types::SessionId id, bool conferenceEnded = false);
  void removeAllAttendees();
  void onAttendeeAssociate(types::SessionId id, const types::AudioKey& key);
  void announceActiveSpeaker(bool on, bool includeSelf);
  void onAttendeeActiveSpeakerUpdated(const std::map<unsigned int, int>& levels);
  // How often the active speaker is chosen while tracking is on.
  void setAnnouncePeriodMs(int ms);

  // The per-person view of attendee control's events.
  void onAttendeeMediaChanged(types::SessionId id, unsigned int flags);
  void onAttendeeMuteStateChanged(types::SessionId id, types::MutePolicy self,
                                  types::MutePolicy moderator, types::MutePolicy qa, bool actual);
  void onAttendeeHoldStateChanged(types::SessionId id, bool self, bool moderator, bool actual);
  void onAttendeeQARequestChanged(types::SessionId id, bool on);
  void onAttendeeQATalkChanged(types::SessionId id, bool on);
  void onAttendeeActiveSpeakerUpdated(types::SessionId id, unsigned int level);
  void onAttendeeCustomNameChanged(types::SessionId id, const std::string& name, bool fromNetwork);
  void onAttendeeCallingNumberChanged(types::SessionId id, const std::string& number);
  void onAttendeeRoleChanged(types::SessionId id, types::CallRole role);
  void onAttendeeSubConferenceEnter(types::SessionId id, int room);
  void onAttendeeSubConferenceLeave(types::SessionId id, int room);
  void onAttendeeLobbyAdmit(types::SessionId id);
  void onAttendeeLobbyReject(types::SessionId id);
  void onAttendeeDropFailed(types::SessionId id, unsigned code);
  void onAttendeeSetCustomNameFailed(types::SessionId id, unsigned code);
  void onAttendeeSetCallingNumberFailed(types::SessionId id, unsigned code);
  void onAttendeeMuteFailed(types::SessionId id, unsigned code);
  void onAttendeeHoldFailed(types::SessionId id, unsigned code);

  // The score list, oldest entry first: (session, score).
  std::list<std::pair<types::SessionId, int32_t>> speakerScores() const;

private:
  struct SpeakerScore {
    types::SessionId sessionId;
    int32_t score;
  };
  struct Timer;

  boost::shared_ptr<BundledAttendee> newBundle() const;
  void handleBundlesOnAttendeeAdd(const boost::shared_ptr<MeetingAttendee>& s)
      VX_REQUIRES(m_attendeesMutex);
  // Takes the session out of its key's bundle; a bundle left without a main
  // session goes, and its audio session is shown on its own.
  void leaveBundleLocked(types::SessionId id, types::AudioKey key) VX_REQUIRES(m_attendeesMutex);
  void handleBundlesOnAttendeeRemove(types::SessionId id) VX_REQUIRES(m_attendeesMutex);
  void sendBundleStateChanged(const IMeetingAttendeePrivate& a) const;
  void sendUnbundledAttendeeJoined(const IMeetingAttendeePrivate& a) const;
  void handleAttendeeActiveSpeakerUpdated(const std::map<unsigned int, int>& levels)
      VX_REQUIRES(m_speakersMutex);
  types::SessionId findMaxActiveSpeaker(bool includeSelf) const VX_REQUIRES_SHARED(m_speakersMutex);
  void startActiveSpeakerTimer(int ms) VX_REQUIRES(m_speakersMutex);
  void stopActiveSpeakerTimer() VX_REQUIRES(m_speakersMutex);
  void onActiveSpeakerTimer(bool aborted, uint64_t generation);

  // The speakers lock is taken before the attendees lock, never inside it.
  mutable Utils::SharedMutex m_speakersMutex VX_ACQUIRED_BEFORE(m_attendeesMutex);
  mutable Utils::SharedMutex m_attendeesMutex;
  std::map<types::AudioKey, boost::shared_ptr<BundledAttendee>>
      m_bundles VX_GUARDED_BY(m_attendeesMutex);
  std::map<types::SessionId, boost::shared_ptr<MeetingAttendee>>
      m_attendees VX_GUARDED_BY(m_attendeesMutex);
  boost::shared_ptr<MeetingClient> m_client;
  std::list<SpeakerScore> m_speakerScores VX_GUARDED_BY(m_speakersMutex);
  const uint8_t m_scoreDecrement = 1;
  const uint8_t m_scoreTop = 10;
  const uint8_t m_maxScoredSpeakers = 10;
  int32_t m_announcePeriodMs VX_GUARDED_BY(m_speakersMutex) = 5000;
  std::list<types::SessionId> m_activeSpeakers VX_GUARDED_BY(m_speakersMutex);
  boost::shared_ptr<Timer> m_activeSpeakerTimer;
  uint64_t m_timerGeneration VX_GUARDED_BY(m_speakersMutex) = 0;
  types::SessionId m_activeSpeaker VX_GUARDED_BY(m_speakersMutex) = 0;
  bool m_announceActiveSpeaker VX_GUARDED_BY(m_speakersMutex) = false;
  bool m_announceIncludesSelf VX_GUARDED_BY(m_speakersMutex) = false;
};

} // namespace tvrq
