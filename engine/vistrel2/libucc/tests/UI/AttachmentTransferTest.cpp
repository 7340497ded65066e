// Attachments of chat messages through the scripted chat server and the
// scripted storage service: uploads (names, metas, statuses, progress,
// failures, aborts and the busy count) and downloads (safe names, exact
// paths written only when complete, several items, the retry with a range
// after a cut, aborts and failures leaving no partial file).

#include "FileChatSupport.h"

#include "Log/LogCapture.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatActions.h"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace filetest;
using UCC::UI::AMessage;
using UCC::UI::AttachmentDownloader;
using UCC::UI::AttachmentMessage;
using UCC::UI::AttachmentUploader;

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Every lstat
// failure, not just a missing name, reads as "does not exist".
bool fileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sorted because readdir gives no fixed order and the tests compare with literal lists. Names
// starting with a dot are kept, so a hidden temporary file would show up. A folder that can't be
// opened gives the same empty list as an empty one, hence the mkdir asserts in the tests that
// expect no entries.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class TransferFixture : public FileChatFixture {
protected:
  std::string makeFile(const std::string& name, const std::string& content) {
    const std::string path = dir.file(name);
    StorageTest::writeFile(path, content);
    return path;
  }
  uint64_t numberOf(const std::string& prefix) { return uiEvents->count(prefix); }
  // The numbers of the "up-progress" lines so far.
  std::vector<uint64_t> progress(const char* prefix) {
    // The prefix is cut off and the rest parsed as a number: "up-progress 4000" gives 4000.
    // std::stoull throws when no digits follow, so the prefix must reach right up to the number.
    std::vector<uint64_t> out;
    for (const std::string& l : uiEvents->with(prefix))
      out.push_back(std::stoull(l.substr(strlen(prefix))));
    return out;
  }
  int32_t busy() {
    return onUI([&] { return uiClient->busyCount; });
  }
  // The busy count returns to what it was (other requests take marks too).
  bool busyBackTo(int32_t before) {
    return testsupport::waitFor([&] { return busy() == before; });
  }
  // The last meta peer 22 received for the message with these names once
  // no item is pending any more ("" when none came).
  std::string finalMeta(const std::string& names) {
    // Each matching line overwrites the last, so the newest wins. "pending" is searched in the
    // whole meta text, so one pending item hides the message, and so would a file name containing
    // that word. The wait's result is dropped: a timeout shows as the empty string, which callers
    // have to check.
    std::string meta;
    testsupport::waitFor([&] {
      for (const std::string& l : items())
        if (itemField(l, "alt") == names &&
            itemField(l, "meta").find("pending") == std::string::npos)
          meta = itemField(l, "meta");
      return !meta.empty();
    });
    return meta;
  }
  static std::vector<uint32_t> statusesOf(const std::string& meta) {
    // The meta keeps the first file's fields at the top level and the others in "items"; read()
    // puts them all in one list, so the result has one status per file, in sending order. In these
    // tests 4 is expected for a file that got through and 6 for one that did not.
    AttachmentMessage a;
    a.read(meta, "", nullptr);
    std::vector<uint32_t> out;
    for (const auto& i : a.items)
      out.push_back(i.status);
    return out;
  }
};

// ---------------------------------------------------------------- uploads

class AttachmentUploaderSuite : public TransferFixture {};

