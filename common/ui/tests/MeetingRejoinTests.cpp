// The application's decision to join its meeting again: a call lost under
// the user (no reason from the bridge) or a participant the conference
// dropped is joined again once, "Reconnecting…" meanwhile; a second loss
// is "The meeting was lost"; a leave, a hang-up or an end the bridge gave
// a reason for is never joined again. The module runs in a real document;
// its start and its words are the document's own records.

#include "UIFixture.h"

#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* kRejoinDocument = R"(<html><head>
<script src="js/MeetingRejoin.js"></script>
<script>
var said = [], starts = 0, startWorks = true;
var r = MeetingRejoin.create({
  rejoin: function () { ++starts; return startWorks; },
  show: function (state, text) { said.push(state + ':' + text); }
});
// Steps separated by blanks: start, joined, reason=TEXT, dropped, left,
// terminated, ended, nostart (the next start fails to be made).
function run(steps) {
  var out = [];
  var list = steps.split(' ');
  for (var i = 0; i < list.length; ++i) {
    var s = list[i];
    if (s === 'start') r.starting();
    else if (s === 'joined') r.joined();
    else if (s.indexOf('reason=') === 0) r.endedWith(s.substring(7));
    else if (s === 'dropped') r.dropped();
    else if (s === 'left') r.left();
    else if (s === 'nostart') startWorks = false;
    else out.push(r.ended(s));
  }
  return JSON.stringify({ did: out, said: said, starts: starts, state: r.state() });
}
var ready = true;
</script></head><body></body></html>)";

class MeetingRejoin : public uifix::UITest {
protected:
  static void SetUpTestSuite() { uifix::addDocument("rejoin.html", kRejoinDocument); }
  std::string run(const std::string& steps) {
    uifix::Window* w = open("rejoin.html");
    EXPECT_NE(w, nullptr);
    if (!w) return "";
    const std::string got =
        aux::w2utf(w->call("run", sciter::value(aux::utf2w(steps.c_str()))).get_chars());
    closeWindow(w);
    return got;
  }
};

TEST_F(MeetingRejoin, LossesAreHealedOnceAndEndsAreLeftAlone) {
  const struct {
    const char* name;
    const char* steps;
    const char* expected;
  } rows[] = {
      // The transport's loss: the bridge gave no reason.
      {"lost call", "start joined reason= terminated joined",
       R"({"did":["rejoin"],"said":["reconnecting:Reconnecting…","connected:"],"starts":1,"state":"in"})"},
      {"dropped by the conference", "start joined dropped reason=dropped terminated joined",
       R"({"did":["rejoin"],"said":["reconnecting:Reconnecting…","connected:"],"starts":1,"state":"in"})"},
      {"the new start fails", "start joined terminated start ended",
       R"({"did":["rejoin","lost"],"said":["reconnecting:Reconnecting…","lost:The meeting was lost"],"starts":1,"state":"lost"})"},
      {"the new call is lost too", "start joined terminated start terminated",
       R"({"did":["rejoin","lost"],"said":["reconnecting:Reconnecting…","lost:The meeting was lost"],"starts":1,"state":"lost"})"},
      {"no start could be made", "start joined nostart terminated",
       R"({"did":["lost"],"said":["reconnecting:Reconnecting…","lost:The meeting was lost"],"starts":1,"state":"lost"})"},
      {"healed, later lost again: healed again", "start joined terminated start joined terminated",
       R"({"did":["rejoin","rejoin"],"said":["reconnecting:Reconnecting…","connected:","reconnecting:Reconnecting…"],"starts":2,"state":"rejoining"})"},
      {"the user left", "start joined left terminated",
       R"({"did":["none"],"said":[],"starts":0,"state":"idle"})"},
      {"the bridge's reason", "start joined reason=kicked terminated",
       R"({"did":["none"],"said":[],"starts":0,"state":"idle"})"},
      {"hung up", "start joined ended", R"({"did":["none"],"said":[],"starts":0,"state":"idle"})"},
      {"never in the meeting", "start terminated",
       R"({"did":["none"],"said":[],"starts":0,"state":"idle"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.expected, run(row.steps));
  }
}

} // namespace
