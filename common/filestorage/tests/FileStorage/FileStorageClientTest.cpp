// The file-storage client against the scripted storage service, nginx and
// tinyproxy: uploads (states, progress, the stored file's size, ids, their
// own storage), downloads by sid and by publish URI, removals by one
// escaped segment, the download queue (one at a time, a stopped or
// unstartable head giving way), stops, and what failures leave on disk.

#include "FileStorage/FileStorageClient.h"

#include "QZV4D/StorageSupport.h"
#include "support/GrowingFile.h"
#include "support/Nginx.h"
#include "support/SilentServer.h"
#include "support/TinyProxy.h"
#include "support/Transcript.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using FileStorage::FileStorageClient;
using StorageTest::StoragePeer;
using testsupport::waitFor;

// Records every report as one line, and whether each came on the client's
// worker thread.
class Recorder : public FileStorage::IFileStorageClient {
public:
  // Each line starts with a kind word, then the id, both followed by a space. Tests search by
  // prefix and should end it with that space: "ustate e1" would also match a line of id "e10",
  // while "ustate e1 " does not.
  void onUploadError(const std::string& id, uint32_t code, int32_t detail,
                     const std::string& message) override {
    // The message goes last because it may hold spaces itself, so the fields before it stay at
    // fixed places.
    add("uerror " + id + " " + std::to_string(code) + " " + std::to_string(detail) + " " + message);
  }
  void onUploadStateChanged(const std::string& id, QZV4D::SCUploader::UploadState previous,
                            QZV4D::SCUploader::UploadState current) override {
    // States are written as their numeric values, and the tests compare those numbers: a good
    // upload reads "1 2", "2 3", "3 200", and a failed one ends in 500.
    add("ustate " + id + " " + std::to_string(previous) + " " + std::to_string(current));
  }
  void onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) override {
    add("uprogress " + id + " " + std::to_string(sent) + " " + std::to_string(total));
  }
  void onUploadFinished(const std::string& id, const std::string& sid, const std::string& name,
                        const std::string& uri, uint64_t size) override {
    add("ufinished " + id + " " + sid + " " + name + " " + uri + " " + std::to_string(size));
  }
  void onDownloadError(const std::string& id, uint32_t code, int32_t detail,
                       const std::string& message, const std::string& sid) override {
    // The sid is written before the message, unlike the order of the parameters, so that the free
    // text stays at the end. A failure with code 3 and detail 404 for sid "x" starts "derror id 3
    // 404 x ".
    add("derror " + id + " " + std::to_string(code) + " " + std::to_string(detail) + " " + sid +
        " " + message);
  }
  void onDownloadStateChanged(const std::string& id, QZV4D::SCDownloader::DownloadState previous,
                              QZV4D::SCDownloader::DownloadState current,
                              const std::string& sid) override {
    add("dstate " + id + " " + std::to_string(previous) + " " + std::to_string(current) + " " +
        sid);
  }
  void onDownloadProgress(const std::string& id, uint64_t received, uint64_t total,
                          const std::string& sid) override {
    add("dprogress " + id + " " + std::to_string(received) + " " + std::to_string(total) + " " +
        sid);
  }
  void onDownloadFinished(const std::string& id, uint64_t size, const std::string& sid) override {
    add("dfinished " + id + " " + std::to_string(size) + " " + sid);
  }

  std::vector<std::string> lines() { return m_lines.lines(); }
  // The lines that begin with the prefix.
  std::vector<std::string> with(const std::string& prefix) { return m_lines.withPrefix(prefix); }
  // Lines of the id without progress ("ustate", "dfinished", ...).
  std::vector<std::string> endsAndStates(const std::string& id) {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      const size_t sp = l.find(' ');
      if (l.compare(sp + 1, id.size() + 1, id + " ") != 0 &&
          !(l.size() == sp + 1 + id.size() && l.compare(sp + 1, id.size(), id) == 0))
        continue;
      if (l.find("progress ") == std::string::npos) out.push_back(l);
    }
    return out;
  }
  size_t indexOf(const std::string& line) {
    const std::vector<std::string> l = lines();
    return std::find(l.begin(), l.end(), line) - l.begin();
  }
  bool wait(const std::string& prefix, size_t n = 1) {
    return m_lines.waitForPrefix(prefix, n, std::chrono::seconds(30));
  }
  // Waits for a line that satisfies `match`.
  bool waitLine(const std::function<bool(const std::string&)>& match) {
    return m_lines.waitForLine(match, 0, std::chrono::seconds(20)).has_value();
  }
  bool offThread() { return m_offThread; }
  void clear() { m_lines.clear(); }

private:
  void add(const std::string& line) {
    if (!FileStorageClient::instance()->isASIOThread()) m_offThread = true;
    m_lines.add(line);
  }
  testsupport::Transcript m_lines;
  std::atomic<bool> m_offThread{false};
};

