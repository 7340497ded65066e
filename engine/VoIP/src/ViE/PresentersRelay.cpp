/*
 * Turns the owner's participant list into the held set and passes the differences on as leaves and
 * joins. These, like pins, rewinds and timer ticks, go to the current layout object, which works
 * on the shared stack. The chain handed to onLayoutChainChanged is kept, so that its visible ids
 * can lead the stack when the layout object is replaced. The held set is swapped in before the
 * layout hears of a change, and m_viewLayout and m_confFlags must be stored before
 * onParticipantUpdated runs, because its filter reads them.
 */
#include "ViE/PresentersRelay.h"
#include "Utils/ThreadAnnotations.h"

#include "ViE/GalleryLayout.h"
#include "ViE/SidebarLayout.h"

#include "Log/Log.h"

#include <algorithm>
#include <sstream>

namespace kvx {
namespace ViE {

// Counts across all relays in the process. The first filled item gets 1, so 0 stays with the
// default-built null item.
std::atomic<uint32_t> PresentersRelay::ChainItem::m_uLastOrderID{0};

bool PresentersRelay::hasActiveVideo(const Participant& p) {
  return p.hasMedia(VoIPClient::MT_Video, true);
}

// ---- Chain ------------------------------------------------------------------------------------

void PresentersRelay::Chain::reset() {
  // The constructor relies on this for the plain members, which have no initialisers of their own,
  // so a new one has to be set here too.
  viewLayout = Sidebar;
  sessionID = primaryID = replacementID = 0;
  discardPrimary = rewinding = false;
  empty = true;
  items.clear();
}

// A zero id takes up a slot but does not count as content: after pushing 0 and 0 the chain is
// still empty, after 0 and 7 it is not.
void PresentersRelay::Chain::pushItem(uint32_t id) {
  items.push_back(id);
  if (id) empty = false;
}

// Index 0 is skipped: with items {5, 0, 7, 5}, id 5 gives 3, not 0. Asking for id 0 gives the
// first unfilled slot after the leading one, here 1.
int PresentersRelay::Chain::findItem(uint32_t id) const {
  for (size_t i = 1; i < items.size(); ++i)
    if (items[i] == id) return static_cast<int>(i);
  return -1;
}

// ---- Stack ------------------------------------------------------------------------------------

void PresentersRelay::Stack::erase(uint32_t id) {
  // Removing the first match is enough, since callers erase an id before they insert it and it is
  // therefore present at most once.
  const auto it = std::find(m_ids.begin(), m_ids.end(), id);
  if (it != m_ids.end()) m_ids.erase(it);
}

void PresentersRelay::Stack::pushFront(uint32_t id) {
  if (id == 0) {
    VXLOG(Log::FLT, "Attempt to add session with ID=0 to stack");
    return;
  }
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  erase(id);
  m_ids.push_front(id);
}

// Moves a batch under one lock, so other threads never see it half done. With the stack [9, 2],
// pushing {1, 2, 3} gives [1, 2, 3, 9] if keepOrder is set, because the ids are pushed last to
// first, and [3, 2, 1, 9] otherwise.
void PresentersRelay::Stack::pushFront(const std::vector<uint32_t>& ids, bool keepOrder) {
  unsigned zeros = 0;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    auto move = [&](uint32_t id) VX_REQUIRES(m_mutex) {
      if (id == 0) {
        ++zeros;
        return;
      }
      erase(id);
      m_ids.push_front(id);
    };
    if (keepOrder)
      for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        move(*it);
    else
      for (uint32_t id : ids)
        move(id);
  }
  // Zeros are only counted under the lock and logged here, after its release, so that the logger
  // is not called with the mutex held.
  for (unsigned i = 0; i < zeros; ++i)
    VXLOG(Log::FLT, "Attempt to add sessions with ID=0 to stack");
}

void PresentersRelay::Stack::pushBack(uint32_t id) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  erase(id);
  m_ids.push_back(id);
}

void PresentersRelay::Stack::pop(uint32_t id) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  erase(id);
}

