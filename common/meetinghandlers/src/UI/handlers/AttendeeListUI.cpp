/*
 * Answers the attendee list's script calls from session state held here and in the active-speaker
 * and dial-out managers. Notifications and filter setters change that state and mark the poll
 * state. The next presence poll then asks the seats, the dial-outs and the poll state in turn
 * whether anything changed, and if so rebuilds m_rows and returns one page of it. Index lookups
 * read the rows that poll left behind. Polls report nothing until OnSessionStarted has created the
 * dial-out manager, and the handlers for a session's end put everything back to its starting
 * values.
 */
#include "UI/handlers/AttendeeListUI.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "Team/TeamClientSharedInstance.h"
#include "UI/handlers/CaseFold.h"
#include "UI/handlers/ScriptMethods.h"
#include "UIValue/TextConvert.h"
#include "proxies/ActiveSpeakerManager2.h"
#include "proxies/ConferenceAttribute.h"
#include "proxies/MeetingAttendeePublic.h"
#include "proxies/MeetingClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

using sciter::value;
using tvrq::meeting::MeetingAttendeeData;
typedef DialOutAttendeeManager::DialOutData DialOutData;

namespace attlist {

// These ids go out with the header rows and come back in the toggle call, where the waiting list's
// id is compared as text, so the scripts must return it unchanged.
const char kWaitingListHeader[] = "lobby_header.waiting_list";
const char kInMeetingHeader[] = "lobby_header.in_meeting_list";
// Bits of m_lobbySections, one for each section; both set gives 3, the value reset() restores.
const int32_t kWaitingListOpen = 1;
const int32_t kInMeetingOpen = 2;

std::string textOf(const value& v) {
  return aux::w2utf(v.to_string());
}

// Anything that is not an integer value, such as a number passed as text, gives def.
int intOf(const value& v, int def) {
  return v.is_int() ? v.get(0) : def;
}

// Maps the speaker level to the step the scripts draw: -1 for an idle attendee, 0 for one who is
// not idle but at level 0, then 1 to 4 in bands of four levels. Level 3 gives 1, level 7 gives 2,
// and 12 or more gives 4.
int volumeOf(const MeetingAttendeeData& a) {
  if (a.getActiveSpeakerState() == tvrq::ActiveSpeakerState::Idle) return -1;
  const uint32_t level = a.getSpeakerLevel();
  if (level == 0) return 0;
  if (level < 4) return 1;
  if (level < 8) return 2;
  if (level < 12) return 3;
  return 4;
}

// A user id as the scripts give it: an optional sign, then decimal digits
// to the end; '-' negates modulo 2^64.
bool readUid(const std::string& text, uint64_t& uid) {
  // An empty text or a lone sign fails, and uid is written only on success. "-1" reads v = 1 and
  // yields 0 - 1, which is 18446744073709551615.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    // An unsigned product that wraps no longer divides back to v. For 18446744073709551616, v is
    // 1844674407370955161 before the last digit and next wraps to 0; 0 / 10 differs from v, so the
    // text is refused.
    const uint64_t next = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (next / 10 != v) return false; // more than 64 bits
    v = next;
  }
  uid = negative ? 0 - v : v;
  return true;
}

// A session id filling the whole text, decimal, 32 bits.
bool readSessionId(const std::string& text, tvrq::types::SessionId& id) {
  // Unlike readUid, no sign is accepted.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps v far below 64 bits, so a long text cannot wrap around:
    // 4294967295 passes, 4294967296 is refused.
    if (v > 0xFFFFFFFFull) return false;
  }
  id = static_cast<tvrq::types::SessionId>(v);
  return true;
}

} // namespace attlist

CAttendeeListUI::CAttendeeListUI(IUserInterfaceHost* host) : m_host(host) {
  reset();
}

CAttendeeListUI::~CAttendeeListUI() {
  // The session's manager outlives this handler: it must not call back.
  if (m_speakers) m_speakers->setNotificationsDelegate(nullptr);
}