// Gives each test a running client that talks to the scripted service and reports to a recorder.
// The service is shared between tests and the client is a singleton, so SetUp resets the one and
// TearDown releases the other; otherwise settings and counts would leak into the next test.
class FileStorageClientTest : public ::testing::Test {
protected:
  FileStorageClientTest() : peer(StoragePeer::shared()) {}
  void SetUp() override {
    // Tests address uploads and requests by index from 0 and compare total counts, which holds
    // only if the shared service forgets what earlier tests sent.
    ASSERT_TRUE(peer.ok(R"({"cmd":"reset"})"));
    ASSERT_TRUE(peer.ok(R"({"cmd":"auth","type":"bearer","token":"tok-1"})"));
    client = FileStorageClient::instance();
    client->initialize(peer.url().c_str(), "tok-1", "team-files");
    // The recorder is registered before the worker starts, so no report can come before someone is
    // listening.
    client->add(&rec);
    client->start();
    client->wait4Run();
  }
  void TearDown() override {
    // The worker is stopped before the recorder is taken off and the client released, so no
    // callback is running while those go away. Some tests have already called stop(true)
    // themselves, so a second stop must be harmless.
    client->stop(true);
    client->remove(&rec);
    FileStorageClient::release();
  }
  std::string makeFile(const std::string& name, const std::string& content) {
    const std::string path = dir.file(name);
    StorageTest::writeFile(path, content);
    return path;
  }
  // Every own loader is gone (their last references drop on the worker).
  bool loadersGone() {
    return waitFor([&] { return client->ownLoaderCount() == 0; });
  }
  // Stores an object filled with the service's pattern and returns the service's answer, from
  // which a test can read fields such as "sha256". The id is pasted into the JSON as it is, so it
  // must not contain quotes or backslashes; the removal test uses quote() for that reason.
  std::string put(const std::string& id, size_t size) {
    return peer.command(R"({"cmd":"put","id":")" + id + R"(","size":)" + std::to_string(size) +
                        R"(,"fill":"pattern"})");
  }

  StoragePeer& peer;
  FileStorageClient* client = nullptr;
  Recorder rec;
  testsupport::TempDir dir;
};

TEST_F(FileStorageClientTest, IdsAreFreshVersion4Uuids) {
  // The third group must begin with the version digit 4 and the fourth with 8, 9, a or b, the
  // variant bits of a random UUID. The groups are 8+4+4+4+12 characters and four hyphens, 36 in
  // all, which is the length other tests check for a generated id.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = FileStorageClient::generate_id();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A repeated id would collapse in the set and leave fewer than 50 entries.
  EXPECT_EQ(50u, seen.size());

  const std::string path = makeFile("a.txt", "hello");
  // An empty id asks the client to make one. The same path is uploaded twice to show that the id
  // belongs to the transfer and not to the file.
  const std::string id1 = client->uploadFile(Utils::EString(path), std::string());
  const std::string id2 = client->uploadFile(Utils::EString(path), std::string());
  EXPECT_TRUE(std::regex_match(id1, form)) << id1;
  EXPECT_NE(id1, id2);
  ASSERT_TRUE(rec.wait("ufinished ", 2));
  // Exactly one finish for each id: the wait above only shows that two finishes came, not that
  // they belong to different uploads.
  EXPECT_EQ(1u, rec.with("ufinished " + id1 + " ").size());
  EXPECT_EQ(1u, rec.with("ufinished " + id2 + " ").size());
  // A caller's id is kept as it is.
  EXPECT_EQ("mine", client->uploadFile(Utils::EString(path), "mine"));
  ASSERT_TRUE(rec.wait("ufinished mine "));
  EXPECT_TRUE(loadersGone());
}

