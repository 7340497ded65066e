/*
 * Posts chat events from the chat manager to the GTK main thread, one forward() per callback,
 * attached for the time between construction and destruction.
 */
#include "UI/adaptors/ChatNotificationsAdaptor.h"

typedef CChatNotifications N;

CChatNotificationsAdaptor::CChatNotificationsAdaptor(CChatDelegateManager* manager)
    : CChatObserver(manager) {
  VXLOG(Log::DBG, "CChatNotificationsAdaptor created %p", static_cast<void*>(this));
  attach();
}

CChatNotificationsAdaptor::~CChatNotificationsAdaptor() {
  // Must not be left to the base destructors: with CChatObserver declared first, the subscriber
  // base is destroyed before it, and a late event would find no set.
  detach();
  VXLOG(Log::DBG, "CChatNotificationsAdaptor destroyed %p", static_cast<void*>(this));
}

void CChatNotificationsAdaptor::onMessageReceivedFrom(tvrq::types::SessionId sender,
                                                      tvrq::types::ChatMessageType type,
                                                      const std::string& text) {
  forward(&N::onMessageReceivedFrom, sender, type, text);
}
void CChatNotificationsAdaptor::onMessageSent(unsigned requestId) {
  forward(&N::onMessageSent, requestId);
}
void CChatNotificationsAdaptor::onMessageSendFailed(unsigned requestId, unsigned reason) {
  forward(&N::onMessageSendFailed, requestId, reason);
}
