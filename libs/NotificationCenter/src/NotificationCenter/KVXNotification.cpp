/*
 * Stamps a newly built notification with the wall-clock time of its construction.
 */
#include "NotificationCenter/KVXNotification.h"

#include <chrono>

KVXNotification::KVXNotification()
    : created(std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count()) {}
