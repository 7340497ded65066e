/*
 * Keeps the records of a meeting's sessions, groups sessions that share an audio key into bundles,
 * and reports both to the application's delegate so that a bundle shows as one entry. Joins,
 * departures and key changes update the record map and the bundle map together under
 * m_attendeesMutex, with notifications sent while that lock is held. State changes then look up
 * the session's bundle and go out under the bundle's id where needed. Separately, level reports
 * feed a score list under m_speakersMutex, from which a repeating timer picks the active speaker.
 * Speaker code looks up records while holding its own lock, so m_speakersMutex must be taken
 * before m_attendeesMutex, never the other way round.
 */
#include "AttendeesManager.h"

#include "BundledAttendee.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "proxies/NotificationDelegates.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_types.hpp>

#include <algorithm>

namespace tvrq {

namespace {
using ReadLock = Utils::SharedLockGuard;
using WriteLock = Utils::LockGuard<Utils::SharedMutex>;
} // namespace

// The timer is tied to the client's I/O service, so its wait handlers run on whichever thread runs
// that service.
struct AttendeesManager::Timer {
  explicit Timer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::deadline_timer timer;
};

AttendeesManager::AttendeesManager(const boost::shared_ptr<MeetingClient>& client)
    : m_client(client) {
  // Without a client or an I/O service the timer stays null. Starting it then does nothing, and
  // the active speaker is not refreshed periodically.
  if (m_client && m_client->ioService())
    m_activeSpeakerTimer = boost::make_shared<Timer>(*m_client->ioService());
}

AttendeesManager::~AttendeesManager() {
  VXLOGS(Log::EVT, "AttendeesManager::~AttendeesManager - " << static_cast<void*>(this));
  // Callers may still hold shared pointers to records, so these are marked dead rather than just
  // released.
  removeAllAttendees();
  if (m_activeSpeakerTimer) m_activeSpeakerTimer->timer.cancel();
}

// Asks the client on each call and may return null, which is why each sender checks the result
// first.
IBundledAttendeeNotificationsDelegate* AttendeesManager::delegate() const {
  return m_client ? m_client->getBundledAttendeeNotificationsDelegate() : nullptr;
}

// ---- lookups ----

boost::shared_ptr<MeetingAttendee> AttendeesManager::getAttendee(types::SessionId id) const {
  ReadLock l(m_attendeesMutex);
  return getAttendeeUnsafe(id);
}

// Takes no lock itself: the caller must hold m_attendeesMutex, shared or exclusive. An unknown id
// gives an empty pointer.
boost::shared_ptr<MeetingAttendee> AttendeesManager::getAttendeeUnsafe(types::SessionId id) const {
  const auto it = m_attendees.find(id);
  return it == m_attendees.end() ? boost::shared_ptr<MeetingAttendee>() : it->second;
}

// Resolves a session to what the application should see: its bundle if one exists for its audio
// key, otherwise the record itself. The forwarders below compare the result's id with the
// session's to tell whether it is shown under another id.
AttendeesManager::AbstractPtr
AttendeesManager::getAbstractAttendee(const types::SessionId& id) const {
  ReadLock l(m_attendeesMutex);
  const auto record = getAttendeeUnsafe(id);
  if (!record) return AbstractPtr();
  const types::AudioKey key = record->getAudioKey();
  if (key != 0) {
    const auto b = m_bundles.find(key);
    if (b != m_bundles.end()) return b->second;
  }
  return record;
}

boost::shared_ptr<BundledAttendee>
AttendeesManager::getBundledAttendee(const types::SessionId& id) const {
  ReadLock l(m_attendeesMutex);
  const auto record = getAttendeeUnsafe(id);
  if (!record) return nullptr;
  // No bundle is ever stored under key 0, so a session without an audio key finds nothing here and
  // gives null.
  const auto b = m_bundles.find(record->getAudioKey());
  return b == m_bundles.end() ? nullptr : b->second;
}

// Visits each matching entry until the visitor returns false. The visitor runs under the shared
// lock, so it must not call anything that takes m_attendeesMutex exclusively, such as addAttendee
// or removeAttendee.
void AttendeesManager::queryAbstractAttendees(boost::function<bool(AbstractPtr)> visitor,
                                              const types::AttendeeQueryParams& params) const {
  ReadLock l(m_attendeesMutex);
  for (const auto& e : m_attendees) {
    const MeetingAttendee& s = *e.second;
    if (!s.isInRoom(params.room)) continue;
    if (!params.includeModeratorConsoles && s.isModeratorConsole()) continue;
    if (!params.includeBroadcasters && s.isBroadcaster()) continue;
    AbstractPtr a = e.second;
    const auto b = m_bundles.find(s.getAudioKey());
    if (b != m_bundles.end()) {
      // A bundle is handed out only when the walk reaches the member whose id it carries, so it is
      // visited once. With members 5 and 9 and bundle id 5, session 9 is skipped. The filters
      // above test that member's own record, so if 5 is filtered out the whole bundle is.
      if (b->second->getId() != e.first) continue;
      a = b->second;
    }
    if (!visitor(a)) return;
  }
}

uint32_t AttendeesManager::getAttendeesCount(int room) const {
  ReadLock l(m_attendeesMutex);
  // Any room below -1, for example -2, means the whole meeting; other values are left to isInRoom
  // to match.
  if (room < -1) return static_cast<uint32_t>(m_attendees.size());
  uint32_t n = 0;
  for (const auto& e : m_attendees)
    n += e.second->isInRoom(room);
  return n;
}

std::vector<MeetingAttendee> AttendeesManager::getAttendeesSnapshot(int room) const {
  std::vector<MeetingAttendee> out;
  getAttendeesSnapshot(out, room);
  return out;
}

// Appends copies of the records without clearing the vector first. The copies do not follow later
// changes to the meeting.
void AttendeesManager::getAttendeesSnapshot(std::vector<MeetingAttendee>& out, int room) const {
  ReadLock l(m_attendeesMutex);
  out.reserve(out.size() + m_attendees.size());
  for (const auto& e : m_attendees)
    if (room < -1 || e.second->isInRoom(room)) out.push_back(*e.second);
}

// Appends pointers to the live objects, not copies, with one entry per bundle. Unlike the record
// snapshot it has no "whole meeting" value: every room number goes to isInRoom.
void AttendeesManager::getAbstractAttendeeSnapshot(std::vector<AbstractPtr>& out, int room) const {
  ReadLock l(m_attendeesMutex);
  for (const auto& e : m_attendees) {
    if (!e.second->isInRoom(room)) continue;
    const auto b = m_bundles.find(e.second->getAudioKey());
    if (b == m_bundles.end())
      out.push_back(e.second);
    else if (b->second->getId() == e.first)
      out.push_back(b->second);
  }
}

types::SessionId AttendeesManager::getActiveSpeakerAttendee() const {
  ReadLock l(m_speakersMutex);
  return m_activeSpeaker;
}

std::list<types::SessionId> AttendeesManager::getActiveSpeakers(int count) const {
  ReadLock l(m_speakersMutex);
  if (count > 2) return m_activeSpeakers;
  const int size = static_cast<int>(m_activeSpeakers.size());
  // Negative counts are taken from the end: with three entries, -1 gives 3, -2 gives 2 and -4
  // gives 0. A count above the size is cut to the size, which keeps the loop below inside the
  // list. Entries may be 0 where fewer than three speakers were found.
  const int take = count >= 0 ? std::min(count, size) : std::max(0, size + count + 1);
  std::list<types::SessionId> out;
  auto it = m_activeSpeakers.begin();
  for (int i = 0; i < take; ++i, ++it)
    out.push_back(*it);
  return out;
}

std::list<std::pair<types::SessionId, int32_t>> AttendeesManager::speakerScores() const {
  ReadLock l(m_speakersMutex);
  std::list<std::pair<types::SessionId, int32_t>> out;
  for (const SpeakerScore& s : m_speakerScores)
    out.emplace_back(s.sessionId, s.score);
  return out;
}

// ---- the per-person view ----

boost::shared_ptr<BundledAttendee> AttendeesManager::newBundle() const {
  auto b = boost::make_shared<BundledAttendee>();
  // The bundle is returned empty; the caller adds the first member and stores it under its key.
  b->setMeetingClient(m_client);
  return b;
}

// Repeats the merged media, mute and Q&A state under the bundle's id. Needed whenever membership
// changes, since the merged values can change without any member changing.
void AttendeesManager::sendBundleStateChanged(const IMeetingAttendeePrivate& a) const {
  IBundledAttendeeNotificationsDelegate* d = delegate();
  if (!d) return;
  const types::SessionId id = a.getId();
  d->onAttendeeMediaChanged(id, a.getMediaFlags());
  d->onAttendeeMuteStateChanged(id, a.hasMuteSelf(), a.hasMuteModerator(), a.hasMuteQA(),
                                a.hasMuteActual());
  d->onAttendeeQARequestChanged(id, a.hasQARequest());
  d->onAttendeeQATalkChanged(id, a.hasQATalk());
}

// Shows a session as an entry of its own again after it was hidden in a bundle. The Q&A state
// follows the join because the application may have last seen it under the bundle's id.
void AttendeesManager::sendUnbundledAttendeeJoined(const IMeetingAttendeePrivate& a) const {
  IBundledAttendeeNotificationsDelegate* d = delegate();
  if (!d) return;
  const types::SessionId id = a.getId();
  d->onAttendeeJoined(id);
  d->onAttendeeQARequestChanged(id, a.hasQARequest());
  d->onAttendeeQATalkChanged(id, a.hasQATalk());
}

// Stores a copy of the record, or refreshes the existing one if the session is already known. A
// re-join is reported as a departure followed by a join, and the stored object is overwritten in
// place, so pointers handed out earlier show the new data.
bool AttendeesManager::addAttendee(const MeetingAttendee& record) {
  WriteLock l(m_attendeesMutex);
  const types::SessionId id = record.getId();
  const auto known = getAttendeeUnsafe(id);
  if (!known) {
    auto s = boost::make_shared<MeetingAttendee>(record);
    m_attendees[id] = s;
    handleBundlesOnAttendeeAdd(s);
    return true;
  }
  if (IBundledAttendeeNotificationsDelegate* d = delegate()) d->onAttendeeLeft(id);
  // A re-join under another audio key first leaves the old bundle: the
  // session must not stay a member of two.
  const types::AudioKey oldKey = known->getAudioKey();
  // Must run before the overwrite below, while the stored record still matches the bundle it is
  // leaving.
  if (oldKey != record.getAudioKey()) leaveBundleLocked(id, oldKey);
  *known = record;
  handleBundlesOnAttendeeAdd(known);
  return true;
}

// Places a stored record in the bundle of its key and reports the join. The caller must hold
// m_attendeesMutex exclusively.
void AttendeesManager::handleBundlesOnAttendeeAdd(const boost::shared_ptr<MeetingAttendee>& s) {
  IBundledAttendeeNotificationsDelegate* d = delegate();
  const types::SessionId id = s->getId();
  const types::AudioKey key = s->getAudioKey();
  if (key == 0) {
    if (d) d->onAttendeeJoined(id);
    return;
  }
  // A session with key -1 is kept in the map but announced and withdrawn at once, so it leaves no
  // entry with the application. onAttendeeAssociate relies on this when it announces such a
  // session on its move to key 0.
  if (key == -1) {
    if (d) {
      d->onAttendeeJoined(id);
      d->onAttendeeLeft(id);
    }
    return;
  }
  const auto it = m_bundles.find(key);
  if (it == m_bundles.end()) {
    const auto b = newBundle();
    b->addAttendee(s);
    m_bundles[key] = b;
    if (d) d->onAttendeeJoined(id);
    return;
  }
  const auto& b = it->second;
  b->addAttendee(s);
  if (d) {
    // The bundle may take its id from the newcomer, so the id is read after the insertion. If 9
    // joins a bundle holding 5 and the id becomes 9, the calls are left(5), joined(9); if it stays
    // 5, they are joined(9), left(9). Either way one entry remains.
    if (b->getId() == id) {
      for (const auto& m : b->getAttendees()) {
        const types::SessionId mid = m->getId();
        if (mid != id) d->onAttendeeLeft(mid);
      }
      d->onAttendeeJoined(id);
    } else {
      d->onAttendeeJoined(id);
      d->onAttendeeLeft(id);
    }
  }
  sendBundleStateChanged(*b);
}

// Takes a session out of its bundle and dissolves the bundle if it is no longer valid. The caller
// must hold m_attendeesMutex exclusively.
void AttendeesManager::leaveBundleLocked(types::SessionId id, types::AudioKey key) {
  if (key == 0) return;
  const auto it = m_bundles.find(key);
  if (it == m_bundles.end()) return;
  // This copy of the pointer keeps the bundle alive after its map entry is erased, as it is still
  // asked for its remaining attendee below.
  const auto b = it->second;
  b->removeAttendee(id);
  if (b->isValid()) {
    sendBundleStateChanged(*b);
    return;
  }
  m_bundles.erase(it);
  if (const auto r = b->lockedAudioCallAttendee()) sendUnbundledAttendeeJoined(*r);
}

// Reads the audio key from the stored record, so it must run before the record is erased. The
// departure is reported even for an id that has no record.
void AttendeesManager::handleBundlesOnAttendeeRemove(types::SessionId id) {
  if (const auto record = getAttendeeUnsafe(id)) leaveBundleLocked(id, record->getAudioKey());
  if (IBundledAttendeeNotificationsDelegate* d = delegate()) d->onAttendeeLeft(id);
}

bool AttendeesManager::removeAttendee(types::SessionId id, bool) {
  {
    WriteLock l(m_speakersMutex);
    // This block finishes and releases the speaker lock before the attendee lock is taken, which
    // keeps the lock order. The score goes first because the record is still in the map at this
    // point: otherwise findMaxActiveSpeaker could pick the leaving session again.
    if (m_announceActiveSpeaker) {
      const auto it = std::find_if(m_speakerScores.begin(), m_speakerScores.end(),
                                   [id](const SpeakerScore& s) { return s.sessionId == id; });
      if (it != m_speakerScores.end()) {
        m_speakerScores.erase(it);
        if (id == m_activeSpeaker) m_activeSpeaker = findMaxActiveSpeaker(m_announceIncludesSelf);
      }
    }
  }
  WriteLock l(m_attendeesMutex);
  handleBundlesOnAttendeeRemove(id);
  const auto it = m_attendees.find(id);
  if (it == m_attendees.end()) return false;
  // Marked before it leaves the map: whoever no longer finds it sees it dead.
  it->second->setAlive(false);
  m_attendees.erase(it);
  return true;
}

// Empties both maps without notifying the delegate.
void AttendeesManager::removeAllAttendees() {
  WriteLock l(m_attendeesMutex);
  for (const auto& e : m_attendees)
    e.second->setAlive(false);
  m_attendees.clear();
  m_bundles.clear();
}

// Moves a session from its old audio key to a new one and tells the application which entries
// appear or vanish. An unknown session is ignored without any notification.
void AttendeesManager::onAttendeeAssociate(types::SessionId id, const types::AudioKey& key) {
  const auto record = getAttendee(id);
  if (!record) return;
  const types::AudioKey old = record->associateWithAudioKey(key);
  if (old != key) {
    WriteLock l(m_attendeesMutex);
    IBundledAttendeeNotificationsDelegate* d = delegate();
    // True when the old bundle lives on without this session. The session was then covered by that
    // bundle's entry, which decides below whether it needs a join or a departure of its own.
    bool stayedBundled = false;
    if (old != 0) {
      const auto it = m_bundles.find(old);
      if (it != m_bundles.end()) {
        const auto b = it->second;
        b->removeAttendee(id);
        if (b->isValid()) {
          sendBundleStateChanged(*b);
          stayedBundled = true;
        } else {
          m_bundles.erase(it);
        }
        // Sent for a surviving and for a dissolved bundle alike; the local pointer keeps the id
        // readable after the erase.
        if (d) d->onBundleUpdated(false, b->getId(), record->getCalledNumber());
      }
    }
    if (key == 0) {
      // With key 0 the session stands alone. It is announced if its old bundle goes on without it,
      // or if the old key was -1 and its entry had been withdrawn on joining.
      if (stayedBundled || old == -1) sendUnbundledAttendeeJoined(*record);
    } else {
      const auto it = m_bundles.find(key);
      if (it == m_bundles.end()) {
        const auto n = newBundle();
        n->addAttendee(record);
        sendBundleStateChanged(*n);
        m_bundles[key] = n;
        if (stayedBundled) sendUnbundledAttendeeJoined(*record);
        if (d) d->onBundleUpdated(true, n->getId(), record->getCalledNumber());
      } else {
        const auto e = it->second;
        e->addAttendee(record);
        sendBundleStateChanged(*e);
        // The existing bundle's entry now covers the session, so its own entry is withdrawn.
        // Coming from a bundle that lives on, it needs no such departure.
        if (!stayedBundled && d) d->onAttendeeLeft(id);
        if (d) d->onBundleUpdated(true, e->getId(), record->getCalledNumber());
      }
    }
  }
  // Sent even when the key did not change, and after the lock above has been released.
  if (IBundledAttendeeNotificationsDelegate* d = delegate()) d->onAttendeeAssociate(id, key);
}

// ---- forwarders ----

void AttendeesManager::onAttendeeMediaChanged(types::SessionId id, unsigned int flags) {
  // Media flags are sent as merged in the bundle, so the record must be updated before this call;
  // the flags argument is used only for an unknown session. If session 9 belongs to bundle 5 and
  // the merged flags are 3, both 9 and 5 are reported with 3.
  const AbstractPtr a = getAbstractAttendee(id);
  IBundledAttendeeNotificationsDelegate* d = delegate();
  if (!d) return;
  if (!a) {
    d->onAttendeeMediaChanged(id, flags);
    return;
  }
  const types::SessionId aid = a->getId();
  const types::MediaFlags merged = a->getMediaFlags();
  d->onAttendeeMediaChanged(id, merged);
  if (aid != id) d->onAttendeeMediaChanged(aid, merged);
}

void AttendeesManager::onAttendeeMuteStateChanged(types::SessionId id, types::MutePolicy self,
                                                  types::MutePolicy moderator, types::MutePolicy qa,
                                                  bool actual) {
  // An unknown session is dropped here. One shown under another id is reported only under that id,
  // with the bundle's merged state in place of the arguments.
  const AbstractPtr a = getAbstractAttendee(id);
  IBundledAttendeeNotificationsDelegate* d = delegate();
  if (!a || !d) return;
  const types::SessionId aid = a->getId();
  if (aid == id)
    d->onAttendeeMuteStateChanged(id, self, moderator, qa, actual);
  else
    d->onAttendeeMuteStateChanged(aid, a->hasMuteSelf(), a->hasMuteModerator(), a->hasMuteQA(),
                                  a->hasMuteActual());
}

void AttendeesManager::onAttendeeHoldStateChanged(types::SessionId id, bool self, bool moderator,
                                                  bool actual) {
  const AbstractPtr a = getAbstractAttendee(id);
  IBundledAttendeeNotificationsDelegate* d = delegate();
  if (!d) return;
  // The session itself is reported first with the values given. Its bundle then gets the same self
  // and moderator flags, but its own merged hold as the actual state.
  d->onAttendeeHoldStateChanged(id, self, moderator, actual);
  if (a) {
    const types::SessionId aid = a->getId();
    if (aid != id) d->onAttendeeHoldStateChanged(aid, self, moderator, a->hasHold());
  }
}

// Reported once, under the bundle's id if there is one; an unknown session keeps its own id.
void AttendeesManager::onAttendeeQARequestChanged(types::SessionId id, bool on) {
  const AbstractPtr a = getAbstractAttendee(id);
  if (IBundledAttendeeNotificationsDelegate* d = delegate())
    d->onAttendeeQARequestChanged(a ? a->getId() : id, on);
}

void AttendeesManager::onAttendeeQATalkChanged(types::SessionId id, bool on) {
  VXLOG(Log::EVT, "onAttendeeQATalkChanged sessionId%u", id);
  const AbstractPtr a = getAbstractAttendee(id);
  if (IBundledAttendeeNotificationsDelegate* d = delegate())
    d->onAttendeeQATalkChanged(a ? a->getId() : id, on);
}

void AttendeesManager::onAttendeeActiveSpeakerUpdated(types::SessionId id, unsigned int level) {
  const AbstractPtr a = getAbstractAttendee(id);
  types::SessionId target = id;
  if (a) {
    const types::SessionId aid = a->getId();
    if (aid != id) {
      // The level is stored on the bundle, because only the bundle's id is reported for this
      // session.
      a->setSpeakerLevel(level);
      target = aid;
    }
  }
  if (IBundledAttendeeNotificationsDelegate* d = delegate())
    d->onAttendeeActiveSpeakerUpdated(target, level);
}

// Generates plain forwarders: the session id is passed on as given, without translation to a
// bundle, and the call is dropped when there is no delegate.
#define VX_FORWARD(op, params, args)                                                               \
  void AttendeesManager::op params {                                                               \
    if (IBundledAttendeeNotificationsDelegate* d = delegate()) d->op args;                         \
  }

VX_FORWARD(onAttendeeCustomNameChanged,
           (types::SessionId id, const std::string& name, bool fromNetwork),
           (id, name, fromNetwork))
VX_FORWARD(onAttendeeCallingNumberChanged, (types::SessionId id, const std::string& number),
           (id, number))
VX_FORWARD(onAttendeeRoleChanged, (types::SessionId id, types::CallRole role), (id, role))
VX_FORWARD(onAttendeeSubConferenceEnter, (types::SessionId id, int room), (id, room))
VX_FORWARD(onAttendeeSubConferenceLeave, (types::SessionId id, int room), (id, room))
VX_FORWARD(onAttendeeLobbyAdmit, (types::SessionId id), (id))
VX_FORWARD(onAttendeeLobbyReject, (types::SessionId id), (id))
VX_FORWARD(onAttendeeDropFailed, (types::SessionId id, unsigned code), (id, code))
VX_FORWARD(onAttendeeSetCustomNameFailed, (types::SessionId id, unsigned code), (id, code))
VX_FORWARD(onAttendeeSetCallingNumberFailed, (types::SessionId id, unsigned code), (id, code))
VX_FORWARD(onAttendeeMuteFailed, (types::SessionId id, unsigned code), (id, code))
VX_FORWARD(onAttendeeHoldFailed, (types::SessionId id, unsigned code), (id, code))

#undef VX_FORWARD

// ---- speaker tracking ----

void AttendeesManager::onAttendeeActiveSpeakerUpdated(const std::map<unsigned int, int>& levels) {
  // The lock covers the top three and the scores, so readers see both from the same report. While
  // announcing is off, reports change neither.
  WriteLock l(m_speakersMutex);
  if (!m_announceActiveSpeaker) return;
  handleAttendeeActiveSpeakerUpdated(levels);

  types::SessionId loudest = 0;
  bool any = false;
  int best = 0;
  // The map runs in ascending id order and only a higher level replaces the choice, so the lowest
  // id wins a tie. The flag lets the first entry count even if its level is negative.
  for (const auto& e : levels)
    if (!any || e.second > best) {
      any = true;
      best = e.second;
      loudest = e.first;
    }

  auto lowest = m_speakerScores.end();
  bool found = false;
  for (auto it = m_speakerScores.begin(); it != m_speakerScores.end(); ++it) {
    if (it->sessionId == loudest) {
      it->score = m_scoreTop;
      found = true;
    } else if (it->score > 0) {
      // Sessions that are not the loudest fade instead of dropping out, so a short interruption
      // does not change the speaker at once. With a top of 100 and a step of 10, say, a silent
      // session reads 70 after three reports. A score can end slightly below zero and then stays
      // there.
      it->score -= m_scoreDecrement;
    }
    if (lowest == m_speakerScores.end() || it->score < lowest->score) lowest = it;
  }
  // An empty report leaves the loudest at 0: nothing is added and the existing scores only fade.
  if (loudest != 0 && !found) m_speakerScores.push_back(SpeakerScore{loudest, m_scoreTop});
  // The lowest was chosen before the newcomer was added, so the newcomer is never the one removed.
  // On equal scores the earlier entry goes.
  if (m_speakerScores.size() > m_maxScoredSpeakers && lowest != m_speakerScores.end())
    m_speakerScores.erase(lowest);
}

void AttendeesManager::handleAttendeeActiveSpeakerUpdated(
    const std::map<unsigned int, int>& levels) {
  // One pass keeping the best three by (level, then the higher id); an entry
  // is looked up only when it would take a place.
  types::SessionId ids[3] = {0, 0, 0};
  // Free places start at -1, so that a level of 0 can still take one.
  int best[3] = {-1, -1, -1};
  for (const auto& e : levels) {
    const types::SessionId id = e.first;
    const int level = e.second;
    if (id == 0 || level < 0 || level < best[2]) continue;
    if (!getAttendee(id)) continue;
    // Ascending ids: an equal level later in the walk outranks the earlier.
    int pos = 2;
    // For levels 1:5, 2:7, 3:5 the places become 1, then 2 1, then 2 3 1: session 3 passes session
    // 1 on the equal level but stops below session 2.
    while (pos > 0 && level >= best[pos - 1])
      --pos;
    for (int k = 2; k > pos; --k) {
      ids[k] = ids[k - 1];
      best[k] = best[k - 1];
    }
    ids[pos] = id;
    best[pos] = level;
  }
  // The list has three entries after each report, loudest first, with 0 in places nobody took.
  m_activeSpeakers.assign(ids, ids + 3);
}

// Returns the known session with the highest score, or 0 if there is none. The caller must hold
// m_speakersMutex; the record lookup takes the attendee lock inside it.
types::SessionId AttendeesManager::findMaxActiveSpeaker(bool includeSelf) const {
  const types::SessionId self = m_client ? m_client->getClientId() : 0;
  int32_t best = 0;
  types::SessionId result = 0;
  for (const SpeakerScore& s : m_speakerScores) {
    // Starting from 0 rules out scores that have faded below zero, while exactly 0 still
    // qualifies. On equal scores the later entry wins.
    if (s.score < best) continue;
    if (!includeSelf && s.sessionId == self) continue;
    if (!getAttendee(s.sessionId)) continue;
    best = s.score;
    result = s.sessionId;
  }
  return result;
}

// Switching off clears the scores and the active speaker, so the next start does not build on old
// results.
void AttendeesManager::announceActiveSpeaker(bool on, bool includeSelf) {
  WriteLock l(m_speakersMutex);
  m_announceActiveSpeaker = on;
  m_announceIncludesSelf = includeSelf;
  if (on) {
    startActiveSpeakerTimer(m_announcePeriodMs);
  } else {
    stopActiveSpeakerTimer();
    m_activeSpeaker = 0;
    m_speakerScores.clear();
  }
}

void AttendeesManager::setAnnouncePeriodMs(int ms) {
  WriteLock l(m_speakersMutex);
  // Read when the next wait is started; a wait already running keeps its old length.
  m_announcePeriodMs = ms;
}

// Starts a single wait, which the handler renews. The caller must hold m_speakersMutex, as it
// guards the generation counter.
void AttendeesManager::startActiveSpeakerTimer(int ms) {
  if (!m_activeSpeakerTimer) return;
  // A handler already queued for an older start sees another generation and
  // does nothing, so there is never more than one chain of waits.
  const uint64_t generation = ++m_timerGeneration;
  auto& t = m_activeSpeakerTimer->timer;
  t.cancel();
  t.expires_from_now(boost::posix_time::milliseconds(ms));
  // The pending handler owns a reference, so while announcing stays on the chain of waits keeps
  // the manager alive. Switching announcing off is what lets it go. The manager must itself be
  // owned by a shared pointer.
  const boost::shared_ptr<AttendeesManager> self = shared_from_this();
  t.async_wait([self, generation](const boost::system::error_code& e) {
    self->onActiveSpeakerTimer(e == boost::asio::error::operation_aborted, generation);
  });
}

void AttendeesManager::stopActiveSpeakerTimer() {
  // Cancelling cannot recall a handler that is already queued, so the counter moves as well. If
  // that handler carries 4, switching off makes it 5 and on again 6, and the late handler finds no
  // match.
  ++m_timerGeneration;
  if (m_activeSpeakerTimer) m_activeSpeakerTimer->timer.cancel();
}

void AttendeesManager::onActiveSpeakerTimer(bool aborted, uint64_t generation) {
  if (aborted) return;
  WriteLock l(m_speakersMutex);
  if (!m_announceActiveSpeaker || generation != m_timerGeneration) return;
  // The result is only stored, for getActiveSpeakerAttendee to read; no notification is sent from
  // here.
  m_activeSpeaker = findMaxActiveSpeaker(m_announceIncludesSelf);
  startActiveSpeakerTimer(m_announcePeriodMs);
}

} // namespace tvrq
