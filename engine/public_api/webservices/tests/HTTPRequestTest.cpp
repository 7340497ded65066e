/*
 * Runs HTTP requests end to end and checks both what goes out and what comes back. A test fills a
 * Params, passes it to RecordingContainer::request(), and gets a null pointer if the start is
 * refused; otherwise the callbacks run on the I/O loop's thread and are copied into notes. The
 * test thread must therefore wait with waitFinals() before it reads finals(). Outgoing bytes are
 * judged from the JSON that the scripted peer sends back about the request it received, while
 * responses, files and proxies are checked against the peer, nginx or tinyproxy. The process-wide
 * proxy is state shared by all tests, and PeerTest::TearDown clears it. Log captures additionally
 * prove which messages appear and that tokens stay out of them.
 */
#include "RequestSupport.h"

#include "UrlEncode.h"

#include "Utils/Version.h"
#include "support/Process.h"
#include "support/TestCA.h"
#include "support/TinyProxy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace RequestTest {
namespace {

TEST(RequestParams, Defaults) {
  Params p;
  EXPECT_EQ(p.method, "get");
  // Spelled out as a literal so that a changed default fails here instead of silently altering
  // callers that leave the field alone.
  EXPECT_EQ(p.ioTimeout, 80);
  EXPECT_EQ(p.proxyPort, 0);
  EXPECT_EQ(p.format, HTTPRequest::Response::Auto);
  EXPECT_FALSE(p.reportProgress);
  EXPECT_FALSE(p.reportUploadProgress);
  EXPECT_FALSE(p.upload);
  EXPECT_TRUE(p.parameters.empty() && p.headers.empty() && p.url.empty() && p.body.empty());
  // No process-wide proxy until one is set: requests go direct.
  EXPECT_EQ(Params::globalProxy(), "");
}

// ---- exact bytes, as the scripted peer received them ----

struct BytesCase {
  // Becomes the suffix of the generated test name, so googletest requires it to be unique within
  // the table and made only of letters, digits and underscores.
  const char* name;
  std::string method;
  std::string query; // appended to the URL as given
  std::map<std::string, std::string> parameters;
  std::map<std::string, std::string> headers;
  std::string body;
  // expected
  std::string wireMethod;
  // Path and query as they stand on the request line, after escaping and after any parameters were
  // moved into the URL.
  std::string target;
  std::string wireBody;
  // Compared as a whole list, so a missing, duplicated or additional Content-Type line fails the
  // case.
  std::vector<std::string> contentTypes; // the Content-Type lines, in order
  std::vector<std::string> extraLines;   // other lines that must be there
};

class RequestBytes : public PeerTest, public ::testing::WithParamInterface<BytesCase> {};

TEST_P(RequestBytes, PeerReceivesExactly) {
  const BytesCase& c = GetParam();
  // Asking for Text keeps the peer's JSON answer as a plain string in the note, ready for
  // parseJson().
  RecordingContainer box(loop, HTTPRequest::Response::Text);
  Params p;
  p.url = peer.url("/record" + c.query);
  p.method = c.method;
  p.parameters = c.parameters;
  p.headers = c.headers;
  p.body = c.body;
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1));
  const Note n = box.finals()[0];
  ASSERT_EQ(n.what, Note::Success) << n.message;
  auto rec = parseJson(n.text);
  EXPECT_EQ(member(*rec, "method"), c.wireMethod);
  EXPECT_EQ(member(*rec, "target"), c.target);
  EXPECT_EQ(member(*rec, "body"), c.wireBody);
  EXPECT_EQ(recordedLines(*rec, "Content-Type"), c.contentTypes);
  const std::vector<std::string> lengths = recordedLines(*rec, "Content-Length");
  // Any method other than GET must announce its body length exactly once. The length counts
  // escaped bytes: PostFormBody sends "a=1%262&b=x%20y", which is 7 + 1 + 7 characters, so the
  // line must read "Content-Length: 15".
  if (c.wireMethod != "GET") {
    ASSERT_EQ(lengths.size(), 1u);
    EXPECT_EQ(lengths[0], "Content-Length: " + std::to_string(c.wireBody.size()));
  }
  for (const std::string& line : c.extraLines) {
    // The part before the colon selects the recorded lines, so "X-A: 1" looks up "X-A". Comparing
    // with a one-element vector also demands that the header was sent only once.
    const std::string name = line.substr(0, line.find(':'));
    EXPECT_EQ(recordedLines(*rec, name), std::vector<std::string>{line});
  }
}

