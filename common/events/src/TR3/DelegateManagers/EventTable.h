#pragma once

// Each event family keeps its events in one list (<Family>Events.h), an
// X-macro of rows of two kinds:
//   UI(Event, Number, Operation, (Parameters), (Arguments), (RecordFields))
//     an event the observer hands to Operation of the family's UI interface,
//     with the record's fields in argument order;
//   OWN(Event, Number, Call)
//     an event the observer answers itself with Call (or not at all).
// From that one list come the family's enum class of numbers (which the
// manager's sends write into the record), the cases of the observer's switch
// (VX_EVENT_CASES), the overrides of the test recorders and a table of
// (event, number, operation) rows for tests and diagnostics. Adding an event
// is one row, its manager send, the adaptor's forward and the handler. A
// number used twice fails the build: the static_assert below, and the
// switch's duplicate case label.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace events {

struct EventRow {
  const char* event;
  int32_t number;
  // The UI operation, empty for an event the observer keeps.
  const char* operation;
};

template <size_t N> constexpr bool numbersUnique(const EventRow (&rows)[N]) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (rows[i].number == rows[j].number) return false;
  return true;
}

// The number a record carries for an event.
template <class Event> constexpr int32_t number(Event event) {
  static_assert(std::is_enum<Event>::value, "an event is named by its family's enum");
  return static_cast<int32_t>(event);
}

} // namespace events

#define VX_EVENT_ENUM_UI(event, number, ...) event = number,
#define VX_EVENT_ENUM_OWN(event, number, ...) event = number,
#define VX_EVENT_ROW_UI(event, number, operation, ...) {#event, number, #operation},
#define VX_EVENT_ROW_OWN(event, number, ...) {#event, number, ""},

// enum class Family : int32_t and constexpr events::EventRow kFamilyRows[].
#define VX_EVENT_FAMILY(Family, LIST)                                                              \
  enum class Family : int32_t { LIST(VX_EVENT_ENUM_UI, VX_EVENT_ENUM_OWN) };                       \
  constexpr events::EventRow k##Family##Rows[] = {LIST(VX_EVENT_ROW_UI, VX_EVENT_ROW_OWN)};        \
  static_assert(events::numbersUnique(k##Family##Rows), #Family ": an event number is used twice")

// The cases of an observer's switch over Family, for a record named r (and
// whatever else the rows' fields name); events outside the list fall to the
// switch's default.
#define VX_EVENT_CASE_UI(event, number, operation, parameters, arguments, fields)                  \
  case EventFamily::event:                                                                         \
    return operation fields;
#define VX_EVENT_CASE_OWN(event, number, call)                                                     \
  case EventFamily::event:                                                                         \
    return call;
#define VX_EVENT_CASES(LIST) LIST(VX_EVENT_CASE_UI, VX_EVENT_CASE_OWN)
