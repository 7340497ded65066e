/*
 * Keeps the conference's participant registry from the server's text lines and tells the media
 * dispatcher and the client what changed. A line's words are classified once, applied to the
 * registry under the mutex, reported to the dispatcher with the mutex released, and then checked
 * for news about this client's own session. Own media lists and local media changes meet in
 * recomputeBroadcastStates, which decides whether this client presents or watches. Speaker levels
 * go to the history and the registry, from which participants() builds a ranked snapshot. Own
 * lines affect broadcast states only after the call became active, and reports start only with the
 * end of joining.
 */
#include "SessionController.h"
#include "Utils/ThreadAnnotations.h"

#include "ASHistory.h"
#include "Log/Log.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "RTParser.h"
#include "VoIPSession.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <typeinfo>

namespace kvx {

namespace {

using Medias = std::map<VoIPClient::MediaType, bool>;

using Words = RTParser::WordViews;

// Numbers read the way a lexical cast reads them in the classic locale (the
// program sets no other): an optional sign, '-' negating modulo 2^n, then
// decimal digits only; anything else, or a magnitude out of range, throws
// the cast's own exception. Read in place: the cast's stream set-up cost
// more than the rest of a join.
template <class T> T readUnsigned(const Utils::EString& token) {
  const char* p = token.data();
  const char* const e = p + token.length();
  // The sign is remembered and applied at the end; the digits are range-checked without it. For 32
  // bits "-1" thus gives 4294967295.
  const bool negative = p < e && *p == '-';
  if (p < e && (*p == '-' || *p == '+')) ++p;
  // Empty text and a lone sign both end up here.
  if (p == e) throw boost::bad_lexical_cast(typeid(const char*), typeid(T));
  constexpr T max = std::numeric_limits<T>::max();
  T v = 0;
  for (; p < e; ++p) {
    // A character below '0' wraps to a large value, so one comparison with 9 rejects everything
    // that isn't a digit: '/' gives 255 and ':' gives 10.
    const unsigned d = static_cast<unsigned char>(*p - '0');
    // Tests for overflow before multiplying. With 32 bits and v = 429496729, digit 5 passes, since
    // (4294967295 - 5) / 10 is 429496729, and yields the maximum; digit 6 gives a limit of
    // 429496728 and throws.
    if (d > 9 || v > (max - d) / 10) throw boost::bad_lexical_cast(typeid(const char*), typeid(T));
    v = static_cast<T>(v * 10 + d);
  }
  return negative ? static_cast<T>(T(0) - v) : v;
}
uint32_t u32(const Utils::EString& token) {
  return readUnsigned<uint32_t>(token);
}
uint64_t u64(const Utils::EString& token) {
  return readUnsigned<uint64_t>(token);
}

// An unknown role is logged and read as Listener instead of throwing, so the rest of the line
// still takes effect.
uint32_t roleOf(const Utils::EString& word) {
  if (word == "Moderator") return SessionController::Moderator;
  if (word == "Speaker") return SessionController::Speaker;
  if (word == "Listener") return SessionController::Listener;
  VXLOGS(Log::FLT, "Unknown RT role: " << word);
  return SessionController::Listener;
}

// As with roles, an unknown word doesn't reject the line; it counts as False.
uint32_t muteOf(const Utils::EString& word) {
  if (word == "False") return SessionController::False;
  if (word == "Strict") return SessionController::Strict;
  if (word == "Relaxed") return SessionController::Relaxed;
  VXLOGS(Log::FLT, "Unknown RT mute state: " << word);
  return SessionController::False;
}

// The RT words the controller handles, told apart once per line.
enum class Word {
  // Also stands for lines without the prefix and for words missing from the table; both steps
  // ignore it.
  Other,
  Join,
  SetMedia,
  Drop,
  Associate,
  SubConferenceEnter,
  SubConferenceLeave,
  Mute,
  LobbyAdmit,
  SetRole,
  BroadcastReject,
  EndOfJoining
};

struct WordInfo {
  // The word without its "NOTIFY-" prefix.
  const char* text;
  Word word;
  // The fewest tokens the word's line needs; a shorter line is skipped
  // whole.
  size_t minimum;
};

// Each minimum counts the word itself and covers the highest index that is read without a further
// check: JOIN reads t[8] and needs 9, MUTE reads t[5] and needs 6. A handler that starts reading a
// later token must raise its minimum here or test the size itself, as JOIN does for t[21].
const WordInfo kWords[] = {
    {"JOIN", Word::Join, 9},
    {"SET_MEDIA", Word::SetMedia, 3},
    {"DROP", Word::Drop, 2},
    {"ASSOCIATE", Word::Associate, 3},
    {"SUBCONFERENCE-ENTER", Word::SubConferenceEnter, 4},
    {"SUBCONFERENCE-LEAVE", Word::SubConferenceLeave, 2},
    {"MUTE", Word::Mute, 6},
    {"LOBBY-ADMIT", Word::LobbyAdmit, 2},
    {"SET_ROLE", Word::SetRole, 3},
    {"BROADCAST-REJECT", Word::BroadcastReject, 3},
    {"ENDOFJOINING", Word::EndOfJoining, 0},
};

// The returned reference stays valid, as both the table and the fallback entry have static
// storage.
const WordInfo& classify(const Utils::EString& token) {
  static const WordInfo other{"", Word::Other, 0};
  static const char kPrefix[] = "NOTIFY-";
  const unsigned prefix = sizeof kPrefix - 1;
  // The length is tested first so that memcmp can't read past a short token. The prefix has 7
  // characters without its terminator, and a token of exactly 7 has no word after it and is
  // rejected too.
  if (token.length() <= prefix || std::memcmp(token.data(), kPrefix, prefix) != 0) return other;
  const Utils::EString rest(token.data() + prefix, token.length() - prefix);
  for (const WordInfo& w : kWords)
    if (rest == w.text) return w;
  return other;
}

} // namespace

// The mutex covers the registry, history, bundles and pending reports. Call state, own id, local
// media, broadcast states and the RT session are used without it, so the calls that touch those
// must not overlap.
class SessionControllerImpl : public RTParser {
public:
  using Participant = SessionController::Participant;
  using Registry = std::map<uint32_t, Participant>;
  using Bundles = std::map<uint32_t, std::vector<uint32_t>>;

