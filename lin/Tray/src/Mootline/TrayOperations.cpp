// The platform operations that reach the tray: its icon, badge, log-in
// state, busy flag and the keyboard shortcuts.

#include "Mootline/Mootline.h"
#include "Mootline/TrayWindow.h"

namespace os {

void setTrayIcon(IconMode mode) {
  switch (mode) {
  case 0:
    gTrayWindow.changeTrayIcon(CTrayWindow::TrayNone);
    break;
  case 1:
    gTrayWindow.changeTrayIcon(CTrayWindow::TrayIdle);
    break;
  case 2:
    gTrayWindow.changeTrayIcon(CTrayWindow::TrayActive);
    break;
  default:
    break;
  }
}

void setApplicationIcon(const sciter::value& data) {
  const sciter::value counter = data.get_item("counter");
  gTrayWindow.setMessagesNumber(counter.is_int() || counter.is_bool() ? counter.get(0) : 0);
}

void notifyUserLoggedIn(bool loggedIn) {
  gTrayWindow.notifyUserLoggedIn(loggedIn);
}

void notifyPhoneCall(bool inCall) {
  gTrayWindow.notifyPhoneCall(inCall);
}

bool cancelPopup() {
  gTrayWindow.cancelPopup();
  return true;
}

int registerHotKey(const std::string& name, unsigned keyCode, const std::string&,
                   const std::string& modifiers, int id, bool isGlobal) {
  return gTrayWindow.registerHotKey(name, keyCode, modifiers, id, isGlobal);
}

int removeHotKey(int id, bool isGlobal) {
  return gTrayWindow.removeHotKey(id, isGlobal);
}

bool isHotKeyActive(int id) {
  return gTrayWindow.isHotKeyActive(id);
}

} // namespace os

sciter::value sapi_appBusy(sciter::value params) {
  const sciter::value busy = params.get_item("isBusy");
  gTrayWindow.appBusy((busy.is_int() || busy.is_bool()) && busy.get(0) != 0);
  return sciter::value();
}