TEST_F(FileStorageClientTest, AnUploadReportsItsStatesAndFinishesWithTheFileSize) {
  const std::string content = StorageTest::pattern(100000);
  const std::string path = makeFile("report.pdf", content);
  ASSERT_EQ("u1", client->uploadFile(Utils::EString(path), "u1"));
  ASSERT_TRUE(rec.wait("ufinished u1 "));
  const std::string up = peer.upload(0);
  EXPECT_EQ("Bearer tok-1", StoragePeer::field(up, "authorization"));
  // Despite its name, the field "sha1" is compared with a SHA-256 digest of the content here, so
  // it must not be checked against a SHA-1 value.
  EXPECT_EQ(StorageTest::sha256(content), StoragePeer::field(up, "sha1"));
  const std::string sid = StoragePeer::field(up, "fileSid");
  ASSERT_FALSE(sid.empty());
  const std::vector<std::string> ends = rec.endsAndStates("u1");
  // Three state changes and the finish, with progress filtered out. The finish is expected last,
  // after the change to 200.
  ASSERT_EQ(4u, ends.size());
  EXPECT_EQ("ustate u1 1 2", ends[0]);
  EXPECT_EQ("ustate u1 2 3", ends[1]);
  EXPECT_EQ("ustate u1 3 200", ends[2]);
  // The stored file's size, not the request body's.
  EXPECT_EQ(0u, ends[3].rfind("ufinished u1 " + sid + " report.pdf http://127.0.0.1:", 0))
      << ends[3];
  // The last seven characters are a space and six digits. Including the space makes sure the
  // number is 100000 and not the tail of a longer one.
  EXPECT_EQ(" 100000", ends[3].substr(ends[3].size() - 7));
  // Progress counts the request body up to its length.
  const std::vector<std::string> progress = rec.with("uprogress u1 ");
  ASSERT_FALSE(progress.empty());
  // "uprogress u1 " is 13 characters long, so what remains is "sent total", split at its one space
  // below. Another id length would need another offset.
  const std::string last = progress.back().substr(13);
  const std::string sent = last.substr(0, last.find(' '));
  const std::string total = last.substr(last.find(' ') + 1);
  EXPECT_EQ(sent, total);
  // Strictly greater, because the request body holds more than the file's 100000 bytes. A total
  // taken from the file alone would fail here, just as a finish size taken from the body fails
  // above.
  EXPECT_GT(std::stoull(total), 100000u);
  EXPECT_FALSE(rec.offThread());
  EXPECT_TRUE(loadersGone());

  // Under another name.
  ASSERT_EQ("u2", client->uploadFile(Utils::EString(path), Utils::EString("other-name.pdf"), "u2"));
  ASSERT_TRUE(rec.wait("ufinished u2 "));
  // Index 1 is the second upload since the reset in SetUp. The new name must reach the service as
  // well as the finish report, while the path on disk stays report.pdf.
  EXPECT_EQ("other-name.pdf", StoragePeer::field(peer.upload(1), "filename1"));
  EXPECT_EQ(1u, rec.with("ufinished u2 ").size());
  EXPECT_NE(std::string::npos, rec.with("ufinished u2 ")[0].find(" other-name.pdf "));
}

TEST_F(FileStorageClientTest, AnUploadWithItsOwnStorageLeavesTheClientsSettings) {
  // The service now expects a token the client was not initialized with, so the upload depends on
  // the storage passed along with it.
  ASSERT_TRUE(peer.ok(R"({"cmd":"auth","type":"bearer","token":"dump-tok"})"));
  const std::string path = makeFile("dump.gzip", "zzz");
  QZV4D::StorageInfo own;
  own.url = peer.url();
  own.containerSid = "dumps";
  // With this type the string below is expected to go out as a bearer token, as the authorization
  // check further down shows.
  own.authType = 2;
  own.authString = "dump-tok";
  const std::string id = client->uploadFile(path, std::string(), own);
  ASSERT_EQ(36u, id.size());
  ASSERT_TRUE(rec.wait("ufinished " + id + " "));
  const std::string up = peer.upload(0);
  EXPECT_EQ("Bearer dump-tok", StoragePeer::field(up, "authorization"));
  EXPECT_NE(std::string::npos, StoragePeer::field(up, "fileObject").find("dumps")) << up;
  // The settings are checked twice: here through the getter, and below by a second upload that has
  // to carry the client's own container.
  EXPECT_EQ("tok-1", client->storageInfo().authString);
  EXPECT_EQ("team-files", client->storageInfo().containerSid);
  // The client's own uploads still go with its settings.
  ASSERT_TRUE(peer.ok(R"({"cmd":"auth","type":"bearer","token":"tok-1"})"));
  // The service must be switched back to tok-1 first, since this upload goes out with the client's
  // token again.
  ASSERT_FALSE(client->uploadFile(Utils::EString(path), "own").empty());
  ASSERT_TRUE(rec.wait("ufinished own "));
  EXPECT_NE(std::string::npos, StoragePeer::field(peer.upload(1), "fileObject").find("team-files"));
}

TEST_F(FileStorageClientTest, UploadFailuresReportAndForget) {
  struct Case {
    const char* label;
    const char* answer; // storage answer mode
    bool missingFile;
    const char* expect; // prefix of the error line after the id
  } cases[] = {
      {"no file", nullptr, true, " 1 2 "},
      {"server error", R"({"cmd":"answer","mode":"status","status":503})", false, " 3 503 "},
      {"no sid in the answer", R"({"cmd":"answer","mode":"notjson"})", false, " 3 0 "},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.answer) ASSERT_TRUE(peer.ok(c.answer)) << c.label;
    const std::string path = c.missingFile ? dir.file("none") : makeFile("x", "data");
    const std::string id = "e" + std::to_string(n++);
    ASSERT_EQ(id, client->uploadFile(Utils::EString(path), id));
    ASSERT_TRUE(rec.wait("ustate " + id + " ", 1)) << c.label;
    ASSERT_TRUE(rec.waitLine([&](const std::string& l) {
      return l.rfind("ustate " + id + " 3 500", 0) == 0 ||
             l.rfind("ustate " + id + " 2 500", 0) == 0;
    })) << c.label;
    const std::vector<std::string> errors = rec.with("uerror " + id + " ");
    ASSERT_EQ(1u, errors.size()) << c.label;
    EXPECT_EQ(0u, errors[0].rfind("uerror " + id + c.expect, 0)) << errors[0];
    // The error comes before the change to 500.
    const std::vector<std::string> ends = rec.endsAndStates(id);
    EXPECT_EQ(0u, ends.back().find("ustate " + id)) << c.label;
    EXPECT_TRUE(rec.with("ufinished " + id + " ").empty()) << c.label;
    EXPECT_TRUE(loadersGone()) << c.label;
    ASSERT_TRUE(peer.ok(R"({"cmd":"answer","mode":"ok"})"));
  }
}

