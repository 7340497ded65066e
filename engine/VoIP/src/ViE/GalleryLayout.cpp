/*
 * Fills a fixed number of slots from the presenters stack and hands the result to the relay as a
 * chain. Joins, leaves, rewinds and setup change the stack, the offset or the slot count, and then
 * end in update(), which rebuilds the whole chain. The last rewind count decides how the offset is
 * read: equal to the slot count it means whole pages, otherwise a position in a ring. setup() has
 * to supply a slot count before anything can be shown or rewound.
 */
#include "ViE/GalleryLayout.h"

#include "Log/Log.h"

namespace kvx {
namespace ViE {

GalleryLayout::GalleryLayout(PresentersRelay& relay) : Layout(relay, 25) {}

bool GalleryLayout::isParticipantSuitable(uint32_t session) const {
  return held(session) != nullptr;
}

// Seven entries in three slots give {3, 1}. A second value of 0 means that the last page is full,
// as with nine entries, which give {3, 0}.
std::pair<unsigned, unsigned> GalleryLayout::rewindPages() const {
  const unsigned size = static_cast<unsigned>(stack().size());
  const unsigned n = m_numberOfStreams;
  if (n == 0) return {0, 0};
  return {size / n + (size % n ? 1 : 0), size % n};
}

void GalleryLayout::update() {
  PresentersRelay::Chain chain;
  chain.viewLayout = m_relay.getViewLayout();
  chain.sessionID = sessionID();
  chain.rewinding = m_relay.isRewinding();
  const std::vector<uint32_t> snap = stack().items();
  const size_t size = snap.size();
  const size_t n = m_numberOfStreams;
  if (size) {
    if (m_rewindStep == m_numberOfStreams) {
      // A partial last page is pulled back so that it is shown full: with 7 entries, 3 slots and
      // offset 6 the start becomes 4, and entries 4, 5 and 6 appear. m_offset itself stays 6, so
      // the page number is still right at the next rewind.
      size_t start = m_offset;
      if (start + n > size && n < size) start = size - n;
      for (size_t i = start; i < size && chain.items.size() < n; ++i)
        chain.pushItem(snap[i]);
    } else {
      // Scrolling wraps round the end: 7 entries, 3 slots and offset 5 show entries 5, 6 and 0.
      // The bound on k keeps an entry from appearing twice when there are more slots than entries.
      const size_t start = m_offset % size;
      for (size_t k = 0; k < size && chain.items.size() < n; ++k)
        chain.pushItem(snap[(start + k) % size]);
    }
  }
  // Session 0 marks an empty slot, so the chain has at least as many items as there are slots.
  while (chain.items.size() < n)
    chain.pushItem(0);
  m_chain = chain;
  m_relay.onLayoutChainChanged(chain);
}

void GalleryLayout::onRewind(RewindDirection direction, unsigned count) {
  const unsigned size = static_cast<unsigned>(stack().size());
  const unsigned n = m_numberOfStreams;
  // Nothing to page through, or no slot to show it in.
  if (size == 0 || n == 0) return;
  m_rewindStep = count;
  const bool forward = direction == RewindForward;
  if (count == n) {
    const unsigned pages = rewindPages().first;
    // The division drops any scroll position inside a page, so paging after scrolling starts from
    // the page that holds the offset. Of 3 pages, forward from page 2 wraps to 0 and back from
    // page 0 wraps to 2.
    int page = static_cast<int>(m_offset / n);
    VXLOG(Log::EVT, "Current page is %d out of %u", page, pages);
    page += forward ? 1 : -1;
    if (page > static_cast<int>(pages) - 1) page = 0;
    if (page < 0) page = static_cast<int>(pages) - 1;
    VXLOG(Log::EVT, "Rewinded page is %d", page);
    m_offset = static_cast<unsigned>(page) * n;
  } else if (forward) {
    m_offset = (count % size + m_offset) % size;
  } else {
    // Signed arithmetic lets the result go below zero. Since count is first reduced modulo size,
    // one addition of size is enough: offset 1 back by 3 among 7 entries gives -2, then 5.
    const int64_t off = static_cast<int64_t>(m_offset) - (count % size);
    m_offset = static_cast<unsigned>(off < 0 ? off + size : off);
  }
  update();
}

void GalleryLayout::onParticipantJoined(uint32_t session) {
  if (isParticipantSuitable(session)) {
    if (!stack().exists(session)) stack().pushBack(session);
    const PresentersRelay::Participant* p = held(session);
    // A participant with video trades places with the first one without video on an earlier page.
    // With 4 slots, index 9 is on page 2, so an entry at index 3 qualifies, while one at index 8
    // is on the same page and does not.
    if (PresentersRelay::hasActiveVideo(*p) && m_numberOfStreams) {
      const std::vector<uint32_t> copy = stack().items();
      const int index = stack().index(session);
      const unsigned page = static_cast<unsigned>(index) / m_numberOfStreams;
      for (size_t i = 0; i < copy.size(); ++i) {
        const PresentersRelay::Participant* other = held(copy[i]);
        if (!other || PresentersRelay::hasActiveVideo(*other)) continue;
        if (i / m_numberOfStreams < page) {
          stack().swap(session, copy[i]);
          break;
        }
      }
    }
  } else {
    stack().pop(session);
  }
  update();
}

void GalleryLayout::onParticipantLeft(uint32_t session) {
  bool replaced = false;
  if (rewindPages().first <= 1) {
    stack().pop(session);
  } else {
    // With several pages an entry from the end takes the leaver's place, so the pages in between
    // need not shift. More than one page also means that the stack is not empty, which back()
    // requires.
    const std::vector<uint32_t> ids = stack().items();
    uint32_t replacement = ids.back();
    if (replacement == session) replacement = ids.size() >= 2 ? ids[ids.size() - 2] : 0;
    if (replacement) {
      VXLOG(Log::EVT, "Replacing session(%u) with session(%u)", session, replacement);
      replaced = stack().replace(session, replacement);
    } else {
      VXLOG(Log::EVT, "There's no candidate to replace session(%u)", session);
    }
    if (!replaced) stack().pop(session);
  }
  // The stack may have shrunk below the offset; the view then returns to the start.
  if (m_offset >= stack().size()) m_offset = 0;
  update();
}

bool GalleryLayout::setup(bool, unsigned streams, bool, bool force) {
  // Sorting happens on the first setup or when forced, so a later change of the slot count alone
  // keeps the current order.
  if (!m_setup || force) {
    // Speakers by decreasing speech, then the silent ones...
    std::vector<uint32_t> copy = stack().items();
    while (!copy.empty()) {
      size_t pick = 0;
      const PresentersRelay::Participant* best = nullptr;
      for (size_t i = 0; i < copy.size(); ++i) {
        const PresentersRelay::Participant* p = held(copy[i]);
        // Picks the lowest activity left. Speakers go to the front one after another, so the
        // loudest, picked last, ends up first: activities 0, 5 and 2 end as 5, 2, 0. Ids without a
        // participant are picked after the others and go to the back.
        if (p && (!best || p->speechActivity < best->speechActivity)) {
          best = p;
          pick = i;
        }
      }
      if (best && best->speechActivity > 0)
        stack().pushFront(copy[pick]);
      else
        stack().pushBack(copy[pick]);
      copy.erase(copy.begin() + static_cast<long>(pick));
    }
    // ... with video first, in that order.
    const std::vector<uint32_t> fresh = stack().items();
    // Walking backwards while pushing to the front keeps the relative order of those with video.
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it)
      if (const PresentersRelay::Participant* p = held(*it))
        if (PresentersRelay::hasActiveVideo(*p)) stack().pushFront(*it);
    // While capturing is enabled, the own session is brought to the front if it would otherwise
    // fall outside the first page.
    if (m_relay.isCapturingEnabled() && stack().index(sessionID()) >= static_cast<int>(streams))
      stack().pushFront(sessionID());
  }
  m_setup = true;
  if (streams != m_numberOfStreams || force) {
    m_numberOfStreams = streams;
    m_offset = 0;
    m_rewindStep = 0;
  }
  update();
  return true;
}

} // namespace ViE
} // namespace kvx
