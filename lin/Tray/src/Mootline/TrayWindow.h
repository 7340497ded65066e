#pragma once

// The application's tray icon with its menu (an application indicator whose
// menu the desktop's tray host shows) and the application's keyboard
// shortcuts, watched with a GTK key snooper. One object, gTrayWindow, used
// on the GTK main thread only. Its constructor touches neither GTK nor the
// event wiring (it runs during static initialisation): the session
// subscription and the key snooper are made by setup.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "Utils/ThreadAnnotations.h"
#include "preferences.h"

#include <boost/thread/mutex.hpp>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkMenu GtkMenu;
typedef struct _AppIndicator AppIndicator;
typedef struct _GdkEventKey GdkEventKey;

// Whether a meeting runs, from the session notifications.
class SessionState : public CSessionNotifications {
public:
  enum eSessionState : int32_t { InMeeting = 0, NoMeeting = 1 };

  SessionState() = default;

  void OnSessionStarted() override;
  void OnSessionEnded() override;
  void OnSessionTerminated() override;
  void OnSessionTerminateNotificationReceived(const std::string&) override;
  void OnSessionDropped() override;
  virtual void onSessionStateChanged(eSessionState) {}

  eSessionState sessionState() const { return m_state; }

protected:
  // The subscription to the session notifications: made when the event
  // wiring can exist (setup), released before the object goes.
  void subscribe();
  void unsubscribe();

private:
  void change(eSessionState state);

  eSessionState m_state = NoMeeting;
  std::shared_ptr<CSubscriber<CSessionNotifications, false>> m_subscription;
};

// The application's (non-global) keyboard shortcuts: hardware key code and
// modifier mask per shortcut id.
class HotKeyManager {
public:
  struct HotKeyData {
    int keyCode = 0;
    int modifiers = 0; // GDK bits: 1 shift, 4 control, 8 alt
  };

  virtual ~HotKeyManager();
  virtual int registerHotKey(const std::string& name, unsigned keyCode,
                             const std::string& modifiers, int id, bool isGlobal);
  virtual int removeHotKey(int id, bool isGlobal);
  virtual bool isHotKeyActive(int id);
  virtual void hotKeyPressed(int) {}

  // The hardware key code of the first keymap entry of a key value; 0 when
  // none.
  static int keyCodeToKey(unsigned keyval);
  // The GDK modifier mask of a script's modifier words.
  static int modifierMask(const std::string& modifiers);

protected:
  // The key snooper sees every key event of the application's windows.
  void installSnooper();
  void removeSnooper();
  // A key press: every matching shortcut, in ascending id order.
  void keyPressed(int keyCode, int modifiers);
  // The GTK key snooper; `self` is the manager.
  static int snoop(GtkWidget* widget, GdkEventKey* event, void* self);

  std::map<int, HotKeyData> m_hotKeys;
  unsigned m_snooper = 0;
};

