// The chat model's attachment downloads through the file-storage client, as
// the team client hands their events on (a UI loop of the test stands for
// the GTK thread): reports under the transfer id with the first file's sid,
// the queue, a network error the model retries that is not the end, a
// finished downloader destroyed, stops.

#include "FileStorage/FileStorageClient.h"

#include "ASIO/Processor.h"
#include "QZV4D/StorageSupport.h"
#include "UCC/Types.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/AttachmentMessage.h"
#include "UCC/UI/AttachmentTransfer.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "Utils/SOM.h"
#include "Utils/ThreadAffinity.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <glib.h>

#include <dirent.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using FileStorage::FileStorageClient;
using StorageTest::StoragePeer;
using testsupport::waitFor;

// Lets the client under test make plain chats; ForwardingClient hands it out as the chats list and
// returns null for the other two lists.
class AttachmentList : public UCC::UI::AChatsList {
public:
  using AChatsList::AChatsList;
  UCC::UI::AChat* createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc) override {
    return new UCC::UI::AChat(info, nc);
  }
};

// The chat model's UI client, handing its attachment events to the
// file-storage client as the team client does.
class ForwardingClient : public UCC::UI::AClient {
public:
  // The base class works on the chat loop, while UI calls go to the loop kept here by reference,
  // so that loop has to outlive the client.
  ForwardingClient(ASIO::Processor& chat, ASIO::Processor& ui)
      : AClient(chat.ioService(), 1), m_ui(ui) {}
  // destroy() is called here, not left to a base destructor, because virtual calls made during it
  // still reach the overrides of this class and m_ui still exists.
  ~ForwardingClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient* nc) override {
    return new AttachmentList(nc);
  }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  // post never runs the function inside this call, even when it is made on the UI loop: the
  // function waits for a later turn of that loop.
  void ioPostUICall(const boost::function<void()>& fn) override {
    boost::asio::post(m_ui.ioService(), fn);
  }
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
  // The listener takes unsigned long, so a count above 32 bits would be cut where that type is 32
  // bits wide; the largest file here is 4000000 bytes.
  void onDownloadProgress(UCC::UI::AttachmentDownloader* d, uint64_t bytes) override {
    listener()->onDownloadProgress(d, static_cast<unsigned long>(bytes));
  }
  void onDownloadError(UCC::UI::AttachmentDownloader* d, uint32_t code, int error,
                       const std::string& text) override {
    listener()->onDownloadError(d, code, error, text);
  }
  void onDownloadFinished(UCC::UI::AttachmentDownloader* d) override {
    listener()->onDownloadFinished(d);
  }

private:
  // The base pointer selects the overloads that take a loader instead of a transfer id. instance()
  // makes the singleton when there is none, so events must stop before TearDown releases it.
  static Team::AttachmentLoaderListener* listener() { return FileStorageClient::instance(); }
  ASIO::Processor& m_ui;
};

// Records the reports as text lines, which the tests compare whole. Reports come in on the storage
// worker or the UI loop while the test thread reads, so both lists are kept under the mutex.
class Lines : public FileStorage::IFileStorageClient {
public:
  void onUploadError(const std::string& id, uint32_t code, int32_t detail,
                     const std::string& message) override {
    add("uerror " + id + " " + std::to_string(code) + " " + std::to_string(detail) + " " + message);
  }
  void onUploadStateChanged(const std::string&, QZV4D::SCUploader::UploadState,
                            QZV4D::SCUploader::UploadState) override {}
  void onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) override {
    add("uprogress " + id + " " + std::to_string(sent) + " " + std::to_string(total));
  }
  void onUploadFinished(const std::string& id, const std::string& sid, const std::string& name,
                        const std::string& uri, uint64_t size) override {
    add("ufinished " + id + " " + sid + " " + name + " " + uri + " " + std::to_string(size));
  }
  void onDownloadError(const std::string& id, uint32_t code, int32_t, const std::string&,
                       const std::string& sid) override {
    // The detail and the message text are left out, so a line such as "derror missing 3 nope"
    // holds only the id, the code and the sid.
    add("derror " + id + " " + std::to_string(code) + " " + sid);
  }
  void onDownloadStateChanged(const std::string& id, QZV4D::SCDownloader::DownloadState,
                              QZV4D::SCDownloader::DownloadState, const std::string&) override {
    add("dstate " + id);
  }
  void onDownloadProgress(const std::string& id, uint64_t received, uint64_t total,
                          const std::string& sid) override {
    // Progress goes into a list of its own: how many reports a download makes depends on how its
    // data arrives, and that must not disturb the lines. It bypasses add(), so it takes the lock
    // itself.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress.emplace_back(id, received, total, sid);
  }
  void onDownloadFinished(const std::string& id, uint64_t size, const std::string& sid) override {
    add("dfinished " + id + " " + std::to_string(size) + " " + sid);
  }
  // Returns a copy, so that a caller can walk through it without the lock while further reports
  // are added.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  std::vector<std::tuple<std::string, uint64_t, uint64_t, std::string>> progress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
  }
  // Polls until a recorded line equals the text in full. Each try takes a fresh copy through
  // lines(), so the lock is free between tries and reports can get in.
  bool has(const std::string& line) {
    return waitFor([&] {
      for (const std::string& l : lines())
        if (l == line) return true;
      return false;
    });
  }
  // Gives the number of lines when the text is absent, which would pass for a late position; check
  // with has() first that the line is there.
  size_t indexOf(const std::string& line) {
    const std::vector<std::string> l = lines();
    return std::find(l.begin(), l.end(), line) - l.begin();
  }

