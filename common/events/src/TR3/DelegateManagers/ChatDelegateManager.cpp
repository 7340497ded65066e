#include "TR3/DelegateManagers/ChatDelegateManager.h"

#include "Log/Log.h"

CChatDelegateManager::CChatDelegateManager() {
  VXLOG(Log::DBG, "CChatDelegateManager created %p", static_cast<void*>(this));
}
CChatDelegateManager::~CChatDelegateManager() {
  VXLOG(Log::DBG, "CChatDelegateManager destroyed %p", static_cast<void*>(this));
}

void CChatDelegateManager::NotifyMessageReceivedFrom(tvrq::types::SessionId sender,
                                                     tvrq::types::ChatMessageType type,
                                                     const std::string& text) {
  CChatObserverData record;
  record.type = 0;
  record.sessionId = sender;
  record.messageType = type;
  record.text = text;
  NotifyObservers(&record);
}

void CChatDelegateManager::NotifyMessageSent(unsigned requestId) {
  CChatObserverData record;
  record.type = 1;
  record.sessionId = 0;
  record.requestId = requestId;
  NotifyObservers(&record);
}

void CChatDelegateManager::NotifyMessageSendFailed(unsigned requestId, unsigned reason) {
  CChatObserverData record;
  record.type = 2;
  record.sessionId = 0;
  record.requestId = requestId;
  record.reason = reason;
  NotifyObservers(&record);
}

void CChatObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<CChatObserverData*>(data);
  if (!r) return;
  switch (r->type) {
  case 0:
    return onMessageReceivedFrom(r->sessionId, r->messageType, r->text);
  case 1:
    return onMessageSent(r->requestId);
  case 2:
    return onMessageSendFailed(r->requestId, r->reason);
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
  record.type = 0;
  record.target = target;
  record.result = result;
  NotifyObservers(&record);
}

void CNetworkInspectorNotificationsDelegateManager::NotifyBandwidthTestCompleted(
    const std::string& target, bool firstFlag, Agent::BandwidthProperty property, bool secondFlag,
    unsigned value) {
  InspectorRecord record;
  switch (static_cast<unsigned>(property)) {
  case 1:
    record.type = 1;
    break;
  case 2:
    record.type = 2;
    break;
  case 4:
    record.type = 3;
    break;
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

void CNetworkInspectorNotificationsDelegateManager::NotifyVoIPServicesTestCompleted(
    const std::string& target, bool firstFlag, Agent::ServiceType service, bool secondFlag,
    const std::string& detail, bool thirdFlag) {
  InspectorRecord record;
  switch (static_cast<unsigned>(service)) {
  case 1:
    record.type = 4;
    break;
  case 2:
    record.type = 5;
    break;
  case 3:
    record.type = 6;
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

void CNetworkInspectorNotificationsObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<InspectorRecord*>(data);
  if (!r) return;
  switch (r->type) {
  case 0:
    return OnNetworkInspectorTCPConnection(r->target, r->result);
  case 1:
    return OnNetworkInspectorLatency(r->target, r->firstFlag, r->result, r->value);
  case 2:
    return OnNetworkInspectorDownloadSpeed(r->target, r->firstFlag, r->result, r->value);
  case 3:
    return OnNetworkInspectorUploadSpeed(r->target, r->firstFlag, r->result, r->value);
  case 4:
    return OnNetworkInspectorServiceSIP(r->target, r->firstFlag, r->secondFlag, r->detail,
                                        r->thirdFlag);
  case 5:
    return OnNetworkInspectorServiceRTP(r->target, r->firstFlag, r->secondFlag, r->detail,
                                        r->thirdFlag);
  case 6:
    return OnNetworkInspectorServiceVistrel(r->target, r->firstFlag, r->secondFlag, r->detail,
                                            r->thirdFlag);
  default:
    return;
  }
}
