/*
 * Routes the presentation broadcaster's notices from the bridge to the controller that acts on
 * them. The constructor ties each notice word to a member function, which checks the line's
 * length, asks the meeting client for its current controller and passes on the one text field, if
 * the notice has one. No state is kept between notices, and a notice that is too short or finds no
 * controller is dropped silently.
 */
#include "RTPresentationBroadcastHandler.h"

#include "Log/Log.h"
#include "MeetingClient.h"
#include "PresentationBroadcastController.h"
#include "RTConstants.h"
#include "RTNotifyTokens.h"

namespace tvrq {

RTPresentationBroadcastHandler::RTPresentationBroadcastHandler(
    const boost::shared_ptr<MeetingClient>& client, const boost::shared_ptr<BridgeDetails>& bridge)
    : m_pMeetingClient(client), m_pBridgeDetails(bridge) {
  // The lambdas hold a bare this, so the table they are stored in must not be used after this
  // handler is destroyed, nor be carried over to another object.
  addFunction(RT_NOTIFY_PP_CREATED_TOKEN, [this](const Tokens& t) { handleCreated(t); });
  addFunction(RT_NOTIFY_PP_READY_TOKEN, [this](const Tokens& t) { handleReady(t); });
  addFunction(RT_NOTIFY_PP_SHOW_TOKEN, [this](const Tokens& t) { handleShow(t); });
  addFunction(RT_NOTIFY_PP_FAILED_TOKEN, [this](const Tokens& t) { handleFailed(t); });
  addFunction(RT_NOTIFY_PP_STOPPED_TOKEN, [this](const Tokens& t) { handleStopped(t); });
}

RTPresentationBroadcastHandler::~RTPresentationBroadcastHandler() {
  VXLOGS(Log::EVT, "RTPresentationBroadcastHandler::~RTPresentationBroadcastHandler - "
                       << static_cast<void*>(this));
}

void RTPresentationBroadcastHandler::handleCreated(const Tokens& t) {
  // Must come before t[1] is read, as indexing a vector past its end is undefined. Extra tokens
  // are ignored.
  if (t.size() < RT_NOTIFY_PP_CREATED_TOKEN_COUNT) return;
  // Fetched anew for each notice, so a controller replaced or removed in the meantime is not
  // called through an old pointer.
  if (const auto c = m_pMeetingClient->getPresentationBroadcastController())
    c->handlePpCreatedRtMessage(t[1]);
}

void RTPresentationBroadcastHandler::handleReady(const Tokens& t) {
  // The word alone is enough here, so this turns away only an empty token list.
  if (t.size() < RT_NOTIFY_PP_READY_TOKEN_COUNT) return;
  if (const auto c = m_pMeetingClient->getPresentationBroadcastController())
    c->handlePpReadyRtMessage();
}

void RTPresentationBroadcastHandler::handleShow(const Tokens& t) {
  if (t.size() < RT_NOTIFY_PP_SHOW_TOKEN_COUNT) return;
  if (const auto c = m_pMeetingClient->getPresentationBroadcastController())
    c->handlePpShowRtMessage(t[1]);
}

void RTPresentationBroadcastHandler::handleFailed(const Tokens& t) {
  if (t.size() < RT_NOTIFY_PP_FAILED_TOKEN_COUNT) return;
  if (const auto c = m_pMeetingClient->getPresentationBroadcastController())
    c->handlePpFailedRtMessage(t[1]);
}

void RTPresentationBroadcastHandler::handleStopped(const Tokens& t) {
  if (t.size() < RT_NOTIFY_PP_STOPPED_TOKEN_COUNT) return;
  if (const auto c = m_pMeetingClient->getPresentationBroadcastController())
    c->handlePpStoppedRtMessage();
}

} // namespace tvrq