TEST_F(FileStorageClientTest, DownloadsBySidAndByPublishUri) {
  const std::string sha = StoragePeer::field(put("s-1", 3000000), "sha256");
  // A publish link to the same stored object, so both cases can be checked against one digest.
  const std::string link = StoragePeer::field(peer.command(R"({"cmd":"link","id":"s-1"})"), "link");
  struct Case {
    const char* id;
    const char* sid;
    bool byLink;
  } cases[] = {{"by-sid", "s-1", false}, {"by-link", "reported-sid", true}};
  size_t request = 0;
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string(c.id) + ".bin");
    // The last argument is false, so these downloads start on their own and do not go through the
    // queue.
    ASSERT_EQ(c.id,
              client->downloadFile(Utils::EString(path), Utils::EString(c.sid),
                                   Utils::EString(c.byLink ? link : std::string()), c.id, false));
    ASSERT_TRUE(rec.wait(std::string("dfinished ") + c.id + " ")) << c.id;
    EXPECT_EQ(sha, StorageTest::fileSha256(path)) << c.id;
    const std::string sid = c.sid;
    EXPECT_EQ((std::vector<std::string>{"dstate " + std::string(c.id) + " 1 2 " + sid,
                                        "dstate " + std::string(c.id) + " 2 3 " + sid,
                                        "dstate " + std::string(c.id) + " 3 200 " + sid,
                                        "dfinished " + std::string(c.id) + " 3000000 " + sid}),
              rec.endsAndStates(c.id));
    const std::vector<std::string> progress = rec.with(std::string("dprogress ") + c.id + " ");
    ASSERT_FALSE(progress.empty());
    // The last progress report must reach the full size, 3000000 of 3000000; a download that
    // finished without a closing progress report would fail here.
    EXPECT_EQ("dprogress " + std::string(c.id) + " 3000000 3000000 " + sid, progress.back());
    // Only transfers count as requests. The put and link commands above do not, so the first
    // download is request 0 and the second is request 1.
    const std::string r = peer.request(request++);
    if (c.byLink) {
      // The link carries no storage credentials.
      EXPECT_EQ("null", StoragePeer::field(r, "authorization")) << r;
      // A download by link goes to a path under /p/, one by sid to /files/ followed by the sid and
      // /data.
      EXPECT_EQ(0u, StoragePeer::field(r, "target").rfind("/p/", 0)) << r;
    } else {
      EXPECT_EQ("Bearer tok-1", StoragePeer::field(r, "authorization")) << r;
      EXPECT_EQ("/files/s-1/data", StoragePeer::field(r, "target"));
    }
  }
  EXPECT_FALSE(rec.offThread());
  EXPECT_TRUE(loadersGone());
}

TEST_F(FileStorageClientTest, FailedDownloadsLeaveNoFileOfTheirOwn) {
  ASSERT_TRUE(put("big", 4000000).size() > 0);
  const std::string existing = makeFile("mine.txt", "keep me");
  struct Case {
    const char* id;
    const char* sid;
    std::string path;
    const char* cut;   // storage command before the download
    const char* error; // the error line's start after the id
    bool fileStays;
  } cases[] = {
      {"missing", "nothing-here", dir.file("missing.bin"), nullptr, " 3 404 ", false},
      {"exists", "big", existing, nullptr, " 1 17 ", true},
      {"cut", "big", dir.file("cut.bin"), R"({"cmd":"cut","bytes":1000000,"how":"close"})", " 4 ",
       false},
  };
  for (const Case& c : cases) {
    if (c.cut) ASSERT_TRUE(peer.ok(c.cut));
    ASSERT_EQ(c.id, client->downloadFile(Utils::EString(c.path), Utils::EString(c.sid),
                                         Utils::EString(), c.id, false));
    ASSERT_TRUE(rec.wait(std::string("derror ") + c.id + " ")) << c.id;
    const std::string e = rec.with(std::string("derror ") + c.id + " ")[0];
    EXPECT_EQ(0u, e.rfind(std::string("derror ") + c.id + c.error, 0)) << e;
    const std::string state = std::string("dstate ") + c.id + " ";
    EXPECT_TRUE(rec.waitLine([&](const std::string& l) {
      return l.rfind(state, 0) == 0 && l.find(" 500 ") != std::string::npos;
    })) << c.id;
    EXPECT_NE(std::string::npos, rec.with(state).back().find(" 500 ")) << c.id;
    EXPECT_TRUE(loadersGone()) << c.id;
    if (c.fileStays)
      EXPECT_EQ("keep me", testsupport::readFile(c.path));
    else
      EXPECT_TRUE(waitFor([&] { return !StorageTest::fileExists(c.path); })) << c.id;
  }
}

