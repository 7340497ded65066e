#include "support/Transcript.h"

#include <utility>

namespace testsupport {

void Transcript::setListener(Listener listener) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_listener = std::move(listener);
}

void Transcript::add(const std::string& line) {
  Listener listener;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
    listener = m_listener;
  }
  m_cond.notify_all();
  if (listener) listener(line);
}

std::vector<std::string> Transcript::lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

size_t Transcript::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines.size();
}

void Transcript::clear() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
    ++m_clears;
  }
  m_cond.notify_all();
}

size_t Transcript::count(const std::string& line) const {
  return tally(Match::Line, line);
}

std::vector<std::string> Transcript::withPrefix(const std::string& prefix) const {
  return select(Match::Prefix, prefix);
}

size_t Transcript::countPrefix(const std::string& prefix) const {
  return tally(Match::Prefix, prefix);
}

std::vector<std::string> Transcript::containing(const std::string& part) const {
  return select(Match::Part, part);
}

size_t Transcript::countContaining(const std::string& part) const {
  return tally(Match::Part, part);
}

bool Transcript::waitFor(const std::string& line, std::chrono::milliseconds timeout) const {
  return wait(Match::Line, line, 1, timeout);
}

bool Transcript::waitForPrefix(const std::string& prefix, size_t n,
                               std::chrono::milliseconds timeout) const {
  return wait(Match::Prefix, prefix, n, timeout);
}

bool Transcript::waitForCount(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cond.wait_for(lock, timeout, [&] { return m_lines.size() >= n; });
}

bool Transcript::waitForPart(const std::string& part, std::chrono::milliseconds timeout) const {
  return wait(Match::Part, part, 1, timeout);
}

std::optional<std::string>
Transcript::waitForLine(const std::function<bool(const std::string&)>& match, size_t from,
                        std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  size_t seen = from;
  uint64_t clears = m_clears;
  std::optional<std::string> found;
  m_cond.wait_for(lock, timeout, [&] {
    if (clears != m_clears) {
      clears = m_clears;
      seen = from;
    }
    for (; seen < m_lines.size(); ++seen)
      if (match(m_lines[seen])) {
        found = m_lines[seen];
        return true;
      }
    return false;
  });
  return found;
}

bool Transcript::waitUntil(const std::function<bool(const std::vector<std::string>&)>& holds,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cond.wait_for(lock, timeout, [&] { return holds(m_lines); });
}

bool Transcript::matches(Match how, const std::string& line, const std::string& what) {
  switch (how) {
  case Match::Line:
    return line == what;
  case Match::Prefix:
    return line.compare(0, what.size(), what) == 0;
  case Match::Part:
    return line.find(what) != std::string::npos;
  }
  return false;
}

std::vector<std::string> Transcript::select(Match how, const std::string& what) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (const std::string& line : m_lines)
    if (matches(how, line, what)) out.push_back(line);
  return out;
}

size_t Transcript::tally(Match how, const std::string& what) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t n = 0;
  for (const std::string& line : m_lines)
    n += matches(how, line, what);
  return n;
}

bool Transcript::wait(Match how, const std::string& what, size_t n,
                      std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  size_t seen = 0;
  size_t found = 0;
  uint64_t clears = m_clears;
  return m_cond.wait_for(lock, timeout, [&] {
    if (clears != m_clears) {
      clears = m_clears;
      seen = found = 0;
    }
    for (; seen < m_lines.size(); ++seen)
      found += matches(how, m_lines[seen], what);
    return found >= n;
  });
}

} // namespace testsupport
