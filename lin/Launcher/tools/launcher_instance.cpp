// The program's start as far as the launcher goes: parses its arguments,
// runs the launcher and, as the first instance, a GLib main loop with a
// recording UI that prints every call it receives ("CALL <call>") until its
// standard input closes. VX_TEST_MAIN_RESULT is the main function's result.

#include "CommandLine/CommandLine.h"
#include "Log/Log.h"
#include "Mootline/Utils/LinPlatform.h"
#include "RecordedApp.h"
#include "launcher/Launcher.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

// libdbus keeps per-connection state that the binding never frees at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libdbus-c++-1.so\n";
}

namespace {

GMainLoop* loop = nullptr;

gboolean onStdin(gint fd, GIOCondition, gpointer) {
  char buffer[256];
  if (::read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int serve() {
  recorded::RecordingUI ui;
  IAppUI::c_xInstance = &ui;
  IAppUI::c_xStatus.setStatus(UIStatus::Ready);
  recorded::setListener([](const std::string& call) { std::cout << "CALL " << call << std::endl; });
  loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(0, GIOCondition(G_IO_IN | G_IO_HUP), &onStdin, nullptr);
  std::cout << "SERVING" << std::endl;
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  recorded::setListener(nullptr);
  Singleton<LinPlatform>::inst(false)->stop();
  IAppUI::c_xInstance = nullptr;
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  Log::Logger::instance()->init(Log::INF, nullptr);
  Singleton<CommandLine>::inst(false)->parse_cmdline(argc, const_cast<const char**>(argv));
  kvx::Launcher launcher;
  const int status = launcher.run([] {
    std::cout << "MAIN" << std::endl;
    if (std::getenv("VX_TEST_SERVE")) serve();
    const char* result = std::getenv("VX_TEST_MAIN_RESULT");
    return result ? std::atoi(result) : 0;
  });
  std::cout << "RESULT " << status << std::endl;
  Log::Logger::shutdown();
  return status;
}
