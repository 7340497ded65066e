// The UI engine's http and https loads through SciterHTTPRequestContainer,
// on a private X server: a test window whose host routes "http*" requests
// as the tray window does shows an https image and style sheet from nginx
// and never runs a script from there; requests of every method, with
// parameters and headers, against the scripted HTTP peer; failures
// answered with their status; a container that goes mid-load.

#include "UI/http/SciterHTTPRequest.h"

#include "ASIO/Processor.h"
#include "GtkFixture.h"
#include "HTTPLoader/LoaderSupport.h"
#include "Log/LogCapture.h"
#include "Mootline/Posting.h"
#include "UIEngine/RequestApi.h"
#include "UIEngine/Window.h"
#include "UIValue/TextConvert.h"
#include "support/Nginx.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/Wait.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace {

using sciter::value;

// A window routed as the tray window routes its loads.
struct TrayLikeWindow : sciter::window {
  // Takes a reference for the test, which close() gives back; the window is freed through that
  // count and not by delete.
  explicit TrayLikeWindow(SciterHTTPRequestContainer* c) : window(WindowAlpha), container(c) {
    add_ref();
    // The engine gets a pointer to the member log, so the log has to live as long as the window.
    SciterSetupDebugOutput(get_hwnd(), &log, uitest::OutputLog::proc);
  }
  unsigned on_load_data(SCN_LOAD_DATA* rq) override {
    const std::string url = aux::w2utf(rq->uri);
    // The four-letter prefix covers both http and https. With no container set, such a load falls
    // through to the base class too.
    if (url.compare(0, 4, "http") == 0 && container) {
      container->add(static_cast<HREQUEST>(rq->requestId));
      return LoadDelayed;
    }
    return sciter::window::on_load_data(rq);
  }
  // Destroys the widget, lets the main loop finish what that set off while the object still
  // exists, and then drops the reference taken by the constructor. The window must not be used
  // afterwards.
  void close() {
    GtkWidget* h = get_hwnd();
    if (h) gtk_widget_destroy(h);
    uitest::drain();
    release();
  }
  // Not owned; it has to be set to null when the container goes before the window does.
  SciterHTTPRequestContainer* container;
  uitest::OutputLog log;
};

std::string redPng(int size) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, size, size);
  // The colour is written as RGBA: FF red, 00 green, 00 blue, FF alpha. The image has no alpha
  // channel, so it is plain red.
  gdk_pixbuf_fill(pb, 0xFF0000FF);
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr);
  // Copied by length, since PNG data holds zero bytes; the library's buffer can then be freed.
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// The window lives on the test's thread and the network work on the loop's. A request goes from
// the window's on_load_data to the container, and its outcome comes back through the main loop,
// which the test has to keep running.
class EngineResourceLoad : public uitest::GtkTest {
protected:
  EngineResourceLoad() : loop("VXEngineLoads") {}
  void SetUp() override {
    uitest::GtkTest::SetUp();
    if (IsSkipped()) return;
    loop.start();
    // Waits for the loop to be up before a container is built on its context.
    loop.wait4Run();
    // The context belongs to the loop, so the shared pointer gets a deleter that does nothing; a
    // real delete would free a member of the loop.
    io = boost::shared_ptr<boost::asio::io_context>(&loop.ioService(),
                                                    [](boost::asio::io_context*) {});
    container.reset(new SciterHTTPRequestContainer(io));
    window = new TrayLikeWindow(container.get());
    // The proxy is global to the process, so it is emptied before and after each case to keep one
    // case's value from reaching the next.
    SciterHTTPRequest::setGlobalProxy("");
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when the window is still null. The order matters:
    // first the window, which points to the container, then the container, which uses the loop,
    // then the loop.
    if (window) window->close();
    container.reset();
    uitest::drain();
    loop.stop(true);
    SciterHTTPRequest::setGlobalProxy("");
  }