void CAttendeeListUI::reset() {
  // The speaker manager is restarted but kept, along with its delegate, while the dial-out manager
  // is dropped. From here until the next OnSessionStarted a poll finds no m_dialOuts and answers
  // "not updated".
  if (m_speakers) m_speakers->restart();
  m_dialOuts.reset();
  m_poll.reset();
  m_nameFilter.clear();
  m_foldedFilter.clear();
  m_reactionFilter = 0;
  m_rows.clear();
  m_ownRole = 0;
  m_room = -1;
  m_lobbySections = 3;
  m_ownId = 0;
}

// Fetched on first use, since there may be no session when this handler is built. Returns null
// until a session supplies a manager, so callers must check; once found it is cached and this
// object is its delegate until the destructor clears it. m_speakers keeps ownership of the
// returned pointer.
tvrq::meeting::ActiveSpeakerManager* CAttendeeListUI::speakers() {
  if (!m_speakers) {
    const boost::shared_ptr<tvrq::meeting::MeetingSession> s = SdkAPI::session();
    if (s) m_speakers = s->getActiveSpeakerManager();
    if (m_speakers) m_speakers->setNotificationsDelegate(this);
  }
  return m_speakers.get();
}

// The room whose attendees may be listed, or -1 for no restriction. Own role 1 sees every room
// even while inside one; other roles are limited to m_room once they have entered it. Room 0 is a
// real room, hence the test for >= 0.
int CAttendeeListUI::roomRestriction() const {
  if (m_ownRole == 1) return -1;
  return m_room >= 0 ? m_room : -1;
}

// All active filters must agree. The name filter is satisfied by either identifier, and an empty
// filter, reaction 0 or room -1 switches its test off. With waitingList set, attendees in the
// lobby are hidden except the user's own entry.
bool CAttendeeListUI::passes(const MeetingAttendeeData& a, int room, bool waitingList) const {
  if (!m_foldedFilter.empty() &&
      !AttendeeListUtils::containsFolded(a.getPrimaryIdentifier(), m_foldedFilter) &&
      !AttendeeListUtils::containsFolded(a.getSecondaryIdentifier(), m_foldedFilter))
    return false;
  if (m_reactionFilter != 0 && static_cast<int32_t>(a.reactionEmoji()) != m_reactionFilter)
    return false;
  if (room != -1 && a.conferenceRoom() != room) return false;
  if (waitingList && a.getId() != m_ownId && a.isInLobby()) return false;
  return true;
}

// Dial-outs are tested against the name filter alone; reaction, room and lobby do not apply to
// them.
bool CAttendeeListUI::passes(const DialOutData& d) const {
  return m_foldedFilter.empty() || AttendeeListUtils::containsFolded(d.name, m_foldedFilter) ||
         AttendeeListUtils::containsFolded(d.secondText, m_foldedFilter);
}

// A phone call the bridge dialled out joins as an attendee of its own while
// its dial-out row (its state, Hang up) still stands for it: one row.
std::vector<MeetingAttendeeData>
CAttendeeListUI::shownAttendees(const tvrq::meeting::ActiveSpeakerManager& seats) const {
  // A copy, so removing entries here leaves the manager's own order untouched. The poll, the total
  // and the index lookup all go through this method and therefore agree on who counts.
  std::vector<MeetingAttendeeData> out = seats.getOrderedCollection();
  if (!m_dialOuts) return out;
  for (const boost::shared_ptr<DialOutData>& d : m_dialOuts->getAll()) {
    if (d->getType() != DialOutData::PSTN) continue;
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&d](const MeetingAttendeeData& a) { return a.getId() == d->id; }),
              out.end());
  }
  return out;
}