TEST_F(AttachmentUploaderSuite, TwoFilesGoOutPendingAndCommitReadyWithTheirIds) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  const std::string a = makeFile("a.png", std::string(1000, 'a'));
  const std::string b = makeFile("b.pdf", std::string(3000, 'b'));
  // Taken before the send, so that serverEvents() below skips the transactions made while the chat
  // was started.
  const size_t mark = server->eventCount();
  // Requests of the chat take marks too: counted from a quiet client.
  ASSERT_TRUE(busyBackTo(0));
  const int32_t before = 0;
  const std::string device = onUI([&] { return uiClient->deviceKey; });
  std::string alt, pendingMeta, failedMeta;
  RefObj::Ptr<AMessage> m;
  // Everything is read in the same onUI call that starts the upload, before later work on the UI
  // thread can change the meta or the busy count. m takes its own reference because the message is
  // checked again after the uploader has finished.
  onUI([&] {
    AttachmentUploader* u = c->sendFiles({a, b}, 2, "");
    m = RefObj::Ptr<AMessage>(u->transaction->message);
    alt = m->altText;
    pendingMeta = m->meta;
    // Despite the field's name, the transaction's pendingMeta holds the failed version of the
    // meta, and it is ready as soon as sendFiles returns. The provisional version is the one on
    // the message itself.
    failedMeta = u->transaction->pendingMeta;
    EXPECT_EQ(4000u, u->totalBytes);
    EXPECT_EQ(before + 1, uiClient->busyCount);
    EXPECT_EQ(u, uiClient->findUploader(m->ts));
    return 0;
  });
  EXPECT_EQ("a.png, b.pdf", alt);
  // The comparison is on the exact text, so it also fixes the order of the keys: the first file
  // sits beside the type and device, the second in "items".
  const std::string head = R"({"type":"attachment","atype":"image","device":")" + device + "\",";
  EXPECT_EQ(head + R"("status":"pending","name":"a.png","size":1000,"items":[{"status":"pending",)"
                   R"("name":"b.pdf","size":3000}]})",
            pendingMeta);
  EXPECT_EQ(head + R"("status":"failed","name":"a.png","size":1000,"items":[{"status":"failed",)"
                   R"("name":"b.pdf","size":3000}]})",
            failedMeta);
  ASSERT_TRUE(waitUI("up-finished "));
  const std::string final = finalMeta("a.png, b.pdf");
  ASSERT_FALSE(final.empty());
  EXPECT_TRUE(busyBackTo(before));
  // Progress counts file bytes only and never goes back.
  const auto p = progress("up-progress ");
  ASSERT_FALSE(p.empty());
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  // The files hold 1000 + 3000 bytes; counting anything sent around them would push the last value
  // past 4000.
  EXPECT_LE(p.back(), 4000u);
  EXPECT_EQ(1u, numberOf("up-finished "));
  // Both files reached the storage whole, under their names.
  ASSERT_EQ(2u, storage().count("uploads"));
  EXPECT_EQ("a.png", StorageTest::StoragePeer::field(storage().upload(0), "filename1"));
  EXPECT_EQ("b.pdf", StorageTest::StoragePeer::field(storage().upload(1), "filename1"));
  EXPECT_EQ("1000", StorageTest::StoragePeer::field(storage().upload(0), "size1"));
  // Sent provisional and then committed, or, when the files were up before
  // the chat sent anything, sent once with the final meta.
  const auto tr = serverEvents("transaction", mark);
  if (!tr.empty()) EXPECT_EQ(pendingMeta, testsupport::DPServer::field(tr[0], "meta"));
  AttachmentMessage done;
  done.read(final, "", nullptr);
  ASSERT_EQ(2u, done.items.size());
  for (const auto& i : done.items) {
    EXPECT_EQ(4u, i.status);
    EXPECT_FALSE(i.sid.empty());
    // rfind with position 0 can match at the very start alone, so a result of 0 means "begins
    // with". The link has to lie under the storage's own /p/ path.
    EXPECT_EQ(0u, i.publishURI.rfind(storage().url() + "/p/", 0)) << i.publishURI;
  }
  // The uploader left the client's map; the message carries the final meta.
  EXPECT_TRUE(onUI([&] { return uiClient->uploaders.empty(); }));
  EXPECT_EQ(final, onUI([&] { return m->meta; }));
  EXPECT_FALSE(onUI([&] { return m->isPending(); }));
  // What was uploaded comes back whole by its public link.
  const std::string folder = dir.file("back");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  // Index -1 asks for a downloader for the whole message, which is what saveAllTo needs; the
  // single saves pass an item's index instead.
  AttachmentDownloader* d = onUI([&] { return uiClient->getDownloader(m.get(), -1); });
  onUI([&] {
    d->saveAllTo(folder);
    return 0;
  });
  ASSERT_TRUE(waitUI("down-finished"));
  EXPECT_EQ(std::string(1000, 'a'), testsupport::readFile(folder + "/a.png"));
  EXPECT_EQ(std::string(3000, 'b'), testsupport::readFile(folder + "/b.pdf"));
  // The last request went to /p/, so an item that has a publishURI is fetched by it. The
  // downloader tests below build metas without one, and their requests go to /files/<id>/data.
  EXPECT_NE(std::string::npos, storage().request(storage().count("requests") - 1).find("/p/"));
}

