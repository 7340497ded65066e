// The update overlay controller (ui/tis/updatesui/updatesuicontroller.js) in
// the engine's script VM, with a recording window and a clock the test sets:
// which downloads cover the window, the progress message at most every
// 500 ms, a meeting start that makes any download's progress shown, and the
// overlay gone when the download ends.

#include "UIFixture.h"

#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

using sciter::value;

namespace {

// A step without a time sets the clock to 0, so it can also turn it back. The tr stub changes the
// word "Updating" alone, so "Upd" in a shown text proves that the label was looked up. An event
// that handle() does not accept is written down as "not mine".
const char* kOverlayDocument = R"(<html><head>
<script src="tis/updatesui/updatesuicontroller.js"></script>
<script>
// Runs the events (name, data, time), and answers what the window saw.
function play(json) {
  var seen = [], now = 0;
  var c = new UpdatesUIController({
    show: function (text) { seen.push('show ' + text); },
    hide: function () { seen.push('hide'); },
    tr: function (key) { return key === 'Updating' ? 'Upd' : key; },
    now: function () { return now; }
  });
  var steps = JSON.parse(json);
  for (var i = 0; i < steps.length; ++i) {
    now = steps[i][2] || 0;
    if (!c.handle(steps[i][0], steps[i][1] || {})) seen.push('not mine ' + steps[i][0]);
  }
  return seen.join('|');
}
var ready = true;
</script></head><body></body></html>)";

class SelfUpdateOverlay : public uifix::UITest {
protected:
  static void SetUpTestSuite() { uifix::addDocument("overlay.html", kOverlayDocument); }
  void SetUp() override {
    uifix::UITest::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be checked here
    // before a window is opened.
    if (IsSkipped()) return;
    m_window = open("overlay.html");
  }
  std::string play(const std::string& steps) {
    const value v = m_window->call("play", value(aux::utf2w(steps.c_str())));
    // A result that is no string comes back in angle brackets. Without them an undefined result
    // could pass for the empty string that the silent download expects.
    return v.is_string() ? aux::w2utf(v.get_chars()) : "<" + uifix::json(v) + ">";
  }
  uifix::Window* m_window = nullptr;
};

// In the first row 10% is shown at 100, 20% at 400 comes 300 ms later and is dropped, and 42.7 at
// 700 is shown cut to 42. In the third, 6% at 1600 is 1000 ms after the last message, so its
// absence comes from the ended download and not from the interval.
TEST_F(SelfUpdateOverlay, WhatCoversTheWindowAndWhen) {
  const struct {
    const char* what;
    const char* steps;
    const char* seen;
  } rows[] = {
      {"the user's update",
       R"([["Update.download.started",{"userUpdate":true,"silent":false}],)"
       R"(["Update.download.progress",{"percents":10},100],)"
       R"(["Update.download.progress",{"percents":20},400],)"
       R"(["Update.download.progress",{"percents":42.7},700],)"
       R"(["Update.download.success",{},900]])",
       "show Upd ...|show Upd 10%...|show Upd 42%...|hide"},
      {"a silent download stays hidden",
       R"([["Update.download.started",{"userUpdate":false,"silent":true}],)"
       R"(["Update.download.progress",{"percents":50},600],["Update.download.failed",{},900]])",
       ""},
      {"a meeting start shows a silent download's progress",
       R"([["Update.download.started",{"userUpdate":false,"silent":true}],)"
       R"(["meeting.starting",{}],["Update.download.progress",{"percents":5},600],)"
       R"(["Update.download.failed",{},900],["Update.download.progress",{"percents":6},1600]])",
       "show Upd 5%...|hide"},
      {"a build switch's download",
       R"([["Update_beta.download.started",{"userUpdate":true}],)"
       R"(["Update_beta.download.progress",{"percents":150},600],)"
       R"(["Update_beta.download.success",{},700],["session.started",{},800]])",
       "show Upd ...|show Upd 100%...|hide|not mine session.started"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.seen, play(r.steps)) << r.what;
}

} // namespace
