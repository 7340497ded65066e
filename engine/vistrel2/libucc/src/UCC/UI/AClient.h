#pragma once

// The UI chat client an application holds for one chat account: it owns
// the UI-side model and the network side, connects and reconnects, decides
// when the model is ready (the first history sync after a login is done)
// and keeps the server clock. Everything here runs on the application's UI
// thread, except ioPostUICall and postUICall, which the network side calls
// from the chat io_context.

#include "QZV4D/StorageClient.h"
#include "UCC/Client.h"
#include "UCC/UI/RequestTracker.h"
#include "UCC/UI/UITimer.h"

#include <boost/function.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace UCC {
namespace UI {

class AMessage;
class APersonalInvite;
class AttachmentDownloader;
class AttachmentUploader;
class ASearchRequest;
class Outbox;
class AUsersList;
class BaseChatsList;
class NetClient;
class Resolver;

// A downloader's place in the UI client's map: the message's time stamp,
// then the attachment index.
struct AttachmentKey {
  uint64_t ts = 0;
  int32_t index = 0;
  bool operator<(const AttachmentKey& o) const { return ts != o.ts ? ts < o.ts : index < o.index; }
};

class AClient {
public:
  class ReconnectTimer : public UITimer {
  public:
    explicit ReconnectTimer(NetClient* nc);
    bool onTick() override;
  };

  AClient(boost::asio::io_context& ctx, uint32_t clientFlags);
  AClient(const AClient&) = delete;
  AClient& operator=(const AClient&) = delete;

  virtual BaseChatsList* createChatsList(NetClient* nc) = 0;
  virtual BaseChatsList* createChannelsList(NetClient* nc) = 0;
  virtual BaseChatsList* createConfChatsList(NetClient* nc) = 0;
  virtual AUsersList* createUsersList(NetClient* nc);
  virtual APersonalInvite* createPersonalInvite(const PersonalInviteInfo& info, bool local);
  virtual void onIOChanged(bool busy);
  virtual void onNewPersonalInvite(APersonalInvite* invite);
  virtual void onPersonalInviteRemoved(APersonalInvite* invite, uint32_t status);
  virtual void onLookupPhoneNumber4MessageResponse(const PhoneNumberLookupResponse& response);
  virtual Resolver* io_createResolver(NetClient* nc);
  virtual AttachmentDownloader* createDownloader(AMessage* message, int index);
  virtual void onUploadProgress(AttachmentUploader* uploader, uint64_t bytes);
  virtual void onUploadError(AttachmentUploader* uploader, uint32_t code, int error,
                             const std::string& text);
  virtual void onUploadFinished(AttachmentUploader* uploader);
  virtual void onDownloadProgress(AttachmentDownloader* downloader, uint64_t bytes);
  virtual void onDownloadError(AttachmentDownloader* downloader, uint32_t code, int error,
                               const std::string& text);
  virtual void onDownloadFinished(AttachmentDownloader* downloader);
  virtual ~AClient();
  virtual void getURLS(const std::string& text, std::vector<std::string>& urls);
  // Queues fn for the UI thread; never runs it inline; keeps the order of
  // the calls of one thread.
  virtual void ioPostUICall(const boost::function<void()>& fn) = 0;
  // From the UI thread; an override keeps the numbering below by posting
  // through postUICall.
  virtual void uiPostUICall(const boost::function<void()>& fn);
  // The model's own calls to the UI thread, from either thread, go through
  // here: each is numbered, so that the network side can tell whether its
  // last posted batch of task steps is still the last call in the queue.
  void postUICall(const boost::function<void()>& fn);
  virtual void onConnectionChanged(ConnectionState state) = 0;
  virtual void onError(Error* error) = 0;

  void init(const std::string& keyText, bool asIs);
  void destroy();

  void connect(const ConnectionInfo& info, bool autoReconnect);
  void doConnect();
  void forceReconnect();
  void disconnect();
  void onConnected();
  void onDisconnected();

  void setConfStatus(int status);
  // My own status: to the server (posted), and at once to my entry of the
  // users list.
  void setOnlineStatus(int code, const std::string& text);
  void updateMyDeviceInfo(const DeviceInfo& info);
  void setMyGuestInfo(uint64_t value1, uint64_t value2, uint32_t guestNumber,
                      const std::string& text);
  void resetMyGuestInfo();
  void sendMyGuestInfo();

