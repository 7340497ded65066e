#pragma once

// The meeting client of the core suites (recording call line, all twelve
// recording delegates on one record, recording screen-sharing controller)
// with its call established under a known own session id: bridge text goes
// in as the call line hands it over, and what the client sent comes back
// without the engine's framing. Used by the chat, timer and notification
// suites.

#include "Support/CoreClientFixture.h"

#include <string>
#include <vector>

namespace mctest {

class NotifWorld {
public:
  explicit NotifWorld(tvrq::types::SessionId own = 77) : ownId(own) {
    c.onIo([&] {
      c.client->setClientId(own);
      c.client->setStarted(true);
    });
  }

  // A message of the bridge, on the I/O thread, as the line delivers it.
  void rt(const std::string& text) {
    c.onIo([&] { c.line->onCallMessage(text); });
  }
  // Every RT text the client sent, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const std::string& l : c.line->log.lines())
      if (l.rfind("sendMessage ", 0) == 0) out.push_back(l.substr(12));
    return out;
  }
  // What was sent from index `from` on.
  std::vector<std::string> sentSince(size_t from) const {
    const std::vector<std::string> all = sent();
    return from >= all.size() ? std::vector<std::string>()
                              : std::vector<std::string>(all.begin() + from, all.end());
  }
  // Delegate lines whose text starts with one of the prefixes.
  std::vector<std::string> calls(std::initializer_list<const char*> prefixes) const {
    std::vector<std::string> out;
    for (const std::string& l : c.delegates.record.lines())
      for (const char* p : prefixes)
        if (l.rfind(p, 0) == 0) {
          out.push_back(l);
          break;
        }
    return out;
  }
  std::vector<std::string> all() const { return c.delegates.record.lines(); }
  void clear() { c.delegates.record.clear(); }

  // An attendee record joined as the join handler would make it.
  void join(tvrq::types::SessionId id, tvrq::types::MediaFlags flags = 1,
            tvrq::types::CallRole role = tvrq::types::CallRole::Speaker) {
    c.join(id, flags, role);
  }

  const tvrq::types::SessionId ownId;
  IoThread io;
  CoreClient c{io};
};

} // namespace mctest
