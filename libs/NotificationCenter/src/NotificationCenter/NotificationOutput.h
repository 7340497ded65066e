#pragma once

// Where notifications go: an output shows them, a handler hands the queued
// ones to it, and the factories say which output and handler the centre
// takes.

#include "NotificationCenter/KVXNotification.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>

typedef std::list<std::shared_ptr<KVXNotification>> NotificationList;

class AbstractNotificationOutput {
public:
  virtual ~AbstractNotificationOutput() = default;
  // Called on the centre's worker thread.
  virtual void show(std::shared_ptr<KVXNotification> notification) = 0;
  // The least gap the output wants between two notifications.
  virtual std::chrono::milliseconds timeoutBetweenNotifications() const {
    return std::chrono::milliseconds(0);
  }
};

// Writes each notification to standard output.
class ConsoleNotificationCenterOutput : public AbstractNotificationOutput {
public:
  void show(std::shared_ptr<KVXNotification> notification) override;
};

// The default output, which the centre's worker takes when it starts. Not
// owned here.
class NotificationOutputFactory {
public:
  static void registerDefaultOutput(AbstractNotificationOutput* output);
  static AbstractNotificationOutput* create();

private:
  static AbstractNotificationOutput* g_defaultOutput;
};

class AbstractNotificationHandler {
public:
  virtual ~AbstractNotificationHandler() = default;
  virtual void push(const NotificationList& notifications) = 0;
  virtual bool process() = 0;
};

class BaseNotificationHandler : public AbstractNotificationHandler {
public:
  explicit BaseNotificationHandler(std::weak_ptr<AbstractNotificationOutput> output)
      : _output(std::move(output)) {}

protected:
  // Nanoseconds of the system clock when the last one was shown.
  int64_t _lastShown = 0;
  std::weak_ptr<AbstractNotificationOutput> _output;
};

// Shows every pending notification at once, in order.
class SimpleNotificationHandler : public BaseNotificationHandler {
public:
  using BaseNotificationHandler::BaseNotificationHandler;
  void push(const NotificationList& notifications) override;
  bool process() override;

private:
  NotificationList _pending;
};

class NotificationHandlerFactory {
public:
  enum HandlerType { Simple = 1 };
  static std::unique_ptr<AbstractNotificationHandler>
  create(std::shared_ptr<AbstractNotificationOutput> output, HandlerType type);
};
