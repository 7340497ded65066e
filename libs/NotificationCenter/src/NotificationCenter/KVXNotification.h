#pragma once

// One notification for the user: a title, the text shown, whether it may
// make a sound, and the script action (with its argument) it stands for.

#include <cstdint>
#include <string>

class KVXNotification {
public:
  KVXNotification();
  virtual ~KVXNotification() = default;

  virtual const char* getDescription() const { return description.c_str(); }

  int32_t type = 0;
  // Nanoseconds of the system clock at construction.
  int64_t created = 0;
  int32_t reserved = 0;
  std::string title;
  std::string description;
  bool enableSound = false;
  bool reservedFlag = false;
  std::string action;
  std::string params;
  // Set by the output that showed it.
  bool shown = false;
};
