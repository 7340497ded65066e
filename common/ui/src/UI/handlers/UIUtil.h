#pragma once

// The registry of open application windows by behaviour name. Names are kept
// by pointer (literals living for the whole process) and compared by text,
// except that two names both beginning with "*" compare by address. GTK main
// thread only; reached through Util::Singleton<AppWindows>::instance().

#include "Util/Singleton.h"

#include <cstring>
#include <map>
#include <set>

typedef struct _GtkWidget GtkWidget;

class AppWindows {
public:
  class WindowEventListener {
  public:
    virtual ~WindowEventListener() = default;
    virtual void onWindowOpened(GtkWidget* window, const char* name) { (void)window, (void)name; }
    virtual void onWindowClosed(GtkWidget* window, const char* name) { (void)window, (void)name; }
  };

  // Keeps an earlier entry of the same name (with a warning); tells every
  // listener.
  void notifyWindowOpened(GtkWidget* window, const char* name);
  // Tells every listener and removes the entry; a warning when unknown.
  void notifyWindowClosed(const char* name);
  // The window registered under the name, or null.
  GtkWidget* findWindow(const char* name);
  void addWindowListener(WindowEventListener* listener);
  void removeWindowListener(WindowEventListener* listener);

private:
  struct m_strCmp {
    bool operator()(const char* a, const char* b) const {
      if (a[0] == '*' && b[0] == '*') return a < b;
      return std::strcmp(a, b) < 0;
    }
  };
  std::map<const char*, GtkWidget*, m_strCmp> m_windows;
  std::set<WindowEventListener*> m_listeners;
};