const char* const Form = "Content-Type: application/x-www-form-urlencoded";

// Parameters sit in a std::map and so go out in byte order of their keys, which puts the two-byte
// "é" (%C3%A9) after "b". They join the query for GET and whenever a body is given; a POST without
// a body turns them into a form body, and the form type then replaces a caller's Content-Type. A
// caller's type is kept for an explicit body. Escaping differs by character: "/" stays in a query
// value, a space becomes %20, "~" becomes %7E, and "&" in a form value becomes %26.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestBytes,
    ::testing::Values(
        BytesCase{"GetQueryInKeyOrderEscaped",
                  "get",
                  "",
                  {{"b", "2 x"}, {"a", "1/2"}, {"é", "~"}},
                  {},
                  "",
                  "GET",
                  "/record?a=1/2&b=2%20x&%C3%A9=%7E",
                  "",
                  {},
                  {}},
        BytesCase{"GetAppendsToAQuery",
                  "get",
                  "?z=0",
                  {{"a", "1"}},
                  {},
                  "",
                  "GET",
                  "/record?z=0&a=1",
                  "",
                  {},
                  {}},
        BytesCase{"GetWithoutParameters", "get", "", {}, {}, "", "GET", "/record", "", {}, {}},
        BytesCase{"GetContentTypeEntryOnce",
                  "get",
                  "",
                  {},
                  {{"Content-Type", "text/plain"}},
                  "",
                  "GET",
                  "/record",
                  "",
                  {"Content-Type: text/plain"},
                  {}},
        BytesCase{"PostFormBody",
                  "post",
                  "",
                  {{"b", "x y"}, {"a", "1&2"}},
                  {},
                  "",
                  "POST",
                  "/record",
                  "a=1%262&b=x%20y",
                  {Form},
                  {}},
        BytesCase{"PostFormKeepsFormType",
                  "post",
                  "",
                  {{"a", "1"}},
                  {{"Content-Type", "application/json"}, {"X-Extra", "kept"}},
                  "",
                  "POST",
                  "/record",
                  "a=1",
                  {Form},
                  {"X-Extra: kept"}},
        BytesCase{"PostBodyTypeFromEntryOnce",
                  "post",
                  "",
                  {},
                  {{"Content-Type", "application/json"}, {"X-A", "1"}},
                  "{\"k\":1}",
                  "POST",
                  "/record",
                  "{\"k\":1}",
                  {"Content-Type: application/json"},
                  {"X-A: 1"}},
        BytesCase{"PostLowerCaseEntryOnce",
                  "post",
                  "",
                  {},
                  {{"content-type", "text/csv"}},
                  "a,b",
                  "POST",
                  "/record",
                  "a,b",
                  {"Content-Type: text/csv"},
                  {}},
        BytesCase{"PostParametersAndBody",
                  "post",
                  "",
                  {{"q", "1"}},
                  {{"Content-Type", "application/json"}},
                  "[1]",
                  "POST",
                  "/record?q=1",
                  "[1]",
                  {"Content-Type: application/json"},
                  {}},
        BytesCase{"PostParametersAndUntypedBody",
                  "post",
                  "",
                  {{"q", "1"}},
                  {},
                  "x=1",
                  "POST",
                  "/record?q=1",
                  "x=1",
                  {Form},
                  {}},
        BytesCase{
            "PostUntypedBody", "post", "", {}, {}, "raw", "POST", "/record", "raw", {Form}, {}},
        BytesCase{"PostEmpty", "post", "", {}, {}, "", "POST", "/record", "", {}, {}},
        BytesCase{"PatchDefaultJson",
                  "patch",
                  "",
                  {{"v", "2"}},
                  {},
                  "{}",
                  "PATCH",
                  "/record?v=2",
                  "{}",
                  {"Content-Type: application/json"},
                  {}},
        BytesCase{
            "PatchWithoutBodyIsPatch", "patch", "", {}, {}, "", "PATCH", "/record", "", {}, {}},
        BytesCase{"HeadersInKeyOrder",
                  "get",
                  "",
                  {},
                  {{"X-B", "2"}, {"X-A", "a b\tc"}},
                  "",
                  "GET",
                  "/record",
                  "",
                  {},
                  {"X-A: a b\tc", "X-B: 2"}}),
    [](const ::testing::TestParamInfo<BytesCase>& i) { return std::string(i.param.name); });

