#include "UI/handlers/RoomsUI.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "UI/handlers/CaseFold.h"
#include "UI/handlers/ScriptMethods.h"
#include "UIValue/TextConvert.h"
#include "proxies/MeetingAttendeeReadonly.h"
#include "proxies/MeetingClient.h"

using sciter::value;

namespace roomsui {

// The native-function wrapper's readings of a missing or mistyped argument.
int intArg(unsigned argc, const value* argv) {
  return argc > 0 && argv[0].is_int() ? argv[0].get(0) : 0;
}
bool boolArg(unsigned argc, const value* argv) {
  return argc > 0 && argv[0].is_bool() ? argv[0].get(false) : false;
}
std::u16string textArg(unsigned argc, const value* argv) {
  if (argc == 0 || argv[0].is_undefined()) return std::u16string();
  return argv[0].to_string();
}

// A native member that calls the handler while it lives, else answers
// undefined.
template <class F> value member(const std::weak_ptr<CRoomsUI*>& self, F f) {
  return value::make_function([self, f](unsigned argc, const value* argv) -> value {
    const std::shared_ptr<CRoomsUI*> h = self.lock();
    if (!h || !*h) return value();
    return f(**h, argc, argv);
  });
}

} // namespace roomsui

CRoomsUI::CRoomsUI() : m_self(std::make_shared<CRoomsUI*>(this)) {}

CRoomsUI::~CRoomsUI() {
  *m_self = nullptr;
  m_popup.reset();
  m_view.reset();
}

bool CRoomsUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                              value& result) {
  typedef CRoomsUI R;
  static const ScriptMethods<R> methods{method<&R::UIRoomsStartList>("roomsStartList")};
  return methods.call(*this, name, argc, argv, result);
}

std::vector<RoomsView::Attendee> CRoomsUI::getAttendees() const {
  std::vector<RoomsView::Attendee> out;
  const boost::shared_ptr<tvrq::meeting::MeetingSession> s = SdkAPI::session();
  if (!s || !s->isActive()) return out;
  tvrq::meeting::MeetingAttendeeFeature* f = s->attendees();
  if (!f) return out;
  out.reserve(100);
  tvrq::types::AttendeeQueryParams params; // every room
  params.includeModeratorConsoles = false;
  params.includeBroadcasters = true;
  f->queryAttendees(params, [this, &out](tvrq::MeetingAttendeeReadonly* a) {
    if (!a) return true;
    // Someone waiting in the lobby is in no room yet: counting them in the
    // main room would say more people are there than anyone can hear.
    if (a->isInLobby()) return true;
    if (!m_foldedFilter.empty() &&
        !AttendeeListUtils::containsFolded(a->getPrimaryIdentifier(), m_foldedFilter) &&
        !AttendeeListUtils::containsFolded(a->getSecondaryIdentifier(), m_foldedFilter))
      return true;
    if (m_reactionsFilter != 0 && a->reactionEmoji() != m_reactionsFilter) return true;
    const int room = a->conferenceRoom();
    out.push_back(RoomsView::Attendee{a->getId(), room < 0 ? 0u : static_cast<uint32_t>(room)});
    return true;
  });
  return out;
}

void CRoomsUI::createRoomsView() {
  m_view.reset(new RoomsView(getAttendees()));
  m_view->setExistingRooms(m_existingRooms);
  m_poll.clearChanged();
}

value CRoomsUI::listObject() {
  using namespace roomsui;
  const std::weak_ptr<CRoomsUI*> self = m_self;
  value o = value::make_map();
  o.set_item("getUpdates", member(self, [](CRoomsUI& h, unsigned argc, const value* argv) {
               return h.UIGetUpdates(argc ? argv[0] : value());
             }));
  o.set_item("stop", member(self, [](CRoomsUI& h, unsigned, const value*) {
               h.UIStopList();
               return value(true);
             }));
  o.set_item("toggleRoom", member(self, [](CRoomsUI& h, unsigned argc, const value* argv) {
               return value(h.UIToggleRoom(intArg(argc, argv)));
             }));
  o.set_item("openRoom", member(self, [](CRoomsUI& h, unsigned argc, const value* argv) {
               return value(h.UIOpenRoom(intArg(argc, argv)));
             }));
  o.set_item("setNameFilter", member(self, [](CRoomsUI& h, unsigned argc, const value* argv) {
               h.UISetNameFilter(textArg(argc, argv));
               return value(true);
             }));
  o.set_item("setReactionsFilter", member(self, [](CRoomsUI& h, unsigned argc, const value* argv) {
               return value(static_cast<int>(
                   h.UISetReactionsFilter(static_cast<unsigned>(intArg(argc, argv)))));
             }));
  o.set_item("attendeesPopupStartList",
             member(self, [](CRoomsUI& h, unsigned argc, const value* argv) {
               return h.UIAttendeePopupStart(intArg(argc, argv));
             }));
  return o;
}

value CRoomsUI::popupObject() {
  using namespace roomsui;
  const std::weak_ptr<CRoomsUI*> self = m_self;
  value o = value::make_map();
  o.set_item("getUpdates", member(self, [](CRoomsUI& h, unsigned argc, const value* argv) {
               if (!h.m_popup) {
                 VXLOG(Log::WRN, "Popup missing");
                 return value();
               }
               return h.m_popup->UIGetUpdates(argc ? argv[0] : value());
             }));
  o.set_item("stop", member(self, [](CRoomsUI& h, unsigned, const value*) {
               h.m_popup.reset();
               return value(true);
             }));
  o.set_item("setNameFilter", member(self, [](CRoomsUI& h, unsigned argc, const value* argv) {
               if (!h.m_popup) {
                 VXLOG(Log::WRN, "Popup missing");
                 return value(false);
               }
               h.m_popup->UISetNameFilter(textArg(argc, argv));
               return value(true);
             }));
  o.set_item("setInRoom", member(self, [](CRoomsUI& h, unsigned argc, const value* argv) {
               if (!h.m_popup) {
                 VXLOG(Log::WRN, "Popup missing");
                 return value(false);
               }
               h.m_popup->UISetInRoom(boolArg(argc, argv));
               return value(true);
             }));
  return o;
}

