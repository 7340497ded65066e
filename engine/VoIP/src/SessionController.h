#pragma once

// The engine's own picture of a conference, kept per call session from the
// bridge's RT notifications: who takes part, with which media, role, mute
// states, lobby state, room and bundle, and how much each one has spoken.
// The media dispatcher and the in-call engines read its participants.

#include "VoIPClient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvx {

class SessionControllerImpl;
class VoIPSession;

class SessionController {
public:
  // RT role words in value order.
  enum Role : uint32_t { Moderator = 0, Speaker = 1, Listener = 2 };
  // RT mute words: not muted, muted by the participant, by a moderator
  // (Q&A being the third position's meaning of the same words).
  enum MuteState : uint32_t { False = 0, Strict = 1, Relaxed = 2 };

  struct Participant {
    // Session id (key of the table).
    uint32_t id = 0;
    // The bundle (sessions of one person) it belongs to; 0 for none.
    uint32_t associateId = 0;
    // Rank among recent top speakers; set only in snapshots.
    uint32_t speakerRank = 0;
    // Sum of its active-speaker levels (or a bundle member's).
    uint32_t speechActivity = 0;
    // Room id; 0 for the main conference.
    uint64_t subConference = 0;
    // Mute states: self, moderator, Q&A (MuteState values).
    uint32_t muteState1 = False;
    uint32_t muteState2 = False;
    uint32_t muteState3 = False;
    uint32_t role = Listener;
    // Joined as "Private" or "Private-ASD".
    bool isPrivate = false;
    // Joined as "Private-ASD".
    bool privateASD = false;
    bool inLobby = false;
    // Its media, each with its presenter mark (":p").
    std::map<VoIPClient::MediaType, bool> medias;

    // Without `presenting`: whether the type is listed; with it: the type's
    // presenter mark (false when not listed).
    bool hasMedia(VoIPClient::MediaType type, bool presenting) const {
      const auto it = medias.find(type);
      if (it == medias.end()) return false;
      return presenting ? it->second : true;
    }
  };

  // The clock of the active-speaker history (the steady clock when empty).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The controller of that session (not owned; null: no line, no
  // dispatcher).
  explicit SessionController(VoIPSession* session, Clock clock = Clock());
  virtual ~SessionController();
  SessionController(const SessionController&) = delete;
  SessionController& operator=(const SessionController&) = delete;

  // VoIP service thread: RT text, the call state and the line's own media.
  void onCallMessage(const std::string& text);
  void onCallStateChanged(VoIPClient::State state);
  void onCallMediaChanged(VoIPClient::MediaType type, VoIPClient::MediaMode mode,
                          VoIPClient::State state);
  // VoIP service thread: an active-speaker map (participant id to level).
  void onActiveSpeakerUpdated(const std::map<uint32_t, int32_t>& levels);

  // Any thread. A copy of one registered participant (its rank 0).
  bool participant(uint32_t id, Participant& out) const;
  // Any thread. Empty until the initial list is complete; then every
  // participant with its speaker rank, a bundle's non-private sessions
  // folded away.
  std::map<uint32_t, Participant> participants() const;

  // The recent top speakers, most recent first (for tests and logs).
  std::vector<uint32_t> recentTopSpeakers() const;
  // Own session, broadcast states (service thread).
  uint32_t ownSessionId() const;
  bool broadcastState(VoIPClient::MediaType type, bool& enabled, bool& presenter) const;

private:
  std::unique_ptr<SessionControllerImpl> m_impl;
};

} // namespace kvx
