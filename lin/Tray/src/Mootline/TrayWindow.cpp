#include "Mootline/TrayWindow.h"

#include "Log/Log.h"
#include "Log/Logger.h"
#include "Mootline/LinuxTools.h"
#include "Mootline/Posting.h"
#include "Mootline/TrayIcons.h"
#include "UI/IAppUI.h"
#include "Util/Singleton.h"
#include "Utils/ThreadAnnotations.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <functional>

CTrayWindow gTrayWindow;

namespace {

const char kShortcutKey[] = "shortcutId";

// The id travels inside the data pointer itself, so nothing is allocated. An item that never got
// one yields a null pointer and so 0, which callers read as "no shortcut".
int shortcutIdOf(GtkWidget* item) {
  return static_cast<int>(
      reinterpret_cast<intptr_t>(g_object_get_data(G_OBJECT(item), kShortcutKey)));
}

// Every item of the menu and its submenus, separators left out.
void forEachItem(GtkMenu* menu, const std::function<bool(GtkWidget*)>& fn) {
  // The returned list is a copy that must be freed here; the widgets in it still belong to the
  // menu.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  bool go = true;
  for (GList* l = children; l && go; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
    go = fn(item);
    // A submenu is entered only after its parent item was visited and the callback asked to go on.
    GtkWidget* sub = go ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
    if (sub) {
      bool stopped = false;
      // The recursive call returns nothing, so this wrapper notes a stop inside the submenu and
      // passes it on to the outer loop.
      forEachItem(GTK_MENU(sub), [&](GtkWidget* w) {
        if (!fn(w)) stopped = true;
        return !stopped;
      });
      go = !stopped;
    }
  }
  g_list_free(children);
}

// Turns an IAppUI method into a plain function that fits the "activate" signal. The UI instance is
// looked up at the click, not when the menu is built.
template <void (IAppUI::*Op)()> void callUI(GtkWidget*, void*) {
  (IAppUI::instance()->*Op)();
}

void onPreferences(GtkWidget*, void*) {
  IAppUI::instance()->showPreferences(std::string());
}

void onClose(GtkWidget*, void*) {
  IAppUI::instance()->exit(true, false);
}

} // namespace

// ---- SessionState -----------------------------------------------------------

void SessionState::subscribe() {
  // A second call keeps the existing subscription, so each notification arrives once.
  if (!m_subscription)
    m_subscription = std::make_shared<CSubscriber<CSessionNotifications, false>>(this);
}

void SessionState::unsubscribe() {
  m_subscription.reset();
}

void SessionState::change(eSessionState state) {
  // Stored before the call: the tray's override ignores its argument and reads sessionState()
  // again.
  m_state = state;
  onSessionStateChanged(state);
}

void SessionState::OnSessionStarted() {
  change(InMeeting);
}
void SessionState::OnSessionEnded() {
  change(NoMeeting);
}
void SessionState::OnSessionTerminated() {
  change(NoMeeting);
}
// The notice alone already counts as the end of the meeting. If another end notification follows,
// it only sets the same state and refreshes the menu again.
void SessionState::OnSessionTerminateNotificationReceived(const std::string&) {
  change(NoMeeting);
}
void SessionState::OnSessionDropped() {
  change(NoMeeting);
}

// ---- HotKeyManager ----------------------------------------------------------

HotKeyManager::~HotKeyManager() = default;

// Looks for substrings, so order and separators do not matter: "control+option+shift" gives 4 | 8
// | 1 = 13. Unknown words such as "command" add nothing.
int HotKeyManager::modifierMask(const std::string& modifiers) {
  int mask = 0;
  if (modifiers.find("option") != std::string::npos) mask |= GDK_MOD1_MASK;
  if (modifiers.find("control") != std::string::npos) mask |= GDK_CONTROL_MASK;
  if (modifiers.find("shift") != std::string::npos) mask |= GDK_SHIFT_MASK;
  return mask;
}

int HotKeyManager::keyCodeToKey(unsigned keyval) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  if (!keymap) return 0;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  int code = 0;
  // Only the key code is kept, not the group or level. Key values on the same physical key, such
  // as c and C on a usual layout, therefore give the same code, and Shift is told apart by the
  // modifier mask alone.
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) && count > 0)
    code = static_cast<int>(keys[0].keycode);
  g_free(keys);
  return code;
}

