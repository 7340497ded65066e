#pragma once

// Native-function values over free functions of zero to six parameters, each
// of one of five kinds: int, bool, double, text and sciter::value. A text
// parameter is a std::u16string, or a std::u16string_view valid for the call
// only (a string argument is then read in place, without a copy).
// Every call converts its arguments by one rule, so that no script call fails
// on its arguments:
// - parameter i takes argument i when there is one, else its kind's default
//   (0, false, 0.0, empty text, undefined); extra arguments are ignored;
// - int: the integer reading (a bool reads as 0 or 1), else 0;
// - bool: true when the integer reading is not 0, else false;
// - double: the float reading (an int or bool widens), else 0.0;
// - text: the simple text form of the argument;
// - value: a copy.
// A function returning void gives undefined; other results convert to a
// value. The value owns a copy of the callable, freed with the last value.

#include "UIValue/Value.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sciter {
namespace detail {

template <class T> struct ArgKind;
template <> struct ArgKind<int> {
  static int get(const value* v) { return v ? v->get(0) : 0; }
};
template <> struct ArgKind<bool> {
  static bool get(const value* v) { return v ? v->get(false) : false; }
};
template <> struct ArgKind<double> {
  static double get(const value* v) { return v ? v->get(0.0) : 0.0; }
};
template <> struct ArgKind<std::u16string> {
  static std::u16string get(const value* v) {
    return v ? v->to_string(ConvertSimple) : std::u16string();
  }
};
// A string argument read in place, or the text form of any other kind held
// for the call; the view is taken when the function is called, so the holder
// may move.
struct TextArg {
  const value* source = nullptr;
  std::u16string text;
  operator std::u16string_view() const {
    return source ? source->get_chars() : std::u16string_view(text);
  }
};
template <> struct ArgKind<std::u16string_view> {
  static TextArg get(const value* v) {
    TextArg a;
    if (v && v->is_string())
      a.source = v;
    else if (v)
      a.text = v->to_string(ConvertSimple);
    return a;
  }
};
template <> struct ArgKind<value> {
  static value get(const value* v) { return v ? *v : value(); }
};

template <class T> using ArgOf = ArgKind<std::remove_cv_t<std::remove_reference_t<T>>>;

template <class R, class... A, size_t... I>
value invokeWith(R (*f)(A...), unsigned argc, const value* argv, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    f(ArgOf<A>::get(I < argc ? &argv[I] : nullptr)...);
    return value();
  } else {
    return value(f(ArgOf<A>::get(I < argc ? &argv[I] : nullptr)...));
  }
}

} // namespace detail

template <class R, class... A> value vfunc(R (*f)(A...)) {
  static_assert(sizeof...(A) <= 6, "native functions take at most six parameters");
  return value::make_function([f](unsigned argc, const value* argv) -> value {
    return detail::invokeWith(f, argv ? argc : 0, argv, std::index_sequence_for<A...>{});
  });
}

} // namespace sciter
