#pragma once

// Hands notifications to the UI scripts, which draw the application's own
// notification window: posts a call of "view.app.showNotification" to the
// GTK main thread.

#include "NotificationCenter/NotificationOutput.h"

#include <atomic>

class SciterHostProvider;

class SciterNotificationOutput : public AbstractNotificationOutput {
public:
  ~SciterNotificationOutput() override = default;
  void show(std::shared_ptr<KVXNotification> notification) override;

  // Set by the tray window host each time it creates the tray window.
  void setHost(SciterHostProvider* host) { _host = host; }

private:
  std::atomic<SciterHostProvider*> _host{nullptr};
};