int HotKeyManager::registerHotKey(const std::string&, unsigned keyCode,
                                  const std::string& modifiers, int id, bool isGlobal) {
  // Global shortcuts would need a grab on the root window, which this
  // platform does not do.
  if (isGlobal) return 0;
  HotKeyData data;
  data.keyCode = keyCodeToKey(keyCode);
  data.modifiers = modifierMask(modifiers);
  // A key value without a key code (0) is not stored. An id already present keeps its earlier
  // keys, because emplace does not overwrite.
  if (data.keyCode > 0) m_hotKeys.emplace(id, data);
  return 0;
}

int HotKeyManager::removeHotKey(int id, bool isGlobal) {
  // Global shortcuts are never stored, so there is nothing to erase for them.
  if (!isGlobal) m_hotKeys.erase(id);
  return 0;
}

bool HotKeyManager::isHotKeyActive(int id) {
  return m_hotKeys.count(id) != 0;
}

void HotKeyManager::installSnooper() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!m_snooper) m_snooper = gtk_key_snooper_install(&HotKeyManager::snoop, this);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void HotKeyManager::removeSnooper() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (m_snooper) gtk_key_snooper_remove(m_snooper);
  G_GNUC_END_IGNORE_DEPRECATIONS
  m_snooper = 0;
}

void HotKeyManager::keyPressed(int keyCode, int modifiers) {
  // A copy: a shortcut's handler may register or remove shortcuts.
  const std::map<int, HotKeyData> keys = m_hotKeys;
  // The modifiers must be equal, not merely contained: a shortcut with mask 5 (shift and control)
  // does not fire when alt makes it 13. Shortcuts that share a chord all fire.
  for (const auto& k : keys)
    if (k.second.keyCode == keyCode && k.second.modifiers == modifiers) hotKeyPressed(k.first);
}

int HotKeyManager::snoop(GtkWidget*, GdkEventKey* event, void* self) {
  // The snooper also gets key releases; without this check a chord would fire twice.
  if (event->type != GDK_KEY_PRESS) return FALSE;
  // Uses the same conversion as registration, so both sides compare equal codes.
  const int code = keyCodeToKey(event->keyval);
  if (code <= 0) return FALSE;
  // Drops lock keys and mouse buttons from the state. Control with Caps Lock arrives as 4 | 2 = 6
  // and becomes 4, so the shortcut still matches.
  const int mods = static_cast<int>(event->state & gtk_accelerator_get_default_mod_mask());
  // The cast must name the type that installSnooper passed as this. HotKeyManager is not the first
  // base of CTrayWindow, so a cast to the derived class would give a wrong address.
  static_cast<HotKeyManager*>(self)->keyPressed(code, mods);
  // The key still reaches the focused widget.
  return FALSE;
}

// ---- CTrayWindow ------------------------------------------------------------

CTrayWindow::CTrayWindow(const char* indicatorId) : m_indicatorId(indicatorId) {
  // Every state that changeTrayIcon accepts needs an entry here, since stateToIconName looks it up
  // with at(), which throws for a missing key.
  m_iconNames[TrayActive] = "QuorivoxActive";
  m_iconNames[TrayIdle] = "QuorivoxIdle";
  m_iconNames[TrayNone] = "QuorivoxNone";
}

CTrayWindow::~CTrayWindow() {
  // The process's tray goes at exit, after the preferences store (made
  // later, so destroyed earlier): the store is not touched then.
  m_listening = false;
  cleanup();
}

// The types name the menu states in which updateMenu enables the item again; with an empty list it
// stays disabled unless something else enables it. A null handler suits an item that only opens a
// submenu.
GtkWidget* CTrayWindow::addItem(GtkMenu* menu, const char* label,
                                void (*handler)(GtkWidget*, void*),
                                std::initializer_list<eMenuType> types, bool prepend) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  if (handler) g_signal_connect(item, "activate", G_CALLBACK(handler), this);
  if (prepend)
    gtk_menu_shell_prepend(GTK_MENU_SHELL(menu), item);
  else
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  // These are plain pointers without a reference, valid until cleanup destroys the menu and clears
  // the lists.
  for (eMenuType t : types)
    m_sensitive[t].push_back(item);
  return item;
}

