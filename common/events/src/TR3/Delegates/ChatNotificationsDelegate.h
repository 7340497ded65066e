#pragma once

// The application's delegates of the small families: the meeting chat (no
// log: message texts never reach it), the network tests (one delegate per
// test, made by the connection-test window), raw RT messages (ignored) and
// the two broadcasters (their pause states become screen-sharing events).

#include "proxies/NotificationDelegates.h"

namespace kvx {

class ChatNotificationsDelegate : public tvrq::IChatNotificationsDelegate {
public:
  ChatNotificationsDelegate();
  ~ChatNotificationsDelegate() override;

  void onMessageReceived(tvrq::types::SessionId sender, tvrq::types::ChatMessageType type,
                         const std::string& text) override;
  void onMessageSent(unsigned requestId) override;
  void onMessageSendFailed(unsigned requestId, unsigned reason) override;
};

class NetworkInspectorNotificationsDelegate : public tvrq::INetworkInspectorNotificationsDelegate {
public:
  ~NetworkInspectorNotificationsDelegate() override;

  void tcpConnectionTestCompleted(const std::string& target, bool result) override;
  void bandwidthTestCompleted(const std::string& target, bool firstFlag,
                              kvx::NetworkInspector::Agent::BandwidthProperty property,
                              bool secondFlag, unsigned value) override;
  void voIPServicesTestCompleted(const std::string& target, bool firstFlag,
                                 kvx::NetworkInspector::Agent::ServiceType service, bool secondFlag,
                                 const std::string& detail, bool thirdFlag) override;
};

class RawRTMessageNotificationsDelegate : public tvrq::IRawRTMessageNotificationsDelegate {
public:
  RawRTMessageNotificationsDelegate();
  ~RawRTMessageNotificationsDelegate() override;

  void onRawRTMessageReceived(const std::string&) override {}
};

class BroadcasterNotificationsDelegate
    : public tvrq::IBroadcasterRecordingNotificationsDelegate,
      public tvrq::IBroadcasterPresentationNotificationsDelegate {
public:
  BroadcasterNotificationsDelegate();
  ~BroadcasterNotificationsDelegate() override;

  // One operation serves both broadcasters: 2 unpauses, 3 pauses.
  void onStateChanged(tvrq::types::BroadcasterState state) override;
  void onPlaybackResourceChanged(const std::string&, const std::string&) override {}
  void onPlaybackParamsChanged(unsigned, unsigned) override {}
  void onPresentationChanged(const std::string&) override {}
  void onPresentationPageChanged(const std::string&) override {}
  void onPresentationError(const std::string&) override {}
};

} // namespace kvx
