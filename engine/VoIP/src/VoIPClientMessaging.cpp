// The call line's notice queue, media control and RT messaging.

#include "VoIPClientImpl.h"

#include "AudioEngine.h"
#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "SIPEngine.h"
#include "ScreenSharingEngine.h"
#include "SessionController.h"
#include "VoE/Channel.h"
#include "VoIPException.h"
#include "VoIPSession.h"

#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace kvx {

namespace {

// A decimal number token; anything else throws (the RT texts' numbers).
template <class T> T rtNumber(const std::string& token) {
  // A minus sign is accepted only for signed types; for an unsigned one it fails below as a
  // non-digit. An empty token and a lone "-" throw as well.
  bool negative = false;
  size_t i = 0;
  if (std::numeric_limits<T>::is_signed && !token.empty() && token[0] == '-') {
    negative = true;
    i = 1;
  }
  if (i >= token.size()) throw std::invalid_argument("bad number '" + token + "'");
  unsigned long long v = 0;
  for (; i < token.size(); ++i) {
    const char c = token[i];
    if (c < '0' || c > '9') throw std::invalid_argument("bad number '" + token + "'");
    v = v * 10 + static_cast<unsigned>(c - '0');
    // The negative side reaches one further than the positive: for int32_t, "-2147483648" passes
    // while "2147483648" throws.
    if (v > static_cast<unsigned long long>(std::numeric_limits<T>::max()) + (negative ? 1 : 0))
      throw std::out_of_range("number out of range '" + token + "'");
  }
  return negative ? static_cast<T>(-static_cast<long long>(v)) : static_cast<T>(v);
}

// Only these notices are merged and open a delay window; a removal (set_media 0) does neither.
bool isAddition(const SIPNotice& n) {
  return n.type() == SIPNotice::TypeSetMedia && n.hasAttribute("set_media") &&
         n.attribute("set_media") == "1";
}

} // namespace

// The queue is emptied before the first notify(), so a notice queued while these go out is not
// caught up in this pass. Order of arrival is kept.
void VoIPClientImpl::sendQueued() {
  std::list<SIPNotice> out;
  out.swap(queued);
  for (const auto& n : out)
    notify(n);
}

// An addition is folded into one already queued, or else opens a new window and waits in the
// queue. Other notices go out at once only when the call is active and no window is open, so they
// cannot overtake an addition. For example, an addition at 0 ms, a hold at 50 ms and an addition
// at 80 ms leave as two notices: the merged addition, then the hold.
void VoIPClientImpl::sendNotice(const SIPNotice& notice) {
  if (isAddition(notice)) {
    for (auto& q : queued) {
      if (!isAddition(q)) continue;
      std::set<VoIPClient::MediaInfo> merged = q.media();
      // A set's insert keeps an existing equal element, so the older entry is erased first to let
      // the newer one win.
      for (const auto& m : notice.media()) {
        merged.erase(m);
        merged.insert(m);
      }
      q.setMedia(merged);
      // The later request overrides these attributes only if it carries them; otherwise the queued
      // values stay.
      if (notice.hasAttribute("audio_codec"))
        q.setAttribute("audio_codec", notice.attribute("audio_codec"));
      if (notice.hasAttribute("br_force")) q.setAttribute("br_force", notice.attribute("br_force"));
      return;
    }
    // A new window; an earlier timer stays armed but no longer counts.
    if (noticeTimer) noticeTimer->line = nullptr;
    noticeTimer = NoticeTimer::create(this);
    noticeTimer->engage();
  }
  // An addition that gets here has just armed the timer, so it is queued even on an active call.
  if (isActive() && !noticeTimer)
    notify(notice);
  else
    queued.push_back(notice);
}

void VoIPClientImpl::onNoticesTimeout(const boost::shared_ptr<NoticeTimer>& timer) {
  // A timer replaced by a newer window must not flush the queue early.
  if (timer != noticeTimer) return;
  noticeTimer->cancel();
  noticeTimer.reset();
  // The timer is already cleared, so direct sending works again. If the call is not active, the
  // notices stay queued, and later ones join them because isActive() is false.
  if (isActive()) sendQueued();
}

