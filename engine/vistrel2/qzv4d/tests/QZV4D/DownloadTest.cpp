// SCDownloader against the scripted storage service (by id, by link, cut
// transfers and retries, range answers) and nginx (real range handling).

#include "Log/LogCapture.h"
#include "QZV4D/StorageSupport.h"
#include "support/Nginx.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>

#include <unistd.h>

namespace StorageTest {
namespace {

using QZV4D::SCDownloader;

class Download : public StorageFixture {
protected:
  // Stores generated content under `id`; returns its SHA-256.
  std::string put(const std::string& id, uint64_t size) {
    const std::string line =
        peer.command(R"({"cmd":"put","id":)" + StoragePeer::quote(id) + R"(,"size":)" +
                     std::to_string(size) + R"(,"fill":"pattern"})");
    return StoragePeer::field(line, "sha256");
  }
  std::string link(const std::string& id) {
    return StoragePeer::field(peer.command(R"({"cmd":"link","id":)" + StoragePeer::quote(id) + "}"),
                              "link");
  }
};

TEST_F(Download, ByIdWritesTheFile) {
  const std::string sha = put("file-1", 3000000);
  const std::string path = dir.file("out.bin");
  RefObj::Ptr<Downloader> d = make<Downloader>(info(2, "tok"));
  ASSERT_TRUE(peer.ok(R"({"cmd":"auth","type":"bearer","token":"tok"})"));
  d->download(path, "file-1");
  Report r = d->wait();
  ASSERT_EQ(r.state, SCDownloader::Done) << r.text;
  EXPECT_EQ(r.states, (std::vector<unsigned>{SCDownloader::Preparing, SCDownloader::Transferring,
                                             SCDownloader::Done}));
  EXPECT_EQ(fileSha256(path), sha);
  EXPECT_EQ(d->bytesOnDisk, 3000000u);
  EXPECT_EQ(d->expectedSize, 3000000u);
  EXPECT_EQ(r.progress, 3000000u);
  EXPECT_FALSE(r.progressDecreased);
  EXPECT_FALSE(r.wrongThread);
  EXPECT_EQ(d->file, -1);
  const std::string req = peer.request(0);
  EXPECT_EQ(StoragePeer::field(req, "target"), "/files/file-1/data");
  EXPECT_EQ(StoragePeer::field(req, "authorization"), "Bearer tok");
  EXPECT_EQ(StoragePeer::field(req, "range"), "null");
  finish(d);
}

TEST_F(Download, FileIdIsOnePathSegment) {
  put("a/b?c", 10);
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  d->download(dir.file("out.bin"), "a/b?c");
  ASSERT_EQ(d->wait().state, SCDownloader::Done);
  EXPECT_EQ(StoragePeer::field(peer.request(0), "target"), "/files/a%2Fb%3Fc/data");
  finish(d);
  RefObj::Ptr<Downloader> e = make<Downloader>(info());
  EXPECT_THROW(e->download(dir.file("x"), ".."), std::exception);
  EXPECT_EQ(e->state, SCDownloader::Idle);
}

struct CutCase {
  const char* label;
  const char* how;
};

class DownloadCut : public Download, public ::testing::WithParamInterface<CutCase> {};

// Cut after N bytes, then retry(): the second request asks for the rest
// and the file comes out whole.
TEST_P(DownloadCut, RetryContinuesWithARange) {
  const uint64_t size = 2000000, cutAt = 700000;
  const std::string sha = put("file-2", size);
  ASSERT_TRUE(peer.ok(R"({"cmd":"cut","bytes":)" + std::to_string(cutAt) + R"(,"how":")" +
                      GetParam().how + "\"}"));
  ASSERT_TRUE(peer.ok(R"({"cmd":"auth","type":"basic","user":"u","password":"p"})"));
  const std::string path = dir.file("out.bin");
  RefObj::Ptr<Downloader> d = make<Downloader>(info(1, "u:p"));
  d->download(path, "file-2");
  Report r = d->wait();
  ASSERT_EQ(r.state, SCDownloader::Failed);
  EXPECT_EQ(r.kind, QZV4D::ErrorNetwork);
  EXPECT_EQ(r.errors, 1);
  const uint64_t kept = d->bytesOnDisk;
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, cutAt);
  if (std::string(GetParam().how) == "close") EXPECT_EQ(kept, cutAt);
  EXPECT_EQ(fileSize(path), kept);
  EXPECT_EQ(d->expectedSize, size);
  d->retry();
  ASSERT_TRUE(testsupport::waitFor([&] { return d->state == SCDownloader::Done; }))
      << d->report().text;
  EXPECT_EQ(fileSha256(path), sha);
  EXPECT_EQ(d->bytesOnDisk, size);
  ASSERT_EQ(peer.count("requests"), 2u);
  const std::string second = peer.request(1);
  EXPECT_EQ(StoragePeer::field(second, "range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(StoragePeer::field(second, "authorization"), "Basic dTpw");
  Report after = d->report();
  EXPECT_EQ(after.states.back(), SCDownloader::Done);
  EXPECT_EQ(after.errors, 1);
  EXPECT_FALSE(after.progressDecreased);
  finish(d);
}

INSTANTIATE_TEST_SUITE_P(Cuts, DownloadCut,
                         ::testing::Values(CutCase{"Close", "close"}, CutCase{"Reset", "reset"}),
                         [](const ::testing::TestParamInfo<CutCase>& i) {
                           return std::string(i.param.label);
                         });

TEST_F(Download, EarlyNetworkErrorLeavesNoEmptyFile) {
  put("file-3", 5000);
  ASSERT_TRUE(peer.ok(R"({"cmd":"cut","bytes":0,"how":"close"})"));
  const std::string path = dir.file("out.bin");
  LogTest::ScopedCapture logs(Log::EVT);
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  d->download(path, "file-3");
  Report r = d->wait();
  EXPECT_EQ(r.state, SCDownloader::Failed);
  EXPECT_EQ(r.kind, QZV4D::ErrorNetwork);
  EXPECT_FALSE(fileExists(path));
  bool logged = false;
  for (const std::string& t : logs->texts())
    logged = logged || t == "SCDownloader remove empty file [" + path + "]";
  EXPECT_TRUE(logged);
  finish(d);
}

TEST_F(Download, RefusedConnectionLeavesNoEmptyFile) {
  QZV4D::StorageInfo i = info();
  i.url = "http://127.0.0.1:" + std::to_string(refusedPort());
  const std::string path = dir.file("out.bin");
  RefObj::Ptr<Downloader> d = make<Downloader>(i);
  d->download(path, "file-3");
  Report r = d->wait();
  EXPECT_EQ(r.state, SCDownloader::Failed);
  EXPECT_EQ(r.kind, QZV4D::ErrorNetwork);
  EXPECT_FALSE(fileExists(path));
  finish(d);
}

TEST_F(Download, MissingFolderFailsWithKind1) {
  put("file-4", 100);
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  d->download(dir.file("no/such/folder/out.bin"), "file-4");
  Report r = d->wait();
  EXPECT_EQ(r.state, SCDownloader::Failed);
  EXPECT_EQ(r.kind, QZV4D::ErrorLocalFileRead);
  EXPECT_EQ(r.code, ENOENT);
  EXPECT_EQ(r.text, strerror(ENOENT));
  EXPECT_EQ(r.stateAtError, SCDownloader::Preparing);
  EXPECT_EQ(peer.count("requests"), 0u);
  finish(d);
}

TEST_F(Download, ResumeOnACompleteFileMakesNoRequest) {
  const std::string path = dir.file("done.bin");
  writeFile(path, pattern(4096));
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  d->resume = true;
  d->expectedSize = 4096;
  d->download(path, "whatever");
  Report r = d->wait();
  EXPECT_EQ(r.state, SCDownloader::Done);
  EXPECT_EQ(r.states, (std::vector<unsigned>{SCDownloader::Preparing, SCDownloader::Done}));
  EXPECT_EQ(r.progress, 4096u);
  EXPECT_EQ(fileSha256(path), sha256(pattern(4096)));
  EXPECT_EQ(peer.count("requests"), 0u);
  finish(d);
}

TEST_F(Download, MissingFileOnTheServerIsKind3AndRemovesTheEmptyFile) {
  const std::string path = dir.file("out.bin");
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  d->download(path, "nothing-here");
  Report r = d->wait();
  EXPECT_EQ(r.state, SCDownloader::Failed);
  EXPECT_EQ(r.kind, QZV4D::ErrorServer);
  EXPECT_EQ(r.code, 404);
  EXPECT_FALSE(fileExists(path));
  finish(d);
}

// A resumed download whose answer starts elsewhere than the local file's
// end would corrupt it: it fails and keeps the file as it was.
TEST_F(Download, PartialAnswerAtAnotherOffsetFailsAndKeepsTheFile) {
  const std::string sha = put("file-5", 10000);
  ASSERT_TRUE(peer.ok(R"({"cmd":"ranges","mode":"shift"})"));
  const std::string path = dir.file("part.bin");
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  // The first 6000 bytes of the pattern the peer serves.
  d->download(path, "file-5");
  ASSERT_EQ(d->wait().state, SCDownloader::Done);
  const std::string whole = testsupport::readFile(path);
  ASSERT_EQ(whole.size(), 10000u);
  finish(d);
  writeFile(path, whole.substr(0, 6000));
  RefObj::Ptr<Downloader> e = make<Downloader>(info());
  e->resume = true;
  e->download(path, "file-5");
  Report r = e->wait();
  EXPECT_EQ(r.state, SCDownloader::Failed);
  EXPECT_EQ(r.kind, QZV4D::ErrorServer);
  EXPECT_NE(r.text.find("starts at byte 5900 instead of 6000"), std::string::npos) << r.text;
  EXPECT_EQ(testsupport::readFile(path), whole.substr(0, 6000));
  EXPECT_EQ(StoragePeer::field(peer.request(1), "range"), "bytes=6000-");
  finish(e);
}

// A server that ignores the range sends the whole file: it replaces the
// partial one instead of being appended to it.
TEST_F(Download, WholeAnswerToARangeReplacesThePartialFile) {
  const std::string sha = put("file-6", 10000);
  ASSERT_TRUE(peer.ok(R"({"cmd":"ranges","mode":"ignore"})"));
  const std::string path = dir.file("part.bin");
  writeFile(path, std::string(3000, 'z'));
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  d->resume = true;
  d->download(path, "file-6");
  Report r = d->wait();
  ASSERT_EQ(r.state, SCDownloader::Done) << r.text;
  EXPECT_EQ(StoragePeer::field(peer.request(0), "range"), "bytes=3000-");
  EXPECT_EQ(fileSha256(path), sha);
  EXPECT_EQ(d->bytesOnDisk, 10000u);
  EXPECT_EQ(d->expectedSize, 10000u);
  finish(d);
}

// A local file longer than the stored one is not a complete copy of it.
TEST_F(Download, LocalFileLongerThanTheStoredOneFails) {
  put("file-11", 1000);
  const std::string path = dir.file("long.bin");
  writeFile(path, std::string(1500, 'q'));
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  d->resume = true;
  d->download(path, "file-11");
  Report r = d->wait();
  EXPECT_EQ(r.state, SCDownloader::Failed);
  EXPECT_EQ(r.kind, QZV4D::ErrorServer);
  EXPECT_EQ(r.code, 416);
  EXPECT_EQ(testsupport::readFile(path), std::string(1500, 'q'));
  finish(d);
}

TEST_F(Download, ResumeWithARangeAppendsTheRest) {
  const std::string sha = put("file-7", 10000);
  const std::string path = dir.file("part.bin");
  {
    RefObj::Ptr<Downloader> d = make<Downloader>(info());
    d->download(path, "file-7");
    ASSERT_EQ(d->wait().state, SCDownloader::Done);
    finish(d);
  }
  const std::string whole = testsupport::readFile(path);
  writeFile(path, whole.substr(0, 2500));
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  d->resume = true;
  d->download(path, "file-7");
  Report r = d->wait();
  ASSERT_EQ(r.state, SCDownloader::Done) << r.text;
  EXPECT_EQ(StoragePeer::field(peer.request(1), "range"), "bytes=2500-");
  EXPECT_EQ(fileSha256(path), sha);
  EXPECT_EQ(d->expectedSize, 10000u);
  finish(d);
}

TEST_F(Download, ByLinkSendsNoCredentialsAndKeepsTheLinkOutOfTheLog) {
  const std::string sha = put("file-8", 50000);
  ASSERT_TRUE(peer.ok(R"({"cmd":"auth","type":"bearer","token":"secret-tok"})"));
  const std::string url = link("file-8");
  const std::string token = url.substr(url.rfind('/') + 1);
  LogTest::ScopedCapture logs(0xFFFFFFFFu);
  // The same downloader fetched by id first, with the storage's credentials.
  RefObj::Ptr<Downloader> d = make<Downloader>(info(2, "secret-tok"));
  d->download(dir.file("by-id.bin"), "file-8");
  ASSERT_EQ(d->wait().state, SCDownloader::Done);
  d->resetSCDownloader();
  d->downloadByPublishURL(dir.file("by-link.bin"), url);
  Report r = d->wait();
  ASSERT_EQ(r.state, SCDownloader::Done) << r.text;
  EXPECT_EQ(fileSha256(dir.file("by-link.bin")), sha);
  EXPECT_EQ(StoragePeer::field(peer.request(0), "authorization"), "Bearer secret-tok");
  EXPECT_EQ(StoragePeer::field(peer.request(1), "target"), "/p/" + token);
  EXPECT_EQ(StoragePeer::field(peer.request(1), "authorization"), "null");
  for (const std::string& line : logs->texts()) {
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-tok"), std::string::npos) << line;
  }
  finish(d);
}

TEST_F(Download, StartingTwiceThrows) {
  put("file-9", 10);
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  d->download(dir.file("a"), "file-9");
  try {
    d->downloadByPublishURL(dir.file("b"), "http://127.0.0.1:1/x");
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("SCDownloader[", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("] already started"), std::string::npos);
  }
  EXPECT_EQ(d->wait().state, SCDownloader::Done);
  finish(d);
}

TEST_F(Download, RetryAfterAFailedOpenStartsTheRequest) {
  put("file-10", 1000);
  const std::string folder = dir.file("later");
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  d->download(folder + "/out.bin", "file-10");
  ASSERT_EQ(d->wait().state, SCDownloader::Failed);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  d->retry();
  ASSERT_TRUE(testsupport::waitFor([&] { return d->state == SCDownloader::Done; }))
      << d->report().text;
  EXPECT_EQ(fileSize(folder + "/out.bin"), 1000u);
  finish(d);
}

// A downloader whose failure hook runs a step of the test. A write error is
// found inside the connection's read, so the hook runs there.
class HookedDownloader : public Downloader {
public:
  using Downloader::Downloader;
  ~HookedDownloader() override {
    if (destroyedOn) *destroyedOn = std::this_thread::get_id();
  }
  void onDownloadStateChanged(DownloadState previous) override {
    Downloader::onDownloadStateChanged(previous);
    if (state == Failed && onFailed) {
      std::function<void(HookedDownloader*)> f;
      f.swap(onFailed);
      f(this);
    }
  }
  std::function<void(HookedDownloader*)> onFailed;
  std::atomic<std::thread::id>* destroyedOn = nullptr;
};

struct WriteFailCase {
  const char* label;
  // Opens the descriptor the download writes to, for the file at path.
  int (*open)(const std::string& path);
  int code;
};

class DownloadWriteFail : public Download, public ::testing::WithParamInterface<WriteFailCase> {};

// The owner lets go of its last reference from the failure hook, inside the
// read: the download reports the error once, and goes on the loop once the
// read and the later close are over.
TEST_P(DownloadWriteFail, OwnerLettingGoInTheFailureHook) {
  put("file-12", 3000000);
  const std::string path = dir.file("out.bin");
  writeFile(path, "");
  const int fd = GetParam().open(path);
  ASSERT_GE(fd, 0) << strerror(errno);
  std::atomic<std::thread::id> destroyedOn{std::thread::id()};
  std::mutex m;
  Report atFailure;
  RefObj::Ptr<HookedDownloader> d = make<HookedDownloader>(info());
  d->destroyedOn = &destroyedOn;
  d->file = fd;
  d->onFailed = [&](HookedDownloader* self) {
    {
      std::lock_guard<std::mutex> lock(m);
      atFailure = self->report();
    }
    self->release();
  };
  // Started on the loop: a reference the starting call holds for its own
  // time could otherwise be the last one, on the test's thread.
  HookedDownloader* raw = d.detach();
  testsupport::onLoop(loop, [&] {
    raw->download(path, "file-12");
    return 0;
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return destroyedOn.load() != std::thread::id(); }));
  EXPECT_EQ(destroyedOn.load(), loopThread);
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(atFailure.errors, 1);
  EXPECT_EQ(atFailure.kind, QZV4D::ErrorLocalFileWrite);
  EXPECT_EQ(atFailure.code, GetParam().code);
  EXPECT_EQ(atFailure.stateAtError, SCDownloader::Transferring);
  EXPECT_EQ(atFailure.states,
            (std::vector<unsigned>{SCDownloader::Preparing, SCDownloader::Transferring,
                                   SCDownloader::Failed}));
  EXPECT_FALSE(atFailure.wrongThread);
}

// A retry asked from the failure hook is a new attempt: the failed one's
// close, which comes on a later turn, leaves it alone. The first attempt
// writes through a read-only descriptor of the file; the retry reopens the
// file itself.
TEST_F(Download, RetryFromTheFailureHookCompletes) {
  const std::string sha = put("file-13", 2000000);
  const std::string path = dir.file("out.bin");
  writeFile(path, "");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << strerror(errno);
  RefObj::Ptr<HookedDownloader> d = make<HookedDownloader>(info());
  d->file = fd;
  d->onFailed = [](HookedDownloader* self) { self->retry(); };
  d->download(path, "file-13");
  // Failed, then Done.
  ASSERT_TRUE(testsupport::waitFor([&] { return d->report().states.size() >= 5; }))
      << d->report().text;
  Report r = d->report();
  ASSERT_EQ(r.state, SCDownloader::Done) << r.text;
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.kind, QZV4D::ErrorLocalFileWrite);
  EXPECT_EQ(r.code, EBADF);
  EXPECT_EQ(r.states, (std::vector<unsigned>{SCDownloader::Preparing, SCDownloader::Transferring,
                                             SCDownloader::Failed, SCDownloader::Transferring,
                                             SCDownloader::Done}));
  EXPECT_EQ(fileSha256(path), sha);
  EXPECT_EQ(peer.count("requests"), 2u);
  finish(d);
}

