#pragma once

// The script-call dispatch every meeting handler shares: a table of method
// rows (script name, argument count, member function) searched by name
// length first, then byte by byte; a row is taken only when the argument
// count is exactly its own. Built once per handler class.
//
//   static const ScriptMethods<CSessionUI> methods{
//       method<&CSessionUI::UIMuteGroup>("muteGroup"), ...};
//   return methods.call(*this, name, argc, argv, result);
//
// A method takes one `const sciter::value&` per script argument and returns
// the answer (the undefined value when it has none).

#include "UIValue/Value.h"

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace scriptcall {

template <class M> struct MemberOf;
template <class H, class... A> struct MemberOf<sciter::value (H::*)(A...)> {
  typedef H Handler;
  static constexpr unsigned arity = sizeof...(A);
};

template <class H> struct Row {
  const char* name;
  size_t length;
  unsigned argc;
  sciter::value (*invoke)(H& handler, const sciter::value* argv);
};

template <auto M, size_t... I>
sciter::value invokeMember(typename MemberOf<decltype(M)>::Handler& handler,
                           const sciter::value* argv, std::index_sequence<I...>) {
  (void)argv;
  return (handler.*M)(argv[I]...);
}

template <auto M>
sciter::value invoke(typename MemberOf<decltype(M)>::Handler& handler, const sciter::value* argv) {
  return invokeMember<M>(handler, argv, std::make_index_sequence<MemberOf<decltype(M)>::arity>());
}

} // namespace scriptcall

// One row: the script name and the method behind it; the argument count is
// the method's.
template <auto M>
scriptcall::Row<typename scriptcall::MemberOf<decltype(M)>::Handler> method(const char* name) {
  return {name, std::strlen(name), scriptcall::MemberOf<decltype(M)>::arity,
          &scriptcall::invoke<M>};
}

template <class H> class ScriptMethods {
public:
  ScriptMethods(std::initializer_list<scriptcall::Row<H>> rows) : m_rows(rows) {}

  // True when a row has exactly this name and argument count: the method's
  // answer is then in result. Otherwise false and result is untouched.
  bool call(H& handler, const char* name, unsigned argc, const sciter::value* argv,
            sciter::value& result) const {
    if (!name) return false;
    const size_t length = std::strlen(name);
    for (const scriptcall::Row<H>& r : m_rows) {
      if (r.length != length || std::memcmp(r.name, name, length) != 0) continue;
      if (r.argc != argc) return false;
      result = r.invoke(handler, argv);
      return true;
    }
    return false;
  }

  size_t size() const { return m_rows.size(); }
  const char* name(size_t i) const { return m_rows[i].name; }
  unsigned argc(size_t i) const { return m_rows[i].argc; }

private:
  std::vector<scriptcall::Row<H>> m_rows;
};

// The three readings of a script argument every meeting handler uses.
namespace scriptarg {

// An integer or boolean gives its value (a boolean 1 or 0); anything else
// the default.
inline int integer(const sciter::value& v, int def = 0) {
  if (v.is_int()) return v.get(0);
  if (v.is_bool()) return v.get(false) ? 1 : 0;
  return def;
}
// True for an integer or boolean that is not 0.
inline bool flag(const sciter::value& v) {
  return integer(v, 0) != 0;
}

} // namespace scriptarg
