#pragma once

// The process's notification centre: notifications posted from any thread
// queue up and a worker thread hands them to the default output.

#include "NotificationCenter/KVXNotification.h"
#include "Utils/ThreadAnnotations.h"
#include "Utils/Version.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <list>
#include <memory>
#include <string>

namespace boost {
class thread;
}

class IKVXNotificationCenter {
public:
  virtual ~IKVXNotificationCenter() = default;
  virtual void post(std::shared_ptr<KVXNotification> notification) = 0;
};

class IKVXNotificationActionHandler {
public:
  virtual ~IKVXNotificationActionHandler() = default;
  virtual void handleAction(const std::string& action, const std::string& params) = 0;
};

// An object that owns a worker thread running run().
class Runnable {
public:
  virtual ~Runnable();
  virtual void stop() = 0;
  virtual void run() = 0;

protected:
  std::atomic<bool> _stopRequested{false};
  std::unique_ptr<boost::thread> _thread;
};

class KVXNotificationCenter : public IKVXNotificationCenter, public Runnable {
public:
  KVXNotificationCenter();
  ~KVXNotificationCenter() override;

  void post(std::shared_ptr<KVXNotification> notification) override;
  // From any thread but the worker: ends the worker and waits for it.
  void stop() override;
  virtual void setActionHandler(IKVXNotificationActionHandler* handler);
  void run() override;

  // The centre, created and started on first use.
  static boost::shared_ptr<KVXNotificationCenter> create();
  static boost::shared_ptr<KVXNotificationCenter> defaultCenter();
  // Stops and releases the centre; the default output becomes null.
  static void destroy();

  IKVXNotificationActionHandler* actionHandler() const { return _actionHandler; }

  static const Utils::Version& m_xVersion();

private:
  KVXNotificationCenter(const KVXNotificationCenter&) = delete;
  KVXNotificationCenter& operator=(const KVXNotificationCenter&) = delete;

  std::list<std::shared_ptr<KVXNotification>> _queue VX_GUARDED_BY(_mutex);
  Utils::Mutex _mutex;
  Utils::ConditionVariable _condition;
  std::atomic<IKVXNotificationActionHandler*> _actionHandler{nullptr};
};

namespace os {

// Builds a notification from the script's values and posts it to the
// centre (nothing without one). Only type 0 carries its text.
void showNotification(int type, const std::u16string& text, const std::u16string& title,
                      const std::u16string& action, const std::u16string& params, bool enableSound);
void showNotification(int type, const std::u16string& text, const std::u16string& title);

} // namespace os