  // The state last settled for one media type, kept so that the client hears only of changes.
  struct State {
    VoIPClient::MediaType type;
    bool enabled = false;
    bool presenter = false;
  };
  struct RTSession {
    uint32_t ownId = 0;
    // What the latest JOIN or SET_MEDIA for this client listed; replaced as a whole each time.
    Medias medias;
    // Types that were once listed as true. A type missing from a later list stays here until a
    // BROADCAST-REJECT names it.
    std::map<VoIPClient::MediaType, bool> granted;
  };
  // An entry exists only while the medium isn't terminated.
  struct LocalMedia {
    VoIPClient::MediaMode mode;
    VoIPClient::State state;
  };

  SessionControllerImpl(VoIPSession* session, SessionController::Clock clock)
      : m_session(session), m_history(std::move(clock)) {
    reset();
  }

  void onRTWords(const Words& tokens) override;
  void onRTMessage(const std::vector<std::string>& tokens) override;
  void onCallStateChanged(VoIPClient::State state);
  void onCallMediaChanged(VoIPClient::MediaType type, VoIPClient::MediaMode mode,
                          VoIPClient::State state);
  void onActiveSpeakerUpdated(const std::map<uint32_t, int32_t>& levels);
  bool participant(uint32_t id, Participant& out) const;
  Registry participants() const;
  std::vector<uint32_t> recent() const;
  uint32_t ownSessionId() const { return m_ownId; }
  bool broadcastState(VoIPClient::MediaType type, bool& enabled, bool& presenter) const;

private:
  void reset();
  void registryStep(Word word, const Words& t);
  void ownSessionStep(Word word, const Words& t);
  // Under the mutex: change a registered participant and report it.
  template <class Fn> void update(uint32_t id, Fn fn) VX_REQUIRES(m_mutex);
  // Bundles follow each change of one participant's associate: a rebuild
  // over the whole registry per join made a join burst quadratic.
  void bundleAdd(uint32_t associateId, uint32_t id) VX_REQUIRES(m_mutex);
  void bundleRemove(uint32_t associateId, uint32_t id) VX_REQUIRES(m_mutex);
  // Once joining is complete, queues a report for the dispatcher;
  // flushReports hands the queue over after the lock is let go (the
  // dispatcher takes its own lock, and its engines ask this controller for
  // its participants under that one). reportNow tells the dispatcher.
  void report(const Participant& p, bool joined, bool bundleChange) VX_REQUIRES(m_mutex);
  void flushReports() VX_EXCLUDES(m_mutex);
  void reportNow(const Participant& p, bool joined, bool bundleChange) VX_EXCLUDES(m_mutex);
  boost::shared_ptr<MediaDispatcher> dispatcher();
  VoIPClient* client() const { return m_session ? m_session->client() : nullptr; }
  void recomputeBroadcastStates();