class CTrayWindow : public SessionState,
                    private AppPreferences::PropertyChangeListener,
                    public HotKeyManager {
public:
  enum eTrayIconState : int32_t { TrayActive = 0, TrayIdle = 1, TrayNone = 2 };
  enum eMenuType : int32_t { MenuNoMeeting = 0, MenuBusy = 1, MenuInMeeting = 2 };

  // `indicatorId` names the indicator on the bus; the process's tray uses
  // the application's name.
  explicit CTrayWindow(const char* indicatorId = "Quorivox");
  ~CTrayWindow() override;

  // Builds the menu and the indicator, subscribes to the session and
  // installs the key snooper; false when already set up. The folder is not
  // used.
  bool setup(const std::string& resourcesFolder = std::string());
  // Undoes setup (also at destruction).
  void cleanup();

  void changeTrayIcon(eTrayIconState state);
  void setMessagesNumber(int count);
  void appBusy(bool busy);
  void notifyUserLoggedIn(bool loggedIn);
  // The running session is a phone call (the scripts know it): its menu
  // entry says Hang Up, not Leave Meeting.
  void notifyPhoneCall(bool inCall);
  void cancelPopup() {}

  // Both answer 0, whatever happened.
  int registerHotKey(const std::string& name, unsigned keyCode, const std::string& modifiers,
                     int id, bool isGlobal) override;
  int removeHotKey(int id, bool isGlobal) override;
  void hotKeyPressed(int id) override;

  void onSessionStateChanged(eSessionState) override;

  // How long the indicator may take to register with the desktop's
  // status-notifier watcher once the watcher is on the bus before it is
  // made again; each new try waits twice as long. A slow login can leave
  // the indicator library without its bus connection when it first sees
  // the watcher, and it then never registers by itself.
  void setRegistrationPatience(std::chrono::milliseconds first);

  // What the indicator shows now, for the platform layer's checks.
  std::string iconName();
  bool isSetUp();
  bool isIndicatorReady();
  bool isBusy();

private:
  void onPropertyChanged(const std::u16string& name, const sciter::value& value) override;

  static int onTypeChecker(void* self);
  // The menu and the indicator for it; the items of the loop's first idle
  // moment and the indicator's activation come with finishIndicator.
  void makeIndicator() VX_REQUIRES(m_mutex);
  void finishIndicator() VX_REQUIRES(m_mutex);
  void dropIndicator() VX_REQUIRES(m_mutex);
  void remakeIndicator();
  void armRegistrationCheck();
  static int onRegistrationCheck(void* self);
  static void onConnectionChanged(AppIndicator*, int connected, void* self);
  static void onWatcherAppeared(GDBusConnection*, const char*, const char*, void* self);
  static void onWatcherVanished(GDBusConnection*, const char*, void* self);
  static void onShowClicked(GtkWidget*, void* self);
  static void onShowPresenceClicked(GtkWidget*, void* self);
  static void onShortcutItemsClicked(GtkWidget* item, void* self);

  GtkWidget* addItem(GtkMenu* menu, const char* label, void (*handler)(GtkWidget*, void*),
                     std::initializer_list<eMenuType> types, bool prepend = false);
  GtkWidget* addShortcutItem(GtkMenu* menu, const char* label, int id,
                             void (*handler)(GtkWidget*, void*));
  void addSeparator(GtkMenu* menu, bool prepend = false);
  void updateMenu();
  void updateMenuPresence();
  void updateMenuPresenceLocked() VX_REQUIRES(m_mutex);
  void updateLabels();
  void updateIcon() VX_REQUIRES(m_mutex);
  std::string stateToIconName() const VX_REQUIRES(m_mutex);
  void setShortcutItemSensitive(int id, bool sensitive);
  void showApp();
  static void postShortcut(int id);

  const std::string m_indicatorId;
  Utils::Mutex m_mutex;
  bool m_setUp = false;
  bool m_ready = false;
  bool m_busy VX_GUARDED_BY(m_mutex) = false;
  eTrayIconState m_iconState VX_GUARDED_BY(m_mutex) = TrayNone;
  int m_messages VX_GUARDED_BY(m_mutex) = 0;
  bool m_loggedIn = false;
  bool m_phoneCall = false;
  // The words of the Leave Meeting entry now (before translation).
  std::string m_leaveWords VX_GUARDED_BY(m_mutex);
  std::map<eTrayIconState, const char*> m_iconNames;
  unsigned m_typeChecker = 0;
  AppIndicator* m_indicator = nullptr;
  // Indicators dropped before they registered are disposed of but kept: the
  // library may hold its own reference to them for good, and a second
  // disposal would release their menu server twice.
  std::vector<AppIndicator*> m_retired;
  unsigned m_watcherWatch = 0;
  bool m_watcherPresent = false;
  bool m_registered = false;
  unsigned m_registrationCheck = 0;
  int m_remakes = 0;
  std::chrono::milliseconds m_patience{3000};
  std::chrono::milliseconds m_nextPatience{3000};
  GtkMenu* m_menu = nullptr;
  GtkWidget* m_showPresence = nullptr;
  GtkWidget* m_host = nullptr;
  GtkWidget* m_join = nullptr;
  GtkWidget* m_leave = nullptr;
  GtkWidget* m_viewWall = nullptr;
  std::map<eMenuType, std::list<GtkWidget*>> m_sensitive;
  bool m_listening = false;
};

extern CTrayWindow gTrayWindow;