GtkWidget* CTrayWindow::addShortcutItem(GtkMenu* menu, const char* label, int id,
                                        void (*handler)(GtkWidget*, void*)) {
  // No menu types are given: the item's sensitivity follows its shortcut, not the meeting state.
  GtkWidget* item = addItem(menu, label, handler, {});
  g_object_set_data(G_OBJECT(item), kShortcutKey, reinterpret_cast<gpointer>(intptr_t(id)));
  return item;
}

void CTrayWindow::addSeparator(GtkMenu* menu, bool prepend) {
  GtkWidget* sep = gtk_separator_menu_item_new();
  if (prepend)
    gtk_menu_shell_prepend(GTK_MENU_SHELL(menu), sep);
  else
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), sep);
}

void CTrayWindow::makeIndicator() {
  m_menu = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(m_menu);
  m_host = addItem(m_menu, "Host a Meeting", callUI<&IAppUI::hostMeeting>, {MenuNoMeeting});
  m_join = addItem(m_menu, "Join a Meeting", callUI<&IAppUI::joinMeeting>, {MenuNoMeeting});
  m_leave = addItem(m_menu, "Leave Meeting", callUI<&IAppUI::leaveMeeting>, {MenuInMeeting});
  m_leaveWords = "Leave Meeting";
  m_viewWall = addItem(m_menu, "View wall", callUI<&IAppUI::viewWall>, {});
  addSeparator(m_menu);
  GtkWidget* commands =
      addItem(m_menu, "In-meeting Commands", nullptr, {MenuNoMeeting, MenuInMeeting});
  GtkMenu* sub = GTK_MENU(gtk_menu_new());
  addShortcutItem(sub, "Show Dial-in Numbers", 161, onShortcutItemsClicked);
  addShortcutItem(sub, "Show Attendee List", 162, onShortcutItemsClicked);
  addShortcutItem(sub, "Show Chat", 163, onShortcutItemsClicked);
  addShortcutItem(sub, "Invite Others", 164, onShortcutItemsClicked);
  addShortcutItem(sub, "Show Dialpad", 160, callUI<&IAppUI::showDialPad>);
  addShortcutItem(sub, "Start/Stop Recording", 166, onShortcutItemsClicked);
  GtkWidget* sep = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(sub), sep);
  m_sensitive[MenuInMeeting].push_back(sep);
  addShortcutItem(sub, "Change Mute State", 153, onShortcutItemsClicked);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(commands), GTK_WIDGET(sub));
  addSeparator(m_menu);
  addItem(m_menu, "Preferences", onPreferences, {MenuNoMeeting, MenuInMeeting});
  addItem(m_menu, "Report a problem", callUI<&IAppUI::reportAProblem>,
          {MenuNoMeeting, MenuInMeeting});
  addItem(m_menu, "About", callUI<&IAppUI::about>, {MenuNoMeeting, MenuInMeeting});
  addSeparator(m_menu);
  addItem(m_menu, "Close", onClose, {MenuNoMeeting, MenuInMeeting});
  gtk_widget_show_all(GTK_WIDGET(m_menu));

  m_indicator = app_indicator_new(m_indicatorId.c_str(), m_iconNames[TrayNone],
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
  // The six pictures are the program's own, not the desktop theme's.
  trayicons::install(m_indicator, trayicons::programPath());
  m_registered = false;
  g_signal_connect(m_indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(&CTrayWindow::onConnectionChanged), this);
}

void CTrayWindow::finishIndicator() {
  addSeparator(m_menu, true);
  m_showPresence = addItem(m_menu, "Show Team Chat", onShowPresenceClicked,
                           {MenuNoMeeting, MenuInMeeting}, true);
  addItem(m_menu, "Show", onShowClicked, {MenuNoMeeting, MenuInMeeting}, true);
  gtk_widget_show_all(GTK_WIDGET(m_menu));
  gtk_widget_hide(m_showPresence);
  app_indicator_set_menu(m_indicator, m_menu);
  app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
  m_ready = true;
}