// Refills m_rows in display order. It uses m_speakers without a check, so the caller must first
// have obtained a non-null speakers().
void CAttendeeListUI::buildRows(const AttendeeListUtils::Request& request,
                                const std::vector<MeetingAttendeeData>& ordered) {
  ++m_builds;
  m_rows.clear();
  const int room = roomRestriction();
  // The short form lists just the presence speakers, with no section headers and no dial-out rows.
  if (!request.showAll) {
    for (const MeetingAttendeeData& a : m_speakers->getPresenceActiveSpeakers())
      if (passes(a, room, request.waitingListFilter)) m_rows.emplace_back(a);
    return;
  }
  if (!request.lobbyFilter) {
    m_rows.reserve(ordered.size() + dialOutCount());
    for (const MeetingAttendeeData& a : ordered)
      if (passes(a, room, request.waitingListFilter)) m_rows.emplace_back(a);
  } else {
    // These point into ordered, which must stay unchanged until the rows have been copied from it.
    std::vector<const MeetingAttendeeData*> waiting, inMeeting;
    waiting.reserve(100);
    inMeeting.reserve(100);
    // The waiting-list filter is passed as false because lobby attendees have a section of their
    // own here; hiding them would leave it empty.
    for (const MeetingAttendeeData& a : ordered)
      if (passes(a, room, false)) (a.isInLobby() ? waiting : inMeeting).push_back(&a);
    AttendeListLobbyHeaderItem w;
    w.isWaitingList = true;
    w.isOpened = (m_lobbySections & attlist::kWaitingListOpen) != 0;
    // Counted after filtering and whether or not the section is open, so a closed header still
    // shows how many it holds. Both headers are added even at count 0.
    w.count = static_cast<int32_t>(waiting.size());
    m_rows.emplace_back(w);
    if (w.isOpened)
      for (const MeetingAttendeeData* a : waiting)
        m_rows.emplace_back(*a);
    AttendeListLobbyHeaderItem m;
    m.isOpened = (m_lobbySections & attlist::kInMeetingOpen) != 0;
    m.count = static_cast<int32_t>(inMeeting.size());
    m_rows.emplace_back(m);
    if (m.isOpened)
      for (const MeetingAttendeeData* a : inMeeting)
        m_rows.emplace_back(*a);
  }
  // Dial-outs follow the attendees, in lobby mode after the second section, and stay visible when
  // both sections are closed.
  if (m_dialOuts)
    for (const boost::shared_ptr<DialOutData>& d : m_dialOuts->getAll())
      if (passes(*d)) m_rows.emplace_back(d);
}

// Scripts tell the three kinds of row apart by their keys: dialout_state marks a dial-out,
// lobby_header a section header, and volume an attendee. The pointer form of boost::get gives null
// for another type; the reference form at the end can rely on the header being the one alternative
// left.
value CAttendeeListUI::rowObject(const Row& row, bool lobbyMode) const {
  value o = value::make_map(4);
  if (const boost::shared_ptr<DialOutData>* d = boost::get<boost::shared_ptr<DialOutData>>(&row)) {
    o.set_item("id", value((*d)->getIdWithType()));
    o.set_item("dialout_state", value(static_cast<int>((*d)->state)));
  } else if (const MeetingAttendeeData* a = boost::get<MeetingAttendeeData>(&row)) {
    o.set_item("id", value(static_cast<int>(a->getId())));
    o.set_item("volume", value(attlist::volumeOf(*a)));
    if (lobbyMode && a->isInLobby()) o.set_item("in_lobby", value(true));
  } else {
    const AttendeListLobbyHeaderItem& h = boost::get<AttendeListLobbyHeaderItem>(row);
    o.set_item("isOpened", value(h.isOpened));
    o.set_item("count", value(static_cast<int>(h.count)));
    o.set_item("lobby_header", value(true));
    o.set_item("id",
               value(h.isWaitingList ? attlist::kWaitingListHeader : attlist::kInMeetingHeader));
  }
  return o;
}

// ---- script calls ----