value CRoomsUI::UIRoomsStartList() {
  UIStopList();
  createRoomsView();
  // The first poll of a fresh list pages it, whatever it asks: the
  // remembered request was just reset and would otherwise equal it.
  m_poll.markChanged();
  return listObject();
}

value CRoomsUI::UIStopList() {
  m_poll.reset();
  m_view.reset();
  m_nameFilter.clear();
  m_foldedFilter.clear();
  m_reactionsFilter = 0;
  return value();
}

value CRoomsUI::UIGetUpdates(const value& arg) {
  const AttendeeListUtils::Request request(arg);
  AttendeeListUtils::ResponseKiosk answer;
  value items;
  bool page = false;
  if (m_view) {
    if (m_poll.changed() || request.ignoreUpdates) {
      m_view->update(getAttendees());
      page = true;
    } else if (!request.equals(m_poll.remembered())) {
      page = true;
    }
  }
  if (page) {
    answer.updated = true;
    // Total and offset bound count the rows the walk yields, so a list
    // longer than a page scrolls to its end.
    const uint32_t rows = m_view->rowCount();
    const AttendeeListUtils::Page p =
        AttendeeListUtils::placePage(rows, request.offset, request.limit);
    answer.offset = static_cast<int32_t>(p.first);
    answer.listTotal = static_cast<int32_t>(rows);
    if (!p.empty()) {
      for (const RoomsView::Entry& e : m_view->getList(p.first, p.end - p.first)) {
        if (items.is_undefined()) items = value::make_array();
        value row = value::make_map(5);
        if (const RoomsView::RoomPtr* r = boost::get<RoomsView::RoomPtr>(&e)) {
          if (!*r) continue;
          row.set_item("id", value("room_" + std::to_string((*r)->roomNumber())));
          row.set_item("isOpened", value((*r)->isOpened()));
          row.set_item("count", value(static_cast<int>((*r)->count())));
          row.set_item("room", value(true));
          row.set_item("room_number", value(static_cast<int>((*r)->roomNumber())));
        } else {
          row.set_item("id", value(static_cast<int>(boost::get<RoomsView::Attendee>(e).id)));
        }
        items.append(row);
      }
    }
  }
  const value out = answer.result(items);
  m_poll.answered(request);
  return out;
}

bool CRoomsUI::UIToggleRoom(int room) {
  if (!m_view) return false;
  const RoomsView::RoomPtr r = m_view->roomByNumber(static_cast<unsigned>(room < 0 ? 0 : room));
  if (!r) return false;
  r->toggle();
  m_poll.markChanged();
  return r->isOpened();
}

bool CRoomsUI::UIOpenRoom(int room) {
  if (!m_view) return false;
  const RoomsView::RoomPtr r = m_view->roomByNumber(static_cast<unsigned>(room < 0 ? 0 : room));
  if (!r) return false;
  if (!r->isOpened()) m_poll.markChanged();
  r->open();
  return true;
}

void CRoomsUI::UISetNameFilter(const std::u16string& text) {
  m_nameFilter = aux::w2utf(text.substr(0, text.find(u'\0')));
  m_foldedFilter = AttendeeListUtils::foldCase(m_nameFilter);
  m_poll.markChanged();
}

unsigned CRoomsUI::UISetReactionsFilter(unsigned code) {
  m_reactionsFilter = code;
  m_poll.markChanged();
  return code;
}

value CRoomsUI::UIAttendeePopupStart(int room) {
  m_popup.reset(new CAttendeePopupUI(room));
  return popupObject();
}

void CRoomsUI::onAttendeeJoined(tvrq::types::SessionId) {
  if (m_view) m_poll.markChanged();
}
void CRoomsUI::onAttendeeLeft(tvrq::types::SessionId) {
  if (m_view) m_poll.markChanged();
}
// Let in from the lobby: now in the main room; refused: never was.
void CRoomsUI::onAttendeeLobbyAdmit(tvrq::types::SessionId) {
  if (m_view) m_poll.markChanged();
}
void CRoomsUI::onAttendeeLobbyReject(tvrq::types::SessionId) {
  if (m_view) m_poll.markChanged();
}
void CRoomsUI::onAttendeeSubConferenceEnter(tvrq::types::SessionId, int) {
  if (m_view) m_poll.markChanged();
}
void CRoomsUI::onAttendeeSubConferenceLeave(tvrq::types::SessionId, int) {
  if (m_view) m_poll.markChanged();
}
void CRoomsUI::onAttendeeCustomNameChanged(tvrq::types::SessionId, const std::string&) {
  if (!m_nameFilter.empty()) m_poll.markChanged();
}
void CRoomsUI::onAttendeeCallingNumberChanged(tvrq::types::SessionId, const std::string&) {
  if (!m_nameFilter.empty()) m_poll.markChanged();
}
void CRoomsUI::onAttendeeReactionChanged(tvrq::types::SessionId, tvrq::types::ReactionType) {
  if (m_reactionsFilter != 0) m_poll.markChanged();
}

void CRoomsUI::OnSessionSubconferenceRoomsChanged(const std::vector<int>& rooms) {
  m_existingRooms = rooms;
  if (m_view) {
    m_view->setExistingRooms(rooms);
    m_poll.markChanged();
  }
}
