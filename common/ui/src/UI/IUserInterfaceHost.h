#pragma once

// What a script-facing handler holds of its window (without owning it): it
// raises named events in the window's scripts, hands them their start
// parameters and calls script functions by name. GTK main thread only.

#include "UIValue/Value.h"

#include <string>

typedef struct _GtkWidget GtkWidget;

class IUserInterfaceHost {
public:
  virtual ~IUserInterfaceHost() = default;
  virtual void Initialize(const sciter::value& params) = 0;
  // Queued by the scripts and delivered later; a failure is logged.
  virtual void SendEvent(const std::u16string& name, const sciter::value& data) = 0;
  // Delivered by the scripts at once.
  virtual void SendEventSync(const std::u16string& name, const sciter::value& data) = 0;
  // Null while no window is attached.
  virtual GtkWidget* GetWindow() = 0;
  virtual sciter::value call(const char* function) = 0;
  virtual sciter::value call(const char* function, const sciter::value& argument) = 0;
};
