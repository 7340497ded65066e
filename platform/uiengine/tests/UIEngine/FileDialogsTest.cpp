// The desktop's file dialogs opened by documents (view.selectFile and
// view.saveFile), answered as a user would in the dialog GTK shows on a
// private X server.

#include "GtkFixture.h"

#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"
#include "support/TempDir.h"

#include <gtk/gtk.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define VX_LEAK_CHECK 1
#endif
#endif

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace filedialogstest {

using namespace uitest;
using sciter::value;

const char* kDoc = R"(<html><head><script>
var answers = [];
function done(paths) { answers.push(paths === null ? 'null' : paths.join('|')); }
function pick(folder, multiple) {
  return view.selectFile({ title: 'Attach a file', folder: folder, multiple: multiple,
                           filters: [{ name: 'Text', patterns: ['*.txt'] }] }, done);
}
function save(folder) {
  return view.saveFile({ title: 'Save the picture', folder: folder, name: 'shot.png' }, done);
}
function noAnswer() { return view.selectFile({}); }
function result() { return answers.join(';'); }
view.show();
</script></head><body></body></html>)";

struct View : sciter::window {
  View() : window(WindowDebug) {
    add_ref();
    SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
  }
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  std::string call(const char* fn, std::vector<value> args = {}) {
    value out;
    SciterCall(get_hwnd(), fn, static_cast<unsigned>(args.size()), args.data(), &out);
    return json::to_string(out);
  }
  OutputLog log;
};

bool folderShown(GtkWidget* d) {
  gchar* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d));
  g_free(f);
  return f != nullptr;
}

// The file dialog GTK shows for the title once it shows its folder (it
// reads the folder after it is mapped), or null.
GtkWidget* dialogTitled(const char* title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_mapped(w) && folderShown(w) &&
        std::strcmp(gtk_window_get_title(GTK_WINDOW(w)), title) == 0)
      found = w;
  }
  g_list_free(all);
  return found;
}

std::vector<std::string> chosen(GtkWidget* d) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
  for (GSList* f = files; f; f = f->next) {
    out.push_back(static_cast<char*>(f->data));
    g_free(f->data);
  }
  g_slist_free(files);
  return out;
}

class EngineFileDialogs : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    sciter::ArchiveBuilder b;
    b.add("dialogs.html", reinterpret_cast<const uint8_t*>(kDoc), std::strlen(kDoc));
    b.finish(m_blob);
    ASSERT_TRUE(sciter::archive::instance().open(m_blob.data(), m_blob.size()));
    for (const char* name : {"a.txt", "b.txt"})
      std::ofstream(m_dir.file(name)) << name;
    view = new View;
    ASSERT_TRUE(view->load_file(u"this://app/dialogs.html"));
  }
  void TearDown() override {
    if (view) view->close();
    drain();
  }
  value folder() { return value(m_dir.path()); }

  std::vector<uint8_t> m_blob;
  testsupport::TempDir m_dir;
  View* view = nullptr;
};

TEST_F(EngineFileDialogs, ChosenFilesAreAnsweredAndACancelAnswersNull) {
  ASSERT_EQ("true", view->call("pick", {folder(), value(true)}));
  // One dialog per window at a time.
  EXPECT_EQ("false", view->call("pick", {folder(), value(false)}));
  EXPECT_TRUE(view->log.has("shows a file dialog already"));
  GtkWidget* d = nullptr;
  ASSERT_TRUE(waitFor([&] { return (d = dialogTitled("Attach a file")) != nullptr; }));
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d)));
  const std::string a = m_dir.file("a.txt"), b = m_dir.file("b.txt");
  // Ctrl+A once the folder's files are listed (GTK lists them in its own
  // time): both text files, the only ones the filter shows.
  ASSERT_TRUE(waitFor([&] {
    gtk_file_chooser_select_all(GTK_FILE_CHOOSER(d));
    return chosen(d).size() == 2;
  }));
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(waitFor([&] { return !view->call("result").empty(); }));
  const std::string answered = view->call("result");
  EXPECT_TRUE(answered == a + "|" + b || answered == b + "|" + a) << answered;

  // The next one is cancelled.
  ASSERT_EQ("true", view->call("pick", {folder(), value(false)}));
  ASSERT_TRUE(waitFor([&] { return (d = dialogTitled("Attach a file")) != nullptr; }));
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d)));
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(waitFor([&] { return view->call("result").find(";null") != std::string::npos; }));
}

TEST_F(EngineFileDialogs, SaveProposesTheNameInTheFolder) {
  ASSERT_EQ("true", view->call("save", {folder()}));
  GtkWidget* d = nullptr;
  ASSERT_TRUE(waitFor([&] { return (d = dialogTitled("Save the picture")) != nullptr; }));
  EXPECT_EQ(GTK_FILE_CHOOSER_ACTION_SAVE, gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d)));
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(d));
  EXPECT_STREQ("shot.png", name);
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(waitFor([&] { return !view->call("result").empty(); }));
  EXPECT_EQ(m_dir.file("shot.png"), view->call("result"));
}

TEST_F(EngineFileDialogs, AWindowThatGoesTakesItsDialogAndOtherDocumentsGetNone) {
  ASSERT_EQ("true", view->call("pick", {folder(), value(false)}));
  ASSERT_TRUE(waitFor([&] { return dialogTitled("Attach a file") != nullptr; }));
  view->close();
  view = nullptr;
  EXPECT_TRUE(waitFor([&] { return dialogTitled("Attach a file") == nullptr; }));

  // Without a function for the answer, and from a page of elsewhere:
  // nothing opens.
  view = new View;
  ASSERT_TRUE(view->load_file(u"this://app/dialogs.html"));
  EXPECT_EQ("false", view->call("noAnswer"));
  EXPECT_TRUE(view->log.has("needs a function for its answer"));
  const std::string html = kDoc;
  SciterLoadHtml(view->get_hwnd(), reinterpret_cast<const uint8_t*>(html.data()),
                 static_cast<uint32_t>(html.size()), u"https://elsewhere.test/page.html");
  EXPECT_EQ("false", view->call("pick", {folder(), value(false)}));
  EXPECT_TRUE(view->log.has("file dialogs are refused to this document"));
  drain();
  EXPECT_EQ(nullptr, dialogTitled("Attach a file"));
}

// A file list looks up a file's type, then its description and icon, which
// set GIO's mime folders: the GTK suites' set-up sets them first, so the
// type tables the first look-up read are not dropped unfreed (what
// LeakSanitizer reported now and then at the end of the team-chat suite).
// Its own suite: the leak check looks at the whole process.
class ContentTypes : public GtkTest {};

TEST_F(ContentTypes, ALookUpBeforeADescriptionLeavesNothingUnfreed) {
#ifdef VX_LEAK_CHECK
  gboolean uncertain = FALSE;
  g_free(g_content_type_guess("report.bin", nullptr, 0, &uncertain));
  g_free(g_content_type_get_description("text/plain"));
  gchar* type = g_content_type_guess("notes.txt", nullptr, 0, &uncertain);
  EXPECT_STREQ("text/plain", type);
  g_free(type);
  EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#else
  GTEST_SKIP() << "needs LeakSanitizer";
#endif
}

} // namespace filedialogstest
