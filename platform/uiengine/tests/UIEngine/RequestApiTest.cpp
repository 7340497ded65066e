// The engine's request handles as a host sees them: what a request says of
// itself, completion inside the load callback and later, once only, a
// failed completion, and completion after the window is gone.

#include "UIEngine/RequestApi.h"
#include "GtkFixture.h"
#include "UIEngine/Window.h"
#include "UIValue/TextConvert.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

using namespace uitest;

namespace {

// A host that keeps every request handle it is given, or answers at once.
struct KeepingWindow : sciter::window {
  // The window holds a reference to itself from here until close() releases it, so a test that
  // creates one with new must end with close().
  KeepingWindow() : window(WindowAlpha) { add_ref(); }
  unsigned on_load_data(SCN_LOAD_DATA* rq) override {
    HREQUEST h = static_cast<HREQUEST>(rq->requestId);
    SciterRequestAPI* api = SciterAPI()->GetSciterRequestAPI();
    if (answerAtOnce) {
      api->RequestSetReceivedDataType(h, "text/plain");
      api->RequestSetSucceeded(h, 200, reinterpret_cast<const uint8_t*>("now"), 3);
      // LoadDelayed is returned on this path too, although the answer has already been given; the
      // test expects the outcome to arrive exactly once all the same.
      return LoadDelayed;
    }
    // RequestUse keeps the handle usable after the callback returns. A handle pushed to kept
    // therefore needs a matching RequestUnUse in the test.
    api->RequestUse(h);
    kept.push_back(h);
    return LoadDelayed;
  }
  // The wait runs before release() because its lambda still reads this object, and get_hwnd() may
  // turn null only after further main loop turns.
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  bool answerAtOnce = false;
  std::vector<HREQUEST> kept;
};

void toUtf8(const char16_t* text, unsigned length, void* target) {
  *static_cast<std::string*>(target) = aux::w2utf(std::u16string_view(text, length));
}
// The receivers get a pointer and a length and copy the text out. The target must point to a
// std::string, whose old content is replaced, not extended.
void toText(const char* text, unsigned length, void* target) {
  static_cast<std::string*>(target)->assign(text, length);
}
void toBytes(const uint8_t* data, unsigned length, void* target) {
  static_cast<std::string*>(target)->assign(reinterpret_cast<const char*>(data), length);
}

class RequestApi : public GtkTest {};

TEST_F(RequestApi, ARequestTellsItsShapeAndCompletesOnce) {
  auto* w = new KeepingWindow;
  SciterRequestAPI* api = SciterAPI()->GetSciterRequestAPI();
  SciterTestRequest rq;
  rq.url = "http://127.0.0.1:1/x";
  rq.kind = ResourceStyle;
  rq.type = RRT_POST;
  rq.parameters = {{u"a", u"1"}, {u"b", u"\u00e9"}};
  rq.headers = {{u"X-One", u"1"}};
  // The length of 5 keeps the NUL and the two bytes after it; built from the bare literal, the
  // string would stop at "bo".
  rq.data = std::string("bo\0dy", 5);
  auto outcome = std::make_shared<SciterTestOutcome>();
  int calls = 0;
  ASSERT_TRUE(SciterRequestForTest(w->get_hwnd(), rq, [&](const SciterTestOutcome& o) {
    *outcome = o;
    ++calls;
  }));
  // The load callback has already run by the time SciterRequestForTest returns, so the handle can
  // be read straight away.
  ASSERT_EQ(w->kept.size(), 1u);
  HREQUEST h = w->kept[0];
  std::string url, name, value, data;
  // Starting values differ from the expected ones: a getter that left type at RRT_GET or n at 0
  // would fail its check.
  REQUEST_RQ_TYPE type = RRT_GET;
  unsigned kind = 0, n = 0;
  EXPECT_EQ(api->RequestUrl(h, toText, &url), REQUEST_OK);
  EXPECT_EQ(url, rq.url);
  api->RequestGetRequestType(h, &type);
  EXPECT_EQ(type, RRT_POST);
  api->RequestGetRequestedDataType(h, &kind);
  EXPECT_EQ(kind, static_cast<unsigned>(ResourceStyle));
  api->RequestGetNumberOfParameters(h, &n);
  EXPECT_EQ(n, 2u);
  api->RequestGetNthParameterName(h, 1, toUtf8, &name);
  api->RequestGetNthParameterValue(h, 1, toUtf8, &value);
  EXPECT_EQ(name + "=" + value, "b=\xc3\xa9");
  // With two parameters the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(api->RequestGetNthParameterName(h, 2, toUtf8, &name), REQUEST_BAD_PARAM);
  api->RequestGetNumberOfRqHeaders(h, &n);
  EXPECT_EQ(n, 1u);
  api->RequestGetData(h, toBytes, &data);
  EXPECT_EQ(data, rq.data);
  EXPECT_EQ(calls, 0);
  // Later, on the main thread: once; a second answer is refused.
  api->RequestSetReceivedDataType(h, "text/css");
  api->RequestSetReceivedDataEncoding(h, "utf-8");
  EXPECT_EQ(api->RequestSetSucceeded(h, 200, reinterpret_cast<const uint8_t*>("a{}"), 3),
            REQUEST_OK);
  EXPECT_EQ(api->RequestSetFailed(h, 500, nullptr, 0), REQUEST_FAILURE);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(outcome->succeeded);
  EXPECT_EQ(outcome->data, "a{}");
  EXPECT_EQ(outcome->dataType, "text/css");
  EXPECT_EQ(outcome->encoding, "utf-8");
  EXPECT_EQ(outcome->status, 200u);
  api->RequestUnUse(h);
  w->close();
}

TEST_F(RequestApi, AnsweredInsideTheCallbackFailedOrAfterTheWindowWent) {
  auto* w = new KeepingWindow;
  SciterRequestAPI* api = SciterAPI()->GetSciterRequestAPI();
  std::vector<SciterTestOutcome> seen;
  // One recorder serves the three requests below, so the size of seen counts completions across
  // all of them.
  auto record = [&seen](const SciterTestOutcome& o) { seen.push_back(o); };
  SciterTestRequest rq;
  rq.url = "http://127.0.0.1:1/now";
  w->answerAtOnce = true;
  ASSERT_TRUE(SciterRequestForTest(w->get_hwnd(), rq, record));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].succeeded);
  EXPECT_EQ(seen[0].data, "now");
  w->answerAtOnce = false;
  ASSERT_TRUE(SciterRequestForTest(w->get_hwnd(), rq, record));
  // kept[0] belongs to the second request, because the one answered at once was never pushed.
  EXPECT_EQ(api->RequestSetFailed(w->kept[0], 304, nullptr, 0), REQUEST_OK);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].succeeded);
  EXPECT_EQ(seen[1].status, 304u);
  EXPECT_TRUE(seen[1].data.empty());
  api->RequestUnUse(w->kept[0]);
  // One still out when the window goes: completing it later reaches no one.
  ASSERT_TRUE(SciterRequestForTest(w->get_hwnd(), rq, record));
  // The handle is copied out before close(), since releasing the window may free kept along with
  // it.
  HREQUEST late = w->kept[1];
  w->close();
  EXPECT_EQ(api->RequestSetSucceeded(late, 200, reinterpret_cast<const uint8_t*>("x"), 1),
            REQUEST_OK);
  EXPECT_EQ(seen.size(), 2u);
  api->RequestUnUse(late);
}

} // namespace
