#pragma once

// The streams the in-call screen-sharing engine makes current: the capture
// host stream (this participant shares its screen), the whiteboard host
// stream and the participant stream (another participant's screen). Each
// reports what happens on it to the facade's agent, on its application task
// thread, and carries the facade's requests to its data-distribution
// stream. KVXCodecThread is the process's codec thread on which the
// participant and whiteboard streams handle their events.

#include "ScreenSharingEngine.h"
#include "Vistrel/AHostStream.h"
#include "Vistrel/AParticipantStream.h"
#include "Vistrel/DesktopCaptureStream.h"
#include "Vistrel/TaskThread.h"

#include <cstdint>
#include <string>

namespace kvx {
namespace SSE {

using Agent = ScreenSharingEngine::Agent;

// The "KVXC" task thread, started when built; one per process, made at
// start-up and deleted at release by the static-object manager.
class KVXCodecThread : public Vistrel::StdTaskThread {
public:
  KVXCodecThread();
  ~KVXCodecThread() override;
  // Deleting the instance stops and joins its thread.
  static KVXCodecThread* s_instance;
};

// Shared by the three streams: the agent and its hand-over on the app side.
class AgentHolder {
protected:
  // App side. `who` names the class in log lines; `sessionId` is the
  // broadcaster's id reported with start and stop.
  void app_changeAgent(const char* who, void* self, Agent* agent, bool attached, uint32_t sessionId,
                       RefObj::Ptr<WhiteBoard::Painter> painter);
  Agent* m_agent = nullptr;
};

class KVXCStream : public Vistrel::DesktopCaptureStream, private AgentHolder {
public:
  KVXCStream(Vistrel::AClient* client, uint32_t broadcasterId);
  ~KVXCStream() override;

  // Engine side (the client's loop).
  void postAgent(Agent* agent);
  bool setStreamProperty(uint32_t id, const char* data, int length);
  bool sendApplicationRawData(const char* data, int length);
  void setCursorPos(const ScreenSharingEngine::Points& points);
  void writeStatsInLog();

  void app_setAgent(Agent* agent);
  void app_attachKVXStream(DP::KVXStream* kvx) override;
  void app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) override;
  void app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) override;
  void app_onDataFrom(uint32_t from, const char* data, uint32_t size) override;
  void app_onWhiteBoardImageChanged() override;

  const uint32_t broadcasterId;
};

class WBHostStream : public Vistrel::AWBHostStream, private AgentHolder {
public:
  WBHostStream(Vistrel::AClient* client, uint32_t broadcasterId, uint32_t width, uint32_t height);
  ~WBHostStream() override;

  void postAgent(Agent* agent);
  bool setStreamProperty(uint32_t id, const char* data, int length);
  bool sendApplicationRawData(const char* data, int length);
  void syncWBSize(uint32_t width, uint32_t height);

  void app_setAgent(Agent* agent);
  void app_syncWBSize(uint32_t width, uint32_t height);
  void app_attachKVXStream(DP::KVXStream* kvx) override;
  void app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) override;
  void app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) override;
  void app_onDataFrom(uint32_t from, const char* data, uint32_t size) override;
  void app_onWhiteBoardImageChanged() override;

  const uint32_t broadcasterId;
};

class ParticipantStream : public Vistrel::AParticipantStream, private AgentHolder {
public:
  // A stored image is handed again only after this much quiet.
  static constexpr uint32_t kRefreshQuietMs = 1000;
  // The colour a replaced painter had when none was set.
  static constexpr uint32_t kDefaultColour = 0xFFFF0000u;

  ParticipantStream(Vistrel::AClient* client, const std::string& name, uint32_t participantId);
  ~ParticipantStream() override;

  void postAgent(Agent* agent);
  void postImageRefresh();
  // The shown screen's data stopped arriving (false) or flow again.
  void postDataFlow(bool flowing);

  void app_setAgent(Agent* agent);
  void app_imageRefresh();
  void app_attachKVXStream(DP::KVXStream* kvx) override;
  void app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) override;
  void app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) override;
  void app_onDataFrom(uint32_t from, const char* data, uint32_t size) override;
  void app_onWhiteBoardImageChanged() override;
  void app_onRemotePainterID(uint32_t id) override;
  void app_onNewImageReceived() override;
  void app_onCursorPos(const void* data, uint32_t size) override;
  void app_onStreamAppData(const char* data, uint32_t size) override;
  void app_onStreamProperty(uint32_t key, const void* data, uint32_t size) override;

  // App side.
  uint32_t imagesSent() const { return m_imagesSent; }

  const uint32_t participantId;

  // 32-bit millisecond clock of the image hand-overs; tests replace it.
  static uint32_t (*s_msecClock)();

private:
  void app_deliverImage();

  uint32_t m_imagesSent = 0;
  uint32_t m_lastDelivery;
  // The agent was told the stream stopped when its data stream unbound.
  bool m_unboundTold = false;
};

// Cursor bytes as consecutive pairs of 32-bit integers (a shorter tail is
// ignored), and back.
ScreenSharingEngine::Points cursorPoints(const void* data, uint32_t size);
std::string cursorBytes(const ScreenSharingEngine::Points& points);

} // namespace SSE
} // namespace kvx
