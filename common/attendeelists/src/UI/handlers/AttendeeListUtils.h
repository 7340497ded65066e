#pragma once

// The poll that the meeting window's virtual-scrolling lists (attendees,
// breakout rooms, the attendee popup) send their handlers on a timer, and
// the answer: first whether anything changed since the last remembered
// request, and only then the page. Plain values; each handler decides what
// counts as a change of its own and how it builds its rows.

#include "UIValue/Value.h"

#include <cstdint>

namespace AttendeeListUtils {

struct Request {
  // The all-defaults request, also what a handler remembers before its
  // first poll and after a reset.
  Request() = default;
  // Read leniently: a missing key or one of the wrong type gives the
  // default, never an error.
  explicit Request(const sciter::value& v);

  // What places the page and which list is paged; limit, ignoreUpdates,
  // checking and list1Size do not make a request different.
  bool equals(const Request& other) const;

  bool showAll = false;
  int32_t offset = 0;
  int32_t limit = 12;
  bool ignoreUpdates = false;
  bool checking = false;
  bool rooms = false;
  bool lobbyFilter = false;
  bool waitingListFilter = false;
  int32_t maxList1Size = 10;
  int32_t list1Size = 6;
};

struct ResponseKiosk {
  // {"updated", "all"} and, only when updated, "total" and "list" with
  // "total" (listTotal), "offset" and "items" (undefined for an empty page).
  // The two answers that are not updated are made once and shared (the
  // views poll several times a second and only read them): such a poll
  // allocates nothing.
  sciter::value result(const sciter::value& items) const;

  bool updated = false;
  int32_t total = 0;
  int32_t offset = 0;
  int32_t listTotal = 0;
  bool all = false;
};

// Where the page of `offset` and `limit` lands in a list of `rows` rows:
// rows [first, end) with first the answer's offset. Offset and limit count
// as unsigned 32-bit numbers (a negative offset is a very large one), so
// `first` may lie beyond `end`: the page then holds no row.
struct Page {
  uint32_t first = 0;
  uint32_t end = 0;
  bool empty() const { return first >= end; }
};
Page placePage(uint32_t rows, int32_t offset, int32_t limit);

// One handler's side of the polling contract: the remembered request and
// the change flag that its notifications set.
class PollState {
public:
  // Whether this poll answers with a page: a change of the handler's own
  // sources, the flag, ignoreUpdates, or a request other than the
  // remembered one.
  bool isUpdated(const Request& request, bool sourcesChanged) const;
  // After the answer: a request that is not a probe replaces the
  // remembered one and clears the flag.
  void answered(const Request& request);
  void markChanged() { m_changed = true; }
  void clearChanged() { m_changed = false; }
  bool changed() const { return m_changed; }
  const Request& remembered() const { return m_remembered; }
  void reset();

private:
  Request m_remembered;
  bool m_changed = false;
};

} // namespace AttendeeListUtils