TEST_F(AttachmentUploaderSuite, FailuresCommitWhatWasSentAsReadyAndTheRestAsFailed) {
  struct Case {
    const char* label;
    const char* answer; // storage answer command, or null
    bool missingSecond;
    // With the second file missing the result is {4, 6, 6}: the third file exists and still ends
    // as 6, so the upload stops at the first failure and keeps what was already stored. In the
    // other two cases the first file fails, and nothing gets through.
    std::vector<uint32_t> statuses;
    // The number after "up-error ": 1 where a local file is missing, 3 where the storage answers
    // badly.
    uint32_t category;
  } cases[] = {
      {"second file missing", nullptr, true, {4, 6, 6}, 1},
      {"answer without an id", R"({"cmd":"answer","mode":"notjson"})", false, {6, 6, 6}, 3},
      {"server error", R"({"cmd":"answer","mode":"status","status":503})", false, {6, 6, 6}, 3},
  };
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  int k = 0;
  for (const Case& t : cases) {
    ++k;
    // The reset has to come before the new answer command, so that the scripted answer of one case
    // doesn't reach the next.
    ASSERT_TRUE(storage().ok(R"({"cmd":"reset"})"));
    if (t.answer) ASSERT_TRUE(storage().ok(t.answer));
    uiEvents->clear();
    // Requests of the chat take marks too: counted from a quiet client.
    ASSERT_TRUE(busyBackTo(0));
    const int32_t before = 0;
    // The case number goes into the file names, and so into the alt text by which finalMeta()
    // finds the message; with equal names it could pick up the message of an earlier case.
    const std::string n = std::to_string(k);
    const std::string one = makeFile("one" + n, "1111");
    const std::string two = t.missingSecond ? dir.file("gone" + n) : makeFile("two" + n, "22");
    const std::string three = makeFile("three" + n, "333");
    onUI([&] { return c->sendFiles({one, two, three}, 1, ""); });
    ASSERT_TRUE(waitUI("up-finished ")) << t.label;
    // One error, before the finish.
    std::vector<std::string> order;
    for (const auto& l : uiEvents->lines())
      if (l.rfind("up-error ", 0) == 0 || l.rfind("up-finished ", 0) == 0) order.push_back(l);
    // Exactly two lines are allowed, and the check below wants the error first. A second error,
    // one per unsent file for instance, would fail here.
    ASSERT_EQ(2u, order.size()) << t.label;
    EXPECT_EQ(0u, order[0].rfind("up-error " + std::to_string(t.category) + " ", 0))
        << t.label << ": " << order[0];
    const std::string names =
        "one" + n + ", " + (t.missingSecond ? "gone" : "two") + n + ", three" + n;
    const std::string final = finalMeta(names);
    ASSERT_FALSE(final.empty()) << t.label;
    EXPECT_EQ(t.statuses, statusesOf(final)) << t.label;
    EXPECT_TRUE(busyBackTo(before)) << t.label;
  }
}