int openDevFull(const std::string&) {
  return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
}
int openReadOnly(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, DownloadWriteFail,
    ::testing::Values(WriteFailCase{"DiskFull", &openDevFull, ENOSPC},
                      WriteFailCase{"ReadOnlyDescriptor", &openReadOnly, EBADF}),
    [](const ::testing::TestParamInfo<WriteFailCase>& i) { return std::string(i.param.label); });

// ---- nginx: real range handling ----

class NginxDownload : public Download {
protected:
  void startNginx(const std::string& directives) {
    nginx.reset(new testsupport::Nginx(ndir.path()));
    content = pattern(1500000, 5);
    nginx->writeDoc("files/doc-1/data", content);
    testsupport::Nginx::Options o;
    o.serverDirectives = directives;
    nginx->start(o);
  }
  QZV4D::StorageInfo nginxInfo() {
    QZV4D::StorageInfo i = info();
    i.url = "http://127.0.0.1:" + std::to_string(nginx->port());
    return i;
  }
  testsupport::TempDir ndir;
  std::unique_ptr<testsupport::Nginx> nginx;
  std::string content;
};

struct NginxCase {
  const char* label;
  const char* directives;
};

class NginxResume : public NginxDownload, public ::testing::WithParamInterface<NginxCase> {};

// With ranges nginx answers 206 and the rest is appended; with
// "max_ranges 0" it answers 200 and the file is written anew. Either way the
// file comes out whole.
TEST_P(NginxResume, PartialFileEndsWhole) {
  startNginx(GetParam().directives);
  const std::string path = dir.file("doc.bin");
  writeFile(path, content.substr(0, 600000));
  RefObj::Ptr<Downloader> d = make<Downloader>(nginxInfo());
  d->resume = true;
  d->download(path, "doc-1");
  Report r = d->wait();
  ASSERT_EQ(r.state, SCDownloader::Done) << r.text;
  EXPECT_EQ(fileSha256(path), sha256(content));
  EXPECT_EQ(d->expectedSize, content.size());
  EXPECT_EQ(d->bytesOnDisk, content.size());
  finish(d);
}

