/*
 * Routes the recording broadcaster's notices from the bridge to the meeting client's recording
 * controller. Each notice word is bound to a member function that checks the length, converts
 * numeric fields strictly and then calls the controller, if there is one. A short line or a
 * malformed number drops the whole notice, so the controller does not see half-read values.
 */
#include "RTRecordingBroadcastHandler.h"

#include "Log/Log.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotifyTokens.h"
#include "RecordingBroadcastController.h"

#include <cstdint>

namespace tvrq {

namespace {

// An unsigned 32-bit decimal: digits with an optional sign, a minus
// negating modulo 2^32; anything else, or more than 32 bits, is no number.
bool recordingBroadcastNumber(const std::string& text, uint32_t& value) {
  // For example "42" gives 42, "-1" gives 4294967295, and "4294967296" or "12a" is refused. On
  // refusal the caller's value is left untouched.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Refuses both an empty text and a sign with nothing after it.
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    // Tested after each digit, not at the end: v is then below 2^32 before the next step, so v *
    // 10 + 9 cannot overflow 64 bits however long the text is.
    if (v > UINT32_MAX) return false;
  }
  value =
      negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
  return true;
}

} // namespace

RTRecordingBroadcastHandler::RTRecordingBroadcastHandler(
    const boost::shared_ptr<MeetingClient>& client, const boost::shared_ptr<BridgeDetails>& bridge)
    : m_pMeetingClient(client), m_pBridgeDetails(bridge) {
  // Each lambda calls back through this, so the handler must outlive its use in dispatch.
  addFunction(RT_NOTIFY_RP_CREATED_TOKEN, [this](const Tokens& t) { handleCreated(t); });
  addFunction(RT_NOTIFY_RP_READY_TOKEN, [this](const Tokens& t) { handleReady(t); });
  addFunction(RT_NOTIFY_RP_PROGRESS_TOKEN, [this](const Tokens& t) { handleProgress(t); });
  addFunction(RT_NOTIFY_RP_FAILED_TOKEN, [this](const Tokens& t) { handleFailed(t); });
  addFunction(RT_NOTIFY_RP_FINISHED_TOKEN, [this](const Tokens& t) { handleFinished(t); });
  addFunction(RT_NOTIFY_RP_STOPPED_TOKEN, [this](const Tokens& t) { handleStopped(t); });
}

RTRecordingBroadcastHandler::~RTRecordingBroadcastHandler() {
  VXLOGS(Log::EVT, "RTRecordingBroadcastHandler::~RTRecordingBroadcastHandler - "
                       << static_cast<void*>(this));
}

void RTRecordingBroadcastHandler::handleCreated(const Tokens& t) {
  // Both fields are passed on as text, unchecked beyond their presence; index 2 is what needs the
  // third token.
  if (t.size() < RT_NOTIFY_RP_CREATED_TOKEN_COUNT) return;
  if (const auto c = m_pMeetingClient->getRecordingBroadcastController())
    c->handleRpCreatedRtMessage(t[1], t[2]);
}

void RTRecordingBroadcastHandler::handleReady(const Tokens& t) {
  if (t.size() < RT_NOTIFY_RP_READY_TOKEN_COUNT) return;
  uint32_t position = 0, duration = 0;
  // Both numbers must be good before anything is passed on.
  if (!recordingBroadcastNumber(t[1], position) || !recordingBroadcastNumber(t[2], duration))
    return;
  // The order is swapped on purpose of the call: the line has position first, the controller takes
  // duration first. Tokens "0" and "90" become the call (90, 0).
  if (const auto c = m_pMeetingClient->getRecordingBroadcastController())
    c->handleRpReadyRtMessage(duration, position);
}

void RTRecordingBroadcastHandler::handleProgress(const Tokens& t) {
  if (t.size() < RT_NOTIFY_RP_PROGRESS_TOKEN_COUNT) return;
  uint32_t position = 0;
  if (!recordingBroadcastNumber(t[1], position)) return;
  if (const auto c = m_pMeetingClient->getRecordingBroadcastController())
    c->handleRpProgressRtMessage(position);
}

void RTRecordingBroadcastHandler::handleFailed(const Tokens& t) {
  // No field is read, so the word is all that is required.
  if (t.size() < RT_NOTIFY_RP_FAILED_TOKEN_COUNT) return;
  if (const auto c = m_pMeetingClient->getRecordingBroadcastController())
    c->handleRpFailedRtMessage();
}

void RTRecordingBroadcastHandler::handleFinished(const Tokens& t) {
  if (t.size() < RT_NOTIFY_RP_FINISHED_TOKEN_COUNT) return;
  if (const auto c = m_pMeetingClient->getRecordingBroadcastController())
    c->handleRpFinishedRtMessage();
}

void RTRecordingBroadcastHandler::handleStopped(const Tokens& t) {
  if (t.size() < RT_NOTIFY_RP_STOPPED_TOKEN_COUNT) return;
  if (const auto c = m_pMeetingClient->getRecordingBroadcastController())
    c->handleRpStoppedRtMessage();
}

} // namespace tvrq