TEST_F(AttachmentUploaderSuite, AnAbortCommitsAsFailedAndGivesTheBusyMarkBack) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  const std::string a = makeFile("aborted.bin", std::string(5000, 'x'));
  // Requests of the chat take marks too: counted from a quiet client.
  ASSERT_TRUE(busyBackTo(0));
  const int32_t before = 0;
  onUI([&] {
    AttachmentUploader* u = c->sendFiles({a}, 1, "");
    EXPECT_EQ(before + 1, uiClient->busyCount);
    // Aborting in the same onUI call as the send catches the upload before it can end by itself.
    // The two checks after it require abort() to give back the mark and leave the map before it
    // returns.
    u->abort();
    EXPECT_EQ(before, uiClient->busyCount);
    EXPECT_TRUE(uiClient->uploaders.empty());
    return 0;
  });
  // Read without waiting: the finish is reported from inside abort(). The message still goes out
  // to peer 22, with its file marked as failed.
  EXPECT_EQ(1u, numberOf("up-finished "));
  const std::string final = finalMeta("aborted.bin");
  EXPECT_EQ((std::vector<uint32_t>{6}), statusesOf(final));
  // Events still on their way are let in first, so the zero count of errors below covers late ones
  // too.
  drain();
  EXPECT_TRUE(busyBackTo(before));
  EXPECT_EQ(0u, numberOf("up-error "));
}

// -------------------------------------------------------------- downloads

class AttachmentDownloaderSuite : public TransferFixture {
protected:
  // A received message of peer 22 whose meta names the items.
  AMessage* received(const std::string& meta, uint64_t ts = 0x6000000001ull) {
    // The chat message and the AMessage are built through onUI, like other client state here. The
    // caller gets a bare pointer; the reference in held keeps the message alive until TearDown. A
    // test that makes several messages passes a different ts for each.
    return onUI([&] {
      RefObj::Ptr<UCC::ChatMessage> cm(new UCC::ChatMessage(), RefCounting::Adopt);
      cm->chatId = p16;
      cm->fromUid = 22;
      cm->ts = cm->editTs = ts;
      cm->text = "files";
      cm->data = meta;
      AMessage* m = new AMessage(UCC::UI::TextMessageInfo(nullptr, ts, cm));
      held.emplace_back(m, RefCounting::Adopt);
      return m;
    });
  }
  // Builds the meta with the client's own serializer rather than by hand. The sizes are what the
  // message claims, so a test has to give the same size to the storage.
  static std::string meta(const std::vector<std::tuple<std::string, std::string, uint64_t>>& it) {
    AttachmentMessage a;
    a.kind = 1;
    for (const auto& i : it) {
      AttachmentMessage::ItemInfo x;
      x.status = 4;
      x.name = std::get<0>(i);
      x.sid = std::get<1>(i);
      x.size = std::get<2>(i);
      a.items.push_back(x);
    }
    std::string out;
    a.serialize(out);
    return out;
  }
  AttachmentDownloader* downloader(AMessage* m, int index) {
    return onUI([&] { return uiClient->getDownloader(m, index); });
  }
  uint32_t stateOf(AttachmentDownloader* d) {
    // Values these tests meet: 1 while waiting for a retry, 2 when a second save is refused, 3
    // finished, 4 failed, 5 aborted.
    return onUI([&] { return d->state; });
  }
  void TearDown() override {
    // The messages are released through onUI, as they were made, so this must run before the base
    // fixture is taken down.
    onUI([&] {
      held.clear();
      return 0;
    });
    TransferFixture::TearDown();
  }
  std::vector<RefObj::Ptr<AMessage>> held;
};

