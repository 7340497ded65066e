/*
 * Gives scripts a function that shows a web address through the desktop's opener. A call passes
 * three gates in order: the document's trust, the form of the address, and the start of the opener
 * process. Each refusal writes one line to the window's output and returns false to the script.
 * The spawning function repeats the form check, so direct callers are held to it too.
 */
#include "UIEngine/WebAddress.h"

#include "UIEngine/EngineWindow.h"
#include "UIValue/TextConvert.h"

#include <glib.h>

namespace sciter {
namespace engine {

bool isWebAddress(const std::string& url) {
  if (url.empty() || url.size() > 2048) return false;
  size_t hostAt = 0;
  if (g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0)
    hostAt = 8;
  else if (g_ascii_strncasecmp(url.c_str(), "http://", 7) == 0)
    hostAt = 7;
  else
    return false;
  // Unsigned, so that UTF-8 bytes above 0x7f pass instead of comparing as negative numbers.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  // A host (after any user part) before the path, query or fragment.
  const size_t end = url.find_first_of("/?#", hostAt);
  std::string authority =
      url.substr(hostAt, end == std::string::npos ? std::string::npos : end - hostAt);
  // The last '@' ends the user part: "a@b@host" leaves "host", while "user@" and ":80" leave no
  // host and fail.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return !authority.empty() && authority[0] != ':';
}

bool openWebAddress(const std::string& url) {
  if (!isWebAddress(url)) return false;
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  const bool started = g_spawn_async(
      nullptr, argv, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
      nullptr, nullptr, &pid, &error);
  if (error) g_error_free(error);
  if (!started) return false;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the ended opener to this watch; without it a zombie process
  // would remain.
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return true;
}

void installWebAddressNatives(value& ui, EngineWindow& window) {
  // The function keeps this bare pointer, so the window must outlive it.
  EngineWindow* self = &window;
  ui.set_item(
      "openWebAddress", value::make_function([self](unsigned argc, const value* argv) {
        // Only the application's own documents start programs; the
        // address itself stays out of the output (it may carry a
        // token).
        if (!self->trusted()) {
          self->output(OutputScript, 1, "script: opening a web address refused to this document");
          return value(false);
        }
        const std::string url = argc > 0 ? json::to_string(argv[0]) : std::string();
        if (!isWebAddress(url)) {
          self->output(OutputScript, 1, "script: not a web address (http or https)");
          return value(false);
        }
        if (!openWebAddress(url)) {
          self->output(OutputScript, 1, "script: the desktop's opener (xdg-open) did not start");
          return value(false);
        }
        return value(true);
      }));
}

} // namespace engine
} // namespace sciter
