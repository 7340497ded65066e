// A video dump uploaded from the video handler through the application's own
// wiring: the process's file-storage client (its worker thread running) with
// the wiring's file-storage adaptor as its observer, so the client's reports
// come back to the handler on the main loop and reach the scripts as events.
// The storage is the scripted storage service; the dump's storage settings
// are the handler's own, and the shared client (team-chat files) keeps its.

#include "FileStorage/FileStorageClient.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "QZV4D/StorageSupport.h"
#include "UI/handlers/VideoUI.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include "Log/LogCapture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dumpuploadtest {
namespace {

using namespace std::chrono_literals;
using StorageTest::StoragePeer;

constexpr unsigned kEveryLevel = 0xFFFFFFFFu;

std::string textOf(const sciter::value& v) {
  return aux::w2utf(v.get_chars());
}

// Tokens and containers in the storage's own form (UUIDs).
const char* const kDumpToken = "5f0c2a9e-7d41-4b8e-9a63-0e2d4c1b7f35";
const char* const kDumpContainer = "a83d61f2-4c07-4e95-b1d8-6f29e0c4a517";
const char* const kChatToken = "c1e7b3d9-2a58-4f06-8e4b-93d0a6f1c2e8";
const char* const kChatContainer = "e4b29d07-8c61-4a3f-95e2-1d7c0b6a8f43";

class VideoDumpUpload : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The wiring first, as the program makes it: its adaptor observes the
    // client from here on. The client's worker runs from the suite's first
    // run to the process's end, as it runs for the whole program (a worker
    // starts only once); it stops before the wiring goes.
    static bool started = false;
    if (started) return;
    started = true;
    KVXApplicationEvents::instance();
    FileStorage::FileStorageClient* c = FileStorage::FileStorageClient::instance();
    c->start();
    c->wait4Run();
    std::atexit([] {
      if (FileStorage::FileStorageClient* c = FileStorage::FileStorageClient::existing())
        c->stop(true);
    });
  }
  void SetUp() override {
    ASSERT_TRUE(peer.ok(R"({"cmd":"reset"})"));
    VideoDumpStorage::settings() = VideoDumpStorage();
    // The team-chat files' settings, pointed at the same service with the
    // token it accepts: a dump upload that fell back to them would reach it.
    storage()->initialize(peer.url().c_str(), kDumpToken, kChatContainer);
    ui.reset(new CVideoUI(&host));
    ui->attached();
    drain();
    host.clear();
  }
  void TearDown() override {
    ui.reset();
    VideoDumpStorage::settings() = VideoDumpStorage();
    drain();
  }
  static FileStorage::FileStorageClient* storage() {
    return FileStorage::FileStorageClient::instance();
  }
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the main loop until the scripts learn how an upload ended: the
  // name of its success or error event ("" on time-out).
  std::string waitEnd(std::chrono::seconds t = 30s) {
    const auto until = std::chrono::steady_clock::now() + t;
    for (;;) {
      drain();
      for (const std::string& name : host.names())
        if (name == "video.dump.upload.success" || name == "video.dump.upload.error") return name;
      if (std::chrono::steady_clock::now() >= until) return std::string();
      std::this_thread::sleep_for(5ms);
    }
  }
  std::string eventsText() const {
    std::string out;
    for (const std::string& e : host.events)
      out += e + "\n";
    return out;
  }
  std::string upload(const std::string& path) {
    sciter::value argv[] = {json::to_val(path.c_str())};
    sciter::value result;
    EXPECT_TRUE(ui->on_script_call(nullptr, "uploadZipDump", 1, argv, result));
    EXPECT_TRUE(result.is_string()) << meetingdoubles::json(result);
    return result.is_string() ? textOf(result) : "?";
  }
  // The shared client's settings as the team-chat files set them.
  void expectSharedSettingsKept() {
    const QZV4D::StorageInfo info = storage()->storageInfo();
    EXPECT_EQ(peer.url(), info.url);
    EXPECT_EQ(kChatContainer, info.containerSid);
    EXPECT_EQ(2, info.authType);
    EXPECT_EQ(kDumpToken, info.authString);
  }
  static std::string linesWith(LogTest::ScopedCapture& log, const std::string& text) {
    std::string out;
    for (const LogTest::Entry& e : log->entries())
      if (e.formatted.find(text) != std::string::npos) out += e.formatted + "\n";
    return out;
  }
  // The percentages of the progress events of an upload, in order.
  std::vector<int> percents(const std::string& id) {
    std::vector<int> out;
    for (size_t i = 0; i < host.events.size(); ++i)
      if (host.events[i].rfind("video.dump.upload.progress ", 0) == 0 &&
          textOf(host.data[i].get_item("id")) == id)
        out.push_back(host.data[i].get_item("percents").get(-1));
    return out;
  }

  StoragePeer& peer = StoragePeer::shared();
  meetingdoubles::RecordingHost host;
  std::unique_ptr<CVideoUI> ui;
  testsupport::TempDir dir;
};