  VoIPSession* const m_session;
  // Used to ignore repeats of the same state.
  uint32_t m_callState = 0;
  // Weak: the dispatcher holds the session, which holds this controller.
  boost::weak_ptr<MediaDispatcher> m_dispatcher;
  // 0 until the call becomes active.
  uint32_t m_ownId = 0;
  std::map<VoIPClient::MediaType, LocalMedia> m_localMedia;
  // Holds screen sharing and video only, put in by reset; other media types never cause a
  // broadcast event.
  std::map<VoIPClient::MediaType, State> m_broadcast;
  std::shared_ptr<RTSession> m_rtSession;

  mutable Utils::Mutex m_mutex;
  // Mutable because the const snapshot in participants() refreshes the top speakers.
  mutable ASHistory m_history VX_GUARDED_BY(m_mutex);
  Registry m_registry VX_GUARDED_BY(m_mutex);
  // While false, reports are dropped and participants() returns nothing.
  bool m_joiningComplete VX_GUARDED_BY(m_mutex) = false;
  Bundles m_bundles VX_GUARDED_BY(m_mutex);
  // Every associate's members, lone ones included; m_bundles holds the
  // associates with two or more.
  Bundles m_associates VX_GUARDED_BY(m_mutex);
  // Holds a copy of the participant, because the registry entry may already be changed or erased
  // when the report is sent.
  struct PendingReport {
    Participant participant;
    bool joined;
    bool bundleChange;
  };
  std::vector<PendingReport> m_pending VX_GUARDED_BY(m_mutex);
};

// ---- intake --------------------------------------------------------------------------------

void SessionControllerImpl::onRTMessage(const std::vector<std::string>& t) {
  // The words are views into the strings of t, which outlive this call, so nothing is copied.
  Words words;
  words.reserve(t.size());
  for (const std::string& w : t)
    words.emplace_back(w.data(), static_cast<unsigned>(w.size()));
  onRTWords(words);
}

void SessionControllerImpl::onRTWords(const Words& t) {
  if (t.empty()) return;
  const WordInfo& info = classify(t[0]);
  if (t.size() < info.minimum) {
    VXLOG(Log::WRN, "SessionController: %.*s with %u tokens skipped",
          static_cast<int>(t[0].length()), t[0].data(), static_cast<unsigned>(t.size()));
    return;
  }
  // Numbers are parsed before the registry is touched, so a malformed one throws here and skips
  // the later steps too. The flush comes before the own-session step, so the dispatcher knows of a
  // change before the client hears about a broadcast state that follows from it.
  registryStep(info.word, t);
  flushReports();
  ownSessionStep(info.word, t);
}

// An unknown id is ignored. A known one is reported even if fn left the value as it was.
template <class Fn> void SessionControllerImpl::update(uint32_t id, Fn fn) {
  const auto it = m_registry.find(id);
  if (it == m_registry.end()) return;
  fn(it->second);
  report(it->second, true, false);
}

// Each case parses its tokens before locking: a bad number leaves the registry untouched, and the
// mutex is held only for the change itself.
void SessionControllerImpl::registryStep(Word word, const Words& t) {
  switch (word) {
  case Word::Join: {
    // Every number is read before anything is applied.
    Participant p;
    p.id = u32(t[1]);
    const Utils::EString& kind = t[3];
    // Only these kinds have an associate id read from t[4]; for others that token isn't parsed and
    // may hold anything.
    if (kind == "Private" || kind == "Foreign" || kind == "Private-ASD") {
      p.isPrivate = kind != "Foreign";
      p.privateASD = kind == "Private-ASD";
      p.associateId = u32(t[4]);
    }
    // The lobby flag is the 22nd token and optional; a shorter line leaves the default.
    if (t.size() >= 22) p.inLobby = t[21] == "True";
    p.role = roleOf(t[5]);
    p.muteState1 = muteOf(t[6]);
    p.muteState2 = muteOf(t[7]);
    p.muteState3 = muteOf(t[8]);
    p.medias = parseMediasIn(t[2]);
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    const auto it = m_registry.find(p.id);
    if (it != m_registry.end()) {
      // A JOIN for a known id updates its medias only. Role, mute states, associate and lobby flag
      // from the line are dropped, since those change through their own words, and an identical
      // media list isn't reported.
      if (it->second.medias == p.medias) return;
      it->second.medias = std::move(p.medias);
      report(it->second, true, false);
      return;
    }
    // The key is copied out because p is moved from in the same call.
    const uint32_t id = p.id;
    const Participant& stored = m_registry.emplace(id, std::move(p)).first->second;
    // Associate 0 means none, so no bundle is touched.
    if (stored.associateId) bundleAdd(stored.associateId, stored.id);
    report(stored, true, false);
    break;
  }
  case Word::SetMedia: {
    const uint32_t id = u32(t[1]);
    const Medias medias = parseMediasIn(t[2]);
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    const auto it = m_registry.find(id);
    // A repeated list causes no report.
    if (it == m_registry.end() || it->second.medias == medias) return;
    it->second.medias = medias;
    report(it->second, true, false);
    break;
  }
  case Word::Drop: {
    const uint32_t id = u32(t[1]);
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    const auto it = m_registry.find(id);
    if (it == m_registry.end()) return;
    // Erasing invalidates the iterator, while the bundle update and the report still need the
    // participant's values.
    const Participant copy = it->second;
    m_registry.erase(it);
    m_history.pop(id);
    if (copy.associateId) bundleRemove(copy.associateId, id);
    report(copy, false, false);
    break;
  }
  case Word::Associate: {
    const uint32_t id = u32(t[1]);
    const uint32_t associate = u32(t[2]);
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    const auto it = m_registry.find(id);
    if (it == m_registry.end() || it->second.associateId == associate) return;
    // The old associate must be left before its id is overwritten, or the participant would stay
    // listed in both bundles.
    if (it->second.associateId) bundleRemove(it->second.associateId, id);
    it->second.associateId = associate;
    if (associate) bundleAdd(associate, id);
    // Linking is reported as a leave and unlinking as a join, both marked as a bundle change; the
    // participant remains registered either way. ASSOCIATE 7 3 leads to onParticipantLeft for 7,
    // ASSOCIATE 7 0 to onParticipantJoined.
    report(it->second, associate == 0, true);
    break;
  }
  case Word::SubConferenceEnter: {
    const uint32_t id = u32(t[1]);
    // Room ids are 64-bit, unlike participant ids; 0 is what leaving stores.
    const uint64_t room = u64(t[3]);
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    update(id, [&](Participant& p) { p.subConference = room; });
    break;
  }
  case Word::SubConferenceLeave: {
    const uint32_t id = u32(t[1]);
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    update(id, [](Participant& p) { p.subConference = 0; });
    break;
  }
  case Word::Mute: {
    // Here the id follows the mute states instead of coming first.
    const uint32_t id = u32(t[5]);
    const uint32_t m1 = muteOf(t[1]), m2 = muteOf(t[2]), m3 = muteOf(t[3]);
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    update(id, [&](Participant& p) {
      p.muteState1 = m1;
      p.muteState2 = m2;
      p.muteState3 = m3;
    });
    break;
  }
  case Word::LobbyAdmit: {
    const uint32_t id = u32(t[1]);
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    update(id, [](Participant& p) { p.inLobby = false; });
    break;
  }
  case Word::SetRole: {
    const uint32_t id = u32(t[1]);
    const uint32_t role = roleOf(t[2]);
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    update(id, [&](Participant& p) { p.role = role; });
    break;
  }
  // BROADCAST-REJECT and ENDOFJOINING don't change the registry; ownSessionStep deals with them.
  default:
    break;
  }
}

void SessionControllerImpl::ownSessionStep(Word word, const Words& t) {
  if (word == Word::EndOfJoining) {
    bool any = false;
    Participant first;
    {
      // The lock ends with this block because reportNow must run without it; the participant is
      // therefore copied out.
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      m_joiningComplete = true;
      if (!m_registry.empty()) {
        first = m_registry.begin()->second;
        any = true;
      }
    }
    // One report is sent, for the lowest id. Those who joined earlier get none of their own, but
    // participants() returns them from now on.
    if (any) reportNow(first, true, false);
    return;
  }
  const bool join = word == Word::Join || word == Word::SetMedia;
  // Without an RT session, that is before the call is active, own lines don't count. The words
  // that pass have a minimum of 3 tokens, so t[1] and t[2] exist.
  if ((!join && word != Word::BroadcastReject) || !m_rtSession) return;
  if (u32(t[1]) != m_ownId) return;
  const Medias listed = parseMediasIn(t[2]);
  if (join) {
    m_rtSession->medias.clear();
    for (const auto& m : listed) {
      m_rtSession->medias[m.first] = m.second;
      if (m.second) m_rtSession->granted[m.first] = true;
    }
  } else {
    // A rejection withdraws each type it lists, whatever the flag beside it, and leaves the media
    // list alone.
    for (const auto& m : listed)
      m_rtSession->granted.erase(m.first);
  }
  recomputeBroadcastStates();
}

// ---- reports and bundles -------------------------------------------------------------------

// Members stay in ascending id order, the registry's order.
void SessionControllerImpl::bundleAdd(uint32_t associateId, uint32_t id) {
  std::vector<uint32_t>& members = m_associates[associateId];
  // Adding 7 to {3, 9} gives {3, 7, 9}. Duplicates aren't checked: callers add an id only when it
  // is new to the registry or has just been taken out of its former associate.
  members.insert(std::lower_bound(members.begin(), members.end(), id), id);
  // A lone member stays in m_associates only, and enters m_bundles when the second one arrives.
  if (members.size() >= 2) m_bundles[associateId] = members;
}

void SessionControllerImpl::bundleRemove(uint32_t associateId, uint32_t id) {
  const auto it = m_associates.find(associateId);
  if (it == m_associates.end()) return;
  std::vector<uint32_t>& members = it->second;
  const auto at = std::lower_bound(members.begin(), members.end(), id);
  if (at != members.end() && *at == id) members.erase(at);
  // When two members shrink to one the bundle disappears, but the remaining member is still kept
  // in m_associates, so a later add can form the bundle again.
  if (members.size() >= 2)
    m_bundles[associateId] = members;
  else
    m_bundles.erase(associateId);
  // Comes last because members refers into this entry.
  if (members.empty()) m_associates.erase(it);
}

// The dispatcher is looked up on first need and again after the cached one has expired. The result
// is null without a session, or while no shared pointer owns the session.
boost::shared_ptr<MediaDispatcher> SessionControllerImpl::dispatcher() {
  boost::shared_ptr<MediaDispatcher> d = m_dispatcher.lock();
  if (d || !m_session) return d;
  boost::shared_ptr<VoIPSession> self = m_session->weak_from_this().lock();
  if (!self) return d;
  d = OLCManager::instance()->mediaDispatcherBySession(self);
  m_dispatcher = d;
  return d;
}

void SessionControllerImpl::report(const Participant& p, bool joined, bool bundleChange) {
  // The participants known so far are covered by the single report at the end of joining.
  if (!m_joiningComplete) return;
  m_pending.push_back(PendingReport{p, joined, bundleChange});
}

void SessionControllerImpl::flushReports() {
  std::vector<PendingReport> pending;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // Swapping empties the queue in one step and keeps its order; a report queued during the
    // hand-over waits for the next flush.
    pending.swap(m_pending);
  }
  for (const PendingReport& r : pending)
    reportNow(r.participant, r.joined, r.bundleChange);
}

