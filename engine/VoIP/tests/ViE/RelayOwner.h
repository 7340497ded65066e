#pragma once

// A recording owner of the presenters relay (in place of the video channel):
// serves a participant table the test edits, records the chains, stack sizes
// and rewind ends, and answers whether the camera is captured. Its clock is
// moved by the test.

#include "ViE/PresentersRelay.h"

#include <cstdint>
#include <map>
#include <vector>

namespace vietest {

using kvx::SessionController;
using Participant = SessionController::Participant;

// Participant records built by the test: P(7).video().rank(2).
struct P {
  explicit P(uint32_t id) { p.id = id; }
  P& video(bool active = true) {
    p.medias[kvx::VoIPClient::MT_Video] = active;
    return *this;
  }
  P& audio() {
    p.medias[kvx::VoIPClient::MT_Audio] = false;
    return *this;
  }
  P& rank(uint32_t r) {
    p.speakerRank = r;
    return *this;
  }
  P& speech(uint32_t s) {
    p.speechActivity = s;
    return *this;
  }
  P& room(uint64_t r) {
    p.subConference = r;
    return *this;
  }
  P& role(uint32_t r) {
    p.role = r;
    return *this;
  }
  P& mutes(uint32_t self, uint32_t moderator, uint32_t qa) {
    p.muteState1 = self;
    p.muteState2 = moderator;
    p.muteState3 = qa;
    return *this;
  }
  P& asd() {
    p.isPrivate = p.privateASD = true;
    return *this;
  }
  P& lobby(bool on = true) {
    p.inLobby = on;
    return *this;
  }
  operator Participant() const { return p; }
  Participant p;
};

class RelayOwner : public kvx::ViE::PresentersRelay {
public:
  RelayOwner() : PresentersRelay(&RelayOwner::clock) {}

  void participantUpdated(unsigned) override {}
  Participants getParticipants() override { return table; }
  void onPresentersChainChanged(kvx::ViE::ViewLayout, const Chain& c) override {
    chains.push_back(c);
  }
  void onPresentersStackChanged(kvx::ViE::ViewLayout, unsigned size) override {
    stackSizes.push_back(size);
  }
  void onRewindingEnded() override { ++rewindEnds; }
  bool isCapturingEnabled() override { return capturing; }

  // Adds (or replaces) a participant and tells the relay.
  void put(const Participant& p) {
    table[p.id] = p;
    onParticipantUpdated(p.id);
  }
  void remove(uint32_t id) {
    table.erase(id);
    onParticipantUpdated(id);
  }
  const Chain& last() const { return chains.back(); }
  std::vector<uint32_t> stackIds() const { return stack().items(); }

  static int64_t clock() { return s_nowUs; }
  static int64_t s_nowUs;

  Participants table;
  std::vector<Chain> chains;
  std::vector<unsigned> stackSizes;
  int rewindEnds = 0;
  bool capturing = false;
};

} // namespace vietest
