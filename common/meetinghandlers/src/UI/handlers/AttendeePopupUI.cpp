#include "UI/handlers/AttendeePopupUI.h"

#include "SDK/SdkAPI.h"
#include "UI/handlers/CaseFold.h"
#include "UIValue/TextConvert.h"
#include "proxies/MeetingAttendeeReadonly.h"
#include "proxies/MeetingClient.h"

#include <algorithm>

using sciter::value;

CAttendeePopupUI::CAttendeePopupUI(int room) : m_room(room) {
  m_poll.markChanged(); // the first poll builds the list
}

CAttendeePopupUI::~CAttendeePopupUI() = default;

void CAttendeePopupUI::UISetNameFilter(const std::u16string& text) {
  // A text field may carry a trailing NUL, and only what stands before the first one counts.
  // Without a NUL, find returns npos and substr keeps the whole text.
  const std::u16string upToNul = text.substr(0, text.find(u'\0'));
  m_nameFilter = aux::w2utf(upToNul);
  m_foldedFilter = AttendeeListUtils::foldCase(m_nameFilter);
  m_poll.markChanged();
}

void CAttendeePopupUI::UISetInRoom(bool inRoom) {
  m_inRoom = inRoom;
  m_poll.markChanged();
}

void CAttendeePopupUI::setChanged(bool changed) {
  // In add mode a true is dropped, so joins and room moves leave that list standing under the
  // host's hand. The two setters mark m_poll directly and so work in both modes.
  if (!changed)
    m_poll.clearChanged();
  else if (m_inRoom)
    m_poll.markChanged();
}

void CAttendeePopupUI::createAttendees() {
  ++m_builds;
  m_ids.clear();
  if (m_ids.capacity() < 100) m_ids.reserve(100);
  const boost::shared_ptr<tvrq::meeting::MeetingSession> s = SdkAPI::session();
  if (!s || !s->isActive()) return;
  tvrq::meeting::MeetingAttendeeFeature* f = s->attendees();
  if (!f) return;
  tvrq::types::AttendeeQueryParams params; // every room
  params.includeModeratorConsoles = false;
  params.includeBroadcasters = true;
  f->queryAttendees(params, [this](tvrq::MeetingAttendeeReadonly* a) {
    // Someone still waiting in the lobby cannot be moved into a room.
    if (!a || a->isInLobby()) return true;
    const bool here = a->conferenceRoom() == m_room;
    if (here != m_inRoom) return true;
    if (!m_foldedFilter.empty() &&
        !AttendeeListUtils::containsFolded(a->getPrimaryIdentifier(), m_foldedFilter) &&
        !AttendeeListUtils::containsFolded(a->getSecondaryIdentifier(), m_foldedFilter))
      return true;
    m_ids.push_back(a->getId());
    return true;
  });
}

unsigned CAttendeePopupUI::createList(unsigned offset, unsigned limit, value& items) const {
  const size_t count = m_ids.size();
  // The end is cut to the list: offset 40 and limit 20 over 50 ids give rows 40 to 49. An offset
  // past the end gives no row, and items stays undefined.
  const size_t end = std::min<size_t>(static_cast<size_t>(offset) + limit, count);
  for (size_t i = offset; i < end; ++i) {
    if (items.is_undefined()) items = value::make_array();
    value row = value::make_map(1);
    row.set_item("id", value(static_cast<int>(m_ids[i])));
    items.append(row);
  }
  return static_cast<unsigned>(count);
}

value CAttendeePopupUI::UIGetUpdates(const value& arg) {
  const AttendeeListUtils::Request request(arg);
  AttendeeListUtils::ResponseKiosk answer;
  answer.all = request.showAll;
  bool page = false;
  // A marked list is rebuilt and sent even if the request is the same. Otherwise the ids of the
  // last build serve a new offset or limit without a new query.
  if (m_poll.changed()) {
    createAttendees();
    page = true;
  } else if (request.ignoreUpdates || !request.equals(m_poll.remembered())) {
    page = true;
  }
  value items;
  if (page) {
    answer.updated = true;
    const AttendeeListUtils::Page p = AttendeeListUtils::placePage(
        static_cast<uint32_t>(m_ids.size()), request.offset, request.limit);
    answer.offset = static_cast<int32_t>(p.first);
    if (!p.empty()) createList(p.first, p.end - p.first, items);
    answer.listTotal = static_cast<int32_t>(m_ids.size());
  }
  const value out = answer.result(items);
  // Done last, since the comparison above needs the request of the previous poll.
  m_poll.answered(request);
  return out;
}

void CAttendeePopupUI::onAttendeeJoined(tvrq::types::SessionId) {
  setChanged(true);
}

void CAttendeePopupUI::onAttendeeLeft(tvrq::types::SessionId) {
  setChanged(true);
}

void CAttendeePopupUI::onAttendeeSubConferenceEnter(tvrq::types::SessionId, int) {
  setChanged(true);
}

void CAttendeePopupUI::onAttendeeSubConferenceLeave(tvrq::types::SessionId, int) {
  setChanged(true);
}

void CAttendeePopupUI::onAttendeeCustomNameChanged(tvrq::types::SessionId, const std::string&) {
  // Rows carry no names, so a new name can alter the list only through the filter.
  if (!m_nameFilter.empty()) setChanged(true);
}

void CAttendeePopupUI::onAttendeeCallingNumberChanged(tvrq::types::SessionId, const std::string&) {
  if (!m_nameFilter.empty()) setChanged(true);
}