void SessionControllerImpl::reportNow(const Participant& p, bool joined, bool bundleChange) {
  const boost::shared_ptr<MediaDispatcher> d = dispatcher();
  // Without a dispatcher the report is lost, not queued again.
  if (!d) return;
  if (joined)
    d->onParticipantJoined(p, bundleChange);
  else
    d->onParticipantLeft(p, bundleChange);
}

// ---- call state, local media, broadcast states ---------------------------------------------

void SessionControllerImpl::reset() {
  m_ownId = 0;
  m_callState = 0;
  m_rtSession.reset();
  m_localMedia.clear();
  m_broadcast.clear();
  // recomputeBroadcastStates walks the entries of this map, so both types must be present from the
  // start. The client isn't told about states wiped here.
  for (VoIPClient::MediaType t : {VoIPClient::MT_ScreenSharing, VoIPClient::MT_Video})
    m_broadcast[t] = State{t, false, false};
  // Only the members below need the mutex.
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_history.reset();
  m_registry.clear();
  m_bundles.clear();
  m_associates.clear();
  m_joiningComplete = false;
  m_pending.clear();
}

void SessionControllerImpl::onCallStateChanged(VoIPClient::State state) {
  if (static_cast<uint32_t>(state) == m_callState) return;
  m_callState = static_cast<uint32_t>(state);
  if (state == VoIPClient::ST_Active) {
    if (VoIPClient* c = client()) m_ownId = c->sessionID();
    // Coming back to the active state keeps the existing session with its listed and granted
    // medias; only reset drops it.
    if (!m_rtSession) {
      m_rtSession = std::make_shared<RTSession>();
      m_rtSession->ownId = m_ownId;
    }
  } else if (state == VoIPClient::ST_Terminated) {
    // Also sets m_callState back to 0, so a following active state starts a fresh session.
    reset();
  }
}