INSTANTIATE_TEST_SUITE_P(Nginx, NginxResume,
                         ::testing::Values(NginxCase{"Ranges", ""},
                                           NginxCase{"NoRanges", "    max_ranges 0;\n"}),
                         [](const ::testing::TestParamInfo<NginxCase>& i) {
                           return std::string(i.param.label);
                         });

// Resuming a file that is already whole, its size unknown: the server
// answers 416 with the size, and the download ends Done with the file as it
// was.
TEST_F(NginxDownload, ResumeOfACompleteFileOfUnknownSize) {
  startNginx("");
  const std::string path = dir.file("doc.bin");
  writeFile(path, content);
  RefObj::Ptr<Downloader> d = make<Downloader>(nginxInfo());
  d->resume = true;
  d->download(path, "doc-1");
  Report r = d->wait();
  ASSERT_EQ(r.state, SCDownloader::Done) << r.text;
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(d->expectedSize, content.size());
  EXPECT_EQ(d->bytesOnDisk, content.size());
  EXPECT_EQ(fileSha256(path), sha256(content));
  finish(d);
}

TEST_F(NginxDownload, WholeFileFromNginx) {
  startNginx("");
  const std::string path = dir.file("doc.bin");
  RefObj::Ptr<Downloader> d = make<Downloader>(nginxInfo());
  d->download(path, "doc-1");
  ASSERT_EQ(d->wait().state, SCDownloader::Done);
  EXPECT_EQ(fileSha256(path), sha256(content));
  finish(d);
}

// A download makes a new file: it neither replaces a file that is there
// nor writes through a symbolic link, and its failure removes nothing.
TEST_F(NginxDownload, AnExistingFileOrLinkIsNeverWritten) {
  startNginx("");
  const std::string stale = dir.file("doc.bin");
  writeFile(stale, "kept as it is");
  const std::string victim = dir.file("victim.txt");
  writeFile(victim, "not to be touched");
  const std::string link = dir.file("link.bin");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  for (const std::string& path : {stale, link}) {
    RefObj::Ptr<Downloader> d = make<Downloader>(nginxInfo());
    d->download(path, "doc-1");
    Report r = d->wait();
    EXPECT_EQ(r.state, SCDownloader::Failed) << path;
    EXPECT_EQ(r.kind, QZV4D::ErrorLocalFileRead) << path;
    finish(d);
  }
  EXPECT_EQ(testsupport::readFile(stale), "kept as it is");
  EXPECT_EQ(testsupport::readFile(victim), "not to be touched");
}

} // namespace
} // namespace StorageTest
