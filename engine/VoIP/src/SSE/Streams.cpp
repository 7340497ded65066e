#include "SSE/Streams.h"

#include "DP/KVXStream.h"
#include "Log/Log.h"
#include "Utils/HRClock.h"
#include "Utils/SOM.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace kvx {
namespace SSE {

KVXCodecThread* KVXCodecThread::s_instance = nullptr;

namespace {

const bool g_registered = [] {
  Utils::SOM::instance()->addInitHandler(
      new Utils::StdSOMHandler<KVXCodecThread>(&KVXCodecThread::s_instance, 75, 75));
  return true;
}();

uint32_t hrMsec() {
  return static_cast<uint32_t>(Utils::HRClock::msec64());
}

std::string decimal(uint32_t id) {
  char name[16];
  std::snprintf(name, sizeof name, "%u", id);
  return name;
}

// The codec thread the participant and whiteboard streams run on; none
// before the static-object manager made it (then the work runs inline).
Vistrel::ATaskThread* codecThread() {
  return KVXCodecThread::s_instance;
}

} // namespace

KVXCodecThread::KVXCodecThread() : StdTaskThread("KVXC") {
  (void)g_registered;
  start();
}

KVXCodecThread::~KVXCodecThread() {
  stop(true);
}

ScreenSharingEngine::Points cursorPoints(const void* data, uint32_t size) {
  ScreenSharingEngine::Points points;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  points.reserve(size / 8);
  for (uint32_t i = 0; i + 8 <= size; i += 8) {
    int32_t xy[2];
    std::memcpy(xy, p + i, 8);
    points.emplace_back(xy[0], xy[1]);
  }
  return points;
}

std::string cursorBytes(const ScreenSharingEngine::Points& points) {
  std::string bytes(points.size() * 8, '\0');
  for (size_t i = 0; i < points.size(); ++i) {
    const int32_t xy[2] = {points[i].first, points[i].second};
    std::memcpy(&bytes[i * 8], xy, 8);
  }
  return bytes;
}

// AgentHolder

void AgentHolder::app_changeAgent(const char* who, void* self, Agent* agent, bool attached,
                                  uint32_t sessionId, RefObj::Ptr<WhiteBoard::Painter> painter) {
  VXLOG(Log::DBG, "SSE::%s[%p] change agent from %p to %p", who, self, static_cast<void*>(m_agent),
        static_cast<void*>(agent));
  if (agent) {
    if (attached) agent->onKVXStreamStarted(sessionId);
    m_agent = agent;
    agent->onPainterReady(painter);
    return;
  }
  Agent* previous = m_agent;
  m_agent = nullptr;
  if (previous) previous->onKVXStreamStopped(sessionId);
}

// KVXCStream

KVXCStream::KVXCStream(Vistrel::AClient* client, uint32_t id)
    : DesktopCaptureStream(client, decimal(id).c_str()), broadcasterId(id) {}

KVXCStream::~KVXCStream() = default;

void KVXCStream::postAgent(Agent* agent) {
  RefObj::Ptr<KVXCStream> self(this);
  try {
    runOnApp([self, agent] { self->app_setAgent(agent); });
  } catch (const std::exception& e) {
    // No desktop-capture thread: nothing runs there, so the agent is only
    // recorded as gone or set here.
    VXLOG(Log::WRN, "SSE::KVXCStream[%p] agent %p handed over at once: %s",
          static_cast<void*>(this), static_cast<void*>(agent), e.what());
    app_setAgent(agent);
  }
}

void KVXCStream::app_setAgent(Agent* agent) {
  app_changeAgent("KVXCStream", this, agent, appKvxStream() != nullptr, mySessionId, painterRef());
}

bool KVXCStream::setStreamProperty(uint32_t id, const char* data, int length) {
  if (!kvxStream() || length < 0) {
    VXLOG(Log::WRN, "SSE::KVXCStream[%p] ignore stream property %u, KVX stream is NULL",
          static_cast<void*>(this), id);
    return false;
  }
  RefObj::Ptr<KVXCStream> self(this);
  std::vector<uint8_t> copy(data, data + length);
  runOnApp([self, id, copy] {
    self->app_setStreamAttr(id, copy.data(), static_cast<uint32_t>(copy.size()));
  });
  return true;
}

bool KVXCStream::sendApplicationRawData(const char* data, int length) {
  if (!kvxStream() || length < 0) {
    VXLOG(Log::WRN, "SSE::KVXCStream[%p] ignore application raw data %i bytes, KVX stream is NULL",
          static_cast<void*>(this), length);
    return false;
  }
  RefObj::Ptr<KVXCStream> self(this);
  std::vector<uint8_t> copy(data, data + length);
  runOnApp(
      [self, copy] { self->app_sendAppData(copy.data(), static_cast<uint32_t>(copy.size())); });
  return true;
}

void KVXCStream::setCursorPos(const ScreenSharingEngine::Points& points) {
  if (!kvxStream()) {
    VXLOG(Log::WRN, "SSE::KVXCStream[%p] ignore cursors, KVX stream is NULL",
          static_cast<void*>(this));
    return;
  }
  RefObj::Ptr<KVXCStream> self(this);
  const std::string bytes = cursorBytes(points);
  runOnApp(
      [self, bytes] { self->app_sendCursors(bytes.data(), static_cast<uint32_t>(bytes.size())); });
}

void KVXCStream::writeStatsInLog() {
  // The network count is the DP stream's (this loop); the capture counts
  // belong to the capture thread, so the line is written there.
  const int net =
      kvxStream() ? static_cast<int>(kvxStream()->flushedImageCount() & 0x7FFFFFFFu) : -1;
  RefObj::Ptr<KVXCStream> self(this);
  try {
    runOnApp([self, net] {
      const Vistrel::Encoder& e = self->encoder();
      VXLOG(Log::EVT,
            "SSE::KVXCStream[%p] encoded %u images, sent to DP %u, sent to NET %i, "
            "stats: %u/%u/%u, %u",
            static_cast<void*>(self.get()), static_cast<unsigned>(e.imagesEncoded()),
            static_cast<unsigned>(e.framesClosed()), net, e.putTimes().minimum(),
            e.putTimes().average(), e.putTimes().maximum(), e.putTimes().last());
    });
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "SSE::KVXCStream[%p] no statistics: %s", static_cast<void*>(this), e.what());
  }
}