void SessionControllerImpl::onCallMediaChanged(VoIPClient::MediaType type,
                                               VoIPClient::MediaMode mode,
                                               VoIPClient::State state) {
  // Erasing first makes a terminated medium simply disappear.
  m_localMedia.erase(type);
  if (state != VoIPClient::ST_Terminated) m_localMedia[type] = LocalMedia{mode, state};
  recomputeBroadcastStates();
}

// Combines two sources that change at different times: the local medium and the server's list for
// this client. While they disagree, continue keeps the stored state. For example, with local video
// in send-receive mode and video listed as false nothing happens; once the list says true, the
// client is told enabled and presenter.
void SessionControllerImpl::recomputeBroadcastStates() {
  if (!m_rtSession) return;
  for (auto& entry : m_broadcast) {
    const VoIPClient::MediaType type = entry.first;
    const auto local = m_localMedia.find(type);
    const auto listed = m_rtSession->medias.find(type);
    const bool isListed = listed != m_rtSession->medias.end();
    bool enabled = false, presenter = false;
    if (local == m_localMedia.end() || local->second.state == VoIPClient::ST_Terminated) {
      // Both flags go to false only when the type is neither listed nor still granted.
      if (isListed || m_rtSession->granted.count(type)) continue;
    } else if (!isListed) {
      continue;
    } else if (local->second.mode != VoIPClient::MM_SendRecv) {
      // Not sending and listed as false means watching: enabled without presenter.
      if (listed->second) continue;
      enabled = true;
    } else {
      if (!listed->second) continue;
      enabled = presenter = true;
    }
    State& stored = entry.second;
    // Stored before the client is called, so a client asking broadcastState from its callback gets
    // the new values.
    if (stored.enabled == enabled && stored.presenter == presenter) continue;
    stored.enabled = enabled;
    stored.presenter = presenter;
    if (VoIPClient* c = client()) c->onBroadcastStateChanged(type, enabled, presenter);
  }
}