TEST_F(VideoDumpUpload, AZippedDumpIsStoredUnderItsOwnTokenAndContainerAndItsEndReachesTheScripts) {
  ASSERT_TRUE(
      peer.ok(std::string(R"({"cmd":"auth","type":"bearer","token":")") + kDumpToken + "\"}"));
  // What the dump controller zipped: bytes of every value, more than one
  // body buffer's worth, so the upload reports progress on the way.
  const std::string bytes = StorageTest::pattern(600 * 1024, 78);
  const std::string path = dir.file("20261220-040512-3.vdump.gzip");
  StorageTest::writeFile(path, bytes);
  VideoDumpStorage::settings() = {peer.url(), kDumpToken, kDumpContainer};
  // The team-chat files now under their own token, which the service does
  // not take: only the dump's own settings can store the dump.
  storage()->initialize(peer.url().c_str(), kChatToken, kChatContainer);

  LogTest::ScopedCapture log(kEveryLevel);
  const std::string id = upload(path);
  ASSERT_EQ(36u, id.size()) << id;
  EXPECT_EQ(std::vector<std::string>{id}, ui->pendingDumpUploads());
  ASSERT_EQ("video.dump.upload.success", waitEnd()) << eventsText() << peer.request(0);
  drain();

  // The service holds the dump's bytes, in the dump container, sent with
  // the dump token.
  ASSERT_EQ(1u, peer.count("requests"));
  ASSERT_EQ(1u, peer.count("uploads"));
  const std::string up = peer.upload(0);
  EXPECT_EQ("null", StoragePeer::field(up, "error")) << up;
  EXPECT_EQ(std::string("Bearer ") + kDumpToken, StoragePeer::field(up, "authorization")) << up;
  const std::string object = StoragePeer::field(up, "fileObject");
  EXPECT_NE(std::string::npos, object.find(kDumpContainer)) << object;
  EXPECT_EQ(std::string::npos, object.find(kChatContainer)) << object;
  EXPECT_NE(std::string::npos, object.find("20261220-040512-3.vdump.gzip")) << object;
  EXPECT_EQ("20261220-040512-3.vdump.gzip", StoragePeer::field(up, "filename1")) << up;
  EXPECT_EQ(std::to_string(bytes.size()), StoragePeer::field(up, "size1")) << up;
  EXPECT_EQ(StorageTest::sha256(bytes), StoragePeer::field(up, "sha1")) << up;
  const std::string sid = StoragePeer::field(up, "fileSid");
  EXPECT_EQ("true",
            StoragePeer::field(peer.command(R"({"cmd":"has","id":")" + sid + "\"}"), "stored"));

  // The scripts saw the progress rise to the whole body, then the success
  // with the file's name and its link on the service; the id is no longer
  // pending.
  const std::vector<int> p = percents(id);
  ASSERT_FALSE(p.empty()) << eventsText();
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << eventsText();
  EXPECT_EQ(100, p.back()) << eventsText();
  const std::string last = host.events.back();
  EXPECT_EQ(0u, last.rfind("video.dump.upload.success ", 0)) << eventsText();
  const sciter::value& done = host.data.back();
  EXPECT_EQ(id, textOf(done.get_item("id")));
  EXPECT_EQ("20261220-040512-3.vdump.gzip", textOf(done.get_item("name")));
  const std::string uri = textOf(done.get_item("uri"));
  EXPECT_EQ(0u, uri.rfind(peer.url() + "/p/", 0)) << uri;
  for (const std::string& e : host.events)
    EXPECT_EQ(0u, e.rfind("video.dump.upload.", 0)) << eventsText();
  EXPECT_TRUE(ui->pendingDumpUploads().empty());
  EXPECT_NE("", linesWith(log, "CVideoUI::onUploadFinished: Dump Id: " + id));

  // The shared client keeps the team-chat files' settings.
  const QZV4D::StorageInfo info = storage()->storageInfo();
  EXPECT_EQ(kChatContainer, info.containerSid);
  EXPECT_EQ(kChatToken, info.authString);
  EXPECT_EQ(peer.url(), info.url);
  // No line of any level carries the token (the capture took the
  // loader's progress lines too).
  EXPECT_NE("", linesWith(log, "Uploaded "));
  EXPECT_EQ("", linesWith(log, kDumpToken));
  EXPECT_EQ("", linesWith(log, kChatToken));
  EXPECT_TRUE(testsupport::waitFor([] { return storage()->ownLoaderCount() == 0; }));
}