// Puts b in the place of a and drops b's old entry, so the stack gets one shorter: [1, 2, 3] with
// a=1 and b=3 becomes [3, 2]. Nothing changes unless both ids are present and differ.
bool PresentersRelay::Stack::replace(uint32_t a, uint32_t b) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  const auto ia = std::find(m_ids.begin(), m_ids.end(), a);
  const auto ib = std::find(m_ids.begin(), m_ids.end(), b);
  if (ia == m_ids.end() || ib == m_ids.end() || ia == ib) return false;
  *ia = b;
  // Erasing from the middle of a deque invalidates its iterators, so the write through ia has to
  // come first.
  m_ids.erase(ib);
  return true;
}

bool PresentersRelay::Stack::swap(uint32_t a, uint32_t b) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  const auto ia = std::find(m_ids.begin(), m_ids.end(), a);
  const auto ib = std::find(m_ids.begin(), m_ids.end(), b);
  if (ia == m_ids.end() || ib == m_ids.end() || ia == ib) return false;
  std::iter_swap(ia, ib);
  return true;
}

bool PresentersRelay::Stack::exists(uint32_t id) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
}

int PresentersRelay::Stack::index(uint32_t id) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  const auto it = std::find(m_ids.begin(), m_ids.end(), id);
  return it == m_ids.end() ? -1 : static_cast<int>(it - m_ids.begin());
}

size_t PresentersRelay::Stack::size() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_ids.size();
}

std::vector<uint32_t> PresentersRelay::Stack::items() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return std::vector<uint32_t>(m_ids.begin(), m_ids.end());
}

// A positive n moves ids from the front to the back, a negative one the other way: [1, 2, 3, 4]
// becomes [2, 3, 4, 1] for 1 and [4, 1, 2, 3] for -1. Full turns drop out, so 5 acts like 1 here,
// and 0 changes nothing.
void PresentersRelay::Stack::rewind(int n) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (m_ids.empty()) return;
  const size_t count = m_ids.size();
  // Widening before the negation keeps the smallest int from overflowing. The remainder also needs
  // a non-zero count, hence the return above.
  const size_t k = static_cast<size_t>(n < 0 ? -static_cast<int64_t>(n) : n) % count;
  if (n > 0)
    std::rotate(m_ids.begin(), m_ids.begin() + static_cast<long>(k), m_ids.end());
  else
    std::rotate(m_ids.begin(), m_ids.end() - static_cast<long>(k), m_ids.end());
}

void PresentersRelay::Stack::reverse() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  std::reverse(m_ids.begin(), m_ids.end());
}

// Reads the stack as a ring without turning it: [1, 2, 3, 4] with offset -1 and limit 2 gives {4,
// 1}. A limit of 0, or one above the size, returns each id once.
std::vector<uint32_t> PresentersRelay::Stack::snapshot(int offset, unsigned limit) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  std::vector<uint32_t> out;
  if (m_ids.empty()) return out;
  const int64_t size = static_cast<int64_t>(m_ids.size());
  int64_t start = offset % size;
  // The remainder of a negative offset is negative or zero in C++, so it is shifted into range: -1
  // of 4 becomes 3.
  if (start < 0) start += size;
  const size_t n = limit && limit < m_ids.size() ? limit : m_ids.size();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    out.push_back(m_ids[static_cast<size_t>((start + static_cast<int64_t>(i)) % size)]);
  return out;
}

std::string PresentersRelay::Stack::toString() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (m_ids.empty()) return "[]";
  std::string out;
  for (uint32_t id : m_ids) {
    out += '[';
    out += std::to_string(id);
    out += ']';
  }
  return out;
}

// ---- TopSpeaker, Observer, Layout -------------------------------------------------------------

bool PresentersRelay::TopSpeaker::update(const Participant& p, int64_t nowUs) {
  // The wait restarts only when the id changes; later updates of the same speaker refresh the data
  // but keep the start time.
  if (p.id != participant.id) since = nowUs;
  participant = p;
  if (p.id == 0) return false;
  if (PresentersRelay::hasActiveVideo(p)) return true;
  // A speaker without video who took over at 1000000 us is accepted from 6000000 us on, the full
  // five seconds included.
  return nowUs - since > 4999999;
}

PresentersRelay::Observer::~Observer() {
  // Only the size is compared, so a reordering or an equal exchange goes unreported. Guards can
  // nest: the inner one reports first, and the outer one reports again if the size still differs
  // from its own start. The call is virtual, so no guard may end while the relay is being
  // constructed or destroyed.
  const size_t now = m_relay.m_stack.size();
  if (now != m_size)
    m_relay.onPresentersStackChanged(m_relay.getViewLayout(), static_cast<unsigned>(now));
}

