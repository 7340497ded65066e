#pragma once

// The work of the fuzz target over the JSON texts other chat clients send,
// shared with the test that replays its seed corpus: the bytes are read as
// a chat notification (typing, reaction, call state), a quote meta, a call
// meta with its user data, a call's conference details, a per-user call
// state and a user profile, on a UI chat client with no connection whose
// chat loop never runs. Broken texts are logged and leave what was read;
// nothing may escape.

#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/CallInfo.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/Metas.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/Users.h"
#include "Utils/SOM.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

class PeerJsonChatsList : public UCC::UI::AChatsList {
public:
  using AChatsList::AChatsList;
  UCC::UI::AChat* createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc) override {
    return new UCC::UI::AChat(info, nc);
  }
};

class PeerJsonUIClient : public UCC::UI::AClient {
public:
  explicit PeerJsonUIClient(boost::asio::io_context& io) : AClient(io, 1) {}
  ~PeerJsonUIClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient* nc) override {
    return new PeerJsonChatsList(nc);
  }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  void ioPostUICall(const boost::function<void()>&) override {}
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
};

struct PeerJsonFuzzResult {
  bool ok = true;         // nothing escaped
  bool typing = false;    // the member is typing after the notification
  uint32_t emoji = 0;     // reactions on the message after it
  uint32_t callState = 0; // my recorded state in the call
  std::string wall;       // the profile's wall text
  std::string quoteFrom;  // the quote's sender name
  uint32_t callMetaState = 0;
};

inline PeerJsonFuzzResult uccPeerJsonFuzzOne(const uint8_t* data, size_t size) {
  static bool init = (Utils::SOM::instance()->initAll(), true);
  (void)init;
  PeerJsonFuzzResult result;
  const std::string text(reinterpret_cast<const char*>(data), size);
  boost::asio::io_context io;
  try {
    PeerJsonUIClient client(io);
    UCC::UI::NetClient* nc = client.netClient;
    nc->myUID = 11;
    client.init("", true);
    const UCP::ChatID id(11, 22);
    // A private chat shown to the user: its peer is a member who may type.
    RefObj::Ptr<UCC::UI::AChatInfo> info(new UCC::UI::AChatInfo(id, id.type()), RefCounting::Adopt);
    info->resolved = true;
    RefObj::Ptr<UCC::UI::AChat> chat(client.chatsList->syncChatInfo(info.get()));
    uint64_t peer = 33;
    RefObj::Ptr<UCC::UI::AUserInfo> peerInfo(new UCC::UI::AUserInfo(peer, nullptr),
                                             RefCounting::Adopt);
    peerInfo->info.profile = text;
    RefObj::Ptr<UCC::UI::AUser> user(new UCC::UI::AUser(peerInfo.get(), nc), RefCounting::Adopt);
    result.wall = user->wall;
    RefObj::Ptr<UCC::ChatMessage> item(new UCC::ChatMessage(), RefCounting::Adopt);
    item->fromUid = 22;
    item->ts = item->editTs = 5;
    item->data = text;
    item->userData = text;
    chat->onMessage(UCC::UI::TextMessageInfo(chat.get(), 5, item), true);
    UCC::UI::AMessage* m = chat->messages.history.findMessage(5);
    // The same text as a quote meta and a call meta.
    UCC::UI::QuoteMessage quote(m);
    result.quoteFrom = quote.fromName;
    UCC::UI::TCCCallMessage call(m, "https://rec.example/", "https://play.example/");
    result.callMetaState = call.state;
    // As a notification from the peer and from my other device.
    RefObj::Ptr<UCC::ChatNotification> n(new UCC::ChatNotification(), RefCounting::Adopt);
    n->chatId = id;
    n->fromUid = 22;
    n->text = text;
    chat->onNotification(n.get());
    if (UCC::UI::AMember* typing = chat->findMember(22)) result.typing = typing->typingTimeout != 0;
    n->fromUid = 11;
    n->mine = true;
    // A current call, so that a call state applies to it.
    RefObj::Ptr<UCC::ConfInvite> invite(new UCC::ConfInvite(), RefCounting::Adopt);
    invite->chatId = id;
    invite->timestamp = 9;
    invite->callInfo = text; // the conference details
    chat->onConfInvite(invite.get());
    chat->onNotification(n.get());
    if (chat->callInfo) {
      chat->callInfo->syncMUDJSON(chat.get(), text);
      result.callState = chat->callInfo->mudValue;
    }
    result.emoji = m ? static_cast<uint32_t>(m->emoji.size()) : 0;
    UCC::UI::TCCCallInfo::TCCInfo details;
    details.parse(text);
    chat->onClientDisconnected();
    io.stop();
  } catch (...) {
    result.ok = false;
  }
  return result;
}

} // namespace vxfuzz