// ---- requests that do not start ----

struct RefusedCase {
  const char* name;
  Params params;
  const char* logged; // part of the container's warning
};

// Builds parameters that are valid apart from one edit, so the refusal can be traced to that edit.
// The URL is set before f runs, which lets a row overwrite or clear it.
Params refused(std::function<void(Params&)> f) {
  Params p;
  p.url = "http://127.0.0.1:9/x";
  f(p);
  return p;
}

class RefusedStart : public PeerTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused start has to be visible in the return value and the log alone: no request stays in the
// container's list and no callback reports it.
TEST_P(RefusedStart, NullAndNoNotification) {
  LogTest::ScopedCapture logs(Log::WRN);
  RecordingContainer box(loop);
  Params p = GetParam().params;
  if (p.url == "peer") p.url = peer.url("/record");
  EXPECT_FALSE(box.request(p));
  EXPECT_EQ(box.runningRequests(), 0u);
  bool found = false;
  // rfind(prefix, 0) == 0 is a starts-with test. The prefix and the row's reason must occur in the
  // same message; two separate warnings would not satisfy it.
  for (const std::string& t : logs->texts())
    found = found || (t.rfind("Cannot start HTTP request: ", 0) == 0 &&
                      t.find(GetParam().logged) != std::string::npos);
  EXPECT_TRUE(found) << GetParam().logged;
  // Nothing is queued for it: a marker posted now runs after anything it did.
  testsupport::onLoop(loop, [] { return 0; });
  // Reads notes() rather than finals(), so a stray progress report would fail the test too.
  EXPECT_TRUE(box.notes().empty());
  // Two rows place "secret-value" in a header value or token. The warning may name the offending
  // entry, such as [X-A], but must not repeat its value.
  for (const std::string& t : logs->texts())
    EXPECT_EQ(t.find("secret-value"), std::string::npos) << t;
}

