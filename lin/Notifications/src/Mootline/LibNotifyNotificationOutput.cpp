/*
 * Shows desktop notifications through a libnotify that is opened with dlopen and reached only by
 * function pointers. The global loader holds those pointers for each output, so the constructor
 * has to fill them before anything else here can run. An output keeps at most one bubble: show()
 * creates it or updates the open one, and the "closed" signal drops it, so that the next show()
 * starts a new one. The output's mutex guards that bubble pointer between the showing code and the
 * signal handler.
 */
#include "Mootline/LibNotifyNotificationOutput.h"

#include "Log/Log.h"
#include "Utils/ThreadAnnotations.h"

#include <glib-object.h>
#include <libnotify/notify.h>

#include <dlfcn.h>

#include <stdexcept>

// Shared by the outputs of the process: the first to be constructed loads the library and later
// ones find it loaded. Its destructor unloads the library at exit.
LibNotifyLoader libNotifyLoader;

namespace {

// Stores the looked-up address in fn even when it is null, so a failed lookup never leaves an
// older pointer behind.
template <class Fn> bool lookUp(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  return fn != nullptr;
}

} // namespace

bool LibNotifyLoader::load(const std::string& path) {
  if (_handle) return false;
  _handle = dlopen(path.c_str(), RTLD_LAZY);
  if (!_handle) return false;
  // The chain stops at the first missing symbol, leaving the earlier pointers set and the later
  // ones null.
  const bool all =
      lookUp(_handle, "notify_is_initted", notify_is_initted) &&
      lookUp(_handle, "notify_init", notify_init) &&
      lookUp(_handle, "notify_get_server_info", notify_get_server_info) &&
      lookUp(_handle, "notify_get_server_caps", notify_get_server_caps) &&
      lookUp(_handle, "notify_notification_new", notify_notification_new) &&
      lookUp(_handle, "notify_notification_update", notify_notification_update) &&
      lookUp(_handle, "notify_notification_add_action", notify_notification_add_action) &&
      lookUp(_handle, "notify_notification_set_image_from_pixbuf",
             notify_notification_set_image_from_pixbuf) &&
      lookUp(_handle, "notify_notification_set_timeout", notify_notification_set_timeout) &&
      lookUp(_handle, "notify_notification_set_hint", notify_notification_set_hint) &&
      lookUp(_handle, "notify_notification_set_hint_string", notify_notification_set_hint_string) &&
      lookUp(_handle, "notify_notification_clear_hints", notify_notification_clear_hints) &&
      lookUp(_handle, "notify_notification_set_urgency", notify_notification_set_urgency) &&
      lookUp(_handle, "notify_notification_show", notify_notification_show) &&
      lookUp(_handle, "notify_notification_close", notify_notification_close);
  // Drops the handle and the pointers found so far. With _handle null again, load() can be tried
  // with another name.
  if (!all) {
    clean(true);
    return false;
  }
  _loaded = true;
  return true;
}

// With unload false the library stays mapped and only the handle and pointers are forgotten.
// Either way load() may be called again afterwards.
void LibNotifyLoader::clean(bool unload) {
  if (unload && _handle) dlclose(_handle);
  _handle = nullptr;
  _loaded = false;
  notify_is_initted = nullptr;
  notify_init = nullptr;
  notify_get_server_info = nullptr;
  notify_get_server_caps = nullptr;
  notify_notification_new = nullptr;
  notify_notification_update = nullptr;
  notify_notification_add_action = nullptr;
  notify_notification_set_image_from_pixbuf = nullptr;
  notify_notification_set_timeout = nullptr;
  notify_notification_set_hint = nullptr;
  notify_notification_set_hint_string = nullptr;
  notify_notification_clear_hints = nullptr;
  notify_notification_set_urgency = nullptr;
  notify_notification_show = nullptr;
  notify_notification_close = nullptr;
}