void CTrayWindow::dropIndicator() {
  if (m_indicator) {
    g_signal_handlers_disconnect_by_data(m_indicator, this);
    if (m_registered) {
      g_object_unref(m_indicator);
    } else {
      // One that never registered may be held by the library for good: its
      // item leaves the bus now (and its watch of the watcher ends), so that
      // a new indicator can take the same path.
      g_object_run_dispose(G_OBJECT(m_indicator));
      m_retired.push_back(m_indicator);
    }
  }
  m_indicator = nullptr;
  if (m_menu) {
    gtk_widget_destroy(GTK_WIDGET(m_menu));
    g_object_unref(m_menu);
  }
  m_menu = nullptr;
  m_showPresence = m_host = m_join = m_leave = m_viewWall = nullptr;
  m_sensitive.clear();
  m_registered = false;
}

bool CTrayWindow::setup(const std::string&) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (m_setUp) return false;
    makeIndicator();
    Util::Singleton<AppPreferences>::instance().addPropertyChangeListener(u"presence.welcome_view",
                                                                          this);
    m_listening = true;
    m_typeChecker = gdk_threads_add_idle(&CTrayWindow::onTypeChecker, this);
    // The watcher's presence, seen apart from the library's own view of it:
    // an indicator that has not registered a while after the watcher came
    // is made again.
    m_nextPatience = m_patience;
    m_remakes = 0;
    m_watcherWatch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        &CTrayWindow::onWatcherAppeared, &CTrayWindow::onWatcherVanished, this, nullptr);
    m_setUp = true;
  }
  // Outside the constructor: the subscription creates the application core
  // and the snooper needs GTK, neither of which exists during static
  // initialisation.
  subscribe();
  installSnooper();
  return true;
}

int CTrayWindow::onTypeChecker(void* p) {
  CTrayWindow* self = static_cast<CTrayWindow*>(p);
  {
    Utils::LockGuard<Utils::Mutex> lock(self->m_mutex);
    self->finishIndicator();
    self->m_typeChecker = 0;
  }
  self->updateMenu();
  self->updateLabels();
  self->changeTrayIcon(TrayNone);
  self->armRegistrationCheck();
  return G_SOURCE_REMOVE;
}

void CTrayWindow::setRegistrationPatience(std::chrono::milliseconds first) {
  m_patience = m_nextPatience = std::max(first, std::chrono::milliseconds(1));
}

void CTrayWindow::armRegistrationCheck() {
  if (m_registrationCheck || m_registered || !m_watcherPresent || !isIndicatorReady()) return;
  m_registrationCheck = g_timeout_add(static_cast<guint>(m_nextPatience.count()),
                                      &CTrayWindow::onRegistrationCheck, this);
}

int CTrayWindow::onRegistrationCheck(void* p) {
  CTrayWindow* self = static_cast<CTrayWindow*>(p);
  self->m_registrationCheck = 0;
  if (self->m_registered || !self->m_watcherPresent) return G_SOURCE_REMOVE;
  // A watcher that refuses every indicator is not helped by more of them.
  constexpr int kMostRemakes = 5;
  if (self->m_remakes >= kMostRemakes) {
    VXLOG(Log::WRN, "Tray indicator %s: the desktop's watcher never took it; no more tries",
          self->m_indicatorId.c_str());
    return G_SOURCE_REMOVE;
  }
  ++self->m_remakes;
  self->m_nextPatience = std::min(self->m_nextPatience * 2, std::chrono::milliseconds(60000));
  VXLOG(Log::WRN, "Tray indicator %s not registered with the desktop's watcher: made again (%d)",
        self->m_indicatorId.c_str(), self->m_remakes);
  self->remakeIndicator();
  self->armRegistrationCheck();
  return G_SOURCE_REMOVE;
}

void CTrayWindow::remakeIndicator() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_ready) return;
    m_registered = false;
    dropIndicator();
    makeIndicator();
    finishIndicator();
  }
  // The new menu and picture show the present state.
  updateMenu();
  updateLabels();
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  updateIcon();
}

void CTrayWindow::onConnectionChanged(AppIndicator*, int connected, void* p) {
  CTrayWindow* self = static_cast<CTrayWindow*>(p);
  self->m_registered = connected != 0;
  if (!self->m_registered) {
    self->armRegistrationCheck();
    return;
  }
  if (self->m_registrationCheck) g_source_remove(self->m_registrationCheck);
  self->m_registrationCheck = 0;
  self->m_nextPatience = self->m_patience;
  self->m_remakes = 0;
}

