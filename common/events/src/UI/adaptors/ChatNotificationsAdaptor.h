#pragma once

// Carries the in-meeting chat events to the GTK main thread. Its bases
// stand in the opposite order from the other families' adaptors.

#include "TR3/DelegateManagers/ChatDelegateManager.h"
#include "UI/adaptors/NotificationsAdaptor.h"

class CChatNotificationsAdaptor final : private CChatObserver,
                                        public CNotificationsAdaptor<CChatNotifications> {
public:
  explicit CChatNotificationsAdaptor(CChatDelegateManager* manager);
  ~CChatNotificationsAdaptor() override;

  void onMessageReceivedFrom(tvrq::types::SessionId sender, tvrq::types::ChatMessageType type,
                             const std::string& text) override;
  void onMessageSent(unsigned requestId) override;
  void onMessageSendFailed(unsigned requestId, unsigned reason) override;
};