void VoIPClientImpl::addMedia(const std::set<VoIPClient::MediaInfo>& mediaSet) {
  SIPNotice n(SIPNotice::TypeSetMedia, session);
  n.setMedia(mediaSet);
  n.setAttribute("set_media", 1);
  const auto audioEntry = mediaSet.find(VoIPClient::MediaInfo(VoIPClient::MT_Audio, -1));
  if (audioEntry != mediaSet.end()) {
    // The codec last reported active takes precedence over the requested one; any value from 0 up
    // counts as known, and -1 means none was reported yet.
    n.setAttribute("audio_codec", activeAudioCodec >= 0 ? activeAudioCodec : audioEntry->codec);
    n.setAttribute("welcome_prompt", audio->welcomePromptEnabled() ? 1 : 0);
    n.setAttribute("all_prompts", audio->allPromptsEnabled() ? 1 : 0);
  }
  sendNotice(n);
}

void VoIPClientImpl::delMedia(const std::set<VoIPClient::MediaInfo>& mediaSet) {
  if (mediaSet.count(VoIPClient::MediaInfo(VoIPClient::MT_ScreenSharing, -1))) {
    // The engine stops right away, even if the notice below has to wait in the queue. Clearing the
    // flag also keeps a further active report for the same entry from starting it again.
    screenSharingPending = false;
    screenSharing->stop();
  }
  SIPNotice n(SIPNotice::TypeSetMedia, session);
  n.setMedia(mediaSet);
  n.setAttribute("set_media", 0);
  sendNotice(n);
}

void VoIPClientImpl::enableBroadcasting(MediaType type, bool enable, bool presenter, bool force) {
  if (type != VoIPClient::MT_ScreenSharing && type != VoIPClient::MT_Video)
    throw VoIPException("Wrong media type to enable broadcasting");
  // Only a non-presenter being enabled gets receive-only; disabling uses send-receive whatever the
  // presenter flag says.
  const VoIPClient::MediaMode mode =
      enable && !presenter ? VoIPClient::MM_RecvOnly : VoIPClient::MM_SendRecv;
  SIPNotice n(SIPNotice::TypeSetMedia, session);
  n.setMedia({VoIPClient::MediaInfo(type, mode, -1)});
  VXLOG(Log::EVT, "Enabling broadcasting: media=%d, enable=%d, presenter=%d, force=%d",
        static_cast<int>(type), enable ? 1 : 0, presenter ? 1 : 0, force ? 1 : 0);
  n.setAttribute("set_media", enable ? 1 : 0);
  // An enabling request counts as an addition and may be merged in sendNotice, which carries
  // br_force over to the queued notice.
  n.setAttribute("br_force", force ? 1 : 0);
  sendNotice(n);
}

// Only asks for the hold. The `held` flag changes when the bridge reports it through NOTIFY-HOLD
// or NOTIFY-JOIN.
void VoIPClientImpl::holdCall(bool hold) {
  SIPNotice n(SIPNotice::TypeHold, session);
  n.setAttribute("enable", hold ? 1 : 0);
  sendNotice(n);
}

void VoIPClientImpl::sendDTMF(const std::string& digits) {
  SIPNotice n(SIPNotice::TypeDTMF, session);
  n.setAttribute("dtmf", digits);
  sendNotice(n);
}

// Acts on the local dispatcher without sending any notice, and reports the outcome to the session
// either way; having no dispatcher for the session counts as a wrong state.
void VoIPClientImpl::muteCall(bool mute) {
  const auto d = OLCManager::instance()->mediaDispatcherBySession(session);
  if (d) {
    d->muteAudioEngine(mute);
    session->callMuted(VoIPClient::EC_Success);
  } else {
    session->callMuted(VoIPClient::EC_WrongState);
  }
}