bool CAttendeeListUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                                     value& result) {
  typedef CAttendeeListUI L;
  // Built once, on the first call, and shared by all instances. The strings are the names scripts
  // use and differ in places from the method names, so renaming a method must not alter them.
  static const ScriptMethods<L> methods{
      method<&L::UIAttlistGetUpdatesPresence>("attlistGetUpdatesPresence"),
      method<&L::UIAttlistGetTotal>("attlistGetTotal"),
      method<&L::UIAttlistGetIdAt>("attlistGetIdAt"),
      method<&L::UIAttlistGetAttendeeIndex>("attlistGetAttendeeIndex"),
      method<&L::UIAttglistSetFilter>("attlistSetFilter"),
      method<&L::UIAttglistSetReactionFilter>("attlistSetReactionFilter"),
      method<&L::UIAttlistToggleLobbyHeader>("attlistToggleLobbyHeader"),
      method<&L::UIAttlistClear>("attlistClear"),
      method<&L::UIQAlistGetLevels>("qalistGetLevels"),
      method<&L::UIAttlistDialOut>("attlistDialOut"),
      method<&L::UIAttlistDropDialOut>("attlistDropDialOut"),
      method<&L::UIAttlistPSTNDialout>("attlistPSTNDialOut"),
      method<&L::UIAttlistDropPSTNDialOut>("attlistDropPSTNDialOut"),
      method<&L::UIAttlistUpdateDialOuts>("attlistUpdateDialOuts"),
  };
  return methods.call(*this, name, argc, argv, result);
}

value CAttendeeListUI::UIAttlistGetUpdatesPresence(const value& arg) {
  const AttendeeListUtils::Request request(arg);
  AttendeeListUtils::ResponseKiosk answer;
  answer.all = request.showAll;
  value items;
  tvrq::meeting::ActiveSpeakerManager* sm = speakers();
  bool updated = false;
  // The first source that reports a change ends the chain, so the dial-outs are not updated in a
  // poll where the seats already changed. The poll state comes last and covers marks set by
  // notifications and setters.
  if (!sm || !m_dialOuts)
    updated = false;
  else if (sm->update(true))
    updated = true;
  else if (m_dialOuts->update())
    updated = true;
  else
    updated = m_poll.isUpdated(request, false);
  if (updated) {
    const std::vector<MeetingAttendeeData> ordered = shownAttendees(*sm);
    // The total ignores the filters, while listTotal below counts the built rows, headers
    // included. With 10 attendees, 1 dial-out and a name filter matching 3 attendees, total is 11
    // and listTotal 3, or 5 in lobby mode with both sections open.
    answer.total = static_cast<int32_t>(ordered.size() + dialOutCount());
    buildRows(request, ordered);
    const uint32_t n = static_cast<uint32_t>(m_rows.size());
    AttendeeListUtils::Page page;
    if (request.showAll) {
      page = AttendeeListUtils::placePage(n, request.offset, request.limit);
    } else {
      page.first = 0;
      page.end = n;
    }
    // The offset actually used for the page goes back to the script, which should not assume it
    // equals the one it asked for.
    answer.offset = static_cast<int32_t>(page.first);
    answer.listTotal = static_cast<int32_t>(n);
    const bool lobbyMode = request.showAll && request.lobbyFilter;
    for (uint32_t i = page.first; i < page.end; ++i) {
      // The array is created with the first row, so an empty page leaves items undefined.
      if (items.is_undefined()) items = value::make_array();
      items.append(rowObject(m_rows[i], lobbyMode));
    }
  }
  answer.updated = updated;
  const value out = answer.result(items);
  // Must come after isUpdated() and the row building, as it records this request as answered; it
  // runs for polls without changes too.
  m_poll.answered(request);
  return out;
}

value CAttendeeListUI::UIAttlistGetTotal() {
  tvrq::meeting::ActiveSpeakerManager* sm = speakers();
  const size_t attendees = sm ? shownAttendees(*sm).size() : 0;
  return value(static_cast<int>(attendees + dialOutCount()));
}