TEST_F(AttachmentDownloaderSuite, SaveToKeepsTheLastNameComponentAndNeverReplacesAFile) {
  ASSERT_NE(nullptr, start());
  ASSERT_TRUE(storage().ok(R"({"cmd":"put","id":"f1","text":"hello"})"));
  const std::string folder = dir.file("in");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  StorageTest::writeFile(folder + "/x", "mine");
  // Only the last component of a name is used: "photos/2020/cat.png" gives cat.png, and
  // "../../etc/x" gives x inside the folder. As x is already there, it becomes "x (1)"; the second
  // cat becomes "cat (1).png", with the number before the extension. ".." and "a/" leave no usable
  // name and are refused, as is index 9, since there are five items.
  AMessage* m = received(meta({{"photos/2020/cat.png", "f1", 5},
                               {"../../etc/x", "f1", 5},
                               {"photos/2020/cat.png", "f1", 5},
                               {"..", "f1", 5},
                               {"a/", "f1", 5}}));
  struct Case {
    int index;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}, {9, false}};
  // Events are not cleared between the cases, so each wait asks for a running number of them;
  // otherwise an earlier finish or error would satisfy it.
  size_t finished = 0, errors = 0;
  for (const Case& k : cases) {
    AttachmentDownloader* d = downloader(m, k.index);
    onUI([&] {
      d->saveTo(folder, static_cast<uint32_t>(k.index));
      return 0;
    });
    if (k.ok)
      ASSERT_TRUE(waitUI("down-finished", ++finished)) << k.index;
    else
      ASSERT_TRUE(waitUI("down-error 1 ", ++errors)) << k.index;
    EXPECT_EQ(k.ok ? 3u : 4u, stateOf(d)) << k.index;
  }
  // A space sorts before a dot, which puts "cat (1).png" ahead of "cat.png".
  EXPECT_EQ((std::vector<std::string>{"cat (1).png", "cat.png", "x", "x (1)"}),
            folderEntries(folder));
  EXPECT_EQ("hello", testsupport::readFile(folder + "/cat.png"));
  EXPECT_EQ("hello", testsupport::readFile(folder + "/cat (1).png"));
  EXPECT_EQ("mine", testsupport::readFile(folder + "/x"));
  EXPECT_EQ("hello", testsupport::readFile(folder + "/x (1)"));
  EXPECT_TRUE(busyBackTo(0));
  EXPECT_EQ(numberOf("busy"), numberOf("idle"));
}

TEST_F(AttachmentDownloaderSuite, SaveAsWritesExactlyThePathOnceCompleteAndSavesOnce) {
  ASSERT_NE(nullptr, start());
  const std::string sha = StorageTest::StoragePeer::field(
      storage().command(R"({"cmd":"put","id":"big","size":3000000,"fill":"pattern"})"), "sha256");
  const std::string path = dir.file("exact name.bin");
  StorageTest::writeFile(path, "old content");
  AMessage* m = received(meta({{"whatever.txt", "big", 3000000}}));
  AttachmentDownloader* d = downloader(m, 0);
  // Must exist before the saves: the refused second call is noticed through its log line alone.
  LogTest::ScopedCapture cap(Log::PNC);
  onUI([&] {
    d->saveAS(path, 0);
    // In the same onUI call, so the first save is still under way and this one has to be refused
    // without disturbing it.
    d->saveAS(dir.file("second"), 0);
    return 0;
  });
  bool refused = false;
  for (const auto& e : cap->entries())
    if (e.text == "Attachmet [" + dir.file("second") + "] downloader already in state 2")
      refused = true;
  EXPECT_TRUE(refused);
  // Until the end the path holds what it held.
  ASSERT_TRUE(waitUI("down-progress "));
  const std::string during = testsupport::readFile(path);
  // The download may be complete by the time the file is read, so both whole contents are
  // accepted. Half-written content would match neither.
  EXPECT_TRUE(during == "old content" || StorageTest::fileSha256(path) == sha);
  ASSERT_TRUE(waitUI("down-finished"));
  EXPECT_EQ(sha, StorageTest::fileSha256(path));
  EXPECT_FALSE(fileExists(dir.file("second")));
  // Lists the directory that holds the target, so a temporary file left beside it would fail the
  // test.
  EXPECT_EQ((std::vector<std::string>{"exact name.bin"}), folderEntries(dir.path()));
  EXPECT_EQ(3000000u, onUI([&] { return d->totalBytes; }));
}

