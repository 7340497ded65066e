/*
 * Decides which sessions fill the secondary slots beside the primary presenter, and in what order.
 * Slot 0 of m_items stands for the primary and the slots from 1 up are secondary; the relay
 * supplies the participants and the pinned slots, and a stack of session ids keeps the order used
 * for paging. Speaker, join, leave and selection events adjust the stack and the remembered
 * speakers, then run update(), which refreshes the slots, builds a chain and hands it to the
 * relay. The timer may put a loud speaker into a slot between such events, and rewinding writes
 * the slots straight from the stack. Participants have to be refreshed from the relay before slots
 * are worked out, because lookups go through the held records.
 */
#include "ViE/SidebarLayout.h"

#include "Log/Log.h"

#include <algorithm>
#include <sstream>

namespace kvx {
namespace ViE {

namespace {

std::string idsText(const std::vector<uint32_t>& ids) {
  std::string out;
  for (uint32_t id : ids)
    out += "[" + std::to_string(id) + "]";
  return out;
}

} // namespace

SidebarLayout::SidebarLayout(PresentersRelay& relay) : Layout(relay, 6) {}

// Gives 0 when nothing is pinned to the primary slot.
uint32_t SidebarLayout::slot0() const {
  const auto it = m_relay.selections().find(0);
  return it == m_relay.selections().end() ? 0 : it->second;
}

// A pinned participant goes before the active speaker, but only while still held. If neither is
// held the result is an empty Participant, so callers must be ready for one.
SidebarLayout::Participant SidebarLayout::primaryPresenter() const {
  if (slot0Pinned())
    if (const Participant* p = held(slot0())) return *p;
  if (const Participant* p = held(m_activeSpeakerID)) return *p;
  return Participant();
}

// Tells whether a session may stand in a secondary slot or on the stack. The primary is turned
// away unless m_discardPrimary is on, when it is shown among the others.
bool SidebarLayout::isParticipantSuitable(uint32_t session) const {
  if (!held(session)) return false;
  return m_discardPrimary || session != primaryPresenter().id;
}

// Ranks those who could fill secondary slots: active video first, then speakers without video,
// then the rest, each group by falling speakerRank. With two streams, A (video, rank 0), B (no
// video, rank 5) and C (video, rank 3) give C, A, and B is left out.
std::vector<SidebarLayout::Participant> SidebarLayout::candidates() const {
  std::vector<Participant> out;
  if (m_numberOfStreams == 0) return out;
  std::vector<const Participant*> video, speaking, rest;
  for (const auto& h : participants()) {
    if (h.first == m_activeSpeakerID && !m_discardPrimary) continue;
    const Participant& p = h.second;
    if (PresentersRelay::hasActiveVideo(p))
      video.push_back(&p);
    else if (p.speakerRank)
      speaking.push_back(&p);
    else
      rest.push_back(&p);
  }
  for (auto* group : {&video, &speaking, &rest}) {
    // The sort is stable, so equal ranks keep the order of participants() and the slots do not
    // shuffle between updates.
    std::stable_sort(group->begin(), group->end(), [](const Participant* a, const Participant* b) {
      return a->speakerRank > b->speakerRank;
    });
    for (const Participant* p : *group) {
      if (out.size() >= m_numberOfStreams) return out;
      out.push_back(*p);
    }
  }
  return out;
}

bool SidebarLayout::hasChainItem(const Participant& participant) const {
  for (size_t i = 1; i < m_items.size(); ++i)
    if (!m_items[i].isNull() && m_items[i].participant.id == participant.id) return true;
  return false;
}

bool SidebarLayout::hasAvailableSlot() const {
  for (size_t i = 1; i < m_items.size(); ++i)
    if (m_items[i].isNull()) return true;
  return false;
}

// Returns a copy, or an empty item when the session is in no secondary slot. Changing the result
// does not change the chain.
SidebarLayout::ChainItem SidebarLayout::findChainItem(uint32_t session) const {
  for (size_t i = 1; i < m_items.size(); ++i)
    if (!m_items[i].isNull() && m_items[i].participant.id == session) return m_items[i];
  return ChainItem();
}

// Waits two seconds before the next look at the speakers, against three in resetAsSwitching()
// after a published change. Both forget the speaker being watched.
void SidebarLayout::postponeAsSwitching() {
  m_switchTimer = 2000;
  m_topSpeaker.clear();
}

void SidebarLayout::resetAsSwitching() {
  m_switchTimer = 3000;
  m_topSpeaker.clear();
}

void SidebarLayout::clearChain() {
  for (size_t i = 1; i < m_items.size(); ++i)
    m_items[i] = ChainItem();
}

// Picks the secondary slot to give up: the lowest orderID among those not pinned to their session.
// Orders 7, 3, 9 in slots 1 to 3 give slot 2, or slot 1 if slot 2 is pinned. The result is -1 when
// there is nothing to give up.
int SidebarLayout::victim() const {
  int best = -1;
  for (size_t i = 1; i < m_items.size(); ++i) {
    const ChainItem& item = m_items[i];
    if (m_relay.participantSelected(static_cast<uint32_t>(i), item.participant.id)) continue;
    if (best < 0 || item.orderID < m_items[static_cast<size_t>(best)].orderID)
      best = static_cast<int>(i);
  }
  return best;
}

void SidebarLayout::publish(const Chain& chain) {
  // Stored as well as sent, because buildPresentersChain() reads the last replacementID from
  // m_chain.
  m_chain = chain;
  m_relay.onLayoutChainChanged(chain);
}

// Reworks all slots and publishes the result. Existing items are refreshed first, then the former
// speaker is placed, and the candidates fill only what is still empty, so people already shown
// tend to keep their slots.
void SidebarLayout::update() {
  m_relay.updateParticipants();
  const Participant pp = primaryPresenter();
  const std::vector<Participant> cands = candidates();
  if (!m_items.empty()) m_items[0] = ChainItem(pp);
  if (cands.empty()) {
    clearChain();
  } else {
    updateChain(pp, cands);
    const Participant* prev = nullptr;
    // The own session is not brought back as former speaker while capturing is off.
    if (m_previousSpeakerID && (prev = held(m_previousSpeakerID)) &&
        m_previousSpeakerID == sessionID() && !m_relay.isCapturingEnabled())
      prev = nullptr;
    // Slot 0 is not searched, so 0 can mean that the primary is in no secondary slot.
    size_t found = 0;
    for (size_t i = 1; i < m_items.size() && !found; ++i)
      if (!m_items[i].isNull() && m_items[i].participant.id == pp.id) found = i;
    if (found && prev && !hasChainItem(*prev)) {
      // The two trade places: if B sits in slot 2 and takes over from A, A gets slot 2 and the
      // other slots stay still.
      m_items[found] = ChainItem(*prev);
      // The own picture gets the newest order, so victim() gives it up last.
      if (prev->id == sessionID()) m_items[found].orderID = ++ChainItem::m_uLastOrderID;
    } else if (found) {
      m_items[found] = ChainItem();
      if (prev) insertParticipant(*prev, false);
    } else if (prev) {
      insertParticipant(*prev, false);
    }
    fillChain(pp, cands);
  }
  const Chain chain = buildPresentersChain(pp, cands);
  m_chain = chain;
  resetAsSwitching();
  m_relay.onLayoutChainChanged(chain);
}

// Renews the record of each session in the chain and empties the slots of those no longer held.
// Then it moves each pinned session to its pinned slot.
void SidebarLayout::updateChain(const Participant&, const std::vector<Participant>&) {
  for (size_t i = 1; i < m_items.size(); ++i) {
    ChainItem& item = m_items[i];
    if (item.isNull()) continue;
    if (const Participant* p = held(item.participant.id))
      item.participant = *p;
    else
      item = ChainItem();
  }
  for (const auto& sel : m_relay.selections()) {
    const Participant* p = held(sel.second);
    if (!p || sel.first >= m_items.size()) continue;
    for (size_t i = 1; i < m_items.size(); ++i)
      if (!m_items[i].isNull() && m_items[i].participant.id == sel.second) {
        // Whoever stood in the pinned slot moves to the slot the pinned session leaves. With 42 in
        // slot 1, 17 in slot 3 and 42 pinned to slot 3, slot 1 gets 17 and slot 3 gets 42.
        m_items[i].participant = m_items[sel.first].participant;
        break;
      }
    m_items[sel.first] = ChainItem(*p);
  }
}

void SidebarLayout::fillChain(const Participant& pp, const std::vector<Participant>& cands) {
  if (cands.size() <= 1 && m_activeSpeakerID == sessionID() && cands.empty() &&
      slot0() != sessionID())
    return;
  // Candidates come in ranking order and each takes the first empty slot. Those already in the
  // chain are not moved, so the ranking decides who gets in but not where the others stand.
  for (const Participant& c : cands) {
    if (c.id == 0 || hasChainItem(c) || (c.id == pp.id && !m_discardPrimary)) continue;
    for (size_t i = 1; i < m_items.size(); ++i)
      if (m_items[i].isNull()) {
        m_items[i] = ChainItem(c);
        break;
      }
  }
  for (size_t i = 1; i < m_items.size(); ++i)
    if (!m_items[i].isNull() && m_items[i].participant.id == pp.id) {
      // The primary can be found here when m_discardPrimary is on. The newest order makes it the
      // last one victim() would choose.
      m_items[i].orderID = ++ChainItem::m_uLastOrderID;
      break;
    }
}

// Puts the primary itself into a secondary slot: its record is renewed if it is there already,
// otherwise it takes a free slot or the victim's. The own session is never added here. With
// rebuild false the caller has to publish.
void SidebarLayout::insertPrimary(const Participant& participant,
                                  const std::vector<Participant>& cands, bool rebuild) {
  if (hasChainItem(participant)) {
    for (size_t i = 1; i < m_items.size(); ++i)
      if (!m_items[i].isNull() && m_items[i].participant.id == participant.id)
        m_items[i] = ChainItem(participant);
  } else if (participant.id == sessionID()) {
  } else if (hasAvailableSlot()) {
    for (size_t i = 1; i < m_items.size(); ++i)
      if (m_items[i].isNull()) {
        m_items[i] = ChainItem(participant);
        break;
      }
  } else {
    const int v = victim();
    if (v > 0) m_items[static_cast<size_t>(v)] = ChainItem(participant);
  }
  if (rebuild) publish(buildPresentersChain(participant, cands));
}

// Replaces the victim in a full chain and returns true only then. A free slot means false, since
// filling those is the work of fillChain(). Sessions already shown, pinned or primary are refused
// too, so nobody appears twice.
bool SidebarLayout::insertParticipant(const Participant& participant, bool rebuild) {
  if (hasAvailableSlot() || hasChainItem(participant) ||
      m_relay.hasSelectedParticipant(participant.id) || participant.id == primaryPresenter().id)
    return false;
  const std::vector<Participant> cands = candidates();
  const int v = victim();
  if (v <= 0) return false;
  m_items[static_cast<size_t>(v)] = ChainItem(participant);
  if (rebuild) publish(buildPresentersChain(primaryPresenter(), cands));
  return true;
}

// Turns the slots into the chain for the relay. It is more than a conversion: it may clear or
// change secondary items and it pushes the shown sessions onto the stack. The caller has to store
// the result in m_chain.
SidebarLayout::Chain SidebarLayout::buildPresentersChain(const Participant& pp,
                                                         const std::vector<Participant>& cands) {
  Chain chain;
  chain.viewLayout = m_relay.getViewLayout();
  chain.sessionID = sessionID();
  chain.primaryID = m_activeSpeakerID;
  chain.discardPrimary = m_discardPrimary;
  chain.rewinding = m_relay.isRewinding();
  if (slot0Pinned() && held(slot0())) chain.primaryID = slot0();

  // While the own session is the active speaker and not pinned, and the best candidate has no
  // video, another session is named as replacement. An earlier choice is kept, so the replacement
  // does not jump as the ranking changes.
  if (sessionID() == m_activeSpeakerID && slot0() != sessionID() && !cands.empty() &&
      !cands.front().hasMedia(VoIPClient::MT_Video, false)) {
    chain.replacementID = m_chain.replacementID ? m_chain.replacementID : cands.front().id;
    // A single candidate is already the replacement, so the secondary slots are emptied. With
    // m_discardPrimary on, slot 1 carries it instead.
    if (cands.size() <= 1 && m_items.size() > 1) {
      if (!m_discardPrimary)
        clearChain();
      else
        m_items[1].participant.id = chain.replacementID;
    }
  }
  // Item 0 names a session only when it is pinned there; otherwise it is 0 and primaryID tells who
  // the primary is.
  chain.pushItem(slot0Pinned() && slot0() == pp.id && !m_discardPrimary ? pp.id : 0);
  for (size_t i = 1; i < m_items.size(); ++i) {
    // Alone in the call with the primary slot given up, the primary presenter is shown in slot 1.
    if (i == 1 && !chain.replacementID && cands.empty() && m_discardPrimary)
      chain.pushItem(pp.id);
    else
      chain.pushItem(m_items[i].participant.id);
  }

  std::vector<uint32_t> shown;
  for (size_t i = 1; i < chain.items.size(); ++i)
    if (chain.items[i] && isParticipantSuitable(chain.items[i])) shown.push_back(chain.items[i]);
  // After a rewind the stack must follow the paging order rather than the slot order. For shown A,
  // B, C and head 1, forward gives B, C, A and backward gives B, A, C.
  if (m_lastRewindDirection >= 0 && m_rewindHead >= 0 && !shown.empty()) {
    const size_t n = shown.size();
    // Empty or unsuitable slots make the list shorter than the chain, so the head is held to its
    // last index.
    size_t at = std::min(static_cast<size_t>(m_rewindHead), n - 1);
    std::vector<uint32_t> ordered;
    for (size_t k = 0; k < n; ++k) {
      ordered.push_back(shown[at]);
      at = m_lastRewindDirection == RewindForward ? (at + 1) % n : (at + n - 1) % n;
    }
    shown.swap(ordered);
  }
  VXLOGS(Log::EVT, "Presenters stack before chain update: " << stack().toString());
  stack().pushFront(shown, m_lastRewindDirection == -1 || m_lastRewindDirection == RewindForward);
  VXLOGS(Log::EVT, "Presenters stack after chain update: " << stack().toString());
  return chain;
}

// Publishes the slots as they stand, without the refilling that update() does, so that what
// onRewind() wrote is kept.
void SidebarLayout::updatePresentersChain() {
  m_relay.updateParticipants();
  const Chain chain = buildPresentersChain(primaryPresenter(), candidates());
  m_chain = chain;
  resetAsSwitching();
  m_relay.onLayoutChainChanged(chain);
}

// Fills the secondary slots from the top of the stack, slot 1 first. Slots beyond the snapshot are
// emptied, while an id that is no longer held uses up its turn and leaves its slot as it was.
void SidebarLayout::initChainItems() {
  const unsigned n = m_numberOfStreams;
  const bool capturing = m_relay.isCapturingEnabled();
  // True only on the change from not capturing to capturing.
  const bool started = capturing != m_capturing && capturing;
  m_capturing = capturing;
  unsigned k = n;
  if (n > 1) {
    // One stream belongs to slot 0, and with m_discardPrimary a second is left out where possible.
    // Six streams take five ids from the stack, or four with m_discardPrimary.
    k = n - 1;
    if (k > 1 && m_discardPrimary) k = n - 2;
  }
  const uint32_t own = sessionID();
  if (k && started && !findChainItem(own).participant.id && stack().size() && stack().exists(own)) {
    // Capturing has just begun and the own session is not in the chain yet. The front id goes to
    // the back and the own id to the front, so the snapshot below includes it.
    const std::vector<uint32_t> first = stack().snapshot(0, 1);
    stack().pushBack(first.front());
    stack().pushFront(own);
  }
  const std::vector<uint32_t> snap = stack().snapshot(0, k);
  size_t next = 0;
  for (size_t i = 1; i < m_items.size(); ++i) {
    if (next < snap.size()) {
      if (const Participant* p = held(snap[next])) m_items[i] = ChainItem(*p);
      ++next;
    } else {
      m_items[i] = ChainItem();
    }
  }
  if (started)
    for (size_t i = 1; i < m_items.size(); ++i)
      if (!m_items[i].isNull() && m_items[i].participant.id == own) {
        m_items[i].orderID = ++ChainItem::m_uLastOrderID;
        break;
      }
}

void SidebarLayout::onActiveSpeakerChanged(uint32_t session) {
  if (session == m_activeSpeakerID) return;
  const uint32_t old = m_activeSpeakerID;
  m_previousSpeakerID = old;
  // Set before the suitability check, which goes by the current primary. In the other order the
  // old speaker would still count as primary and would not get onto the stack.
  m_activeSpeakerID = session;
  if (isParticipantSuitable(old)) stack().pushFront(old);
  if (!m_discardPrimary) stack().pop(session);
  VXLOGS(Log::EVT, "Presenters stack after primary presenter change("
                       << old << " -> " << session << "): " << stack().toString());
  update();
}

// A session that may stand in a secondary slot goes to the back of the stack, unless it is there
// already. When it is the own session, the slots are first filled anew from the stack.
void SidebarLayout::onParticipantJoined(uint32_t session) {
  const bool suitable = isParticipantSuitable(session);
  if (suitable) {
    if (!stack().exists(session)) stack().pushBack(session);
  } else {
    stack().pop(session);
  }
  if (session == sessionID() && suitable) initChainItems();
  update();
}

void SidebarLayout::onParticipantLeft(uint32_t session) {
  // The former speaker is forgotten as well, so update() does not place it as if a normal change
  // of speaker had happened.
  if (session == m_activeSpeakerID) m_activeSpeakerID = m_previousSpeakerID = 0;
  if (session == m_previousSpeakerID) m_previousSpeakerID = 0;
  // A nonzero value would be carried on by the next chain, which would then name a session that
  // has left.
  if (session == m_chain.replacementID) m_chain.replacementID = 0;
  stack().pop(session);
  for (size_t i = 1; i < m_items.size(); ++i)
    if (!m_items[i].isNull() && m_items[i].participant.id == session) {
      VXLOG(Log::EVT, "Removing session(%u) from chain items", session);
      m_items[i] = ChainItem();
      break;
    }
  update();
}

void SidebarLayout::onParticipantSelected(uint32_t slot, uint32_t session) {
  // A pin on slot 0 takes the primary place from the active speaker, whom candidates() normally
  // leaves out. As former speaker, update() can still give that session a secondary slot.
  if (slot == 0 && session) m_previousSpeakerID = m_activeSpeakerID;
  update();
}

// Applies a new number of streams and the m_discardPrimary mode. Returns false without any change
// if it is already set up, not forced, the number is the same and the mode is off before and
// after.
bool SidebarLayout::setup(bool reinit, unsigned streams, bool discard, bool force) {
  if (m_setup && !force && streams == m_numberOfStreams && !m_discardPrimary && !discard)
    return false;
  m_relay.stopRewinding();
  m_rewindHead = m_lastRewindDirection = -1;
  if (discard != m_discardPrimary) {
    // Set before the suitability check, since the active speaker becomes suitable only through
    // this flag. That check also proves the session is held, which the dereference of held()
    // relies on.
    m_discardPrimary = discard;
    if (!discard) {
      stack().pop(m_activeSpeakerID);
    } else if (isParticipantSuitable(m_activeSpeakerID)) {
      stack().pushFront(m_activeSpeakerID);
      insertPrimary(*held(m_activeSpeakerID), candidates(), false);
    }
  }
  if (streams != m_numberOfStreams || m_discardPrimary) {
    // With the primary discarded one more stream is added, up to a request of 24: 5 becomes 6,
    // while 25 stays 25. The resize keeps slot 0 and the secondary slots together at that number.
    m_numberOfStreams = streams + (m_discardPrimary && streams <= 24 ? 1 : 0);
    m_items.resize(m_numberOfStreams);
  }
  if (reinit || !m_setup) initChainItems();
  // update() restarts the switch timer, so the old value is put back and a setup does not delay a
  // switch that was coming.
  const int timer = m_switchTimer;
  update();
  m_switchTimer = timer;
  m_setup = true;
  return true;
}

// Looks for the loudest speaker when the switch timer has run out and no rewind is under way.
// Returns true when a new chain was published. Each pass that gets further than the wait restarts
// the timer, with the longer delay after a change.
bool SidebarLayout::onTimerEvent(int elapsedMs) {
  m_switchTimer -= elapsedMs;
  if (m_switchTimer > 0 || m_relay.isRewinding()) return false;
  m_relay.updateParticipants();
  const Participant* top = nullptr;
  // Rank 0 does not count as speaking, and of equal ranks the first one stays.
  for (const auto& h : participants())
    if (h.second.speakerRank && (!top || h.second.speakerRank > top->speakerRank)) top = &h.second;
  if (!top) {
    postponeAsSwitching();
    return false;
  }
  const Participant speaker = *top;
  // A speaker is taken into account only when slot 0 is pinned, the primary is discarded or the
  // speaker is the own session, and only if m_topSpeaker accepts it.
  if (!(slot0Pinned() || m_discardPrimary || speaker.id == sessionID()) ||
      !m_topSpeaker.update(speaker, m_relay.now())) {
    postponeAsSwitching();
    return false;
  }
  if (speaker.id == primaryPresenter().id) {
    if (!slot0Pinned() && !hasChainItem(speaker)) {
      insertPrimary(speaker, candidates(), true);
      resetAsSwitching();
      return true;
    }
    postponeAsSwitching();
    return false;
  }
  if (insertParticipant(speaker, true)) {
    resetAsSwitching();
    return true;
  }
  postponeAsSwitching();
  return false;
}

// Pins the current primary alone for the time of paging. The old pin is saved and the primary
// worked out before the selections are cleared, since both are read from them.
void SidebarLayout::onRewindStarted() {
  m_savedPinnedID = slot0();
  const uint32_t pp = primaryPresenter().id;
  m_relay.m_selections.clear();
  if (pp) m_relay.m_selections[0] = pp;
}

// The head counts secondary slots from 0, so head h means slot h + 1. It wraps at both ends: with
// four slots, 3 goes forward to 0 and 0 goes back to 3.
void SidebarLayout::shiftRewindHead(RewindDirection direction) {
  const int s = static_cast<int>(m_items.size()) - 1;
  if (s <= 0) return;
  if (direction == RewindForward)
    m_rewindHead = m_rewindHead + 1 > s - 1 ? 0 : m_rewindHead + 1;
  else
    m_rewindHead = m_rewindHead - 1 < 0 ? s - 1 : m_rewindHead - 1;
  VXLOG(Log::EVT, "Shifted head to %d", m_rewindHead);
}

// Turns the stack by count and writes only the sessions that newly come into view, beginning at
// the head. The other slots keep their place, so paging by one normally changes one slot.
void SidebarLayout::onRewind(RewindDirection direction, unsigned count) {
  const int s = static_cast<int>(m_items.size()) - 1;
  // Nothing to page through, or nowhere to show it.
  if (s <= 0 || stack().size() == 0 || count == 0) return;
  const bool forward = direction == RewindForward;
  // Kept within the range of int, so the negation for backward paging cannot overflow.
  const int n = static_cast<int>(count % 0x7FFFFFFFu);
  stack().rewind(forward ? n : -n);
  const std::vector<uint32_t> full = stack().snapshot(0, static_cast<unsigned>(s));
  VXLOGS(Log::EVT, "Full snapshot: " << idsText(full));
  std::vector<uint32_t> remained = full;
  // Forward the new sessions are at the end of the snapshot, backward at its start. Five slots and
  // a count of 2 leave the last two ids or the first two.
  if (remained.size() > count) {
    if (forward)
      remained.erase(remained.begin(), remained.end() - count);
    else
      remained.resize(count);
  }
  VXLOGS(Log::EVT, "Remained snapshot: " << idsText(remained));
  if (m_rewindHead < 0 && m_lastRewindDirection < 0) {
    m_rewindHead = forward ? 0 : s - 1;
    VXLOG(Log::EVT, "Rewind head is set to source#%d", m_rewindHead);
  } else if (static_cast<int>(direction) != m_lastRewindDirection) {
    // The head stands one past the last written slot. After a forward write to slots 1 and 2 it is
    // 2, and turning back moves it to 1, which is slot 2, the one written last.
    shiftRewindHead(direction);
  }
  if (!remained.empty() && remained.size() < count) {
    // When count exceeds the ids at hand, the head first skips the remainder. With five slots and
    // five ids, a count of 7 skips two, so the head ends where seven single writes would have left
    // it.
    const unsigned offset = count % remained.size();
    VXLOG(Log::EVT, "Updating rewind head with offset of %u", offset);
    for (unsigned i = 0; i < offset; ++i)
      shiftRewindHead(direction);
  }
  const size_t len = remained.size();
  // 0 when the primary is discarded, so that it may then be paged through like the others.
  const uint32_t pp = m_discardPrimary ? 0 : primaryPresenter().id;
  for (size_t i = 0; i < len; ++i) {
    const uint32_t id = forward ? remained[i] : remained[len - 1 - i];
    const Participant* p = held(id);
    // An id on the stack that is no longer held has no record to show, and
    // the presenter pinned to the primary slot is shown there already.
    if (!p || id == pp) continue;
    VXLOG(Log::EVT, "Updating source#%d with session=%u", m_rewindHead, id);
    // A session already in another secondary slot moves to the head: it is
    // never shown twice.
    const size_t head = static_cast<size_t>(m_rewindHead) + 1;
    for (size_t k = 1; k < m_items.size(); ++k)
      if (k != head && !m_items[k].isNull() && m_items[k].participant.id == id)
        m_items[k] = ChainItem();
    m_items[head] = ChainItem(*p);
    shiftRewindHead(direction);
  }
  // Stored before the chain is built, because buildPresentersChain() uses the direction to order
  // the stack.
  m_lastRewindDirection = direction;
  if (!m_items.empty()) m_items[0].orderID = ++ChainItem::m_uLastOrderID;
  updatePresentersChain();
}

void SidebarLayout::onRewindStopped() {
  // Forgotten so that update() does not put the former speaker into the slots as paging ends. A
  // pin saved at the start returns to slot 0 before that update.
  m_previousSpeakerID = 0;
  if (m_savedPinnedID) {
    m_relay.m_selections[0] = m_savedPinnedID;
    m_savedPinnedID = 0;
  }
  update();
}

} // namespace ViE
} // namespace kvx