// Covers header names and values, the method, the URL and the token. The control-byte row joins
// "a\x01" and "b" at run time because a hex escape takes every hex digit that follows: "\x01b"
// would be the single byte 0x1b instead of 0x01 and then "b".
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedStart,
    ::testing::Values(
        RefusedCase{"HeaderValueWithLineBreak",
                    refused([](Params& p) { p.headers["X-A"] = "secret-value\r\nX-Injected: 1"; }),
                    "Refused header entry [X-A]"},
        RefusedCase{"HeaderValueWithControlByte",
                    refused([](Params& p) { p.headers["X-A"] = std::string("a\x01") + "b"; }),
                    "Refused header entry"},
        RefusedCase{"HeaderNameWithColon", refused([](Params& p) { p.headers["X:A"] = "v"; }),
                    "Refused header entry"},
        RefusedCase{"HeaderNameWithSpace", refused([](Params& p) { p.headers["X A"] = "v"; }),
                    "Refused header entry"},
        RefusedCase{"EmptyHeaderName", refused([](Params& p) { p.headers[""] = "v"; }),
                    "Refused header entry"},
        RefusedCase{"UnknownMethod", refused([](Params& p) { p.method = "trace"; }),
                    "Unknown HTTP method [trace]"},
        RefusedCase{"MadeUpMethod", refused([](Params& p) { p.method = "fetch"; }),
                    "Unknown HTTP method"},
        RefusedCase{"MalformedURL", refused([](Params& p) { p.url = "http://a\r\nb/"; }),
                    "Malformed URL"},
        RefusedCase{"NoURL", refused([](Params& p) { p.url.clear(); }), "URL"},
        RefusedCase{"BearerTokenWithLineBreak", refused([](Params& p) {
                      // The token ends up in the Authorization header, so a line break inside it
                      // would begin a new header line just as one in an ordinary header value
                      // would.
                      p.auth = "bearer";
                      p.token = "secret-value\r\nX: y";
                    }),
                    ""}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// The bad proxy string is set process-wide first, and the refusal is expected from the request
// that would use it. The request itself is otherwise valid.
TEST_F(PeerTest, MalformedGlobalProxyRefusesTheStart) {
  LogTest::ScopedCapture logs(Log::WRN);
  tvrq::HTTPRequest::setProxy("no-port-here");
  RecordingContainer box(loop);
  Params p;
  p.url = peer.url("/record");
  EXPECT_FALSE(box.request(p));
  bool found = false;
  // The search text has to match the logged message letter for letter, so the two must change
  // together.
  for (const std::string& t : logs->texts())
    found = found || t.find("malformend proxy address") != std::string::npos;
  EXPECT_TRUE(found);
}

// request() has already executed the object it returns, so a second execute() must throw. The
// /stall path keeps the first run unfinished in the meantime.
TEST_F(PeerTest, ExecuteTwiceThrows) {
  RecordingContainer box(loop);
  Params p;
  p.url = peer.url("/stall");
  RefObj::Ptr<HTTPRequest> r = box.request(p);
  ASSERT_TRUE(r);
  EXPECT_THROW(r->execute(), std::exception);
  box.cancelAll();
}

// ---- failures: one error each ----

struct FailureCase {
  const char* name;
  std::string path; // on the scripted peer; "closed" for a closed port
  // The /stall row uses 1 so that its timeout falls well inside the 30 second wait below; the
  // other rows use the default of 80.
  int32_t ioTimeout;
  // The HTTP status itself when the server answered with a bad one, otherwise a code from the 600
  // range: 601 for a refused connection, 603 for an I/O timeout, 604 for a body that ends early.
  unsigned code;
  const char* message; // part of the message
};

class RequestErrors : public PeerTest, public ::testing::WithParamInterface<FailureCase> {};

// Checks that a failure is reported once, with its code, on the I/O thread, and that the request
// is finished afterwards.
TEST_P(RequestErrors, OneErrorWithItsCode) {
  const FailureCase& c = GetParam();
  RecordingContainer box(loop);
  Params p;
  // The closed port is picked here rather than in the table, immediately before use, because it is
  // only known to have been free a moment ago.
  p.url = c.path == "closed" ? "http://127.0.0.1:" + std::to_string(closedPort()) + "/x"
                             : peer.url(c.path);
  p.ioTimeout = c.ioTimeout;
  RefObj::Ptr<HTTPRequest> r = box.request(p);
  ASSERT_TRUE(r);
  ASSERT_TRUE(box.waitFinals(1, 30s));
  // Dropped from the list and silenced: no later notification can come.
  EXPECT_TRUE(testsupport::waitFor([&] { return box.runningRequests() == 0; }));
  EXPECT_TRUE(r->isCancelled());
  // Runs an empty task on the loop and waits for it, so anything queued earlier has been delivered
  // before the errors are counted. Without it, a second error could arrive after the size check.
  testsupport::onLoop(loop, [] { return 0; });
  const std::vector<Note> f = box.finals();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].what, Note::Error);
  EXPECT_EQ(f[0].code, c.code);
  EXPECT_NE(f[0].message.find(c.message), std::string::npos) << f[0].message;
  EXPECT_TRUE(f[0].onIOThread);
}