private:
  void add(const std::string& l) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(l);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::vector<std::tuple<std::string, uint64_t, uint64_t, std::string>> m_progress;
};

// Three threads work beside the test's own: the chat loop, the UI loop and the storage client's
// worker. The chat model is touched only on the UI loop, through ui_(), and results come back in
// captured locals.
class FileStorageClientAttachments : public ::testing::Test {
protected:
  FileStorageClientAttachments() : peer(StoragePeer::shared()) {}
  static void SetUpTestSuite() { Utils::SOM::instance()->initAll(); }
  void SetUp() override {
    // The peer is shared, so its state is reset before each test; the request counts checked later
    // are then those of one test alone.
    ASSERT_TRUE(peer.ok(R"({"cmd":"reset"})"));
    // Both loops must be turning before the first ui_(), which waits for its function to run on
    // the UI loop.
    for (ASIO::Processor* p : {&chat, &ui}) {
      p->start();
      p->wait4Run();
    }
    storage = FileStorageClient::instance();
    // Observing begins before the worker starts, so no report can be missed.
    storage->add(&rec);
    storage->start();
    ui_([&] {
      // The GLib loop turns on the chat model's UI thread here.
      mainRole.emplace();
      client = new ForwardingClient(chat, ui);
      client->init("test", false);
      // The model downloads with its own storage settings. That is why only the test with a plain
      // download calls initialize() on the storage client.
      client->storageInfo.url = peer.url();
      // Keeps the wait before a retry short, so that a cut transfer resumes within the test;
      // FinalFailuresAndStops raises it to hold a downloader in its waiting state.
      client->downloadRetryMs = 30;
    });
  }
  void TearDown() override {
    // The order matters: the messages and the chat client go first, on the UI loop and while the
    // storage client still exists to take their last events. The loops stop last, since ui_()
    // needs the UI loop running.
    ui_([&] {
      for (UCC::UI::AMessage* m : messages)
        m->release();
      delete client;
      mainRole.reset();
    });
    storage->stop(true);
    storage->remove(&rec);
    FileStorageClient::release();
    ui.stop(true);
    chat.stop(true);
  }
  // Returns after fn has run on the UI loop, so fn may capture locals by reference. The 0 is there
  // only because onLoop hands back a value.
  template <class Fn> void ui_(Fn fn) {
    testsupport::onLoop(ui, [&] {
      fn();
      return 0;
    });
  }
  // A received message with these files (name, sid, size).
  UCC::UI::AMessage* message(const std::vector<std::tuple<std::string, std::string, uint64_t>>& f) {
    RefObj::Ptr<UCC::ChatMessage> cm(new UCC::ChatMessage(), RefCounting::Adopt);
    // Each message gets a time stamp of its own: 0x100000001 for the first, 0x100000002 for the
    // second, and so on, as the vector grows by one per call.
    cm->ts = cm->editTs = 0x100000001ull + messages.size();
    UCC::UI::AttachmentMessage a;
    a.kind = 1;
    for (const auto& x : f) {
      UCC::UI::AttachmentMessage::ItemInfo item;
      item.status = 4;
      item.name = std::get<0>(x);
      item.sid = std::get<1>(x);
      item.size = std::get<2>(x);
      a.items.push_back(item);
    }
    // The files travel in serialized form inside the chat message, and the AMessage is then built
    // from that message on the UI loop. Its reference is kept in messages until TearDown releases
    // it.
    a.serialize(cm->data);
    UCC::UI::AMessage* m = nullptr;
    ui_([&] { m = new UCC::UI::AMessage(UCC::UI::TextMessageInfo(nullptr, cm->ts, cm)); });
    messages.push_back(m);
    return m;
  }
  // The downloader belongs to the model's client, which destroys it once its transfer has ended or
  // been stopped; a test must not use the pointer after that.
  UCC::UI::AttachmentDownloader* downloader(UCC::UI::AMessage* m) {
    UCC::UI::AttachmentDownloader* d = nullptr;
    ui_([&] { d = client->getDownloader(m, 0); });
    return d;
  }
  // The names come in no particular order and include "." and ".."; the list is empty when the
  // directory cannot be opened.
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.path().c_str())) {
      while (dirent* e = readdir(d))
        out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }
  size_t modelDownloaders() {
    size_t n = 0;
    ui_([&] { n = client->downloaders.size(); });
    return n;
  }
  // The call is made on the UI loop, where the downloader lives. The result is the transfer id, or
  // an empty string when the download was refused.
  std::string download(UCC::UI::AttachmentDownloader* d, const std::string& path,
                       const std::string& id, bool queued = true) {
    std::string out;
    ui_([&] { out = storage->downloadFile(d, Utils::EString(path), id, queued); });
    return out;
  }

  StoragePeer& peer;
  ASIO::Processor chat{"VXChatLoop"}, ui{"VXUiLoop"};
  FileStorageClient* storage = nullptr;
  ForwardingClient* client = nullptr;
  std::optional<Utils::MainThreadRole> mainRole; // held on the UI loop
  std::vector<UCC::UI::AMessage*> messages;
  Lines rec;
  testsupport::TempDir dir;
};

