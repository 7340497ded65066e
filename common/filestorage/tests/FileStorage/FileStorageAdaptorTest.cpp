// The file-storage adaptor: an observer of the client for its whole life,
// posting every report to the GLib loop (turned on the test's thread, as on
// the GTK main thread) with copies of its arguments, in order, also when the
// report is made on that thread; nothing while nobody is subscribed.

#include "FileStorage/FileStorageClient.h"
#include "UI/adaptors/FileStorageNotificationsAdaptor.h"

#include "QZV4D/StorageSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using FileStorage::FileStorageClient;
using StorageTest::StoragePeer;

// A handler on the main loop: what it heard, and on which thread.
class Handler : public FileStorage::FileStorageNotifications {
public:
  void onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) override {
    heard("uprogress " + id + " " + std::to_string(sent) + " " + std::to_string(total));
  }
  void onDownloadStateChanged(const std::string& id, QZV4D::SCDownloader::DownloadState previous,
                              QZV4D::SCDownloader::DownloadState current,
                              const std::string& sid) override {
    heard("dstate " + id + " " + std::to_string(previous) + " " + std::to_string(current) + " " +
          sid);
  }
  void onDownloadFinished(const std::string& id, uint64_t size, const std::string& sid) override {
    heard("dfinished " + id + " " + std::to_string(size) + " " + sid);
  }
  std::vector<std::string> lines;
  bool offMain = false;

private:
  void heard(const std::string& l) {
    if (std::this_thread::get_id() != mainThread) offMain = true;
    lines.push_back(l);
  }
  const std::thread::id mainThread = std::this_thread::get_id();
};

class FileStorageNotificationsAdaptorTest : public ::testing::Test {
protected:
  FileStorageNotificationsAdaptorTest() : peer(StoragePeer::shared()) {}
  void SetUp() override {
    pump();
    ASSERT_TRUE(peer.ok(R"({"cmd":"reset"})"));
    client = FileStorageClient::instance();
    client->initialize(peer.url().c_str(), "t", "c");
    client->start();
    adaptor.reset(new CFileStorageNotificationsAdaptor);
  }
  void TearDown() override {
    client->stop(true);
    adaptor.reset();
    FileStorageClient::release();
    pump();
  }
  static int pump() {
    int turns = 0;
    while (g_main_context_iteration(nullptr, FALSE))
      ++turns;
    return turns;
  }
  // Turns the loop until the handler heard `line`.
  bool heard(Handler& h, const std::string& line) {
    return testsupport::waitFor([&] {
      pump();
      return std::find(h.lines.begin(), h.lines.end(), line) != h.lines.end();
    });
  }

  StoragePeer& peer;
  FileStorageClient* client = nullptr;
  std::unique_ptr<CFileStorageNotificationsAdaptor> adaptor;
  testsupport::TempDir dir;
};

TEST_F(FileStorageNotificationsAdaptorTest, ADownloadsReportsReachTheHandlerInOrderOnTheMainLoop) {
  Handler h;
  adaptor->addSubscriber(&h);
  ASSERT_FALSE(peer.command(R"({"cmd":"put","id":"f","size":100000,"fill":"pattern"})").empty());
  ASSERT_EQ("d", client->downloadFile(Utils::EString(dir.file("f")), Utils::EString("f"),
                                      Utils::EString(), "d", true));
  ASSERT_TRUE(heard(h, "dfinished d 100000 f"));
  EXPECT_EQ((std::vector<std::string>{"dstate d 1 2 f", "dstate d 2 3 f", "dstate d 3 200 f",
                                      "dfinished d 100000 f"}),
            h.lines);
  EXPECT_FALSE(h.offMain);
  adaptor->removeSubscriber(&h);
}

TEST_F(FileStorageNotificationsAdaptorTest, ArgumentsAreCopiesAndMainThreadReportsArePostedToo) {
  Handler h;
  adaptor->addSubscriber(&h);
  {
    std::string id(40, 'x');
    adaptor->onUploadProgress(id, 5, 10);
    id.assign(40, 'y');
  }
  // Made on the main thread, yet not inside the report.
  EXPECT_TRUE(h.lines.empty());
  EXPECT_GE(pump(), 1);
  EXPECT_EQ(std::vector<std::string>{"uprogress " + std::string(40, 'x') + " 5 10"}, h.lines);
  adaptor->removeSubscriber(&h);
}

TEST_F(FileStorageNotificationsAdaptorTest,
       WithoutASubscriberNothingIsPostedAndLaterOnesSeeOnlyLater) {
  adaptor->onUploadProgress("early", 1, 2);
  EXPECT_EQ(0, pump());
  Handler h;
  adaptor->addSubscriber(&h);
  adaptor->onUploadProgress("late", 1, 2);
  pump();
  EXPECT_EQ(std::vector<std::string>{"uprogress late 1 2"}, h.lines);
  // One that leaves before its posted call runs is not called.
  adaptor->onUploadProgress("gone", 1, 2);
  adaptor->removeSubscriber(&h);
  pump();
  EXPECT_EQ(1u, h.lines.size());
}

TEST_F(FileStorageNotificationsAdaptorTest, ADestroyedAdaptorLeavesTheClient) {
  EXPECT_EQ(1u, client->observerCount());
  adaptor.reset();
  EXPECT_EQ(0u, client->observerCount());
  // Later transfers raise nothing into it (ASan would see a call into it).
  const std::string path = dir.file("u.txt");
  StorageTest::writeFile(path, "abc");
  ASSERT_FALSE(client->uploadFile(Utils::EString(path), "u").empty());
  ASSERT_TRUE(testsupport::waitFor([&] { return client->ownLoaderCount() == 0; }));
  EXPECT_EQ(0, pump());
}

} // namespace