INSTANTIATE_TEST_SUITE_P(Table, RequestErrors,
                         ::testing::Values(FailureCase{"NotFound", "/status/404", 80, 404,
                                                       "Bad HTTP response status 404 [Not Found]"},
                                           FailureCase{"ServerError", "/status/503", 80, 503,
                                                       "Bad HTTP response status 503 [Scripted]"},
                                           FailureCase{"Refused", "closed", 80, 601, ""},
                                           FailureCase{"BodyCut", "/cut-body", 80, 604, ""},
                                           FailureCase{"IOTimeout", "/stall", 1, 603, ""}),
                         [](const ::testing::TestParamInfo<FailureCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- responses ----

struct ResponseCase {
  const char* name;
  std::string type; // empty: no Content-Type
  std::string body;
  // Goes into the request's own parameters, whereas asked is the kind the container passes to
  // getResponse() on success. The two can disagree: JSON content with format Text and asked Auto
  // comes back as Text.
  int32_t format;
  int32_t asked;
  // The kind the response reports, which need not be the one asked for: Text asked of a PNG gives
  // Error, with the reason in text.
  int32_t kind;
  std::string text;
};

class Responses : public PeerTest, public ::testing::WithParamInterface<ResponseCase> {};

// The peer's /typed path answers with the type and body named in the query, so each row scripts
// its own response.
TEST_P(Responses, KindAndText) {
  const ResponseCase& c = GetParam();
  RecordingContainer box(loop, c.asked);
  Params p;
  std::map<std::string, std::string> q;
  // Leaves the key out altogether for an untyped row, because sending an empty type would be a
  // different request.
  if (!c.type.empty()) q["type"] = c.type;
  q["body"] = c.body;
  p.url = peer.url("/typed");
  p.parameters = q;
  p.format = c.format;
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1));
  const Note n = box.finals()[0];
  ASSERT_EQ(n.what, Note::Success) << n.message;
  EXPECT_EQ(n.kind, c.kind);
  EXPECT_EQ(n.text, c.text);
  EXPECT_EQ(n.status, 200);
}

using K = HTTPRequest::Response;
// Auto picks Json for JSON types and Text for text types, including those with an +xml suffix.
// Asking for Text forces octet-stream into text but is refused for an image. An image under Auto
// with no output path keeps the kind Auto and carries no text.
INSTANTIATE_TEST_SUITE_P(
    Table, Responses,
    ::testing::Values(
        ResponseCase{"TextOnOctetStreamIsForced", "application/octet-stream", "bytes", K::Auto,
                     K::Text, K::Text, "bytes"},
        ResponseCase{"TextOnPngCannotConvert", "image/png", "\x89PNG", K::Auto, K::Text, K::Error,
                     "cannot convert to text"},
        ResponseCase{"AutoOnJsonIsJson", "application/json; charset=utf-8", "{\"a\":1}", K::Auto,
                     K::Auto, K::Json, "{\"a\":1}"},
        ResponseCase{"ErrorKindDetectsJson", "text/json", "[1]", K::Auto, K::Error, K::Json, "[1]"},
        ResponseCase{"JsonWithTextFormatIsText", "application/json", "{}", K::Text, K::Auto,
                     K::Text, "{}"},
        ResponseCase{"AutoDetectsText", "text/html", "<p>", K::Auto, K::Auto, K::Text, "<p>"},
        ResponseCase{"XmlSuffixIsText", "application/atom+xml", "<a/>", K::Auto, K::Auto, K::Text,
                     "<a/>"},
        ResponseCase{"UntypedEmptyIsText", "", "", K::Auto, K::Auto, K::Text, ""},
        ResponseCase{"FileWithoutPathStaysEmpty", "image/png", "x", K::Auto, K::Auto, K::Auto, ""}),
    [](const ::testing::TestParamInfo<ResponseCase>& i) { return std::string(i.param.name); });

