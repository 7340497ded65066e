#pragma once

// The user's favourite chats, kept on the chat server as user-data record 1
// (the chat ids packed in ascending order) and shared by all the user's
// devices: local changes are sent as the whole list, copies of the record
// from the server are merged with the changes still pending here, and the
// result is mirrored into the chat infos. Chat io_context only, except
// ui_setChat.

#include "Exception/RefObj.h"
#include "UCC/ProgressStatus.h"
#include "UCP/Types.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace UCC {
namespace UI {

class NetClient;

class FavoritesMgr {
public:
  explicit FavoritesMgr(NetClient* netClient) : netClient(netClient) {}
  FavoritesMgr(const FavoritesMgr&) = delete;
  FavoritesMgr& operator=(const FavoritesMgr&) = delete;

  // UI thread: posts io_setChat.
  void ui_setChat(const UCP::ChatID& id, bool favorite);
  void io_setChat(const UCP::ChatID& id, bool favorite, RefObj::Ptr<NetClient>& netClient);
  void doAddChat(const UCP::ChatID& id);
  void doDelChat(const UCP::ChatID& id);
  void flush();
  void onProgress(uint32_t requestId, ProgressStatus& status);
  void onNewUserData(uint64_t version, const void* data, uint32_t length);
  void onClientConnected();
  void onClientDisconnected();

  // The record's body for a list of ids (16 bytes each, as given).
  static std::string pack(const std::vector<UCP::ChatID>& ids);
  // Whole 16-byte entries of a body; a tail shorter than 16 is ignored.
  static std::vector<UCP::ChatID> unpack(const void* data, uint32_t length);

  NetClient* const netClient;
  std::set<UCP::ChatID> favoriteIds;
  uint64_t version = 0;
  std::set<UCP::ChatID> addedIds;
  std::set<UCP::ChatID> deletedIds;
  std::vector<UCP::ChatID> sentIds;
  uint32_t pendingRequest = 0;
  // An update was refused: nothing goes out before a copy of the record
  // came from the server (so a list is never re-sent at once, unbounded).
  bool waitForCopy = false;
  // A copy came after the last send (a refused list may go out again).
  bool copySinceSend = false;
  uint32_t sendCount = 0;

private:
  void syncChat(const UCP::ChatID& id, bool favorite);
};

} // namespace UI
} // namespace UCC
