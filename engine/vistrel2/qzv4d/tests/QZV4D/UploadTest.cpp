// SCUploader against the scripted storage service: the body's parts byte for
// byte, the storage's answers, authentication, a missing file, reuse.

#include "Log/LogCapture.h"
#include "QZV4D/StorageSupport.h"

#include <cerrno>
#include <cstring>

namespace StorageTest {
namespace {

using QZV4D::SCUploader;

// Drives a real uploader against the scripted peer and compares both ends: the Report that wait()
// returns and the record the peer keeps of what reached it. A test usually writes a file, makes an
// uploader from info(), starts it through run(), inspects the report and the parser, and hands the
// uploader to finish(). Special answers or credentials are set by a peer command before the upload
// starts. The table-driven fixtures derive from this class to share run().
class Upload : public StorageFixture {
protected:
  // Uploads `path` (with `name` unless null) and waits for the end.
  Report run(RefObj::Ptr<Uploader>& u, const std::string& path, const char* name) {
    // A null name selects the overload with the path alone, so the uploader has to derive the name
    // itself.
    if (name)
      u->upload(path, name);
    else
      u->upload(path);
    return u->wait();
  }
};

struct NameCase {
  const char* label;
  const char* localName; // file name on disk
  const char* name;      // the name given to upload(), null for none
  // Includes its own quotes, because the test pastes it directly after "name": in the expected
  // object.
  const char* jsonName;  // the "name" member as JSON text
  const char* headName;  // the file name in the part's disposition
};

// Only the parameter interface is added, since Upload is already a test fixture; TestWithParam
// would bring in a second ::testing::Test base.
class UploadNames : public Upload, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UploadNames, PartsAndFileObjectAreByteExact) {
  const NameCase& c = GetParam();
  const std::string path = dir.file(c.localName);
  const std::string content = pattern(100000, 3);
  writeFile(path, content);
  RefObj::Ptr<Uploader> u = make<Uploader>(info());
  Report r = run(u, path, c.name);
  ASSERT_EQ(r.state, SCUploader::Done) << r.text;
  // The exact list is compared, so a repeated, skipped or extra state fails even when the upload
  // ends in Done.
  EXPECT_EQ(r.states, (std::vector<unsigned>{SCUploader::Preparing, SCUploader::Transferring,
                                             SCUploader::Done}));
  const std::string up = peer.upload(0);
  EXPECT_EQ(StoragePeer::field(up, "error"), "null") << up;
  EXPECT_EQ(StoragePeer::field(up, "parts"), "2");
  EXPECT_EQ(StoragePeer::field(up, "fileObject"),
            std::string("{\"name\":") + c.jsonName +
                ",\"container_sid\":\"chat-attachments\",\"lifecycle_action\":\"delete\","
                "\"lifecycle_ttl\":\"2592000\"}");
  EXPECT_EQ(StoragePeer::field(up, "head0"),
            "Content-Disposition: form-data; name=\"file_object\"\r\n"
            "Content-Type: application/json; charset=utf-8");
  EXPECT_EQ(StoragePeer::field(up, "head1"),
            std::string("Content-Disposition: form-data; name=\"data\"; filename=\"") + c.headName +
                "\"\r\nContent-Type: application/octet-stream");
  // Part 0 is the file_object and part 1 the data, so size1 and sha1 describe the file's bytes
  // alone, without boundaries or part heads.
  EXPECT_EQ(StoragePeer::field(up, "size1"), std::to_string(content.size()));
  EXPECT_EQ(StoragePeer::field(up, "sha1"), sha256(content));
  // The whole body went out and was counted.
  EXPECT_EQ(StoragePeer::field(up, "received"), std::to_string(u->contentLength));
  // Progress counts the whole multipart body, so its end value is larger than the 100000 bytes of
  // the file.
  EXPECT_EQ(r.progress, static_cast<unsigned long>(u->contentLength));
  EXPECT_FALSE(r.progressDecreased);
  EXPECT_FALSE(r.wrongThread);
  EXPECT_EQ(u->parser.fileSid, StoragePeer::field(up, "fileSid"));
  EXPECT_EQ(u->fileName(), std::string(c.name ? c.name : c.localName));
  finish(u);
}

// In Utf8Name each letter before the dot is two bytes. The JSON carries them raw, while the
// disposition escapes byte by byte: \xD0\xBE becomes %D0%BE.
INSTANTIATE_TEST_SUITE_P(
    Names, UploadNames,
    ::testing::Values(NameCase{"WithName", "local.bin", "report 1.pdf", "\"report 1.pdf\"",
                               "report%201.pdf"},
                      // Without a name the form names the file after its path.
                      NameCase{"WithoutName", "photo.jpg", nullptr, "\"photo.jpg\"", "photo.jpg"},
                      NameCase{"EscapedName", "x.bin", "a\"b\\c\td.txt", "\"a\\\"b\\\\c\\td.txt\"",
                               "a%22b%5Cc%09d.txt"},
                      NameCase{"Utf8Name", "y.bin", "\xD0\xBE\xD1\x82\xD1\x87\xD0\xB5\xD1\x82.txt",
                               "\"\xD0\xBE\xD1\x82\xD1\x87\xD0\xB5\xD1\x82.txt\"",
                               "%D0%BE%D1%82%D1%87%D0%B5%D1%82.txt"}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.label); });