void KVXCStream::app_attachKVXStream(DP::KVXStream* kvx) {
  DesktopCaptureStream::app_attachKVXStream(kvx);
  if (kvx && m_agent) m_agent->onKVXStreamStarted(mySessionId);
}

void KVXCStream::app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) {
  DesktopCaptureStream::app_createPainter(id, width, height, fill);
  if (m_agent) {
    RefObj::Ptr<WhiteBoard::Painter> p = painterRef();
    m_agent->onPainterReady(p);
  }
}

void KVXCStream::app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) {
  if (m_agent) m_agent->onDrawInfoReceived(info);
}

void KVXCStream::app_onDataFrom(uint32_t from, const char* data, uint32_t size) {
  if (!m_agent) {
    VXLOG(Log::WRN, "SSE::KVXCStream[%p] ignore %u bytes from %u, agent is NULL",
          static_cast<void*>(this), size, from);
    return;
  }
  m_agent->onKVXDataAvailable(data, static_cast<int>(size), from);
}

void KVXCStream::app_onWhiteBoardImageChanged() {
  if (m_agent) m_agent->onWhiteBoardImageChanged();
}

// WBHostStream

WBHostStream::WBHostStream(Vistrel::AClient* client, uint32_t id, uint32_t width, uint32_t height)
    : AWBHostStream(client, decimal(id).c_str(),
                    static_cast<uint32_t>(Utils::HRClock::msec64() / 1000),
                    static_cast<int32_t>(width), static_cast<int32_t>(height)),
      broadcasterId(id) {
  setAppThread(codecThread());
}

WBHostStream::~WBHostStream() = default;

void WBHostStream::postAgent(Agent* agent) {
  RefObj::Ptr<WBHostStream> self(this);
  runOnApp([self, agent] { self->app_setAgent(agent); });
}

void WBHostStream::app_setAgent(Agent* agent) {
  app_changeAgent("WBHostStream", this, agent, appKvxStream() != nullptr, mySessionId,
                  painterRef());
}

bool WBHostStream::setStreamProperty(uint32_t id, const char* data, int length) {
  if (!kvxStream() || length < 0) {
    VXLOG(Log::WRN, "SSE::WBHostStream[%p] ignore stream property %u, KVX stream is NULL",
          static_cast<void*>(this), id);
    return false;
  }
  RefObj::Ptr<WBHostStream> self(this);
  std::vector<uint8_t> copy(data, data + length);
  runOnApp([self, id, copy] {
    self->app_setStreamAttr(id, copy.data(), static_cast<uint32_t>(copy.size()));
  });
  return true;
}