value CAttendeeListUI::UIAttlistGetIdAt(const value& index) {
  // A missing or non-integer index becomes -1 and then 4294967295, so the single bounds check
  // rejects it along with negative ones.
  const uint32_t i = static_cast<uint32_t>(attlist::intOf(index, -1));
  if (i >= m_rows.size()) {
    VXLOG(Log::WRN, "Request RECNO=%u out of range: %u", i, static_cast<unsigned>(m_rows.size()));
    return value();
  }
  const Row& row = m_rows[i];
  if (const boost::shared_ptr<DialOutData>* d = boost::get<boost::shared_ptr<DialOutData>>(&row))
    return value((*d)->getIdWithType());
  if (const MeetingAttendeeData* a = boost::get<MeetingAttendeeData>(&row))
    return value(static_cast<int>(a->getId()));
  // A section header has no attendee id; true tells it apart from the undefined returned for an
  // index out of range.
  return value(true);
}

// The position is among all shown attendees, before filters and without headers or dial-outs, so
// it is not an index into m_rows. Returns -1 when the id is not found or there is no session.
value CAttendeeListUI::UIAttlistGetAttendeeIndex(const value& id) {
  const tvrq::types::SessionId wanted = static_cast<tvrq::types::SessionId>(attlist::intOf(id, 0));
  tvrq::meeting::ActiveSpeakerManager* sm = speakers();
  if (sm) {
    const std::vector<MeetingAttendeeData> ordered = shownAttendees(*sm);
    for (size_t i = 0; i < ordered.size(); ++i)
      if (ordered[i].getId() == wanted) return value(static_cast<int>(i));
  }
  return value(-1);
}

value CAttendeeListUI::UIAttglistSetFilter(const value& text) {
  m_nameFilter = attlist::textOf(text);
  // Folded once here so that passes() need not fold the filter again for each row.
  m_foldedFilter = AttendeeListUtils::foldCase(m_nameFilter);
  markChanged();
  return value();
}

value CAttendeeListUI::UIAttglistSetReactionFilter(const value& reaction) {
  m_reactionFilter = attlist::intOf(reaction, 0);
  markChanged();
  return value();
}

value CAttendeeListUI::UIAttlistToggleLobbyHeader(const value& id) {
  // Flips one bit: from 3, the waiting list's id gives 3 ^ 1 = 2, closing that section and leaving
  // the other open. Any other text toggles the in-meeting section.
  m_lobbySections ^= attlist::textOf(id) == attlist::kWaitingListHeader ? attlist::kWaitingListOpen
                                                                        : attlist::kInMeetingOpen;
  markChanged();
  return value();
}

// Filters, section states and rows are all kept; the call just marks the list.
value CAttendeeListUI::UIAttlistClear() {
  markChanged();
  return value();
}

value CAttendeeListUI::UIQAlistGetLevels(const value& ids) {
  value out;
  tvrq::meeting::ActiveSpeakerManager* sm = speakers();
  if (!sm) return out;
  std::vector<tvrq::types::SessionId> list;
  // Reading "length" first also admits array-like objects; a plain array without that item falls
  // back to its own length, and anything else counts as empty.
  const int length =
      attlist::intOf(ids.get_item("length"), ids.is_array() ? static_cast<int>(ids.length()) : 0);
  for (int i = 0; i < length; ++i)
    list.push_back(static_cast<tvrq::types::SessionId>(attlist::intOf(ids.get_item(i), 0)));
  // The callback appends to the local out by reference, so it has to finish before update()
  // returns. If it is not called, the result stays undefined rather than an empty array.
  sm->update(list, [&out](MeetingAttendeeData& a) {
    if (out.is_undefined()) out = value::make_array();
    value o = value::make_map(2);
    o.set_item("id", value(static_cast<int>(a.getId())));
    o.set_item("volume", value(attlist::volumeOf(a)));
    out.append(o);
  });
  return out;
}