TEST_F(FileStorageClientTest, RemovalDeletesOneEscapedSegmentAndReportsNothing) {
  struct Case {
    const char* sid;
    const char* target; // "" when refused before any request
  } cases[] = {
      {"plain-1", "/files/plain-1"},
      {"a b/c", "/files/a%20b%2Fc"},
      {"../x", "/files/..%2Fx"},
      {"", ""},
      {".", ""},
      {"..", ""},
  };
  size_t requests = 0;
  for (const Case& c : cases) {
    if (*c.target)
      ASSERT_TRUE(peer.ok(R"({"cmd":"put","id":)" + StoragePeer::quote(c.sid) + R"(,"text":"x"})"));
    const std::string id = client->removeFile(Utils::EString(c.sid), std::string());
    if (!*c.target) {
      EXPECT_EQ("", id) << c.sid;
      continue;
    }
    ASSERT_EQ(36u, id.size()) << c.sid;
    ASSERT_TRUE(peer.requestsCame(requests + 1)) << c.sid;
    EXPECT_EQ(requests + 1, peer.count("requests")) << c.sid;
    EXPECT_EQ("false", StoragePeer::field(
                           peer.command(R"({"cmd":"has","id":)" + StoragePeer::quote(c.sid) + "}"),
                           "stored"))
        << c.sid;
    const std::string r = peer.request(requests++);
    EXPECT_EQ("DELETE", StoragePeer::field(r, "method")) << r;
    EXPECT_EQ(c.target, StoragePeer::field(r, "target")) << r;
    EXPECT_EQ("Bearer tok-1", StoragePeer::field(r, "authorization")) << r;
  }
  // A removal of what is not there fails quietly too.
  ASSERT_FALSE(client->removeFile(Utils::EString("never-stored"), "r-x").empty());
  ASSERT_TRUE(peer.requestsCame(requests + 1));
  EXPECT_EQ(requests + 1, peer.count("requests")); // the refused sids sent nothing
  client->stop(true);
  EXPECT_TRUE(rec.lines().empty());
  EXPECT_EQ(0u, client->ownLoaderCount());
}

TEST_F(FileStorageClientTest, TheQueueRunsOneDownloadAtATime) {
  ASSERT_FALSE(put("q", 2000000).empty());
  // The head waits on a server that never answers, until the test stops it.
  testsupport::SilentServer silent;
  // A link to the silent server keeps the head running for as long as the test needs, so the order
  // of the others behind it can be watched without a race.
  ASSERT_EQ("head", client->downloadFile(Utils::EString(dir.file("head")), Utils::EString("h"),
                                         Utils::EString(silent.url() + "/p/x"), "head", true));
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "q" + std::to_string(i);
    ids.push_back(id);
    EXPECT_EQ(id, client->downloadFile(Utils::EString(dir.file(id)), Utils::EString("q"),
                                       Utils::EString(), id, true));
  }
  // Queued with an empty id: a fresh one.
  const std::string fresh = client->downloadFile(Utils::EString(dir.file("fresh")),
                                                 Utils::EString("q"), Utils::EString(), "", true);
  ASSERT_EQ(36u, fresh.size());
  ids.push_back(fresh);
  // The running head still counts: head, q0 to q3 and the fresh one make 6.
  EXPECT_EQ(6u, client->queueLength());
  // One not started yet leaves the queue at a stop and never starts.
  EXPECT_FALSE(client->stopLoader("q2"));
  // Index 2 is q2. What remains is q0, q1, q3 and the fresh id, in queue order, which the checks
  // below rely on.
  ids.erase(ids.begin() + 2);
  EXPECT_EQ(5u, client->queueLength());
  ASSERT_TRUE(rec.wait("dstate head 2 3 "));
  // The prefix has no space at its end on purpose: it covers q0 to q3 at once. The head is in
  // state 3 by now, so a queue that started several at a time would already show here.
  EXPECT_TRUE(rec.with("dstate q").empty());
  EXPECT_TRUE(client->stopLoader("head"));
  for (const std::string& id : ids)
    ASSERT_TRUE(rec.wait("dfinished " + id + " ")) << id;
  // Each starts only after the one before it has ended.
  for (size_t i = 1; i < ids.size(); ++i)
    EXPECT_LT(rec.indexOf("dfinished " + ids[i - 1] + " 2000000 q"),
              rec.indexOf("dstate " + ids[i] + " 1 2 q"))
        << ids[i];
  EXPECT_TRUE(rec.with("dstate q2 ").empty());
  EXPECT_FALSE(StorageTest::fileExists(dir.file("q2")));
  // One request each for q0, q1, q3 and the fresh id. The head went to the silent server, and q2
  // never sent anything.
  EXPECT_EQ(4u, peer.count("requests"));
  // The queue moves on once the end has been reported.
  EXPECT_TRUE(waitFor([&] { return client->queueLength() == 0; }));
  EXPECT_TRUE(loadersGone());
}