bool SessionControllerImpl::broadcastState(VoIPClient::MediaType type, bool& enabled,
                                           bool& presenter) const {
  const auto it = m_broadcast.find(type);
  // Types that aren't tracked return false and leave both outputs untouched.
  if (it == m_broadcast.end()) return false;
  enabled = it->second.enabled;
  presenter = it->second.presenter;
  return true;
}

// ---- active speakers and snapshots ---------------------------------------------------------

void SessionControllerImpl::onActiveSpeakerUpdated(const std::map<uint32_t, int32_t>& levels) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_history.push(levels);
  for (const auto& e : levels) {
    if (e.first > ASHistory::MaxId) continue;
    const auto it = m_registry.find(e.first);
    if (it == m_registry.end()) continue;
    Participant& p = it->second;
    // Levels add up over the updates; the cast makes the sum wrap modulo 2^32.
    p.speechActivity += static_cast<uint32_t>(e.second);
    if (!p.associateId) continue;
    const auto bundle = m_bundles.find(p.associateId);
    if (bundle == m_bundles.end()) continue;
    // Bundle mates take over the speaker's total, they don't add to it. A speaker at 10 with level
    // 5 reaches 15, and a mate at 3 then becomes 15 as well.
    for (uint32_t member : bundle->second) {
      if (member == p.id) continue;
      const auto m = m_registry.find(member);
      if (m != m_registry.end()) m->second.speechActivity = p.speechActivity;
    }
  }
}

