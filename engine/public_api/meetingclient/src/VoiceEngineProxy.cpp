#include "VoiceEngineProxy.h"

#include "Log/Log.h"
#include "MeetingClient.h"

namespace tvrq {

VoiceEngineProxy::VoiceEngineProxy(boost::shared_ptr<MeetingClient> client)
    : m_pMeetingClient(std::move(client)) {
  VXLOGS(Log::INF, "VoiceEngineProxy::VoiceEngineProxy " << static_cast<void*>(this));
}

VoiceEngineProxy::~VoiceEngineProxy() {
  VXLOGS(Log::INF, "VoiceEngineProxy::~VoiceEngineProxy " << static_cast<void*>(this));
}

} // namespace tvrq