// The second download is queued behind the first. Its message also lists a1, which the peer does
// have, so fetching that file too would show as a third request and as other.txt on disk.
TEST_F(FileStorageClientAttachments, QueuedDownloadsReportUnderTheirIdsAndAreDestroyedWhenDone) {
  ASSERT_FALSE(peer.command(R"({"cmd":"put","id":"a1","size":300000,"fill":"pattern"})").empty());
  ASSERT_FALSE(peer.command(R"({"cmd":"put","id":"a2","text":"two"})").empty());
  UCC::UI::AttachmentDownloader* d1 = downloader(message({{"one.bin", "a1", 300000}}));
  UCC::UI::AttachmentDownloader* d2 =
      downloader(message({{"two.txt", "a2", 3}, {"other.txt", "a1", 300000}}));
  ASSERT_EQ("first", download(d1, dir.file("one.bin"), "first"));
  ASSERT_EQ("second", download(d2, dir.file("two.txt"), "second"));
  ASSERT_TRUE(rec.has("dfinished first 300000 a1"));
  // Only the first file is saved: its size, and its sid.
  ASSERT_TRUE(rec.has("dfinished second 3 a2"));
  EXPECT_EQ("two", testsupport::readFile(dir.file("two.txt")));
  EXPECT_EQ(300000u, StorageTest::fileSize(dir.file("one.bin")));
  // The total is that of the saved file alone: 3 for the second transfer, not the 300003 bytes of
  // both its files.
  for (const auto& p : rec.progress()) {
    EXPECT_EQ(std::get<0>(p) == "first" ? "a1" : "a2", std::get<3>(p));
    EXPECT_EQ(std::get<0>(p) == "first" ? 300000u : 3u, std::get<2>(p));
  }
  EXPECT_FALSE(StorageTest::fileExists(dir.file("other.txt")));
  EXPECT_EQ(2u, peer.count("requests"));
  // Done with: the model's client let go of both.
  EXPECT_TRUE(waitFor([&] { return modelDownloaders() == 0; }));
  EXPECT_EQ(0u, storage->attachmentCount());
  // Observers hear of the end before the queue moves on, so the finish line can be seen while the
  // entry is still queued; hence the wait.
  EXPECT_TRUE(waitFor([&] { return storage->queueLength() == 0; }));
  // Only the client's own loaders report states.
  for (const std::string& l : rec.lines())
    EXPECT_NE(0u, l.rfind("dstate ", 0)) << l;
}

