/*
 * Declares the records, managers and observers of both families. Chat results reach the UI through
 * the operations of CChatNotifications, while network test results reach it through virtual
 * callbacks declared on the observer itself. In both cases the manager knows only the base
 * observer type, and the record class decides who understands the event.
 */
#pragma once

// The chat family and the network-inspector family (whose observer has
// virtuals of its own and no adaptor: the connection-test window derives
// from it and receives the results on the notifying thread).

#include "TR3/DelegateManagers/ChatEvents.h"
#include "TR3/DelegateManagers/DelegateManagerBase.h"
#include "UI/notifications/ChatNotifications.h"

#include "NetworkInspector.h"

#include <cstdint>
#include <string>

// A received message uses messageType, text and the inherited sessionId. A sent one uses
// requestId, and a failed one requestId and reason.
class CChatObserverData : public CBaseObserverData {
public:
  tvrq::types::ChatMessageType messageType{};
  std::string text;
  uint32_t requestId = 0;
  uint32_t reason = 0;
};

class CChatDelegateManager : public DelegateManagerBase {
public:
  CChatDelegateManager();
  ~CChatDelegateManager() override;

  virtual void NotifyMessageReceivedFrom(tvrq::types::SessionId sender,
                                         tvrq::types::ChatMessageType type,
                                         const std::string& text);
  // Apart from the event number, requestId is all that identifies the message, so a receiver needs
  // it to match the outcome to its send.
  virtual void NotifyMessageSent(unsigned requestId);
  virtual void NotifyMessageSendFailed(unsigned requestId, unsigned reason);
};

class CChatObserver : public CBaseObserver, public CChatNotifications {
public:
  explicit CChatObserver(DelegateManagerBase* manager) : CBaseObserver(manager) {}

  void Notification(CBaseObserverData* data) override;
};

// Shared by the TCP, bandwidth and VoIP service tests. Only target is filled by all three, so the
// other fields mean something only for certain event numbers.
class CNetworkInspectorNotificationsObserverData : public CBaseObserverData {
public:
  std::string target;
  // The outcome of a TCP test, or the second flag of a bandwidth test; service tests leave it
  // false.
  bool result = false;
  bool firstFlag = false;
  // Set by bandwidth tests only. A 0 in another record is just the default, not a measurement.
  uint32_t value = 0;
  bool secondFlag = false;
  std::string detail;
  bool thirdFlag = false;
};

class CNetworkInspectorNotificationsDelegateManager : public DelegateManagerBase {
public:
  CNetworkInspectorNotificationsDelegateManager();
  ~CNetworkInspectorNotificationsDelegateManager() override;

  virtual void NotifyTcpConnectionTestCompleted(const std::string& target, bool result);
  // One call sends one record for one property, so a latency and a speed need separate calls.
  virtual void
  NotifyBandwidthTestCompleted(const std::string& target, bool firstFlag,
                               kvx::NetworkInspector::Agent::BandwidthProperty property,
                               bool secondFlag, unsigned value);
  virtual void NotifyVoIPServicesTestCompleted(const std::string& target, bool firstFlag,
                                               kvx::NetworkInspector::Agent::ServiceType service,
                                               bool secondFlag, const std::string& detail,
                                               bool thirdFlag);
};

// The most-derived class calls attach() once it is complete and detach()
// first in its destructor (see CBaseObserver).
class CNetworkInspectorNotificationsObserver : public CBaseObserver {
public:
  explicit CNetworkInspectorNotificationsObserver(DelegateManagerBase* manager)
      : CBaseObserver(manager) {}

  void Notification(CBaseObserverData* data) override;

  // The callbacks have empty bodies instead of being pure, so a subclass overrides only the tests
  // it shows. Strings arrive by reference and the record ends with the Notify call, so copy what
  // must last longer.
  virtual void OnNetworkInspectorTCPConnection(const std::string&, bool) {}
  // Latency, download and upload share one signature, so the compiler will not notice if their
  // handlers are swapped.
  virtual void OnNetworkInspectorLatency(const std::string&, bool, bool, unsigned) {}
  virtual void OnNetworkInspectorDownloadSpeed(const std::string&, bool, bool, unsigned) {}
  virtual void OnNetworkInspectorUploadSpeed(const std::string&, bool, bool, unsigned) {}
  virtual void OnNetworkInspectorServiceSIP(const std::string&, bool, bool, const std::string&,
                                            bool) {}
  virtual void OnNetworkInspectorServiceRTP(const std::string&, bool, bool, const std::string&,
                                            bool) {}
  virtual void OnNetworkInspectorServiceVistrel(const std::string&, bool, bool, const std::string&,
                                                bool) {}
};