  // One request through the window's host; its outcome once it ends.
  std::shared_ptr<SciterTestOutcome> load(const SciterTestRequest& rq) {
    // Outcome and flag are shared with the callback, so a callback that arrives after the wait has
    // given up still writes to live memory. The caller then gets a default outcome and its own
    // checks report that.
    auto out = std::make_shared<SciterTestOutcome>();
    auto done = std::make_shared<bool>(false);
    EXPECT_TRUE(
        SciterRequestForTest(window->get_hwnd(), rq, [out, done](const SciterTestOutcome& o) {
          *out = o;
          *done = true;
        }));
    EXPECT_TRUE(uitest::waitFor([&] { return *done; })) << rq.url;
    return out;
  }
  // The common starting point for requests; cases change the kind, the method or the body
  // afterwards.
  SciterTestRequest image(const std::string& url) {
    SciterTestRequest r;
    r.url = url;
    r.kind = ResourceImage;
    return r;
  }

  // Declared before the context pointer and the container, so it is destroyed after them.
  ASIO::Processor loop;
  boost::shared_ptr<boost::asio::io_context> io;
  std::unique_ptr<SciterHTTPRequestContainer> container;
  TrayLikeWindow* window = nullptr;
};

TEST_F(EngineResourceLoad, HttpsImageAndSheetShowButNoRemoteScriptRuns) {
  testsupport::TempDir dir;
  testsupport::TestCA ca(dir.file("ca"), "VX Engine Test Root");
  testsupport::TestCA::Cert cert = ca.issue("server", "127.0.0.1", {"IP:127.0.0.1"});
  // Lets the server read the key even when it runs under another user.
  chmod(cert.keyFile.c_str(), 0644);
  // OpenSSL reads this variable for its default trust file, which makes the test root accepted. It
  // has to be set before the first load.
  setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
  testsupport::TempDir ngdir;
  testsupport::Nginx nginx(ngdir.path());
  nginx.writeDoc("red.png", redPng(40));
  nginx.writeDoc("green.css", "#s { width: 40px; height: 40px; background-color: #00ff00; }");
  nginx.writeDoc("evil.js", "var evilRan = true;");
  testsupport::Nginx::Options o;
  o.certFile = cert.chainFile;
  o.keyFile = cert.keyFile;
  o.serverDirectives = "types { image/png png; text/css css; application/javascript js; }";
  nginx.start(o);
  const std::string base = "https://127.0.0.1:" + std::to_string(nginx.tlsPort());
  LogTest::ScopedCapture logs(Log::WRN);
  // Margins are zero and the image is a block, so the image fills y 0 to 39 and the div y 40 to
  // 79. The inline script proves that scripts run at all; without it, a missing evilRan could
  // merely mean that scripting was off.
  const std::string html =
      "<html><head><style>html, body { margin: 0; padding: 0; } img { display: block; }</style>"
      "<link rel=\"stylesheet\" href=\"" +
      base +
      "/green.css\">"
      "<script src=\"" +
      base +
      "/evil.js\"></script>"
      "<script>var localRan = true; view.show();</script></head>"
      "<body><img src=\"" +
      base +
      "/red.png\" width=\"40\" height=\"40\"><div id=\"s\"></div>"
      "</body></html>";
  ASSERT_TRUE(SciterLoadHtml(window->get_hwnd(), reinterpret_cast<const uint8_t*>(html.data()),
                             static_cast<uint32_t>(html.size()), u"this://app/tray.html"));
  // Image and sheet arrive after the document, so the pixels are polled: y = 10 lies in the red
  // image, y = 50 in the div that turns green only with the sheet.
  EXPECT_TRUE(uitest::waitFor([&] {
    return uitest::pixelAt(window->get_hwnd(), 10, 10) == 0xFF0000 &&
           uitest::pixelAt(window->get_hwnd(), 10, 50) == 0x00FF00;
  })) << std::hex
      << uitest::pixelAt(window->get_hwnd(), 10, 10) << " "
      << uitest::pixelAt(window->get_hwnd(), 10, 50);
  value ran;
  // The number is the length of the expression in UTF-16 units: 8 for localRan, 7 for evilRan.
  ASSERT_TRUE(SciterEval(window->get_hwnd(), u"localRan", 8, &ran));
  EXPECT_EQ(ran, value(true));
  value evil;
  // The result of the call is not checked, since the name should not exist; what counts is that no
  // value came back.
  SciterEval(window->get_hwnd(), u"evilRan", 7, &evil);
  EXPECT_TRUE(evil.is_undefined());
  bool refused = false;
  for (const std::string& t : logs->texts())
    refused = refused || t.find("Refused to load a script from the network") != std::string::npos;
  EXPECT_TRUE(refused);
  // A document from there is refused the same way.
  SciterTestRequest doc = image(base + "/red.png");
  // The same address has just loaded as an image, so it is the requested kind that leads to the
  // refusal. Status 0 means that no HTTP status was passed on.
  doc.kind = ResourceHtml;
  auto d = load(doc);
  EXPECT_FALSE(d->succeeded);
  EXPECT_EQ(d->status, 0u);
  unsetenv("SSL_CERT_FILE");
}