unsigned VoIPClientImpl::nextRTCommandId() {
  return session->nextRTCommandId();
}

void VoIPClientImpl::sendMessage(const std::string& text) {
  // One pass over the lines, their words read in place: an own four-word
  // MUTE-SELF mutes at once (before the text leaves), and the commands to
  // record (after it left) are collected up to the first malformed line.
  std::vector<std::pair<int32_t, std::string>> commands;
  std::string fault;
  RTParser::WordViews words;
  words.reserve(16);
  RTParser::forEachLineWords(text, words, [&](const Utils::EString& line, const WordViews& t) {
    // After the first fault no further commands are recorded, but the mute check below still runs
    // for the remaining lines.
    if (fault.empty()) {
      if (t.size() < 2) {
        fault = "malformed RT request format (" + line.str() + ")";
      } else {
        try {
          // Only MUTE-SELF keeps its line, since onRTResponse reads it back. Other commands are
          // stored with an empty text, just to match their id.
          const bool muteSelf = t[0] == "MUTE-SELF";
          commands.emplace_back(rtNumber<int32_t>(t[1].str()),
                                muteSelf ? line.str() : std::string());
        } catch (const std::exception& e) {
          fault = e.what();
        }
      }
    }
    // The five-word form ending in "novoice" is not applied here; it takes effect in onRTResponse
    // once the bridge has accepted it.
    if (t.size() != 4 || !(t[0] == "MUTE-SELF")) return true;
    uint32_t id = 0;
    try {
      id = rtNumber<uint32_t>(t[3].str());
    } catch (const std::exception& e) {
      // Sent all the same; only the local mute is skipped.
      VXLOG(Log::FLT, "RT parsing error: %s", e.what());
      return true;
    }
    if (id != sessionId) return true;
    // Any word other than "False" mutes.
    if (const auto d = OLCManager::instance()->mediaDispatcherBySession(session))
      d->serverMuteChanged(!(t[2] == "False"));
    return true;
  });
  SIPNotice n(SIPNotice::TypeRTMessage, session);
  n.setAttribute("msg", text);
  sendNotice(n);
  for (auto& c : commands)
    pendingRT.emplace_back(c.first, std::move(c.second));
  // The fault may quote the whole malformed line, so it is masked before logging.
  if (!fault.empty()) VXLOG(Log::FLT, "RT parsing error: %s", Log::maskSecrets(fault).c_str());
}

void VoIPClientImpl::sendChatMessage(const VoIPClient::ChatMessage& message) {
  std::string json;
  message.serializeTo(json);
  SIPNotice n(SIPNotice::TypeChatMessage, session);
  n.setAttribute("msg", json);
  sendNotice(n);
}

void VoIPClientImpl::onCallMessage(const std::string& received) {
  std::string text = received;
  // On a retained line the first RESPONSE is swallowed once and marks the line as refreshed. It
  // reaches neither onRTMessage nor the session; the other lines are kept in order, each ending in
  // a newline.
  if (RetainedLine* line = retainedLineOf(session)) {
    if (!line->refreshed) {
      std::string kept;
      for (const auto& l : RTParser::split(received)) {
        if (!line->refreshed) {
          const auto t = RTParser::tokenize(l);
          if (!t.empty() && t[0] == "RESPONSE") {
            line->refreshed = true;
            VXLOG(Log::EVT, "Retained call for session(%s) is refreshed",
                  addressOf(session.get()).c_str());
            continue;
          }
        }
        kept += l;
        kept += "\n";
      }
      // The message held nothing but that RESPONSE, so there is nothing to handle or propagate.
      if (kept.empty()) return;
      text.swap(kept);
    }
  }
  // Keeps the session alive and makes sure the text goes to the session that was current on
  // arrival, even if `session` is replaced during handling.
  const SessionPtr current = session;
  try {
    // Words are copied out only for the lines onRTMessage acts on.
    RTParser::WordViews words;
    words.reserve(16);
    std::vector<std::string> tokens;
    tokens.reserve(16);
    RTParser::forEachLineWords(text, words, [&](const Utils::EString&, const WordViews& w) {
      if (!isOwnRTWord(w[0])) return true;
      tokens.clear();
      for (const Utils::EString& x : w)
        tokens.emplace_back(x.data(), x.length());
      onRTMessage(tokens);
      return true;
    });
  } catch (const std::exception& e) {
    // A bad number ends the local handling of the remaining lines, but the session still receives
    // the whole text below.
    VXLOG(Log::FLT, "RT parsing error: %s", Log::maskSecrets(e.what()).c_str());
  }
  current->propagateOnCallMessage(text);
}