// The first answer breaks off after 600000 of 2000000 bytes and the model tries again after 30 ms.
// Three requests result: the broken one, its retry, and the one for the file queued behind it.
TEST_F(FileStorageClientAttachments, ANetworkErrorTheModelRetriesIsNotTheEnd) {
  const std::string sha = StoragePeer::field(
      peer.command(R"({"cmd":"put","id":"r","size":2000000,"fill":"pattern"})"), "sha256");
  ASSERT_FALSE(sha.empty());
  ASSERT_FALSE(peer.command(R"({"cmd":"put","id":"after","text":"next"})").empty());
  ASSERT_TRUE(peer.ok(R"({"cmd":"cut","bytes":600000,"how":"close"})"));
  UCC::UI::AttachmentDownloader* d = downloader(message({{"r.bin", "r", 2000000}}));
  UCC::UI::AttachmentDownloader* next = downloader(message({{"n.txt", "after", 4}}));
  ASSERT_EQ("retried", download(d, dir.file("r.bin"), "retried"));
  ASSERT_EQ("next", download(next, dir.file("n.txt"), "next"));
  ASSERT_TRUE(rec.has("dfinished retried 2000000 r"));
  ASSERT_TRUE(rec.has("dfinished next 4 after"));
  // The cut was retried with a range; nobody heard of it as a failure, and
  // the queue waited for the real end.
  EXPECT_EQ(3u, peer.count("requests"));
  for (const std::string& l : rec.lines())
    EXPECT_NE(0u, l.rfind("derror ", 0)) << l;
  EXPECT_LT(rec.indexOf("dfinished retried 2000000 r"), rec.indexOf("dfinished next 4 after"));
  // The hash covers the whole file, so it would differ if the resumed part left a gap or repeated
  // bytes at the joint.
  EXPECT_EQ(sha, StorageTest::fileSha256(dir.file("r.bin")));
  EXPECT_TRUE(waitFor([&] { return modelDownloaders() == 0; }));
}

TEST_F(FileStorageClientAttachments, AnAttachmentBehindAPlainDownloadStartsOnTheMainLoop) {
  ASSERT_FALSE(
      peer.command(R"({"cmd":"put","id":"plain","size":500000,"fill":"pattern"})").empty());
  ASSERT_FALSE(peer.command(R"({"cmd":"put","id":"att","text":"attached"})").empty());
  UCC::UI::AttachmentDownloader* d = downloader(message({{"a.txt", "att", 8}}));
  // The plain download uses a loader of the storage client itself, which copies these settings
  // when it is made, so they must be set before the download is asked for.
  storage->initialize(peer.url().c_str(), "t", "c");
  std::string first, second;
  // The plain download is entered first and becomes the head of the queue; the attachment is
  // accepted and gets its id at once, but has to wait.
  ui_([&] {
    first = storage->downloadFile(Utils::EString(dir.file("plain.bin")), Utils::EString("plain"),
                                  Utils::EString(), "plain", true);
    second = storage->downloadFile(d, Utils::EString(dir.file("a.txt")), "att", true);
  });
  ASSERT_EQ("plain", first);
  ASSERT_EQ("att", second);
  ASSERT_TRUE(rec.has("dfinished plain 500000 plain"));
  // The plain one ended on the worker: the attachment's start waits for the
  // main loop (the GLib loop, turned here on the chat model's UI thread),
  // never made on the worker.
  ASSERT_TRUE(waitFor([&] { return storage->ownLoaderCount() == 0; }));
  uint32_t state = 99;
  ui_([&] { state = d->state; });
  EXPECT_EQ(UCC::UI::AttachmentDownloader::DS_IDLE, state);
  EXPECT_EQ(1u, peer.count("requests"));
  // Each try drains the GLib loop without blocking and then leaves the UI loop again. The pause is
  // needed: the started downloader's events are posted to that same loop and could not run while a
  // ui_() call held it.
  ASSERT_TRUE(waitFor([&] {
    ui_([] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    });
    for (const std::string& l : rec.lines())
      if (l == "dfinished att 8 att") return true;
    return false;
  }));
  EXPECT_EQ("attached", testsupport::readFile(dir.file("a.txt")));
  EXPECT_TRUE(waitFor([&] { return modelDownloaders() == 0; }));
}