// With kind File the body goes to outputPath and the response text holds its MD5 sum in hex.
TEST_F(PeerTest, FileResponseWritesTheBodyAndItsMd5) {
  testsupport::TempDir dir;
  std::string content;
  // Since 7 and 256 have no common factor, the low byte of i * 7 runs through all 256 values, zero
  // and line-break bytes included, before repeating. Any text conversion or stop at a zero byte
  // would change the file.
  for (int i = 0; i < 20000; ++i)
    content += static_cast<char>(i * 7);
  nginx().writeDoc("blob.bin", content);
  RecordingContainer box(loop, K::File);
  Params p;
  p.url = nginxUrl("/blob.bin");
  p.outputPath = dir.file("out.bin");
  LogTest::ScopedCapture logs(Log::EVT);
  RefObj::Ptr<HTTPRequest> r = box.request(p);
  ASSERT_TRUE(r);
  ASSERT_TRUE(box.waitFinals(1));
  const Note n = box.finals()[0];
  ASSERT_EQ(n.what, Note::Success) << n.message;
  EXPECT_EQ(n.kind, K::File);
  std::vector<std::string> opened;
  // The fragment "ened /" matches "Opened /..." as well as "Reopened /...". Comparing with a
  // single expected line then proves the file was opened just once.
  for (const auto& e : logs->entries())
    if (e.text.find("ened /") != std::string::npos) opened.push_back(e.text);
  EXPECT_EQ(std::vector<std::string>{"Opened " + p.outputPath}, opened);
  std::string md5;
  ASSERT_EQ(testsupport::Process::run({"md5sum", p.outputPath}, &md5), 0);
  // md5sum prints 32 hex digits followed by the file name, so the first 32 characters are the
  // digest, computed independently of the code under test.
  EXPECT_EQ(n.text, md5.substr(0, 32));
  EXPECT_EQ(testsupport::readFile(p.outputPath), content);
  // The response is formatted once: another kind gets the same object.
  auto first = r->getResponse(K::Text);
  EXPECT_EQ(first->kind, K::File);
  EXPECT_EQ(first.get(), r->getResponse(K::Json).get());
}

// The transfer itself succeeds. Only the success callback fills in a note's text, so the failure
// to open the file arrives as a response of kind Error, not as an error notification.
TEST_F(PeerTest, UnwritableOutputFileIsAnErrorResponse) {
  RecordingContainer box(loop, K::File);
  Params p;
  p.url = nginxUrl("/hello.txt");
  p.outputPath = "/nonexistent-folder/out.txt";
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1));
  const Note n = box.finals()[0];
  EXPECT_EQ(n.kind, K::Error);
  EXPECT_EQ(n.text, "Cannot open output file for writing: /nonexistent-folder/out.txt");
}

TEST_F(PeerTest, LoggedBodiesAreCutAndMasked) {
  const std::string text =
      "{\"refresh_token\":\"tok-hidden\",\"pad\":\"" + std::string(300, 'x') + "\"}";
  nginx().writeDoc("long.txt", text);
  nginx().writeDoc("data.js", "{\"retcode\":0,\"access_token\":\"tok-secret\"}");
  // All bits are set so that messages of every level are captured; a token leaking at a debug
  // level counts as well.
  LogTest::ScopedCapture logs(0xFFFFFFFFu);
  RecordingContainer box(loop, K::Auto);
  Params p;
  p.url = nginxUrl("/long.txt");
  // The file served as text is meant for the "Response body:" line, and the .js file, which this
  // nginx serves as application/json, for the "Loaded data: " line. Both requests run at once, so
  // the lines are found by prefix and not by position.
  p.format = K::Text;
  ASSERT_TRUE(box.request(p));
  Params j;
  j.url = nginxUrl("/data.js");
  ASSERT_TRUE(box.request(j));
  ASSERT_TRUE(box.waitFinals(2));
  std::string bodyLine, loadedLine;
  for (const std::string& t : logs->texts()) {
    EXPECT_EQ(t.find("tok-hidden"), std::string::npos) << t;
    EXPECT_EQ(t.find("tok-secret"), std::string::npos) << t;
    if (t.rfind("Response body:", 0) == 0) bodyLine = t;
    if (t.rfind("Loaded data: ", 0) == 0) loadedLine = t;
  }
  // Masking has to come before cutting. The masked text has 30 characters up to the padding, so a
  // cut at 256 keeps 226 of the x characters. Cutting first would keep only 219, because
  // "tok-hidden" is 7 characters longer than "***".
  EXPECT_EQ(bodyLine,
            "Response body:" +
                ("{\"refresh_token\":\"***\",\"pad\":\"" + std::string(300, 'x')).substr(0, 256) +
                "...");
  EXPECT_EQ(loadedLine, "Loaded data: {\"retcode\":0,\"access_token\":\"***\"}");
}