TEST_F(AttachmentDownloaderSuite, SaveAllToSavesEveryItemInOrderWithOneRunningTotal) {
  ASSERT_NE(nullptr, start());
  ASSERT_TRUE(storage().ok(R"({"cmd":"put","id":"a","text":"aaaa"})"));
  ASSERT_TRUE(storage().ok(R"({"cmd":"put","id":"b","size":200000,"fill":"pattern"})"));
  ASSERT_TRUE(storage().ok(R"({"cmd":"put","id":"c","text":"cc"})"));
  const std::string folder = dir.file("all");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  AMessage* m = received(meta({{"1.txt", "a", 4}, {"2.bin", "b", 200000}, {"3.txt", "c", 2}}));
  AttachmentDownloader* d = downloader(m, -1);
  onUI([&] {
    d->saveAllTo(folder);
    return 0;
  });
  ASSERT_TRUE(waitUI("down-finished"));
  // Draining before the count gives a surplus "down-finished" time to show up: three items must
  // report one finish, not three.
  drain();
  EXPECT_EQ(1u, numberOf("down-finished"));
  EXPECT_EQ((std::vector<std::string>{"1.txt", "2.bin", "3.txt"}), folderEntries(folder));
  const auto p = progress("down-progress ");
  ASSERT_FALSE(p.empty());
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  // 4 + 200000 + 2 bytes: progress runs on across the items instead of starting again at each.
  EXPECT_EQ(200006u, p.back());
  EXPECT_EQ(200006u, onUI([&] { return d->totalBytes; }));
  const auto requests = storage().count("requests");
  ASSERT_EQ(3u, requests);
  EXPECT_NE(std::string::npos, storage().request(0).find("/files/a/data"));
  EXPECT_NE(std::string::npos, storage().request(2).find("/files/c/data"));
  onUI([&] {
    d->destroy();
    return 0;
  });
  // The finished downloader stayed in the client's map until destroy() took it out.
  EXPECT_TRUE(onUI([&] { return uiClient->downloaders.empty(); }));
}

TEST_F(AttachmentDownloaderSuite, ACutBodyIsResumedWithARangeAfterTheRetryDelay) {
  ASSERT_NE(nullptr, start());
  onUI([&] {
    uiClient->downloadRetryMs = 50;
    return 0;
  });
  const std::string sha = StorageTest::StoragePeer::field(
      storage().command(R"({"cmd":"put","id":"r","size":2000000,"fill":"pattern"})"), "sha256");
  // The connection closes after 700000 of the 2000000 bytes, which forces a second request for the
  // rest.
  ASSERT_TRUE(storage().ok(R"({"cmd":"cut","bytes":700000,"how":"close"})"));
  const std::string folder = dir.file("r");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  AMessage* m = received(meta({{"resumed.bin", "r", 2000000}}));
  AttachmentDownloader* d = downloader(m, 0);
  onUI([&] {
    d->saveTo(folder, 0);
    return 0;
  });
  // Category 4 is not final: the cut is reported as an error, and the same download then goes on
  // to finish.
  ASSERT_TRUE(waitUI("down-error 4 "));
  ASSERT_TRUE(waitUI("down-finished"));
  EXPECT_EQ(sha, StorageTest::fileSha256(folder + "/resumed.bin"));
  ASSERT_EQ(2u, storage().count("requests"));
  const std::string range = StorageTest::StoragePeer::field(storage().request(1), "range");
  EXPECT_EQ(0u, range.rfind("bytes=", 0)) << range;
  // "bytes=0-" would mean starting over. The exact offset isn't checked, only that some of the
  // first body was kept; the hash above shows that the two parts join correctly.
  EXPECT_NE("bytes=0-", range);
  EXPECT_TRUE(busyBackTo(0));
}

