#include "support/DPServer.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>

#ifndef VX_SOURCE_DIR
#error "VX_SOURCE_DIR must name the source tree"
#endif

namespace testsupport {

DPServer::DPServer(std::string script) : m_script(std::move(script)) {
  if (m_script.empty()) m_script = std::string(VX_SOURCE_DIR) + "/tests/peers/dp/dp-server.js";
}

DPServer::~DPServer() {
  stop();
}

void DPServer::onStdout(const char* data, size_t size) {
  if (size == 0) return;
  std::vector<std::string> events;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_partial.append(data, size);
  size_t start = 0;
  for (;;) {
    size_t end = m_partial.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = m_partial.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "ready") {
      m_ready = true;
    } else if (line.compare(0, 10, "LISTENING ") == 0 || line.compare(0, 10, "listening ") == 0) {
      m_port = static_cast<unsigned>(std::strtoul(line.c_str() + 10, nullptr, 10));
    } else if (!line.empty() && line[0] == '{') {
      events.push_back(std::move(line));
    }
  }
  m_partial.erase(0, start);
  m_cond.notify_all();
  lock.unlock();
  // One reader thread feeds this, so the events keep their order.
  for (const std::string& event : events)
    m_events.add(event);
}

void DPServer::start(const std::vector<std::string>& args) {
  if (m_process.started()) throw std::runtime_error("DPServer::start: already started");
  std::vector<std::string> argv = {"node", m_script};
  argv.insert(argv.end(), args.begin(), args.end());
  Process::Options options;
  options.stdoutSink = [this](const char* data, size_t size) { onStdout(data, size); };
  m_process.start(argv, options);
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is tested before sleeping, so a port printed before this point isn't missed.
  if (!m_cond.wait_for(lock, kPeerStartLimit, [this] { return m_port != 0 || m_ready; })) {
    // Stopping joins the reader threads, and one of them may be waiting for this mutex in
    // onStdout().
    lock.unlock();
    m_process.stop(SIGKILL, std::chrono::seconds(1));
    throw std::runtime_error("dp-server did not start: " + m_process.output(Process::Stderr));
  }
}

void DPServer::stop() {
  if (!m_process.started()) return;
  m_process.closeStdin();
  if (m_process.wait(std::chrono::seconds(3)) < 0)
    m_process.stop(SIGTERM, std::chrono::seconds(3));
  else
    m_process.stop(); // joins the readers
  // Locked only once the readers are joined: they need the mutex to finish, and late output can no
  // longer set the port again.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_port = 0;
  m_ready = false;
}

std::string DPServer::command(const std::string& json, std::chrono::milliseconds timeout) {
  size_t brace = json.find('{');
  if (brace == std::string::npos) throw std::invalid_argument("DPServer::command: not an object");
  uint64_t seq;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Numbered under the lock so that concurrent commands get different numbers. The count goes on
    // after a restart, so kept answers from an earlier run can't match.
    seq = ++m_seq;
  }
  std::string line = json;
  std::string tag = "\"seq\":" + std::to_string(seq);
  size_t after = line.find_first_not_of(" \t", brace + 1);
  // With number 7, {"cmd":"kick"} becomes {"seq":7,"cmd":"kick"}, while {} becomes {"seq":7},
  // without the comma that would make it invalid.
  line.insert(brace + 1, after != std::string::npos && line[after] == '}' ? tag : tag + ",");
  // The peer reads one command a line. JSON allows raw line breaks only between tokens, where a
  // space means the same.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  if (!m_process.writeStdin(line)) return std::string();
  return waitEvent(
      [&](const std::string& ev) {
        return (ev.find("\"ev\":\"ok\"") != std::string::npos ||
                ev.find("\"ev\":\"error\"") != std::string::npos) &&
               hasField(ev, "seq") && uintField(ev, "seq") == seq;
      },
      timeout);
}

bool DPServer::commandOk(const std::string& json, std::chrono::milliseconds timeout) {
  return command(json, timeout).find("\"ev\":\"ok\"") != std::string::npos;
}

std::string DPServer::waitEvent(const std::string& needle, std::chrono::milliseconds timeout,
                                size_t from) const {
  return waitEvent([&](const std::string& ev) { return ev.find(needle) != std::string::npos; },
                   timeout, from);
}

