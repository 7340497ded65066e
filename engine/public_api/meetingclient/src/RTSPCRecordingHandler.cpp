/*
 * Turns the bridge's call recording notices into calls on the meeting client's recording
 * controller. One notice gives a session's recording state, the other a quota word that selects a
 * warning or a rejection. Nothing is stored here, and without a controller a notice has no effect.
 */
#include "RTSPCRecordingHandler.h"

#include "Log/Log.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotifyTokens.h"
#include "SPCRecordingController.h"

#include <cstdint>

namespace tvrq {

RTSPCRecordingHandler::RTSPCRecordingHandler(const boost::shared_ptr<MeetingClient>& client,
                                             const boost::shared_ptr<BridgeDetails>& bridge)
    : m_pMeetingClient(client), m_pBridgeDetails(bridge) {
  addFunction(RT_NOTIFY_SPC_RECORDING_TOKEN, [this](const Tokens& t) { handleRecording(t); });
  addFunction(RT_NOTIFY_SPC_RECORDING_QUOTA_TOKEN, [this](const Tokens& t) { handleQuota(t); });
}

RTSPCRecordingHandler::~RTSPCRecordingHandler() {
  VXLOGS(Log::EVT, "RTSPCRecordingHandler::~RTSPCRecordingHandler - " << static_cast<void*>(this));
}

void RTSPCRecordingHandler::handleRecording(const Tokens& t) {
  if (t.size() < RT_NOTIFY_SPC_RECORDING_TOKEN_COUNT) return;
  // The tests below run in order: the length and digit checks keep std::stoull from throwing, and
  // only then is the range compared. 4294967295 passes, 4294967296 does not, and eleven digits are
  // refused even with leading zeros.
  const std::string& sid = t[RT_NOTIFY_SPC_RECORDING_SID_TOKEN];
  // Digits only, within 32 bits.
  if (sid.empty() || sid.size() > 10 || sid.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(sid) > UINT32_MAX) {
    VXLOG(Log::WRN, "Invalid cast of RT_NOTIFY_SPC_RECORDING_SID_TOKEN");
    return;
  }
  const auto id = static_cast<types::SessionId>(std::stoull(sid));
  // Any text other than RT_TRUE counts as not recording.
  const bool active = t[RT_NOTIFY_SPC_RECORDING_STATE_TOKEN] == RT_TRUE;
  if (const auto c = m_pMeetingClient->getSPCRecordingController())
    c->handleRecordingStateChanged(id, active);
}

void RTSPCRecordingHandler::handleQuota(const Tokens& t) {
  if (t.size() < RT_NOTIFY_SPC_RECORDING_QUOTA_TOKEN_COUNT) return;
  const std::string& word = t[RT_NOTIFY_SPC_RECORDING_QUOTA_DETAILS_TOKEN];
  const auto c = m_pMeetingClient->getSPCRecordingController();
  if (!c) return;
  // A quota word that matches neither constant is ignored.
  if (word == RT_NOTIFY_SPC_RECORDING_QUOTA_WARNING_TOKEN)
    c->handleRecordingWarning();
  else if (word == RT_NOTIFY_SPC_RECORDING_QUOTA_REJECT_TOKEN)
    c->handleRecordingRejected();
}

} // namespace tvrq
