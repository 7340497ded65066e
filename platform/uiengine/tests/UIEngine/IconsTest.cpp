// icon: addresses drawn from the desktop's icon theme, in the colour the
// address names or the element's own, and the application's icon on every
// window, on a private X server.

#include "GtkFixture.h"

#include "UIEngine/Icons.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

namespace iconstest {

using namespace uitest;
using sciter::engine::IconAddress;
using sciter::engine::parseIconAddress;

// Checks icon addresses as plain strings first, then as pixels and window icons on a display. The
// fixture packs a page and two generated PNGs into an archive and opens it on the shared archive
// instance, which has to happen before a test creates its window. Each window is a View, which
// collects the debug output and must be ended through close(). The drawing test waits until
// sampled pixels show the expected colours, then counts the logged lines.
TEST(EngineIconsAddress, NamesSizesAndColoursAreReadAndBadOnesRefused) {
  struct Case {
    const char* url;
    bool ok;
    const char* name;
    int size;
    bool hasColor;
    uint32_t color;
  };
  // The rows fix the limits: size runs from 1 to 512 (0 and 513 are refused) and is 16 when
  // absent, and a unit such as 16px is refused. A colour has three or six hex digits after '#' or
  // its escape %23; three are doubled, so #0f8 gives 0x00ff88. An unknown key refuses the whole
  // address, as does a slash or a space in the name.
  const Case cases[] = {
      {"icon:camera-web-symbolic", true, "camera-web-symbolic", 16, false, 0},
      {"ICON:call-stop-symbolic?size=48", true, "call-stop-symbolic", 48, false, 0},
      {"icon:a.b_c-d?color=#12ab9F&size=24", true, "a.b_c-d", 24, true, 0x12ab9f},
      {"icon:x?color=%23ff0000", true, "x", 16, true, 0xff0000},
      {"icon:x?color=#0f8", true, "x", 16, true, 0x00ff88},
      {"icon:x?size=512", true, "x", 512, false, 0},
      {"icon:", false, "", 0, false, 0},
      {"icon:?size=3", false, "", 0, false, 0},
      {"icon:../../etc/passwd", false, "", 0, false, 0},
      {"icon:a/b", false, "", 0, false, 0},
      {"icon:a b", false, "", 0, false, 0},
      {"icon:x?size=0", false, "", 0, false, 0},
      {"icon:x?size=513", false, "", 0, false, 0},
      {"icon:x?size=16px", false, "", 0, false, 0},
      {"icon:x?color=red", false, "", 0, false, 0},
      {"icon:x?color=#12345", false, "", 0, false, 0},
      {"icon:x?colour=#123456", false, "", 0, false, 0},
      {"https://example.test/x.png", false, "", 0, false, 0},
  };
  for (const Case& c : cases) {
    IconAddress a;
    std::string why;
    ASSERT_EQ(c.ok, parseIconAddress(c.url, a, why)) << c.url << ": " << why;
    if (!c.ok) {
      // A refusal has to come with a reason; the other fields are not looked at then.
      EXPECT_FALSE(why.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(c.name, a.name) << c.url;
    EXPECT_EQ(c.size, a.size) << c.url;
    EXPECT_EQ(c.hasColor, a.hasColor) << c.url;
    // The colour is compared only when the address has one, so its value without one is left open.
    if (c.hasColor) EXPECT_EQ(c.color, a.color) << c.url;
  }
  // The renderer adds the element's colour unless the address names one.
  EXPECT_EQ("icon:x?color=%2300ff00", sciter::engine::withIconColor("icon:x", 0x00ff00));
  // An address that already has a query gets '&' where the bare one got '?'. The '#' is written as
  // %23.
  EXPECT_EQ("icon:x?size=8&color=%2300ff00",
            sciter::engine::withIconColor("icon:x?size=8", 0x00ff00));
  // The colour passed in, 1, must leave no trace here, and the address keeps its own spelling.
  EXPECT_EQ("icon:x?color=#123456", sciter::engine::withIconColor("icon:x?color=#123456", 1));
}

// Pictures made here: a PNG of one colour.
std::string png(int size, uint32_t rgb) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  // The fill value is RGBA, so the colour moves up one byte and the low byte makes it opaque:
  // 0xff8000 becomes 0xff8000ff.
  gdk_pixbuf_fill(pb, rgb << 8 | 0xFF);
  gchar* buf = nullptr;
  gsize len = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr));
  // PNG data holds NUL bytes, so the length is passed along; the copy is made before the buffer is
  // freed.
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// The record icon is a filled disc: its centre shows the icon's colour.
const char* kIcons = R"(<html><head><style>
html, body { margin: 0; padding: 0; background: #ffffff; }
img { display: block; }
#inherit { color: #00c000; }
</style><script>
function relayout() { document.querySelector('body').setStyle('padding-left', '1px'); }
view.show();
</script></head><body>
<img id="named" src="icon:media-record-symbolic?size=32&color=#d00000">
<div id="inherit"><img src="icon:media-record-symbolic?size=32"></div>
<img id="missing" src="icon:no-such-icon-anywhere?size=32">
<img id="missing2" src="icon:no-such-icon-anywhere?size=32&color=#000000">
<div style="height: 32px; background: #0000ff"></div>
</body></html>)";

class EngineIcons : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked again
    // here.
    if (IsSkipped()) return;
    sciter::ArchiveBuilder b;
    auto add = [&](const char* path, const std::string& data) {
      b.add(path, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    };
    add("icons.html", kIcons);
    add("images/app-icon-16.png", png(16, 0xff8000));
    add("images/app-icon-48.png", png(48, 0xff8000));
    b.finish(m_blob);
    ASSERT_TRUE(sciter::archive::instance().open(m_blob.data(), m_blob.size()));
  }
  // A member, so that the archive's bytes outlive SetUp and last as long as the test.
  std::vector<uint8_t> m_blob;
};