TEST_F(FileStorageClientTest, AStoppedOrUnstartableHeadGivesWayToTheNext) {
  ASSERT_FALSE(put("n", 100000).empty());
  testsupport::SilentServer silent;
  // The head hangs on a server that never answers.
  ASSERT_EQ("hang", client->downloadFile(Utils::EString(dir.file("hang")), Utils::EString("h"),
                                         Utils::EString(silent.url() + "/p/x"), "hang", true));
  ASSERT_EQ("next", client->downloadFile(Utils::EString(dir.file("next")), Utils::EString("n"),
                                         Utils::EString(), "next", true));
  // Waits until the head is really under way, so that the stop below hits a running transfer and
  // not a queued one.
  ASSERT_TRUE(rec.wait("dstate hang 2 3 "));
  EXPECT_TRUE(rec.with("dstate next ").empty());
  EXPECT_TRUE(client->stopLoader("hang"));
  ASSERT_TRUE(rec.wait("dfinished next "));
  // A closed loader reports nothing more, and its partial file goes with it.
  EXPECT_TRUE(rec.with("derror hang ").empty());
  EXPECT_TRUE(loadersGone());
  EXPECT_TRUE(waitFor([&] { return !StorageTest::fileExists(dir.file("hang")); }));

  // A head that cannot start (an unusable sid) is reported and the next one
  // starts.
  ASSERT_EQ("bad", client->downloadFile(Utils::EString(dir.file("bad")), Utils::EString(".."),
                                        Utils::EString(), "bad", true));
  // An unusable sid is accepted into the queue and the id returned; the failure comes later as a
  // report with code and detail 0. A removal with the same sid is refused by an empty id instead.
  ASSERT_TRUE(rec.wait("derror bad 0 0 .. "));
  ASSERT_EQ("after", client->downloadFile(Utils::EString(dir.file("after")), Utils::EString("n"),
                                          Utils::EString(), "after", true));
  ASSERT_TRUE(rec.wait("dfinished after "));
  // The queue moves on once the end has been reported.
  EXPECT_TRUE(waitFor([&] { return client->queueLength() == 0; }));
  // Unknown ids change nothing.
  EXPECT_FALSE(client->stopLoader("unknown"));
}

TEST_F(FileStorageClientTest, QueuedFromManyThreadsEachStartsOnce) {
  ASSERT_FALSE(put("m", 20000).empty());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop counter is captured by value because it changes while the threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string id = "m" + std::to_string(t) + "-" + std::to_string(i);
        client->downloadFile(Utils::EString(dir.file(id)), Utils::EString("m"), Utils::EString(),
                             id, true);
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  ASSERT_TRUE(rec.wait("dfinished ", 20));
  // A good download has three state changes, 1 to 2, 2 to 3 and 3 to 200, so 20 downloads give 60
  // lines.
  EXPECT_EQ(20u, rec.with("dstate ").size() / 3);
  EXPECT_EQ(20u, peer.count("requests"));
  // Never two at once: each start follows the previous finish.
  const std::vector<std::string> all = rec.lines();
  // Replays the recording as a counter: a start adds one, a finish takes one away. Start, finish,
  // start gives 1, 0, 1 and a peak of 1, while start, start gives 2 and fails.
  int running = 0, most = 0;
  for (const std::string& l : all) {
    if (l.find(" 1 2 m") != std::string::npos) ++running;
    if (l.rfind("dfinished ", 0) == 0) --running;
    most = std::max(most, running);
  }
  EXPECT_EQ(1, most);
  // The queue moves on once the end has been reported.
  EXPECT_TRUE(waitFor([&] { return client->queueLength() == 0; }));
}

