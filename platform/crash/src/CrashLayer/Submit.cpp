/*
 * Sends a recorded report by running the crash handler program with --upload, without blocking the
 * caller. The outcome arrives through a GLib child watch, so done runs later, from the default
 * main context, which must be iterated. When the program cannot be started the result is false and
 * done is never called.
 */
#include "CrashLayer/Submit.h"

#include <glib.h>

#include <memory>
#include <sys/wait.h>
#include <vector>

namespace crashlayer {
namespace {

// Takes over the heap copy of the callback, freeing it on return.
void ended(GPid pid, gint status, gpointer data) {
  std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
  g_spawn_close_pid(pid);
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (*done) (*done)(ok);
}

} // namespace

bool SubmitRecordedReport(const std::string& handler, const std::string& database,
                          const std::string& url,
                          const std::map<std::string, std::string>& annotations,
                          const std::string& report, std::function<void(bool)> done) {
  std::vector<std::string> args = {handler, "--database=" + database, "--url=" + url,
                                   "--upload=" + report};
  for (const auto& a : annotations)
    args.push_back("--annotation=" + a.first + "=" + a.second);
  std::vector<gchar*> argv;
  // The pointers go into args, which must not grow from here on.
  for (std::string& a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(
          nullptr, argv.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL),
          nullptr, nullptr, &pid, &error)) {
    g_clear_error(&error);
    return false;
  }
  g_child_watch_add(pid, &ended, new std::function<void(bool)>(std::move(done)));
  return true;
}

} // namespace crashlayer
