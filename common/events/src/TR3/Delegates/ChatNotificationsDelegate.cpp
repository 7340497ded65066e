/*
 * Forwards chat, network-test and broadcaster callbacks from the SDK to three managers of the
 * application object. Each forwarding method does the lookup and the Notify call in one guarded
 * step, so an exception from either ends up in the log. The delegates hold no state of their own;
 * what ties a result to its request is the id or target passed through. Only the broadcaster
 * callback filters its input before forwarding.
 */
#include "TR3/Delegates/ChatNotificationsDelegate.h"

#include "KVXApplicationEvents.h"
#include "Log/Log.h"
#include "TR3/Delegates/DelegateGuard.h"

namespace kvx {

ChatNotificationsDelegate::ChatNotificationsDelegate() {
  VXLOG(Log::DBG, "ChatNotificationsDelegate created %p", static_cast<void*>(this));
}
ChatNotificationsDelegate::~ChatNotificationsDelegate() {
  VXLOG(Log::DBG, "ChatNotificationsDelegate destroyed %p", static_cast<void*>(this));
}

// The text is captured by reference and handed on within this call; the delegate keeps no copy.
void ChatNotificationsDelegate::onMessageReceived(tvrq::types::SessionId sender,
                                                  tvrq::types::ChatMessageType type,
                                                  const std::string& text) {
  delegates::guarded("onMessageReceived", [&] {
    KVXApplicationEvents::instance()->chatManager.NotifyMessageReceivedFrom(sender, type, text);
  });
}
void ChatNotificationsDelegate::onMessageSent(unsigned requestId) {
  delegates::guarded("onMessageSent", [&] {
    KVXApplicationEvents::instance()->chatManager.NotifyMessageSent(requestId);
  });
}
// Carries the request id as onMessageSent does, so a listener can match either outcome to the
// message it asked to send.
void ChatNotificationsDelegate::onMessageSendFailed(unsigned requestId, unsigned reason) {
  delegates::guarded("onMessageSendFailed", [&] {
    KVXApplicationEvents::instance()->chatManager.NotifyMessageSendFailed(requestId, reason);
  });
}

NetworkInspectorNotificationsDelegate::~NetworkInspectorNotificationsDelegate() {
  VXLOG(Log::INF, "NetworkInspectorNotificationsDelegate::~NetworkInspectorNotificationsDelegate");
}

// A failed test arrives here as a normal call with result false; the guard's log line concerns
// exceptions only.
void NetworkInspectorNotificationsDelegate::tcpConnectionTestCompleted(const std::string& target,
                                                                       bool result) {
  delegates::guarded("tcpConnectionTestCompleted", [&] {
    KVXApplicationEvents::instance()->networkInspectorManager.NotifyTcpConnectionTestCompleted(
        target, result);
  });
}
// The two flags have the same type and are told apart by position, so their order must match the
// manager's parameters.
void NetworkInspectorNotificationsDelegate::bandwidthTestCompleted(
    const std::string& target, bool firstFlag,
    kvx::NetworkInspector::Agent::BandwidthProperty property, bool secondFlag, unsigned value) {
  delegates::guarded("bandwidthTestCompleted", [&] {
    KVXApplicationEvents::instance()->networkInspectorManager.NotifyBandwidthTestCompleted(
        target, firstFlag, property, secondFlag, value);
  });
}
// The three flags are interleaved with the service and the detail text; the order is kept exactly,
// since exchanging two bools would still compile.
void NetworkInspectorNotificationsDelegate::voIPServicesTestCompleted(
    const std::string& target, bool firstFlag, kvx::NetworkInspector::Agent::ServiceType service,
    bool secondFlag, const std::string& detail, bool thirdFlag) {
  delegates::guarded("voIPServicesTestCompleted", [&] {
    KVXApplicationEvents::instance()->networkInspectorManager.NotifyVoIPServicesTestCompleted(
        target, firstFlag, service, secondFlag, detail, thirdFlag);
  });
}

RawRTMessageNotificationsDelegate::RawRTMessageNotificationsDelegate() {
  VXLOG(Log::DBG, "RawRTMessageNotificationsDelegate created %p", static_cast<void*>(this));
}
RawRTMessageNotificationsDelegate::~RawRTMessageNotificationsDelegate() {
  VXLOG(Log::DBG, "RawRTMessageNotificationsDelegate destroyed %p", static_cast<void*>(this));
}

BroadcasterNotificationsDelegate::BroadcasterNotificationsDelegate() {
  VXLOG(Log::DBG, "BroadcasterNotificationsDelegate created %p", static_cast<void*>(this));
}
BroadcasterNotificationsDelegate::~BroadcasterNotificationsDelegate() {
  VXLOG(Log::DBG, "BroadcasterNotificationsDelegate destroyed %p", static_cast<void*>(this));
}

// Nothing in the argument says which of the two broadcasters changed, so the resulting event does
// not tell them apart either.
void BroadcasterNotificationsDelegate::onStateChanged(tvrq::types::BroadcasterState state) {
  const int value = static_cast<int>(state);
  // Other states leave before the guard, so they cause no manager lookup and no event. State 3
  // passes and is reported as paused; state 1 ends here.
  if (value != 2 && value != 3) return;
  delegates::guarded("onStateChanged", [&] {
    CScreenSharingDelegateManager& m = KVXApplicationEvents::instance()->screenSharingManager;
    // The else branch stands for 2 only because of the filter above. Letting another value through
    // there would report it as unpaused.
    if (value == 3)
      m.Notify_broadcastingPaused();
    else
      m.Notify_broadcastingUnpaused();
  });
}

} // namespace kvx
