/*
 * Keeps the list of meeting attendees in priority order and decides who holds the limited speaker
 * seats. Attendee events add or remove entries and mark the order stale; the periodic update(bool)
 * then re-sorts if needed, derives idle and passive states from the length of silence, moves
 * active speakers into seats and reports what changed. The Delegate supplies attendee lookups and
 * the local client's role, with APIAdapter answering from the meeting session. Visibility is
 * judged again whenever a list is read out. The methods take no lock around their lists, so calls
 * must not overlap.
 */
#include "proxies/ActiveSpeakerManager2.h"

#include "Log/Logger.h"
#include "proxies/MeetingAttendeeData.h"
#include "proxies/MeetingAttendeePublic.h"
#include "proxies/MeetingClient.h"
#include "proxies/NotificationDelegates.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <limits>
#include <locale>
#include <string>
#include <utility>

namespace tvrq {

// Kept in their own namespace: the folder's sources compile in batches.
namespace speakerseats {

const char* const kSeatsSource =
    "engine/public_api/meetingclient/src/proxies/ActiveSpeakerManager2";
const int kJoinedLine = 60;
const int kLeftLine = 71;
const int kCompareLine = 117;
const int kSeatLine = 161;
const int kUnknownLine = 262;

// Whole seconds of silence, truncated toward zero and read as unsigned: an
// update time after now (the clock set back) counts as longer than any
// limit. An attendee that never spoke has been silent for ever.
uint64_t elapsedSilence(const boost::posix_time::ptime& since,
                        const boost::posix_time::ptime& now) {
  // Special values such as not_a_date_time cannot give a usable difference, so they are answered
  // before the subtraction.
  if (since.is_special() || now.is_special()) return std::numeric_limits<uint64_t>::max();
  // A time 5 seconds ahead gives -5, which becomes 18446744073709551611 and so exceeds the limits;
  // 4.9 seconds of silence gives 4, and half a second ahead gives 0.
  return static_cast<uint64_t>((now - since).total_seconds());
}

// An attendee's place in the priority order, read once per sort: each
// reading of an attendee object takes that attendee's lock.
struct PriorityKey {
  bool local;
  int rank;         // moderator, co-host, panelist, everyone else
  std::string name; // upper-cased
  // Holds the reference while sorting; it is moved out of the collection and back again by
  // sortAttendeesWithPrioritities.
  boost::shared_ptr<MeetingAttendeePublic> attendee;
};

// Lower ranks go first, and a role without its own case shares the last rank.
int roleRank(types::CallRole extra) {
  switch (extra) {
  case types::CallRole::Moderator:
    return 0;
  case types::CallRole::CoHost:
    return 1;
  case types::CallRole::Panelist:
    return 2;
  default:
    return 3;
  }
}

// Byte by byte as signed 8-bit values; a prefix goes first.
bool nameBefore(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Bytes from 0x80 up are negative here and sort before ASCII: 0xC3 is -61 and goes ahead of
    // 'A', which is 65. Comparing plain char instead would make the order depend on the platform.
    const signed char x = static_cast<signed char>(a[i]);
    const signed char y = static_cast<signed char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// std::sort needs a strict order, so equal keys must give false both ways, as they do here.
// Attendees equal in all three parts end up in no guaranteed order.
bool priorityBefore(const PriorityKey& a, const PriorityKey& b) {
  if (a.local != b.local) return a.local;
  if (a.rank != b.rank) return a.rank < b.rank;
  return nameBefore(a.name, b.name);
}

// The first idle one among the seats; else the one whose holder spoke
// earliest (the lower seat on equal times); 0 without seats.
size_t availableSpeakerSeat(size_t seats,
                            const std::vector<boost::shared_ptr<MeetingAttendeePublic>>& list) {
  // The list can be shorter than the number of seats, and only places that exist may be read.
  const size_t end = std::min(seats, list.size());
  if (end == 0) return 0;
  // The whole range is searched for an idle holder before times are compared, so an idle holder in
  // the last seat still wins over an early speaker in the first.
  for (size_t i = 0; i < end; ++i)
    if (list[i]->isIdle()) return i;
  size_t best = 0;
  boost::posix_time::ptime earliest = list[0]->getActiveSpeakerUpdateTime();
  for (size_t i = 1; i < end; ++i) {
    const boost::posix_time::ptime t = list[i]->getActiveSpeakerUpdateTime();
    // A holder that never spoke counts as the earliest.
    if (earliest.is_special()) break;
    // Special times are tested apart because ordering them against real times is not meaningful.
    // The strict < keeps the lower seat on a tie: with 12:05, 12:01 and 12:01 the result is seat
    // 1.
    if (t.is_special() || t < earliest) {
      earliest = t;
      best = i;
    }
  }
  return best;
}

// Moves every active attendee outside the first `seats` places into the
// free seat; the one it displaces turns passive.
void sortActiveSpeakersBase(size_t seats,
                            std::vector<boost::shared_ptr<MeetingAttendeePublic>>& list,
                            std::map<int, types::SessionId>& order) {
  // Places below seats are the seats themselves. When everyone fits, the loop does not run and
  // nothing is reported.
  for (size_t i = seats; i < list.size(); ++i) {
    if (!list[i]->isActive()) continue;
    const size_t b = availableSpeakerSeat(seats, list);
    // With at least one seat, b lies below seats and so cannot equal i.
    if (b == i) continue;
    std::swap(list[b], list[i]);
    // After the swap, list[i] is the displaced holder. Only active attendees claim a seat, so
    // making it passive keeps it from pushing straight back in on the next pass.
    list[i]->setActiveSpeakerState(ActiveSpeakerState::Passive);
    // Only seats that changed hands are recorded, and a later change of the same seat overwrites
    // the earlier one. With 3 seats held by A, B and C, B idle and D active at place 5, the result
    // is A, D, C with order {1: D's id}.
    order[static_cast<int>(b)] = list[b]->getId();
    if (Log::Logger::isEnabled(Log::INF))
      Log::Logger::_sPrintf(Log::INF, kSeatsSource, kSeatLine,
                            "sortActiveSpeakers: attendee[%zu] goes to [%zu]", i, b);
  }
}

} // namespace speakerseats

ActiveSpeakerManagerImpl::ActiveSpeakerManagerImpl(boost::shared_ptr<Delegate> d, Clock c)
    : delegate(std::move(d)), clock(std::move(c)) {}

ActiveSpeakerManagerImpl::~ActiveSpeakerManagerImpl() = default;

boost::posix_time::ptime ActiveSpeakerManagerImpl::now() const {
  // Silence is measured against the attendees' own update times, so a supplied clock has to use
  // the same time base as those.
  return clock ? clock() : boost::posix_time::microsec_clock::local_time();
}

uint64_t ActiveSpeakerManagerImpl::speakersLimit() const {
  // Everyone gets a seat while the meeting is small enough; beyond that the other limit applies.
  // With full 9 and crowded 6, 9 attendees have 9 seats and 10 attendees have 6. The count
  // includes entries that are not visible.
  return orderedCollection.size() <= fullLimit ? fullLimit : crowdedLimit;
}

void ActiveSpeakerManagerImpl::setSpeakersLimit(unsigned long crowded, unsigned long full) {
  crowdedLimit = crowded;
  fullLimit = full;
}

void ActiveSpeakerManagerImpl::setNotificationsDelegate(IActiveSpeakerNotificationsDelegate* d) {
  // Null turns the reports off. Later updates call through this pointer, so the object must stay
  // valid until another one is set.
  notificationsDelegate = d;
}

bool ActiveSpeakerManagerImpl::isVisible(const MeetingAttendeePublic* a) const {
  if (!a) return false;
  // A phone leg (a foreign session with an audio key) is folded into the
  // person whose bundle it joined, who is listed in its place. A leg that
  // is the person itself, calling in by phone alone or left alone when
  // its computer session went, is listed.
  if (a->hasBundling() && delegate->getPersonId(a->getId()) != a->getId()) return false;
  // The tests run from the viewer's own entry to the general rules. With attendees hidden, a
  // viewer who is not a moderator still sees itself, the moderators and whoever presents a screen.
  if (a->getId() == delegate->getClientId()) return true;
  if (delegate->getClientRole() == types::CallRole::Moderator) return true;
  if (delegate->showAttendees()) return true;
  if (a->getRole() == types::CallRole::Moderator) return true;
  return (a->getMediaFlags() & types::MediaScreenSharingPresenter) != 0;
}

void ActiveSpeakerManagerImpl::onAttendeeJoined(types::SessionId id) {
  if (Log::Logger::isEnabled(Log::INF))
    Log::Logger::_sPrintf(Log::INF, speakerseats::kSeatsSource, speakerseats::kJoinedLine,
                          "ActiveSpeakerManager::onAttendeeJoined sessionId=%u",
                          static_cast<unsigned>(id));
  boost::shared_ptr<MeetingAttendeePublic> a = delegate->getLiveAttendee(id);
  if (!a) return;
  // Added without a visibility test, since the read-outs filter on isVisible themselves.
  orderedCollection.push_back(std::move(a));
  // Sorting is put off until the next update(bool), so a burst of joins costs one sort.
  orderStale = true;
}

void ActiveSpeakerManagerImpl::onAttendeeLeft(types::SessionId id) {
  if (Log::Logger::isEnabled(Log::INF))
    Log::Logger::_sPrintf(Log::INF, speakerseats::kSeatsSource, speakerseats::kLeftLine,
                          "ActiveSpeakerManager::onAttendeeLeft sessionId=%u",
                          static_cast<unsigned>(id));
  for (auto it = orderedCollection.begin(); it != orderedCollection.end(); ++it) {
    if ((*it)->getId() == id || !(*it)->isAlive()) {
      orderedCollection.erase(it);
      orderStale = true;
      // The erase has invalidated the iterator, so the loop must end here.
      return;
    }
  }
}

void ActiveSpeakerManagerImpl::updateAttendeeVisibility(types::SessionId id) {
  const boost::shared_ptr<MeetingAttendeePublic> a = delegate->getLiveAttendee(id);
  if (!a) return;
  // The list is searched by the attendee's own id, which need not be the one passed to the lookup.
  const types::SessionId its = a->getId();
  const bool held = std::any_of(orderedCollection.begin(), orderedCollection.end(),
                                [its](const auto& e) { return e->getId() == its; });
  const bool visible = isVisible(a.get());
  // Only a mismatch between visibility and membership acts, so repeated events for an unchanged
  // attendee do nothing.
  if (visible && !held)
    orderedCollection.push_back(a);
  else if (!visible && held)
    onAttendeeLeft(id);
}

// Media matters for visibility because starting or stopping a screen presentation can show or hide
// an attendee.
void ActiveSpeakerManagerImpl::onAttendeeMediaChanged(types::SessionId id, unsigned int) {
  updateAttendeeVisibility(id);
}

void ActiveSpeakerManagerImpl::onAttendeeRoleChanged(types::SessionId id, types::CallRole) {
  updateAttendeeVisibility(id);
  // A role counts in the sort as well as in visibility, so the order is stale even when the list
  // kept the same members.
  orderStale = true;
}

void ActiveSpeakerManagerImpl::sortAttendeesWithPrioritities() {
  std::vector<speakerseats::PriorityKey> keys;
  keys.reserve(orderedCollection.size());
  const std::locale locale;
  const auto& ctype = std::use_facet<std::ctype<char>>(locale);
  for (boost::shared_ptr<MeetingAttendeePublic>& a : orderedCollection) {
    std::string name = a->getDisplayName();
    // The empty test guards the address arithmetic. Upper-casing works on single bytes in the
    // current global locale and only on this copy, so displayed names keep their case.
    if (!name.empty()) ctype.toupper(&name[0], &name[0] + name.size());
    // Braced initialisers are evaluated left to right, so the attendee's flag and role are read
    // before std::move(a) empties the slot. Moving the reference any earlier would dereference
    // null.
    keys.push_back(speakerseats::PriorityKey{a->isLocalAttendee(),
                                             speakerseats::roleRank(a->getExtraRole()),
                                             std::move(name), std::move(a)});
  }
  std::sort(keys.begin(), keys.end(), speakerseats::priorityBefore);
  // Refills every slot emptied above, which is why keys must hold exactly one entry per attendee.
  for (size_t i = 0; i < keys.size(); ++i)
    orderedCollection[i] = std::move(keys[i].attendee);
  orderStale = false;
  if (Log::Logger::isEnabled(Log::DBG))
    for (const boost::shared_ptr<MeetingAttendeePublic>& a : orderedCollection)
      Log::Logger::_sPrintf(Log::DBG, speakerseats::kSeatsSource, speakerseats::kCompareLine,
                            "[compare] attendee=%s", a->getDisplayName().c_str());
}

void ActiveSpeakerManagerImpl::sortActiveSpeakers(std::map<int, types::SessionId>& order) {
  // The swaps happen in orderedCollection itself and do not mark it stale, so the seating lasts
  // until a join, departure or role change triggers the next priority sort.
  speakerseats::sortActiveSpeakersBase(speakersLimit(), orderedCollection, order);
}

void ActiveSpeakerManagerImpl::sortActiveSpeakersPresence(Attendees& candidates,
                                                          std::map<int, types::SessionId>& order) {
  const size_t seats = 5;
  speakerseats::sortActiveSpeakersBase(seats, candidates, order);
  // Cutting has to follow the seating: an active speaker at place 6 has by then been swapped into
  // the first five, whereas cutting first would lose it.
  if (candidates.size() > seats) candidates.resize(seats);
}

bool ActiveSpeakerManagerImpl::update(bool presence) {
  if (orderStale) sortAttendeesWithPrioritities();
  // Read once, so that all attendees are judged against the same moment.
  const boost::posix_time::ptime at = now();
  std::vector<types::SessionId> changed;
  Attendees candidates;
  for (const boost::shared_ptr<MeetingAttendeePublic>& a : orderedCollection) {
    ActiveSpeakerState state = a->getActiveSpeakerState();
    // Muting makes an attendee idle at once, however recently it spoke, and keeps it out of the
    // presence candidates.
    if (a->isMuted()) {
      if (state != ActiveSpeakerState::Idle) {
        a->setActiveSpeakerState(ActiveSpeakerState::Idle);
        changed.push_back(a->getId());
      }
      continue;
    }
    const uint64_t t = speakerseats::elapsedSilence(a->getActiveSpeakerUpdateTime(), at);
    if (t > idleTime) {
      if (state != ActiveSpeakerState::Idle) {
        state = ActiveSpeakerState::Idle;
        a->setActiveSpeakerState(state);
        changed.push_back(a->getId());
      }
    } else if (t > passiveTime && t < idleTime) {
      // An idle attendee whose silence lies in this band also becomes passive. This loop never
      // sets Active; that state has to be set elsewhere.
      if (state != ActiveSpeakerState::Passive) {
        state = ActiveSpeakerState::Passive;
        a->setActiveSpeakerState(state);
        changed.push_back(a->getId());
      }
    }
    // Uses the state as just adjusted; the candidates keep the priority order of the collection.
    if (state != ActiveSpeakerState::Idle) candidates.push_back(a);
  }

  std::map<int, types::SessionId> order;
  if (presence) {
    sortActiveSpeakersPresence(candidates, order);
    // Presence mode seats its own short list and leaves orderedCollection as it was; the other
    // mode reseats the collection and leaves presenceSpeakers from the last presence update.
    presenceSpeakers = std::move(candidates);
  } else {
    sortActiveSpeakers(order);
  }

  if (notificationsDelegate) {
    // State changes are reported before seat changes, and an empty set is not reported at all. The
    // return value tells of changes even when no delegate is set.
    if (!changed.empty()) notificationsDelegate->activeSpeakerStatusUpdated(changed);
    if (!order.empty()) notificationsDelegate->activeSpeakerOrderUpdated(order);
  }
  return !changed.empty() || !order.empty();
}

void ActiveSpeakerManagerImpl::restart() {
  orderedCollection.clear();
  presenceSpeakers.clear();
}

void ActiveSpeakerManagerImpl::update(const std::vector<types::SessionId>& ids,
                                      boost::function<void(meeting::MeetingAttendeeData&)> fn) {
  const boost::posix_time::ptime at = now();
  for (types::SessionId id : ids) {
    // Looks only among held attendees, so ids outside the collection are skipped without a
    // callback.
    const boost::shared_ptr<MeetingAttendeePublic> a = getAttendeeById(id);
    if (!a) continue;
    // The lookup matches on the attendee's own id, so this branch answers a request for id 0.
    if (a->getId() == 0) {
      if (Log::Logger::isEnabled(Log::WRN))
        Log::Logger::_sPrintf(Log::WRN, speakerseats::kSeatsSource, speakerseats::kUnknownLine,
                              "Unknown attendee requested: %u", static_cast<unsigned>(id));
      continue;
    }
    const uint64_t t = speakerseats::elapsedSilence(a->getActiveSpeakerUpdateTime(), at);
    const ActiveSpeakerState state = a->getActiveSpeakerState();
    // Idle goes through the delegate, while passive is set on the attendee directly. Neither is
    // announced to the notifications delegate by this overload.
    if (t > idleTime && state != ActiveSpeakerState::Idle)
      delegate->setSpeakerState(id, static_cast<long>(ActiveSpeakerState::Idle));
    else if (t > passiveTime && t < idleTime && state != ActiveSpeakerState::Passive)
      a->setActiveSpeakerState(ActiveSpeakerState::Passive);
    // Built after the state step and destroyed at the end of the iteration, so fn must not keep a
    // reference to it.
    meeting::MeetingAttendeeData snapshot(*a);
    fn(snapshot);
  }
}

bool ActiveSpeakerManagerImpl::isAttendeeVisible(types::SessionId id) const {
  // Asks the delegate and not the collection, so it also answers for attendees that are not held.
  const boost::shared_ptr<MeetingAttendeePublic> a = delegate->getLiveAttendee(id);
  return a && isVisible(a.get());
}

std::vector<meeting::MeetingAttendeeData> ActiveSpeakerManagerImpl::getOrderedCollection() const {
  std::vector<meeting::MeetingAttendeeData> out;
  for (const boost::shared_ptr<MeetingAttendeePublic>& a : orderedCollection)
    if (isVisible(a.get())) out.emplace_back(*a);
  return out;
}

std::vector<meeting::MeetingAttendeeData>
ActiveSpeakerManagerImpl::getPresenceActiveSpeakers() const {
  std::vector<meeting::MeetingAttendeeData> out;
  // Holds at most five entries from the last update(true); the visibility test is made afresh, so
  // someone hidden since then is left out.
  for (const boost::shared_ptr<MeetingAttendeePublic>& a : presenceSpeakers)
    if (isVisible(a.get())) out.emplace_back(*a);
  return out;
}

boost::shared_ptr<MeetingAttendeePublic>
ActiveSpeakerManagerImpl::getAttendeeByIndex(unsigned long i) const {
  // The index counts hidden entries too, so it can differ from the position in
  // getOrderedCollection. Out of range gives null.
  return i < orderedCollection.size() ? orderedCollection[i]
                                      : boost::shared_ptr<MeetingAttendeePublic>();
}

boost::shared_ptr<MeetingAttendeePublic>
ActiveSpeakerManagerImpl::getAttendeeById(types::SessionId id) const {
  for (const boost::shared_ptr<MeetingAttendeePublic>& a : orderedCollection)
    if (a->getId() == id) return a;
  return boost::shared_ptr<MeetingAttendeePublic>();
}

namespace meeting {

types::SessionId APIAdapter::getClientId() {
  MeetingSession* s = m_pFeature->session();
  return s ? s->getClientId() : 0;
}

types::CallRole APIAdapter::getClientRole() {
  MeetingSession* s = m_pFeature->session();
  return s ? s->getClientRole() : static_cast<types::CallRole>(0);
}

bool APIAdapter::showAttendees() {
  MeetingSession* s = m_pFeature->session();
  // Without a session this is false, which leaves isVisible with its stricter rules.
  return s &&
         s->getConferenceAttribute(types::ConferenceAttributeType::ShowAttendees).parsedValue == 1;
}

bool APIAdapter::setSpeakerState(types::SessionId id, long state) {
  m_pFeature->setAttendeeSpeakerState(id, static_cast<ActiveSpeakerState>(state));
  // The result is fixed and does not tell whether the id was known.
  return true;
}

boost::shared_ptr<MeetingAttendeePublic> APIAdapter::getLiveAttendee(types::SessionId id) {
  return m_pFeature->getBridgeAttendee(id);
}

types::SessionId APIAdapter::getPersonId(types::SessionId id) {
  return m_pFeature->getPersonId(id);
}

} // namespace meeting

namespace factory {

boost::shared_ptr<ActiveSpeakerManagerImpl::Delegate>
createActiveSpeakerDelegate(meeting::MeetingAttendeeFeature* feature) {
  // The feature must not be null, as the adapter's methods use it without a test; only the session
  // may be missing.
  return boost::make_shared<meeting::APIAdapter>(feature);
}

ActiveSpeakerManagerImpl*
createActiveSpeakerManager(boost::shared_ptr<ActiveSpeakerManagerImpl::Delegate> delegate) {
  // The caller receives ownership of a plain pointer and has to delete it.
  return new ActiveSpeakerManagerImpl(std::move(delegate));
}

} // namespace factory
} // namespace tvrq