value CAttendeeListUI::UIAttlistDialOut(const value& uids, const value& data) {
  std::vector<uint64_t> list;
  const int length = attlist::intOf(uids.get_item("length"),
                                    uids.is_array() ? static_cast<int>(uids.length()) : 0);
  for (int i = 0; i < length; ++i) {
    const std::string t = attlist::textOf(uids.get_item(i));
    uint64_t uid = 0;
    // One unreadable id is logged and skipped; the remaining ones are still dialled.
    if (attlist::readUid(t, uid))
      list.push_back(uid);
    else
      VXLOG(Log::WRN, "[dialout] Failed to cast to UID from: %s", t.c_str());
  }
  // Passed on as JSON text; an undefined argument becomes an empty string instead of the text of
  // an undefined value.
  const std::string json =
      data.is_undefined() ? std::string() : aux::w2utf(data.to_string(sciter::ConvertJsonLiteral));
  markChanged();
  return value(m_dialOuts ? m_dialOuts->dialOut(list, json) : 0);
}

value CAttendeeListUI::UIAttlistDropDialOut(const value& uid) {
  const std::string t = attlist::textOf(uid);
  uint64_t id = 0;
  // Unreadable text returns false and leaves the list unmarked; otherwise the answer is 1 or 0
  // from the manager, with 0 also when there is none.
  if (!attlist::readUid(t, id)) {
    VXLOG(Log::WRN, "[dialout] Failed to cast to UID from: %s", t.c_str());
    return value(false);
  }
  markChanged();
  return value(m_dialOuts && m_dialOuts->dropDialOut(id) ? 1 : 0);
}

value CAttendeeListUI::UIAttlistPSTNDialout(const value& number, const value& didNumber,
                                            const value& accessCode, const value& pin) {
  const boost::shared_ptr<tvrq::meeting::MeetingSession> s = SdkAPI::session();
  // Outside an active session the call does nothing, and the script gets undefined either way. The
  // list is marked by OnDialoutStarted, not here.
  if (m_dialOuts && s && s->isActive())
    m_dialOuts->PSTNDialout(attlist::textOf(number), attlist::textOf(didNumber),
                            attlist::textOf(accessCode), attlist::textOf(pin));
  return value();
}

value CAttendeeListUI::UIAttlistDropPSTNDialOut(const value& id) {
  const std::string t = attlist::textOf(id);
  tvrq::types::SessionId sid = 0;
  // Phone dial-outs are keyed by 32-bit session id, not by the 64-bit user id that
  // UIAttlistDropDialOut takes.
  if (!attlist::readSessionId(t, sid)) {
    VXLOG(Log::WRN, "[dialout] Failed to cast to UID from: %s", t.c_str());
    return value(false);
  }
  markChanged();
  return value(m_dialOuts && m_dialOuts->dropPSTNDialOut(sid) ? 1 : 0);
}

value CAttendeeListUI::UIAttlistUpdateDialOuts() {
  // update() is skipped when no dial-out exists. Since this call has already taken in the change,
  // marking the list makes sure the next presence poll reports it even if its own update() finds
  // nothing new.
  if (m_dialOuts && !m_dialOuts->getAll().empty() && m_dialOuts->update()) {
    markChanged();
    return value(true);
  }
  return value(false);
}

// ---- notifications ----

void CAttendeeListUI::onAttendeeJoined(tvrq::types::SessionId id) {
  const boost::shared_ptr<tvrq::meeting::MeetingSession> s = SdkAPI::session();
  if (!s || !s->isActive()) return;
  tvrq::meeting::MeetingAttendeeFeature* f = s->attendees();
  const boost::shared_ptr<tvrq::MeetingAttendeePublic> a = f ? f->getAttendee(id) : nullptr;
  if (!a) return;
  // Such attendees are ignored before anything is marked or passed on, so neither the seats nor
  // the dial-outs hear of them.
  if (a->getOrigin() == tvrq::types::CallOrigin::PrivateASD && !a->isBroadcaster()) return;
  markChanged();
  // The seats append every join: a second join of an attendee they list
  // (a re-join after a reconnect) takes the place of the first.
  if (tvrq::meeting::ActiveSpeakerManager* sm = speakers()) {
    if (sm->isAttendeeVisible(id)) sm->onAttendeeLeft(id);
    sm->onAttendeeJoined(id);
  }
  if (m_dialOuts) m_dialOuts->onAttendeeJoined(*a);
}

