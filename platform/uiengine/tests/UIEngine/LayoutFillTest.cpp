// Documents that follow their window, on the private display: a page of a
// header, a filled middle (a side bar and a filled content beside it) and a
// footer with a button, laid out at 640x420 and 1280x960 with percentages,
// min- and max- lengths, media queries on the window's size and the fill
// behaviour; and the root element's minimum size kept by the window.

#include "GtkFixture.h"

#include "UIEngine/Behavior.h"
#include "UIEngine/EngineWindow.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

namespace layoutfilltest {

using sciter::value;
using namespace uitest;

const char* kFillDoc = R"(<html><head><style>
html { min-width: 480px; min-height: 320px; }
html, body { margin: 0; padding: 0; height: 100%; }
#page { height: 100%; }
#top { height: 10%; min-height: 40px; max-height: 60px; background-color: #ff0000; }
#middle { behavior: fill; }
#side { float: left; width: 25%; min-width: 150px; max-width: 280px; height: 100%;
        background-color: #00ff00; }
#content { behavior: fill; float: left; height: 100%; background-color: #0000ff; }
#foot { height: 50px; background-color: #ffff00; }
#leave { width: 80px; height: 30px; }
@media (max-width: 800px) { #side { display: none; } }
@media (min-height: 900px) { #foot { height: 80px; } }
</style><script>
function boxes() {
  var out = [];
  var ids = ['top', 'middle', 'side', 'content', 'foot', 'leave'];
  for (var i = 0; i < ids.length; ++i) {
    var b = document.getElementById(ids[i]).box();
    out.push(ids[i] + ':' + (b ? b.join(',') : '-'));
  }
  return out.join(' ');
}
view.show();
</script></head><body><div id="page"><div id="top"></div><div id="middle"><div id="side"></div><div id="content"></div></div><div id="foot"><button id="leave">Leave</button></div></div></body></html>)";

std::vector<uint8_t>& fillBlob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    builder.add("fill.html", reinterpret_cast<const uint8_t*>(kFillDoc), std::strlen(kFillDoc));
    builder.finish(b);
  }
  return b;
}

struct FillView : sciter::window {
  FillView() : window(WindowAlpha | WindowDebug | WindowResizable) { add_ref(); }
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
};

class EngineLayoutFill : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(sciter::archive::instance().open(fillBlob().data(), fillBlob().size()));
    view = new FillView;
    SciterSetOption(view->get_hwnd(), OptionScriptFeatures, FeatureEval);
    ASSERT_TRUE(view->load_file(u"this://app/fill.html"));
  }
  void TearDown() override {
    if (view) view->close();
  }
  std::string boxes() {
    value out;
    SciterCall(view->get_hwnd(), "boxes", 0, nullptr, &out);
    return json::to_string(out);
  }
  // Resized, and laid out at that size.
  void resize(int w, int h) {
    gtk_window_resize(GTK_WINDOW(view->get_hwnd()), w, h);
    GtkWidget* area = gtk_bin_get_child(GTK_BIN(view->get_hwnd()));
    waitFor([&] {
      GtkAllocation a;
      gtk_widget_get_allocation(area, &a);
      return a.width == w && a.height == h && pixelAt(view->get_hwnd(), 5, 5) == 0xff0000;
    });
    drain();
  }
  uint32_t pixel(int x, int y) { return pixelAt(view->get_hwnd(), x, y); }
  FillView* view = nullptr;
};

TEST_F(EngineLayoutFill, ASmallWindowKeepsItsFooterAndButtonInside) {
  EXPECT_NE(nullptr, sciter::behavior_factory::find("fill"));
  resize(640, 420);
  // Header 10% (42); the side bar is gone (max-width 800px: no box) and the
  // content fills the row; the footer sits at the window's bottom.
  EXPECT_EQ("top:0,0,640,42 middle:0,42,640,328 side:0,42,0,0 content:0,42,640,328 "
            "foot:0,370,640,50 leave:13,374,80,30",
            boxes());
  EXPECT_TRUE(waitFor([&] { return pixel(320, 200) == 0x0000ff; })) << std::hex << pixel(320, 200);
  EXPECT_EQ(0xffff00u, pixel(630, 415));
}

TEST_F(EngineLayoutFill, ALargeWindowIsFilledWithinTheLimits) {
  resize(1280, 960);
  // Header 10% capped at 60; footer 80 (min-height 900px); side 25% capped
  // at 280; the content takes the rest of the row and of the height.
  EXPECT_EQ("top:0,0,1280,60 middle:0,60,1280,820 side:0,60,280,820 content:280,60,1000,820 "
            "foot:0,880,1280,80 leave:13,884,80,30",
            boxes());
  EXPECT_TRUE(waitFor([&] { return pixel(100, 500) == 0x00ff00; })) << std::hex << pixel(100, 500);
  EXPECT_EQ(0x0000ffu, pixel(1270, 870));
  EXPECT_EQ(0xffff00u, pixel(1270, 955));
}

TEST_F(EngineLayoutFill, TheWindowKeepsTheRootsMinimumSize) {
  resize(640, 420);
  gtk_window_resize(GTK_WINDOW(view->get_hwnd()), 300, 200);
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(view->get_hwnd()));
  drain();
  int w = 0, h = 0;
  EXPECT_TRUE(waitFor([&] {
    gtk_window_get_size(GTK_WINDOW(view->get_hwnd()), &w, &h);
    GtkAllocation a;
    gtk_widget_get_allocation(area, &a);
    return w == 480 && h == 320 && a.width == 480 && a.height == 320;
  })) << w
      << "x" << h;
  drain();
  EXPECT_EQ("top:0,0,480,40 middle:0,40,480,230 side:0,40,0,0 content:0,40,480,230 "
            "foot:0,270,480,50 leave:13,274,80,30",
            boxes());
}

} // namespace layoutfilltest