// Must stay in step with onRTMessage: a word handled there but absent here is dropped by
// onCallMessage before it gets that far.
bool VoIPClientImpl::isOwnRTWord(const Utils::EString& first) {
  // Every first word onRTMessage handles below; it ignores all others.
  static const Utils::EString own[] = {"RESPONSE",
                                       "NOTIFY-JOIN",
                                       "NOTIFY-SET_MEDIA",
                                       "NOTIFY-HOLD",
                                       "NOTIFY-MUTE",
                                       "NOTIFY-BROADCAST-START",
                                       "NOTIFY-SUBCONFERENCE-ENTER",
                                       "NOTIFY-SUBCONFERENCE-LEAVE"};
  for (const Utils::EString& w : own)
    if (first == w) return true;
  return false;
}

// Words are addressed by position, so each branch checks the count first and ignores lines that do
// not fit. A malformed number throws, which onCallMessage catches.
void VoIPClientImpl::onRTMessage(const std::vector<std::string>& t) {
  if (t.empty()) return;
  const std::string& word = t[0];
  const auto dispatcher = [this] {
    return OLCManager::instance()->mediaDispatcherBySession(session);
  };
  if (word == "NOTIFY-JOIN") {
    if (t.size() < 13) return;
    const uint32_t id = rtNumber<uint32_t>(t[1]);
    if (id == sessionId) {
      if (const auto d = dispatcher()) d->serverMuteChanged(t[9] == "True");
      // Must be set before refreshMediaStates, which derives the state of every known media from
      // it.
      held = t[12] == "True";
      if (!t[2].empty()) presenterCheck(id, t[2]);
      refreshMediaStates();
    } else {
      presenterCheck(id, t[2]);
    }
  } else if (word == "NOTIFY-SET_MEDIA") {
    if (t.size() < 3) return;
    presenterCheck(rtNumber<uint32_t>(t[1]), t[2]);
  } else if (word == "NOTIFY-SUBCONFERENCE-ENTER") {
    // Shorter lines name no session or room.
    if (t.size() < 4) return;
    const uint32_t id = rtNumber<uint32_t>(t[1]);
    const uint64_t room = rtNumber<uint64_t>(t[3]);
    // Entering the room the line is already in changes nothing, so a repeated notice does not
    // notify the screen-sharing engine again.
    if (id == sessionId && room != subConference) onSubConferenceChanged(room);
  } else if (word == "NOTIFY-SUBCONFERENCE-LEAVE") {
    if (t.size() < 2) return;
    // Room 0 stands for being in no subconference, so a leave without a prior enter is ignored.
    if (rtNumber<uint32_t>(t[1]) == sessionId && subConference != 0) onSubConferenceChanged(0);
  } else if (word == "NOTIFY-HOLD") {
    if (t.size() != 5) return;
    if (rtNumber<uint32_t>(t[4]) != sessionId) return;
    held = t[3] == "True";
    refreshMediaStates();
  } else if (word == "NOTIFY-BROADCAST-START") {
    if (t.size() != 3) return;
    const uint32_t id = rtNumber<uint32_t>(t[1]);
    SessionController::Participant p;
    // A broadcaster counts only if the controller knows the participant and it is in the same
    // subconference as this line.
    if (session->controller().participant(id, p) && p.subConference == subConference)
      screenSharing->onBroadcasterChanged(id, subConference);
  } else if (word == "NOTIFY-MUTE") {
    if (t.size() != 6) return;
    if (rtNumber<uint32_t>(t[5]) != sessionId) return;
    if (const auto d = dispatcher()) d->serverMuteChanged(t[4] != "False");
  } else if (word == "RESPONSE") {
    if (t.size() < 3) return;
    onRTResponse(t);
  }
}