LibNotifyNotificationOutput::LibNotifyNotificationOutput(const std::string& appName,
                                                         const std::string& iconName)
    : _iconName(iconName) {
  if (!libNotifyLoader.loaded()) {
    // A failed load leaves the loader empty, which lets the loop go on to the next name; the first
    // library with the full set of entry points wins.
    for (const char* name : {"libnotify.so.4", "libnotify.so.5", "libnotify.so.1", "libnotify.so"})
      if (libNotifyLoader.load(name)) break;
  }
  if (!libNotifyLoader.loaded())
    throw std::runtime_error("Cannot create native notifications handler");
  // libnotify is initialised once per process, so when that has already happened appName is not
  // used.
  if (!libNotifyLoader.notify_is_initted() && !libNotifyLoader.notify_init(appName.c_str()))
    throw std::runtime_error("Cannot init native notifications adaptor handler");
  _supportsAppend = hasCapability("append");
  _supportsCanonicalAppend = hasCapability("x-canonical-append");
  VXLOG(Log::INF, "Native notifications handler created");
}

LibNotifyNotificationOutput::~LibNotifyNotificationOutput() {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  if (!_notification) return;
  // Disconnected before closing, so that a "closed" signal cannot call back into an object that is
  // being destroyed and whose mutex is held here.
  g_signal_handlers_disconnect_by_data(_notification, this);
  GError* error = nullptr;
  libNotifyLoader.notify_notification_close(_notification, reinterpret_cast<void**>(&error));
  if (error) g_error_free(error);
  g_object_unref(_notification);
  _notification = nullptr;
}

bool LibNotifyNotificationOutput::hasCapability(const std::string& name) {
  // The caller owns both the list and its strings, hence the full free below. A null list means no
  // capabilities and gives false.
  GList* caps = static_cast<GList*>(libNotifyLoader.notify_get_server_caps());
  bool found = false;
  for (GList* c = caps; c; c = c->next)
    if (g_strcmp0(static_cast<const char*>(c->data), name.c_str()) == 0) found = true;
  g_list_free_full(caps, g_free);
  return found;
}

void LibNotifyNotificationOutput::show(std::shared_ptr<KVXNotification> n) {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  const char* icon = _iconName.empty() ? nullptr : _iconName.c_str();
  if (_notification) {
    // Changes the text in place; the show call below then sends it under the same server id. If
    // the first bubble got id 1, the second notification replaces 1 instead of opening another.
    libNotifyLoader.notify_notification_update(_notification, n->title.c_str(),
                                               n->description.c_str(), icon);
  } else {
    _notification =
        libNotifyLoader.notify_notification_new(n->title.c_str(), n->description.c_str(), icon);
    // Connected only when the bubble is created; doing it on updates too would add one more
    // handler each time.
    g_signal_connect(_notification, "closed",
                     G_CALLBACK(&LibNotifyNotificationOutput::onNotificationClosed), this);
  }
  // An updated bubble still carries the hints of the previous notification, for example
  // "suppress-sound" before one with sound. Urgency is itself stored as a hint, so it has to be
  // set after this.
  libNotifyLoader.notify_notification_clear_hints(_notification);
  libNotifyLoader.notify_notification_set_urgency(_notification, NOTIFY_URGENCY_CRITICAL);
  libNotifyLoader.notify_notification_set_timeout(_notification, NOTIFY_EXPIRES_DEFAULT);
  if (n->enableSound)
    libNotifyLoader.notify_notification_set_hint_string(_notification, "sound-name",
                                                        "message-new-instant");
  else
    libNotifyLoader.notify_notification_set_hint(_notification, "suppress-sound",
                                                 g_variant_new_boolean(TRUE));
  GError* error = nullptr;
  if (!libNotifyLoader.notify_notification_show(_notification, reinterpret_cast<void**>(&error)) &&
      error) {
    VXLOGS(Log::WRN, "Notification show failed: " << error->message);
  }
  if (error) g_error_free(error);
  n->shown = true;
}

void LibNotifyNotificationOutput::onNotificationClosed(NotifyNotification* notification,
                                                       void* data) {
  auto* self = static_cast<LibNotifyNotificationOutput*>(data);
  Utils::LockGuard<Utils::Mutex> lock(self->_mutex);
  // A bubble replaced meanwhile is not this one's to drop.
  if (self->_notification != notification) return;
  // Dropping the last own reference inside the handler works because GObject holds the instance
  // while it emits the signal.
  self->releaseBubble();
}

// The caller holds _mutex and has checked that there is a bubble.
void LibNotifyNotificationOutput::releaseBubble() {
  g_signal_handlers_disconnect_by_data(_notification, this);
  g_object_unref(_notification);
  _notification = nullptr;
}

bool LibNotifyNotificationOutput::bubbleOpen() {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  return _notification != nullptr;
}