PresentersRelay::Layout::Layout(PresentersRelay& relay, unsigned count)
    : m_relay(relay), m_items(count), m_numberOfStreams(count) {}

PresentersRelay::Layout::~Layout() = default;

const PresentersRelay::Participant* PresentersRelay::Layout::held(uint32_t id) const {
  return m_relay.findParticipant(id);
}

// ---- PresentersRelay --------------------------------------------------------------------------

PresentersRelay::PresentersRelay(Clock clock) : m_clock(clock) {
  // Creates the first layout object, so m_layout is set before events arrive. No rewinding runs
  // yet, so onRewindingEnded, which is still pure virtual here, is not reached.
  onViewLayoutChanged(Sidebar);
}

PresentersRelay::~PresentersRelay() = default;

const char* PresentersRelay::viewLayout2str(ViewLayout layout) {
  switch (layout) {
  case Sidebar:
    return "Sidebar";
  case Gallery:
    return "Gallery";
  }
  return "UNKNOWN";
}

// The pointer leads into m_participants and must not be kept across onParticipantUpdated, which
// replaces the whole map.
const PresentersRelay::Participant* PresentersRelay::findParticipant(uint32_t session) const {
  const auto it = m_participants.find(session);
  return it == m_participants.end() ? nullptr : &it->second;
}

bool PresentersRelay::participantSelected(uint32_t slot, uint32_t session) const {
  const auto it = m_selections.find(slot);
  return it != m_selections.end() && it->second == session;
}

bool PresentersRelay::hasSelectedParticipant(uint32_t session) const {
  for (const auto& s : m_selections)
    if (s.second == session) return true;
  return false;
}

// Refreshes just the speaker rank and speech activity of those already held. Newcomers are
// skipped, the missing stay, and the layout is not told.
void PresentersRelay::updateParticipants() {
  const Participants fresh = getParticipants();
  for (const auto& f : fresh) {
    const auto it = m_participants.find(f.first);
    if (it == m_participants.end()) continue;
    it->second.speakerRank = f.second.speakerRank;
    it->second.speechActivity = f.second.speechActivity;
  }
}

// Filters a fresh list, compares it with the held set and reports leaves, then joins. Zero for
// updated means that no particular participant changed and only the differences count.
void PresentersRelay::onParticipantUpdated(uint32_t updated) {
  Observer guard(*this);
  Participants fresh = getParticipants();
  // Adopted before the comparison, so when the own session moves to another sub-conference, the
  // old one's attendees leave and the new one's join in the same pass.
  const auto own = fresh.find(m_ownSessionID);
  if (own != fresh.end() && own->second.subConference != m_subConferenceID) {
    m_subConferenceID = own->second.subConference;
    VXLOGS(Log::EVT, "SubConferenceID is changed to " << m_subConferenceID);
  }
  for (auto it = fresh.begin(); it != fresh.end();) {
    const Participant& p = it->second;
    const bool local = it->first == m_ownSessionID;
    bool drop = false;
    if (p.privateASD && !PresentersRelay::hasActiveVideo(p)) {
      drop = true;
    } else if (!local && p.inLobby) {
      drop = true;
    } else if (m_confFlags && (!local || (m_confFlags & 0x4))) {
      // The own session is exempt from these tests unless 0x4 is set, and then all the set bits
      // apply to it too. With flags 0x5, a participant stays only as a moderator whose muteState2
      // is not Strict.
      drop = ((m_confFlags & 0x1) && p.muteState2 == SessionController::Strict) ||
             ((m_confFlags & 0x2) && p.muteState3 == SessionController::Strict) ||
             ((m_confFlags & 0x4) && p.role != SessionController::Moderator);
    }
    it = drop ? fresh.erase(it) : std::next(it);
  }
  // Drops the own session, if it has no active video, when the filtered list has exactly "alone"
  // entries. With own id 5 and primary 9, both {5} and {5, 9} lose the 5, while {5, 7, 9} keeps
  // it.
  if (getViewLayout() == Sidebar && (m_confFlags & 0x4)) {
    const auto self = fresh.find(m_ownSessionID);
    const size_t alone = fresh.count(m_primaryPresenterID) ? 2 : 1;
    if (self != fresh.end() && !PresentersRelay::hasActiveVideo(self->second) &&
        fresh.size() == alone)
      fresh.erase(self);
  }

  std::vector<uint32_t> left, joined;
  if (updated && !fresh.count(updated) && m_participants.count(updated)) left.push_back(updated);
  for (const auto& f : fresh) {
    const bool isHeld = m_participants.count(f.first) != 0;
    if (f.second.subConference == m_subConferenceID) {
      // The updated participant counts as joined even if already held, which makes the layout look
      // at its changed state again.
      if (f.first == updated || !isHeld) joined.push_back(f.first);
    } else if (isHeld) {
      left.push_back(f.first);
    }
  }
  for (const auto& h : m_participants)
    if (!fresh.count(h.first)) left.push_back(h.first);

  Participants kept;
  for (auto& f : fresh)
    if (f.second.subConference == m_subConferenceID) kept.emplace(f.first, std::move(f.second));
  // Both lists are complete by now, as they need the old set. The swap comes before the callbacks
  // so that the layout's lookups find the new one.
  m_participants.swap(kept);

  for (uint32_t id : left)
    onParticipantLeft(id);
  for (uint32_t id : joined)
    onParticipantJoined(id);
}

