// The scripts' HTTP requests against the scripted HTTP peer, nginx and
// tinyproxy: what a parameter object puts on the wire, what reaches the
// success and error callbacks (on the main loop of the test's thread), the
// progress cancel, the output file, proxies and the refused starts.

#include "ScriptHttpSupport.h"

#include "ASIO/BaseHTTPLoader.h"
#include "Log/LogCapture.h"
#include "support/Nginx.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/TinyProxy.h"

#include <boost/asio/io_context.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace ScriptHttp {
namespace {

// Drives script HTTP requests from a parameter object to the callbacks that end them. The
// parameter tests read RequestParams back without sending; the request and upload tests start a
// load with run(), wait with finished() and compare the recorded events. An event reads as the
// outcome, the data and the status, such as "success [1,2] 200". Where a stray callback would be
// the failure, drain() lets the main loop deliver what is still posted before the events are
// counted. The container tests enter through on_script_call instead and check the list of running
// requests and the wait function tied to it.
std::string member(const value& v, const char* key) {
  return json::to_string(v.get_item(key));
}

// Header lines of a /record answer whose name is `name` (case-blind).
std::vector<std::string> linesNamed(const value& rec, const std::string& name) {
  std::vector<std::string> out;
  const value lines = rec.get_item("lines");
  for (size_t i = 0; i < lines.length(); ++i) {
    const std::string l = json::to_string(lines.get_item(i));
    // The length test comes first because it makes the index name.size() valid. Requiring the
    // colon there keeps a longer name with the same beginning from matching: "Content-Type" has 12
    // letters, so the colon must be at index 12.
    if (l.size() > name.size() && l[name.size()] == ':' &&
        strncasecmp(l.data(), name.data(), name.size()) == 0)
      out.push_back(l);
  }
  return out;
}

// Compares whole log texts, so a line that merely contains the text does not count.
bool logged(LogTest::ScopedCapture& logs, const std::string& text) {
  const std::vector<std::string> t = logs->texts();
  return std::find(t.begin(), t.end(), text) != t.end();
}

// ---- parameter objects read back (no request made) ----

TEST(ScriptHttpRequestParams, DefaultsTimeoutsAndKeys) {
  struct Row {
    value timeout;
    int32_t expected;
  };
  // Just the positive integer 30 is taken over. The fraction 2.5, the string "0", zero, a negative
  // number and a missing value each fall back to 80 seconds.
  for (const Row& r : {Row{value(2.5), 80}, Row{str("0"), 80}, Row{value(0), 80},
                       Row{value(-1), 80}, Row{value(), 80}, Row{value(30), 30}}) {
    SCOPED_TRACE(dump(r.timeout));
    value o = object({{"url", str("http://127.0.0.1:1/")}});
    // An undefined row leaves the key out altogether, which covers an object that never mentions a
    // timeout.
    if (!r.timeout.is_undefined()) o.set_item("requestTimeout", r.timeout);
    common::HTTPRequest::RequestParams p(o);
    EXPECT_EQ(p.requestTimeout, r.expected);
    // What the loader is given: read back, never waited for.
    boost::asio::io_context io;
    // The io_context is never run, so the loader contacts nobody and its timeout can be read at
    // once.
    ASIO::BaseHTTPLoader loader(io, 4096);
    p.configureLoader(loader);
    EXPECT_EQ(loader.ioTimeoutSec, static_cast<unsigned>(r.expected));
  }
  // The capture has to exist before the next object is built, since the constructor itself logs
  // the missing callbacks.
  LogTest::ScopedCapture logs(Log::WRN);
  common::HTTPRequest::RequestParams bare(object({{"url", str("http://u/")}}));
  EXPECT_EQ(bare.type, "get");
  EXPECT_EQ(bare.outputType, common::HTTPRequest::Auto);
  EXPECT_TRUE(logged(logs, "No success calback found for HTTPRequest"));
  EXPECT_TRUE(logged(logs, "No error calback found for HTTPRequest"));
  // Output names are exact; ports only from integers (or booleans).
  common::HTTPRequest::RequestParams upper(
      object({{"output", str("JSON")}, {"proxyPort", str("8080")}, {"proxyHost", str("h")}}));
  // "JSON" in capitals is no known output and stays automatic. The port "8080" is a string, so it
  // reads as 0, while the boolean true below reads as 1.
  EXPECT_EQ(upper.outputType, common::HTTPRequest::Auto);
  EXPECT_EQ(upper.proxyPort, 0u);
  common::HTTPRequest::RequestParams json(
      object({{"output", str("json")}, {"proxyPort", value(true)}}));
  EXPECT_EQ(json.outputType, common::HTTPRequest::Json);
  EXPECT_EQ(json.proxyPort, 1u);
  // An upload ignores "body" and counts as one.
  common::HTTPRequest::RequestParams up(
      object({{"type", str("post")}, {"fromFile", str("/f")}, {"body", str("B")}}));
  EXPECT_TRUE(up.isUpload);
  EXPECT_EQ(up.body, "");
}

TEST(ScriptHttpRequestParams, CountsAbove2GiBReachScriptsWhole) {
  std::vector<value> got;
  // The file names only make both progress callbacks apply; neither file is opened, since no
  // request is made.
  value o = object({{"url", str("http://127.0.0.1:1/")},
                    {"toFile", str("/tmp/x")},
                    {"fromFile", str("/tmp/y")}});
  o.set_item("progress", value::make_function([&got](unsigned argc, const value* argv) {
               // Keeps both arguments of each download report, whereas the upload callback below
               // keeps its first one.
               for (unsigned i = 0; i < argc; ++i)
                 got.push_back(argv[i]);
               return value();
             }));
  o.set_item("uploadProgress", value::make_function([&got](unsigned argc, const value* argv) {
               if (argc) got.push_back(argv[0]);
               return value();
             }));
  common::HTTPRequest::RequestParams p(o);
  // The callback returns undefined, which does not cancel, so sendProgress answers true.
  EXPECT_TRUE(p.sendProgress(3ull << 30, 5ull << 30));
  p.sendUploadProgress(4ull << 30);
  EXPECT_TRUE(p.sendProgress(7, 9));
  // Two arguments from the first download report, one from the upload report and two from the
  // second download report make five.
  ASSERT_EQ(got.size(), 5u);
  // 3 shifted by 30 bits is 3221225472, above the 32-bit signed limit of 2147483647. A double
  // holds such a count exactly.
  EXPECT_EQ(got[0].get(0.0), static_cast<double>(3ull << 30));
  EXPECT_EQ(got[1].get(0.0), static_cast<double>(5ull << 30));
  EXPECT_EQ(got[2].get(0.0), static_cast<double>(4ull << 30));
  // Small counts stay integers.
  EXPECT_EQ(got[3], value(7));
  EXPECT_EQ(got[4], value(9));
}

// ---- what goes on the wire ----

struct WireRow {
  const char* name;
  // A function rather than a finished object, because the address is known only once the peer
  // runs.
  std::function<value(const std::string& url)> make;
  const char* method;
  const char* target;      // after the peer's origin
  const char* contentType; // the one Content-Type line, or "" for none
  const char* body;
  const char* warning; // a WRN line, or ""
};

class ScriptHttpRequest : public ScriptHttpTest {};

TEST_F(ScriptHttpRequest, WhatAParameterObjectSends) {
  const WireRow rows[] = {
      {"GetWithParams",
       [](const std::string& u) {
         // Without a body to fill, a GET puts its params in the query. The blank in "1 2" becomes
         // %20 and the integer 3 is written as plain text.
         return object({{"type", str("get")},
                        {"url", str(u)},
                        {"params", object({{"a", str("1 2")}, {"b", value(3)}})}});
       },
       "GET", "/record?a=1%202&b=3", "", "", ""},
      {"GetAfterAQuery",
       [](const std::string& u) {
         // The URL already has a query, so the params are joined with an ampersand instead of a
         // second question mark. They keep the order of the map, b before a.
         return object(
             {{"url", str(u + "?x=1")}, {"params", object({{"b", value(3)}, {"a", str("1 2")}})}});
       },
       "GET", "/record?x=1&b=3&a=1%202", "", "", ""},
      {"PostParamsAsForm",
       [](const std::string& u) {
         // A POST without a body of its own turns its params into the form body, so the target
         // stays bare.
         return object(
             {{"type", str("post")}, {"url", str(u)}, {"params", object({{"a", value(1)}})}});
       },
       "POST", "/record", "Content-Type: application/x-www-form-urlencoded", "a=1", ""},
      {"PostJsonBodyWithParamsInTheQuery",
       [](const std::string& u) {
         // With an explicit body the params move to the query. The caller's Content-Type replaces
         // the default, leaving one such line and not two.
         return object({{"type", str("post")},
                        {"url", str(u)},
                        {"params", object({{"a", value(1)}})},
                        {"body", str("{\"k\":\"v\"}")},
                        {"headers", object({{"Content-Type", str("application/json")}})}});
       },
       "POST", "/record?a=1", "Content-Type: application/json", "{\"k\":\"v\"}", ""},
      {"PostBodyDefaultType",
       [](const std::string& u) {
         // A body without a Content-Type is sent as a form, and a warning tells the script's
         // author that the default was used.
         return object({{"type", str("post")}, {"url", str(u)}, {"body", str("B")}});
       },
       "POST", "/record", "Content-Type: application/x-www-form-urlencoded", "B",
       "Set POST body with the default content type."},
      {"PatchBodyDefaultType",
       [](const std::string& u) {
         // PATCH defaults to JSON where POST defaults to a form. The question mark in the value is
         // sent as %3F, so it cannot be read as the start of a query.
         return object({{"type", str("patch")},
                        {"url", str(u)},
                        {"body", str("{}")},
                        {"params", object({{"q", str("?")}})}});
       },
       "PATCH", "/record?q=%3F", "Content-Type: application/json", "{}",
       "Set PATCH body with the default content type."},
      {"BodilessPostKeepsItsMethod",
       [](const std::string& u) {
         // No body means no Content-Type line, but the method must not fall back to GET, and a
         // Content-Length of 0 is still sent.
         return object({{"type", str("post")}, {"url", str(u)}});
       },
       "POST", "/record", "", "", ""},
      {"BodilessPatchKeepsItsMethod",
       [](const std::string& u) {
         return object({{"type", str("patch")}, {"url", str(u)}});
       },
       "PATCH", "/record", "", "", ""},
      {"PutWithItsBody",
       [](const std::string& u) {
         return object({{"type", str("put")},
                        {"url", str(u)},
                        {"body", str("<x/>")},
                        {"headers", object({{"Content-Type", str("text/xml")}})}});
       },
       "PUT", "/record", "Content-Type: text/xml", "<x/>", ""},
      {"BodilessPut",
       [](const std::string& u) {
         return object({{"type", str("put")}, {"url", str(u)}});
       },
       "PUT", "/record", "", "", ""},
      {"DeleteWithParams",
       [](const std::string& u) {
         // DELETE treats params as GET does: they go into the query and no body is sent.
         return object(
             {{"type", str("delete")}, {"url", str(u)}, {"params", object({{"id", value(7)}})}});
       },
       "DELETE", "/record?id=7", "", "", ""},
      {"SymbolType",
       [](const std::string& u) {
         // The type is built with value() and not str(), so a method name that is not a plain
         // string is accepted too.
         return object({{"type", value("post")}, {"url", str(u)}});
       },
       "POST", "/record", "", "", ""},
  };
  for (const WireRow& r : rows) {
    SCOPED_TRACE(r.name);
    // A new capture for each row keeps one row's warning from satisfying the next.
    LogTest::ScopedCapture logs(Log::WRN);
    auto c = run(r.make(peer.url("/record")));
    ASSERT_TRUE(finished(c));
    ASSERT_EQ(c->successData.size(), 1u) << c->events[0];
    // The peer answers /record with a JSON description of the request it received, which arrives
    // here already parsed.
    const value rec = c->successData[0];
    EXPECT_EQ(member(rec, "method"), r.method);
    EXPECT_EQ(member(rec, "target"), r.target);
    const std::vector<std::string> types = linesNamed(rec, "Content-Type");
    // Comparing the whole list proves both that the line is there and that it is not repeated.
    if (*r.contentType)
      EXPECT_EQ(types, std::vector<std::string>{r.contentType});
    else
      EXPECT_TRUE(types.empty()) << types[0];
    EXPECT_EQ(member(rec, "body"), r.body);
    const std::string m = r.method;
    // These methods must state a length even when nothing follows, so a row without a body expects
    // "Content-Length: 0".
    if (m == "POST" || m == "PUT" || m == "PATCH")
      EXPECT_EQ(linesNamed(rec, "Content-Length"),
                std::vector<std::string>{"Content-Length: " + std::to_string(strlen(r.body))});
    // Rows with an empty warning make no claim about the log.
    if (*r.warning) EXPECT_TRUE(logged(logs, r.warning));
    EXPECT_EQ(c->events[0].substr(c->events[0].size() - 4), " 200");
  }
}

TEST_F(ScriptHttpRequest, HeaderLinesFollowTheMapInItsOrder) {
  auto c =
      run(object({{"url", str(peer.url("/record"))},
                  {"headers", object({{"X-B", str("2")}, {"X-A", value(1)}, {"X-C", str("")}})}}));
  ASSERT_TRUE(finished(c));
  ASSERT_EQ(c->successData.size(), 1u);
  const value lines = c->successData[0].get_item("lines");
  std::vector<std::string> extra;
  for (size_t i = 0; i < lines.length(); ++i) {
    const std::string l = json::to_string(lines.get_item(i));
    // Keeps the test's own headers and drops those the loader adds by itself.
    if (l.compare(0, 2, "X-") == 0) extra.push_back(l);
  }
  // The order is that of the map, not alphabetical. The number 1 becomes text, and an empty value
  // still sends its header line.
  EXPECT_EQ(extra, (std::vector<std::string>{"X-B: 2", "X-A: 1", "X-C: "}));
}

TEST_F(ScriptHttpRequest, RefusedStartsCallNothing) {
  struct Row {
    const char* name;
    value object;
    const char* log;
  };
  // These are refused before a connection is tried. A line break inside a header value would end
  // that line and begin another, a blank is not allowed in a header name, and "fetch" is no method
  // the request knows.
  const Row rows[] = {
      {"NoUrl", object({}), "Cannot start HTTP request: Malformed URL ''"},
      {"NoScheme", object({{"url", str("127.0.0.1/x")}}),
       "Cannot start HTTP request: Malformed URL"},
      {"HeaderInjection",
       object({{"url", str(peer.url("/record"))},
               {"headers", object({{"X-A", str("v\r\nX-Injected: 1")}})}}),
       "Cannot start HTTP request: Refused header entry [X-A]"},
      {"HeaderNameNoToken",
       object({{"url", str(peer.url("/record"))}, {"headers", object({{"X A", str("v")}})}}),
       "Cannot start HTTP request: Refused header entry"},
      {"MadeUpMethod", object({{"url", str(peer.url("/record"))}, {"type", str("fetch")}}),
       "Cannot start HTTP request: Unknown HTTP method [fetch]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogTest::ScopedCapture logs(Log::WRN);
    auto c = run(r.object);
    // Read before the main loop runs, so a refused request must never have stayed in the list.
    EXPECT_EQ(container->runningRequests(), 0u);
    // Gives a wrongly posted callback the chance to arrive before the events are found empty.
    drain();
    EXPECT_TRUE(c->events.empty());
    bool found = false;
    for (const std::string& t : logs->texts())
      found = found || t.compare(0, strlen(r.log), r.log) == 0;
    // Only the beginning of the log text is compared, so the details after it may vary.
    EXPECT_TRUE(found) << r.log;
  }
}

// ---- what the callbacks receive ----

struct ResultRow {
  const char* name;
  std::string path;   // on the peer
  const char* output; // "" for automatic
  // An empty text means that some error is expected, with its wording left open.
  const char* event;  // the one callback's record
};

TEST_F(ScriptHttpRequest, ResultsByOutputAndMediaType) {
  // A port where nothing listens, used after the table for a refused connection.
  const unsigned closed = testsupport::freeLoopbackPort();
  // With automatic output the media type decides: JSON types are parsed, text and XML arrive as
  // strings, and an image becomes a stream. A named output overrides this, so text/plain holding
  // [3] is parsed when JSON is asked for. An answer of status 200 can still end in the error
  // callback, as when an image is asked for as a string or when text follows the JSON value.
  const ResultRow rows[] = {
      {"JsonWithCharset", "/typed?type=application/json;%20charset=utf-8&body=%7B%22a%22:1%7D", "",
       "success {\"a\":1} 200"},
      {"TextJsonType", "/typed?type=text/json&body=[1,2]", "", "success [1,2] 200"},
      {"PlainText", "/typed?type=text/plain&body=hi", "", "success \"hi\" 200"},
      {"XmlSuffix", "/typed?type=application/atom%2Bxml&body=%3Ca/%3E", "", "success \"<a/>\" 200"},
      {"EmptyWithoutType", "/typed?body=", "", "success \"\" 200"},
      {"ImageIsAStream", "/typed?type=image/png&body=PNG", "", "success \"stream\" 200"},
      {"ImageAsString", "/typed?type=image/png&body=PNG", "string",
       "error #cannot convert to text 200"},
      {"OctetsForcedToString", "/typed?type=application/octet-stream&body=abc", "string",
       "success \"abc\" 200"},
      {"JsonOutputOfEmptyBody", "/typed?type=application/json&body=", "json",
       "error #bad response: JSON expected 200"},
      {"JsonWithTrailingText", "/typed?type=application/json&body=%7B%7D%20x", "json",
       "error #bad response: JSON expected 200"},
      {"JsonWithTrailingBlanks", "/typed?type=application/json&body=%7B%7D%20%0A", "json",
       "success {} 200"},
      {"JsonOfText", "/typed?type=text/plain&body=%5B3%5D", "json", "success [3] 200"},
      {"BytesWithoutFile", "/typed?type=text/plain&body=hi", "bytes", "success \"stream\" 200"},
      {"NotFound", "/status/404", "", "error #Bad HTTP response status 404 [Not Found] 404"},
      {"ServerError", "/status/503", "", "error #Bad HTTP response status 503 [Scripted] 503"},
      {"CutBody", "/cut-body", "", ""},
  };
  for (const ResultRow& r : rows) {
    SCOPED_TRACE(r.name);
    value o = object({{"url", str(peer.url(r.path))}});
    // An empty output leaves the key out, which selects the automatic choice.
    if (*r.output) o.set_item("output", str(r.output));
    auto c = run(o);
    ASSERT_TRUE(finished(c));
    drain();
    // Counted after drain(), so a second callback for the same request would show.
    ASSERT_EQ(c->events.size(), 1u);
    if (*r.event)
      EXPECT_EQ(c->events[0], r.event);
    else
      EXPECT_EQ(c->events[0].compare(0, 6, "error "), 0) << c->events[0];
    // Script values may be touched on the main loop's thread only, so no callback may have come
    // from a loader thread.
    EXPECT_FALSE(c->offMainThread);
  }
  auto refused = run(object({{"url", str("http://127.0.0.1:" + std::to_string(closed) + "/")}}));
  ASSERT_TRUE(finished(refused));
  // No HTTP answer exists here; 601 is the loader's own status for a connection that failed.
  EXPECT_EQ(refused->events[0].substr(refused->events[0].size() - 4), " 601");
}

TEST_F(ScriptHttpRequest, NoContentAnswerIsAnEmptySuccess) {
  testsupport::TempDir dir;
  testsupport::Nginx nginx(dir.path());
  testsupport::Nginx::Options o;
  // An answer of 204 has neither a body nor a media type, and it must count as a success with an
  // empty string, not as an empty response error.
  o.serverDirectives = "location /none { return 204; }";
  nginx.start(o);
  auto c =
      run(object({{"url", str("http://127.0.0.1:" + std::to_string(nginx.port()) + "/none")}}));
  ASSERT_TRUE(finished(c));
  EXPECT_EQ(c->events, std::vector<std::string>{"success \"\" 204"});
}

TEST_F(ScriptHttpRequest, OutputFileGetsTheBodyOrStaysAsItWas) {
  testsupport::TempDir dir;
  const std::string file = dir.file("out.png");
  { std::ofstream(file) << "old content"; }
  // A failing download keeps the file as it was.
  for (const char* path : {"/status/404", "/cut-body", "/cut-binary"}) {
    SCOPED_TRACE(path);
    auto c = run(object({{"url", str(peer.url(path))}, {"toFile", str(file)}}));
    ASSERT_TRUE(finished(c));
    EXPECT_EQ(c->events[0].compare(0, 6, "error "), 0);
    // An error status and a body cut short, as text or as binary, must each leave the earlier
    // content complete, so the file may be replaced only once the download has succeeded.
    EXPECT_EQ(testsupport::readFile(file), "old content");
  }
  // A finished one replaces it (written while it arrives); success gets the
  // body's MD5. The opened file is logged in the scripts' own words.
  LogTest::ScopedCapture cap(Log::EVT);
  auto ok = run(object(
      {{"url", str(peer.url("/typed?type=image/png&body=PNGDATA"))}, {"toFile", str(file)}}));
  ASSERT_TRUE(finished(ok));
  EXPECT_EQ(testsupport::readFile(file), "PNGDATA");
  std::string md5;
  ASSERT_EQ(testsupport::Process::run({"md5sum", file}, &md5), 0);
  // md5sum prints 32 hexadecimal digits and then the file name, so the first 32 characters are the
  // sum the callback must report.
  EXPECT_EQ(ok->events[0], "success \"" + md5.substr(0, 32) + "\" 200");
  // The search text leaves out the first letters of the word, so a line that spells them
  // differently is collected too and fails the comparison. Exactly one such line is allowed.
  std::vector<std::string> opened;
  for (const auto& e : cap->entries())
    if (e.text.find("ened /") != std::string::npos) opened.push_back(e.text);
  EXPECT_EQ(std::vector<std::string>{"OPened " + file}, opened);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask 0044 holds the read bits for group and others. A temporary file made with mode 0600
  // and then renamed would have neither.
  EXPECT_NE(st.st_mode & 0044, 0u) << "a download is readable as an ordinary file is";
  // No temporary file is left behind.
  std::string listing;
  testsupport::Process::run({"ls", "-A", dir.path()}, &listing);
  // The -A option also lists names that begin with a dot, so a hidden temporary file would appear
  // here.
  EXPECT_EQ(listing, "out.png\n");
  // A folder that does not exist.
  const std::string missing = dir.file("no/such/out.bin");
  auto bad = run(object({{"url", str(peer.url("/typed?type=image/png&body=x"))},
                         {"toFile", str(missing)},
                         {"output", str("bytes")}}));
  ASSERT_TRUE(finished(bad));
  // The status stays 200 because the server did answer; the failure is local, in opening the file.
  EXPECT_EQ(bad->events[0], "error #Cannot open output file for writing: " + missing + " 200");
}

TEST_F(ScriptHttpRequest, LargeBinaryDownloadIsWrittenWhileItArrives) {
  testsupport::TempDir dir;
  testsupport::Nginx nginx(dir.path() + "/ng");
  testsupport::Nginx::Options o;
  // Maps the .bin suffix to a binary media type, so the answer's type does not depend on the
  // server's defaults.
  o.serverDirectives = "types { application/octet-stream bin; }";
  // 40 shifted by 20 bits is 41943040 bytes, the size that the file and the last progress report
  // must both reach.
  const std::string doc = nginx.makeDocOfSize("big.bin", 40ull << 20, 'z');
  nginx.start(o);
  const std::string file = dir.file("big.out");
  auto c =
      run(object({{"url", str("http://127.0.0.1:" + std::to_string(nginx.port()) + "/big.bin")},
                  {"toFile", str(file)}}),
          true);
  ASSERT_TRUE(finished(c));
  std::string md5;
  ASSERT_EQ(testsupport::Process::run({"md5sum", doc}, &md5), 0);
  // The sum comes from the served document, not from the download, so a fault in writing cannot
  // hide in both sides.
  EXPECT_EQ(c->events[0], "success \"" + md5.substr(0, 32) + "\" 200");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 40ull << 20);
  ASSERT_FALSE(c->progress.empty());
  EXPECT_EQ(c->progress.back(), 40ull << 20);
}

TEST_F(ScriptHttpRequest, ProgressFollowsTheBodyAndFalseCancels) {
  testsupport::TempDir dir;
  auto c =
      run(object({{"url", str(peer.url("/progressive"))}, {"toFile", str(dir.file("p"))}}), true);
  ASSERT_TRUE(finished(c));
  // Pieces 60 ms apart; a loaded machine may read two at once.
  ASSERT_FALSE(c->progress.empty());
  // The body is 15 bytes long, and the last report has to cover all of it.
  EXPECT_EQ(c->progress.back(), 15u);
  EXPECT_TRUE(std::is_sorted(c->progress.begin(), c->progress.end()));
  // Pieces are 5 bytes each, so a report can be 5, 10 or 15. Two pieces read together skip a step
  // but still give a multiple of 5.
  for (uint64_t p : c->progress)
    EXPECT_EQ(p % 5, 0u);
  EXPECT_EQ(c->events[0].compare(0, 8, "success "), 0);
  // Progress without "toFile" is not reported.
  auto quiet = run(object({{"url", str(peer.url("/progressive"))}}), true);
  ASSERT_TRUE(finished(quiet));
  EXPECT_TRUE(quiet->progress.empty());
  // Both the boolean false and the integer 0 cancel; the undefined answer in the parameter test
  // above does not.
  for (const value& answer : {value(false), value(0)}) {
    SCOPED_TRACE(dump(answer));
    value o = object({{"url", str(peer.url("/progressive"))}, {"toFile", str(dir.file("q"))}});
    // run() would start the request at once, so the callbacks are attached first and the answer
    // set before the request begins.
    auto cancel = withCallbacks(o, true);
    cancel->progressAnswer = answer;
    container->request(o);
    ASSERT_TRUE(finished(cancel));
    drain();
    // The first report is answered with a cancel, and none may follow it.
    ASSERT_EQ(cancel->progress.size(), 1u);
    EXPECT_LE(cancel->progress[0], 15u);
    // A cancelled download ends through the error callback, exactly once, and then leaves the
    // running list.
    EXPECT_EQ(cancel->events, std::vector<std::string>{"error #empty response 703"});
    EXPECT_EQ(container->runningRequests(), 0u);
  }
}

TEST_F(ScriptHttpRequest, ProxiesHttpAndHttpsAndAMalformedOne) {
  testsupport::TempDir dir;
  testsupport::TestCA ca(dir.file("ca"), "VX Script Test Root");
  testsupport::TestCA::Cert cert = ca.issue("server", "127.0.0.1", {"IP:127.0.0.1"});
  chmod(cert.keyFile.c_str(), 0644);
  // OpenSSL takes its default root certificates from this variable, so the root made for this test
  // becomes trusted. It is removed again at the end, since it applies to the whole process.
  setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
  testsupport::TempDir ngdir;
  testsupport::Nginx nginx(ngdir.path());
  nginx.writeDoc("doc.txt", "through the proxy");
  testsupport::Nginx::Options no;
  no.certFile = cert.chainFile;
  no.keyFile = cert.keyFile;
  no.serverDirectives = "types { text/plain txt; }";
  nginx.start(no);
  testsupport::TempDir pdir;
  testsupport::TinyProxy proxy(pdir.path());
  testsupport::TinyProxy::Options po;
  // Allows CONNECT to the port nginx was given, which is not the usual one for https.
  po.connectPorts = {nginx.tlsPort()};
  proxy.start(po);
  const std::string viaProxy = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string http = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/doc.txt";
  const std::string https = "https://127.0.0.1:" + std::to_string(nginx.tlsPort()) + "/doc.txt";
  // The process-wide proxy, for http and (through CONNECT) https.
  common::HTTPRequest::setProxy(viaProxy);
  for (const std::string& u : {http + "?via=global", https}) {
    SCOPED_TRACE(u);
    auto c = run(object({{"url", str(u)}}));
    ASSERT_TRUE(finished(c));
    EXPECT_EQ(c->events[0], "success \"through the proxy\" 200");
  }
  // The query text marks the plain request in the proxy's log. The https request shows there just
  // as a CONNECT, because its path travels inside the tunnel.
  EXPECT_NE(proxy.log().find("via=global"), std::string::npos);
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos);
  // A request's own proxy wins; a host without a port does not count.
  common::HTTPRequest::setProxy("127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()));
  // The process-wide proxy now points at a port where nothing listens, so this request can succeed
  // only through its own.
  auto own = run(object({{"url", str(http + "?via=own")},
                         {"proxyHost", str("127.0.0.1")},
                         {"proxyPort", value(static_cast<int>(proxy.port()))}}));
  ASSERT_TRUE(finished(own));
  EXPECT_EQ(own->events[0], "success \"through the proxy\" 200");
  EXPECT_NE(proxy.log().find("via=own"), std::string::npos);
  // The host alone is ignored and the unreachable process-wide proxy is used, which is why the
  // connection fails with 601.
  auto hostOnly = run(object({{"url", str(http)}, {"proxyHost", str("127.0.0.1")}}));
  ASSERT_TRUE(finished(hostOnly));
  EXPECT_EQ(hostOnly->events[0].substr(hostOnly->events[0].size() - 4), " 601");
  // A proxy the loader cannot parse fails the request; it never goes direct.
  for (const char* bad : {"no-port-here", ":8080", "host:"}) {
    SCOPED_TRACE(bad);
    common::HTTPRequest::setProxy(bad);
    auto c = run(object({{"url", str(http)}}));
    ASSERT_TRUE(finished(c));
    // nginx could be reached directly, so a fallback to a direct connection would show as a
    // success here.
    EXPECT_EQ(c->events, std::vector<std::string>{"error #bad proxy 600"});
  }
  unsetenv("SSL_CERT_FILE");
}

TEST_F(ScriptHttpRequest, HttpsWithoutATrustedChainFails) {
  testsupport::TempDir dir;
  // The certificate fits the host, but its root is never announced through SSL_CERT_FILE, so the
  // chain ends at an unknown issuer.
  testsupport::TestCA ca(dir.file("ca"), "VX Untrusted Root");
  testsupport::TestCA::Cert cert = ca.issue("server", "127.0.0.1", {"IP:127.0.0.1"});
  chmod(cert.keyFile.c_str(), 0644);
  testsupport::Nginx nginx(dir.path() + "/ng");
  testsupport::Nginx::Options no;
  no.certFile = cert.chainFile;
  no.keyFile = cert.keyFile;
  nginx.writeDoc("doc.txt", "secret");
  nginx.start(no);
  auto c = run(
      object({{"url", str("https://127.0.0.1:" + std::to_string(nginx.tlsPort()) + "/doc.txt")}}));
  ASSERT_TRUE(finished(c));
  // Only the outcome is fixed; the wording of a TLS failure is left open.
  EXPECT_EQ(c->events[0].compare(0, 6, "error "), 0) << c->events[0];
}

TEST_F(ScriptHttpRequest, BasicCredentialsStayOffPlainHttpToOtherHosts) {
  // Refused before anything is sent: no connection is made.
  auto c =
      run(object({{"url", str("http://192.0.2.1/x")},
                  {"auth", str("basic")},
                  {"credentials", object({{"username", str("u")}, {"password", str("pw")}})}}));
  ASSERT_TRUE(finished(c));
  // Status 600 marks a request stopped on this side, as with the bad proxy above.
  EXPECT_EQ(c->events, std::vector<std::string>{"error #Basic credentials need https 600"});
  // Loopback keeps them (a local proxy or service).
  auto local =
      run(object({{"url", str(peer.url("/echo-auth"))},
                  {"output", str("string")},
                  {"auth", str("basic")},
                  {"credentials", object({{"username", str("u")}, {"password", str("pw")}})}}));
  ASSERT_TRUE(finished(local));
  // The header carries the name and the password joined by a colon, in Base64.
  EXPECT_EQ(local->events[0], "success \"authorization=Basic dTpwdw==\" 200");
  // Plug-in names are exact: "Basic" is none, and says so.
  LogTest::ScopedCapture logs(Log::WRN);
  auto capital =
      run(object({{"url", str(peer.url("/echo-auth"))},
                  {"output", str("string")},
                  {"auth", str("Basic")},
                  {"credentials", object({{"username", str("u")}, {"password", str("pw")}})}}));
  ASSERT_TRUE(finished(capital));
  // An unknown plug-in name does not stop the request; it is sent without an authorization header
  // and a warning names it.
  EXPECT_EQ(capital->events[0], "success \"authorization=none\" 200");
  EXPECT_TRUE(logged(logs, "Unknown AUTH: Basic"));
}

TEST_F(ScriptHttpRequest, NoSecretReachesTheLog) {
  // The mask has every bit set, so lines of every level are searched.
  LogTest::ScopedCapture logs(0xFFFFFFFF);
  // One marker each goes into the URL's query, the body and the credentials, so a hit names the
  // place that was logged.
  auto c = run(
      object({{"url", str(peer.url("/typed?type=text/plain&body=ok&access_token=SECRET1"))},
              {"type", str("post")},
              {"body", str("password=SECRET2")},
              {"auth", str("basic")},
              {"credentials", object({{"username", str("u")}, {"password", str("SECRET3")}})}}));
  ASSERT_TRUE(finished(c));
  // The container goes while the capture is still active, so the lines written during teardown are
  // searched as well.
  container.reset();
  drain();
  for (const std::string& t : logs->texts())
    for (const char* s : {"SECRET1", "SECRET2", "SECRET3"})
      EXPECT_EQ(t.find(s), std::string::npos) << t;
}

// ---- uploads ----

class ScriptHttpUpload : public ScriptHttpTest {};

TEST_F(ScriptHttpUpload, FiftyMegabytesArriveWholeWithProgress) {
  testsupport::TempDir dir;
  const std::string file = dir.file("big.bin");
  {
    // The inner scope closes the stream, so the file is complete on disk before its sum is taken
    // and the upload begins.
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 50; ++i) {
      // One byte in every 4096 is set from the block and its place in it: block 2 at offset 12288
      // gets 62 + 3 = 65. Blocks that are lost, repeated or swapped therefore change the checksum.
      for (size_t j = 0; j < block.size(); j += 4096)
        block[j] = static_cast<char>(i * 31 + j / 4096);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  std::string sha;
  ASSERT_EQ(testsupport::Process::run({"sha256sum", file}, &sha), 0);
  // The body and the params are decoys: if either were sent with the file, the size or the
  // checksum would differ.
  auto c = run(object({{"url", str(peer.url("/upload-raw"))},
                       {"type", str("post")},
                       {"fromFile", str(file)},
                       {"body", str("ignored")},
                       {"params", object({{"ignored", value(1)}})}}),
               false, true);
  ASSERT_TRUE(finished(c));
  ASSERT_EQ(c->successData.size(), 1u) << c->events[0];
  EXPECT_EQ(member(c->successData[0], "sha256"), sha.substr(0, 64));
  // 50 shifted by 20 bits is 52428800 bytes.
  EXPECT_EQ(member(c->successData[0], "received"), std::to_string(50u << 20));
  ASSERT_FALSE(c->uploaded.empty());
  EXPECT_EQ(c->uploaded.back(), 50u << 20);
  EXPECT_TRUE(std::is_sorted(c->uploaded.begin(), c->uploaded.end()));
}

TEST_F(ScriptHttpUpload, MissingFileIsAnErrorOf400) {
  auto c = run(object({{"url", str(peer.url("/upload-raw"))},
                       {"type", str("post")},
                       {"fromFile", str("/nonexistent/file.bin")}}));
  ASSERT_TRUE(finished(c));
  // The comparison of the whole list also shows that the error callback runs just once for a file
  // that cannot be opened.
  EXPECT_EQ(c->events, std::vector<std::string>{"error #Failed to open file 400"});
}

// ---- the container ----

class ScriptHttpContainer : public ScriptHttpTest {
protected:
  // Shared with the script functions, which hold their own copy of the pointer and may outlive the
  // fixture.
  std::shared_ptr<std::vector<std::string>> waits = std::make_shared<std::vector<std::string>>();
  // Makes a script function that records its name and first argument. A call with 0 is recorded as
  // "a(0)" and a call without arguments as "a()".
  value waiter(const std::string& name) {
    auto w = waits;
    return value::make_function([w, name](unsigned argc, const value* argv) {
      w->push_back(name + "(" + (argc ? dump(argv[0]) : "") + ")");
      return value();
    });
  }
  // Returns whether the container recognised the call; a call it handles must leave the result
  // undefined.
  bool call(const char* name, unsigned argc, const value* argv) {
    value result;
    const bool handled = container->on_script_call(nullptr, name, argc, argv, result);
    if (handled) EXPECT_TRUE(result.is_undefined());
    return handled;
  }
};

TEST_F(ScriptHttpContainer, DispatchByExactNameAndCount) {
  const value one[2] = {waiter("a"), value()};
  // Nothing is running, so the function is called at once and receives 0.
  EXPECT_TRUE(call("httpWaitForAll", 1, one));
  EXPECT_EQ(*waits, std::vector<std::string>{"a(0)"});
  // A known name with the wrong number of arguments is not handled, nor is a name in another
  // letter case or a null name.
  EXPECT_FALSE(call("httpRequest", 2, one));
  EXPECT_FALSE(call("httpCancelWaitForAll", 1, one));
  EXPECT_FALSE(call("httpwaitforall", 1, one));
  EXPECT_FALSE(call(nullptr, 0, one));
  EXPECT_TRUE(call("httpCancelWaitForAll", 0, nullptr));
  // No url: nothing listed, a wait runs at once.
  const value bad[1] = {object({})};
  EXPECT_TRUE(call("httpRequest", 1, bad));
  // A request refused for its missing URL must not be listed, or a later wait would never end.
  EXPECT_EQ(container->runningRequests(), 0u);
  const value w[1] = {waiter("b")};
  EXPECT_TRUE(call("httpWaitForAll", 1, w));
  EXPECT_EQ(waits->back(), "b(0)");
}

TEST_F(ScriptHttpContainer, WaitRunsRightAfterTheLastCallback) {
  auto order = waits;
  value a = object({{"url", str(peer.url("/typed?type=text/plain&body=a"))}});
  value b = object({{"url", str(peer.url("/status/404"))}});
  auto ca = withCallbacks(a);
  auto cb = withCallbacks(b);
  const value args[1] = {a};
  ASSERT_TRUE(call("httpRequest", 1, args));
  const value args2[1] = {b};
  ASSERT_TRUE(call("httpRequest", 1, args2));
  // Both requests are listed before the main loop runs, so the waits below find work pending and
  // are not called at once.
  EXPECT_EQ(container->runningRequests(), 2u);
  LogTest::ScopedCapture logs(Log::WRN);
  const value first[1] = {waiter("first")};
  ASSERT_TRUE(call("httpWaitForAll", 1, first));
  // There is room for one wait only: the second replaces the first, which is then never called.
  const value second[1] = {waiter("second")};
  ASSERT_TRUE(call("httpWaitForAll", 1, second));
  EXPECT_TRUE(logged(logs, "Another cancel is called - drop the previous one"));
  ASSERT_TRUE(pumpUntil([&] { return !waits->empty(); }));
  drain();
  // The empty parentheses tell this call, made after the last request ended, from the immediate
  // one, which passes 0.
  EXPECT_EQ(*waits, std::vector<std::string>{"second()"});
  // The request answered with 404 counts as ended too, so an error does not hold up the wait.
  EXPECT_EQ(ca->finals + cb->finals, 2);
  EXPECT_EQ(container->runningRequests(), 0u);
  // A cancelled wait is not called; the request still ends normally.
  value d = object({{"url", str(peer.url("/typed?type=text/plain&body=d"))}});
  auto cd = withCallbacks(d);
  const value args3[1] = {d};
  ASSERT_TRUE(call("httpRequest", 1, args3));
  const value third[1] = {waiter("third")};
  ASSERT_TRUE(call("httpWaitForAll", 1, third));
  ASSERT_TRUE(call("httpCancelWaitForAll", 0, nullptr));
  ASSERT_TRUE(finished(cd));
  drain();
  // The one entry is still "second()" from above, so the cancelled wait added nothing.
  EXPECT_EQ(waits->size(), 1u);
}

TEST_F(ScriptHttpContainer, TeardownMidRequestCallsNoScript) {
  LogTest::ScopedCapture logs(Log::EVT);
  std::vector<std::shared_ptr<Calls>> calls;
  testsupport::TempDir dir;
  calls.push_back(run(object({{"url", str(peer.url("/stall"))}})));
  calls.push_back(
      run(object({{"url", str(peer.url("/progressive"))}, {"toFile", str(dir.file("p"))}}), true));
  calls.push_back(run(object({{"url", str(peer.url("/typed?type=text/plain&body=x"))}})));
  const value w[1] = {waiter("w")};
  ASSERT_TRUE(call("httpWaitForAll", 1, w));
  // The window goes once the last load has finished on its thread, its
  // result already posted to the main loop.
  ASSERT_TRUE(logs->waitForPart("Detected downloaded data type", std::chrono::seconds(20)));
  container.reset();
  // Whatever was already posted for them finds them detached.
  drain();
  for (const auto& c : calls)
    EXPECT_TRUE(c->events.empty()) << c->events[0];
  EXPECT_TRUE(waits->empty());
}

} // namespace
} // namespace ScriptHttp