TEST_F(FileStorageClientTest, StoppingAnUploadEndsItWithoutReports) {
  testsupport::SilentServer silent;
  QZV4D::StorageInfo own;
  // Only the address is set, which is enough here because the silent server never answers.
  own.url = silent.url();
  const std::string path = makeFile("slow.bin", StorageTest::pattern(1000));
  ASSERT_EQ("up", client->uploadFile(path, "up", own));
  // State 3 is awaited so that the stop meets a transfer in progress.
  ASSERT_TRUE(rec.wait("ustate up 2 3"));
  EXPECT_TRUE(client->stopLoader("up"));
  // The first stop has already taken the loader out, so a second one finds nothing to stop.
  EXPECT_FALSE(client->stopLoader("up"));
  EXPECT_TRUE(loadersGone());
  // Stopping the worker before the checks means that no late report can slip in after them.
  client->stop(true);
  EXPECT_TRUE(rec.with("uerror up").empty());
  EXPECT_TRUE(rec.with("ufinished up").empty());
}

// The worker's last turn closes what is still under way (an upload and a
// removal that a silent server never answers) inside its loop: the close
// path's loop checks abort the program when a close runs outside it.
TEST_F(FileStorageClientTest, StoppingTheWorkerClosesRunningTransfersOnItsLoop) {
  testsupport::SilentServer silent;
  // Points the running client at the silent server. The removal below takes its address from these
  // settings and has no storage parameter of its own in this call.
  client->initialize(silent.url().c_str(), "tok-1", "team-files");
  const std::string path = makeFile("slow.bin", StorageTest::pattern(1000));
  ASSERT_EQ("up", client->uploadFile(Utils::EString(path), "up"));
  ASSERT_EQ("rm", client->removeFile(Utils::EString("sid-1"), "rm"));
  // Only the upload can be waited for, since a removal reports nothing.
  ASSERT_TRUE(rec.wait("ustate up 2 3"));
  client->stop(true);
  EXPECT_TRUE(rec.with("ufinished up").empty());
  EXPECT_TRUE(rec.with("uerror up").empty());
  EXPECT_FALSE(rec.offThread());
}

TEST_F(FileStorageClientTest, ProxyAddresses) {
  // The rows build on each other. The first sets proxy and 3128; the next four lack a host or a
  // port and must leave both values as they were, so moving rows changes what they test.
  // "::1:8080" shows that the last colon separates the port, giving host "::1" and port 8080.
  struct Case {
    const char* address;
    const char* host;
    unsigned port;
  } cases[] = {
      {"proxy:3128", "proxy", 3128},   {"", "proxy", 3128},      {"proxy", "proxy", 3128},
      {"proxy:", "proxy", 3128},       {":8080", "proxy", 3128}, {"::1:8080", "::1", 8080},
      {"10.0.0.1:80", "10.0.0.1", 80},
  };
  for (const Case& c : cases) {
    client->setProxyAddr(c.address);
    EXPECT_EQ(c.host, client->proxyHost()) << c.address;
    EXPECT_EQ(c.port, client->proxyPort()) << c.address;
  }
}

