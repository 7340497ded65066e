/*
 * Routes call notices to the channel of their session. notify can be called from other threads: it
 * posts a copy of the notice to the engine's io service, where doNotify looks up the channel and
 * acts. A start notice adds a channel to m_channels, and onWSChannelClosed removes it once the
 * channel has closed. The map has no lock, so code that touches it must run on the engine's
 * thread. Stopping keeps running queued work until the map is empty.
 */
#include "SIPEngine.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "MediaDispatcher.h"
#include "SignallingSettings.h"
#include "Utils/functions.h"
#include "VoIPService.h"
#include "VoIPSession.h"
#include "WSChannel.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <mutex>

namespace kvx {

namespace {
Utils::Mutex g_instanceMutex;
boost::shared_ptr<SIPEngine> g_instance VX_GUARDED_BY(g_instanceMutex);
Utils::Mutex g_observerMutex;
std::function<void(const SIPNotice&)> g_observer VX_GUARDED_BY(g_observerMutex);
// True when the observer takes notices in the engine's place.
bool g_observerTakes VX_GUARDED_BY(g_observerMutex) = false;
} // namespace

void SIPEngine::setNoticeObserver(std::function<void(const SIPNotice&)> observer) {
  Utils::LockGuard<Utils::Mutex> lock(g_observerMutex);
  g_observer = std::move(observer);
  g_observerTakes = false;
}

// Unlike an observer, a sink keeps notices from the engine. An empty sink clears the flag as well,
// so notices reach the engine again.
void SIPEngine::setNoticeSink(std::function<void(const SIPNotice&)> sink) {
  Utils::LockGuard<Utils::Mutex> lock(g_observerMutex);
  g_observer = std::move(sink);
  g_observerTakes = static_cast<bool>(g_observer);
}

SIPEngine::SIPEngine() : ASIO::Processor("WSSIP"), m_activity(nullptr), m_accepting(true) {}

// Ends the process activity if the engine goes while channels are still listed.
SIPEngine::~SIPEngine() {
  if (m_activity) finishProcessActivity(m_activity);
}

boost::shared_ptr<SIPEngine> SIPEngine::instancePtr() {
  // Two first callers (the service's start and a console command) must not
  // both make an engine.
  Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
  if (!g_instance) g_instance.reset(new SIPEngine());
  return g_instance;
}

// The pointer holds no reference: after release() it is good only while someone else still shares
// the engine.
SIPEngine* SIPEngine::instance() {
  return instancePtr().get();
}

// The reference is swapped out under the lock and dropped after it, so the engine's destructor
// never runs with g_instanceMutex held. A later instancePtr() makes a new engine.
void SIPEngine::release() {
  boost::shared_ptr<SIPEngine> last;
  {
    Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
    last.swap(g_instance);
  }
}

// True means taken by the sink or queued, not carried out; the outcome comes later through the
// notice's acknowledgement or the session. The observer runs under its mutex, so another thread
// that replaces it waits until the call has returned.
bool SIPEngine::notify(const SIPNotice& notice) {
  {
    Utils::LockGuard<Utils::Mutex> lock(g_observerMutex);
    if (g_observer) g_observer(notice);
    if (g_observerTakes) return true;
  }
  if (!m_accepting.load()) {
    VXLOG(Log::FLT, "SIPEngine::notify [%i] - engine has stopped", static_cast<int>(notice.type()));
    return false;
  }
  // The handler holds the engine and its own copy of the notice, as the caller may drop both
  // before it runs.
  boost::shared_ptr<SIPEngine> self = shared_from_this();
  boost::asio::post(ioService(), [self, notice] { self->doNotify(notice); });
  VXLOG(Log::DBG, "SIPEngine::notify [%i]", static_cast<int>(notice.type()));
  return true;
}

boost::shared_ptr<WSChannel> SIPEngine::channelOf(const SIPNotice& notice) const {
  auto it = m_channels.find(notice.session().get());
  return it == m_channels.end() ? boost::shared_ptr<WSChannel>() : it->second;
}

// An exception from a channel is caught here and becomes a failure acknowledgement, so it does not
// escape into the event loop.
void SIPEngine::doNotify(const SIPNotice& notice) {
  const int type = static_cast<int>(notice.type());
  VXLOG(Log::DBG, "SIPEngine::doNotify [%i]", type);
  try {
    switch (type) {
    case 3:
    case 10:
    case 13:
      return;
    case SIPNotice::TypeStart:
      doStartCall(notice);
      return;
    case SIPNotice::TypeDTMF: {
      boost::shared_ptr<WSChannel> c = channelOf(notice);
      if (!c) {
        // A missing channel is reported to the session here, not by acknowledging the notice as
        // the group below does.
        if (notice.session()) notice.session()->DTMFSent(VoIPClient::EC_NoChannel);
        return;
      }
      c->sendDTMF(notice.attribute("dtmf"));
      return;
    }
    case SIPNotice::TypeVQR: {
      boost::shared_ptr<WSChannel> c = channelOf(notice);
      if (c) c->sendVQR(notice.attribute("report"));
      return;
    }
    case SIPNotice::TypeStop:
    case SIPNotice::TypeSetMedia:
    case SIPNotice::TypeHold:
    case SIPNotice::TypeRTMessage:
    case SIPNotice::TypeChatMessage:
    case 12: {
      boost::shared_ptr<WSChannel> c = channelOf(notice);
      if (!c) {
        notice.acknowledge(VoIPClient::EC_NoChannel);
        return;
      }
      // Takes up a call that an earlier stop with "retain" kept: the channel leaves the retained
      // state and the session hears of the start before the media change is passed on.
      if (type == SIPNotice::TypeSetMedia && notice.hasAttribute("retained_start")) {
        c->retainCall(false);
        if (notice.session()) notice.session()->callStarted(VoIPClient::EC_Success);
        c->setCallState(VoIPClient::ST_Active);
        // The refresh is queued before the media change.
        SIPNotice refresh(SIPNotice::TypeRTMessage, notice.session());
        refresh.setAttribute("msg", "REFRESH 0");
        c->doNotify(refresh);
        c->doNotify(notice);
        return;
      }
      if (type == SIPNotice::TypeStop) {
        // Acknowledged before the channel acts, so success means the stop was accepted, not that
        // the channel has closed.
        notice.acknowledge(VoIPClient::EC_Success);
        if (notice.hasAttribute("retain"))
          c->retainCall(true);
        else
          c->hangUp();
        return;
      }
      c->doNotify(notice);
      return;
    }
    default:
      VXLOG(Log::PNC, "SIPEngine::doNotify() - unknow notice %i", type);
      return;
    }
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Failed to process notice[%i]: %s", type, e.what());
    notice.acknowledge(type == SIPNotice::TypeStart ? VoIPClient::EC_StartFailed
                                                    : VoIPClient::EC_ProcessingFailed);
  }
}

// One channel per session. The channel enters the map only after startCall returns: if that
// throws, no entry and no activity are left behind, and doNotify answers with EC_StartFailed.
void SIPEngine::doStartCall(const SIPNotice& notice) {
  VoIPSession* key = notice.session().get();
  if (m_channels.count(key)) {
    notice.acknowledge(VoIPClient::EC_AlreadyStarted);
    VXLOG(Log::FLT, "Call wasn't approved: one more audio call already exists");
    return;
  }
  boost::shared_ptr<WSChannel> channel(new WSChannel(notice));
  channel->startCall(notice);
  // One activity covers all calls: the first channel starts it and the removal of the last ends
  // it.
  if (m_channels.empty()) m_activity = startProcessActivity();
  m_channels[key] = channel;
  notice.acknowledge(VoIPClient::EC_Success);
  channel->setCallState(VoIPClient::ST_Calling);
}

// The channel must be the one listed for the session, so a late report from an earlier channel
// cannot remove its successor.
void SIPEngine::onWSChannelClosed(VoIPSession* session, WSChannel* channel) {
  auto it = m_channels.find(session);
  if (it == m_channels.end()) {
    VXLOG(Log::PNC, "SIPEngine::onWSChannelClosed(0x%p, 0x%p) - WS channel not found",
          static_cast<void*>(session), static_cast<void*>(channel));
    return;
  }
  if (it->second.get() != channel) {
    VXLOG(Log::PNC,
          "SIPEngine::onWSChannelClosed(0x%p, 0x%p) - current WS channel for this session is 0x%p",
          static_cast<void*>(session), static_cast<void*>(channel),
          static_cast<void*>(it->second.get()));
    return;
  }
  boost::shared_ptr<WSChannel> keep = it->second;
  keep->onTerminated();
  m_channels.erase(it);
  if (m_channels.empty() && m_activity) {
    finishProcessActivity(m_activity);
    m_activity = nullptr;
  }
  // The channel is still in its own call: it goes after that has returned.
  boost::asio::post(ioService(), [keep] {});
}

void SIPEngine::onStart() {
  ASIO::Processor::onStart();
  // Set here because the call changes the thread it runs on; zero or less leaves the priority
  // alone.
  const int priority = SignallingSettings::current().threadPriority;
  if (priority > 0) Utils::setCurrentThreadPriotity(static_cast<Utils::ThreadPriority>(priority));
  if (VoIPService* s = VoIPService::current()) s->onSIPEngineStarted();
}

void SIPEngine::onStop() {
  ASIO::Processor::onStop();
  VXLOG(Log::DBG, "Close all remain WSChannels ...");
  for (const auto& entry : m_channels) {
    boost::shared_ptr<WSChannel> c = entry.second;
    // Posted, not called directly: a close that led to onWSChannelClosed during this loop would
    // erase the entry being visited.
    boost::asio::post(ioService(), [c] { c->closeChannel(); });
  }
  VXLOG(Log::DBG, "Wait until all WSChannels closed ...");
  // Runs handlers one at a time, since the closes just posted need this thread to carry them out.
  while (!m_channels.empty()) {
    VXLOG(Log::DBG, "IOS RUN ...");
    safeRunOne(false);
    if (ioService().stopped()) {
      // Nothing is left that could ever close the rest.
      VXLOG(Log::PNC, "SIPEngine::onStop() - %u channels left without pending work",
            static_cast<unsigned>(m_channels.size()));
      break;
    }
  }
  VXLOG(Log::DBG, "All channels is closed");
  // Cleared only after the wait, so notices sent while channels close are still queued; from here
  // on notify returns false unless a sink takes them.
  m_accepting.store(false);
  if (VoIPService* s = VoIPService::current()) s->onSIPEngineStopped();
}

} // namespace kvx
