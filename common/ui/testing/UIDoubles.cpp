#include "UIDoubles.h"

#include "Mootline/Mootline.h"
#include "UI/handlers/UIUtil.h"

namespace uidoubles {

std::vector<std::string>& windowCalls() {
  static std::vector<std::string> calls;
  return calls;
}

} // namespace uidoubles

void AppWindows::notifyWindowOpened(GtkWidget* window, const char* name) {
  uidoubles::windowCalls().push_back(std::string("opened ") + name);
  m_windows.emplace(name, window);
  for (WindowEventListener* l : m_listeners)
    l->onWindowOpened(window, name);
}

void AppWindows::notifyWindowClosed(const char* name) {
  uidoubles::windowCalls().push_back(std::string("closed ") + name);
  auto it = m_windows.find(name);
  if (it == m_windows.end()) return;
  for (WindowEventListener* l : m_listeners)
    l->onWindowClosed(it->second, name);
  m_windows.erase(it);
}

GtkWidget* AppWindows::findWindow(const char* name) {
  auto it = m_windows.find(name);
  return it == m_windows.end() ? nullptr : it->second;
}

void AppWindows::addWindowListener(WindowEventListener* listener) {
  m_listeners.insert(listener);
}

void AppWindows::removeWindowListener(WindowEventListener* listener) {
  m_listeners.erase(listener);
}

namespace os {

sciter::value osLanguage() {
  return sciter::value(u"en");
}

sciter::value osUserLocale() {
  return sciter::value(u"en");
}

} // namespace os
