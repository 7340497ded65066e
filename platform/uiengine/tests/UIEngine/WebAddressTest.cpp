// Web addresses the application's documents open in the desktop's browser:
// which texts count as one, and the real start of the desktop's opener
// (a script named xdg-open first on PATH, which writes its arguments where
// the test reads them), from trusted documents only.

#include "GtkFixture.h"

#include "UIEngine/EngineWindow.h"
#include "UIEngine/WebAddress.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtk/gtk.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace webaddresstest {

using sciter::value;
using sciter::engine::isWebAddress;
using namespace uitest;

TEST(WebAddressText, OnlyHttpAndHttpsAddressesWithAHostCount) {
  struct Case {
    const char* url;
    bool web;
  };
  const Case cases[] = {
      {"https://example.test/offer?id=7#top", true},
      {"http://example.test", true},
      {"HTTPS://Example.test/", true},
      {"https://user@example.test:8443/x", true},
      {"https://127.0.0.1:8080/", true},
      {"https://", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"https://user@/x", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.test/", false},
      {"mailto:someone@example.test", false},
      {"-https://example.test/", false},
      {"example.test", false},
      {"https://example.test/a b", false},
      {"https://example.test/\nsecond", false},
      {"https://example.test/\t", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.web, isWebAddress(c.url)) << c.url;
  EXPECT_TRUE(isWebAddress("https://example.test/" + std::string(2000, 'a')));
  EXPECT_FALSE(isWebAddress("https://example.test/" + std::string(2040, 'a')));
}

const char* kOpenerDoc = R"(<html><head><script>
function open(url) { return view.openInBrowser(url); }
view.show();
</script></head><body></body></html>)";

// Links 30 px high, one under the other: a web address, one whose click a
// listener takes, one whose click a listener prevents, a fragment, one to a
// file, and a web address relative to an http page (the untrusted case).
const char* kLinksDoc = R"(<html><head><style>
html, body { margin: 0; padding: 0; }
a { display: block; height: 30px; }
</style><script>
var seen = [];
document.querySelector('#taken').on('click', function () { seen.push('taken'); return true; });
document.querySelector('#prevented').on('click', function (e) { seen.push('prevented'); e.preventDefault(); });
document.querySelector('#plain').on('click', function () { seen.push('plain'); });
function clicks() { return seen.join(','); }
view.show();
</script></head><body>
<a id="plain" href="https://example.test/offer?id=7"><span>Offer</span></a>
<a id="taken" href="https://example.test/taken">Taken</a>
<a id="prevented" href="https://example.test/prevented">Prevented</a>
<a id="fragment" href="#top">Top</a>
<a id="file" href="file:///etc/passwd">File</a>
</body></html>)";

std::vector<uint8_t>& openerBlob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    builder.add("opener.html", reinterpret_cast<const uint8_t*>(kOpenerDoc),
                std::strlen(kOpenerDoc));
    builder.add("links.html", reinterpret_cast<const uint8_t*>(kLinksDoc), std::strlen(kLinksDoc));
    builder.finish(b);
  }
  return b;
}

struct OpenerView : sciter::window {
  OpenerView() : window(WindowDebug) {
    add_ref();
    SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
  }
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  std::string open(const std::string& url) {
    value arg(aux::utf2w(url.data(), url.size())), out;
    SciterCall(get_hwnd(), "open", 1, &arg, &out);
    return json::to_string(out);
  }
  OutputLog log;
};

std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class WebAddressOpener : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(sciter::archive::instance().open(openerBlob().data(), openerBlob().size()));
    // The desktop's opener: writes how many arguments it got and each on a
    // line, then a last line, so that the test reads a complete record.
    m_record = m_dir.file("argv.txt");
    const std::string opener = m_dir.file("xdg-open");
    std::ofstream(opener) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; "
                             "done; echo end; } > '"
                          << m_record << ".part' && mv '" << m_record << ".part' '" << m_record
                          << "'\n";
    ::chmod(opener.c_str(), 0755);
    const char* old = std::getenv("PATH");
    m_path.reset(new testsupport::ScopedEnv(
        "PATH", (m_dir.path() + ":" + (old ? old : "/usr/bin:/bin")).c_str()));
    view = new OpenerView;
  }
  void TearDown() override {
    if (view) view->close();
    drain();
    m_path.reset();
  }
  bool opened() { return !slurpFile(m_record).empty(); }

  testsupport::TempDir m_dir;
  std::string m_record;
  std::unique_ptr<testsupport::ScopedEnv> m_path;
  OpenerView* view = nullptr;
};