  void onServerTime(uint64_t serverTime, uint32_t takenAt);
  uint32_t serverUnixTime() const;
  void tryUpdateSyncTime(uint64_t t);

  void onPersonalInvite(const PersonalInviteInfo& info);
  // The list keeps one reference.
  void addPersonalInvite(APersonalInvite* invite);
  bool delPersonalInvite(APersonalInvite* invite);
  APersonalInvite* findPersonalInvite(const std::string& id) const;
  void onPersonalInviteTimer(APersonalInvite* invite);

  void lookupPhoneNumber4Message(const std::string& number);
  void onPhoneNumberLookupResponse(const PhoneNumberLookupResponse& response);

  void dbg_showInfo(std::string& out);

  // Attachments. The maps hold one reference per transfer.
  void onNewUploader(AttachmentUploader* uploader);
  void onUploaderSentTime(uint64_t newTs, uint64_t oldTs);
  void onUploaderFinished(AttachmentUploader* uploader);
  AttachmentUploader* findUploader(uint64_t ts) const;
  // Borrowed: the map keeps it until the downloader's destroy().
  AttachmentDownloader* getDownloader(AMessage* message, int index);

  // The durable outbox of my unsent messages, one file per account (none
  // until the application names it). Once the client is first ready, each
  // row is looked up in its chat's history from its queue time and sent
  // again through its chat only when the server does not hold it.
  bool openOutbox(const std::string& path);
  void restoreOutbox();

  // The list that holds chats of this type: channels (3), conference chats
  // (4), the chats list otherwise; null when the client has none.
  BaseChatsList* listForType(uint32_t chatType) const;

  // Fields, as the application and the model read them.
  std::string deviceKey;
  uint64_t myUID = 0;
  bool ready = false;
  uint64_t syncTime = 0;
  uint64_t serverTime = 0;
  uint32_t serverTimeTakenAt = 0;
  NetClient* netClient = nullptr; // counted
  AUsersList* usersList = nullptr;
  BaseChatsList* chatsList = nullptr;
  BaseChatsList* channelsList = nullptr;
  BaseChatsList* confChatsList = nullptr;
  RequestTrackersMap requestTrackers;
  // Calls posted through postUICall (and batches of task steps) so far.
  std::atomic<uint64_t> uiCallSerial{0};
  int32_t busyCount = 0;
  ReconnectTimer* reconnectTimer = nullptr; // counted
  bool autoReconnect = false;
  bool sessionActive = false;
  uint32_t reconnectAttempts = 0;
  // Percent of the policy's delay the reconnect timer waits (tests shorten it).
  uint32_t reconnectScalePercent = 100;
  ConnectionInfo connectionInfo;
  // Cloud-storage access for attachments; the application fills it in
  // before files are sent or saved.
  QZV4D::StorageInfo storageInfo;
  std::map<uint64_t, AttachmentUploader*> uploaders;
  std::map<AttachmentKey, AttachmentDownloader*> downloaders;
  // Open message searches, one reference each.
  ASearchRequest* searchHead = nullptr;
  ASearchRequest* searchTail = nullptr;
  std::unique_ptr<Outbox> outbox;
  bool outboxRestored = false;
  // The wait before a download continues after a network error (tests
  // shorten it).
  uint32_t downloadRetryMs = 5000;
  uint64_t guestSessionValue1 = 0, guestSessionValue2 = 0;
  uint32_t myGuestNumber = 0;
  std::string guestSessionText;
  std::set<std::string> pendingPhoneLookups;
  std::map<std::string, APersonalInvite*> personalInvites;
  APersonalInvite* inviteHead = nullptr; // the invite list, one reference each
  APersonalInvite* inviteTail = nullptr;
  // Percent of an invitation's lifetime its timer waits (tests shorten it).
  uint32_t inviteTimeScalePercent = 100;
  // Monotonic milliseconds for the model's time rules (typing windows);
  // empty: the process clock. Tests inject their own.
  boost::function<uint64_t()> monotonicClockMs;
  uint32_t monotonicSeconds() const;

  // The reconnect delay after `attempts` losses in a row (milliseconds).
  static uint32_t reconnectDelay(uint32_t attempts);

private:
  void onSyncProgress(const ProgressStatus& status);
  void setReadyTrue();
  void postSyncDone();
};

} // namespace UI
} // namespace UCC
