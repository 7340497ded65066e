/*
 * Carries chat events and network test results from the notifying side to the observers, each as a
 * record on the sender's stack. Chat methods have a fixed event number, whereas the bandwidth and
 * VoIP service methods derive it from the kind of test being reported. On arrival, Notification
 * checks the record class and then dispatches by number.
 */
#include "TR3/DelegateManagers/ChatDelegateManager.h"

#include "Log/Log.h"

CChatDelegateManager::CChatDelegateManager() {
  VXLOG(Log::DBG, "CChatDelegateManager created %p", static_cast<void*>(this));
}
CChatDelegateManager::~CChatDelegateManager() {
  VXLOG(Log::DBG, "CChatDelegateManager destroyed %p", static_cast<void*>(this));
}

// The sender travels in sessionId, so this is the one chat event where that field names a session;
// the other two set it to 0.
void CChatDelegateManager::NotifyMessageReceivedFrom(tvrq::types::SessionId sender,
                                                     tvrq::types::ChatMessageType type,
                                                     const std::string& text) {
  CChatObserverData record;
  record.type = events::number(ChatEvent::MessageReceivedFrom);
  record.sessionId = sender;
  record.messageType = type;
  record.text = text;
  NotifyObservers(&record);
}

void CChatDelegateManager::NotifyMessageSent(unsigned requestId) {
  CChatObserverData record;
  record.type = events::number(ChatEvent::MessageSent);
  record.sessionId = 0;
  record.requestId = requestId;
  NotifyObservers(&record);
}

// Sends the same requestId field as a successful send, plus the reason. After a success, reason
// keeps its default 0.
void CChatDelegateManager::NotifyMessageSendFailed(unsigned requestId, unsigned reason) {
  CChatObserverData record;
  record.type = events::number(ChatEvent::MessageSendFailed);
  record.sessionId = 0;
  record.requestId = requestId;
  record.reason = reason;
  NotifyObservers(&record);
}

// Records that are not chat records, and null, end at the cast without a call.
void CChatObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<CChatObserverData*>(data);
  if (!r) return;
  using EventFamily = ChatEvent;
  switch (static_cast<EventFamily>(r->type)) {
    VX_EVENT_CASES(VX_CHAT_EVENTS)
  default:
    return;
  }
}

typedef CNetworkInspectorNotificationsObserverData InspectorRecord;
typedef kvx::NetworkInspector::Agent Agent;

CNetworkInspectorNotificationsDelegateManager::CNetworkInspectorNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CNetworkInspectorNotificationsDelegateManager created %p",
        static_cast<void*>(this));
}

CNetworkInspectorNotificationsDelegateManager::~CNetworkInspectorNotificationsDelegateManager() {
  VXLOG(Log::INF, "CNetworkInspectorNotificationsDelegateManager::"
                  "~CNetworkInspectorNotificationsDelegateManager");
  VXLOG(Log::DBG, "CNetworkInspectorNotificationsDelegateManager destroyed %p",
        static_cast<void*>(this));
}

void CNetworkInspectorNotificationsDelegateManager::NotifyTcpConnectionTestCompleted(
    const std::string& target, bool result) {
  InspectorRecord record;
  record.type = events::number(NetworkInspectorEvent::NetworkInspectorTCPConnection);
  record.target = target;
  record.result = result;
  NotifyObservers(&record);
}

// The property picks the event, and the four data fields are filled alike for each. The argument
// secondFlag is stored in result, while the record's own secondFlag stays false. For example,
// property 4 with value 500 goes out as NetworkInspectorUploadSpeed with value 500.
void CNetworkInspectorNotificationsDelegateManager::NotifyBandwidthTestCompleted(
    const std::string& target, bool firstFlag, Agent::BandwidthProperty property, bool secondFlag,
    unsigned value) {
  InspectorRecord record;
  switch (static_cast<unsigned>(property)) {
  // The cases are 1, 2 and 4, and the value is compared whole: a 3 is not split into latency and
  // download but takes the default branch.
  case 1:
    record.type = events::number(NetworkInspectorEvent::NetworkInspectorLatency);
    break;
  case 2:
    record.type = events::number(NetworkInspectorEvent::NetworkInspectorDownloadSpeed);
    break;
  case 4:
    record.type = events::number(NetworkInspectorEvent::NetworkInspectorUploadSpeed);
    break;
  // The record is still sent, with -1 as its type. For observers to ignore it, no row of the event
  // table may use -1.
  default:
    record.type = -1;
    break;
  }
  record.target = target;
  record.firstFlag = firstFlag;
  record.result = secondFlag;
  record.value = value;
  NotifyObservers(&record);
}

// Works like the bandwidth method, but the services are numbered 1, 2, 3 without a gap. Here
// secondFlag does go into the field of that name, while result and value keep their defaults.
void CNetworkInspectorNotificationsDelegateManager::NotifyVoIPServicesTestCompleted(
    const std::string& target, bool firstFlag, Agent::ServiceType service, bool secondFlag,
    const std::string& detail, bool thirdFlag) {
  InspectorRecord record;
  switch (static_cast<unsigned>(service)) {
  case 1:
    record.type = events::number(NetworkInspectorEvent::NetworkInspectorServiceSIP);
    break;
  case 2:
    record.type = events::number(NetworkInspectorEvent::NetworkInspectorServiceRTP);
    break;
  case 3:
    record.type = events::number(NetworkInspectorEvent::NetworkInspectorServiceVistrel);
    break;
  default:
    record.type = -1;
    break;
  }
  record.target = target;
  record.firstFlag = firstFlag;
  record.secondFlag = secondFlag;
  record.detail = detail;
  record.thirdFlag = thirdFlag;
  NotifyObservers(&record);
}

// Ends in one of the virtual callbacks of the observer class, whose base versions do nothing, so a
// test that the subclass does not override passes silently.
void CNetworkInspectorNotificationsObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<InspectorRecord*>(data);
  if (!r) return;
  using EventFamily = NetworkInspectorEvent;
  switch (static_cast<EventFamily>(r->type)) {
    VX_EVENT_CASES(VX_NETWORK_INSPECTOR_EVENTS)
  default:
    return;
  }
}