// ---- authentication, proxies, TLS ----

TEST_F(PeerTest, BearerTokenIsSentAndNotLogged) {
  LogTest::ScopedCapture logs(0xFFFFFFFFu);
  RecordingContainer box(loop, K::Text);
  Params p;
  p.url = peer.url("/echo-auth");
  p.auth = "bearer";
  p.token = "tok-very-secret";
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1));
  // The peer's echo proves the token really was sent; otherwise the log check below would pass for
  // a request that never used it.
  EXPECT_EQ(box.finals()[0].text, "authorization=Bearer tok-very-secret");
  for (const std::string& t : logs->texts())
    EXPECT_EQ(t.find("tok-very-secret"), std::string::npos) << t;
}

// An unrecognised auth name does not stop the request. It goes out without an Authorization
// header, and both warnings carry the name.
TEST_F(PeerTest, UnknownAuthRunsWithoutAndMissingCredentialsWarn) {
  LogTest::ScopedCapture logs(Log::WRN);
  RecordingContainer box(loop, K::Text);
  Params p;
  p.url = peer.url("/echo-auth");
  p.auth = "magic";
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1));
  EXPECT_EQ(box.finals()[0].text, "authorization=none");
  const std::vector<std::string> t = logs->texts();
  EXPECT_NE(std::find(t.begin(), t.end(), "Unknown AUTH: magic"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "Missing credentials for auth: magic"), t.end());
}

TEST_F(PeerTest, ProcessWideProxyServesRequestsWithoutTheirOwn) {
  testsupport::TempDir dir;
  testsupport::TinyProxy proxy(dir.path());
  proxy.start(testsupport::TinyProxy::Options());
  RecordingContainer box(loop, K::Text);
  // A host without a port falls back to the process-wide proxy.
  tvrq::HTTPRequest::setProxy("127.0.0.1:" + std::to_string(proxy.port()));
  Params p;
  // The via= marker makes this request recognisable in the proxy's log. The response text alone
  // would look the same over a direct connection.
  p.url = nginxUrl("/hello.txt?via=global");
  p.proxyHost = "127.0.0.1";
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1));
  EXPECT_EQ(box.finals()[0].text, "hello world\n");
  EXPECT_NE(proxy.log().find("via=global"), std::string::npos) << proxy.log();
  // A request's own proxy wins over the process-wide one.
  tvrq::HTTPRequest::setProxy("127.0.0.1:" + std::to_string(closedPort()));
  Params own = p;
  own.url = nginxUrl("/hello.txt?via=own");
  // The host was copied from p, so adding the port completes the request's own proxy address. With
  // the port left at 0 it would fall back to the process-wide one.
  own.proxyPort = static_cast<int32_t>(proxy.port());
  ASSERT_TRUE(box.request(own));
  ASSERT_TRUE(box.waitFinals(2));
  EXPECT_EQ(box.finals()[1].text, "hello world\n");
  EXPECT_NE(proxy.log().find("via=own"), std::string::npos);
  // Without a proxy of its own, the (closed) process-wide one is used.
  Params none;
  none.url = nginxUrl("/hello.txt");
  ASSERT_TRUE(box.request(none));
  ASSERT_TRUE(box.waitFinals(3));
  // 601 is the refused-connection code, which shows the closed proxy was tried and that there was
  // no silent fallback to a direct connection.
  EXPECT_EQ(box.finals()[2].code, 601u);
  // With none set, requests go direct.
  tvrq::HTTPRequest::setProxy("");
  ASSERT_TRUE(box.request(none));
  ASSERT_TRUE(box.waitFinals(4));
  EXPECT_EQ(box.finals()[3].text, "hello world\n");
}