TEST_F(EngineResourceLoad, StatusesOtherThan200AndNoAnswerFail) {
  testsupport::TempDir ngdir;
  testsupport::Nginx nginx(ngdir.path());
  testsupport::Nginx::Options o;
  // The 201 answer carries the body "made", so the empty data expected below shows that the body
  // of a status other than 200 is dropped.
  o.serverDirectives =
      "location /none { return 204; } location /same { return 304; }"
      " location /made { return 201 made; }"
      " location /typed { default_type \"text/html; charset=utf-8\"; return 200 '<p>x</p>'; }"
      " location /plain { types { } default_type \"\"; return 200 'raw'; }";
  nginx.start(o);
  const std::string base = "http://127.0.0.1:" + std::to_string(nginx.port());
  struct Row {
    std::string path;
    unsigned status;
  };
  for (const Row& r : {Row{"/none", 204}, Row{"/same", 304}, Row{"/made", 201}}) {
    SCOPED_TRACE(r.path);
    auto out = load(image(base + r.path));
    EXPECT_FALSE(out->succeeded);
    EXPECT_EQ(out->status, r.status);
    EXPECT_TRUE(out->data.empty());
  }
  // Nobody listens on the free port, so the connection fails and there is no HTTP status to
  // report: 0.
  auto unreachable =
      load(image("http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/x"));
  EXPECT_FALSE(unreachable->succeeded);
  EXPECT_EQ(unreachable->status, 0u);
  // The header "text/html; charset=utf-8" is split in two: the type without its parameter, and the
  // charset as the encoding.
  auto typed = load(image(base + "/typed"));
  EXPECT_TRUE(typed->succeeded);
  EXPECT_EQ(typed->status, 200u);
  EXPECT_EQ(typed->data, "<p>x</p>");
  EXPECT_EQ(typed->dataType, "text/html");
  EXPECT_EQ(typed->encoding, "utf-8");
  // Failed loads have to leave the container just as the successful one does.
  EXPECT_EQ(container->running(), 0u);
}

// One request and what the peer must have seen of it; the texts are searched for anywhere in the
// record that the peer sends back.
struct MethodRow {
  const char* name;
  REQUEST_RQ_TYPE type;
  std::vector<std::pair<std::u16string, std::u16string>> params;
  std::vector<std::pair<std::u16string, std::u16string>> headers;
  std::string data;
  std::vector<std::string> expect; // pieces of the peer's record
  std::vector<std::string> absent;
};