TEST_F(FileStorageClientTest, TransfersThroughTinyproxy) {
  testsupport::TempDir proxyDir;
  testsupport::TinyProxy proxy(proxyDir.path());
  testsupport::TinyProxy::Options o;
  o.connectPorts = {peer.port()};
  proxy.start(o);
  client->setProxyAddr("127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_FALSE(put("p", 500000).empty());
  const std::string path = makeFile("via.bin", StorageTest::pattern(200000));
  ASSERT_EQ("pu", client->uploadFile(Utils::EString(path), "pu"));
  ASSERT_EQ("pd", client->downloadFile(Utils::EString(dir.file("pd")), Utils::EString("p"),
                                       Utils::EString(), "pd", true));
  ASSERT_EQ("pr", client->removeFile(Utils::EString("p-gone"), "pr"));
  ASSERT_TRUE(rec.wait("ufinished pu "));
  ASSERT_TRUE(rec.wait("dfinished pd 500000 p"));
  ASSERT_TRUE(peer.requestsCame(3));
  ASSERT_EQ(3u, peer.count("requests"));
  EXPECT_EQ(StorageTest::sha256(StorageTest::pattern(200000)),
            StoragePeer::field(peer.upload(0), "sha1"));
  // Each request went through the proxy.
  testsupport::GrowingFile proxyLog(proxyDir.file("tinyproxy.log"));
  const std::string to = "127.0.0.1:" + std::to_string(peer.port());
  EXPECT_TRUE(proxyLog.waitUntil(
      [&](const std::string& log) {
        size_t n = 0;
        for (size_t at = log.find(to); at != std::string::npos; at = log.find(to, at + 1))
          ++n;
        return n >= 3;
      },
      std::chrono::seconds(20)))
      << proxy.log();
}

TEST_F(FileStorageClientTest, ChatModelEventsOfLoadersNeverEnteredReachNoObserver) {
  // Never dereferenced: the collections do not hold them.
  auto* up = reinterpret_cast<UCC::UI::AttachmentUploader*>(0x1000);
  auto* down = reinterpret_cast<UCC::UI::AttachmentDownloader*>(0x2000);
  Team::AttachmentLoaderListener* l = client;
  // The six events are called directly with pointers the client never took in. It has to recognise
  // them by address alone and drop them; reading through them would crash.
  l->onUploadProgress(up, 10);
  l->onUploadError(up, 4, 1, "x");
  l->onUploadFinished(up);
  l->onDownloadProgress(down, 10);
  l->onDownloadError(down, 4, 1, "x");
  l->onDownloadFinished(down);
  EXPECT_TRUE(rec.lines().empty());
  // A missing downloader is refused.
  EXPECT_EQ("", client->downloadFile(static_cast<UCC::UI::AttachmentDownloader*>(nullptr),
                                     Utils::EString(dir.file("x")), "a", true));
  // A null uploader is refused with an empty id, even though the caller gave one. The refused
  // download above asked for the queue, so the queue must still be empty below.
  EXPECT_EQ("", client->uploadFile(static_cast<UCC::UI::AttachmentUploader*>(nullptr), "a"));
  // The queue moves on once the end has been reported.
  EXPECT_TRUE(waitFor([&] { return client->queueLength() == 0; }));
}

// nginx as the storage: bearer tokens checked, DELETE of one escaped
// segment, downloads by sid byte for byte.
class FileStorageClientNginx : public FileStorageClientTest {
protected:
  // The base SetUp must come first, since it creates and starts the client that the last line
  // points at nginx.
  void SetUp() override {
    FileStorageClientTest::SetUp();
    store = nginx.docRoot() + "/store";
    // Writing a file into the store makes the directory exist before its mode is changed. A DELETE
    // needs write permission on the directory, not just on the file.
    nginx.writeDoc("store/.keep", "");
    chmod(store.c_str(), 0777); // the workers may run as nobody
    testsupport::Nginx::Options o;
    // The first location serves /files/sid/data, the second deletes /files/sid. Each matches one
    // segment without a slash and maps it into the store. Nginx matches the decoded path, so
    // "stored%20one" finds the file "stored one".
    o.serverDirectives = "location ~ ^/files/([^/]+)/data$ {\n"
                         "  if ($http_authorization != \"Bearer nginx-tok\") { return 401; }\n"
                         "  alias " +
                         store +
                         "/$1;\n"
                         "}\n"
                         "location ~ ^/files/([^/]+)$ {\n"
                         "  if ($http_authorization != \"Bearer nginx-tok\") { return 401; }\n"
                         "  dav_methods DELETE;\n"
                         "  alias " +
                         store +
                         "/$1;\n"
                         "}\n";
    nginx.start(o);
    base = "http://127.0.0.1:" + std::to_string(nginx.port());
    // Initializing a second time replaces the address, token and container that the base fixture
    // had set.
    client->initialize(base.c_str(), "nginx-tok", "c");
  }
  // Must stay above nginx: members are built in this order and destroyed in reverse, so the
  // directory exists before the server needs its path and outlasts it.
  testsupport::TempDir nginxDir;
  testsupport::Nginx nginx{nginxDir.path()};
  std::string store;
  std::string base;
};

TEST_F(FileStorageClientNginx, BearerDeleteAndDownloads) {
  const std::string content = StorageTest::pattern(5000000, 3);
  nginx.writeDoc("store/stored one", content);
  nginx.writeDoc("store/doomed", "bye");
  chmod((store + "/doomed").c_str(), 0666);

  ASSERT_EQ("d1", client->downloadFile(Utils::EString(dir.file("one")),
                                       Utils::EString("stored one"), Utils::EString(), "d1", true));
  ASSERT_TRUE(rec.wait("dfinished d1 5000000 stored one"));
  EXPECT_EQ(StorageTest::sha256(content), StorageTest::fileSha256(dir.file("one")));

  ASSERT_FALSE(client->removeFile(Utils::EString("doomed"), "r1").empty());
  // Since a removal gives no report, the file on disk is the evidence that it worked.
  EXPECT_TRUE(waitFor([&] { return !StorageTest::fileExists(store + "/doomed"); }));

  // Another token is refused: an error, no file, and nothing removed.
  client->initialize(base.c_str(), "wrong", "c");
  ASSERT_EQ("d2", client->downloadFile(Utils::EString(dir.file("two")),
                                       Utils::EString("stored one"), Utils::EString(), "d2", true));
  // The refusal comes back as code 3 with the HTTP status as detail, the same form as the 404 and
  // 503 cases against the scripted service.
  ASSERT_TRUE(rec.wait("derror d2 3 401 "));
  EXPECT_TRUE(waitFor([&] { return !StorageTest::fileExists(dir.file("two")); }));
  // An id comes back although the server will not accept the token: only the sid is judged before
  // sending, and the refusal itself stays silent.
  ASSERT_FALSE(client->removeFile(Utils::EString("stored one"), "r2").empty());
  client->stop(true);
  EXPECT_TRUE(StorageTest::fileExists(store + "/stored one"));
  EXPECT_TRUE(loadersGone());
}

} // namespace