// An empty file is not an error: the data part is still sent, with zero bytes in it.
TEST_F(Upload, EmptyFileUploads) {
  const std::string path = dir.file("empty.txt");
  writeFile(path, "");
  RefObj::Ptr<Uploader> u = make<Uploader>(info());
  Report r = run(u, path, "empty.txt");
  ASSERT_EQ(r.state, SCUploader::Done) << r.text;
  const std::string up = peer.upload(0);
  EXPECT_EQ(StoragePeer::field(up, "size1"), "0");
  finish(u);
}

TEST_F(Upload, AnswerGivesFileSidAndPublishUri) {
  const std::string path = dir.file("a.txt");
  writeFile(path, "hello storage");
  RefObj::Ptr<Uploader> u = make<Uploader>(info());
  Report r = run(u, path, "a.txt");
  ASSERT_EQ(r.state, SCUploader::Done) << r.text;
  const std::string sid = StoragePeer::field(peer.upload(0), "fileSid");
  EXPECT_EQ(u->parser.fileSid, sid);
  // Asks the peer for the link it holds for this id, so the parsed publish_uri is compared with an
  // independent source.
  const std::string link = StoragePeer::field(
      peer.command(R"({"cmd":"link","id":)" + StoragePeer::quote(sid) + "}"), "link");
  // Without this check two empty strings would pass the comparison below.
  EXPECT_FALSE(link.empty());
  EXPECT_EQ(u->parser.publishUri, link);
  finish(u);
}

// The knobs are JSON members without braces, spliced into the peer's "answer" command.
struct AnswerCase {
  const char* label;
  const char* knobs;
  int code;
  const char* text; // part of the error text
};

class UploadAnswers : public Upload, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UploadAnswers, UnusableAnswerFailsWithKind3) {
  const AnswerCase& c = GetParam();
  // Has to precede the upload, which would otherwise get the normal answer.
  ASSERT_TRUE(peer.ok(std::string(R"({"cmd":"answer",)") + c.knobs + "}"));
  const std::string path = dir.file("a.txt");
  writeFile(path, "hello storage");
  RefObj::Ptr<Uploader> u = make<Uploader>(info());
  Report r = run(u, path, "a.txt");
  EXPECT_EQ(r.state, SCUploader::Failed);
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.kind, QZV4D::ErrorServer);
  EXPECT_EQ(r.code, c.code);
  EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
  // The error is reported while the state is still Transferring; the change to Failed comes after
  // it.
  EXPECT_EQ(r.stateAtError, SCUploader::Transferring);
  EXPECT_TRUE(u->parser.fileSid.empty());
  finish(u);
}

// The first two rows fail on the answer's body and report code 0. The last two fail on the HTTP
// status, which becomes the code.
INSTANTIATE_TEST_SUITE_P(Answers, UploadAnswers,
                         ::testing::Values(
                             // A "file_sid" only inside a nested object is no file id.
                             AnswerCase{"NestedFileSid", R"("mode":"nested")", 0,
                                        "File SID not found in server response"},
                             AnswerCase{"NotJson", R"("mode":"notjson")", 0, "JSON error"},
                             AnswerCase{"ServerError", R"("mode":"status","status":500)", 500,
                                        "Bad HTTP response status 500"},
                             AnswerCase{"Forbidden", R"("mode":"status","status":403)", 403,
                                        "Bad HTTP response status 403"}),
                         [](const ::testing::TestParamInfo<AnswerCase>& i) {
                           return std::string(i.param.label);
                         });