// Tells the engine about a new broadcaster only if the list has screen sharing with a true value
// and the participant shares this line's subconference.
void VoIPClientImpl::presenterCheck(uint32_t participantId, const std::string& mediaList) {
  const auto medias = RTParser::parseMedias(mediaList);
  const auto it = medias.find(VoIPClient::MT_ScreenSharing);
  if (it == medias.end() || !it->second) return;
  SessionController::Participant p;
  if (session->controller().participant(participantId, p) && p.subConference == subConference)
    screenSharing->onBroadcasterChanged(participantId, subConference);
}

void VoIPClientImpl::refreshMediaStates() {
  // Works on a copy, so the loop does not depend on the table staying unchanged while
  // setMediaState reports to the session. Entries gone by then are ignored there, and so are those
  // already in the target state.
  std::vector<std::pair<MediaType, MediaMode>> known;
  for (const auto& m : media)
    known.emplace_back(m.first, m.second.mode);
  for (const auto& m : known)
    setMediaState(m.first, m.second, held ? VoIPClient::ST_Held : VoIPClient::ST_Active);
}

void VoIPClientImpl::onSubConferenceChanged(uint64_t id) {
  VXLOG(Log::EVT, "Subconference is changed from %llu to %llu",
        static_cast<unsigned long long>(subConference), static_cast<unsigned long long>(id));
  // Takes the first participant in the new room that has screen sharing; with none, the engine is
  // given broadcaster 0.
  subConference = id;
  uint32_t broadcaster = 0;
  for (const auto& p : session->controller().participants())
    if (p.second.subConference == id && p.second.hasMedia(VoIPClient::MT_ScreenSharing, true)) {
      broadcaster = p.first;
      break;
    }
  screenSharing->onBroadcasterChanged(broadcaster, id);
}

void VoIPClientImpl::onRTResponse(const std::vector<std::string>& t) {
  // Both numbers are parsed before the lookup, so a malformed response throws and leaves the
  // pending command in place.
  const int32_t id = rtNumber<int32_t>(t[1]);
  const long long status = rtNumber<long long>(t[2]);
  auto it = pendingRT.begin();
  while (it != pendingRT.end() && it->first != id)
    ++it;
  if (it == pendingRT.end()) return;
  if (!it->second.empty()) {
    const auto c = RTParser::tokenize(it->second);
    // With sessionId 42, a pending "MUTE-SELF 7 True 42 novoice" answered by "RESPONSE 7 0" mutes
    // this line. A non-zero status leaves the mute state alone.
    if (c.size() == 5 && c[0] == "MUTE-SELF" && c[4] == "novoice" && status == 0) {
      bool own = false;
      // A bad session number only means the command is not this line's own; catching it here lets
      // the entry still be removed below.
      try {
        own = rtNumber<uint32_t>(c[3]) == sessionId;
      } catch (const std::exception&) {
      }
      const auto d = OLCManager::instance()->mediaDispatcherBySession(session);
      if (own && d) {
        const bool mute = c[2] != "False";
        // The prompt needs the variable to be set, to any value, and engine 1 to be a
        // VoE::Channel; the mute itself is applied regardless.
        if (std::getenv("VX_VOE_ENABLE_SELF_MUTE_PLAYOUT")) {
          if (const auto channel = boost::dynamic_pointer_cast<VoE::Channel>(d->engine(1)))
            channel->playMutePrompt(mute);
        }
        d->serverMuteChanged(mute);
      }
    }
  }
  // Removed whatever the status, so one response settles one command; if an id was recorded twice,
  // the older entry goes first.
  pendingRT.erase(it);
}

} // namespace kvx
