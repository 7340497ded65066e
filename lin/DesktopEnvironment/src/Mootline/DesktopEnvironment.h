#pragma once

// The user's session, classified once per process from the environment:
// desktop environment, window manager and display server.

#include <string>
#include <vector>

class DesktopEnvironment {
public:
  enum Type { Unknown = 0, Unity, Gnome, Cinnamon, XFCE, Mate, Pantheon, KDE3, KDE4, KDE5 };

  struct WindowManager {
    enum Type { Unknown = 0, Xfwm, Metacity, Compiz, Mutter, Muffin, Gala, Marco, KWin };
    static const char* getTypeString();
    static const char* name(int type);
  };
  struct DisplayServer {
    enum Type { Unknown = 0, X11, Wayland };
    static const char* name(int type);
  };

  // Probes on the first call (from any thread); never destroyed.
  static DesktopEnvironment& instance();
  static const char* getTypeString();
  static const char* name(int type);

  // The variable's value, "" when unset; values are bounded (they come from
  // whoever started the program).
  static std::string getEnv(const char* name);
  // The non-empty pieces between separators.
  static std::vector<std::string> split(const std::string& text, char separator);

  // Records the display server only while it is Unknown; returns the value
  // it held before.
  int tryDisplayServer(int type);

  int type() const { return _type; }
  int windowManager() const { return _windowManager; }
  int displayServer() const { return _displayServer; }

  // Runs the probe on the current environment (tests; instance() probes once).
  DesktopEnvironment();

private:
  void probe();

  int _type = Unknown;
  int _windowManager = WindowManager::Unknown;
  int _displayServer = DisplayServer::Unknown;
};
