#pragma once

// The lines a test double, a listener or a log handler records from any
// thread, in order, and the waits for them. A waiter is woken by each line
// as it comes (no polling), and what it looks for is checked against the
// lines added since its last look only, so a long transcript costs a wait
// no more than a short one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class Transcript {
public:
  // Told every line as it is added, on the adding thread, after the
  // transcript holds it (and outside its lock, so it may read it).
  using Listener = std::function<void(const std::string&)>;
  void setListener(Listener listener);

  void add(const std::string& line);
  std::vector<std::string> lines() const;
  size_t size() const;
  void clear();

  // Lines equal to `line`.
  size_t count(const std::string& line) const;
  bool has(const std::string& line) const { return count(line) > 0; }
  // Lines that start with `prefix`, in order.
  std::vector<std::string> withPrefix(const std::string& prefix) const;
  size_t countPrefix(const std::string& prefix) const;
  // Lines that contain `part`, in order.
  std::vector<std::string> containing(const std::string& part) const;
  size_t countContaining(const std::string& part) const;

  // Waits until `line` has been added; false when the time ran out first.
  bool waitFor(const std::string& line,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `n` lines start with `prefix`.
  bool waitForPrefix(const std::string& prefix, size_t n = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the transcript holds `n` lines or more (counted since the
  // last clear): for a recorder whose lines are checked whole once they came.
  bool waitForCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until a line contains `part`.
  bool waitForPart(const std::string& part,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until a line at index `from` or later (counted since the last
  // clear) satisfies `match`; returns the first such line, or nothing when the
  // time ran out first.
  std::optional<std::string>
  waitForLine(const std::function<bool(const std::string&)>& match, size_t from = 0,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `holds` is true of all the lines so far: asked at the start
  // and each time the waiter wakes for new lines, under the transcript's
  // lock (it must not call back into the transcript). Asks about all the
  // lines each time: for what a count or a match says, the waits above.
  bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& holds,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
  enum class Match { Line, Prefix, Part };
  static bool matches(Match how, const std::string& line, const std::string& what);
  std::vector<std::string> select(Match how, const std::string& what) const;
  size_t tally(Match how, const std::string& what) const;
  bool wait(Match how, const std::string& what, size_t n, std::chrono::milliseconds timeout) const;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cond;
  std::vector<std::string> m_lines;
  // Counts the clears, so that a waiter looks at the lines again from the
  // first.
  uint64_t m_clears = 0;
  Listener m_listener;
};

} // namespace testsupport