bool WBHostStream::sendApplicationRawData(const char* data, int length) {
  if (!kvxStream() || length < 0) {
    VXLOG(Log::WRN,
          "SSE::WBHostStream[%p] ignore application raw data %i bytes, KVX stream is NULL",
          static_cast<void*>(this), length);
    return false;
  }
  RefObj::Ptr<WBHostStream> self(this);
  std::vector<uint8_t> copy(data, data + length);
  runOnApp(
      [self, copy] { self->app_sendAppData(copy.data(), static_cast<uint32_t>(copy.size())); });
  return true;
}

void WBHostStream::syncWBSize(uint32_t width, uint32_t height) {
  RefObj::Ptr<WBHostStream> self(this);
  runOnApp([self, width, height] { self->app_syncWBSize(width, height); });
}

void WBHostStream::app_syncWBSize(uint32_t width, uint32_t height) {
  if (static_cast<int32_t>(width) == wbWidth && static_cast<int32_t>(height) == wbHeight) return;
  VXLOG(Log::DBG, "SSE::WBHostStream[%p] change image size from %ux%u to %ux%u",
        static_cast<void*>(this), static_cast<unsigned>(wbWidth), static_cast<unsigned>(wbHeight),
        width, height);
  wbWidth = static_cast<int32_t>(width);
  wbHeight = static_cast<int32_t>(height);
  app_fixUpPainter();
}

void WBHostStream::app_attachKVXStream(DP::KVXStream* kvx) {
  AWBHostStream::app_attachKVXStream(kvx);
  if (kvx && m_agent) m_agent->onKVXStreamStarted(mySessionId);
}

void WBHostStream::app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) {
  AWBHostStream::app_createPainter(id, width, height, fill);
  if (m_agent) {
    RefObj::Ptr<WhiteBoard::Painter> p = painterRef();
    m_agent->onPainterReady(p);
  }
}

void WBHostStream::app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) {
  if (m_agent) m_agent->onDrawInfoReceived(info);
}

void WBHostStream::app_onDataFrom(uint32_t from, const char* data, uint32_t size) {
  if (!m_agent) {
    VXLOG(Log::WRN, "SSE::WBHostStream[%p] ignore %u bytes from %u, agent is NULL",
          static_cast<void*>(this), size, from);
    return;
  }
  m_agent->onKVXDataAvailable(data, static_cast<int>(size), from);
}

void WBHostStream::app_onWhiteBoardImageChanged() {
  if (m_agent) m_agent->onWhiteBoardImageChanged();
}

// ParticipantStream

uint32_t (*ParticipantStream::s_msecClock)() = hrMsec;

ParticipantStream::ParticipantStream(Vistrel::AClient* client, const std::string& streamName,
                                     uint32_t id)
    : AParticipantStream(client), participantId(id), m_lastDelivery(s_msecClock()) {
  name = streamName;
  setAppThread(codecThread());
}

ParticipantStream::~ParticipantStream() = default;

void ParticipantStream::postAgent(Agent* agent) {
  RefObj::Ptr<ParticipantStream> self(this);
  runOnApp([self, agent] { self->app_setAgent(agent); });
}

void ParticipantStream::postDataFlow(bool flowing) {
  RefObj::Ptr<ParticipantStream> self(this);
  runOnApp([self, flowing] {
    if (self->m_agent) self->m_agent->onKVXDataFlowChanged(self->participantId, flowing);
  });
}

void ParticipantStream::postImageRefresh() {
  RefObj::Ptr<ParticipantStream> self(this);
  runOnApp([self] { self->app_imageRefresh(); });
}

void ParticipantStream::app_setAgent(Agent* agent) {
  if (!agent && m_agent && m_unboundTold) {
    // The agent heard the stream stop when its data went: told once.
    VXLOG(Log::DBG, "SSE::ParticipantStream[%p] change agent from %p to %p",
          static_cast<void*>(this), static_cast<void*>(m_agent), static_cast<void*>(agent));
    m_agent = nullptr;
    m_unboundTold = false;
    return;
  }
  m_unboundTold = false;
  // The presenter's id: the stream shows the participant's screen.
  app_changeAgent("ParticipantStream", this, agent, appKvxStream() != nullptr, participantId,
                  painterRef());
}

void ParticipantStream::app_deliverImage() {
  // The decoder's buffer, handed over on the app side, where nothing else
  // writes it meanwhile.
  Vistrel::Decoder::Image& image = const_cast<Vistrel::Decoder::Image&>(decoder().image());
  m_agent->onNewScreenDecoded(image);
  ++m_imagesSent;
  m_lastDelivery = s_msecClock();
}