TEST_F(Upload, MissingFileFailsInPreparing) {
  RefObj::Ptr<Uploader> u = make<Uploader>(info());
  Report r = run(u, dir.file("no-such-file.bin"), "x");
  EXPECT_EQ(r.state, SCUploader::Failed);
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.kind, QZV4D::ErrorLocalFileRead);
  // For a local read error the code is the errno value and the text is its strerror() message,
  // unlike server errors, where the code is an HTTP status or 0.
  EXPECT_EQ(r.code, ENOENT);
  EXPECT_EQ(r.text, strerror(ENOENT));
  EXPECT_EQ(r.stateAtError, SCUploader::Preparing);
  // Transferring is missing from the list: the file is found to be absent before any transfer
  // begins.
  EXPECT_EQ(r.states, (std::vector<unsigned>{SCUploader::Preparing, SCUploader::Failed}));
  // Nothing reached the storage.
  EXPECT_EQ(peer.count("requests"), 0u);
  finish(u);
}

TEST_F(Upload, UnreachableStorageIsANetworkError) {
  QZV4D::StorageInfo i = info();
  // Only the address is replaced. The file exists, so the refused connection is what fails, not
  // the local read.
  i.url = "http://127.0.0.1:" + std::to_string(refusedPort());
  const std::string path = dir.file("a.txt");
  writeFile(path, "data");
  RefObj::Ptr<Uploader> u = make<Uploader>(i);
  Report r = run(u, path, "a.txt");
  EXPECT_EQ(r.state, SCUploader::Failed);
  EXPECT_EQ(r.kind, QZV4D::ErrorNetwork);
  EXPECT_EQ(r.errors, 1);
  finish(u);
}

// authString is what the uploader is configured with and peerAuth is what the peer demands. They
// disagree in WrongToken, which is the row with accepted set to false.
struct AuthCase {
  const char* label;
  int authType;
  const char* authString;
  const char* peerAuth;      // the peer's auth command knobs
  const char* authorization; // what the peer saw, "null" for none
  bool accepted;
};

class UploadAuth : public Upload, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(UploadAuth, StorageSeesTheConfiguredCredentials) {
  const AuthCase& c = GetParam();
  ASSERT_TRUE(peer.ok(std::string(R"({"cmd":"auth",)") + c.peerAuth + "}"));
  const std::string path = dir.file("a.txt");
  writeFile(path, "authenticated bytes");
  // Starts before the uploader is made, so messages from its construction are searched as well.
  LogTest::ScopedCapture logs(0xFFFFFFFFu);
  RefObj::Ptr<Uploader> u = make<Uploader>(info(c.authType, c.authString));
  Report r = run(u, path, "a.txt");
  EXPECT_EQ(r.state, c.accepted ? SCUploader::Done : SCUploader::Failed) << r.text;
  if (!c.accepted) {
    EXPECT_EQ(r.kind, QZV4D::ErrorServer);
    EXPECT_EQ(r.code, 401);
  }
  EXPECT_EQ(StoragePeer::field(peer.request(0), "authorization"), c.authorization);
  // Neither the credentials nor the link show in the log.
  const std::string authorization = c.authorization;
  // Drops the scheme: in "Basic ..." the blank is at 5 and the rest starts at 6. For "null" find()
  // gives npos, and npos + 1 wraps to 0, so the whole word stays; the loop skips that case.
  const std::string encoded = authorization.substr(authorization.find(' ') + 1);
  for (const std::string& line : logs->texts()) {
    // An empty string is found in every line, so a row without credentials would fail here if it
    // were not skipped.
    if (*c.authString) EXPECT_EQ(line.find(c.authString), std::string::npos) << line;
    if (authorization != "null") EXPECT_EQ(line.find(encoded), std::string::npos) << line;
    // Searches for the link's last path segment, so a link logged without its host is noticed too.
    // A rejected upload leaves the link empty; rfind() would then give npos and substr() would
    // throw.
    if (!u->parser.publishUri.empty())
      EXPECT_EQ(line.find(u->parser.publishUri.substr(u->parser.publishUri.rfind('/'))),
                std::string::npos)
          << line;
  }
  finish(u);
}