std::string DPServer::waitEvent(const std::function<bool(const std::string&)>& pred,
                                std::chrono::milliseconds timeout, size_t from) const {
  return m_events.waitForLine(pred, from, timeout).value_or(std::string());
}

bool DPServer::hasAll(const std::string& event, const std::vector<std::string>& needles) {
  for (const std::string& n : needles)
    if (event.find(n) == std::string::npos) return false;
  return true;
}

std::vector<std::string> DPServer::findEvents(const std::vector<std::string>& needles,
                                              size_t from) const {
  const std::vector<std::string> all = m_events.lines();
  std::vector<std::string> out;
  for (size_t i = from; i < all.size(); ++i)
    if (hasAll(all[i], needles)) out.push_back(all[i]);
  return out;
}

bool DPServer::waitForEvents(const std::vector<std::string>& needles, size_t n, size_t from,
                             std::chrono::milliseconds timeout) const {
  // The events are never cleared, so each look goes on from where the last
  // one stopped.
  size_t next = from;
  size_t found = 0;
  return m_events.waitUntil(
      [&](const std::vector<std::string>& all) {
        for (; next < all.size() && found < n; ++next)
          if (hasAll(all[next], needles)) ++found;
        return found >= n;
      },
      timeout);
}

std::vector<std::string> DPServer::events() const {
  return m_events.lines();
}

size_t DPServer::eventCount() const {
  return m_events.size();
}

std::string DPServer::log() const {
  return m_process.output(Process::Stderr);
}

namespace {

// Position just after `"name":` at the top level of a flat object, or npos.
size_t valueStart(const std::string& line, const std::string& name) {
  // The closing quote and colon belong to the key, so "did" doesn't match "did2", and a space
  // before the colon prevents a match.
  const std::string key = "\"" + name + "\":";
  size_t pos = 0;
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inString) {
      // Skips the escaped character, so that \" doesn't end the string and braces inside strings
      // don't change the depth.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '"') {
      // Depth 1 leaves out keys of nested objects. A string value equal to the name doesn't match
      // either, as no colon follows it.
      if (depth == 1 && line.compare(i, key.size(), key) == 0) {
        pos = i + key.size();
        return pos;
      }
      inString = true;
    }
  }
  return std::string::npos;
}

} // namespace

bool DPServer::hasField(const std::string& line, const std::string& name) {
  return valueStart(line, name) != std::string::npos;
}

std::string DPServer::field(const std::string& line, const std::string& name) {
  size_t p = valueStart(line, name);
  if (p == std::string::npos) return std::string();
  if (p < line.size() && line[p] == '"') {
    std::string out;
    for (size_t i = p + 1; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') break;
      if (c == '\\' && i + 1 < line.size()) {
        char e = line[++i];
        switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'u':
          if (i + 4 < line.size()) {
            unsigned v =
                static_cast<unsigned>(std::strtoul(line.substr(i + 1, 4).c_str(), nullptr, 16));
            if (v < 0x80)
              out += static_cast<char>(v);
            else
              out += '?';
            i += 4;
          }
          break;
        default:
          out += e;
        }
      } else {
        out += c;
      }
    }
    return out;
  }
  // In {"did":101,"cnf":201}, did gives 101. A nested object or array would be cut at its first
  // comma or closing bracket.
  size_t end = line.find_first_of(",}]", p);
  return line.substr(p, end == std::string::npos ? std::string::npos : end - p);
}

uint64_t DPServer::uintField(const std::string& line, const std::string& name, uint64_t fallback) {
  std::string v = field(line, name);
  // strtoull would accept a sign or leading blanks, so the first character is checked: "-5", true
  // and an absent field give the fallback.
  if (v.empty() || v[0] < '0' || v[0] > '9') return fallback;
  return std::strtoull(v.c_str(), nullptr, 10);
}

int64_t DPServer::intField(const std::string& line, const std::string& name, int64_t fallback) {
  std::string v = field(line, name);
  if (v.empty() || !(v[0] == '-' || (v[0] >= '0' && v[0] <= '9'))) return fallback;
  return std::strtoll(v.c_str(), nullptr, 10);
}

std::string DPServer::quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof(b), "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string DPServer::hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

} // namespace testsupport