TEST_F(AttachmentDownloaderSuite, AnAbortWhileWaitingRemovesThePartialFileAndIgnoresLaterEvents) {
  ASSERT_NE(nullptr, start());
  onUI([&] {
    // Ten minutes, far longer than the test, so the downloader stays in its waiting state until
    // the abort.
    uiClient->downloadRetryMs = 600000;
    return 0;
  });
  ASSERT_TRUE(storage().ok(R"({"cmd":"put","id":"w","size":2000000,"fill":"pattern"})"));
  ASSERT_TRUE(storage().ok(R"({"cmd":"cut","bytes":500000,"how":"close"})"));
  const std::string folder = dir.file("w");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  AMessage* m = received(meta({{"partial.bin", "w", 2000000}}));
  AttachmentDownloader* d = downloader(m, 0);
  onUI([&] {
    d->saveTo(folder, 0);
    return 0;
  });
  ASSERT_TRUE(waitUI("down-error 4 "));
  EXPECT_EQ(1u, stateOf(d));
  // saveTo writes under the final name from the start, unlike saveAS, which leaves the old content
  // in place until the end. That is why an abort has a file to remove here.
  EXPECT_TRUE(fileExists(folder + "/partial.bin"));
  onUI([&] {
    d->abort();
    EXPECT_FALSE(d->retryTimer->isActive());
    return 0;
  });
  EXPECT_EQ(5u, stateOf(d));
  // Polled, because the removal may come after abort() has returned.
  EXPECT_TRUE(testsupport::waitFor([&] { return folderEntries(folder).empty(); }));
  drain();
  EXPECT_TRUE(busyBackTo(0));
  // The one error is the cut itself; the abort adds neither an error nor a finish.
  EXPECT_EQ(1u, numberOf("down-error "));
  EXPECT_EQ(0u, numberOf("down-finished"));
}

TEST_F(AttachmentDownloaderSuite, FailuresLeaveNoPartialFile) {
  struct Case {
    const char* label;
    // In the second case the body is cut at 300000 bytes and the retry is answered with a shifted
    // range. Appending that would corrupt the file, so the download must fail instead of going on.
    std::vector<const char*> commands;
    const char* sid;
    uint32_t category;
  } cases[] = {
      {"missing on the server", {}, "nope", 3},
      {"resumed at another offset",
       {R"({"cmd":"cut","bytes":300000,"how":"close"})", R"({"cmd":"ranges","mode":"shift"})"},
       "s",
       3},
  };
  ASSERT_NE(nullptr, start());
  onUI([&] {
    uiClient->downloadRetryMs = 20;
    return 0;
  });
  int n = 0;
  for (const Case& k : cases) {
    ASSERT_TRUE(storage().ok(R"({"cmd":"reset"})"));
    // Stored again after each reset and before the cut and range commands. The first case asks for
    // "nope", an id that is not put.
    ASSERT_TRUE(storage().ok(R"({"cmd":"put","id":"s","size":1000000,"fill":"pattern"})"));
    for (const char* c : k.commands)
      ASSERT_TRUE(storage().ok(c));
    const std::string folder = dir.file("f" + std::to_string(n));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    // n is raised here, after the folder name has used it: the first case has folder f0 and ts
    // 0x7000000001, the second f1 and 0x7000000002.
    AMessage* m = received(meta({{"lost.bin", k.sid, 1000000}}), 0x7000000000ull + ++n);
    AttachmentDownloader* d = downloader(m, 0);
    // Cleared before the save starts; clearing afterwards could drop the very error the test waits
    // for.
    uiEvents->clear();
    onUI([&] {
      d->saveTo(folder, 0);
      return 0;
    });
    // The second case reports category 4 for the cut before it reaches 3, so the wait names the
    // category rather than taking the first error.
    ASSERT_TRUE(waitUI("down-error " + std::to_string(k.category) + " ")) << k.label;
    EXPECT_EQ(4u, stateOf(d)) << k.label;
    EXPECT_TRUE(testsupport::waitFor([&] { return folderEntries(folder).empty(); })) << k.label;
    EXPECT_TRUE(busyBackTo(0)) << k.label;
  }
}

} // namespace