bool SessionControllerImpl::participant(uint32_t id, Participant& out) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  const auto it = m_registry.find(id);
  if (it == m_registry.end()) return false;
  out = it->second;
  // Ranks are computed only in the copy that participants() makes. Unlike that method, this one
  // also answers before joining is complete.
  out.speakerRank = 0;
  return true;
}

SessionControllerImpl::Registry SessionControllerImpl::participants() const {
  std::list<uint32_t> recentList;
  Registry copy;
  Bundles bundles;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_joiningComplete) return Registry();
    // The history refreshes itself even in a reader: the snapshot ranks by
    // who spoke up to now.
    m_history.updateTopSpeakers();
    // Everything needed is copied under the lock, so ranking and filtering below work on a
    // consistent state without holding it.
    recentList = m_history.recentTopSpeakers();
    copy = m_registry;
    bundles = m_bundles;
  }
  // The first in the list gets the highest rank: for {7, 4, 9} the ranks are 3, 2 and 1. An id no
  // longer registered is passed over and uses up no rank.
  uint32_t n = static_cast<uint32_t>(recentList.size());
  for (uint32_t id : recentList) {
    const auto it = copy.find(id);
    if (it == copy.end()) continue;
    it->second.speakerRank = n;
    --n;
    if (!it->second.associateId) continue;
    const auto bundle = bundles.find(it->second.associateId);
    if (bundle == bundles.end()) continue;
    for (uint32_t member : bundle->second) {
      if (member == id) continue;
      const auto m = copy.find(member);
      // n has already been lowered, so a mate of the speaker ranked 3 gets 2.
      if (m != copy.end()) m->second.speakerRank = n;
    }
  }
  // Bundle members that aren't private are left out of the result. This follows the ranking, so
  // such a speaker still passes a rank to its private mates. A lone participant is in no bundle
  // and stays.
  for (const auto& bundle : bundles)
    for (uint32_t member : bundle.second) {
      const auto m = copy.find(member);
      if (m != copy.end() && !m->second.isPrivate) copy.erase(m);
    }
  return copy;
}

std::vector<uint32_t> SessionControllerImpl::recent() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // Returns the list as last computed, without the refresh that participants() does. It is copied
  // while locked because r refers into the history.
  const auto& r = m_history.recentTopSpeakers();
  return std::vector<uint32_t>(r.begin(), r.end());
}

// ---- the public class ------------------------------------------------------------------------

SessionController::SessionController(VoIPSession* session, Clock clock)
    : m_impl(new SessionControllerImpl(session, std::move(clock))) {}

SessionController::~SessionController() = default;

void SessionController::onCallMessage(const std::string& text) {
  try {
    // Parsing errors, such as a bad number, stop here and don't reach the caller; changes made
    // before the throw remain.
    m_impl->parseRawData(text);
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "RT parsing error: %s", e.what());
  }
}

void SessionController::onCallStateChanged(VoIPClient::State state) {
  m_impl->onCallStateChanged(state);
}

void SessionController::onCallMediaChanged(VoIPClient::MediaType type, VoIPClient::MediaMode mode,
                                           VoIPClient::State state) {
  m_impl->onCallMediaChanged(type, mode, state);
}

void SessionController::onActiveSpeakerUpdated(const std::map<uint32_t, int32_t>& levels) {
  m_impl->onActiveSpeakerUpdated(levels);
}

bool SessionController::participant(uint32_t id, Participant& out) const {
  return m_impl->participant(id, out);
}

std::map<uint32_t, SessionController::Participant> SessionController::participants() const {
  return m_impl->participants();
}

std::vector<uint32_t> SessionController::recentTopSpeakers() const {
  return m_impl->recent();
}

uint32_t SessionController::ownSessionId() const {
  return m_impl->ownSessionId();
}

bool SessionController::broadcastState(VoIPClient::MediaType type, bool& enabled,
                                       bool& presenter) const {
  return m_impl->broadcastState(type, enabled, presenter);
}

} // namespace kvx
