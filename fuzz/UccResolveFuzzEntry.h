#pragma once

// The work of the chat-model fuzz target, shared with the test that replays
// its seed corpus: the bytes are read as the entries of a resolve answer
// (moved into the chats and users the answer names, asked for first) and
// as a favourites record, on a UI chat client with no connection whose
// chat loop never runs. Malformed entries must end in an Exception.

#include "Exception/Exception.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/FavoritesMgr.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ResolveRequest.h"
#include "Utils/SOM.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxfuzz {

// A client whose UI calls go nowhere.
class NullUIClient : public UCC::UI::AClient {
public:
  explicit NullUIClient(boost::asio::io_context& io) : AClient(io, 1) {}
  ~NullUIClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  void ioPostUICall(const boost::function<void()>&) override {}
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
};

struct ResolveFuzzResult {
  bool ok = true;         // nothing but an Exception escaped
  size_t loadedChats = 0; // held chats that a record filled
  size_t favorites = 0;   // favourite chats after the record
};

inline ResolveFuzzResult uccResolveFuzzOne(const uint8_t* data, size_t size) {
  static bool init = (Utils::SOM::instance()->initAll(), true);
  (void)init;
  ResolveFuzzResult result;
  boost::asio::io_context io;
  {
    NullUIClient client(io);
    UCC::UI::NetClient* nc = client.netClient;
    nc->myUID = 11;
    UCC::UI::Resolver* r = nc->resolver.get();
    const unsigned n = static_cast<unsigned>(size);
    std::vector<UCP::ChatID> chats;
    try {
      // The chats and users the answer names are held, as when asked for.
      for (UCP::PKT::KVPacket::Iterator it(data, n); it.isValid(); it.next()) {
        if (it.key() == 22 && it.type() == UCP::KT_CHATID) {
          chats.push_back(it.cid());
          r->requestChat(chats.back(), 0);
        }
        if (it.key() == 65 && it.type() == UCP::KT_U64) r->requestUser(it.u64());
      }
    } catch (const Exception&) {
    }
    try {
      UCC::UI::UCPResolveRequest::processResponse(UCP::PKT::KVPacket::Iterator(data, n), r);
    } catch (const Exception&) {
    } catch (...) {
      result.ok = false;
    }
    for (const UCP::ChatID& id : chats)
      if (UCC::UI::AChatInfo* c = r->findChat(id)) result.loadedChats += c->loaded ? 1 : 0;
    // The same bytes as a favourites record.
    const std::vector<UCP::ChatID> ids = UCC::UI::FavoritesMgr::unpack(data, n);
    nc->favorites.onNewUserData(1, data, n);
    result.favorites = nc->favorites.favoriteIds.size();
    if (result.favorites > ids.size()) result.ok = false;
    io.stop(); // no chat loop: the client closes on this thread
  }
  return result;
}

} // namespace vxfuzz
