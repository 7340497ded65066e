/*
 * Works out the desktop, window manager and display server from environment variables and turns
 * the results into printable names. XDG_SESSION_TYPE is read first and fixes the display server.
 * The desktop is then looked for in XDG_CURRENT_DESKTOP, in DESKTOP_SESSION and last in older
 * GNOME and KDE variables. Recognising a desktop also records X11, but only if the display server
 * is still unknown.
 */
#include "Mootline/DesktopEnvironment.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// An environment value longer than this is cut.
const size_t kMaxValue = 4096;

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool contains(const std::string& s, const char* what) {
  return s.find(what) != std::string::npos;
}

// Indexed by the enum values in the header, so each table has to keep the order of its enum.
const char* const kTypeNames[] = {"Unknown", "Unity",    "Gnome", "Cinnamon", "XFCE",
                                  "Mate",    "Pantheon", "KDE3",  "KDE4",     "KDE5"};
const char* const kWindowManagerNames[] = {"Unknown", "Xfwm", "Metacity", "Compiz", "Mutter",
                                           "Muffin",  "Gala", "Marco",    "KWin"};
const char* const kDisplayServerNames[] = {"Unknown", "X11", "Wayland"};

// N is deduced from the table, so the bound follows its length. With ten names, 9 gives the last
// one, and 10 or -1 gives "Unknown".
template <size_t N> const char* nameOf(const char* const (&names)[N], int value) {
  return value >= 0 && static_cast<size_t>(value) < N ? names[value] : "Unknown";
}

} // namespace

const char* DesktopEnvironment::name(int type) {
  return nameOf(kTypeNames, type);
}
const char* DesktopEnvironment::WindowManager::name(int type) {
  return nameOf(kWindowManagerNames, type);
}
const char* DesktopEnvironment::DisplayServer::name(int type) {
  return nameOf(kDisplayServerNames, type);
}

DesktopEnvironment& DesktopEnvironment::instance() {
  // C++ runs this initialisation once even if several threads arrive together. As the object is
  // not deleted, code that runs during exit can still use it.
  static DesktopEnvironment* environment = new DesktopEnvironment;
  return *environment;
}

const char* DesktopEnvironment::getTypeString() {
  return name(instance().type());
}

const char* DesktopEnvironment::WindowManager::getTypeString() {
  return name(instance().windowManager());
}

std::string DesktopEnvironment::getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::string();
  std::string s(value);
  if (s.size() > kMaxValue) s.resize(kMaxValue);
  return s;
}

std::vector<std::string> DesktopEnvironment::split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // For "a::b" the pieces start at 0, 2 and 3. The one at 2 is empty and dropped, which leaves "a"
  // and "b". Empty text makes one pass and adds nothing.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

int DesktopEnvironment::tryDisplayServer(int type) {
  const int before = _displayServer;
  if (_displayServer == DisplayServer::Unknown) _displayServer = type;
  return before;
}

DesktopEnvironment::DesktopEnvironment() {
  probe();
}

void DesktopEnvironment::probe() {
  const std::string session = lower(getEnv("XDG_SESSION_TYPE"));
  if (session == "x11")
    tryDisplayServer(DisplayServer::X11);
  else if (contains(session, "wayland"))
    tryDisplayServer(DisplayServer::Wayland);

  const std::vector<std::string> tokens = split(lower(getEnv("XDG_CURRENT_DESKTOP")), ':');
  const std::string desktopSession = lower(getEnv("DESKTOP_SESSION"));
  const std::string kdeVersion = getEnv("KDE_SESSION_VERSION");
  auto has = [&](const char* token) {
    // Compares whole tokens, so "gnome-classic" does not count as "gnome".
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
  };
  auto set = [&](int type, int wm) {
    _type = type;
    _windowManager = wm;
    // Keeps a Wayland result from XDG_SESSION_TYPE, since the value is written only while it is
    // Unknown.
    tryDisplayServer(DisplayServer::X11);
  };

  if (!tokens.empty()) {
    // The order of these tests decides when several tokens are present: "unity:gnome" is classed
    // as Unity.
    if (has("unity")) {
      if (contains(desktopSession, "gnome-flashback-metacity"))
        set(Gnome, WindowManager::Metacity);
      else if (contains(desktopSession, "gnome-flashback-compiz"))
        set(Gnome, WindowManager::Compiz);
      else
        set(Unity, WindowManager::Compiz);
      return;
    }
    if (has("xfce")) return set(XFCE, WindowManager::Xfwm);
    if (has("pantheon")) return set(Pantheon, WindowManager::Gala);
    if (has("gnome")) return set(Gnome, WindowManager::Unknown);
    if (has("kde")) return set(kdeVersion == "5" ? KDE5 : KDE4, WindowManager::KWin);
    if (has("x-cinnamon")) set(Cinnamon, WindowManager::Muffin);
  }

  if (!desktopSession.empty()) {
    if (desktopSession == "gnome")
      set(Gnome, WindowManager::Mutter);
    else if (desktopSession == "mate")
      set(Mate, WindowManager::Marco);
    else if (desktopSession == "kde")
      set(kdeVersion.empty() ? KDE3 : KDE4, WindowManager::KWin);
    else if (desktopSession == "kde4")
      set(KDE4, WindowManager::KWin);
    else if (desktopSession == "kde-plasma")
      set(KDE5, WindowManager::KWin);
    else if (contains(desktopSession, "xfce") || desktopSession == "xubuntu")
      set(XFCE, WindowManager::Xfwm);
    // Returns even if the name matched nothing, so the variables below count only when
    // DESKTOP_SESSION is empty.
    return;
  }

  if (!getEnv("GNOME_DESKTOP_SESSION_ID").empty()) {
    set(Gnome, WindowManager::Unknown);
  } else if (!getEnv("KDE_FULL_SESSION").empty()) {
    set(kdeVersion.empty() ? KDE3 : KDE4, WindowManager::KWin);
  }
}