TEST_F(EngineResourceLoad, MethodsParametersBodiesAndHeaders) {
  HTTPLoaderTest::ScriptedPeer peer;
  const MethodRow rows[] = {
      {"GetWithParams",
       RRT_GET,
       {{u"a", u"1 2"}, {u"b", u"\u00e9"}},
       {},
       "",
       {"\"method\":\"GET\"", "\"target\":\"/record?q=0&a=1%202&b=%C3%A9\""},
       {}},
      {"PostParamsAsForm",
       RRT_POST,
       {{u"a", u"1"}, {u"b", u"x y"}},
       {},
       "",
       {"\"method\":\"POST\"", "\"body\":\"a=1&b=x%20y\"",
        "Content-Type: application/x-www-form-urlencoded"},
       {}},
      {"PostBodyWithItsType",
       RRT_POST,
       {},
       {{u"Content-Type", u"application/json"}, {u"X-One", u"1"}},
       "{\"k\":1}",
       {"\"method\":\"POST\"", "Content-Type: application/json", "\"X-One: 1\"",
        "Content-Length: 7"},
       {"x-www-form-urlencoded"}},
      {"PostBodyWithoutTypeIsAForm",
       RRT_POST,
       {},
       {},
       "raw=1",
       {"\"body\":\"raw=1\"", "Content-Type: application/x-www-form-urlencoded"},
       {}},
      {"BodilessPostStaysAPost",
       RRT_POST,
       {},
       {},
       "",
       {"\"method\":\"POST\"", "Content-Length: 0"},
       {}},
      {"PutKeepsItsMethod",
       RRT_PUT,
       {},
       {{u"Content-Type", u"text/plain"}},
       "put body",
       {"\"method\":\"PUT\"", "\"body\":\"put body\"", "Content-Type: text/plain"},
       {}},
      {"DeleteKeepsItsMethod",
       RRT_DELETE,
       {{u"id", u"7"}},
       {},
       "",
       {"\"method\":\"DELETE\"", "\"target\":\"/record?q=0&id=7\""},
       {}},
      {"HeaderWithALineBreakIsLeftOut",
       RRT_GET,
       {},
       {{u"X-Bad", u"a\r\nX-Injected: 1"}, {u"X-Good", u"2"}},
       "",
       {"\"X-Good: 2\""},
       {"X-Injected", "X-Bad"}},
  };
  for (const MethodRow& r : rows) {
    SCOPED_TRACE(r.name);
    // The address already has a query, so added parameters must be joined with "&" and not with a
    // second "?".
    SciterTestRequest rq = image(peer.url("/record?q=0"));
    rq.type = r.type;
    rq.parameters = r.params;
    rq.headers = r.headers;
    rq.data = r.data;
    auto out = load(rq);
    // Ends the case on a failed load, because there would be no record to search.
    ASSERT_TRUE(out->succeeded) << out->status;
    EXPECT_EQ(out->dataType, "application/json");
    for (const std::string& e : r.expect)
      EXPECT_NE(out->data.find(e), std::string::npos) << e << " in " << out->data;
    for (const std::string& e : r.absent)
      EXPECT_EQ(out->data.find(e), std::string::npos) << e << " in " << out->data;
  }
}

TEST_F(EngineResourceLoad, ProxyMalformedFailsEmptyGoesDirect) {
  HTTPLoaderTest::ScriptedPeer peer;
  // No colon, no host and no port. The peer itself is reachable, so a success here would mean that
  // the bad proxy had been ignored.
  for (const char* bad : {"no-port", ":3128", "host:"}) {
    SCOPED_TRACE(bad);
    SciterHTTPRequest::setGlobalProxy(bad);
    auto out = load(image(peer.url("/record")));
    EXPECT_FALSE(out->succeeded);
    EXPECT_EQ(out->status, 0u);
  }
  SciterHTTPRequest::setGlobalProxy("");
  auto direct = load(image(peer.url("/record")));
  EXPECT_TRUE(direct->succeeded);
  // A proxy that answers nothing is used, not gone around.
  SciterHTTPRequest::setGlobalProxy("127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()));
  auto via = load(image(peer.url("/record")));
  EXPECT_FALSE(via->succeeded);
  EXPECT_EQ(container->running(), 0u);
}

TEST_F(EngineResourceLoad, ContainerGoingMidLoadAnswersNothing) {
  HTTPLoaderTest::ScriptedPeer peer;
  bool done = false;
  SciterTestRequest rq = image(peer.url("/stall"));
  // Sent directly and not through load(), which would wait for an end that must not come.
  ASSERT_TRUE(SciterRequestForTest(window->get_hwnd(), rq,
                                   [&done](const SciterTestOutcome&) { done = true; }));
  // The request is handed to the container within the call, so it counts at once.
  EXPECT_EQ(container->running(), 1u);
  // Cleared first, so that the window holds no pointer to a deleted container while it is closed
  // in TearDown.
  window->container = nullptr;
  container.reset();
  // The load's close runs on its thread, its end is posted to the main loop
  // and finds no one.
  testsupport::onLoop(loop, [] {});
  uitest::drain();
  EXPECT_FALSE(done);
}

} // namespace
