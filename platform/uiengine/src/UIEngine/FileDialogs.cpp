/*
 * Lets a document's script open the desktop's file chooser and get the chosen paths later through
 * its callback. The script functions lead to show(), which checks the call, builds the dialog,
 * records it with the callback under the window's serial and returns at once. GTK's response then
 * reaches onResponse(), which gathers the paths, and answer(), which drops the record and calls
 * the script. The table of open dialogs is the state they share. closeFileDialogs() takes the
 * record out first, so a dialog closed that way calls nothing.
 */
#include "UIEngine/FileDialogs.h"

#include "UIEngine/EngineWindow.h"
#include "UIValue/TextConvert.h"

#include <gtk/gtk.h>

#include <map>
#include <stdexcept>
#include <string>

namespace sciter {
namespace engine {

namespace {

// At most this many filters and patterns are taken from a document.
constexpr size_t kMaxFilters = 16;
constexpr size_t kMaxPatterns = 32;

// The entry owns one reference to the dialog; whoever erases the entry must also drop that
// reference, as answer() and closeFileDialogs() do.
struct Open {
  GtkFileChooserNative* dialog = nullptr;
  value done;
};

// By window serial (a serial is never reused, so a late answer for a window
// that went finds nothing).
std::map<unsigned, Open>& open() {
  static std::map<unsigned, Open> dialogs;
  return dialogs;
}

// Anything but a string gives an empty string, which the callers treat as an option not given.
std::string text(const value& v) {
  if (!v.is_string()) return std::string();
  return aux::w2utf(std::u16string(v.get_chars()));
}

bool hasControl(const std::string& s) {
  // The bytes are read as unsigned, so those of multi-byte UTF-8 characters (0x80 and up) don't
  // turn negative and count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

void addFilters(GtkFileChooser* chooser, const value& filters) {
  if (!filters.is_array()) return;
  // The limit counts entries looked at, so a skipped entry uses up a place too.
  for (size_t i = 0; i < filters.length() && i < kMaxFilters; ++i) {
    const value f = filters.get_item(i);
    const value patterns = f.get_item("patterns");
    // Tested before the filter is made, so skipping an entry leaves no unowned object behind.
    if (!patterns.is_array() || patterns.length() == 0) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    const std::string name = text(f.get_item("name"));
    if (!name.empty() && !hasControl(name)) gtk_file_filter_set_name(filter, name.c_str());
    for (size_t j = 0; j < patterns.length() && j < kMaxPatterns; ++j) {
      const std::string p = text(patterns.get_item(j));
      if (!p.empty() && !hasControl(p)) gtk_file_filter_add_pattern(filter, p.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
  }
}

void answer(unsigned serial, value paths) {
  auto it = open().find(serial);
  if (it == open().end()) return;
  // The callback is copied out and the entry erased before the script runs: the callback may then
  // open the window's next dialog without show() refusing it.
  value done = it->second.done;
  g_object_unref(it->second.dialog);
  open().erase(it);
  if (!EngineWindow::bySerial(serial) || !done.is_function()) return;
  value arg[] = {paths};
  try {
    done.call(1, arg);
  } catch (const std::runtime_error&) {
    // Reported by the VM.
  }
}

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The signal carries the serial, not a window pointer, so a late response touches no window that
  // has gone.
  const unsigned serial = GPOINTER_TO_UINT(data);
  value paths = value::null();
  if (response == GTK_RESPONSE_ACCEPT) {
    // Accepting gives an array even when each name was left out below; null is kept for the other
    // responses.
    paths = value::make_array();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // Scripts hold text: a name that is no UTF-8 cannot be handed over.
      const char* path = static_cast<const char*>(f->data);
      if (g_utf8_validate(path, -1, nullptr)) paths.append(value(std::string(path)));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  answer(serial, paths);
}

value show(EngineWindow& w, bool save, unsigned argc, const value* argv) {
  if (!w.trusted()) {
    w.output(OutputScript, 1, "script: file dialogs are refused to this document");
    return value(false);
  }
  const value options = argc > 0 ? argv[0] : value();
  const value done = argc > 1 ? argv[1] : value();
  if (!done.is_function()) {
    w.output(OutputScript, 1, "script: a file dialog needs a function for its answer");
    return value(false);
  }
  // A second dialog would overwrite the entry and lose the first one's reference and callback.
  if (open().count(w.serial())) {
    w.output(OutputScript, 1, "script: this window shows a file dialog already");
    return value(false);
  }
  std::string title = text(options.get_item("title"));
  if (title.empty() || hasControl(title)) title = save ? "Save" : "Open";
  GtkFileChooserNative* d = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(w.hwnd()),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  const std::string folder = text(options.get_item("folder"));
  if (!folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::string name = text(options.get_item("name"));
    // A proposed name is a name, not a path.
    if (!name.empty() && !hasControl(name) && name.find('/') == std::string::npos)
      gtk_file_chooser_set_current_name(chooser, name.c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, options.get_item("multiple").get(false));
  }
  addFilters(chooser, options.get_item("filters"));
  // Recorded before the dialog is shown, because answer() ignores a response whose serial has no
  // entry.
  Open& o = open()[w.serial()];
  o.dialog = d;
  o.done = done;
  g_signal_connect(d, "response", G_CALLBACK(onResponse), GUINT_TO_POINTER(w.serial()));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  return value(true);
}

} // namespace

// Both functions keep a bare pointer to the window, so it must outlive every call made through
// them.
void installFileDialogNatives(value& ui, EngineWindow& window) {
  EngineWindow* self = &window;
  ui.set_item("selectFile", value::make_function([self](unsigned argc, const value* argv) {
                return show(*self, false, argc, argv);
              }));
  ui.set_item("saveFile", value::make_function([self](unsigned argc, const value* argv) {
                return show(*self, true, argc, argv);
              }));
}

void closeFileDialogs(EngineWindow& window) {
  auto it = open().find(window.serial());
  if (it == open().end()) return;
  GtkFileChooserNative* d = it->second.dialog;
  open().erase(it); // the callback belongs to the document's VM: dropped first
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(d));
  g_object_unref(d);
}

} // namespace engine
} // namespace sciter
