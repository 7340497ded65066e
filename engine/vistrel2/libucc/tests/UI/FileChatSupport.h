#pragma once

// The chat model with files and previews against real peers: the scripted
// chat server with user 11 on the UI client and user 22 as a protocol
// client whose received items are recorded whole ("item <cid> ts=<hex>
// text=<t> alt=<a> meta=<m> link=<l>"), the scripted storage service, and a
// UI client that records its transfer slots ("up-progress <n>",
// "up-error <category> <code> <text>", "up-finished <ts hex>",
// "down-progress <n>", "down-error <category> <code> <text>",
// "down-finished").

#include "UIClientSupport.h"

#include "QZV4D/StorageSupport.h"
#include "UCC/UI/AttachmentTransfer.h"

#include <memory>
#include <string>

namespace filetest {

using namespace uitest;

class ItemListener : public RecordingListener {
public:
  explicit ItemListener(std::shared_ptr<Events> ev) : RecordingListener(ev), m_ev(ev) {}
  void uccChatMessage(RefObj::Ptr<UCC::ChatMessage> m) override {
    m_ev->add("item " + UCC::UI::logCid(m->chatId) + " ts=" + hex64(m->ts) + " text=" + m->text +
              " alt=" + m->altText + " meta=" + m->data + " link=" + m->linkPreview);
    RecordingListener::uccChatMessage(m);
  }

private:
  std::shared_ptr<Events> m_ev;
};

class FileClient : public TestClient {
public:
  using TestClient::TestClient;
  void onUploadProgress(UCC::UI::AttachmentUploader*, uint64_t bytes) override {
    ev()->add("up-progress " + std::to_string(bytes));
  }
  void onUploadError(UCC::UI::AttachmentUploader*, uint32_t category, int code,
                     const std::string& text) override {
    ev()->add("up-error " + std::to_string(category) + " " + std::to_string(code) + " " + text);
  }
  void onUploadFinished(UCC::UI::AttachmentUploader* u) override {
    ev()->add("up-finished " + hex64(u->messageTs()));
  }
  void onDownloadProgress(UCC::UI::AttachmentDownloader*, uint64_t bytes) override {
    ev()->add("down-progress " + std::to_string(bytes));
  }
  void onDownloadError(UCC::UI::AttachmentDownloader*, uint32_t category, int code,
                       const std::string& text) override {
    ev()->add("down-error " + std::to_string(category) + " " + std::to_string(code) + " " + text);
  }
  void onDownloadFinished(UCC::UI::AttachmentDownloader*) override { ev()->add("down-finished"); }
  std::shared_ptr<Events> events;

private:
  Events* ev() { return events.get(); }
};

class FileChatFixture : public UIFixture {
protected:
  void TearDown() override {
    if (uiClient && server) disconnectUI();
    UIFixture::TearDown();
  }
  StorageTest::StoragePeer& storage() { return StorageTest::StoragePeer::shared(); }
  void addItemPeer(uint64_t uid) {
    ASSERT_TRUE(peers.add(uid, [](std::shared_ptr<Events> ev) { return new ItemListener(ev); }));
  }
  void makeFileUI() {
    onUI([&] {
      FileClient* c = new FileClient(loop.ioService(), ui, uiEvents);
      c->events = uiEvents;
      uiClient.reset(c);
      uiClient->uiThread = uiThread;
      uiClient->reconnectScalePercent = 1;
      uiClient->init("key", false);
      uiClient->storageInfo.url = storage().url();
      uiClient->storageInfo.containerSid = "chat-files";
      if (!outboxPath.empty()) EXPECT_TRUE(uiClient->openOutbox(outboxPath));
      return 0;
    });
  }
  // Server, peer 22, the UI client connected, the private chat shown.
  UCC::UI::AChat* start(const std::vector<std::string>& serverArgs = {}) {
    EXPECT_TRUE(storage().ok(R"({"cmd":"reset"})"));
    startServer(serverArgs);
    addItemPeer(22);
    makeFileUI();
    connectUI(true);
    say(22, "hello");
    EXPECT_TRUE(waitUI("slot P:B:16 new "));
    return onUI([&] { return uiClient->chatsList->findByChatID(p16); });
  }
  std::vector<std::string> serverEvents(const std::string& ev, size_t from = 0) const {
    return server->findEvents({"\"ev\":\"" + ev + "\""}, from);
  }
  bool waitServer(const std::string& ev, size_t n, size_t from = 0) const {
    return testsupport::waitFor([&] { return serverEvents(ev, from).size() >= n; });
  }
  // The items peer 22 received so far.
  std::vector<std::string> items() const { return peers.at(22).ev->with("item "); }
  // What peer 22 received last under the key ("text", "alt", "meta", "link").
  static std::string itemField(const std::string& line, const std::string& key) {
    static const char* const keys[] = {" text=", " alt=", " meta=", " link="};
    const std::string k = " " + key + "=";
    const size_t at = line.find(k);
    if (at == std::string::npos) return "";
    size_t end = std::string::npos;
    for (const char* other : keys) {
      const size_t o = line.find(other, at + k.size());
      if (o != std::string::npos && o < end) end = o;
    }
    return line.substr(at + k.size(), end == std::string::npos ? end : end - at - k.size());
  }

  const UCP::ChatID p16{11, 22};
  testsupport::TempDir dir;
  // The UI client's outbox file (none when empty).
  std::string outboxPath;
};

} // namespace filetest
