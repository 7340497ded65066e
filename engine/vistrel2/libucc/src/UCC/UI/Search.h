#pragma once

// Searching one chat's history on the server: ASearchRequest asks for the
// messages holding a text, page by page, into a list of its own;
// ASearchResult loads the messages around one hit, older and newer ones
// independently. Search messages never enter the chat's own history. The
// application derives from both and overrides their notifications. UI
// thread only.

#include "Exception/RefObj.h"
#include "UCC/ProgressStatus.h"
#include "UCC/UI/MessagesManager.h"
#include "UCP/Types.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace UCC {
namespace UI {

class AMessage;
class ASearchResult;
class NetClient;
struct MessageInfo;

class ASearchRequest : public RefObj {
public:
  enum SearchContentType : uint32_t { SCT_ANY = 0, SCT_MESSAGE = 1, SCT_FILE = 2, SCT_URL = 3 };

  ASearchRequest(NetClient* client, const UCP::ChatID& chatID);
  ~ASearchRequest() override;
  ASearchRequest(const ASearchRequest&) = delete;
  ASearchRequest& operator=(const ASearchRequest&) = delete;

  virtual AMessage* createMessage(const MessageInfo& info);
  virtual ASearchResult* createResult(const AMessage& message);
  virtual void onNewMessage(AMessage* message);
  virtual void onSearchFinished(uint32_t count);
  virtual void onSearchFailed(uint32_t code, const std::string& text);

  void search(const std::string& text, SearchContentType type, uint32_t count,
              const std::string& ext);
  void loadMore(uint32_t count);
  void close();
  ASearchResult* getResultFor(uint64_t ts);
  void onClientReady();
  void reset();

  static const char* typeText(uint32_t type);

  ASearchRequest* prevRequest = nullptr;
  ASearchRequest* nextRequest = nullptr;
  RefObj::Ptr<NetClient> client;
  UCP::ChatID chatID;
  MessagesHistory history;
  std::map<uint64_t, ASearchResult*> results; // one reference each
  uint32_t contentType = SCT_ANY;
  std::string text;
  std::string ext;
  UCP::Timestamp fromTS = 0;
  uint32_t pending = 0;
  bool locked = false;
  bool endReached = false;
  bool closed = false;

  static std::atomic<int32_t> s_objectsCount;

private:
  void send();
  void onMessage(const MessageInfo& info);
  void onStatus(const ProgressStatus& status);
};

class ASearchResult : public RefObj {
public:
  struct LoadState {
    bool backward = false;
    uint32_t pending = 0;
    bool hasMore = true;
    UCP::Timestamp anchorTS = 0;
  };

  ASearchResult(NetClient* client, const UCP::ChatID& chatID, const AMessage& hit);
  ~ASearchResult() override;
  ASearchResult(const ASearchResult&) = delete;
  ASearchResult& operator=(const ASearchResult&) = delete;

  virtual AMessage* createMessage(const MessageInfo& info);
  virtual void onNewMessage(AMessage* message);
  virtual void onLoadFinished(bool backward, uint32_t count);
  virtual void onLoadFailed(bool backward, uint32_t code, const std::string& text);

  void loadMorePrev(uint32_t count);
  void loadMoreNext(uint32_t count);
  void onClientReady();

  RefObj::Ptr<NetClient> client;
  UCP::ChatID chatID;
  MessagesHistory history;
  LoadState prev;
  LoadState next;

  static std::atomic<int32_t> s_objectsCount;

private:
  void loadMore(LoadState& s, uint32_t count);
  void send(LoadState& s);
  void onMessage(const MessageInfo& info);
  void onStatus(bool backward, const ProgressStatus& status);
};

} // namespace UI
} // namespace UCC