TEST_F(WebAddressOpener, ATrustedDocumentHandsTheAddressAsTheOpenersOnlyArgument) {
  ASSERT_TRUE(view->load_file(u"this://app/opener.html"));
  // What a shell would expand or split stays one argument, as it was.
  const std::string url = "https://example.test/offer?a=1&b=$(touch${IFS}x)&c=`id`;d='q'|e";
  EXPECT_EQ("true", view->open(url));
  ASSERT_TRUE(waitFor([&] { return opened(); }));
  EXPECT_EQ("1\n" + url + "\nend\n", slurpFile(m_record));
}

TEST_F(WebAddressOpener, OtherAddressesAndOtherDocumentsStartNothing) {
  ASSERT_TRUE(view->load_file(u"this://app/opener.html"));
  for (const char* url :
       {"file:///etc/passwd", "javascript:void(0)", "https://", "-x", "https://example.test/a b"}) {
    EXPECT_EQ("false", view->open(url)) << url;
  }
  EXPECT_TRUE(view->log.has("not a web address"));
  // A document from elsewhere asks in vain.
  const std::string html = kOpenerDoc;
  SciterLoadHtml(view->get_hwnd(), reinterpret_cast<const uint8_t*>(html.data()),
                 static_cast<uint32_t>(html.size()), u"https://elsewhere.test/page.html");
  EXPECT_EQ("false", view->open("https://example.test/"));
  EXPECT_TRUE(view->log.has("refused to this document"));
  // Neither the addresses nor anything else reached the opener; the
  // output never names them.
  drain();
  EXPECT_FALSE(opened());
  for (const std::string& line : view->log.lines)
    EXPECT_EQ(std::string::npos, line.find("example.test")) << line;
}

TEST_F(WebAddressOpener, NoOpenerOnThePathIsReported) {
  ASSERT_TRUE(view->load_file(u"this://app/opener.html"));
  testsupport::ScopedEnv bare("PATH", m_dir.file("nothing-here").c_str());
  EXPECT_EQ("false", view->open("https://example.test/"));
  EXPECT_TRUE(view->log.has("did not start"));
}

class EngineLinks : public WebAddressOpener {
protected:
  void click(int y) {
    sciter::engine::EngineWindow* w = sciter::engine::EngineWindow::of(view->get_hwnd());
    ASSERT_NE(nullptr, w);
    w->onButton(10, y, 1);
    w->onRelease(10, y, 1);
  }
  std::string clicks() {
    value out;
    SciterCall(view->get_hwnd(), "clicks", 0, nullptr, &out);
    return json::to_string(out);
  }
};

TEST_F(EngineLinks, AClickNoListenerTookOpensTheWebAddressAndNothingElseDoes) {
  ASSERT_TRUE(view->load_file(u"this://app/links.html"));
  ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(view->get_hwnd()); }));
  // Taken, prevented, a fragment and a file address start nothing.
  for (int y : {45, 75, 105, 135})
    click(y);
  drain();
  EXPECT_FALSE(opened());
  EXPECT_EQ("taken,prevented", clicks());
  // The plain link, clicked on its text: its listener runs, then the
  // address opens.
  click(15);
  ASSERT_TRUE(waitFor([&] { return opened(); }));
  EXPECT_EQ("1\nhttps://example.test/offer?id=7\nend\n", slurpFile(m_record));
  EXPECT_EQ("taken,prevented,plain", clicks());
}

TEST_F(EngineLinks, ADocumentFromElsewhereFollowsNoLink) {
  const std::string html = kLinksDoc;
  SciterLoadHtml(view->get_hwnd(), reinterpret_cast<const uint8_t*>(html.data()),
                 static_cast<uint32_t>(html.size()), u"https://elsewhere.test/page.html");
  ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(view->get_hwnd()); }));
  click(15);
  drain();
  EXPECT_FALSE(opened());
  EXPECT_TRUE(view->log.has("following a link refused to this document"));
}

} // namespace webaddresstest
