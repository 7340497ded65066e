#include "UI/handlers/AttendeeListUtils.h"

namespace AttendeeListUtils {

namespace {

bool readFlag(const sciter::value& from, const char* key) {
  const sciter::value v = from.get_item(key);
  if (v.is_bool()) return v.get(false);
  if (v.is_int()) return v.get(0) != 0;
  return false;
}

int32_t readInt(const sciter::value& from, const char* key, int32_t def) {
  const sciter::value v = from.get_item(key);
  if (v.is_int()) return v.get(0);
  if (v.is_bool()) return v.get(false) ? 1 : 0;
  return def;
}

} // namespace

Request::Request(const sciter::value& v) {
  if (!v.has_keys()) return;
  showAll = readFlag(v, "showAll");
  offset = readInt(v, "offset", offset);
  limit = readInt(v, "limit", limit);
  ignoreUpdates = readFlag(v, "ignoreUpdates");
  checking = readFlag(v, "checking");
  rooms = readFlag(v, "rooms");
  lobbyFilter = readFlag(v, "lobbyFilter");
  waitingListFilter = readFlag(v, "waitingListFilter");
  const sciter::value sizes = v.get_item("sizeLimits");
  if (sizes.has_keys()) {
    maxList1Size = readInt(sizes, "maxList1Size", maxList1Size);
    list1Size = readInt(sizes, "list1Size", list1Size);
  }
}

bool Request::equals(const Request& o) const {
  return offset == o.offset && maxList1Size == o.maxList1Size && showAll == o.showAll &&
         rooms == o.rooms && lobbyFilter == o.lobbyFilter &&
         waitingListFilter == o.waitingListFilter;
}

sciter::value ResponseKiosk::result(const sciter::value& items) const {
  sciter::value r = sciter::value::make_map();
  r.set_item("updated", sciter::value(updated));
  r.set_item("all", sciter::value(all));
  if (updated) {
    r.set_item("total", sciter::value(static_cast<int>(total)));
    sciter::value list = sciter::value::make_map();
    list.set_item("total", sciter::value(static_cast<int>(listTotal)));
    list.set_item("offset", sciter::value(static_cast<int>(offset)));
    list.set_item("items", items);
    r.set_item("list", list);
  }
  return r;
}

Page placePage(uint32_t rows, int32_t offset, int32_t limit) {
  uint32_t o = static_cast<uint32_t>(offset);
  const uint32_t l = static_cast<uint32_t>(limit);
  const uint32_t stop = o + l; // unsigned: wraps as the views' arithmetic does
  if (stop > rows) o = l > rows ? 0 : rows - l;
  Page p;
  p.first = o;
  const uint32_t last = o + l;
  p.end = last < rows ? last : rows;
  return p;
}

bool PollState::isUpdated(const Request& request, bool sourcesChanged) const {
  return sourcesChanged || m_changed || request.ignoreUpdates || !request.equals(m_remembered);
}

void PollState::answered(const Request& request) {
  if (request.checking) return;
  m_remembered = request;
  m_changed = false;
}

void PollState::reset() {
  m_remembered = Request();
  m_changed = false;
}

} // namespace AttendeeListUtils
