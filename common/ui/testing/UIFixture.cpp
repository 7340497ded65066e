#include "UIFixture.h"

#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace uifix {

namespace {

// The documents each suite added, by suite name ("" outside any suite:
// every suite sees those). A suite sees only its own beside them: several
// suites in one process must each run with the documents it set up, not
// with what an earlier suite left (a tray script of another suite changes
// what the tray does).
using Documents = std::map<std::string, std::string>;
std::map<std::string, Documents>& documents() {
  static std::map<std::string, Documents> d;
  return d;
}

std::string currentSuite() {
  const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  return suite ? suite->name() : std::string();
}

// The suite the archive was last built for.
std::string& builtFor() {
  static std::string s;
  return s;
}

// A file that cannot be opened reads as empty text.
std::string readSource(const std::string& path) {
  std::ifstream in(std::string(VX_UI_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<uint8_t>& blob() {
  static std::vector<uint8_t> b;
  return b;
}

} // namespace

void addDocument(const std::string& path, const std::string& text) {
  documents()[currentSuite()][path] = text;
  blob().clear();
}

bool openArchive() {
  const std::string suite = currentSuite();
  if (builtFor() != suite) blob().clear();
  if (blob().empty()) {
    builtFor() = suite;
    sciter::ArchiveBuilder builder;
    auto add = [&](const std::string& path, const std::string& text) {
      builder.add(path.c_str(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    for (const char* script : {"js/UQ.js",
                               "js/Promise.js",
                               "js/MeetingRejoin.js",
                               "tis/app/WebAPI.js",
                               "tis/app/personalnumbercontroller.js",
                               "tis/app/checkupdates.js",
                               "tis/updatesui/updatesuicontroller.js",
                               "phone/script/model/phoneconstants.js",
                               "phone/script/model/call.js",
                               "phone/script/model/stores.js",
                               "phone/script/controller/voicemailplayer.js",
                               "phone/script/controller/phoneuicontroller.js",
                               "phone/script/controller/phonecontroller.js",
                               "tis/app/PhoneWindows.js",
                               "tis/meeting/MeetingText.js",
                               "tis/meeting/MeetingConnection.js",
                               "tis/meeting/MeetingWindow.js",
                               "tis/meeting/MeetingShare.js",
                               "tis/meeting/MeetingHost.js",
                               "tis/meeting/MeetingControl.js",
                               "tis/meeting/MeetingBoard.js",
                               "tis/meeting/MeetingStats.js",
                               "tis/meeting/MeetingPeople.js",
                               "tis/meeting/MeetingRooms.js",
                               "tis/meeting/MeetingMore.js"})
      add(script, readSource(script));
    Documents seen = documents()[std::string()];
    if (!suite.empty())
      for (const auto& d : documents()[suite])
        seen[d.first] = d.second;
    for (const auto& d : seen)
      add(d.first, d.second);
    builder.finish(blob());
  }
  return sciter::archive::instance().open(blob().data(), blob().size());
}

Window::Window() : sciter::window(WindowDebug) {
  // Our own reference keeps the object alive while close polls get_hwnd after destroy; close gives
  // it back at the end.
  add_ref();
  SciterSetupDebugOutput(get_hwnd(), &log, uitest::OutputLog::proc);
}

void Window::close() {
  destroy();
  EXPECT_TRUE(uitest::waitFor([this] { return get_hwnd() == nullptr; }));
  release();
}

sciter::value Window::call(const char* function, const sciter::value& arg) {
  sciter::value result;
  sciter::value copy = arg;
  // An undefined argument means a call with no arguments at all. The engine takes a non-const
  // array, hence the copy. The status is ignored, so a failed call leaves the result undefined.
  SciterCall(get_hwnd(), function, arg.is_undefined() ? 0 : 1, &copy, &result);
  return result;
}

void UITest::SetUp() {
  uitest::GtkTest::SetUp();
  if (IsSkipped()) return;
  m_homeEnv.reset(new testsupport::ScopedEnv("Home", m_home.path().c_str()));
  ASSERT_TRUE(openArchive());
}

void UITest::TearDown() {
  // closeWindow takes the window out of the list, which is what ends this loop.
  while (!m_windows.empty())
    closeWindow(m_windows.back());
  // Pending main-loop work runs while the temporary home is still set; the old environment comes
  // back after it.
  uitest::drain();
  m_homeEnv.reset();
}

void UITest::closeWindow(Window* w) {
  // Forgotten before closing, since close may free the object.
  m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), w), m_windows.end());
  w->close();
}

Window* UITest::open(const char* path) {
  Window* w = new Window;
  // Listed before loading, so TearDown closes the window even when the load or the wait fails.
  m_windows.push_back(w);
  const std::u16string url = u"this://app/" + aux::utf2w(path);
  EXPECT_TRUE(w->load_file(url.c_str())) << path;
  sciter::value ready;
  EXPECT_TRUE(uitest::waitFor([&] {
    // Polls the script global; 5 is the length of "ready". A value that is not yet a boolean
    // counts as false.
    return SciterEval(w->get_hwnd(), u"ready", 5, &ready) && ready.get(false);
  })) << path
      << ": " << [&] {
           // What the document's scripts said (a script error names its line).
           std::string said;
           // Runs only when the wait has failed, as the message of an assertion is not built
           // otherwise.
           for (const std::string& l : w->log.lines)
             said += l + "\n";
           return said;
         }();
  return w;
}

std::string json(const sciter::value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}

} // namespace uifix
