/*
 * Reads the poll request of a list view, decides whether it needs a new page, finds where that
 * page lies and builds the answer as a sciter value. A handler parses the value into a Request,
 * asks PollState::isUpdated(), places the page with placePage(), fills a ResponseKiosk and passes
 * the request to answered() last. Calling answered() before isUpdated() would make the request
 * equal to the remembered one and hide the change.
 */
#include "UI/handlers/AttendeeListUtils.h"

namespace AttendeeListUtils {

namespace {

// The request's and the answer's keys, made once: a poll reads and answers
// without making a key text each time.
struct Keys {
  const sciter::value showAll{"showAll"}, offset{"offset"}, limit{"limit"},
      ignoreUpdates{"ignoreUpdates"}, checking{"checking"}, rooms{"rooms"},
      lobbyFilter{"lobbyFilter"}, waitingListFilter{"waitingListFilter"}, sizeLimits{"sizeLimits"},
      maxList1Size{"maxList1Size"}, list1Size{"list1Size"}, updated{"updated"}, all{"all"},
      total{"total"}, list{"list"}, items{"items"};
};
const Keys& keys() {
  static const Keys k;
  return k;
}

// An integer counts as a flag too, 0 for false and another number for true; a missing key or
// another type gives false.
bool readFlag(const sciter::value& from, const sciter::value& key) {
  const sciter::value v = from.get_item(key);
  if (v.is_bool()) return v.get(false);
  if (v.is_int()) return v.get(0) != 0;
  return false;
}

int32_t readInt(const sciter::value& from, const sciter::value& key, int32_t def) {
  const sciter::value v = from.get_item(key);
  if (v.is_int()) return v.get(0);
  if (v.is_bool()) return v.get(false) ? 1 : 0;
  return def;
}

} // namespace

Request::Request(const sciter::value& v) {
  if (!v.has_keys()) return;
  const Keys& k = keys();
  showAll = readFlag(v, k.showAll);
  offset = readInt(v, k.offset, offset);
  // The member's initial value serves as the default, so without the key limit stays 12.
  limit = readInt(v, k.limit, limit);
  ignoreUpdates = readFlag(v, k.ignoreUpdates);
  checking = readFlag(v, k.checking);
  rooms = readFlag(v, k.rooms);
  lobbyFilter = readFlag(v, k.lobbyFilter);
  waitingListFilter = readFlag(v, k.waitingListFilter);
  const sciter::value sizes = v.get_item(k.sizeLimits);
  if (sizes.has_keys()) {
    maxList1Size = readInt(sizes, k.maxList1Size, maxList1Size);
    list1Size = readInt(sizes, k.list1Size, list1Size);
  }
}

bool Request::equals(const Request& o) const {
  return offset == o.offset && maxList1Size == o.maxList1Size && showAll == o.showAll &&
         rooms == o.rooms && lobbyFilter == o.lobbyFilter &&
         waitingListFilter == o.waitingListFilter;
}

sciter::value ResponseKiosk::result(const sciter::value& items) const {
  const Keys& k = keys();
  if (!updated) {
    static const sciter::value answers[2] = {[&k] {
                                               sciter::value r = sciter::value::make_map(2);
                                               r.set_item(k.updated, sciter::value(false));
                                               r.set_item(k.all, sciter::value(false));
                                               return r;
                                             }(),
                                             [&k] {
                                               sciter::value r = sciter::value::make_map(2);
                                               r.set_item(k.updated, sciter::value(false));
                                               r.set_item(k.all, sciter::value(true));
                                               return r;
                                             }()};
    return answers[all ? 1 : 0];
  }
  sciter::value r = sciter::value::make_map(4);
  r.set_item(k.updated, sciter::value(updated));
  r.set_item(k.all, sciter::value(all));
  r.set_item(k.total, sciter::value(static_cast<int>(total)));
  sciter::value list = sciter::value::make_map(3);
  list.set_item(k.total, sciter::value(static_cast<int>(listTotal)));
  list.set_item(k.offset, sciter::value(static_cast<int>(offset)));
  list.set_item(k.items, items);
  r.set_item(k.list, list);
  return r;
}

Page placePage(uint32_t rows, int32_t offset, int32_t limit) {
  uint32_t o = static_cast<uint32_t>(offset);
  const uint32_t l = static_cast<uint32_t>(limit);
  const uint32_t stop = o + l; // unsigned: wraps as the views' arithmetic does
  // A page that would run past the end is moved back to stay full: 100 rows, offset 95 and limit
  // 12 give stop 107, so o becomes 88 and the page is [88, 100). With 5 rows it is [0, 5). An
  // offset of -1 becomes 4294967295 and stop wraps to 11, so with 100 rows nothing is moved and
  // the page is empty.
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
  // A probe leaves the remembered request and the flag alone, so the next real poll still reports
  // the change.
  if (request.checking) return;
  m_remembered = request;
  m_changed = false;
}

// Afterwards a poll with the default request counts as unchanged, unless its sources changed, the
// flag is set again or it carries ignoreUpdates.
void PollState::reset() {
  m_remembered = Request();
  m_changed = false;
}

} // namespace AttendeeListUtils
