/*
 * Runs the call logic behind a line: requests become SIPNotice objects handed to SIPEngine, and
 * incoming notices update the call state and are passed on through the session that sent them.
 * Media and hold requests waiting in `queued` are merged into the notice that startCall sends, and
 * the rest are sent once the call is active. A parked call stays in `retained` under its session
 * while the line moves to another session, and a start to the same number moves the line back. The
 * facades belong to one session, so setSession rebuilds them on each move.
 */
#include "VoIPClientImpl.h"

#include "AudioEngine.h"
#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "OLCManager.h"
#include "SIPEngine.h"
#include "ScreenSharingEngine.h"
#include "ViE/Types.h"
#include "VideoEngine.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <sstream>

namespace kvx {

std::string addressOf(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

namespace {

// The notice queue's delay on a steady timer of the VoIP service's loop.
class SteadyNoticeClock : public NoticeClock {
public:
  class SteadyWait : public Wait {
  public:
    explicit SteadyWait(boost::asio::io_context& io) : timer(io) {}
    void cancel() override { timer.cancel(); }
    boost::asio::steady_timer timer;
  };
  // Gives null when the service has no loop; fn is then never called.
  std::unique_ptr<Wait> wait(std::chrono::milliseconds delay,
                             std::function<void(bool)> fn) override {
    boost::asio::io_context* io = VoIPService::instance()->ioService();
    if (!io) return nullptr;
    std::unique_ptr<SteadyWait> w(new SteadyWait(*io));
    const auto now = boost::asio::steady_timer::clock_type::now();
    const auto last = boost::asio::steady_timer::time_point::max();
    // Keeps now + delay from passing the clock's largest time point. The notice timer's 100 ms
    // takes the second branch.
    w->timer.expires_at(last - now < delay ? last : now + delay);
    // Expiry passes false to fn. Cancelling or destroying the pending timer completes the wait
    // with an error, which passes true.
    w->timer.async_wait([fn](const boost::system::error_code& e) { fn(static_cast<bool>(e)); });
    return std::move(w);
  }
};

SteadyNoticeClock g_steadyClock;
std::atomic<NoticeClock*> g_clock{nullptr};

} // namespace

NoticeClock::Wait::~Wait() = default;
NoticeClock::~NoticeClock() = default;

NoticeClock& NoticeClock::current() {
  NoticeClock* c = g_clock.load();
  // Null stands for the steady clock, so nothing has to be installed for normal running.
  return c ? *c : g_steadyClock;
}

void NoticeClock::install(NoticeClock* clock) {
  // The clock is not owned and must stay alive while installed. Passing null brings the steady
  // clock back; waits already started stay with the clock that made them.
  g_clock.store(clock);
}

// ---------------------------------------------------------------- notice timer

boost::shared_ptr<VoIPClientImpl::NoticeTimer>
VoIPClientImpl::NoticeTimer::create(VoIPClientImpl* line) {
  // The timer must be held by a shared_ptr from the start, because engage and onTimeout call
  // shared_from_this.
  boost::shared_ptr<NoticeTimer> t(new NoticeTimer());
  t->line = line;
  return t;
}

VoIPClientImpl::NoticeTimer::~NoticeTimer() {
  cancel();
}

void VoIPClientImpl::NoticeTimer::cancel() {
  // The line is cleared before the wait is cancelled, so a callback that still runs finds no line
  // to call. This is final: engaging the timer again would wait, but onTimeout would return at
  // once.
  line = nullptr;
  if (m_wait) m_wait->cancel();
}

void VoIPClientImpl::NoticeTimer::engage() {
  // A new engage replaces the running wait, so the delay counts from the latest one: engaged at 0
  // ms and again at 60 ms, the timer fires at 160 ms.
  if (m_wait) m_wait->cancel();
  // The wait holds the timer, so an armed timer outlives its line's
  // reference; the line pointer inside is cleared before the line goes.
  boost::shared_ptr<NoticeTimer> self = shared_from_this();
  m_wait = NoticeClock::current().wait(std::chrono::milliseconds(100),
                                       [self](bool cancelled) { self->onTimeout(cancelled); });
}

void VoIPClientImpl::NoticeTimer::onTimeout(bool cancelled) {
  if (cancelled || !line) return;
  VoIPClientImpl* l = line;
  l->onNoticesTimeout(shared_from_this());
  // With the line cleared, a timer delivers at most one timeout, and a further one needs a new
  // timer.
  line = nullptr;
}

// ---------------------------------------------------------------- retained line

void VoIPClientImpl::RetainedLine::reset() {
  // The session field is left alone, because the entry stays in `retained` under that session.
  info = VoIPClient::CallInfo();
  retainRequested = false;
  switched = false;
  stopSent = false;
  refreshed = false;
}

// ---------------------------------------------------------------- the line

VoIPClientImpl::VoIPClientImpl(VoIPClient* owner_, const SessionPtr& session_)
    : owner(owner_), ssEndpoint(boost::asio::ip::address_v4(), 0),
      ssInternalEndpoint(boost::asio::ip::address_v4(), 0) {
  setSession(session_);
}

VoIPClientImpl::~VoIPClientImpl() {
  // Cancelling the timer matters most here: a pending wait keeps the timer alive and would
  // otherwise call into a destroyed line.
  reset();
}

void VoIPClientImpl::setSession(const SessionPtr& s) {
  // The new facades are built from this field, so it is set first. The audio and video agents are
  // detached from the old facade before the new one gets them, so neither is attached to two at
  // once; the screen sharing agent is not carried over.
  session = s;
  AudioEngine::Agent* audioAgent = audio ? audio->agent() : nullptr;
  if (audio) audio->setAgent(nullptr);
  audio.reset(new AudioEngine(session));
  audio->setAgent(audioAgent);
  if (screenSharing) screenSharing->setAgent(nullptr, 0);
  screenSharing.reset(new ScreenSharingEngine(session));
  VideoEngine::Agent* videoAgent = video ? video->agent() : nullptr;
  if (video) video->setAgent(nullptr);
  video.reset(new VideoEngine(session));
  video->setAgent(videoAgent);
}

void VoIPClientImpl::reset() {
  // Dropping the reference alone would not stop an armed timer, since its wait holds another one.
  if (noticeTimer) {
    noticeTimer->cancel();
    noticeTimer.reset();
  }
  queued.clear();
  pendingRT.clear();
  held = false;
  screenSharingPending = false;
}

void VoIPClientImpl::notify(const SIPNotice& notice) {
  SIPEngine::instance()->notify(notice);
}

VoIPClientImpl::RetainedLine* VoIPClientImpl::retainedLineOf(const SessionPtr& s) const {
  // The pointer is null for a session that is not retained, and otherwise is good only until the
  // entry leaves the map.
  const auto it = retained.find(s);
  return it == retained.end() ? nullptr : it->second.get();
}

void VoIPClientImpl::startCall(VoIPClient::CallInfo info) {
  // The blanks are filled before the parameters are serialized and saved in lastCallInfo, so a
  // later retainCall stores the completed values.
  if (info.sbcURL.empty()) info.sbcURL = sbcURL;
  if (info.userName.empty()) info.userName = callingName;
  if (info.userEmail.empty()) info.userEmail = callingNumber;
  VXLOG(Log::EVT, "Starting call(%s)...", Log::maskDestination(info.toNumber).c_str());

  RetainedLine* line = nullptr;
  // The number must match as exact text, and the first match in map order is taken.
  for (const auto& r : retained)
    if (r.second->info.toNumber == info.toNumber) {
      line = r.second.get();
      break;
    }
  if (line) {
    VXLOG(Log::EVT, "Using existing retained session(%s)", addressOf(line->session.get()).c_str());
    // This empties the stored number as well, so the entry no longer matches a start until
    // retainCall fills it again. The entry itself stays, which is how onCallStateChanged knows
    // that an active call was resumed.
    line->reset();
    if (line->session != session) {
      VXLOG(Log::EVT, "Switching to session(%s)", addressOf(line->session.get()).c_str());
      // The session being left must be marked before setSession, after which `session` names the
      // resumed one. The retain(false) below then applies to the resumed session.
      session->retain(true);
      setSession(line->session);
    }
  }
  session->retain(false);

  // A retained session gets a media change instead of a second start, marked with retained_start
  // further down.
  SIPNotice notice(line ? SIPNotice::TypeSetMedia : SIPNotice::TypeStart, session);
  notice.setAttribute("info", info.serialize());
  lastCallInfo = info;

  std::set<VoIPClient::MediaInfo> mediaSet = notice.media();
  // Folds the waiting requests, oldest first, into one media set. Adding audio, adding video and
  // then removing video leaves audio alone. Merged requests leave the queue so that they are not
  // sent again when the call becomes active.
  for (auto it = queued.begin(); it != queued.end();) {
    const SIPNotice& q = *it;
    if (q.type() == SIPNotice::TypeSetMedia) {
      const bool removal = q.hasAttribute("set_media") && q.attribute("set_media") == "0";
      if (removal) {
        for (const auto& m : q.media())
          mediaSet.erase(m);
      } else {
        for (const auto& m : q.media())
          if (m.type == VoIPClient::MT_Audio && q.hasAttribute("audio_codec"))
            notice.setAttribute("audio_codec", std::atoi(q.attribute("audio_codec").c_str()));
        for (const auto& m : q.media())
          mediaSet.insert(m); // keeps an entry already there
      }
      if (q.hasAttribute("br_force")) notice.setAttribute("br_force", q.attribute("br_force"));
      it = queued.erase(it);
    } else if (q.type() == SIPNotice::TypeHold) {
      if (!q.hasAttribute("enable") || q.attribute("enable") != "0") notice.setAttribute("hold", 1);
      it = queued.erase(it);
    } else {
      // Other requests stay queued until the active state sends them.
      ++it;
    }
  }
  notice.setMedia(mediaSet);

  notice.setAttribute("secure_media", secureMedia ? 1 : 0);
  notice.setAttribute("set_media", 1);
  if (!audioKey.empty()) notice.setAttribute("audio_key", audioKey);
  notice.setAttribute("welcome_prompt", audio->welcomePromptEnabled() ? 1 : 0);
  notice.setAttribute("all_prompts", audio->allPromptsEnabled() ? 1 : 0);
  if (line) notice.setAttribute("retained_start", 1);

  // The last call's results are cleared before the notice goes out, so that this cannot wipe a
  // cause reported for the new call.
  disconnectCauseCode = 0;
  disconnectCauseDesc.clear();
  terminateStatusCode = 0;
  notify(notice);
}

void VoIPClientImpl::hangUpCall(bool active, bool retainedToo) {
  if (active) {
    VXLOG(Log::EVT, "Terminating active call for session(%s)", addressOf(session.get()).c_str());
    notify(SIPNotice(SIPNotice::TypeStop, session));
  }
  if (retainedToo) {
    // Considers only the first session other than the current one, and stops it only if it holds a
    // retained call.
    for (const auto& s : OLCManager::instance()->clientSessions(owner)) {
      if (s == session) continue;
      if (retainedLineOf(s)) {
        VXLOG(Log::EVT, "Terminating retained call for session(%s)", addressOf(s.get()).c_str());
        notify(SIPNotice(SIPNotice::TypeStop, s));
      }
      break;
    }
  }
}

void VoIPClientImpl::retainCall() {
  VXLOG(Log::EVT, "Retaining call for session(%s)", addressOf(session.get()).c_str());
  RetainedLine* line = retainedLineOf(session);
  if (line) {
    VXLOG(Log::EVT, "Using existing retained line for session(%s)",
          addressOf(session.get()).c_str());
    line->reset();
  } else {
    boost::shared_ptr<RetainedLine> created(new RetainedLine());
    created->session = session;
    retained[session] = created;
    line = created.get();
    VXLOG(Log::EVT, "Created retained line for session(%s)", addressOf(session.get()).c_str());
  }
  // The number saved here is what startCall later compares to find this call again.
  line->info = lastCallInfo;
  line->retainRequested = true;

  std::set<VoIPClient::MediaInfo> all;
  for (const auto& m : media) {
    all.insert(VoIPClient::MediaInfo(m.first, VoIPClient::MM_SendRecv, -1));
    if (m.first == VoIPClient::MT_Video && m.second.mode == VoIPClient::MM_SendRecv) {
      // The camera stops with the parked call.
      video->setCaptureDevice(ViE::Device(), ViE::DevCapability());
      video->update();
    }
  }
  if (!all.empty()) {
    // While media are up, only their removal is requested and stopSent is not set.
    delMedia(all);
    return;
  }
  line->stopSent = true;
  SIPNotice stop(SIPNotice::TypeStop, session);
  // Tells this stop apart from the one hangUpCall sends, which carries no such attribute.
  stop.setAttribute("retain", 1);
  notify(stop);
}

void VoIPClientImpl::onCallStateChanged(const VoIPNotice& notice, const SessionPtr& from) {
  if (from == session) {
    // setSession may replace `session` below, yet the state has to be reported through the session
    // it came from.
    const SessionPtr current = session;
    // The state arrives as a decimal number: "4" is ST_Active. Text that is not a number raises
    // before anything has changed.
    const State state = static_cast<State>(std::stoi(notice.attribute("call_state")));
    callState = state;
    if (notice.hasAttribute("session_id")) {
      sessionId = static_cast<uint32_t>(std::stoul(notice.attribute("session_id")));
      session->setAttr("SESSION_ID", sessionId);
    }
    bool flag = false;
    if (state == VoIPClient::ST_Active) {
      connectedMethod = notice.hasAttribute("use_gateway") ? 2 : 1;
      sendQueued();
      flag = retainedLineOf(session) != nullptr;
    } else if (state == VoIPClient::ST_Terminated) {
      // This cleanup uses the ended session's facades, so it has to come before setSession
      // replaces them.
      media.clear();
      activeAudioCodec = -1;
      reset();
      screenSharing->stop();
      audio->resetActiveCodec();
      RetainedLine* line = retainedLineOf(session);
      if (line && !line->switched) {
        VXLOG(Log::EVT, "Call for session(%s is retained", addressOf(session.get()).c_str());
        const auto sessions = OLCManager::instance()->clientSessions(owner);
        SessionPtr next;
        // The first time a call is parked the line has one session and registers a second; later
        // the other existing session is used again.
        if (sessions.size() < 2) {
          next = OLCManager::instance()->registerClientSession(owner);
        } else {
          for (const auto& s : sessions)
            if (s != session) {
              next = s;
              break;
            }
        }
        line->switched = true;
        session->retain(true);
        const SessionPtr old = session;
        setSession(next);
        VXLOG(Log::EVT, "Switched from session(%s) to session(%s)", addressOf(old.get()).c_str(),
              addressOf(next.get()).c_str());
      }
    }
    current->propagateOnCallStateChanged(state, false, flag);
    return;
  }
  const auto it = retained.find(from);
  // A notice from a session that is neither current nor retained is dropped.
  if (it == retained.end()) return;
  const State state = static_cast<State>(std::stoi(notice.attribute("call_state")));
  from->propagateOnCallStateChanged(state, true, false);
  if (state == VoIPClient::ST_Terminated) {
    // Once the parked call has ended, its session leaves the retained state and its entry goes, so
    // a start to that number is a new call.
    from->retain(false);
    retained.erase(it);
    VXLOG(Log::FLT, "Retained line for session(%s) is removed", addressOf(from.get()).c_str());
  }
}

void VoIPClientImpl::onCallTerminateDetails(const VoIPNotice& notice) {
  if (notice.hasAttribute("cause_code")) {
    const std::string& text = notice.attribute("cause_code");
    try {
      size_t used = 0;
      const unsigned long v = std::stoul(text, &used);
      // stoul alone would read "16x" as 16 and wrap "-1" to a huge value. For "16x" it uses 2 of 3
      // characters, so the text is logged and the earlier code is kept.
      if (used != text.size() || text.empty() || text[0] == '-')
        throw std::invalid_argument("not a whole number");
      disconnectCauseCode = static_cast<uint32_t>(v);
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "Malformed disconnect cause code: [%s]: %s", text.c_str(), e.what());
    }
  }
  if (notice.hasAttribute("cause_desc")) disconnectCauseDesc = notice.attribute("cause_desc");
  if (notice.hasAttribute("status_code")) {
    // The catch keeps a malformed status code from leaving the handler; the earlier value then
    // stands.
    try {
      terminateStatusCode = static_cast<uint32_t>(std::stoul(notice.attribute("status_code")));
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "Malformed terminate status code: [%s]: %s",
            notice.attribute("status_code").c_str(), e.what());
    }
  }
}

} // namespace kvx