// OtherTypeSendsNone has a well-formed pair, but type 3 selects no authentication, so no header
// goes out and the peer, which demands none, accepts the upload.
INSTANTIATE_TEST_SUITE_P(
    Auth, UploadAuth,
    ::testing::Values(
        AuthCase{"Basic", 1, "alice:pa:ss", R"("type":"basic","user":"alice","password":"pa:ss")",
                 "Basic YWxpY2U6cGE6c3M=", true},
        AuthCase{"BasicLeadingColons", 1, "::alice:pw",
                 R"("type":"basic","user":"alice","password":"pw")", "Basic YWxpY2U6cHc=", true},
        // Without a colon the whole string is the user name.
        AuthCase{"BasicWithoutColon", 1, "apikey123",
                 R"("type":"basic","user":"apikey123","password":"")",
                 "Basic YXBpa2V5MTIzOg==", true},
        AuthCase{"Bearer", 2, "tok-123.abc", R"("type":"bearer","token":"tok-123.abc")",
                 "Bearer tok-123.abc", true},
        AuthCase{"WrongToken", 2, "tok-wrong", R"("type":"bearer","token":"tok-right")",
                 "Bearer tok-wrong", false},
        AuthCase{"OtherTypeSendsNone", 3, "alice:pw", R"("type":"none")", "null", true}),
    [](const ::testing::TestParamInfo<AuthCase>& i) { return std::string(i.param.label); });

TEST_F(Upload, StartingTwiceThrows) {
  const std::string path = dir.file("a.txt");
  writeFile(path, "x");
  RefObj::Ptr<Uploader> u = make<Uploader>(info());
  u->upload(path, "a.txt");
  try {
    u->upload(path, "a.txt");
    // Reached only when the second start did not throw; the test then records a failure and
    // carries on.
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("] already started"), std::string::npos) << e.what();
    // rfind() with position 0 can match only at the start, so this checks the prefix of the
    // message.
    EXPECT_EQ(std::string(e.what()).rfind("SCUploader[", 0), 0u) << e.what();
  }
  // The refused second start must not disturb the first upload, which still runs to its end.
  EXPECT_EQ(u->wait().state, SCUploader::Done);
  finish(u);
}

TEST_F(Upload, ResetMakesTheUploaderReusable) {
  const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
  writeFile(a, "first file");
  writeFile(b, "second file, longer");
  RefObj::Ptr<Uploader> u = make<Uploader>(info(2, "tok"));
  ASSERT_TRUE(peer.ok(R"({"cmd":"auth","type":"bearer","token":"tok"})"));
  ASSERT_EQ(run(u, a, "a.txt").state, SCUploader::Done);
  // Copied now, because the reset below clears the parser.
  const std::string first = u->parser.fileSid;
  u->resetUploader();
  EXPECT_EQ(u->state, SCUploader::Idle);
  EXPECT_TRUE(u->parser.fileSid.empty());
  EXPECT_TRUE(u->parser.publishUri.empty());
  // Both counters must return to zero, or the second upload's progress would begin at the first
  // one's total.
  EXPECT_EQ(u->contentLength, 0);
  EXPECT_EQ(u->bytesSent, 0u);
  EXPECT_EQ(u->fileName(), "");
  ASSERT_EQ(run(u, b, "b.txt").state, SCUploader::Done);
  EXPECT_NE(u->parser.fileSid, first);
  // Records count from 0, so this is the second upload. Two parts and the second file's hash show
  // that nothing of the first form was left in the body.
  const std::string up = peer.upload(1);
  EXPECT_EQ(StoragePeer::field(up, "parts"), "2");
  EXPECT_EQ(StoragePeer::field(up, "sha1"), sha256("second file, longer"));
  // The reset keeps the storage settings: the token given at construction is sent again.
  EXPECT_EQ(StoragePeer::field(up, "authorization"), "Bearer tok");
  finish(u);
}

TEST_F(Upload, LargeFileStreamsWithProgress) {
  const std::string path = dir.file("big.bin");
  const std::string content = pattern(5u << 20, 11);
  writeFile(path, content);
  RefObj::Ptr<Uploader> u = make<Uploader>(info());
  Report r = run(u, path, "big.bin");
  ASSERT_EQ(r.state, SCUploader::Done) << r.text;
  EXPECT_EQ(StoragePeer::field(peer.upload(0), "sha1"), sha256(content));
  EXPECT_EQ(r.progress, static_cast<unsigned long>(u->contentLength));
  // The file has 5242880 bytes, so more than 100 calls means about 51 KiB of it per call at most
  // on average. A body reported in one or a few large steps would fail.
  EXPECT_GT(r.progressCalls, 100u);
  EXPECT_FALSE(r.progressDecreased);
  finish(u);
}

} // namespace
} // namespace StorageTest