void PresentersRelay::onParticipantJoined(uint32_t session) {
  // Without a primary presenter the first to join takes the role. The call runs
  // onParticipantUpdated again, but the id is stored first, so a nested join does not choose
  // another.
  if (m_primaryPresenterID == 0 && m_ownSessionID != 0) onPrimaryPresenterChanged(session);
  VXLOGS(Log::EVT,
         "Presenters stack before session(" << session << ") joined: " << m_stack.toString());
  m_layout->onParticipantJoined(session);
  VXLOGS(Log::EVT,
         "Presenters stack after session(" << session << ") joined: " << m_stack.toString());
}

void PresentersRelay::onParticipantLeft(uint32_t session) {
  for (auto it = m_selections.begin(); it != m_selections.end(); ++it)
    if (it->second == session) {
      // The erase invalidates the iterator, so the loop must end here.
      m_selections.erase(it);
      break;
    }
  VXLOGS(Log::EVT,
         "Presenters stack before session(" << session << ") left: " << m_stack.toString());
  m_layout->onParticipantLeft(session);
  VXLOGS(Log::EVT,
         "Presenters stack after session(" << session << ") left: " << m_stack.toString());
  // Cleared last, so the id still names the leaver while the layout handles the leave. The zero
  // lets the next joiner take over.
  if (session == m_primaryPresenterID) m_primaryPresenterID = 0;
}

void PresentersRelay::onPrimaryPresenterChanged(uint32_t session) {
  Observer guard(*this);
  // Stored first because the filter in onParticipantUpdated reads it; the layout then hears of the
  // speaker with the held set up to date.
  m_primaryPresenterID = session;
  onParticipantUpdated(0);
  m_layout->onActiveSpeakerChanged(session);
}

// A session of 0 removes the slot's pin. Repeating the current pin stops early, but clearing a
// slot that has none still reaches the layout.
void PresentersRelay::onPresenterSelected(uint32_t slot, uint32_t session) {
  if (isRewinding()) {
    VXLOG(Log::WRN, "Skip presenter(%u) selection because of rewinding", session);
    return;
  }
  if (getViewLayout() == Gallery) {
    VXLOG(Log::WRN, "Skip presenter(%u) selection because of gallery view layout", session);
    return;
  }
  const auto it = m_selections.find(slot);
  if (it != m_selections.end()) {
    if (it->second == session) return;
    if (session)
      it->second = session;
    else
      m_selections.erase(it);
  } else if (session) {
    m_selections[slot] = session;
  }
  m_layout->onParticipantSelected(slot, session);
}

void PresentersRelay::onRewind(RewindDirection direction, unsigned count) {
  VXLOGS(Log::EVT, "Rewinding " << (direction == RewindForward ? "forward" : "back") << " for "
                                << count << " positions");
  if (!isRewinding()) onRewindStarted();
  // Each further step restarts the 3000 ms countdown, while onRewindStarted runs only for the
  // first of a series.
  m_rewindTimeLeft = 3000;
  VXLOGS(Log::EVT, "Presenters stack before rewinding: " << m_stack.toString());
  m_layout->onRewind(direction, count);
  VXLOGS(Log::EVT, "Presenters stack after rewinding: " << m_stack.toString());
}

