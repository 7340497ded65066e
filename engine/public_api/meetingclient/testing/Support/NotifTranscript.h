#pragma once

// Transcripts of notifications: a fresh client (own session 77), the
// bridge's version and the attendees a case needs already joined, then the
// case's lines; what comes out is every delegate call, every call on the
// video and screen-sharing controllers, and every FLT and WRN line, in order.

#include "Support/NotifFixture.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"

#include <string>
#include <vector>

namespace mctest {

// The fields of one NOTIFY-JOIN line, in the bridge's order.
struct JoinFields {
  std::string id = "5";
  std::string media = "audio";
  std::string origin = "Private";
  std::string audioKey = "11";
  std::string role = "Speaker";
  std::string selfMute = "False";
  std::string moderatorMute = "False";
  std::string qaMute = "False";
  std::string muted = "False";
  std::string selfHold = "False";
  std::string moderatorHold = "False";
  std::string hold = "False";
  std::string videoProposal = "False";
  std::string created = "1766000001";
  std::string called = "18005550100";
  std::string phone = "+15550101";
  std::string name = "\"Ann O'Neil\"";
  std::string userId = "70001";
  std::string inLobby = "False";
  std::string tags = "6";

  // 21 tokens, 22 with the lobby flag, 23 with the tags.
  std::string line(size_t tokens = 21) const {
    std::string l = "NOTIFY-JOIN " + id + ' ' + media + ' ' + origin + ' ' + audioKey + ' ' + role +
                    ' ' + selfMute + ' ' + moderatorMute + ' ' + qaMute + ' ' + muted + ' ' +
                    selfHold + ' ' + moderatorHold + ' ' + hold + ' ' + videoProposal + ' ' +
                    created + ' ' + called + ' ' + phone + ' ' + name + " \"\" \"\" " + userId;
    if (tokens >= 22) l += ' ' + inLobby;
    if (tokens >= 23) l += ' ' + tags;
    return l;
  }
};

inline std::string joinOf(const std::string& id, const std::string& media = "audio",
                          const std::string& audioKey = "0") {
  JoinFields f;
  f.id = id;
  f.media = media;
  f.audioKey = audioKey;
  f.name = "p" + id;
  return f.line();
}

struct TranscriptCase {
  const char* name;
  const char* version;             // "" for none
  std::vector<std::string> joined; // lines before the capture (joins and the like)
  std::vector<std::string> input;  // the case's lines, one message each
  std::vector<std::string> expected;
};

class Transcript {
public:
  explicit Transcript(const TranscriptCase& c) {
    if (*c.version) w.rt(std::string("NOTIFY-VERSION ") + c.version);
    for (const std::string& l : c.joined)
      w.rt(l);
    w.c.onIo([] {});
    w.clear();
    sentBefore = w.sent().size();
    LogTest::ScopedCapture log(Log::FLT | Log::WRN);
    for (const std::string& l : c.input)
      w.rt(l);
    // The raw RT delegate hears every message whole: left out.
    for (const std::string& l : w.all())
      if (l.rfind("onRawRTMessageReceived ", 0) != 0) out.push_back(l);
    std::vector<std::string> logs;
    for (const auto& e : log->entries())
      logs.push_back(std::string(e.level == Log::FLT ? "FLT " : "WRN ") + e.text);
    out.insert(out.end(), logs.begin(), logs.end());
  }

  // Delegate and controller lines, then the log lines.
  std::vector<std::string> out;
  size_t sentBefore = 0;
  NotifWorld w;
};

} // namespace mctest