TEST_F(VideoDumpUpload, TheServiceRefusingTheTokenReachesTheScriptsAsAnErrorAndTheIdStaysPending) {
  ASSERT_TRUE(
      peer.ok(std::string(R"({"cmd":"auth","type":"bearer","token":")") + kChatToken + "\"}"));
  const std::string path = dir.file("refused.vdump.gzip");
  StorageTest::writeFile(path, StorageTest::pattern(4096, 5));
  VideoDumpStorage::settings() = {peer.url(), kDumpToken, kDumpContainer};
  storage()->initialize(peer.url().c_str(), kChatToken, kChatContainer);

  LogTest::ScopedCapture log(kEveryLevel);
  const std::string id = upload(path);
  ASSERT_EQ(36u, id.size()) << id;
  ASSERT_EQ("video.dump.upload.error", waitEnd()) << eventsText() << peer.request(0);
  drain();
  EXPECT_EQ(1u, peer.count("requests"));
  EXPECT_EQ(std::string("Bearer ") + kDumpToken,
            StoragePeer::field(peer.request(0), "authorization"));
  EXPECT_EQ(0u, peer.count("uploads")); // refused before the body was read
  size_t errors = 0;
  for (size_t i = 0; i < host.events.size(); ++i) {
    EXPECT_NE(0u, host.events[i].rfind("video.dump.upload.success", 0)) << eventsText();
    if (host.events[i].rfind("video.dump.upload.error ", 0) != 0) continue;
    ++errors;
    EXPECT_EQ(id, textOf(host.data[i].get_item("id")));
    EXPECT_NE("", textOf(host.data[i].get_item("message"))) << eventsText();
  }
  EXPECT_EQ(1u, errors) << eventsText();
  // A failed upload stays pending.
  EXPECT_EQ(std::vector<std::string>{id}, ui->pendingDumpUploads());
  EXPECT_EQ(kChatToken, storage()->storageInfo().authString);
  EXPECT_EQ(kChatContainer, storage()->storageInfo().containerSid);
  EXPECT_EQ("", linesWith(log, kDumpToken));
  EXPECT_EQ("", linesWith(log, kChatToken));
  EXPECT_TRUE(testsupport::waitFor([] { return storage()->ownLoaderCount() == 0; }));
}

// Without every one of the three settings nothing is sent: the shared
// client's settings (which the service would take) are not used instead.
TEST_F(VideoDumpUpload, WithoutItsOwnStorageSettingsTheUploadIsRefusedAndNothingIsSent) {
  ASSERT_TRUE(
      peer.ok(std::string(R"({"cmd":"auth","type":"bearer","token":")") + kDumpToken + "\"}"));
  const std::string path = dir.file("kept.vdump.gzip");
  StorageTest::writeFile(path, StorageTest::pattern(4096, 9));
  const VideoDumpStorage rows[] = {{"", "", ""},
                                   {"", kDumpToken, kDumpContainer},
                                   {peer.url(), "", kDumpContainer},
                                   {peer.url(), kDumpToken, ""}};
  std::vector<std::string> pending;
  for (const VideoDumpStorage& row : rows) {
    SCOPED_TRACE("url=" + row.url + " container=" + row.container +
                 (row.token.empty() ? " no token" : " a token"));
    VideoDumpStorage::settings() = row;
    LogTest::ScopedCapture log(kEveryLevel);
    EXPECT_EQ("", upload(path));
    pending.push_back("");
    EXPECT_EQ(pending, ui->pendingDumpUploads());
    EXPECT_EQ(0u, storage()->ownLoaderCount());
    const std::vector<LogTest::Entry> lines = log->entries();
    bool refused = false;
    for (const LogTest::Entry& e : lines)
      if (e.level == Log::WRN &&
          e.text == "CVideoUI::UIUploadZipDump: no dump storage configured: upload refused")
        refused = true;
    EXPECT_TRUE(refused) << linesWith(log, "CVideoUI");
    EXPECT_EQ("", linesWith(log, kDumpToken));
  }
  drain();
  EXPECT_TRUE(host.events.empty()) << eventsText();
  // A round trip to the service after the calls: no request had come.
  EXPECT_EQ(0u, peer.count("requests"));
  expectSharedSettingsKept();
  EXPECT_TRUE(StorageTest::fileExists(path));
}

} // namespace
} // namespace dumpuploadtest