TEST_F(FileStorageClientAttachments, AnUploadersEventsAreReportedUnderItsIdUntilItsEnd) {
  // Uploaders as the chat model makes them for a message's files (not
  // started here: the test hands their events on as the team client does).
  UCC::UI::AttachmentUploader* failing = nullptr;
  UCC::UI::AttachmentUploader* done = nullptr;
  ui_([&] {
    for (UCC::UI::AttachmentUploader** u : {&failing, &done}) {
      *u = new UCC::UI::AttachmentUploader(client->netClient, nullptr);
      (*u)->totalBytes = 300;
    }
    // Two files, of which the finish report must carry the first: s-9 with its name and URI. The
    // second is there to show that its sid is not taken.
    UCC::UI::AttachmentMessage::ItemInfo first, second;
    first.sid = "s-9";
    first.name = "photo.png";
    first.publishURI = "http://storage.test/p/9";
    second.sid = "s-10";
    done->attachment.items = {first, second};
  });
  // Through the listener type the calls below resolve to the loader overloads, the way the team
  // client makes them.
  Team::AttachmentLoaderListener* l = storage;
  std::string failingId, doneId;
  ui_([&] {
    // An empty id asks for a generated one: a UUID of 32 hex digits and 4 hyphens, hence the
    // length of 36 checked below.
    failingId = storage->uploadFile(failing, std::string());
    doneId = storage->uploadFile(done, "up-2");
    l->onUploadProgress(failing, 120);
    l->onUploadError(failing, 4, 104, "Connection reset");
    l->onUploadProgress(failing, 130); // ended: not reported
    l->onUploadProgress(done, 300);
    l->onUploadFinished(done);
    l->onUploadFinished(done); // once
  });
  ASSERT_EQ(36u, failingId.size());
  EXPECT_EQ("up-2", doneId);
  // The six events give four lines: the progress after the error and the second finish come from
  // loaders already forgotten. The reports are made inside the calls, so no wait is needed.
  EXPECT_EQ((std::vector<std::string>{
                "uprogress " + failingId + " 120 300",
                "uerror " + failingId + " 4 104 Connection reset",
                "uprogress up-2 300 300",
                "ufinished up-2 s-9 photo.png http://storage.test/p/9 300",
            }),
            rec.lines());
  EXPECT_EQ(0u, storage->attachmentCount());
  // The storage client never owned the uploaders, and their end only removed them from its tables,
  // so the test releases them itself.
  ui_([&] {
    UCC::UI::releaseTransfer(failing, client->netClient);
    UCC::UI::releaseTransfer(done, client->netClient);
  });
}

TEST_F(FileStorageClientAttachments, FinalFailuresAndStops) {
  ASSERT_FALSE(peer.command(R"({"cmd":"put","id":"big","size":4000000,"fill":"pattern"})").empty());
  // A missing file: the end, reported, and the downloader destroyed.
  UCC::UI::AttachmentDownloader* missing = downloader(message({{"m.bin", "nope", 10}}));
  ASSERT_EQ("missing", download(missing, dir.file("m.bin"), "missing"));
  ASSERT_TRUE(rec.has("derror missing 3 nope"));
  EXPECT_TRUE(waitFor([&] { return modelDownloaders() == 0; }));
  EXPECT_FALSE(StorageTest::fileExists(dir.file("m.bin")));

  // Held after a network error (the model waits long before it tries
  // again): a downloader that is not idle is refused.
  ui_([&] { client->downloadRetryMs = 600000; });
  // The transfer breaks off after 500000 of 4000000 bytes, and the long retry delay then keeps it
  // waiting.
  ASSERT_TRUE(peer.ok(R"({"cmd":"cut","bytes":500000,"how":"close"})"));
  UCC::UI::AttachmentDownloader* busy = downloader(message({{"b.bin", "big", 4000000}}));
  ASSERT_EQ("busy", download(busy, dir.file("b.bin"), "busy", false));
  // Refused with an empty id because the downloader is already in use; the transfer entered as
  // "busy" goes on unchanged.
  EXPECT_EQ("", download(busy, dir.file("b2.bin"), "again", false));
  ASSERT_TRUE(waitFor([&] {
    uint32_t s = 0;
    ui_([&] { s = busy->state; });
    return s == UCC::UI::AttachmentDownloader::DS_WAITING;
  }));
  // Stopped while it waits: destroyed, nothing more reported, no file left.
  bool stopped = false;
  ui_([&] { stopped = storage->stopLoader("busy"); });
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(waitFor([&] { return modelDownloaders() == 0; }));
  // The prefix test also catches a partial file whose name continues after "b.bin". It is repeated
  // because the file may go only after stopLoader has returned.
  EXPECT_TRUE(waitFor([&] {
    for (const std::string& name : entries())
      if (name.rfind("b.bin", 0) == 0) return false;
    return true;
  }));
  // The leading space matches the id field of any recorded line, so neither the cut nor the stop
  // may have been reported as an error or a finish. Progress is not among these lines.
  for (const std::string& l : rec.lines())
    EXPECT_EQ(std::string::npos, l.find(" busy")) << l;
  EXPECT_EQ(0u, storage->attachmentCount());
}

} // namespace