struct View : sciter::window {
  View() : window(WindowDebug) {
    // This reference keeps the object alive until close() gives it back, whatever the window's own
    // end releases.
    add_ref();
    // Connected in the constructor, so that messages from loading the page are caught as well.
    SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
  }
  // The order matters: the wait still reads the object after destroy(), so the reference is
  // released last.
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  OutputLog log;
};

// Compares each 8-bit channel with a tolerance of 40, which leaves room for shading in theme
// icons. For 0xd00000, red may be 168 to 248 and green and blue at most 40, so neither white nor
// black passes.
bool near(uint32_t rgb, uint32_t want) {
  for (int shift : {0, 8, 16}) {
    const int a = (rgb >> shift) & 0xFF, b = (want >> shift) & 0xFF;
    if (a - b > 40 || b - a > 40) return false;
  }
  return true;
}

TEST_F(EngineIcons, ThemeIconsDrawInTheirColourOrTheElementsAndAMissingOneIsSaidOnce) {
  auto* v = new View;
  ASSERT_TRUE(v->load_file(u"this://app/icons.html"));
  GtkWidget* w = v->get_hwnd();
  // Rows: the named colour at 0-31, the inherited one at 32-63, the missing
  // icons take no room, then the blue bar.
  EXPECT_TRUE(waitFor([&] {
    // The samples at y 16 and 48 are the centres of the two 32-pixel discs. The bar covers 64 to
    // 95 only if the missing icons take no height; its flat colour is compared exactly.
    return near(pixelAt(w, 16, 16), 0xd00000) && near(pixelAt(w, 16, 48), 0x00c000) &&
           pixelAt(w, 16, 80) == 0x0000ff;
  })) << std::hex
      << pixelAt(w, 16, 16) << " " << pixelAt(w, 16, 48) << " " << pixelAt(w, 16, 80);
  // Beside the disc the page's white shows: the icon is drawn, not a block.
  EXPECT_EQ(0xffffffu, pixelAt(w, 1, 1));
  // Laid out again: still one line for the missing name.
  sciter::value out;
  ASSERT_TRUE(SciterCall(w, "relayout", 0, nullptr, &out));
  // The script pads the body by one pixel on the left, so column 0 of the blue bar turning white
  // proves that the new layout has been painted.
  EXPECT_TRUE(waitFor([&] { return pixelAt(w, 0, 80) == 0xffffff; }));
  // Two images ask for the missing name, one with a colour and one without, and both were laid out
  // twice; the message must depend on the name alone.
  int said = 0;
  for (const std::string& line : v->log.lines)
    if (line.find("no icon no-such-icon-anywhere") != std::string::npos) ++said;
  EXPECT_EQ(1, said);
  v->close();
}

TEST_F(EngineIcons, EveryWindowGetsTheApplicationIconOfTheArchive) {
  // No page is loaded in this test: the icons must be there as soon as the window exists.
  auto* v = new View;
  GList* icons = gtk_window_get_icon_list(GTK_WINDOW(v->get_hwnd()));
  ASSERT_EQ(2u, g_list_length(icons));
  EXPECT_EQ(16, gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)));
  EXPECT_EQ(48, gdk_pixbuf_get_width(GDK_PIXBUF(icons->next->data)));
  // The caller owns the list but not the pictures in it, so only the list is freed.
  g_list_free(icons);
  v->close();
  // An archive without the pictures leaves the desktop's default.
  std::vector<uint8_t> bare;
  sciter::ArchiveBuilder b;
  // 13 is the length of the markup without its closing NUL.
  b.add("x.html", reinterpret_cast<const uint8_t*>("<html></html>"), 13);
  b.finish(bare);
  ASSERT_TRUE(sciter::archive::instance().open(bare.data(), bare.size()));
  auto* plain = new View;
  // A null GList is the empty list, so there is nothing to free.
  EXPECT_EQ(nullptr, gtk_window_get_icon_list(GTK_WINDOW(plain->get_hwnd())));
  plain->close();
}

} // namespace iconstest