void CTrayWindow::onWatcherAppeared(GDBusConnection*, const char*, const char*, void* p) {
  CTrayWindow* self = static_cast<CTrayWindow*>(p);
  self->m_watcherPresent = true;
  // A watcher that comes anew (the desktop's panel restarted) gets fresh
  // tries.
  self->m_remakes = 0;
  self->m_nextPatience = self->m_patience;
  self->armRegistrationCheck();
}

void CTrayWindow::onWatcherVanished(GDBusConnection*, const char*, void* p) {
  CTrayWindow* self = static_cast<CTrayWindow*>(p);
  self->m_watcherPresent = false;
  // The library falls back to a status icon by itself and registers again
  // when a watcher comes.
  if (self->m_registrationCheck) g_source_remove(self->m_registrationCheck);
  self->m_registrationCheck = 0;
}

void CTrayWindow::cleanup() {
  removeSnooper();
  unsubscribe();
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (m_listening) {
    Util::Singleton<AppPreferences>::instance().removePropertyChangeListener(
        u"presence.welcome_view", this);
    m_listening = false;
  }
  if (!m_setUp) return;
  if (m_typeChecker) g_source_remove(m_typeChecker);
  m_typeChecker = 0;
  if (m_registrationCheck) g_source_remove(m_registrationCheck);
  m_registrationCheck = 0;
  if (m_watcherWatch) g_bus_unwatch_name(m_watcherWatch);
  m_watcherWatch = 0;
  m_watcherPresent = false;
  dropIndicator();
  m_setUp = m_ready = false;
}

void CTrayWindow::updateMenu() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_ready) return;
    forEachItem(m_menu, [this](GtkWidget* item) {
      const int id = shortcutIdOf(item);
      gtk_widget_set_sensitive(item, id != 0 && isHotKeyActive(id));
      return true;
    });
    gtk_widget_set_sensitive(m_viewWall, m_loggedIn);
    eMenuType type =
        m_busy ? MenuBusy : (sessionState() == InMeeting ? MenuInMeeting : MenuNoMeeting);
    const bool meeting = type == MenuInMeeting;
    gtk_widget_set_visible(m_host, !meeting);
    gtk_widget_set_visible(m_join, !meeting);
    gtk_widget_set_visible(m_leave, meeting);
    // Leaving a phone call's session ends the call: said so (translated
    // when the words change, as the labels are at first).
    const std::string leave = meeting && m_phoneCall ? "Hang Up" : "Leave Meeting";
    if (leave != m_leaveWords) {
      m_leaveWords = leave;
      gtk_menu_item_set_label(GTK_MENU_ITEM(m_leave),
                              LinuxTools::getLocalizedString(leave).c_str());
    }
    for (GtkWidget* w : m_sensitive[type])
      gtk_widget_set_sensitive(w, TRUE);
    updateMenuPresenceLocked();
  }
}

void CTrayWindow::updateMenuPresence() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  updateMenuPresenceLocked();
}

void CTrayWindow::updateMenuPresenceLocked() {
  if (!m_showPresence) return;
  const sciter::value v =
      Util::Singleton<AppPreferences>::instance().getProperty(u"presence.welcome_view");
  // Shown only for a stored false or 0. The string "0" fails the type test, as does a value of
  // another type, and the item stays hidden.
  const bool show = (v.is_int() || v.is_bool()) && v.get(1) == 0;
  gtk_widget_set_visible(m_showPresence, show);
}

// The passed value is not used; the preference is read again under the lock.
void CTrayWindow::onPropertyChanged(const std::u16string&, const sciter::value&) {
  updateMenuPresence();
}

void CTrayWindow::updateLabels() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (!m_ready) return;
  forEachItem(m_menu, [](GtkWidget* item) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (label) {
      // The current label is the lookup key, so this is meant for untranslated labels: a second
      // run would look up the translated text.
      const std::string translated = LinuxTools::getLocalizedString(label);
      gtk_menu_item_set_label(GTK_MENU_ITEM(item), translated.c_str());
    }
    return true;
  });
}

