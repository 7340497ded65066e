#pragma once

// Hands notifications to the UI scripts, which draw the application's own
// notification window: posts a call of "view.app.showNotification" to the
// GTK main thread.

#include "NotificationCenter/NotificationOutput.h"

#include <atomic>
#include <memory>

class SciterHostProvider;

class SciterNotificationOutput : public AbstractNotificationOutput {
public:
  ~SciterNotificationOutput() override = default;
  void show(std::shared_ptr<KVXNotification> notification) override;

  // Set by the tray window host each time it creates the tray window.
  void setHost(SciterHostProvider* host) { *_host = host; }
  // A tray window going away: clears the host when it is still that window,
  // so that no notification shown later (or already posted) reaches it.
  void withdrawHost(SciterHostProvider* host) { _host->compare_exchange_strong(host, nullptr); }
  SciterHostProvider* host() const { return *_host; }

private:
  // Shared with the posted calls, which read the host when they run.
  std::shared_ptr<std::atomic<SciterHostProvider*>> _host =
      std::make_shared<std::atomic<SciterHostProvider*>>(nullptr);
};
