#pragma once

// The network half of the UI chat client: lives on the chat io_context,
// owns the protocol client and the resolver, and is the only door between
// the two threads of the model. io_ operations run on the chat io_context,
// ui_ operations on the UI client's thread; what crosses is a function
// holding counted references, handed to the UI client's ioPostUICall or
// posted to the io_context.

#include "UCC/Client.h"
#include "UCC/DbgPlugin.h"
#include "UCC/UI/FavoritesMgr.h"
#include "Utils/Random.h"

#include <boost/thread/barrier.hpp>

#include <atomic>
#include <cstdint>
#include <string>

namespace UCC {
namespace UI {

class AClient;
class AttachmentDownloader;
class AttachmentUploader;
class ASearchRequest;
class Resolver;
class RequestTrackersMap;
class ResolvTask;

class NetClient : public UCCDbgClient {
public:
  NetClient(boost::asio::io_context& ctx, AClient* uiClient, uint32_t clientFlags);
  ~NetClient() override;

  // UI thread.
  void ui_connect(const ConnectionInfo& info);
  void ui_connectionChanged(ConnectionState state);
  void ui_onServerTime(uint64_t serverTime, uint32_t takenAt);
  void ui_onPhoneNumberLookupResponse(const PhoneNumberLookupResponse& response);
  void ui_ioChanged(bool busy);
  // Attachments: forwarded to the UI client (which owns the transfers).
  void ui_onNewUploader(AttachmentUploader* uploader);
  void ui_onUploaderSentTime(uint64_t newTs, uint64_t oldTs);
  void ui_onUploaderFinished(AttachmentUploader* uploader);
  void ui_onUploadError(AttachmentUploader* uploader, uint32_t category, int code,
                        const std::string& text);
  void ui_onUploadProgress(AttachmentUploader* uploader, uint64_t bytes);
  void ui_onDownloaderError(AttachmentDownloader* downloader, uint32_t category, int code,
                            const std::string& text);
  void ui_onDownloaderFinished(AttachmentDownloader* downloader);
  void ui_onDownloaderProgress(AttachmentDownloader* downloader, uint64_t bytes);
  void ui_closeDownloader(AttachmentDownloader* downloader);
  // Open searches: the UI client's list keeps one reference each.
  void ui_addSearchRequest(ASearchRequest* request);
  void ui_delSearchRequest(ASearchRequest* request);
  RequestTrackersMap* ui_rtm();
  bool ui_isReady() const;
  void ui_getUUID(std::string& out);
  void ui_tryUpdateSyncTime(uint64_t t);
  // Posts io_requestChatResolve.
  void ui_requestChatResolve(const UCP::ChatID& id);
  // Blocks until the io side has let go of the UI client; never on the chat
  // io_context's own thread.
  void ui_close();

  // Chat io_context.
  void io_incIO();
  void io_decIO();
  void io_onError(Error* error);
  void io_connectionChanged(ConnectionState state);
  void io_onServerTime(uint64_t serverTime, uint32_t takenAt);
  void io_onSyncDone();
  void io_requestChatResolve(const UCP::ChatID& id);
  // Hands a ready task's UI step to the UI thread, taking over the caller's
  // reference. Steps (and busy-count changes, io_incIO and io_decIO) that
  // follow each other with no other call posted between them ride on one
  // posted call, run there in the same order.
  void io_postUIStep(ResolvTask* task);
  // A chat the user removes: its info is marked removed and the server
  // asked to drop its history.
  void io_dropChat(const UCP::ChatID& id);
  void io_close();

  // Debug console.
  uint32_t dbg_serialNo() const override { return serial; }
  boost::asio::io_context& dbg_ioContext() override { return *ioContext; }
  void dbg_showInfo(std::string& text) override;
  void dbg_dumpFullInfo(std::string& text) override;
  void dbg_userInfo(std::string& text, uint64_t uid) override;
  bool dbg_postUICall(std::function<void()> fn) override;
  void dbg_showUIInfo(std::string& text) override;

  static std::atomic<uint32_t> s_serialCounter;

  const uint32_t serial;
  const uint32_t clientFlags;
  boost::barrier closeBarrier{2};
  boost::asio::io_context* const ioContext;
  Utils::Random random;
  bool loggedIn = false;
  // Written on the chat io_context; the UI side reads it too.
  std::atomic<bool> connected{false};
  uint64_t myUID = 0;
  bool syncInProgress = false;
  bool anonymous = false;
  RefObj::Ptr<Client> uccClient;
  AClient* uiClient = nullptr;
  RefObj::Ptr<Resolver> resolver;
  FavoritesMgr favorites{this};

private:
  void ui_closeInline();
  // The login's user id against the first one; false (reported, the
  // connection dropped) when it differs.
  bool io_verifyUID();
  bool uidChecked = false;
  struct UISteps;
  // A task step, or with no task a busy-count change (ui_ioChanged(busy)).
  void io_postStep(ResolvTask* task, bool busy);
  // The last batch of task steps posted (chat io_context).
  RefObj::Ptr<UISteps> uiSteps;
};

} // namespace UI
} // namespace UCC