TEST_F(PeerTest, HttpsWithAVerifiedChain) {
  testsupport::TempDir dir;
  testsupport::TestCA ca(dir.file("ca"), "VX Web Test Root");
  // The URL addresses the server by IP, so the certificate needs the matching IP entry among its
  // alternative names for verification to succeed.
  testsupport::TestCA::Cert cert =
      ca.issue("server", "127.0.0.1", {"IP:127.0.0.1", "DNS:localhost"});
  chmod(cert.keyFile.c_str(), 0644);
  // Read when the TLS client context loads its trust store.
  setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
  // A separate nginx is used because the fixture's own is started without a certificate. The
  // directory is declared before the server so that it is destroyed after it.
  testsupport::TempDir ngdir;
  testsupport::Nginx tls(ngdir.path());
  tls.writeDoc("secure.txt", "over tls");
  testsupport::Nginx::Options o;
  o.certFile = cert.chainFile;
  o.keyFile = cert.keyFile;
  tls.start(o);
  RecordingContainer box(loop, K::Text);
  Params p;
  p.url = "https://127.0.0.1:" + std::to_string(tls.tlsPort()) + "/secure.txt";
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1));
  EXPECT_EQ(box.finals()[0].text, "over tls") << box.finals()[0].message;
}

TEST_F(PeerTest, ProgressFollowsTheBody) {
  RecordingContainer box(loop, K::Text);
  Params p;
  p.url = peer.url("/progressive");
  p.reportProgress = true;
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1));
  std::vector<unsigned long> done;
  // Goes through notes() because finals() leaves progress reports out.
  for (const Note& n : box.notes())
    if (n.what == Note::Progress) {
      done.push_back(n.done);
      EXPECT_EQ(n.total, 15u);
    }
  // The counts are cumulative, one report for each five-byte piece, and the last equals the total
  // of 15.
  EXPECT_EQ(done, (std::vector<unsigned long>{5, 10, 15}));
  EXPECT_EQ(box.finals()[0].text, "aaaaabbbbbccccc");
}

TEST_F(PeerTest, DeletionIsLoggedWithAMaskedURL) {
  LogTest::ScopedCapture logs(Log::EVT);
  {
    // The inner scope destroys the container, and with it the test's hold on the request, before
    // the log is searched for the deletion message.
    RecordingContainer box(loop, K::Text);
    Params p;
    p.url = peer.url("/record?access_token=tok-in-url");
    ASSERT_TRUE(box.request(p));
    ASSERT_TRUE(box.waitFinals(1));
  }
  // Polls because the last reference may be released on the loop's thread, after the scope has
  // already ended here.
  EXPECT_TRUE(testsupport::waitFor([&] {
    for (const std::string& t : logs->texts())
      if (t.rfind("Deleting HTTP request to ", 0) == 0) return true;
    return false;
  }));
  // Checks every captured message, not just the deletion line, since the URL can be logged at
  // other points of the request too.
  for (const std::string& t : logs->texts())
    EXPECT_EQ(t.find("tok-in-url"), std::string::npos) << t;
}

// Declaring the module again must leave the single existing entry in place, so callers need not
// track whether it was done before.
TEST(LibraryVersion, DeclaresWebServicesOnce) {
  Utils::AppVersion v("app", 1, 0, 0);
  LibWebServices_DeclareModule(&v);
  LibWebServices_DeclareModule(&v);
  ASSERT_EQ(v.modules().size(), 1u);
  EXPECT_EQ(v.modules()[0].first, "Lib WebServices");
  EXPECT_TRUE(v.modules()[0].second == Utils::Version(0, 0, 1));
}

} // namespace
} // namespace RequestTest