std::string CTrayWindow::stateToIconName() const {
  std::string name = m_iconNames.at(m_iconState);
  // Three messages while idle give "QuorivoxIdleMessage"; with none the name stays "QuorivoxIdle".
  if (m_messages > 0) name += "Message";
  return name;
}

void CTrayWindow::updateIcon() {
  // Before the indicator is ready only the stored state changes; onTypeChecker pushes the name
  // later.
  if (m_ready) app_indicator_set_icon(m_indicator, stateToIconName().c_str());
}

void CTrayWindow::changeTrayIcon(eTrayIconState state) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // An out-of-range value, such as one cast from another enum, leaves the icon as it was.
  if (state < TrayActive || state > TrayNone) return;
  m_iconState = state;
  updateIcon();
}

void CTrayWindow::setMessagesNumber(int count) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_messages = count;
  updateIcon();
}

std::string CTrayWindow::iconName() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return stateToIconName();
}

bool CTrayWindow::isSetUp() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_setUp;
}

bool CTrayWindow::isIndicatorReady() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_ready;
}

bool CTrayWindow::isBusy() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_busy;
}

void CTrayWindow::appBusy(bool busy) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_busy = busy;
  }
  // Called after the lock is released, since updateMenu takes it too.
  updateMenu();
}

void CTrayWindow::notifyUserLoggedIn(bool loggedIn) {
  m_loggedIn = loggedIn;
  updateMenu();
}

void CTrayWindow::notifyPhoneCall(bool inCall) {
  m_phoneCall = inCall;
  updateMenu();
}

void CTrayWindow::onSessionStateChanged(eSessionState) {
  updateMenu();
}

void CTrayWindow::setShortcutItemSensitive(int id, bool sensitive) {
  if (!m_menu) return;
  forEachItem(m_menu, [&](GtkWidget* item) {
    if (shortcutIdOf(item) != id) return true;
    gtk_widget_set_sensitive(item, sensitive);
    // Stops at the first match, as setup gives each id to one item.
    return false;
  });
}

int CTrayWindow::registerHotKey(const std::string& name, unsigned keyCode,
                                const std::string& modifiers, int id, bool isGlobal) {
  HotKeyManager::registerHotKey(name, keyCode, modifiers, id, isGlobal);
  // Enables the item even when the base class stored nothing, as for a global shortcut. The next
  // updateMenu goes by the stored shortcuts and disables such an item again.
  setShortcutItemSensitive(id, true);
  return 0;
}

int CTrayWindow::removeHotKey(int id, bool isGlobal) {
  HotKeyManager::removeHotKey(id, isGlobal);
  setShortcutItemSensitive(id, false);
  return 0;
}

void CTrayWindow::postShortcut(int id) {
  // Captures only the id, so the posted call does not depend on the tray object still existing.
  // "Show Chat" sends a map with id 163.
  os::post_to_main_thread([id] {
    sciter::value data = sciter::value::make_map();
    data.set_item("id", sciter::value(id));
    IAppUI::instance()->sendEvent(u"shortcut", data);
  });
}

void CTrayWindow::hotKeyPressed(int id) {
  postShortcut(id);
}

void CTrayWindow::showApp() {
  if (isBusy()) return;
  // The choice is made at the click; a session change before the posted call runs does not alter
  // it.
  if (sessionState() == InMeeting)
    os::post_to_main_thread([] { IAppUI::instance()->notifyAppActivated(true); });
  else
    os::post_to_main_thread([] { IAppUI::instance()->showSplashScreen(); });
}

void CTrayWindow::onShowClicked(GtkWidget*, void* self) {
  static_cast<CTrayWindow*>(self)->showApp();
}

void CTrayWindow::onShowPresenceClicked(GtkWidget*, void* self) {
  if (static_cast<CTrayWindow*>(self)->isBusy()) return;
  os::post_to_main_thread([] { IAppUI::instance()->showSplashScreen(); });
}

void CTrayWindow::onShortcutItemsClicked(GtkWidget* item, void*) {
  // The id comes from the clicked item, so one handler serves several items, and a click sends the
  // same event as the key press.
  postShortcut(shortcutIdOf(item));
}
