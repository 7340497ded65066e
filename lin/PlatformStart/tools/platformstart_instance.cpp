// The platform start and finish as the program runs them, for the platform
// start suite: GTK up, the preferences loaded with an installation id, a UI that records what the
// termination handling asks of it, then os::onAppStarted with the program's arguments, the GTK main
// loop until stdin says "quit" (or ends), and os::onAppFinished.
//
// Environment: VX_TEST_IN_MEETING=1 makes the UI report a running meeting.
// Lines on stdout:
// "started", "refused", "leaveMeeting", "exit silent=<0|1> shortcut=<0|1>",
// "locale LC_ALL=<value> numeric=<name> time=<name>", "monitors changed"
// (after the stdin line "monitors"), "finished".

#include "Mootline/Mootline.h"
#include "RecordedApp.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include <gtk/gtk.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
         "leak:libgio-2.0.so\nleak:libdbusmenu\nleak:libayatana\nleak:libnotify\n";
}

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class TestUI : public recorded::RecordingUI {
public:
  bool isInMeeting() override {
    const char* v = std::getenv("VX_TEST_IN_MEETING");
    return v && std::string(v) == "1";
  }
  void leaveMeeting() override { say("leaveMeeting"); }
  bool exit(bool silent, bool withShortcut) override {
    say(std::string("exit silent=") + (silent ? "1" : "0") +
        " shortcut=" + (withShortcut ? "1" : "0"));
    return true;
  }
};

gboolean onStdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  const std::string text = line ? std::string(line, length) : std::string();
  g_free(line);
  if (text.rfind("monitors", 0) == 0) {
    // As GDK does when a monitor comes or goes.
    g_signal_emit_by_name(gdk_screen_get_default(), "monitors-changed");
    say("monitors changed");
    return G_SOURCE_CONTINUE;
  }
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR || text.rfind("quit", 0) == 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  // As the program does before the platform start: the user's preferences
  // (the consent to crash uploads among them) and the installation id.
  AppPreferences& preferences = Util::Singleton<AppPreferences>::instance();
  preferences.load();
  preferences.ensure_installation_id();

  static TestUI ui;
  IAppUI::c_xInstance = &ui;
  IAppUI::c_xStatus.setStatus(UIStatus::Ready);

  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(aux::utf2w(argv[i]));
  const bool started = os::onAppStarted(args);
  const char* all = std::getenv("LC_ALL");
  const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
  const char* time = std::setlocale(LC_TIME, nullptr);
  say(std::string("locale LC_ALL=") + (all ? all : "(unset)") +
      " numeric=" + (numeric ? numeric : "") + " time=" + (time ? time : ""));
  if (!started) {
    say("refused");
    return 3;
  }
  say("started");

  GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &onStdin, nullptr);
  gtk_main();
  g_io_channel_unref(in);

  IAppUI::c_xInstance = nullptr;
  os::onAppFinished();
  say("finished");
  return 0;
}