void PresentersRelay::onRewindStarted() {
  VXLOG(Log::EVT, "Rewinding is started");
  m_rewindTimeLeft = 3000;
  m_layout->onRewindStarted();
}

void PresentersRelay::onRewindStopped() {
  VXLOG(Log::EVT, "Rewinding is stopped");
  // Zeroed before the callbacks, so isRewinding() is already false in them. Pins made before the
  // rewinding are lost, and the owner is told after the layout.
  m_rewindTimeLeft = 0;
  m_selections.clear();
  m_layout->onRewindStopped();
  onRewindingEnded();
}

void PresentersRelay::stopRewinding() {
  if (!isRewinding()) return;
  VXLOG(Log::EVT, "Forcing stop of rewinding");
  onRewindStopped();
}

bool PresentersRelay::onTimerEvent(int elapsedMs) {
  if (isRewinding()) {
    // With ticks of 1000 ms the third one after the last step brings 3000 to 0 and ends the
    // rewinding, before the layout gets that same tick.
    m_rewindTimeLeft -= elapsedMs;
    if (m_rewindTimeLeft < 1) onRewindStopped();
  }
  return m_layout->onTimerEvent(elapsedMs);
}

// Replaces the layout object and fits the stack to it, but does not store m_viewLayout;
// onConfModeChanged does that beforehand. Rewinding is stopped first, so that the old layout
// object gets the call.
void PresentersRelay::onViewLayoutChanged(ViewLayout layout) {
  VXLOGS(Log::EVT, "Set " << viewLayout2str(layout) << " view layout");
  m_selections.clear();
  stopRewinding();
  VXLOGS(Log::EVT, "Presenters stack before view layout change: " << m_stack.toString());
  // Whoever was visible leads the new stack: chain items {0, 7, 5} turn [3, 5, 7] into [7, 5, 3].
  // Ids no longer held are left out, as pushing them would bring them back.
  std::vector<uint32_t> shown;
  for (uint32_t id : m_chain.items)
    if (id && m_participants.count(id)) shown.push_back(id);
  m_stack.pushFront(shown, true);
  if (layout == Sidebar)
    m_layout.reset(new SidebarLayout(*this));
  else if (layout == Gallery)
    m_layout.reset(new GalleryLayout(*this));
  // Suitability is asked of the new layout. Missing ids are pushed one by one in ascending order,
  // so 4 and 6 end up in front as [6, 4].
  for (const auto& p : m_participants) {
    if (!m_layout->isParticipantSuitable(p.first))
      m_stack.pop(p.first);
    else if (!m_stack.exists(p.first))
      m_stack.pushFront(p.first);
  }
  VXLOGS(Log::EVT, "Presenters stack after view layout change: " << m_stack.toString());
  m_layout->onActiveSpeakerChanged(m_primaryPresenterID);
}

bool PresentersRelay::onConfModeChanged(ViewLayout layout, int flags, unsigned streams,
                                        bool discardPrimary, bool force) {
  Observer guard(*this);
  bool reinit = false;
  if (layout != getViewLayout() || force) {
    reinit = true;
    updateParticipants();
    if (layout != getViewLayout()) {
      // The filter depends on the view layout, so the new value is stored before the held set is
      // rebuilt. The old layout object still receives these leaves and joins, and its successor
      // starts from the result.
      m_viewLayout.store(layout);
      onParticipantUpdated(0);
      onViewLayoutChanged(layout);
    }
  }
  if (flags != m_confFlags) {
    m_confFlags = flags;
    onParticipantUpdated(0);
  }
  // Runs last, when the layout object, the held set and the flags are all current. reinit is also
  // true for a forced call that keeps the layout.
  return m_layout->setup(reinit, streams, discardPrimary, force);
}

void PresentersRelay::onLayoutChainChanged(const Chain& chain) {
  // This copy outlives the layout object, and onViewLayoutChanged takes the visible ids from it.
  // It is stored before the owner is notified, so chain() already agrees with the notification.
  m_chain = chain;
  onPresentersChainChanged(getViewLayout(), m_chain);
}

} // namespace ViE
} // namespace kvx
