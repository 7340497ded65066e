/*
 * Carries a batch of notifications from the centre's worker to the registered output; the handler
 * keeps only a weak reference to that output.
 */
#include "NotificationCenter/NotificationOutput.h"

#include <iostream>

void ConsoleNotificationCenterOutput::show(std::shared_ptr<KVXNotification> notification) {
  notification->shown = true;
  std::cout << "[Notifications] #" << notification->type
            << " text: " << notification->getDescription() << std::endl;
}

AbstractNotificationOutput* NotificationOutputFactory::g_defaultOutput = nullptr;

void NotificationOutputFactory::registerDefaultOutput(AbstractNotificationOutput* output) {
  g_defaultOutput = output;
}

AbstractNotificationOutput* NotificationOutputFactory::create() {
  // Hands out the registered pointer itself, not a new object; the worker's shared_ptr then owns
  // and deletes it.
  return g_defaultOutput;
}

void SimpleNotificationHandler::push(const NotificationList& notifications) {
  // Replaces the batch; nothing is lost because run() calls process() after every push.
  _pending = notifications;
}

bool SimpleNotificationHandler::process() {
  if (_pending.empty()) return true;
  // With no output the batch is dropped unshown.
  if (std::shared_ptr<AbstractNotificationOutput> output = _output.lock())
    for (const std::shared_ptr<KVXNotification>& n : _pending)
      output->show(n);
  _pending.clear();
  return true;
}

std::unique_ptr<AbstractNotificationHandler>
NotificationHandlerFactory::create(std::shared_ptr<AbstractNotificationOutput> output,
                                   HandlerType) {
  return std::unique_ptr<AbstractNotificationHandler>(new SimpleNotificationHandler(output));
}
