#pragma once

// Desktop notification bubbles through libnotify, which is loaded at run
// time: without it the caller falls back to another output.

#include "NotificationCenter/NotificationOutput.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <string>

typedef struct _NotifyNotification NotifyNotification;

// The fifteen libnotify entry points, looked up with dlsym.
class LibNotifyLoader {
public:
  LibNotifyLoader() = default;
  ~LibNotifyLoader() { clean(true); }

  // False when a library is loaded already, when `path` does not load or
  // lacks an entry point (then nothing stays loaded).
  bool load(const std::string& path);
  void clean(bool unload);
  bool loaded() const { return _loaded; }

  int (*notify_is_initted)() = nullptr;
  int (*notify_init)(const char*) = nullptr;
  int (*notify_get_server_info)(char**, char**, char**, char**) = nullptr;
  void* (*notify_get_server_caps)() = nullptr;
  NotifyNotification* (*notify_notification_new)(const char*, const char*, const char*) = nullptr;
  int (*notify_notification_update)(NotifyNotification*, const char*, const char*,
                                    const char*) = nullptr;
  void (*notify_notification_add_action)(NotifyNotification*, const char*, const char*, void*,
                                         void*, void*) = nullptr;
  void (*notify_notification_set_image_from_pixbuf)(NotifyNotification*, void*) = nullptr;
  void (*notify_notification_set_timeout)(NotifyNotification*, int) = nullptr;
  void (*notify_notification_set_hint)(NotifyNotification*, const char*, void*) = nullptr;
  void (*notify_notification_set_hint_string)(NotifyNotification*, const char*,
                                              const char*) = nullptr;
  void (*notify_notification_clear_hints)(NotifyNotification*) = nullptr;
  void (*notify_notification_set_urgency)(NotifyNotification*, int) = nullptr;
  int (*notify_notification_show)(NotifyNotification*, void**) = nullptr;
  int (*notify_notification_close)(NotifyNotification*, void**) = nullptr;

private:
  LibNotifyLoader(const LibNotifyLoader&) = delete;
  LibNotifyLoader& operator=(const LibNotifyLoader&) = delete;

  void* _handle = nullptr;
  bool _loaded = false;
};

extern LibNotifyLoader libNotifyLoader;

class LibNotifyNotificationOutput : public AbstractNotificationOutput {
public:
  // Throws std::runtime_error when libnotify cannot be loaded or set up.
  LibNotifyNotificationOutput(const std::string& appName, const std::string& iconName);
  ~LibNotifyNotificationOutput() override;

  void show(std::shared_ptr<KVXNotification> notification) override;
  std::chrono::milliseconds timeoutBetweenNotifications() const override {
    return std::chrono::milliseconds(1000);
  }
  bool hasCapability(const std::string& name);

  // The bubble's "closed" signal (GTK main thread).
  static void onNotificationClosed(NotifyNotification* notification, void* output);

  // Whether a bubble is open (for diagnostics).
  bool bubbleOpen();

private:
  void releaseBubble() VX_REQUIRES(_mutex);

  std::string _iconName;
  bool _supportsAppend = false;
  bool _supportsCanonicalAppend = false;
  NotifyNotification* _notification VX_GUARDED_BY(_mutex) = nullptr;
  Utils::Mutex _mutex;
};
