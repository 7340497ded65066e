#pragma once

// Checks that a member runs on the thread it belongs to. VX_DCHECK_ON(where)
// at the top of a member aborts, naming the member (__func__), when it is
// called off `where`; VX_DCHECK_ON_NAMED(where, name) names it explicitly
// (in a lambda __func__ says only "operator()"). `where` is one of:
// - an event loop (ASIO::EventLoop, ASIO::Processor) or an io_context: its
//   handlers are running on this thread, or the loop is stopped (no thread
//   runs it any more, so its owner may finish its objects on any thread);
// - a strand or an executor: its handlers are running on this thread;
// - Utils::mainThread: the GTK main thread, the process's first thread,
//   on which the program runs the main loop (and the tests their cases),
//   unless a MainThreadRole gave that role to another thread;
// - a std::thread::id recorded by its owner;
// or a pointer (plain or smart) to one of them.
// The checks are compiled in debug builds (the test builds among them) and
// are empty in release builds, where `where` is not even evaluated. A
// source may set VX_AFFINITY_CHECKS to 0 or 1 before its includes.

#include <thread>
#include <type_traits>
#include <utility>

#ifndef VX_AFFINITY_CHECKS
#ifdef NDEBUG
#define VX_AFFINITY_CHECKS 0
#else
#define VX_AFFINITY_CHECKS 1
#endif
#endif

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace ASIO {
class EventLoop;
}

namespace Utils {

struct MainThread {};
constexpr MainThread mainThread{};

// Makes the calling thread the GTK main thread while it exists, for a test
// that turns the GLib loop on a thread of its own; the role goes back to the
// previous holder at its end (on the same thread).
class MainThreadRole {
public:
  MainThreadRole();
  ~MainThreadRole();
  MainThreadRole(const MainThreadRole&) = delete;
  MainThreadRole& operator=(const MainThreadRole&) = delete;

private:
  long m_previous;
};

bool runsOn(MainThread);
bool runsOn(const boost::asio::io_context& context);
bool runsOn(const ASIO::EventLoop& loop);
bool runsOn(std::thread::id thread);

// Strands and executors say it themselves.
template <class Strand>
auto runsOn(const Strand& strand) -> decltype(strand.running_in_this_thread()) {
  return strand.running_in_this_thread();
}

// Pointers to any of the above.
template <class Pointer> auto runsOn(const Pointer& p) -> decltype(runsOn(*p)) {
  return runsOn(*p);
}

// Prints "<member> called off its thread (<file>:<line>)" to stderr and
// aborts.
[[noreturn]] void affinityBreach(const char* member, const char* file, int line);

} // namespace Utils

// The two forms; VX_DCHECK_ON_NAMED is one of them.
#define VX_AFFINITY_CHECK_ON_(where, name)                                                         \
  (::Utils::runsOn(where) ? (void)0 : ::Utils::affinityBreach(name, __FILE__, __LINE__))
// Still compiled, never evaluated: a release build sees the same names.
#define VX_AFFINITY_CHECK_OFF_(where, name)                                                        \
  ((void)sizeof(::Utils::runsOn(where)), (void)sizeof(name))

#if VX_AFFINITY_CHECKS
#define VX_DCHECK_ON_NAMED(where, name) VX_AFFINITY_CHECK_ON_(where, name)
#else
#define VX_DCHECK_ON_NAMED(where, name) VX_AFFINITY_CHECK_OFF_(where, name)
#endif
#define VX_DCHECK_ON(where) VX_DCHECK_ON_NAMED(where, __func__)
