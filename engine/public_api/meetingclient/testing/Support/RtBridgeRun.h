#pragma once

// The scripted conference bridge (tests/peers/rtbridge) and a meeting client
// of the core suites joined by pump(): the bridge's messages reach the client
// as the call line hands them over, what the client sent goes to the bridge,
// both ways in order.

#include "Support/NotifFixture.h"
#include "support/DPServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mctest {

// Blank-separated tokens, quoted sections kept with their blanks and the
// outer quotes of a whole token removed: the bridge's lines read by this
// test on its own, not by the client's parser.
inline std::vector<std::string> splitLine(const std::string& line) {
  std::vector<std::string> out;
  std::string t;
  char quote = 0;
  bool in = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!quote && c == ' ') {
      if (in) out.push_back(t);
      t.clear();
      in = false;
      continue;
    }
    in = true;
    if (quote && c == '\\' && i + 1 < line.size()) {
      t += c;
      t += line[++i];
    } else if (quote && c == quote) {
      quote = 0;
      t += c;
    } else if (!quote && (c == '"' || c == '\'')) {
      quote = c;
      t += c;
    } else {
      t += c;
    }
  }
  if (in) out.push_back(t);
  for (std::string& x : out)
    if (x.size() >= 2 && (x[0] == '"' || x[0] == '\'') && x.back() == x[0])
      x = x.substr(1, x.size() - 2);
  return out;
}

// One pump between the scripted bridge and a client: the bridge's messages
// since `events` go to the client (toClient, one message at a time), then
// what the client sent from `sent` on goes to the bridge; until neither side
// has anything left. Every line is kept in out (bridge) and in (client).
inline void pumpRtBridge(testsupport::DPServer& bridge, size_t& events, size_t& sent,
                         const std::function<void(const std::string&)>& toClient,
                         const std::function<std::vector<std::string>(size_t)>& sentSince,
                         std::vector<std::string>& out, std::vector<std::string>& in) {
  for (;;) {
    const std::vector<std::string> ev = bridge.findEvents({"\"ev\":\"rt-out\""}, events);
    events = bridge.eventCount();
    std::map<uint64_t, std::string> messages;
    for (const std::string& e : ev) {
      std::string& m = messages[testsupport::DPServer::uintField(e, "msg")];
      if (!m.empty()) m += "\r\n";
      m += testsupport::DPServer::field(e, "line");
      out.push_back(testsupport::DPServer::field(e, "line"));
    }
    for (const auto& m : messages)
      toClient(m.second);
    const std::vector<std::string> now = sentSince(sent);
    sent += now.size();
    for (const std::string& s : now) {
      in.push_back(s);
      const std::string answer =
          bridge.command(R"({"cmd":"rt","text":)" + testsupport::DPServer::quote(s) + "}");
      EXPECT_NE(std::string::npos, answer.find("\"ev\":\"ok\""))
          << s << " answered '" << answer << "'; the bridge wrote: " << bridge.log();
    }
    if (ev.empty() && now.empty()) return;
  }
}

// The scripted bridge and a client (own session 2000) joined by pump().
class BridgeRun {
public:
  BridgeRun() {
    bridge.start();
    w.c.onIo([&] { w.c.client->setAttendeeNotificationsDelegate(&attendees); });
  }
  ~BridgeRun() {
    w.c.onIo([&] { w.c.client->setAttendeeNotificationsDelegate(&w.c.delegates.attendee); });
  }

  bool cmd(const std::string& json) {
    const std::string answer = bridge.command(json);
    if (answer.find("\"ev\":\"ok\"") != std::string::npos) return true;
    ADD_FAILURE() << json << " answered '" << answer << "'; the bridge wrote: " << bridge.log();
    return false;
  }
  // The bridge's messages since the last pump go to the client, one message
  // at a time; then what the client sent meanwhile goes to the bridge; until
  // neither side has anything left.
  void pump() {
    pumpRtBridge(
        bridge, m_events, m_sent, [&](const std::string& text) { w.rt(text); },
        [&](size_t from) { return w.sentSince(from); }, outLines, inLines);
  }
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& l : attendees.lines())
      n += l.rfind(prefix, 0) == 0;
    return n;
  }

  testsupport::DPServer bridge{std::string(VX_SOURCE_DIR) + "/tests/peers/rtbridge/rtbridge.js"};
  NotifWorld w{2000};
  meetingtest::RecordingAttendeeDelegate attendees;
  std::vector<std::string> outLines; // every line the bridge sent
  std::vector<std::string> inLines;  // every line the client sent
  size_t m_events = 0;
  size_t m_sent = 0;
};

} // namespace mctest