void ParticipantStream::app_imageRefresh() {
  if (m_agent && decoder().image().ready &&
      static_cast<uint32_t>(s_msecClock() - m_lastDelivery) > kRefreshQuietMs) {
    VXLOG(Log::DBG, "SSE::ParticipantStream[%p] refresh deceded image for agent %p",
          static_cast<void*>(this), static_cast<void*>(m_agent));
    app_deliverImage();
  }
  VXLOG(Log::EVT, "SSE::ParticipantStream[%p] sent %u images to agent", static_cast<void*>(this),
        m_imagesSent);
}

void ParticipantStream::app_attachKVXStream(DP::KVXStream* kvx) {
  const bool wasBound = appKvxStream() != nullptr;
  AParticipantStream::app_attachKVXStream(kvx);
  if (!m_agent) return;
  if (kvx) {
    m_unboundTold = false;
    m_agent->onKVXStreamStarted(participantId);
  } else if (wasBound && !m_unboundTold) {
    // The presenter's data stream went (its link was lost, or the server
    // stopped the stream) while the stream still shows it: the agent hears
    // the stop now, not a start, and the start again once a new data stream
    // binds (the presenter back).
    m_unboundTold = true;
    m_agent->onKVXStreamStopped(participantId);
  }
}

void ParticipantStream::app_createPainter(uint32_t id, int32_t width, int32_t height,
                                          uint32_t fill) {
  RefObj::Ptr<WhiteBoard::Painter> old = painterRef();
  const uint32_t colour = old ? old->color() : kDefaultColour;
  AParticipantStream::app_createPainter(id, width, height, fill);
  RefObj::Ptr<WhiteBoard::Painter> p = painterRef();
  if (p) p->setColor(colour);
  if (m_agent) m_agent->onPainterReady(p);
}

void ParticipantStream::app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) {
  if (m_agent) m_agent->onDrawInfoReceived(info);
}

void ParticipantStream::app_onDataFrom(uint32_t from, const char* data, uint32_t size) {
  if (!m_agent) {
    VXLOG(Log::WRN, "SSE::ParticipantStream[%p] ignore %u bytes from %u, agent is NULL",
          static_cast<void*>(this), size, from);
    return;
  }
  m_agent->onKVXDataAvailable(data, static_cast<int>(size), from);
}

void ParticipantStream::app_onWhiteBoardImageChanged() {
  if (m_agent) m_agent->onWhiteBoardImageChanged();
}

void ParticipantStream::app_onRemotePainterID(uint32_t id) {
  AParticipantStream::app_onRemotePainterID(id);
  if (m_agent) m_agent->onRemotePainterID(id);
}

void ParticipantStream::app_onNewImageReceived() {
  if (!m_agent) {
    VXLOG(Log::WRN, "SSE::ParticipantStream[%p] screen decoded, but agent is NULL",
          static_cast<void*>(this));
    return;
  }
  app_deliverImage();
}

void ParticipantStream::app_onCursorPos(const void* data, uint32_t size) {
  if (!m_agent) {
    VXLOG(Log::WRN, "SSE::ParticipantStream[%p] drop new cursror position, agent is NULL",
          static_cast<void*>(this));
    return;
  }
  m_agent->onCursor(cursorPoints(data, size));
}

void ParticipantStream::app_onStreamAppData(const char* data, uint32_t size) {
  if (!m_agent) {
    VXLOG(Log::WRN, "SSE::ParticipantStream[%p] ignore stream app data %u bytes, agent is NULL",
          static_cast<void*>(this), size);
    return;
  }
  // Raw records on this stream are written by its host alone (the server
  // takes a stream's data only from the node that started it): the data is
  // the presenter's, as its properties are. Handed on as from nobody, the
  // presenter's relays to everybody (a control's grant and end) could not be
  // told from a message of a node the client cannot name.
  m_agent->onKVXDataAvailable(data, static_cast<int>(size), participantId);
}

void ParticipantStream::app_onStreamProperty(uint32_t key, const void* data, uint32_t size) {
  if (!m_agent) {
    VXLOG(Log::WRN, "SSE::ParticipantStream[%p] ignore stream property %u, agent is NULL",
          static_cast<void*>(this), key);
    return;
  }
  m_agent->onKVXPropertyChanged(key, static_cast<const char*>(data), static_cast<int>(size));
}

} // namespace SSE
} // namespace kvx
