#pragma once

// The meeting handler of the in-meeting chat: the scripts send private,
// role-group and room messages through the session's chat feature; received
// messages, and the local copy of a sent private message, reach the scripts
// as "chat.message_received_from" with display markup (or, for a storage
// file, the sender's JSON text as it came); sends are confirmed by
// "chat.message_sent" or "chat.message_sent_failed". GTK main thread only.

#include "Events/Subscriber.h"
#include "UI/notifications/ChatNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

#include <string>

class IUserInterfaceHost;

class CChatUI : private CAutoSubscriber<CChatNotifications, false> {
public:
  explicit CChatUI(IUserInterfaceHost* host);
  ~CChatUI() override;
  CChatUI(const CChatUI&) = delete;
  CChatUI& operator=(const CChatUI&) = delete;

  void onMessageReceivedFrom(tvrq::types::SessionId from, tvrq::types::ChatMessageType type,
                             const std::string& text) override;
  void onMessageSent(unsigned requestId) override;
  void onMessageSendFailed(unsigned requestId, unsigned reason) override;

  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  sciter::value UISendPrivateMessage(const sciter::value& to, const sciter::value& text,
                                     const sciter::value& returnBack);
  sciter::value UISendBroadcastMessage(const sciter::value& groups, const sciter::value& text);
  sciter::value UISendRoomMessage(const sciter::value& room, const sciter::value& text);

  void sendChatMessageEvent(tvrq::types::SessionId from, tvrq::types::SessionId to,
                            tvrq::types::ChatMessageType type, const std::string& text);

  // What a message shows: a storage-file object's text unchanged (read as a
  // JSON literal only, never run), any other text as escaped markup with
  // its addresses made links.
  static std::u16string displayText(const std::string& text);
  // Whether the text is a JSON object whose "type" is the storage-file
  // marker.
  static bool isStorageFile(const std::u16string& text);

private:
  IUserInterfaceHost* m_host;
};