void CAttendeeListUI::onAttendeeLeft(tvrq::types::SessionId id) {
  markChanged();
  if (tvrq::meeting::ActiveSpeakerManager* sm = speakers()) sm->onAttendeeLeft(id);
}

void CAttendeeListUI::onAttendeeRoleChanged(tvrq::types::SessionId id, tvrq::types::CallRole role) {
  markChanged();
  if (tvrq::meeting::ActiveSpeakerManager* sm = speakers()) sm->onAttendeeRoleChanged(id, role);
}

void CAttendeeListUI::onAttendeeReactionChanged(tvrq::types::SessionId, tvrq::types::ReactionType) {
  // Rows carry no reaction, so a change can affect the list only while the reaction filter is on.
  if (m_reactionFilter != 0) markChanged();
}

void CAttendeeListUI::onAttendeeLobbyAdmit(tvrq::types::SessionId) {
  markChanged();
}

void CAttendeeListUI::onAttendeeLobbyReject(tvrq::types::SessionId) {
  markChanged();
}

void CAttendeeListUI::onAttendeeActiveSpeakerUpdated(tvrq::types::SessionId, unsigned) {
  markChanged();
}

// Renames and media changes mark the list so that the rows follow at the
// next poll, not only at an unrelated change.
void CAttendeeListUI::onAttendeeCustomNameChanged(tvrq::types::SessionId, const std::string&) {
  markChanged();
}

void CAttendeeListUI::onAttendeeMediaChanged(tvrq::types::SessionId, unsigned) {
  markChanged();
}

void CAttendeeListUI::OnSessionStarted() {
  // A new manager replaces any earlier one, so dial-outs do not carry over between sessions. Own
  // role and id are read only from an active session and otherwise keep their present values.
  m_dialOuts =
      boost::make_shared<DialOutAttendeeManager>(Team::TeamClientSharedInstance::get(), m_host);
  const boost::shared_ptr<tvrq::meeting::MeetingSession> s = SdkAPI::session();
  if (s && s->isActive()) {
    m_ownRole = static_cast<int32_t>(s->getClientRole());
    m_ownId = s->getClientId();
  }
}

// This and the next three handlers lead to the same reset(), so it does not matter which of them
// reports the end, or whether several do.
void CAttendeeListUI::OnSessionEnded() {
  reset();
}

void CAttendeeListUI::OnSessionTerminated() {
  reset();
}

void CAttendeeListUI::OnSessionTerminateNotificationReceived(const std::string&) {
  reset();
}

void CAttendeeListUI::OnSessionDropped() {
  reset();
}

void CAttendeeListUI::OnSessionRoleChanged(tvrq::types::CallRole role) {
  // roomRestriction() reads the role at each build, so gaining or losing role 1 lifts or restores
  // the room limit at the next rebuild.
  m_ownRole = static_cast<int32_t>(role);
  markChanged();
}

void CAttendeeListUI::OnSessionConferenceAttributeChanged(const tvrq::meeting::Attribute& a) {
  if (a.type == tvrq::types::ConferenceAttributeType::ShowAttendees) markChanged();
}

void CAttendeeListUI::OnSessionSubconferenceEnter(int room) {
  // Takes effect through roomRestriction(); leaving sets -1, which lifts the limit again.
  m_room = room;
  markChanged();
}

void CAttendeeListUI::OnSessionSubconferenceLeave() {
  m_room = -1;
  markChanged();
}

// A phone dial-out the bridge started shows at the next poll.
void CAttendeeListUI::OnDialoutStarted(tvrq::types::SessionId) {
  markChanged();
}

void CAttendeeListUI::OnscreenSharingStarted() {
  markChanged();
}

void CAttendeeListUI::OnscreenSharingStopped() {
  markChanged();
}

// The ids and the order are not used: the rebuild reads both afresh from the manager.
void CAttendeeListUI::activeSpeakerStatusUpdated(const std::vector<tvrq::types::SessionId>&) {
  markChanged();
}

void CAttendeeListUI::activeSpeakerOrderUpdated(const std::map<int, tvrq::types::SessionId>&) {
  markChanged();
}
